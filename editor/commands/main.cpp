#include "editor/commands/CommandGroups.h"
#include "editor/shell/ProgramMain.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        vell::InstallEditorCommands();
        return vell::ProgramMain(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        // ProgramMain shows what it can; this only keeps the program from ending unannounced by terminate.
    }
    return 1;
}
