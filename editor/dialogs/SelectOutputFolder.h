#pragma once
// The folder pickers: the one of the windows that write many files starts in the folder chosen last in
// this run while that still exists; AskFolder is the picker every folder choice uses.
#include <string>

#include <QString>

class QWidget;

namespace vell {

// Asks for a folder over parent; on OK folder is the chosen one with a trailing '/' and the result is
// true. Cancel leaves folder as it was.
bool SelectOutputFolder(QWidget* parent, std::string& folder);

// Qt's folder picker over parent, named objectName; the chosen folder's bytes, "" on cancel. Qt holds
// names as text and lists no name that is not UTF-8: a start folder of such a name opens at its nearest
// parent the picker can show, with the rest of its path in the name box (shown with U+FFFD), and a
// name kept or typed as shown is taken as the folder it stands for. A start that is no folder leaves
// the picker where Qt starts it.
std::string AskFolder(QWidget* parent, const QString& caption, const std::string& start,
                      const char* objectName = "FolderDialog");

} // namespace vell
