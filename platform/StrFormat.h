#pragma once
// printf-style formatting into a std::string (the message texts use printf conversions).
#include <cstdarg>
#include <string>

namespace vell {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

} // namespace vell
