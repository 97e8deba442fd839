#pragma once
// Colour texts: one of the 140 colour names or a hexadecimal RGB code, one colour to a line. Used when
// colours are pasted as text onto the palette.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

struct TNetscapeColor {
    // Lower case.
    const char* Name;
    // $RRGGBB.
    int32_t Value;
};

// Sorted by value; names are unique, some values repeat.
extern const std::array<TNetscapeColor, 140> NetscapeColors;

// Longest text read as a colour list: clipboard text past this is no list of colours.
constexpr size_t MaxColorListText = 65536;

// $RRGGBB to a colour value $00BBGGRR.
int32_t RGBToColorRef(int32_t value);
// A name (any case) or "#rgb", "#rrggbb", "0xrrggbb" or six digits alone, up to the first CR or LF
// and with nothing trimmed; the colour value, -1 when the text is no colour.
int32_t ParseColorText(std::string_view text);
// Every line (split at CR, LF or CR LF) that is a colour, in order, appended to list when it is given;
// returns how many there were. Only the first MaxColorListText bytes are read.
int32_t ParseColorList(std::string_view text, std::vector<int32_t>* list);

} // namespace vell
