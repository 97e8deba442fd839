#include "browser/BrowseMain.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        return vell::BrowseMain(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        // BrowseMain shows what it can; this only keeps the program from ending unannounced.
    }
    return 1;
}
