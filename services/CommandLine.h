#pragma once
// What the programs' arguments are: switches or the names of files and folders.
#include <string>

namespace vell {

// "/japanese", "/english", "-c<script>", and "/c<script>" where no such path exists and the script is a
// name in the current folder or an existing file ("/cjob.txt", "/c/home/me/job.txt"); every other
// argument names a file or folder, so "/cdrom/missing.png" is a file that is missing.
bool IsCommandLineSwitch(const std::string& arg);

} // namespace vell
