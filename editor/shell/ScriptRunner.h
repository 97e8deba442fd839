#pragma once
// Where "-c<script>" leads. The command-script interpreter replaces the runner; until it exists the
// default says so and fails, so a batch job that relies on a script notices.
#include <functional>
#include <string>

namespace vell {

// Runs the script at path without a window; returns the process exit code.
using TScriptRunner = std::function<int(const std::string& path)>;
extern TScriptRunner ScriptRunner;

// ScriptRunner when set, else the message "command scripts are not available yet" on standard error
// and exit code 2.
int RunCommandScript(const std::string& path);

} // namespace vell
