#pragma once
// What the Edit group shares with the other command groups: the lift that commands changing selected
// pixels start with, and Delete's body.
#include "document/CustomUndo.h"
#include "editor/shell/CommandRegistry.h"

#include <cstdint>

namespace vell {

class TColorState;
class TDocumentWindow;
class TFormMain;

// What a lift leaves under the lifted pixels when [Common] UseSecondColor is on: the second colour (0
// when it shows no colour).
uint32_t LiftFillValue(TFormMain& main);
uint32_t LiftFillValue(const TColorState& colors);

// With an active selection and nothing floating yet, the selected pixels of the current layer float
// above it as one history step (without recordHistory, no step: the caller undoes the lift itself);
// keepSource leaves them on the layer as well.
void LiftStep(const TCommandContext& c, bool keepSource, bool recordHistory = true);

// Delete and Cut: the selected pixels leave the current layer as one step (a float is thrown away);
// a selection that was not floating stays selected. Refuses (true) on a locked or hidden layer.
bool ClearSelectedPixels(const TCommandContext& c);
// The same without the guards (Cut asks them before it copies).
void RemoveSelectedPixels(const TCommandContext& c);

// The selection commands' half of the group (EditSelectCommands.cpp).
void RegisterEditSelectCommands(TCommandRegistry& registry);
// Fill and Stroke (EditFillCommands.cpp).
void RegisterEditFillCommands(TCommandRegistry& registry);

} // namespace vell
