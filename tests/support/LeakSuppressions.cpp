// Built into every test program, and under the sanitizer into the programs the end-to-end tests start.
// Fontconfig keeps its configuration for the life of the process and Qt never releases it; libdbus
// keeps a buffer of the session bus connection that Qt's platform integration opens. Neither is ours,
// and leak checking (the asan preset) would otherwise fail every test that draws text or shows a
// window.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
