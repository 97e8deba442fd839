/*
 * Translates between the bytes of a settings file, made of sections with key=value lines, and a
 * map from full keys such as "section/name" to typed values. When reading, Parse cuts the data at
 * section headers and passes each part to ParseSection, which goes over the same lines again with
 * NextLine, decodes key and value separately, and lets FormValue or ListValue choose the kind from
 * a leading '@'. When writing, Serialize regroups the map by section and sends keys through
 * EscapeKey and values through FormText and EscapeString. The two directions mirror each other, so
 * a change to an escape, a quoting rule or an '@' form on one side needs its counterpart on the
 * other. Text in memory is UTF-16; the functions keep no state between calls, and the map belongs
 * to the caller.
 */
#include "services/IniFormat.h"

#include <algorithm>
#include <cstring>

namespace vell::ini {

namespace {

// Keys are escaped with upper-case digits and values with lower-case ones; HexValue reads both.
const char UpperDigits[] = "0123456789ABCDEF";
const char LowerDigits[] = "0123456789abcdef";

bool IsHexDigit(char16_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Gives -1 for anything that is not a digit, so callers must test the sign first. The octal reader
// in UnescapeValue uses it too and checks the result against its own base.
int HexValue(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes the shortest UTF-8 form of cp. It does not check for surrogates, so callers have to pair
// or replace them first.
void AppendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example 0x20AC gives E2 82 AC: the top 4 bits go in the lead byte, then 6 bits in
        // each of the two that follow.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A UTF-8 decoder that may be fed in pieces, decoding as the earlier builds did (their settings files
// hold what they decoded): each byte that does not start a well-formed sequence is one U+FFFD, a byte order
// mark at the very start is dropped, and a sequence cut off at the end of a piece waits for the next one.
// Finishing with a sequence still cut off gives one U+FFFD per byte; a value's decoder is never finished,
// so such a sequence at its end is lost. When a waiting sequence turns out malformed, it is one U+FFFD
// and the first byte of the new piece goes with it.
class TUtf8Decoder {
public:
    void Feed(std::string_view bytes, TText& out) {
        if (bytes.empty()) return;
        size_t i = 0;
        if (!FPending.empty()) {
            // No sequence is longer than 4 bytes, so this many new bytes are enough to settle the
            // waiting one.
            const size_t take = std::min<size_t>(4 - FPending.size(), bytes.size());
            std::string joined = FPending;
            joined.append(bytes.data(), take);
            uint32_t cp = 0;
            const int length = DecodeOne(joined, 0, cp);
            if (length == Error) {
                Emit(0xFFFD, out);
                i = 1;
            } else if (length == Cut) {
                // A cut result means joined is still shorter than its sequence, which can only be
                // when the whole new piece was taken, so no byte of it is lost by returning here.
                FPending = joined;
                return;
            } else {
                Emit(cp, out);
                // The waiting bytes are part of the decoded length but not of this piece. With E2
                // 82 waiting and AC arriving, length is 3 and reading goes on at index 1.
                i = static_cast<size_t>(length) - FPending.size();
            }
            // Cleared only now, because the index above is worked out from the waiting length.
            FPending.clear();
        } else if (!FStarted && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
            i = 3;
        }
        // An empty piece returns before this point, so it does not use up the chance to drop a
        // byte order mark.
        FStarted = true;
        while (i < bytes.size()) {
            uint32_t cp = 0;
            const int length = DecodeOne(bytes, i, cp);
            if (length == Error) {
                Emit(0xFFFD, out);
                // Moving on by a single byte lets the next one be judged by itself: E2 41 gives
                // U+FFFD and then 'A'.
                ++i;
            } else if (length == Cut) {
                FPending.assign(bytes.substr(i));
                return;
            } else {
                Emit(cp, out);
                i += static_cast<size_t>(length);
            }
        }
    }
    void Finish(TText& out) {
        for (size_t i = 0; i < FPending.size(); ++i)
            out += u'\uFFFD';
        FPending.clear();
    }

private:
    // These two results of DecodeOne cannot be mistaken for lengths, which run from 1 to 4.
    static constexpr int Error = -1;
    static constexpr int Cut = 0;

    static bool Continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

    // Length of the sequence at pos, Error, or Cut when the data ends inside a sequence that may yet
    // be well formed.
    static int DecodeOne(std::string_view data, size_t pos, uint32_t& cp) {
        const auto lead = static_cast<uint8_t>(data[pos]);
        if (lead < 0x80) {
            cp = lead;
            return 1;
        }
        size_t length = 0;
        // The smallest code point that needs the length chosen below. It is what rejects overlong
        // forms: E0 80 80 decodes to 0, which is under 0x800.
        uint32_t min = 0;
        // 80 to BF are continuation bytes, and C0 and C1 could only begin an overlong two-byte
        // form.
        if (lead <= 0xC1) return Error;
        if (lead < 0xE0) {
            length = 2;
            min = 0x80;
            cp = lead & 0x1F;
        } else if (lead < 0xF0) {
            length = 3;
            min = 0x800;
            cp = lead & 0x0F;
        } else if (lead < 0xF5) {
            length = 4;
            min = 0x10000;
            cp = lead & 0x07;
        } else {
            return Error;
        }
        // Bytes present after the lead. The callers keep pos inside the data, so this does not
        // wrap.
        const size_t available = data.size() - pos - 1;
        if (available < length - 1) {
            // At most two bytes can follow the lead here, since the longest form has four. They
            // are only tested for being continuation bytes; the range checks run once the sequence
            // is whole.
            for (size_t k = 0; k < std::min<size_t>(available, 2); ++k)
                if (!Continuation(data[pos + 1 + k])) return Error;
            return Cut;
        }
        for (size_t k = 1; k < length; ++k) {
            if (!Continuation(data[pos + k])) return Error;
            cp = (cp << 6) | (static_cast<uint8_t>(data[pos + k]) & 0x3F);
        }
        // Besides overlong forms this refuses encoded surrogates and values past the last code
        // point, such as F4 90 80 80, which is 0x110000.
        if (cp < min || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) return Error;
        return static_cast<int>(length);
    }

    // Code points past 16 bits become a surrogate pair. 0x1F600 less 0x10000 is 0xF600, which
    // splits into D83D and DE00.
    void Emit(uint32_t cp, TText& out) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }

    // The start of a sequence cut off at the end of the last piece, at most three bytes; empty
    // when nothing waits.
    std::string FPending;
    // Set by the first piece that is not empty; from then on the bytes of a byte order mark are
    // decoded like others.
    bool FStarted = false;
};

bool StartsWith(std::u16string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (text[i] != static_cast<unsigned char>(prefix[i])) return false;
    return true;
}

// Each byte becomes the unit of the same number. The step through unsigned char matters: where
// char is signed, E9 would otherwise turn into FFE9.
TText Latin1(std::string_view text) {
    TText result;
    result.reserve(text.size());
    for (const char ch : text)
        result += static_cast<char16_t>(static_cast<unsigned char>(ch));
    return result;
}

// Characters past Latin-1 become '?', as a conversion to Latin-1 makes them.
std::string ToLatin1(std::u16string_view text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x100) {
            result += static_cast<char>(c);
        } else {
            result += '?';
            // A surrogate pair is one character.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
                ++i;
        }
    }
    return result;
}

// ---- keys

void EscapeKey(std::u16string_view key, std::string& out) {
    for (const char16_t c : key) {
        // The separator between key parts is written as a backslash. A real backslash in a key
        // goes to the percent form %5C below, so the two stay apart.
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else if (c <= 0xFF) {
            // Two digits are enough up to 0xFF: a space becomes %20.
            out += '%';
            out += UpperDigits[c >> 4];
            out += UpperDigits[c & 15];
        } else {
            // Four digits follow, one form per UTF-16 unit, so a surrogate pair is written as two
            // forms and UnescapeKey puts it together again simply by appending both.
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += UpperDigits[(c >> shift) & 15];
        }
    }
}

// The digits of a percent form, read as the earlier builds read them: a number in base 16 with spaces
// about it, a '+' and a "0x" allowed.
bool ReadHex(std::u16string_view digits, char16_t& value) {
    const auto space = [](char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!digits.empty() && space(digits.front()))
        digits.remove_prefix(1);
    while (!digits.empty() && space(digits.back()))
        digits.remove_suffix(1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // The size test keeps a bare "0x" from being stripped to nothing; its 'x' then fails as a
    // digit.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    if (digits.empty()) return false;
    // UnescapeKey passes at most four characters, so the number fits the 16 bits of value.
    uint32_t v = 0;
    for (const char16_t c : digits) {
        const int d = HexValue(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    value = static_cast<char16_t>(v);
    return true;
}

// Appends to out, which may already hold the section prefix. The bytes are decoded before the
// escapes are read, and the decoder is finished, so a sequence cut off at the end shows up as
// U+FFFD.
void UnescapeKey(std::string_view raw, TText& out) {
    TText decoded;
    TUtf8Decoder decoder;
    decoder.Feed(raw, decoded);
    decoder.Finish(decoded);
    size_t i = 0;
    while (i < decoded.size()) {
        const char16_t c = decoded[i];
        if (c == '\\') {
            out += u'/';
            ++i;
            continue;
        }
        // A '%' at the very end stands for itself; catching it here also keeps the look at the
        // next character inside the text.
        if (c != '%' || i + 1 == decoded.size()) {
            out += c;
            ++i;
            continue;
        }
        size_t first = i + 1;
        size_t count = 2;
        if (decoded[first] == 'U') {
            ++first;
            count = 4;
        }
        char16_t value = 0;
        if (first + count > decoded.size() ||
            !ReadHex(std::u16string_view(decoded).substr(first, count), value)) {
            // When the digits are missing or unreadable only the '%' is taken, and what follows is
            // read as ordinary characters, so "%zz" stays "%zz".
            out += u'%';
            ++i;
            continue;
        }
        out += value;
        i = first + count;
    }
}

// ---- values

void EscapeString(std::u16string_view text, std::string& out) {
    // In these two forms each character stands for one byte. They are kept to ASCII by writing
    // 0x7F and above as \x escapes, while other text is written as UTF-8.
    const bool utf8 = !StartsWith(text, "@ByteArray(") && !StartsWith(text, "@Variant(");
    // out may already hold the key and earlier list items; the quoting test at the end must look
    // only at what this call adds.
    const size_t start = out.size();
    bool needsQuotes = false;
    // The reader takes as many digits after an escape as it finds, so a hex digit right behind one
    // has to be escaped as well. U+0001 followed by 'a' is written \x1\x61, because \x1a would
    // read as a single character.
    bool escapeNextIfHex = false;
    char16_t surrogate = 0;
    const auto hexEscape = [&out](uint32_t c) {
        out += "\\x";
        // The digits come out lowest first and without leading zeros, so they are collected here
        // and then written backwards. Eight are enough for 32 bits.
        char buf[8];
        int n = 0;
        do {
            buf[n++] = LowerDigits[c & 15];
            c >>= 4;
        } while (c != 0);
        while (n > 0)
            out += buf[--n];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Outside quotes a ';' would end the line and a ',' would split the value into a list.
        if (c == ';' || c == ',' || c == '=') needsQuotes = true;
        if (escapeNextIfHex && IsHexDigit(c)) {
            hexEscape(c);
            // The flag stays set, so a whole run of hex digits is escaped up to the first other
            // character.
            continue;
        }
        escapeNextIfHex = false;
        switch (c) {
        case 0:
            out += "\\0";
            escapeNextIfHex = true;
            break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c <= 0x1F || (c >= 0x7F && !utf8)) {
                hexEscape(c);
                escapeNextIfHex = true;
            } else if (!utf8) {
                out += static_cast<char>(c);
            } else {
                // Encoded as the earlier builds encoded, one unit at a time: a surrogate waits for the next
                // unit written out (escapes may come between); if that does not complete a pair the surrogate
                // is U+FFFD, and one still waiting at the end is dropped.
                if (surrogate != 0) {
                    const bool pair = surrogate < 0xDC00 && c >= 0xDC00 && c < 0xE000;
                    AppendCodePoint(out, pair ? 0x10000 + ((surrogate - 0xD800) << 10) + (c - 0xDC00) : 0xFFFD);
                    surrogate = 0;
                    // The pair has used up c. Otherwise c still has to be written, or kept if it
                    // is a surrogate itself.
                    if (pair) break;
                }
                if (c >= 0xD800 && c < 0xE000)
                    surrogate = c;
                else
                    AppendCodePoint(out, c);
            }
        }
    }
    // Spaces at either end would be skipped or chopped on reading. The size test comes first so
    // that, for an empty text, back() does not look at a character from before this call.
    if (needsQuotes || (out.size() > start && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), '"');
        out += '"';
    }
}

// Removes blanks from the end but leaves the first limit characters alone, since those may hold
// blanks that came from escapes or quotes.
void ChopTrailingSpaces(TText& text, size_t limit) {
    while (text.size() > limit && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
}

// The text of one value: quotes, backslash escapes and, outside quotes, commas that make a list.
// Returns true when the value is a list (then in list, else in text).
bool UnescapeValue(std::string_view raw, TText& text, std::vector<TText>& list) {
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    // One decoder serves the whole value, list items included, so a waiting sequence is carried
    // over escapes, quotes and commas.
    TUtf8Decoder decoder;
    size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
    };
    skipSpaces();
    // Length of text that chopping must not go below; it moves up after each escape and closing
    // quote. For a\t followed by two spaces it is 2, so the tab stays and the spaces go.
    size_t chopLimit = 0;
    while (i < raw.size()) {
        const char ch = raw[i];
        if (ch == '\\') {
            ++i;
            // A backslash that ends the value stands for nothing.
            if (i >= raw.size()) break;
            const char e = raw[i++];
            static const char named[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'}, {'v', '\v'},  {'"', '"'},
                                            {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool done = false;
            for (const auto& n : named)
                if (e == n[0]) {
                    text += static_cast<char16_t>(n[1]);
                    done = true;
                    break;
                }
            if (done) {
                chopLimit = text.size();
                continue;
            }
            if (e == 'x' || (e >= '0' && e <= '7')) {
                // \x with no hex digit after it adds no character, and the byte behind it is read
                // as usual.
                if (e == 'x' && (i >= raw.size() || !IsHexDigit(static_cast<unsigned char>(raw[i])))) {
                    chopLimit = text.size();
                    continue;
                }
                // An octal escape has its first digit in e already, while 'x' is only a marker.
                // For \101 the value goes 1, 8, 65, which is 'A'.
                char16_t value = e == 'x' ? 0 : static_cast<char16_t>(e - '0');
                const unsigned base = e == 'x' ? 16 : 8;
                while (i < raw.size()) {
                    const int d = HexValue(static_cast<unsigned char>(raw[i]));
                    // The base test is what ends an octal number at 8, 9 or a letter.
                    if (d < 0 || d >= static_cast<int>(base)) break;
                    // There is no limit on the number of digits; the cast keeps the low 16 bits at
                    // each step.
                    value = static_cast<char16_t>(value * base + static_cast<unsigned>(d));
                    ++i;
                }
                text += value;
                chopLimit = text.size();
                continue;
            }
            // An escaped line break joins two lines. CR LF or LF CR counts as one break, so its
            // second half is skipped too.
            if ((e == '\n' || e == '\r') && i < raw.size() && (raw[i] == '\n' || raw[i] == '\r') && raw[i] != e)
                ++i;
            // Any other escaped character is dropped.
            chopLimit = text.size();
            continue;
        }
        if (ch == '"') {
            ++i;
            // Stays set for the rest of the item and turns off the chopping of trailing blanks, so
            // spaces inside the quotes survive.
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                // Blanks between a closing quote and the next comma or the end are not part of the
                // item.
                skipSpaces();
                chopLimit = text.size();
            }
            continue;
        }
        if (ch == ',' && !inQuotes) {
            // Must come before the item is moved out: "a , b" has to give "a" and "b".
            if (!quoted) ChopTrailingSpaces(text, chopLimit);
            isList = true;
            list.push_back(std::move(text));
            // A moved-from string has unspecified contents, and the next item must start empty.
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
            continue;
        }
        // Plain bytes are decoded a run at a time. Starting at i + 1 guarantees progress when the
        // run begins with a comma inside quotes, which lands here as an ordinary character.
        size_t j = i + 1;
        while (j < raw.size() && raw[j] != '\\' && raw[j] != '"' && raw[j] != ',')
            ++j;
        decoder.Feed(raw.substr(i, j - i), text);
        i = j;
    }
    if (!quoted) ChopTrailingSpaces(text, chopLimit);
    // The last item has no comma behind it. After a trailing comma it is empty, so "a," gives two
    // items.
    if (isList) list.push_back(std::move(text));
    return isList;
}

// ---- @-forms

class TDataReader {
public:
    explicit TDataReader(std::string_view data) : FData(data) {}
    bool Read(size_t count, uint64_t& value) {
        // When too few bytes are left, neither the position nor value changes.
        if (FData.size() - FPos < count) return false;
        value = 0;
        for (size_t i = 0; i < count; ++i)
            value = (value << 8) | static_cast<unsigned char>(FData[FPos++]);
        return true;
    }
    bool ReadString(TText& text) {
        uint64_t length = 0;
        if (!Read(4, length)) return false;
        // This length marks a null string, which is read as an empty one.
        if (length == 0xFFFFFFFFu) return true;
        // The length counts bytes, and the units are two bytes each, so an odd one cannot be
        // right.
        if (length % 2 != 0 || FData.size() - FPos < length) return false;
        for (uint64_t i = 0; i < length; i += 2) {
            uint64_t unit = 0;
            // The result needs no test, as the whole length was checked above.
            Read(2, unit);
            text += static_cast<char16_t>(unit);
        }
        return true;
    }
private:
    std::string_view FData;
    size_t FPos = 0;
};

// A value stored as a data stream (the form of the earliest stream version, which has no null flag).
TValue VariantValue(std::u16string_view form, std::u16string_view payload) {
    const std::string data = ToLatin1(payload);
    TDataReader reader(data);
    TValue value;
    // Set first so that each early return on short or unreadable data yields an invalid value.
    value.Kind = TValue::TKind::Invalid;
    uint64_t type = 0;
    if (!reader.Read(4, type)) return value;
    uint64_t n = 0;
    switch (type) {
    case 1:
        if (!reader.Read(1, n)) return value;
        value.Kind = TValue::TKind::Number;
        value.Text = n != 0 ? u"true" : u"false";
        break;
    case 2:
    case 3:
    case 4:
    case 5: {
        // Types 2 and 3 take four bytes, 4 and 5 eight. The even ones are signed: four FF bytes
        // give -1 as type 2 and 4294967295 as type 3.
        const size_t size = type <= 3 ? 4 : 8;
        if (!reader.Read(size, n)) return value;
        std::string digits;
        if (type == 2)
            digits = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(n)));
        else if (type == 4)
            digits = std::to_string(static_cast<int64_t>(n));
        else
            digits = std::to_string(n);
        value.Kind = TValue::TKind::Number;
        value.Text = Latin1(digits);
        break;
    }
    case 7:
        if (!reader.Read(2, n)) return value;
        value.Kind = TValue::TKind::Other;
        // The original form is kept so that it is written back as it was read, while Shown holds
        // the character ValueText gives out.
        value.Text = TText(form);
        value.Shown = TText(1, static_cast<char16_t>(n));
        return value;
    case 10: {
        TText text;
        if (!reader.ReadString(text)) return value;
        return TextValue(std::move(text));
    }
    case 12: {
        if (!reader.Read(4, n)) return value;
        std::string bytes;
        if (n != 0xFFFFFFFFu) {
            // The type and the length take up the first 8 bytes. Both have been read by now, so
            // the subtraction cannot wrap.
            if (data.size() - 8 < n) return value;
            bytes = data.substr(8, n);
        }
        return BytesValue(std::move(bytes));
    }
    default:
        // Not a type the earliest stream version numbers: the value cannot be read.
        if (type == 0 || type > 127) return value;
        // Kept as it was written: its text reads empty.
        value.Kind = TValue::TKind::Other;
        value.Text = TText(form);
        return value;
    }
    // Reached by types 1 to 5; the other cases return before it.
    value.TypeId = static_cast<int32_t>(type);
    return value;
}

// Arguments of @Rect(...), @Size(...), @Point(...) as the earlier builds counted them: one more at
// every space and at every ')' after the opening parenthesis.
size_t FormArgCount(std::u16string_view form) {
    // Callers have matched a prefix that ends in '(', so it is found. "@Rect(0 0 10 20)" has three
    // spaces and a ')' after it, which makes 4.
    const size_t open = form.find(u'(');
    return static_cast<size_t>(std::count_if(form.begin() + static_cast<std::ptrdiff_t>(open) + 1, form.end(),
                                             [](char16_t c) { return c == ' ' || c == ')'; }));
}

// Chooses the kind of a single value from its unescaped text. Whatever matches no known form, a
// wrong number of arguments included, ends up as plain text.
TValue FormValue(TText text) {
    if (text.empty() || text[0] != '@') return TextValue(std::move(text));
    if (text.back() == ')') {
        std::u16string_view view(text);
        // 11 is the length of the prefix and 12 adds the closing ')'. The text has both, so the
        // subtraction cannot wrap; the next two lines work the same way.
        if (StartsWith(view, "@ByteArray(")) return BytesValue(ToLatin1(view.substr(11, view.size() - 12)));
        if (StartsWith(view, "@String(")) return TextValue(TText(view.substr(8, view.size() - 9)));
        if (StartsWith(view, "@Variant(")) return VariantValue(view, view.substr(9, view.size() - 10));
        const bool rect = StartsWith(view, "@Rect(");
        if ((rect && FormArgCount(view) == 4) ||
            ((StartsWith(view, "@Size(") || StartsWith(view, "@Point(")) && FormArgCount(view) == 2)) {
            TValue value;
            value.Kind = TValue::TKind::Other;
            value.Text = std::move(text);
            return value;
        }
        if (view == u"@Invalid()") {
            TValue value;
            value.Kind = TValue::TKind::Invalid;
            return value;
        }
    }
    // A doubled '@' is how FormText writes text that begins with one: "@@home" reads as "@home".
    // An unknown form such as "@home" keeps its '@'.
    if (text.size() > 1 && text[1] == '@') text.erase(0, 1);
    return TextValue(std::move(text));
}

TValue ListValue(std::vector<TText> items) {
    TValue value;
    // A single leading '@' may open a form, so the items need FormValue. A doubled one is just the
    // escape, and a list with no other kind stays a plain text list.
    const bool mixed = std::any_of(items.begin(), items.end(), [](const TText& item) {
        return !item.empty() && item[0] == '@' && (item.size() < 2 || item[1] != '@');
    });
    if (mixed) {
        value.Kind = TValue::TKind::Mixed;
        for (TText& item : items)
            value.Items.push_back(FormValue(std::move(item)));
        return value;
    }
    value.Kind = TValue::TKind::TextList;
    // An '@' at the front can only be a doubled one here, so dropping one character undoes the
    // escape.
    for (TText& item : items)
        if (!item.empty() && item[0] == '@') item.erase(0, 1);
    value.List = std::move(items);
    return value;
}

// The text a value is written as before escaping.
TText FormText(const TValue& value) {
    switch (value.Kind) {
    case TValue::TKind::Text:
        // Tested before the leading '@', since FormValue takes the text out of @String() as it
        // stands and would leave a doubled '@' in it.
        if (value.Text.find(u'\0') != TText::npos) return u"@String(" + value.Text + u")";
        if (!value.Text.empty() && value.Text[0] == '@') return u"@" + value.Text;
        return value.Text;
    case TValue::TKind::Bytes:
        return u"@ByteArray(" + Latin1(value.Bytes) + u")";
    case TValue::TKind::Invalid:
        return u"@Invalid()";
    // A number is written without a mark of its kind, so it reads back as text; the other forms
    // still carry their '@'.
    case TValue::TKind::Number:
    case TValue::TKind::Other:
        return value.Text;
    case TValue::TKind::TextList:
    // EscapeValue writes lists item by item and does not bring a top-level list here.
    case TValue::TKind::Mixed:
        break;
    }
    return {};
}

void EscapeValue(const TValue& value, std::string& out) {
    if (value.Kind != TValue::TKind::TextList && value.Kind != TValue::TKind::Mixed) {
        EscapeString(FormText(value), out);
        return;
    }
    const size_t count = value.Kind == TValue::TKind::TextList ? value.List.size() : value.Items.size();
    // Written as a form of its own because nothing after the '=' would read back as an empty text.
    if (count == 0) {
        out += "@Invalid()";
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // The comma stands outside the quotes of the items, which is what makes it a separator;
        // the reader skips the space.
        if (i != 0) out += ", ";
        EscapeString(value.Kind == TValue::TKind::TextList ? FormText(TextValue(value.List[i]))
                                                           : FormText(value.Items[i]),
                     out);
    }
}

// ---- lines

bool IsLineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Finds the next logical line from pos: leading blanks and comment lines skipped, quoted newlines and
// escaped characters kept inside, an unquoted ';' ending it. Returns false at the end of the data.
bool NextLine(std::string_view data, size_t& pos, size_t& lineStart, size_t& lineLen, size_t& equalsPos) {
    bool inQuotes = false;
    equalsPos = std::string_view::npos;
    lineStart = pos;
    while (lineStart < data.size() && IsLineSpace(data[lineStart]))
        ++lineStart;
    size_t i = lineStart;
    while (i < data.size()) {
        const char ch = data[i];
        if (ch != '=' && ch != '\n' && ch != '\r' && ch != '\\' && ch != '"' && ch != ';') {
            ++i;
            continue;
        }
        ++i;
        if (ch == '=') {
            // Only the first unquoted '=' divides key from value; later ones belong to the value.
            if (!inQuotes && equalsPos == std::string_view::npos) equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            // A break at the very start, as may follow a comment line, is skipped rather than
            // taken for an empty line.
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                // Steps back so that the break is not counted in the line.
                --i;
                break;
            }
        } else if (ch == '\\') {
            // Taking the next character unseen keeps an escaped quote, ';' or line break from
            // having its usual effect. A two-character break is taken whole.
            if (i < data.size()) {
                const char next = data[i++];
                if (i < data.size()) {
                    const char after = data[i];
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n')) ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (i == lineStart + 1) {
            // A comment line.
            while (i < data.size() && data[i] != '\n' && data[i] != '\r')
                ++i;
            while (i < data.size() && IsLineSpace(data[i]))
                ++i;
            // The line starts afresh at the first thing after the comment that is not blank.
            lineStart = i;
        } else if (!inQuotes) {
            // Leaves pos on the ';', so the next call finds it at the start of its line and skips
            // the rest as a comment.
            --i;
            break;
        }
    }
    pos = i;
    lineLen = i - lineStart;
    // A line ended by a break or a ';' has at least one character, so the length is 0 only when
    // the data has run out. Callers count on this when they read line[0].
    return lineLen > 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view Trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Takes the text as complete, so a sequence cut off at its end becomes U+FFFD instead of waiting.
// A leading byte order mark is dropped.
TText FromUtf8(std::string_view text) {
    TText result;
    result.reserve(text.size());
    TUtf8Decoder decoder;
    decoder.Feed(text, result);
    decoder.Finish(result);
    return result;
}

std::string ToUtf8(std::u16string_view text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            AppendCodePoint(result, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A surrogate without its partner cannot be encoded and becomes a single '?'.
            result += '?';
        } else {
            AppendCodePoint(result, c);
        }
    }
    return result;
}

// Drops leading and trailing slashes and merges repeated ones: "//a//b/" becomes "a/b". A key of
// slashes alone becomes empty.
TText NormalizedKey(std::u16string_view key) {
    TText result;
    result.reserve(key.size());
    for (const char16_t c : key) {
        if (c == '/' && (result.empty() || result.back() == '/')) continue;
        result += c;
    }
    // Runs are already merged, so at most one slash is left at the end.
    if (!result.empty() && result.back() == '/') result.pop_back();
    return result;
}

namespace {

// The key lines of one section's part of the file.
bool ParseSection(std::string_view data, const TText& section, TMap& map) {
    bool ok = true;
    size_t pos = 0;
    size_t lineStart = 0;
    size_t lineLen = 0;
    size_t equalsPos = 0;
    while (NextLine(data, pos, lineStart, lineLen, equalsPos)) {
        const std::string_view line = data.substr(lineStart, lineLen);
        // The part handed over begins with its own header line, which Parse has already read.
        if (line[0] == '[') continue;
        if (equalsPos == std::string_view::npos) {
            // The result reports the bad line, but the lines after it are still read.
            if (line[0] != ';') ok = false;
            continue;
        }
        // The section is empty or ends in '/', so appending the decoded name gives the full key.
        TText key = section;
        UnescapeKey(Trimmed(line.substr(0, equalsPos - lineStart)), key);
        TText text;
        std::vector<TText> list;
        const std::string_view raw = line.substr(equalsPos - lineStart + 1);
        // A key that occurs again replaces the earlier value, also across sections of the same
        // name.
        map[std::move(key)] = UnescapeValue(raw, text, list) ? ListValue(std::move(list)) : FormValue(std::move(text));
    }
    return ok;
}

} // namespace

bool Parse(std::string_view data, TMap& map) {
    // Section headers are looked for past a byte order mark; the keys before the first header are read
    // from the very start, where the mark drops out of the first key's name.
    bool ok = true;
    size_t pos = data.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    TText section;
    size_t sectionStart = 0;
    size_t lineStart = 0;
    size_t lineLen = 0;
    size_t equalsPos = 0;
    // Reads the part from sectionStart up to end under the current section name, so it has to run
    // before either is changed for the next header.
    const auto flush = [&](size_t end) {
        if (!ParseSection(data.substr(sectionStart, end - sectionStart), section, map)) ok = false;
    };
    while (NextLine(data, pos, lineStart, lineLen, equalsPos)) {
        const std::string_view line = data.substr(lineStart, lineLen);
        if (line[0] != '[') continue;
        flush(lineStart);
        sectionStart = lineStart;
        size_t close = line.find(']');
        if (close == std::string_view::npos) {
            ok = false;
            // Without a ']' the rest of the line is taken as the name, and the keys below it are
            // still read.
            close = line.size();
        }
        const std::string_view name = Trimmed(line.substr(1, close - 1));
        section.clear();
        // This header, in any case, stands for keys with no section, so the prefix stays empty.
        if (EqualsNoCase(name, "general")) continue;
        // The '%' marks a real section of that name. Only the mark is removed, so "%General" gives
        // the prefix "General/".
        if (EqualsNoCase(name, "%general"))
            section = Latin1(name.substr(1));
        else
            UnescapeKey(name, section);
        section += u'/';
    }
    // No header follows the last section, so it is read here; in a file without headers this is
    // the whole data.
    flush(data.size());
    return ok;
}

std::string Serialize(const TMap& map) {
    // The sorted maps fix the order of the output, with the empty section name first. The pointers
    // refer to values in map, which does not change during the call.
    std::map<TText, std::map<TText, const TValue*>> sections;
    for (const auto& [key, value] : map) {
        // Only the first slash separates the section: "a/b/c" goes to section a as key "b/c",
        // written b\c.
        const size_t slash = key.find(u'/');
        if (slash == TText::npos)
            sections[TText()][key] = &value;
        else
            sections[key.substr(0, slash)][key.substr(slash + 1)] = &value;
    }
    std::string out;
    bool first = true;
    for (const auto& [name, keys] : sections) {
        if (!first) out += '\n';
        first = false;
        std::string header;
        // The tests below use the escaped name. A '%' in a real name has become %25 by then, so no
        // other section can produce the header [%General].
        EscapeKey(name, header);
        if (header.empty())
            out += "[General]\n";
        else if (EqualsNoCase(header, "general"))
            out += "[%General]\n";
        else
            out += '[' + header + "]\n";
        for (const auto& [key, value] : keys) {
            EscapeKey(key, out);
            out += '=';
            EscapeValue(*value, out);
            out += '\n';
        }
    }
    return out;
}

TValue TextValue(TText text) {
    TValue value;
    value.Text = std::move(text);
    return value;
}

TValue BytesValue(std::string bytes) {
    TValue value;
    value.Kind = TValue::TKind::Bytes;
    value.Bytes = std::move(bytes);
    return value;
}

// Returns false for an invalid value and leaves text empty then, as it is cleared first.
bool ValueText(const TValue& value, TText& text) {
    text.clear();
    switch (value.Kind) {
    case TValue::TKind::Invalid:
        return false;
    case TValue::TKind::Text:
    case TValue::TKind::Number:
        text = value.Text;
        return true;
    case TValue::TKind::TextList:
        // Items are joined without quotes or escapes, so this text is for showing and cannot be
        // split back reliably.
        for (size_t i = 0; i < value.List.size(); ++i) {
            if (i != 0) text += u", ";
            text += value.List[i];
        }
        return true;
    case TValue::TKind::Bytes:
        text = Latin1(value.Bytes);
        return true;
    case TValue::TKind::Other:
        text = value.Shown;
        return true;
    // A mixed list counts as present but gives an empty text.
    case TValue::TKind::Mixed:
        return true;
    }
    return false;
}

} // namespace vell::ini
