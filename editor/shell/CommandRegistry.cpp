/*
 * Keeps one command slot per action and decides whether and how it runs. Execute completes the
 * context, asks IsEnabled, then calls the handler through RunGuarded; messages take the same
 * guarded path from their own map. Registration errors are raised to the caller instead of being
 * shown.
 */
#include "editor/shell/CommandRegistry.h"

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/shell/DocumentWindow.h"
#include "platform/Exceptions.h"
#include "widgets/VellApplication.h"

#include <string>

namespace vell {

bool TCommandContext::Meets(uint32_t needs) const {
    // Each bit set in needs adds one condition and all of them must hold, so cnNone is met by any
    // context.
    if ((needs & cnWindow) && Window == nullptr) return false;
    if ((needs & cnNoSpline) && !NoSplineAny) return false;
    if ((needs & cnEditable) && !EditableNotText) return false;
    if ((needs & cnSelection) && !SelNotText) return false;
    if ((needs & cnNoSelection) && !NoSelNoSpline) return false;
    if ((needs & cnAlpha) && !LayerHasAlpha) return false;
    if ((needs & cnSeveralFrames) && !CanDeleteFrames) return false;
    if ((needs & cnNoTempLayer) && !NoTempLayer) return false;
    return true;
}

TFrame* TCommandContext::CurrentFrame() const {
    return Frames != nullptr ? Frames->GetFrameRaw(FrameIndex) : nullptr;
}

TCustomLayer* TCommandContext::CurrentLayer() const {
    return Layers != nullptr ? Layers->GetRealLayer(LayerIndex) : nullptr;
}

void TCommandRegistry::Add(TCommand command) {
    const auto index = static_cast<size_t>(command.Id);
    // A filled Execute is what marks a slot as taken, so an empty handler is refused. The range
    // test also rejects a command whose Id was left at its default, Count.
    if (index >= FCommands.size() || !command.Execute)
        throw EVellError("A command needs an action and a handler");
    if (FCommands[index].Execute)
        throw EVellError(std::string("The action is registered twice: ") + ActionDef(command.Id).Name);
    FCommands[index] = std::move(command);
}

void TCommandRegistry::Add(TActionId id, uint32_t needs, TCommandHandler execute, TCommandQuery enabled,
                           TCommandQuery checked) {
    TCommand command;
    command.Id = id;
    command.Needs = needs;
    command.Execute = std::move(execute);
    command.Enabled = std::move(enabled);
    command.Checked = std::move(checked);
    Add(std::move(command));
}

void TCommandRegistry::Add(std::initializer_list<TActionId> ids, uint32_t needs,
                           const TCommandHandler& execute, const TCommandQuery& enabled,
                           const TCommandQuery& checked) {
    // Each action gets its own copy of the handlers. If one is already registered, the exception
    // stops the loop and the actions before it stay registered.
    for (const TActionId id : ids)
        Add(id, needs, execute, enabled, checked);
}

const TCommand* TCommandRegistry::Find(TActionId id) const {
    const auto index = static_cast<size_t>(id);
    if (index >= FCommands.size() || !FCommands[index].Execute) return nullptr;
    // Points into the table, which Add fills but never resizes, so later registrations do not move
    // it.
    return &FCommands[index];
}

size_t TCommandRegistry::Count() const {
    size_t n = 0;
    for (const TCommand& command : FCommands)
        if (command.Execute) ++n;
    return n;
}

bool TCommandRegistry::IsEnabled(TActionId id, const TCommandContext& context) const {
    const TCommand* command = Find(id);
    // The needs are tested first, so an Enabled query of a command with cnWindow can count on a
    // window.
    if (command == nullptr || !context.Meets(command->Needs)) return false;
    return !command->Enabled || command->Enabled(context);
}

bool TCommandRegistry::Execute(TActionId id, TCommandContext context) const {
    // Id and Tag are set on the by-value copy before IsEnabled, because the Enabled query may read
    // them as well as the handler.
    context.Id = id;
    context.Tag = ActionDef(id).Tag;
    if (!IsEnabled(id, context)) return false;
    const TCommand* command = Find(id);
    RunGuarded([&] { command->Execute(context); });
    return true;
}

void TCommandRegistry::AddMessage(int message, TMessageHandler handler) {
    // Unlike Add, a second handler for the same message silently replaces the first.
    FMessages[message] = std::move(handler);
}

bool TCommandRegistry::HandleMessage(int message, TFormMain& main, intptr_t wParam) const {
    const auto it = FMessages.find(message);
    if (it == FMessages.end()) return false;
    RunGuarded([&] { it->second(main, wParam); });
    return true;
}

bool RunGuarded(const std::function<void()>& f) {
    try {
        f();
        return true;
    } catch (...) {
        // Must be called inside the catch block, the only place where the exception is still
        // current.
        ShowCurrentException();
        return false;
    }
}

namespace {
TCommandInstaller& InstallerSlot() {
    // Built on first use, so the installer can be set at any point of start-up, whatever the order
    // of static initialisation.
    static TCommandInstaller installer;
    return installer;
}
} // namespace

void SetCommandInstaller(TCommandInstaller installer) {
    InstallerSlot() = std::move(installer);
}

const TCommandInstaller& CommandInstaller() {
    // The function is empty until SetCommandInstaller has run, and calling it then would throw.
    return InstallerSlot();
}

} // namespace vell
