/*
 * Builds strings from patterns: Format passes its arguments to FormatV, which measures, then
 * prints with vsnprintf; FillText substitutes by a plain scan.
 */
#include "platform/StrFormat.h"

#include <cstdio>

namespace vell {

std::string FormatV(const char* fmt, va_list args) {
    va_list copy;
    // Measuring uses up a va_list, so it gets the copy and args stays fresh for printing.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = FormatV(fmt, args);
    va_end(args);
    return s;
}

std::string FillText(const std::string& pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto arg = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            // Once the arguments run out, a further "%s" vanishes: "%s-%s" with only "a" gives
            // "a-".
            if (arg != args.end()) out += *arg++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

} // namespace vell
