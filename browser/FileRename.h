#pragma once
// Renaming a file in its folder from the browser: what a new name may be, and a rename that never
// replaces a file that is already there.
#include <QString>

#include <string>

namespace vell {

enum class TNameCheck { Ok, Unchanged, Empty, Refused };

// newName in place of oldName: Unchanged when they are equal (names compare exactly here), Empty,
// Refused for "/" or NUL anywhere and for "." and "..".
TNameCheck CheckNewFileName(const QString& newName, const QString& oldName);

// The bytes of the name the user typed over oldName (shown as text): the parts at the start and the end
// that still read as oldName's keep its bytes, so a name that is not UTF-8 keeps them where the user
// left them; what was typed is UTF-8.
std::string NewNameBytes(const std::string& oldName, const QString& newText);

// Renames from to to unless to exists, atomically where the file system can (RENAME_NOREPLACE), else
// after checking. 0 on success, else the errno (EEXIST when to exists).
int RenameNoReplace(const std::string& from, const std::string& to);

} // namespace vell
