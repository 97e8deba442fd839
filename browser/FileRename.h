#pragma once
// Renaming a file in its folder from the browser: what a new name may be and which bytes it gets; the
// rename itself never replaces a file that is already there (RenameNoReplace, platform/SafeRename.h).
#include "platform/SafeRename.h"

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

} // namespace vell
