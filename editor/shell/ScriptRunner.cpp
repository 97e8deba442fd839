#include "editor/shell/ScriptRunner.h"

#include "services/Lang.h"

#include <cstdio>

namespace vell {

TScriptRunner ScriptRunner;

int RunCommandScript(const std::string& path) {
    if (ScriptRunner) return ScriptRunner(path);
    std::string text = LangManager ? LangManager->GetText("Message", "ScriptsNotAvailable") : std::string();
    if (text.empty()) text = "Command scripts are not available yet.";
    std::fprintf(stderr, "%s\n", text.c_str());
    return 2;
}

} // namespace vell
