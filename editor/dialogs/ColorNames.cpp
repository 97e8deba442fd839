/*
 * Turns text into colour values, one colour or a list with one per line. ParseColorList cuts the
 * text into lines and hands each to ParseColorText, which tries the name table first and hex
 * digits second. Both ways build the value as 0xRRGGBB and pass it through RGBToColorRef at the
 * end, so callers get red in the low byte. A result of -1 means no colour, which cannot be
 * confused with black, 0.
 */
#include "editor/dialogs/ColorNames.h"

namespace vell {

// Values are 0xRRGGBB, in rising order. Names must be lower case, because SameName lowers only the
// text it is given. The search takes the first match and does not depend on the order. The size in
// the type has to change with the rows: too few rows still compile and leave empty entries at the
// end.
const std::array<TNetscapeColor, 140> NetscapeColors = {{
    {"black", 0x000000},
    {"navy", 0x000080},
    {"darkblue", 0x00008B},
    {"mediumblue", 0x0000CD},
    {"blue", 0x0000FF},
    {"darkgreen", 0x006400},
    {"green", 0x008000},
    {"teal", 0x008080},
    {"darkcyan", 0x008B8B},
    {"deepskyblue", 0x00BFFF},
    {"darkturquoise", 0x00CED1},
    {"mediumspringgreen", 0x00FA9A},
    {"lime", 0x00FF00},
    {"springgreen", 0x00FF7F},
    {"aqua", 0x00FFFF},
    {"cyan", 0x00FFFF},
    {"midnightblue", 0x191970},
    {"dodgerblue", 0x1E90FF},
    {"lightseagreen", 0x20B2AA},
    {"forestgreen", 0x228B22},
    {"seagreen", 0x2E8B57},
    {"darkslategray", 0x2F4F4F},
    {"limegreen", 0x32CD32},
    {"mediumseagreen", 0x3CB371},
    {"turquoise", 0x40E0D0},
    {"royalblue", 0x4169E1},
    {"steelblue", 0x4682B4},
    {"darkslateblue", 0x483D8B},
    {"mediumturquoise", 0x48D1CC},
    {"indigo", 0x4B0082},
    {"darkolivegreen", 0x556B2F},
    {"cadetblue", 0x5F9EA0},
    {"cornflowerblue", 0x6495ED},
    {"mediumaquamarine", 0x66CDAA},
    {"dimgray", 0x696969},
    {"slateblue", 0x6A5ACD},
    {"olivedrab", 0x6B8E23},
    {"slategray", 0x708090},
    {"lightslategray", 0x778899},
    {"mediumslateblue", 0x7B68EE},
    {"lawngreen", 0x7CFC00},
    {"chartreuse", 0x7FFF00},
    {"aquamarine", 0x7FFFD4},
    {"maroon", 0x800000},
    {"purple", 0x800080},
    {"olive", 0x808000},
    {"gray", 0x808080},
    {"skyblue", 0x87CEEB},
    {"lightskyblue", 0x87CEFA},
    {"blueviolet", 0x8A2BE2},
    {"darkred", 0x8B0000},
    {"darkmagenta", 0x8B008B},
    {"saddlebrown", 0x8B4513},
    {"darkseagreen", 0x8FBC8F},
    {"lightgreen", 0x90EE90},
    {"mediumpurple", 0x9370DB},
    {"darkviolet", 0x9400D3},
    {"palegreen", 0x98FB98},
    {"darkorchid", 0x9932CC},
    {"yellowgreen", 0x9ACD32},
    {"sienna", 0xA0522D},
    {"brown", 0xA52A2A},
    {"darkgray", 0xA9A9A9},
    {"lightblue", 0xADD8E6},
    {"greenyellow", 0xADFF2F},
    {"paleturquoise", 0xAFEEEE},
    {"lightsteelblue", 0xB0C4DE},
    {"powderblue", 0xB0E0E6},
    {"firebrick", 0xB22222},
    {"darkgoldenrod", 0xB8860B},
    {"mediumorchid", 0xBA55D3},
    {"rosybrown", 0xBC8F8F},
    {"darkkhaki", 0xBDB76B},
    {"silver", 0xC0C0C0},
    {"mediumvioletred", 0xC71585},
    {"indianred", 0xCD5C5C},
    {"peru", 0xCD853F},
    {"chocolate", 0xD2691E},
    {"tan", 0xD2B48C},
    {"lightgrey", 0xD3D3D3},
    {"thistle", 0xD8BFD8},
    {"orchid", 0xDA70D6},
    {"goldenrod", 0xDAA520},
    {"palevioletred", 0xDB7093},
    {"crimson", 0xDC143C},
    {"gainsboro", 0xDCDCDC},
    {"plum", 0xDDA0DD},
    {"burlywood", 0xDEB887},
    {"lightcyan", 0xE0FFFF},
    {"lavender", 0xE6E6FA},
    {"darksalmon", 0xE9967A},
    {"violet", 0xEE82EE},
    {"palegoldenrod", 0xEEE8AA},
    {"lightcoral", 0xF08080},
    {"khaki", 0xF0E68C},
    {"aliceblue", 0xF0F8FF},
    {"honeydew", 0xF0FFF0},
    {"azure", 0xF0FFFF},
    {"sandybrown", 0xF4A460},
    {"wheat", 0xF5DEB3},
    {"beige", 0xF5F5DC},
    {"whitesmoke", 0xF5F5F5},
    {"mintcream", 0xF5FFFA},
    {"ghostwhite", 0xF8F8FF},
    {"salmon", 0xFA8072},
    {"antiquewhite", 0xFAEBD7},
    {"linen", 0xFAF0E6},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"oldlace", 0xFDF5E6},
    {"red", 0xFF0000},
    {"fuchsia", 0xFF00FF},
    {"magenta", 0xFF00FF},
    {"deeppink", 0xFF1493},
    {"orangered", 0xFF4500},
    {"tomato", 0xFF6347},
    {"hotpink", 0xFF69B4},
    {"coral", 0xFF7F50},
    {"darkorange", 0xFF8C00},
    {"lightsalmon", 0xFFA07A},
    {"orange", 0xFFA500},
    {"lightpink", 0xFFB6C1},
    {"pink", 0xFFC0CB},
    {"gold", 0xFFD700},
    {"peachpuff", 0xFFDAB9},
    {"navajowhite", 0xFFDEAD},
    {"moccasin", 0xFFE4B5},
    {"bisque", 0xFFE4C4},
    {"mistyrose", 0xFFE4E1},
    {"blanchedalmond", 0xFFEBCD},
    {"papayawhip", 0xFFEFD5},
    {"lavenderblush", 0xFFF0F5},
    {"seashell", 0xFFF5EE},
    {"cornsilk", 0xFFF8DC},
    {"lemonchiffon", 0xFFFACD},
    {"floralwhite", 0xFFFAF0},
    {"snow", 0xFFFAFA},
    {"yellow", 0xFFFF00},
    {"lightyellow", 0xFFFFE0},
    {"ivory", 0xFFFFF0},
    {"white", 0xFFFFFF},
}};

