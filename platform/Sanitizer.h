#pragma once
// VELL_ADDRESS_SANITIZER is set where the address sanitiser is built in (both compilers' ways of saying
// so): freed memory is kept in quarantine there and leaks are checked at exit.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VELL_ADDRESS_SANITIZER)
#define VELL_ADDRESS_SANITIZER 1
#endif
