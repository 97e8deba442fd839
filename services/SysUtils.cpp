/*
 * Steps through UTF-8 text by character, splits and joins delimited lines, parses and formats
 * numbers and versions, and lists fonts and folders. The character routines share
 * ByteOffsetOfChar, which turns a 1-based character index into a 0-based byte offset, and advance
 * by MbCharLen, so cuts fall between characters. A version text runs through TTabStrings, then
 * StrToIntDef for its parts, then Format. Folder listing goes through a recursive helper that
 * appends to the caller's list. Apart from MbCodePage the code keeps no state between calls.
 */
#include "services/SysUtils.h"

#include "platform/Exceptions.h"
#include "platform/FnvHash.h"
#include "platform/GuiLayer.h"
#include "platform/StrFormat.h"
#include "platform/Version.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <unordered_set>
#include <sys/stat.h>

namespace vell {

uint32_t MbCodePage = CP_UTF8;

// ---- multibyte (UTF-8) stepping -------------------------------------------------------------

namespace {

bool IsContinuation(uint8_t b) {
    return MbIsContinuationByte(b);
}

// 0-based byte offset of character charIndex (1-based), or s.size() when there are fewer characters.
size_t ByteOffsetOfChar(std::string_view s, int charIndex) {
    size_t pos = 0;
    // For charIndex of 1 or less the loop does not run and the offset is 0; callers that must
    // refuse such an index test it themselves.
    for (int i = 1; i < charIndex && pos < s.size(); ++i)
        pos += MbCharLen(s, pos);
    return pos;
}

} // namespace

// With "éa" (bytes C3 A9 61), character 2 has byte offset 2, so the result is 3.
int MbCharToBytePos(std::string_view s, int charIndex) {
    return static_cast<int>(ByteOffsetOfChar(s, charIndex)) + 1;
}

bool MbIsTrailByte(std::string_view s, int index) {
    if (index < 1 || static_cast<size_t>(index) > s.size()) throw EListError("Illegal Index");
    const size_t pos = static_cast<size_t>(index) - 1;
    if (!IsContinuation(static_cast<uint8_t>(s[pos]))) return false;
    // Every character starts at a byte that is no continuation byte, so it is enough to look back to
    // the nearest one and ask whether its sequence reaches this far.
    size_t start = pos;
    // A UTF-8 sequence has at most four bytes, so the lead byte is at most three back. For C3 A9
    // and index 2, the byte before is a lead with length 2, which is more than the distance 1, so
    // the result is true.
    while (start > 0 && pos - start < 3) {
        --start;
        if (!IsContinuation(static_cast<uint8_t>(s[start])))
            return static_cast<size_t>(MbCharLen(s, start)) > pos - start;
    }
    return false;
}

int MbPos(std::string_view sub, std::string_view s) {
    if (sub.empty()) return 0;
    // Counts characters while pos counts bytes: looking for "b" in "éb" matches at byte offset 2
    // and returns 2, the character's index.
    int charIndex = 1;
    for (size_t pos = 0; pos < s.size(); pos += MbCharLen(s, pos), ++charIndex)
        if (s.compare(pos, sub.size(), sub) == 0) return charIndex;
    return 0;
}

// Uses the same two walks as MbDelete: one to the start, one over count characters. Both stop at
// the end of s, so a count that is too large yields what is left.
std::string MbCopy(std::string_view s, int index, int count) {
    if (s.empty() || count <= 0) return {};
    const size_t start = ByteOffsetOfChar(s, index);
    size_t end = start;
    for (int i = 0; i < count && end < s.size(); ++i)
        end += MbCharLen(s, end);
    return std::string(s.substr(start, end - start));
}

void MbDelete(std::string& s, int index, int count) {
    // ByteOffsetOfChar maps an index below 1 to offset 0, so without this test such a call would
    // delete from the first character.
    if (index < 1 || count <= 0) return;
    const size_t start = ByteOffsetOfChar(s, index);
    if (start >= s.size()) return;
    size_t end = start;
    for (int i = 0; i < count && end < s.size(); ++i)
        end += MbCharLen(s, end);
    s.erase(start, end - start);
}

std::string MbCutToken(std::string& s, std::string_view delims) {
    for (size_t pos = 0; pos < s.size();) {
        const int len = MbCharLen(s, pos);
        // A view into s, valid only until s is changed; the comparison is finished before the
        // erase below.
        const std::string_view ch(s.data() + pos, len);
        // A delimiter matches as a whole character of delims, never as part of a longer sequence.
        for (size_t d = 0; d < delims.size(); d += MbCharLen(delims, d)) {
            if (delims.substr(d, MbCharLen(delims, d)) == ch) {
                // The token is copied out before the erase shifts the bytes. With "," as delimiter
                // "a,b" returns "a" and leaves "b"; both "a," and "a" return "a" and leave s
                // empty, so the caller cannot tell them apart.
                std::string token = s.substr(0, pos);
                s.erase(0, pos + len);
                return token;
            }
        }
        pos += len;
    }
    std::string token = std::move(s);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    s.clear();
    return token;
}

// ---- TTabStrings ----------------------------------------------------------------------------

const std::string& TTabStrings::Get(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return FItems[static_cast<size_t>(index)];
}

void TTabStrings::Put(int index, const std::string& s) {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    FItems[static_cast<size_t>(index)] = s;
}

int TTabStrings::Add(const std::string& s) {
    FItems.push_back(s);
    return Count() - 1;
}

void TTabStrings::SetDelimitedText(std::string_view s) {
    FItems.clear();
    size_t start = 0;
    for (size_t pos = 0; pos < s.size();) {
        if (s[pos] == Delimiter) {
            FItems.emplace_back(s.substr(start, pos - start));
            // The delimiter is one byte, so the next item starts right after it. "a", tab, tab,
            // "b", tab gives "a", "" and "b".
            start = ++pos;
        } else {
            pos += MbCharLen(s, pos);
        }
    }
    if (start < s.size()) FItems.emplace_back(s.substr(start));
}

// Not an exact inverse of SetDelimitedText: the items "a" and "" join to "a" plus a delimiter,
// which splits back into the single item "a".
std::string TTabStrings::GetDelimitedText() const {
    std::string result;
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (i > 0) result += Delimiter;
        result += FItems[i];
    }
    return result;
}

