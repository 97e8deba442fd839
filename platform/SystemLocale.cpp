/*
 * Reads the locale variables of the environment to answer two separate questions: which categories
 * setlocale should load, and whether the user's language is Japanese. Both go through Env, for
 * which an unset variable and an empty one are the same. The second answer needs no earlier call
 * of the first.
 */
#include "platform/SystemLocale.h"

#include <clocale>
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
    // Without a separator end is npos and the whole name is the code; "ja_JP.UTF-8" gives "ja".
    const std::string_view code = name.substr(0, end);
    if (code.size() != 2 && code.size() != 3) return false;
    std::string lower;
    for (const char c : code) {
        if (c >= 'A' && c <= 'Z') lower += char(c - 'A' + 'a');
        else lower += c;
    }
    return lower == "ja" || lower == "jpn";
}

// The names under which a category is C or C.UTF-8 ("" falls through to the next variable).
bool IsPlainLocaleName(std::string_view name) {
    return name == "C" || name == "POSIX" || name == "C.UTF-8" || name == "C.utf8";
}

} // namespace

void SetLocaleFromEnvironment() {
    bool plain = Env("LANGUAGE").empty();
    if (const std::string_view all = Env("LC_ALL"); !all.empty()) {
        plain = plain && IsPlainLocaleName(all);
    } else {
        const std::string_view lang = Env("LANG");
        for (const char* category : {"LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY",
                                     "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE",
                                     "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
            const std::string_view name = Env(category);
            // An unset category takes LANG's value. LANG=C.UTF-8 with LC_TIME=de_DE.UTF-8 ends
            // with plain false, so every category is loaded.
            plain = plain && (name.empty() ? lang.empty() || IsPlainLocaleName(lang) : IsPlainLocaleName(name));
        }
    }
    std::setlocale(plain ? LC_CTYPE : LC_ALL, "");
}

bool SystemLocaleIsJapanese() {
    std::string_view name = Env("LC_ALL");
    if (name.empty()) name = Env("LC_MESSAGES");
    if (name.empty()) name = Env("LANG");
    // This return comes before LANGUAGE is read, so LANG=C with LANGUAGE=ja is not Japanese.
    if (name.empty() || name == "C" || name == "POSIX") return false;
    // The first of the user's preferred languages wins over the locale (an empty first entry does not).
    const std::string_view preferred = Env("LANGUAGE");
    // "ja:en" gives "ja"; ":ja" gives an empty entry, so name decides.
    const std::string_view first = preferred.substr(0, preferred.find(':'));
    return IsJapaneseLocaleName(first.empty() ? name : first);
}

} // namespace vell
