#include "editor/commands/CommandGroups.h"
#include "editor/shell/ProgramMain.h"
#include "platform/Stream.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        vell::InstallEditorCommands();
        // The window does not wait while a save frees the large file it replaced.
        vell::SetReplacedFilesLetGoAside(true);
        return vell::ProgramMain(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        // ProgramMain shows what it can; this only keeps the program from ending unannounced by terminate.
    }
    return 1;
}
