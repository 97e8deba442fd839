// `Vell`: runs a command script itself; every other command line goes on in the windowed program.
#include "editor/shell/ScriptMode.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        return vell::ScriptEntryMain(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        // Nothing ends the program unannounced by terminate.
    }
    return 1;
}