// Unlike Get this does not throw, which lets FormatVersionText ask for parts that a short version
// lacks.
std::string TTabStrings::GetField(int index) const {
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)] : std::string();
}

// ---- numbers and texts ----------------------------------------------------------------------

bool TryStrToInt(std::string_view s, int32_t& value) {
    // The text is read in order: blanks, sign, base prefix, digits. value is written only on
    // success.
    size_t pos = 0;
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) negative = s[pos++] == '-';
    int base = 10;
    if (pos < s.size() && s[pos] == '$') {
        base = 16;
        ++pos;
    } else if (pos + 1 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    // Refuses a text with no digits, such as "", "-" or "$".
    if (pos >= s.size()) return false;
    uint64_t magnitude = 0;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        magnitude = magnitude * base + digit;
        // Checked after each digit, so magnitude is at most 0xFFFFFFFF before the next
        // multiplication and cannot wrap in 64 bits.
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    if (base == 16) {
        // Hexadecimal texts spell the 32-bit pattern ($FFFFFFFF is -1).
        const auto bits = static_cast<uint32_t>(magnitude);
        // Negation is done on the unsigned pattern, where wrapping is defined: "-$1" becomes
        // 0xFFFFFFFF, which is -1.
        value = negative ? static_cast<int32_t>(0u - bits) : static_cast<int32_t>(bits);
        return true;
    }
    if (negative) {
        // The negative range reaches one further than the positive: "-2147483648" is accepted,
        // "2147483648" is not. The negation runs in 64 bits because that magnitude does not fit
        // int32_t.
        if (magnitude > 0x80000000ull) return false;
        value = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    } else {
        if (magnitude > 0x7FFFFFFFull) return false;
        value = static_cast<int32_t>(magnitude);
    }
    return true;
}

int32_t StrToIntDef(std::string_view s, int32_t defaultValue) {
    int32_t value;
    return TryStrToInt(s, value) ? value : defaultValue;
}

std::string FormatThousands(int64_t value) {
    const bool negative = value < 0;
    // Through the unsigned magnitude, so the smallest 64-bit value is no overflow.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string result;
    result.reserve(digits.size() + digits.size() / 3 + 1);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: for 1234567
        // before index 1 (six left) and index 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) result += ',';
        result += digits[i];
    }
    return negative ? "-" + result : result;
}

std::string LowerCaseName(std::string_view s) {
    std::string result(s);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    // Folding ASCII letters never changes the length, so texts of different length cannot match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
        if (x != y) return false;
    }
    return true;
}

