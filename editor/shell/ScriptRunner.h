#pragma once
// Where "-c<script>" leads: the command-script interpreter, or a runner a test puts in its place.
#include <functional>
#include <string>

namespace vell {

// Runs the script at path without a window; returns the process exit code.
using TScriptRunner = std::function<int(const std::string& path)>;
extern TScriptRunner ScriptRunner;

// ScriptRunner when set, else the interpreter (editor/pipelines/ScriptParser.h).
int RunCommandScript(const std::string& path);

} // namespace vell
