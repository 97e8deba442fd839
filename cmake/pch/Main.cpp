// Compiled only to make the shared precompiled headers of the test and benchmark programs
// (cmake/VellBuild.cmake); the program itself is never run.
int main() { return 0; }