// ---- versions -------------------------------------------------------------------------------

std::string FormatVersionText(std::string_view dotted) {
    if (dotted.empty()) return {};
    TTabStrings parts;
    parts.Delimiter = '.';
    parts.SetDelimitedText(dotted);
    int32_t n[3];
    for (int i = 0; i < 3; ++i)
        n[i] = StrToIntDef(parts.GetField(i), 0);
    return Format("%d.%.02d.%.02d", n[0], n[1], n[2]);
}

std::string GetFileVersionText(const std::string&) {
    return {};
}

std::string GetAppVersionText() {
    return FormatVersionText(VELL_VERSION_STRING);
}

// ---- fonts ----------------------------------------------------------------------------------

void GetTrueTypeFontNames(std::vector<std::string>& list, bool sorted, bool withVertical) {
    list.clear();
    TGuiLayer* gui = GuiLayer();
    if (gui == nullptr) return;
    std::unordered_set<std::string> seen;
    for (std::string& family : gui->ScalableFontFamilies()) {
        if (!withVertical && family.starts_with('@')) continue;
        // The set takes its copy first and only then is the name moved into list. Duplicates are
        // dropped, and without sorting the order of first appearance stays.
        if (seen.insert(family).second) list.push_back(std::move(family));
    }
    if (sorted) gui->SortCaseBlind(list);
}

// ---- files and folders ----------------------------------------------------------------------

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + '/';
}

uint32_t TextHash(std::string_view text) {
    return Fnv1a32(text);
}

namespace {

namespace fs = std::filesystem;

void ListFilesIn(const std::string& folder, uint32_t attrMask, bool includePlain, bool clearAttributes,
                 bool foldersWithSlash, bool recurse, std::vector<std::string>& list) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // An unreadable or missing folder adds nothing.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        std::string path = folder + name;
        // Kept apart from ec, which controls the loop: a failed query on one entry must not end
        // the listing.
        std::error_code sec;
        // is_directory follows links while is_symlink looks at the entry itself, so a link to a
        // folder sets both flags.
        const bool isDir = entry.is_directory(sec);
        const bool isLink = entry.is_symlink(sec);

        struct stat st {};
        uint32_t attrs = 0;
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
            // An entry handled here does not get faReadOnly, so a mask of faReadOnly alone no
            // longer selects it.
            if (clearAttributes)
                ::chmod(path.c_str(), st.st_mode | S_IWUSR);
            else
                attrs |= faReadOnly;
        }
        if (!name.empty() && name[0] == '.') attrs |= faHidden;
        if (isDir) attrs |= faDirectory;

        if (isDir && foldersWithSlash) path += '/';
        // For folders only the faDirectory bit decides; a hidden folder is not listed for faHidden
        // alone. Recursion below does not depend on this result, so files inside an unlisted
        // folder are still found.
        const bool wanted =
            isDir ? (attrMask & faDirectory) != 0 : (attrs & attrMask) != 0 || (attrs == 0 && includePlain);
        if (wanted) list.push_back(path);
        // Links to folders are not entered: they could lead back up the tree.
        if (isDir && recurse && !isLink)
            ListFilesIn(IncludeTrailingPathDelimiter(folder + name), attrMask, includePlain, clearAttributes,
                        true, true, list);
    }
}

} // namespace

void ListFiles(const std::string& folder, uint32_t attrMask, bool includePlain, bool clearAttributes,
               bool foldersWithSlash, bool recurse, std::vector<std::string>& list, bool clearList) {
    // With clearList false, results of several calls gather in one list.
    if (clearList) list.clear();
    ListFilesIn(IncludeTrailingPathDelimiter(folder), attrMask, includePlain, clearAttributes,
                foldersWithSlash, recurse, list);
}

std::string ResolveShortcutTarget(const std::string& fileName) {
    std::error_code ec;
    if (fileName.empty() || !fs::is_symlink(fs::symlink_status(fileName, ec))) return {};
    // canonical follows the whole chain of links to an absolute path and fails when the final
    // target does not exist; that failure becomes an empty result.
    const fs::path target = fs::canonical(fileName, ec);
    return ec ? std::string() : target.string();
}

std::string ResolveShortcutFile(const std::string& fileName) {
    return ResolveShortcutTarget(fileName);
}

} // namespace vell
