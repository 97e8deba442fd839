#pragma once
// What the programs' arguments are: switches or the names of files and folders.
#include <string>

namespace vell {

// "/japanese", "/english", "-c<script>", and "/c<script>" where no such path exists; every other
// argument names a file or folder.
bool IsCommandLineSwitch(const std::string& arg);

} // namespace vell
