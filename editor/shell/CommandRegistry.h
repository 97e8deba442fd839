#pragma once
// The editor's commands as data: each action of the action table is run by at most one registered
// command, which says what it needs (a document window, an editable layer, a selection ...), what it
// does, and optionally when else it is enabled and whether it shows checked. The main window computes
// one context per update pass and asks every command; the registry is the one place where a command's
// exception becomes a "Vellumar" message box.
//
// The shell never includes a command group: the groups register themselves through the installer seam
// at the bottom, which the program's main sets before the main window is built.
#include "editor/shell/MainActions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class QAction;

namespace vell {

class TFormMain;
class TDocumentWindow;
class TFrameList;
class TFastLayerList;
class TCustomLayer;
class TFrame;

// What a command needs before it can run. The update pass disables a command whose needs the context
// does not meet, before its own Enabled handler is asked.
enum TCommandNeed : uint32_t {
    cnNone = 0,
    // A document window is active.
    cnWindow = 1u << 0,
    // The active window has no spline points pending (true also without a window).
    cnNoSpline = 1u << 1,
    // A layer stack that may be edited: a window, no pending spline, no text layer beside a selection.
    cnEditable = 1u << 2,
    // An active selection and no text layer.
    cnSelection = 1u << 3,
    // A layer stack without an active selection and no pending spline.
    cnNoSelection = 1u << 4,
    // The current layer has alpha in effect.
    cnAlpha = 1u << 5,
    // At least two frame cells, not every one selected (frames may be deleted).
    cnSeveralFrames = 1u << 6,
    // No temporary layer (a floating selection or the text layer) in the stack.
    cnNoTempLayer = 1u << 7,
};

// The state every command of one update pass or one run reads.
struct TCommandContext {
    TFormMain* Main = nullptr;
    TDocumentWindow* Window = nullptr;
    TFrameList* Frames = nullptr;
    TFastLayerList* Layers = nullptr;
    int32_t FrameIndex = -1;
    int32_t LayerIndex = -1;
    bool CanDeleteFrames = false;
    bool SelNotText = false;
    bool NoSelNoSpline = false;
    bool NoSplineAny = true;
    bool NoSplineChild = false;
    bool EditableNotText = false;
    bool LayerHasAlpha = false;
    bool NoTempLayer = false;
    // The action being run or updated.
    TActionId Id = TActionId::Count;
    // That action's tag (several actions share one handler).
    int32_t Tag = 0;

    bool Meets(uint32_t needs) const;
    // The window's current frame and layer (the layer counted among the real layers of the frame);
    // nullptr without them. The document window owns both: the panels only show them.
    TFrame* CurrentFrame() const;
    TCustomLayer* CurrentLayer() const;
};

using TCommandHandler = std::function<void(const TCommandContext&)>;
using TCommandQuery = std::function<bool(const TCommandContext&)>;

struct TCommand {
    TActionId Id = TActionId::Count;
    uint32_t Needs = cnNone;
    TCommandHandler Execute;
    // Asked only when the needs are met; empty means enabled.
    TCommandQuery Enabled;
    // Set: the action is checkable and shows this.
    TCommandQuery Checked;
};

// A private message of the main window (QEvent::User + number) handled by a command group.
using TMessageHandler = std::function<void(TFormMain& main, intptr_t wParam)>;

class TCommandRegistry {
public:
    // One command per action; registering an action twice is a programming error and raises.
    void Add(TCommand command);
    void Add(TActionId id, uint32_t needs, TCommandHandler execute, TCommandQuery enabled = {},
             TCommandQuery checked = {});
    // The same handler for several actions (told apart by the context's Tag).
    void Add(std::initializer_list<TActionId> ids, uint32_t needs, const TCommandHandler& execute,
             const TCommandQuery& enabled = {}, const TCommandQuery& checked = {});
    const TCommand* Find(TActionId id) const;
    bool IsRegistered(TActionId id) const { return Find(id) != nullptr; }
    size_t Count() const;

    // Whether the command of id can run in context (false for an action without a command).
    bool IsEnabled(TActionId id, const TCommandContext& context) const;
    // Runs the command when it is enabled; an exception is shown in a "Vellumar" box and swallowed.
    // True when it ran (also when it raised).
    bool Execute(TActionId id, TCommandContext context) const;

    void AddMessage(int message, TMessageHandler handler);
    // False when no group handles message; exceptions are shown as for commands.
    bool HandleMessage(int message, TFormMain& main, intptr_t wParam) const;

private:
    std::vector<TCommand> FCommands{static_cast<size_t>(TActionId::Count)};
    std::map<int, TMessageHandler> FMessages;
};

// Runs f and shows any exception it raises in a "Vellumar" box; false when it raised.
bool RunGuarded(const std::function<void()>& f);

// ---- the installer seam ----
// Registers every command group with the main window being built.
using TCommandInstaller = std::function<void(TFormMain& main, TCommandRegistry& registry)>;
void SetCommandInstaller(TCommandInstaller installer);
const TCommandInstaller& CommandInstaller();

} // namespace vell
