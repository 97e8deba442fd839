#pragma once
// The settings file's INI form, read and written byte for byte as the editor's earlier builds (Qt's
// settings class, native form on Linux) read and write it: users keep those files, and an editor of an
// earlier build may write the same file while a script runs, so neither may change what the other wrote.
//
// Keys and texts are held as UTF-16 code units, as the earlier builds held them: keys sort by those
// units, and a lone surrogate written into a key survives a round trip.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vell::ini {

using TText = std::u16string;

struct TValue {
    enum class TKind : uint8_t {
        Text,     // a plain string
        TextList, // an unquoted comma made a list
        Mixed,    // a list holding an @-form: its items in Items
        Bytes,    // @ByteArray(...)
        Invalid,  // @Invalid(), or an @Variant that could not be read
        Number,   // an @Variant holding a bool or a number: Text is how it reads, TypeId what it was
        Other     // any other @-form (@Rect, @Variant of another type): Text is the form as read
    };
    TKind Kind = TKind::Text;
    int32_t TypeId = 0; // Number: 1 bool, 2 int, 3 unsigned, 4 long long, 5 unsigned long long, 6 double
    TText Text;
    TText Shown; // Other: how it reads as text
    std::string Bytes;
    std::vector<TText> List;
    std::vector<TValue> Items;

    bool operator==(const TValue&) const = default;
};

using TMap = std::map<TText, TValue>;

// UTF-8 to UTF-16 and back as the earlier builds converted: each byte of a malformed sequence becomes
// U+FFFD, a byte order mark at the start is dropped, and a lone surrogate on the way out becomes '?'.
TText FromUtf8(std::string_view text);
std::string ToUtf8(std::u16string_view text);

// A key as the settings class takes it: separators '/', no empty parts at the ends or in between.
TText NormalizedKey(std::u16string_view key);

// Reads a whole file into map (keys as the file names them, '/' between group and key). False when a
// line was not understood; everything else is read all the same.
bool Parse(std::string_view data, TMap& map);
// The file for map: [General] first for keys outside any group, then the groups by name, keys by name.
std::string Serialize(const TMap& map);

TValue TextValue(TText text);
TValue BytesValue(std::string bytes);
// What the value reads as text; false for an invalid value (the caller's default applies).
bool ValueText(const TValue& value, TText& text);

} // namespace vell::ini
