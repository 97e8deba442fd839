#pragma once
// What the browser asks of the desktop for one file: open it with the program the desktop has for its
// type, show it in the file manager, or open it in the editor beside this program. Failures are said
// in a "Vellumar" box instead of passing silently.
#include <string>

namespace vell {

// False (after the box) when the desktop has no program for the file.
bool OpenWithDesktop(const std::string& path);
// Asks the desktop's file manager to show path selected (org.freedesktop.FileManager1.ShowItems,
// without waiting for the answer); without one, or when it refuses, the file's folder is opened.
void ShowInFolder(const std::string& path);
// Starts the editor from this program's folder with path as its one argument. The file is checked just
// before: a path that begins with "/c" and does not exist would be read by the editor as a script switch.
bool StartEditor(const std::string& path);

} // namespace vell