namespace {

// Changes A to Z only and does not depend on the locale; other bytes pass through.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view text, const char* name) {
    const std::string_view n(name);
    // Equal lengths are required first, which also keeps text[i] within range below.
    if (text.size() != n.size()) return false;
    for (size_t i = 0; i < n.size(); ++i)
        if (AsciiLower(text[i]) != n[i]) return false;
    return true;
}

// Gives 0 to 15 for a digit in either case and -1 for anything else.
int32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// Swaps the outer bytes: 0xFF8000 becomes 0x0080FF, and a second call swaps them back. The top
// byte is dropped, so the result is never negative.
int32_t RGBToColorRef(int32_t value) {
    return ((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16);
}

// Accepts a name in any case, or three or six hex digits with an optional # or 0x. Spaces are not
// trimmed, so a blank before or after the colour makes it fail.
int32_t ParseColorText(std::string_view text) {
    // Clipboard text of this system breaks lines with LF, of others with CR LF: either ends the colour.
    text = text.substr(0, std::min(text.find_first_of("\r\n"), text.size()));
    if (text.empty()) return -1;
    for (const TNetscapeColor& entry : NetscapeColors)
        if (SameName(text, entry.Name)) return RGBToColorRef(entry.Value);
    // Only one prefix is taken off, and text may be empty afterwards; the length check below
    // rejects that.
    if (text.front() == '#')
        text.remove_prefix(1);
    else if (text.size() >= 2 && text[0] == '0' && AsciiLower(text[1]) == 'x')
        text.remove_prefix(2);
    std::string digits(text);
    // Each digit of the short form is doubled: F80 becomes FF8800, which is returned as 0x0088FF.
    if (digits.size() == 3) digits = {text[0], text[0], text[1], text[1], text[2], text[2]};
    // Checked after the prefix is gone, so eight digits are refused. Six digits reach at most
    // 0xFFFFFF, which fits the int32_t below.
    if (digits.size() != 6) return -1;
    int32_t value = 0;
    for (char c : digits) {
        const int32_t d = HexDigit(c);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return RGBToColorRef(value);
}

// Returns how many lines hold a colour; list may be null when only the count is wanted. Found
// colours are appended, and what list already holds stays. The lines red, foo and #00F give 2 and
// append 0x0000FF and 0xFF0000.
int32_t ParseColorList(std::string_view text, std::vector<int32_t>* list) {
    // Bounds the work on a huge text; what lies past the limit is ignored.
    text = text.substr(0, std::min(text.size(), MaxColorListText));
    int32_t count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        // The last line may have no break. The compare below accepts a position equal to the size,
        // and start then becomes size + 1, which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        const int32_t color = ParseColorText(text.substr(start, end - start));
        // Empty lines and lines that are no colour are skipped without ending the list. Black is 0
        // and must pass, hence >= 0.
        if (color >= 0) {
            ++count;
            if (list != nullptr) list->push_back(color);
        }
        // CR LF is one line break.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return count;
}

} // namespace vell
