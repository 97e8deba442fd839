// Every main window of the shell's tests gets the editor's commands, as the program's does.
#include "editor/commands/CommandGroups.h"

namespace {
const bool CommandsInstalled = (vell::InstallEditorCommands(), true);
} // namespace
