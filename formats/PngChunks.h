#pragma once
// What the PNG reader and writer share: the signature, the chunk names, big-endian numbers, the fixed
// texts and messages, the header record, the interlace passes, sample packing and the registry's entries.
// Used by formats/Png.cpp, PngRead.cpp and PngWrite.cpp only.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ChannelExpand.h"

namespace vell {

class TFrame;
struct TFrameSaveParams;
struct TLayerImage;
struct TSaveOption;

namespace png {

inline constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
inline constexpr uint32_t MaxChunkLength = 0x7FFFFFFF;

// Fixed texts of the codec.
inline constexpr const char* NotPngFormat = "PNG LoadStream: Not PNG Format";
inline constexpr const char* ErrorZlib = "PNG LoadStream: Error ZLIB";
inline constexpr const char* TwoIHDR = "Read Header(PNG): appear two IHDR";
inline constexpr const char* ErrorColorType = "Read Header(PNG): Error ColorType";
inline constexpr const char* NoCompression = "Read Header(PNG): not support Compression";
inline constexpr const char* NoFilter = "Read Header(PNG): not supprt Filter";
inline constexpr const char* NoInterlace = "Read Header(PNG): not interlace type";
inline constexpr const char* NoAlphaChannel = "Read Header(PNG): not Use AlphaChannel";
inline constexpr const char* ErrorGreyDepth = "Read Header(PNG): Error Bitdepth";
inline constexpr const char* ErrorBitDepth = "Read Header(PNG): Error BitDepth";
inline constexpr const char* WriteError = "Write Image (PNG): Write Error";
inline constexpr const char* SoftwareText = "GLDPNG ver 3.4";

// The language text of [Message] key, else the English fallback.
std::string MessageText(const char* key, const char* fallback);
[[noreturn]] void Raise(const char* text);
// Width or height outside 1 to 65535.
[[noreturn]] void RaiseBadSize(int64_t width, int64_t height);
// Bitmaps (bytes) past the load limit.
[[noreturn]] void RaiseTooLarge(int32_t width, int32_t height, int64_t bytes);
[[noreturn]] void RaiseBrokenChunk();
[[noreturn]] void RaiseBadCrc(const uint8_t* type);
// A chunk type that is not four ASCII letters.
[[noreturn]] void RaiseBadChunkName(const uint8_t* type);
// A palette image without a PLTE chunk.
[[noreturn]] void RaiseNoPalette();
// A palette image whose PLTE chunk is not between the header and the image data.
[[noreturn]] void RaisePaletteOutOfPlace();
// The four bytes of a chunk type as text: unprintable bytes (and the backslash) as \xHH, so a damaged
// name gives valid UTF-8.
std::string ChunkName(const uint8_t* type);
// The loss of a file whose tRNS chunk fails its check, for TGLDPNG::ReadLoss.
std::string TransparencyLostText();
// The loss of a file whose tRNS chunk comes before the header or after the image data, where no reader
// takes it.
std::string TransparencyOutOfPlaceText(bool afterData);
// The image data: cut off by the end of the file, ended before the last row, or damaged.
[[noreturn]] void RaiseDataCut();
[[noreturn]] void RaiseDataShort();
// The IDAT chunks stop at a chunk of type (not IEND) before the last row.
[[noreturn]] void RaiseDataInterrupted(uint32_t type);
// The loss of a file whose image data runs on for more than bytes past its last row, the rest unread.
std::string DataSurplusText(int64_t bytes);
// The loss of image data whose deflate stream has no final block inside whole IDAT chunks.
std::string DataUnendedText();
[[noreturn]] void RaiseDataDamaged();
[[noreturn]] void RaiseNoImage();

inline uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t GetBE16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void PutBE16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

constexpr uint32_t ChunkType(const char* t) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
           (uint32_t(uint8_t(t[2])) << 8) | uint8_t(t[3]);
}

inline constexpr uint32_t IHDR = ChunkType("IHDR"), PLTE = ChunkType("PLTE"), IDAT = ChunkType("IDAT"),
                          IEND = ChunkType("IEND"), tRNS = ChunkType("tRNS"), bKGD = ChunkType("bKGD"),
                          gAMA = ChunkType("gAMA"), sBIT = ChunkType("sBIT"), pHYs = ChunkType("pHYs"),
                          cHRM = ChunkType("cHRM"), gIFg = ChunkType("gIFg"), tIME = ChunkType("tIME"),
                          tEXt = ChunkType("tEXt"), qrNG = ChunkType("qrNG");

// Adam7: x start, y start, x step, y step of each pass.
inline constexpr int32_t Adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

inline int32_t PassSize(int32_t size, int32_t start, int32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

inline uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    if (pb <= pc) return uint8_t(b);
    return uint8_t(c);
}

struct TPngHeader {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Depth = 0;
    int32_t ColorType = 0;
    int32_t Interlace = 0;
    int32_t Channels() const {
        switch (ColorType) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
        }
    }
    bool Alpha() const { return (ColorType & 4) != 0; }
    int32_t PixelBits() const { return Depth * Channels(); }
    int64_t RowBytes(int32_t width) const { return (int64_t(width) * PixelBits() + 7) / 8; }
};

inline void SetPacked(uint8_t* row, int32_t bits, int32_t x, uint32_t v) {
    if (bits == 1) {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = v ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
    } else if (bits == 4) {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0x0F)) : uint8_t((b & 0x0F) | (v << 4));
    } else {
        row[x] = uint8_t(v);
    }
}

// Sample i of a row of depth-bit samples (1, 2, 4, 8; 16 gives the high byte).
inline uint32_t Sample(const uint8_t* row, int32_t depth, int64_t i) {
    switch (depth) {
    case 1:
        return (row[i >> 3] >> (7 - (i & 7))) & 1;
    case 2:
        return (row[i >> 2] >> (6 - 2 * (i & 3))) & 3;
    case 4:
        return (row[i >> 1] >> (4 - 4 * (i & 1))) & 15;
    case 8:
        return row[i];
    default:
        return row[2 * i];
    }
}

inline void ExpandWord(uint32_t v, int32_t depth, uint32_t& r, uint32_t& g, uint32_t& b) {
    uint8_t r8, g8, b8;
    if (depth == 15)
        UnpackWord555(v, r8, g8, b8);
    else
        UnpackWord565(v, r8, g8, b8);
    r = r8, g = g8, b = b8;
}

inline int32_t ColorValue(uint32_t r, uint32_t g, uint32_t b) {
    return int32_t((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// The document file registry's PNG entries.
TLayerImage ReadPngImage(const std::string& fileName, TSaveOption& options);
bool WritePngFrame(TFrame& frame, const std::string& fileName, TFrameSaveParams& params);

} // namespace png
} // namespace vell
