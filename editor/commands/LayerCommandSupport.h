#pragma once
// What the Layer menu's commands and the layer panel's handlers share: the frames a command acts on,
// pushing and merging undo steps, and choosing the current layer afterwards (the panel follows the
// document and the window by itself).
#include "editor/shell/CommandRegistry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QToolBar;

namespace vell {

class TCustomUndo;
class TLayerPropUndo;

namespace layercmd {

// The frames chosen in the command's window (the selected cells), increasing; none without a window.
std::vector<int32_t> SelectedFrames(const TCommandContext& c);

// True at once when [Common] HideAffectSelFrames is on; else the question with its "don't show again"
// box (bound to the setting); true on OK.
bool ConfirmAffectSelectedFrames(TFormMain& main);

// Ctrl is held now, as the keyboard says (not the last event).
bool CtrlHeld();

// Adds step to doc's history and performs its redo; a redo that raises takes its step out again.
void PushAndPerform(TFrameList& doc, std::unique_ptr<TCustomUndo> step);

// A repeated change of the same kind over the same layers folds into the newest history entry (when
// nothing lies after it); otherwise the step is pushed and performed.
void MergeOrPush(TFrameList& doc, std::unique_ptr<TLayerPropUndo> step);

// The window's current layer becomes row (counted among the non-temporary layers of the shown frame,
// clamped to them).
void ShowLayer(TFormMain& main, TDocumentWindow& window, int32_t row);

// Row n of the shown frame becomes current as a click on it makes it: refused while a floating
// selection could not go with it, and afterwards a float is drawn back and a text starts again.
void ChooseLayer(TFormMain& main, TDocumentWindow& window, int32_t n);

// Every non-temporary layer of every frame of doc named name, as targets of step.
void AddSameNameLayers(TFrameList& doc, const std::string& name, TLayerPropUndo& step);

// A window with a layer stack and a picture (ours or another program's) on the clipboard to paste.
bool PasteEnabled(const TCommandContext& c);

// The number of non-temporary layers of the stack.
int32_t RealLayerCount(const TFastLayerList& stack);

// The properties dialog for row n of the layer panel; sameName: the values go to every layer of every
// frame named like it.
void LayerListBoxConfigClick(TFormMain& main, int32_t n, bool sameName);

// A menu button (captioned with the category's text) and a trash at the end of a panel's tool bar,
// named Btn<category>Edit and <category>Dust; the trash is returned for its drop handlers.
QLabel* AddMenuAndTrash(QToolBar& bar, const char* category, QMenu* menu);

} // namespace layercmd

// The layer panel's and the frame strip's layer events, the trash and the layer menu button.
void RegisterLayerPanelHandlers(TFormMain& main, TCommandRegistry& registry);

} // namespace vell
