#pragma once
// The help file a language names, checked before anything opens it: a language file is text anyone
// can edit, so the name must lead to a document inside the program's shared files (ProgramShareFolder),
// never to a program.
#include <string>

namespace vell {

enum class THelpFileError { None, Empty, Outside, Missing, WrongType };

struct THelpFile {
    // The resolved path (symbolic links followed); empty unless Error is None.
    std::string Path;
    THelpFileError Error = THelpFileError::None;
};

// name (relative, '/' or '\' separated) resolved against programFolder. It must stay inside that
// folder after links and ".." are resolved, be a regular file, and be HTML, PDF or plain text.
THelpFile ResolveHelpFile(const std::string& programFolder, const std::string& name);

} // namespace vell
