#pragma once
// printf-style formatting into a std::string (the message texts use printf conversions).
#include <cstdarg>
#include <initializer_list>
#include <string>

namespace vell {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);
// Each "%s" of a language text in turn takes the next argument (the texts are outside input, so they
// are never used as printf formats); an argument's own "%s" stays as it is.
std::string FillText(const std::string& pattern, std::initializer_list<std::string> args);

} // namespace vell
