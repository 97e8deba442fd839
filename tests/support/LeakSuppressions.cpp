// Built into every test program, and under the sanitizer into the programs the end-to-end tests start:
// the leak suppressions of tests/support/lsan.supp (memory that libraries keep for the life of the
// process), so that leak checking fails only on our own leaks however a program is started.
extern "C" const char* __lsan_default_suppressions() {
    return
#include "LsanSuppressions.inc"
        ;
}
