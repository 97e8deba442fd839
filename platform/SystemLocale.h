#pragma once
// The user's language as the environment names it, read as Qt's system locale reads it, so that the
// programs with and without Qt choose the same language for the same user.
namespace vell {

// True when the messages locale is Japanese: the first set of LC_ALL, LC_MESSAGES and LANG ("C",
// "POSIX" or none: not), unless the first entry of LANGUAGE names a locale, which then decides.
// A locale name is Japanese when its language code ("ja" or "jpn", in any case) is followed by
// nothing or by one of "_-.@". Read afresh each call. (services/Lang.h declares it too, for the
// language choice's callers.)
bool SystemLocaleIsJapanese();

// Sets the C library's locale from the environment with the effect of setlocale(LC_ALL, ""). Where every
// category would be C, POSIX or C.UTF-8 (which differs from C in its character type alone) and LANGUAGE is
// not set, only the character type is set: loading the other eleven categories of C.UTF-8 (a file each)
// changes nothing.
void SetLocaleFromEnvironment();

} // namespace vell
