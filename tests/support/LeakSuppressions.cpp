// Built into every test program. Fontconfig keeps its configuration for the life of the process and
// Qt never releases it, so leak checking (the asan preset) would fail every test that draws text.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
