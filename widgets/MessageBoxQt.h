#pragma once
// The windowed answer to the lower layers' message boxes: a modal box over the active window.
namespace vell {

// Replaces the message seam's handler with Qt message boxes.
void InstallQtMessageBoxHandler();

} // namespace vell
