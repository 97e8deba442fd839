/*
 * Carries a path's raw bytes through a text value and back. StoredPathText asks IsUtf8Text whether
 * the bytes can stand unchanged and percent-encodes them otherwise. PathOfStoredText undoes the
 * encoding, and gives its whole input back as soon as one part does not parse, so a malformed
 * value is not reported to the caller.
 */
#include "platform/StoredPath.h"

#include <cstdint>

namespace vell {

namespace {

constexpr std::string_view FileScheme = "file:";

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int UrlHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

bool IsUtf8Text(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int more = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= more; ++k) {
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Two-byte forms need no test here, as the lead bytes C0 and C1 were already refused; E0
        // 80 80 decodes to 0 and is caught.
        const bool overlong = (more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000);
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += size_t(more) + 1;
    }
    return true;
}

std::string StoredPathText(const std::string& path) {
    // A valid path beginning with the scheme is encoded too, or reading would decode it: "file:a"
    // is kept as "file:file%3Aa".
    if (IsUtf8Text(path) && !path.starts_with(FileScheme)) return path;
    static const char digits[] = "0123456789ABCDEF";
    std::string text(FileScheme);
    if (path.starts_with('/')) text += "//";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c) || c == '/') {
            text += ch;
        } else {
            text += '%';
            text += digits[c >> 4];
            text += digits[c & 15];
        }
    }
    return text;
}

// The path of such a value; a value that is no file URL (or not a well-formed one) is the path itself.
std::string PathOfStoredText(const std::string& text) {
    if (!text.starts_with(FileScheme)) return text;
    std::string_view rest = std::string_view(text).substr(FileScheme.size());
    // The host of file://host/path is not ours to resolve.
    if (rest.starts_with("//")) {
        // The search starts behind the two slashes: for "///abs" it finds index 2, an empty host,
        // and leaves "/abs".
        const size_t slash = rest.find('/', 2);
        if (slash == std::string_view::npos) return text;
        rest.remove_prefix(slash);
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        const auto c = static_cast<unsigned char>(rest[i]);
        if (c == '%') {
            if (i + 2 >= rest.size()) return text;
            const int high = UrlHexDigit(rest[i + 1]), low = UrlHexDigit(rest[i + 2]);
            if (high < 0 || low < 0) return text;
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (IsUnreserved(c) ||
                   std::string_view("!$&'()*+,;=:@/").find(char(c)) != std::string_view::npos) {
            path += char(c);
        } else {
            // A raw space, "?", "#", a stray control byte or a byte above 7F makes the whole value
            // a plain path, dropping what was decoded so far: "file:my doc" reads as itself.
            return text;
        }
    }
    // A bare "file:" decodes to nothing and stays as it is.
    return path.empty() ? text : path;
}

} // namespace vell
