/*
 * Chooses what runs a script, checking the replaceable hook afresh on each call.
 */
#include "editor/shell/ScriptRunner.h"

#include "editor/pipelines/ScriptParser.h"

namespace vell {

// Starts empty, which tests as false.
TScriptRunner ScriptRunner;

int RunCommandScript(const std::string& path) {
    if (ScriptRunner) return ScriptRunner(path);
    return RunScriptFile(path);
}

} // namespace vell
