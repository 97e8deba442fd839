#pragma once
// The user's standard folders, found from the environment as Qt's standard paths find them, so that
// programs with and without Qt agree on where settings and data live.
#include <string>

namespace vell {

// $HOME made clean ("/" when unset or empty), no trailing slash.
std::string HomeFolder();
// $XDG_CONFIG_HOME as it is set, else HomeFolder() + "/.config".
std::string UserConfigFolder();
// $XDG_DATA_HOME as it is set, else HomeFolder() + "/.local/share".
std::string UserDataHome();
// XDG_DOCUMENTS_DIR from user-dirs.dirs in the configuration folder (the last such line, "$HOME" at its
// start replaced, quotes around it dropped, no trailing slash), else HomeFolder() + "/Documents".
std::string UserDocumentsFolder();

// A path with doubled slashes, "." and ".." taken out lexically and no trailing slash ("." for nothing
// left of a relative path); ".." that climbs out of the start is kept.
std::string CleanPath(const std::string& path);

} // namespace vell
