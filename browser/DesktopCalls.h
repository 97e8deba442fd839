#pragma once
// What the browser asks of the desktop for one file: open it with the program the desktop has for its
// type, show it in the file manager, or open it in the editor beside this program. Failures are said
// in a "Vellumar" box instead of passing silently. The file manager itself is asked in
// DesktopFileManager.
#include <string>

class QObject;

namespace vell {

// True when path is still a regular file; otherwise false after the box saying it is gone.
bool FileStillThere(const std::string& path);
// False (after the box) when the file is gone or the desktop has no program for it.
bool OpenWithDesktop(const std::string& path);
// Asks the desktop's file manager to show path: a file selected in its folder, a folder opened. Without
// one, or when it refuses, the folder opens with the desktop's program. context: the fallback is
// dropped when context goes first.
void ShowInFolder(const std::string& path, QObject* context);
// Starts the editor from this program's folder with path as its one argument. The file is checked just
// before: a path that begins with "/c" and does not exist would be read by the editor as a script switch.
bool StartEditor(const std::string& path);

} // namespace vell
