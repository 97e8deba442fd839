#include "platform/SystemLocale.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace vell {

namespace {

std::string_view Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

bool IsJapaneseLocaleName(std::string_view name) {
    const size_t end = name.find_first_of("_-.@");
    const std::string_view code = name.substr(0, end);
    if (code.size() != 2 && code.size() != 3) return false;
    std::string lower;
    for (const char c : code) {
        if (c >= 'A' && c <= 'Z') lower += char(c - 'A' + 'a');
        else lower += c;
    }
    return lower == "ja" || lower == "jpn";
}

} // namespace

bool SystemLocaleIsJapanese() {
    std::string_view name = Env("LC_ALL");
    if (name.empty()) name = Env("LC_MESSAGES");
    if (name.empty()) name = Env("LANG");
    if (name.empty() || name == "C" || name == "POSIX") return false;
    // The first of the user's preferred languages wins over the locale (an empty first entry does not).
    const std::string_view preferred = Env("LANGUAGE");
    const std::string_view first = preferred.substr(0, preferred.find(':'));
    return IsJapaneseLocaleName(first.empty() ? name : first);
}

} // namespace vell
