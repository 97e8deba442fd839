/*
 * Converts colour lists to and from a little-endian byte block, formats them as text, and loads
 * and saves the default palette. The block reader undoes the block writer, and both keep only the
 * low 24 bits of a colour. The palette reader reports failure by returning 0, while the writer
 * leaves failures to an exception.
 */
#include "editor/shell/ColorClip.h"

#include "formats/PaletteMan.h"
#include "services/SysUtils.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace vell {

std::vector<uint8_t> MakeRGBClipBlock(const std::vector<int32_t>& colors) {
    std::vector<uint8_t> data(4 + 4 * colors.size());
    auto put = [&data](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, static_cast<uint32_t>(colors.size()));
    // The top byte is always stored as zero: a single colour 0x0000FF gives the bytes 01 00 00 00
    // FF 00 00 00.
    for (size_t i = 0; i < colors.size(); ++i)
        put(4 + 4 * i, static_cast<uint32_t>(colors[i]) & 0xFFFFFF);
    return data;
}

std::vector<int32_t> ReadRGBClipBlock(const std::vector<uint8_t>& data) {
    std::vector<int32_t> colors;
    if (data.size() < 4) return colors;
    auto get = [&data](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(data[at + static_cast<size_t>(i)]) << (8 * i);
        return v;
    };
    const auto count = static_cast<int32_t>(get(0));
    // The stored count is capped by the colours really present, so it can neither over-reserve nor
    // read past the end. A 14-byte block claiming 5 colours yields (14 - 4) / 4 = 2.
    const int64_t n = std::min<int64_t>(std::max(count, 0), int64_t(data.size() - 4) / 4);
    colors.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        colors.push_back(static_cast<int32_t>(get(4 + 4 * static_cast<size_t>(i)) & 0xFFFFFF));
    return colors;
}

std::string MakeColorText(const std::vector<int32_t>& colors) {
    std::string text;
    for (size_t i = 0; i < colors.size(); ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "#%.02x%.02x%.02x", colors[i] & 0xFF, (colors[i] >> 8) & 0xFF,
                      (colors[i] >> 16) & 0xFF);
        if (i > 0) text += "\r\n";
        text += line;
    }
    return text;
}

int32_t ReadDefaultPalette(const std::string& fileName, int32_t maxCount, TColorTable& colors) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return 0;
    maxCount = std::clamp(maxCount, 0, 256);
    // The marker may stand on any line; a file of more lines than a palette has is not read to its end.
    constexpr size_t MaxLines = 65536;
    std::vector<std::string> kept;
    bool marked = false;
    std::string line;
    for (size_t n = 0; n < MaxLines && std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (SameText(line, "JASC-PAL")) marked = true;
        // Only three header lines and maxCount entries are kept, though later lines are still
        // searched for the marker.
        if (kept.size() < 3 + size_t(maxCount)) kept.push_back(line);
    }
    if (!marked || kept.size() < 3) return 0;
    const int32_t count = std::min(StrToIntDef(kept[2], 0), maxCount);
    if (count <= 0) return 0;
    // A count of 16 followed by 5 colour lines gives 5; the rest of colors stays untouched.
    const auto present = static_cast<int32_t>(std::min<size_t>(kept.size() - 3, size_t(count)));
    for (int32_t k = 0; k < present; ++k) {
        const std::string& text = kept[3 + size_t(k)];
        int32_t rgb[3] = {0, 0, 0};
        size_t at = 0;
        for (int32_t& channel : rgb) {
            // After the last field, at is one past the text's end, where substr would throw. A
            // line "255 0" therefore leaves blue at 0.
            if (at > text.size()) break;
            size_t space = text.find(' ', at);
            if (space == std::string::npos) space = text.size();
            channel = StrToIntDef(std::string_view(text).substr(at, space - at), 0);
            at = space + 1;
        }
        // The quad stores blue first, so "10 20 30" becomes {30, 20, 10, 0}.
        colors[size_t(k)] = TRGBQuad{uint8_t(rgb[2]), uint8_t(rgb[1]), uint8_t(rgb[0]), 0};
    }
    return present;
}

void WriteDefaultPalette(const std::string& fileName, const TColorTable& colors) {
    TPaletteMan palette;
    palette.Count = 256;
    palette.Colors = colors;
    palette.SaveJascPal(fileName);
}

} // namespace vell
