/*
 * Passes the arguments to ProgramMain, whose result becomes the exit code.
 */
#include "editor/shell/ProgramMain.h"

int main(int argc, char** argv) { return vell::ProgramMain(argc, argv); }
