#pragma once
// The folder picker of the windows that write many files: it starts in the folder chosen last in this
// run while that still exists.
#include <string>

class QWidget;

namespace vell {

// Asks for a folder over parent; on OK folder is the chosen one with a trailing '/' and the result is
// true. Cancel leaves folder as it was.
bool SelectOutputFolder(QWidget* parent, std::string& folder);

} // namespace vell
