#pragma once
// PNG files made byte by byte, for what our writer never makes: other writers' variants and damage.
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace vell::test {

inline const std::string PngSignature = "\x89PNG\r\n\x1a\n";

inline std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A chunk; badCrc spoils its check.
inline std::string PngChunk(const std::string& type, const std::string& data, bool badCrc = false) {
    const std::string body = type + data;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    if (badCrc) crc ^= 0xFFFF;
    return Be32(uint32_t(data.size())) + body + Be32(crc);
}

inline std::string PngHeader(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0,
                             int compression = 0, int filter = 0) {
    return PngChunk("IHDR", Be32(w) + Be32(h) +
                                std::string{char(depth), char(colorType), char(compression), char(filter),
                                            char(interlace)});
}

inline std::string ZlibCompress(const std::string& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    out.resize(size);
    return out;
}

// The first byte of a chunk's type replaced, its CRC left as written: what a bit flip in a file makes.
inline std::string WithChunkTypeByte(std::string png, const std::string& type, char firstByte) {
    png[png.find(type)] = firstByte;
    return png;
}

// A PNG as a reader meets it, and what reading it must give: the error that refuses it, or (Error
// empty) what of it could not be read ("" when it reads whole).
struct TDamagedPng {
    const char* Name;
    std::string Bytes;
    std::string Error;
    std::string Loss;
};

// 8-bit palette (colour type 3) and RGB images of 4 x 3 whose index 2, or colour (2, 2, 2), is
// transparent; whole and damaged in their palette (missing, or short of the indexes used), their
// transparency and their chunk names.
inline std::vector<TDamagedPng> DamagedPngs() {
    std::string indexes, rgb;
    for (int y = 0; y < 3; ++y) {
        indexes += '\0';
        rgb += '\0';
        for (int x = 0; x < 4; ++x) {
            indexes += char((x + y) % 3);
            rgb += std::string(3, char((x + y) % 3));
        }
    }
    const std::string palette = PngChunk("PLTE", std::string("\xFF\0\0\0\xFF\0\0\0\xFF", 9));
    const std::string gamma = PngChunk("gAMA", Be32(45455));
    const std::string end = PngChunk("IEND", "");
    auto paletted = [&](const std::string& before) {
        return PngSignature + PngHeader(4, 3, 8, 3) + before + PngChunk("IDAT", ZlibCompress(indexes)) + end;
    };
    auto trueColour = [&](const std::string& before) {
        return PngSignature + PngHeader(4, 3, 8, 2) + before + PngChunk("IDAT", ZlibCompress(rgb)) + end;
    };
    const std::string noPalette = "The PNG file is damaged: its palette image has no palette (PLTE chunk).";
    const std::string transparencyLost =
        "the transparency could not be read (its tRNS chunk fails its check)";
    const std::string paletteKey = PngChunk("tRNS", std::string("\xFF\xFF\0", 3));
    const std::string rgbKey = PngChunk("tRNS", std::string("\0\2\0\2\0\2", 6));
    // The rows as one stored block that is not marked final, and nothing after it: the stream never ends.
    const std::string unended = std::string("\x78\x01\x00", 3) + char(rgb.size() & 0xFF) + char(rgb.size() >> 8) +
                                char(~rgb.size() & 0xFF) + char((~rgb.size() >> 8) & 0xFF) + rgb;
    return {
        {"a palette image", paletted(gamma + palette + paletteKey), "", ""},
        {"a true-colour image", trueColour(gamma + rgbKey), "", ""},
        {"a palette image without PLTE", paletted(gamma), noPalette, ""},
        {"a palette image with an empty PLTE", paletted(PngChunk("PLTE", "")), noPalette, ""},
        // Read as an ancillary chunk that fails its check, and dropped.
        {"PLTE damaged to pLTE", WithChunkTypeByte(paletted(palette), "PLTE", 'p'), noPalette, ""},
        {"PLTE damaged to \\xD0LTE", WithChunkTypeByte(paletted(palette), "PLTE", '\xD0'),
         "The PNG file is damaged: a chunk is named \\xD0LTE, which is not four letters.", ""},
        {"gAMA damaged to \\x98AMA", WithChunkTypeByte(paletted(gamma + palette), "gAMA", '\x98'),
         "The PNG file is damaged: a chunk is named \\x98AMA, which is not four letters.", ""},
        {"a palette tRNS that fails its check", paletted(palette + PngChunk("tRNS", "\xFF\xFF", true)), "",
         transparencyLost},
        {"a true-colour tRNS that fails its check",
         trueColour(PngChunk("tRNS", std::string("\0\2\0\2\0\2", 6), true)), "", transparencyLost},
        // Transparency out of its place (where other readers drop it) is named as not used, and a
        // palette out of its place refuses a palette image.
        {"a tRNS after the image data that fails its check",
         PngSignature + PngHeader(4, 3, 8, 2) + PngChunk("IDAT", ZlibCompress(rgb)) +
             PngChunk("tRNS", std::string(6, '\0'), true) + end,
         "", transparencyLost},
        {"a palette tRNS after the image data",
         PngSignature + PngHeader(4, 3, 8, 3) + palette + PngChunk("IDAT", ZlibCompress(indexes)) + paletteKey +
             end,
         "", "the transparency was not used: its tRNS chunk comes after the image data"},
        {"a true-colour tRNS before the header", PngSignature + rgbKey + PngHeader(4, 3, 8, 2) +
                                                     PngChunk("IDAT", ZlibCompress(rgb)) + end,
         "", "the transparency was not used: its tRNS chunk comes before the header"},
        {"a palette image whose PLTE comes after the image data",
         PngSignature + PngHeader(4, 3, 8, 3) + PngChunk("IDAT", ZlibCompress(indexes)) + palette + end,
         "The PNG file is damaged: the palette (PLTE chunk) of its palette image is not between the header and "
         "the image data.",
         ""},
        // A tRNS in its place is used, and one after the image data then changes nothing.
        {"a palette tRNS before PLTE, and again after the image data",
         PngSignature + PngHeader(4, 3, 8, 3) + PngChunk("tRNS", std::string("\xFF\xFF\0", 3)) + palette +
             PngChunk("IDAT", ZlibCompress(indexes)) + paletteKey + end,
         "", ""},
        // Pixels use indexes 0 to 2: what a table of two colours lacks is shown black and named.
        {"a palette image whose PLTE lacks a colour its pixels use",
         paletted(PngChunk("PLTE", std::string("\xFF\0\0\0\xFF\0", 6))), "",
         "pixels use colours the file's palette lacks"},
        {"a PLTE whose length is no multiple of 3",
         paletted(PngChunk("PLTE", std::string("\xFF\0\0\0\xFF\0\0\0", 8))), "",
         "pixels use colours the file's palette lacks"},
        {"a deflate stream with no final block",
         PngSignature + PngHeader(4, 3, 8, 2) + PngChunk("IDAT", unended) + end, "",
         "the image data's compressed stream never ends (it has no final block): it is damaged, and the picture "
         "may be wrong"},
        {"a damaged ancillary chunk of no use",
         trueColour(PngChunk("tEXt", std::string("Comment\0x", 9), true)), "", ""},
    };
}

} // namespace vell::test
