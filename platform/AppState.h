#pragma once
// Whether the application is the active one (a window of it has the focus). Without a GUI application
// (command scripts, tests) it counts as active.
namespace vell {

bool ApplicationIsActive();

} // namespace vell
