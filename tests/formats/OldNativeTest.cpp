/*
 * Builds small image files of the older layout byte by byte and checks how the reader loads,
 * refuses or partly keeps them. MakeOldFile and MakeBlockFile write the bytes through TBytes,
 * OldNativeLoad passes them to LoadOldFormat, and the tests compare the resulting TFrameList with
 * values worked out from the builders' constants. Broken inputs come from patching a good file at
 * fixed offsets, so those offsets and the builders must change together. Other tests send frame
 * and header records out and back in memory, paste layers into a document, and open files through
 * the dispatcher and the picture registry. Some tests set process-wide hooks or registries and
 * clear them at their end.
 */
#include "formats/OldNative.h"

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "formats/GraphicClasses.h"
#include "formats/NativeFormat.h"
#include "formats/OpenDispatcher.h"
#include "formats/PictureRegistry.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"
#include "services/StreamUtils.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace vell {
namespace {

// Little-endian bytes, written field by field as the older layout lays them out.
struct TBytes {
    // A std::string serves as the byte buffer because it may hold zero bytes; its size, not a
    // terminator, marks the end.
    std::string Data;
    TBytes& I32(int32_t v) {
        // The cast to unsigned makes the shift of a negative value yield its two's complement
        // bytes: -1 becomes four 0xFF bytes and 0x123456 becomes 56 34 12 00.
        for (int i = 0; i < 4; ++i)
            Data += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
        return *this;
    }
    TBytes& U8(uint8_t v) {
        Data += static_cast<char>(v);
        return *this;
    }
    TBytes& Raw(const std::string& s) {
        Data += s;
        return *this;
    }
    // The length prefix counts bytes and no terminator follows, so "Ink" takes 4 + 3 = 7 bytes. It
    // also frames a whole JPEG file, which has the same shape of a size and then bytes.
    TBytes& Str(const std::string& s) { return I32(static_cast<int32_t>(s.size())).Raw(s); }
    // A block: int32 size and the rows (stride bytes each), deflated unless stored.
    TBytes& Block(const std::string& rows, bool stored = false) {
        if (stored) return I32(static_cast<int32_t>(rows.size())).Raw(rows);
        TMemoryStream ms;
        ms.WriteBuffer(rows.data(), static_cast<int64_t>(rows.size()));
        // CompressStream replaces the contents of the stream, so the size must be read from the
        // stream afterwards; the prefix counts deflated bytes, not the rows.
        CompressStream(ms);
        return I32(static_cast<int32_t>(ms.GetSize()))
            .Raw(std::string(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize())));
    }
};

// 3 x 2 pixels: 8-bit rows padded to 4 bytes, or 24-bit rows of 9 bytes padded to 12.
std::string Rows8() {
    // The explicit length of 8 is needed because the padding bytes are zeros, at which a plain C
    // string would end. Pixel (2, 1) is the byte at 4 + 2 = 6, with the value 6.
    return std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8);
}
std::string Rows24() {
    std::string rows;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x)
            rows += std::string{char(10 * y + x), char(0x20), char(0x30)};
        rows += std::string(3, '\0');
    }
    return rows;
}
// The 3 x 2 image of the 24-bit rows as a JPEG file.
std::string JpegOf(const std::string& rows) {
    TDIBSurface image;
    image.SetSize(3, 2, 24);
    // Rows are copied one at a time because the source steps by 12 bytes while only 9 of them are
    // pixels; the surface's own row spacing is left to GetScanLine.
    for (int32_t y = 0; y < 2; ++y)
        std::memcpy(image.GetScanLine(y), rows.data() + y * 12, 9);
    TMemoryStream ms;
    image.SaveJPEG(ms, 100, false);
    return std::string(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize()));
}
std::string AlphaRows() {
    // Alpha has one byte per pixel whatever the image depth, in rows padded from 3 to 4 bytes.
    // Pixel (1, 1) is 0x20, the value the tests look for.
    return std::string("\xFF\x80\x00\x00\x10\x20\x30\x00", 8);
}

std::string Palette8() {
    std::string p;
    for (int i = 0; i < 256; ++i)
        p += std::string{char(i), char(255 - i), char(i / 2), '\0'};
    return p;
}

// The tests fill this by position, as in {107, 24, 40, 2}, so the order of the fields matters and
// a new one belongs at the end.
struct TFileSpec {
    int32_t Version = 0; // 0: no signature
    int32_t Bpp = 8;
    int32_t HeaderSize = 40;
    // From version 103 on, 1 makes MakeOldFile store the rows as they are and 2 makes the image
    // block a JPEG file; 0 gives deflated rows.
    uint8_t CompType = 0;
};

// A file of one frame with one layer, laid out for the version's thresholds.
std::string MakeOldFile(const TFileSpec& spec, int32_t frames = 1) {
    TBytes b;
    const int32_t v = spec.Version;
    // Version 0 writes no signature at all, so such a file begins directly with its frame count.
    if (v > 0) b.Raw("Vell" + std::to_string(v));
    // Below 103 the header holds no size or depth; a reader learns those from the frame's layer
    // list. From 103 on a record with its own length comes instead.
    if (v < 103) {
        b.I32(frames).U8(0);
        if (v >= 102) b.I32(0x123456);
    } else {
        TBytes h;
        // The record's offsets follow from this order: version 0, width 4, height 8, depth 12,
        // frame count 16, and CompType at 22. The tests patch the frame count at 16.
        h.I32(v).I32(3).I32(2).I32(spec.Bpp).I32(frames).U8(0).U8(0).U8(spec.CompType).U8(0);
        // The background colour sits at offset 24 and the compression level, 7, at offset 37,
        // which completes the 40 bytes. A record therefore needs 28 bytes to hold the colour and
        // 38 to hold the level.
        h.I32(0x654321).I32(0).I32(0).U8(0).U8(7).U8(0).U8(0);
        std::string record = h.Data;
        // Resizing cuts as well as pads: 24 ends the record just before the background colour, and
        // 56 adds 16 filler bytes. The filler is not zero, so a reader that fails to skip it by
        // the declared length would misread the first frame.
        record.resize(static_cast<size_t>(spec.HeaderSize), '\x5A');
        b.I32(spec.HeaderSize).Raw(record);
    }
    for (int32_t f = 0; f < frames; ++f) {
        // The delay is 100 plus the frame's index, which lets a test tell the frames apart.
        // Indexes below 10 give names of equal length, so the frame records come out equally long.
        b.Str("Frame" + std::to_string(f)).I32(-1).I32(100 + f).U8(1).I32(0);
        b.I32(1).I32(3).I32(2).I32(spec.Bpp);
        if (spec.Bpp <= 8) b.Raw(Palette8());
        b.I32(4).I32(5).U8(1).I32(2).I32(200);
        // Fields appear at their own thresholds: the alpha switch at 101, the lock byte at 107,
        // the alpha block at 100 and the rectangle lists at 104. Writing one too early would shift
        // all that follows it.
        if (v >= 101) b.U8(1);
        b.Str("Ink");
        if (v >= 107) b.U8(lkTransLocked);
        const bool stored = v >= 103 && spec.CompType == 1;
        if (v >= 103 && spec.CompType == 2)
            b.Str(JpegOf(Rows24())); // a JPEG payload is the whole JPEG file
        else
            b.Block(spec.Bpp <= 8 ? Rows8() : Rows24(), stored);
        if (v >= 100) b.Block(AlphaRows(), stored);
        // Two rectangle lists, each led by its count: the first has one rectangle of four values,
        // the second is empty. Together they take 24 bytes, so the first count lies 24 bytes
        // before the end of a one-frame file.
        if (v >= 104) b.I32(1).I32(0).I32(0).I32(1).I32(1).I32(0);
    }
    return b.Data;
}

TNativeLoadResult OldNativeLoad(TFrameList& doc, const std::string& bytes) {
    TReadOnlyMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    return LoadOldFormat(doc, stream, {}, false);
}

TFastLayer& LayerOf(TFrameList& doc, int32_t frame, int32_t index = 0) {
    // Neither the cast nor the index is checked here, so a caller must first know that the frame
    // and layer exist; the tests usually assert the frame count beforehand.
    return *static_cast<TFastLayer*>(doc.GetFrameRaw(frame)->Layers->GetLayer(index));
}

TEST(OldNative, ReadsEveryVersionOfTheOlderLayout) {
    // The versions lie on and around the thresholds in MakeOldFile. Header lengths of 24 and 56
    // cover a record cut before its background colour and one longer than the known fields, and
    // the last entry stores its rows without deflating them.
    const TFileSpec specs[] = {{0, 8},       {100, 8},     {101, 8},        {102, 8},
                               {103, 8},     {104, 24},    {105, 8},        {107, 24, 40},
                               {107, 8, 24}, {107, 8, 56}, {106, 24, 40, 1}};
    for (const TFileSpec& spec : specs) {
        SCOPED_TRACE(::testing::Message()
                     << "version " << spec.Version << " bpp " << spec.Bpp << " header " << spec.HeaderSize);
        const int32_t v = spec.Version;
        TFrameList doc;
        // A colour that no file here contains, so the test can see that versions below 102 leave
        // the document's own background untouched.
        doc.BGColor = 0xABCDEF;
        // Two frames are written and the layer of the second is examined, so a wrong length
        // anywhere in the first record would spoil the values read below.
        const TNativeLoadResult result = OldNativeLoad(doc, MakeOldFile(spec, 2));
        ASSERT_EQ(doc.Count(), 2);
        EXPECT_EQ(result.FrameCount, 2);
        EXPECT_EQ(doc.GetFrameRaw(1)->Name, "Frame1");
        EXPECT_EQ(doc.GetFrameRaw(1)->Delay, 101);
        EXPECT_EQ(doc.GetFrameRaw(0)->Disposal, 1);
        // BGColor exists from 102; the record carries it from 103 (a short record leaves it 0).
        const int32_t bg = v < 102 ? 0xABCDEF : v < 103 ? 0x123456 : spec.HeaderSize >= 28 ? 0x654321 : 0;
        EXPECT_EQ(doc.BGColor, bg);
        EXPECT_EQ(result.CompLevel, v >= 103 && spec.HeaderSize >= 38 ? 7 : 0);
        EXPECT_EQ(doc.GetBpp(), spec.Bpp);

        TFastLayer& layer = LayerOf(doc, 1);
        EXPECT_EQ(layer.Left, 4);
        EXPECT_EQ(layer.Top, 5);
        EXPECT_EQ(TLayerOwnKey::Get(layer), 2);
        EXPECT_EQ(layer.Alpha, 200);
        EXPECT_EQ(layer.Name, "Ink");
        EXPECT_EQ(layer.AlphaOn, v >= 101);
        EXPECT_EQ(layer.Lock, v >= 107 ? lkTransLocked : lkNone);
        TDIBSurface& s = *layer.Surface;
        ASSERT_EQ(s.Width, 3);
        ASSERT_EQ(s.Height, 2);
        if (spec.Bpp == 8) {
            EXPECT_EQ(s.GetPixel(2, 1), 6u);
            EXPECT_EQ(s.ColorTable[6].rgbBlue, 6);
            EXPECT_EQ(s.ColorTable[6].rgbGreen, 249);
            // The palette must reach the frame's composite surface too, not just the layer's own.
            EXPECT_EQ(doc.GetFrameRaw(0)->Layers->Composite->Surface->ColorTable[6].rgbGreen, 249);
        } else {
            EXPECT_EQ(s.GetPixel(2, 1), 0x302000u + 12);
        }
        // Compares presence with the version, so a plane made up for version 0, which has no alpha
        // block, fails as surely as one lost from version 100 on.
        ASSERT_EQ(s.AlphaPlane != nullptr, v >= 100);
        if (s.AlphaPlane) {
            EXPECT_EQ(s.AlphaPlane->GetPixel(1, 1), 0x20u);
        }
    }
}

TEST(OldNative, VersionsAndSignatures) {
    // A newer version, or a damaged signature, empties the document before it is refused; only a
    // version number says "newer".
    for (const char* signature : {"Vell108", "Vell1x7", "Vell", "VellY200"}) {
        TFrameList doc;
        // The document starts with one frame, so the count of 0 checked after the refusal proves
        // that it was emptied and not merely never filled.
        doc.AddFrame(false);
        try {
            OldNativeLoad(doc, signature);
            ADD_FAILURE() << signature << " loaded";
        } catch (const ENativeVersionError& e) {
            EXPECT_EQ(std::string(signature), "Vell108");
            EXPECT_NE(std::string(e.what()).find("newer version"), std::string::npos) << e.what();
        } catch (const ENativeFileBroken& e) {
            EXPECT_NE(std::string(signature), "Vell108");
            EXPECT_NE(std::string(e.what()).find("not a Vellumar image"), std::string::npos) << e.what();
        }
        EXPECT_EQ(doc.Count(), 0) << signature;
    }
    // Shorter than a signature: read from the first byte as version 0 (a frame count of 0).
    TFrameList doc;
    // Five bytes are exactly the version 0 header, a four-byte frame count and one more byte, so
    // this is a valid file without frames.
    EXPECT_EQ(OldNativeLoad(doc, std::string("\0\0\0\0\0", 5)).FrameCount, 0);
    EXPECT_FALSE(doc.SyncPal);
    EXPECT_EQ(doc.Count(), 0);

    // The native reader hands the older generation over.
    RegisterOldNativeFormat();
    const std::string bytes = MakeOldFile({107, 24});
    TReadOnlyMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    TFrameList viaNative;
    EXPECT_EQ(LoadNativeFromStream(viaNative, stream, {}, false).FrameCount, 1);
    EXPECT_EQ(viaNative.Count(), 1);
    // The hook is global, so it is cleared before later tests can reach the older reader through
    // it.
    LegacyNativeReader = nullptr;
}

// Offsets into a version-107 8-bit file of one frame (header record of 40 bytes).
constexpr size_t FrameStart = 7 + 4 + 40;
// The frame's name takes 4 + 6 bytes ("Frame0") and its fixed fields 13, so the layer list starts
// at 74. A longer frame name in MakeOldFile would move this and the offsets built on it.
constexpr size_t ListStart = FrameStart + 4 + 6 + 13;
// Layer count, width, height and depth take 16 bytes and the palette 256 * 4 = 1024, giving 1114.
// At 24 bits there is no palette, so the offset holds for 8-bit files alone.
constexpr size_t LayerStart = ListStart + 16 + 1024;
constexpr size_t NameStart = LayerStart + 4 + 4 + 1 + 4 + 4 + 1;
// The name takes 4 + 3 bytes and the lock state 1, so the lock byte is at ImageBlock - 1 and the
// image block's length at ImageBlock.
constexpr size_t ImageBlock = NameStart + 4 + 3 + 1;

std::string Patch(std::string bytes, size_t at, int32_t value) {
    // Overwrites four bytes in place, so the file keeps its length and later offsets stay valid;
    // at + 4 must not pass the end. The value goes in host byte order, which matches the file on a
    // little-endian machine.
    std::memcpy(bytes.data() + at, &value, 4);
    return bytes;
}

TEST(OldNative, BrokenFilesRaiseFileBroken) {
    const std::string good = MakeOldFile({107, 8});
    TFrameList check;
    // The unpatched file has to load first; otherwise the cases below could be refused for a
    // reason other than their own damage. The name check shows that the layer fields were read
    // from their proper places.
    ASSERT_NO_THROW(OldNativeLoad(check, good));
    ASSERT_EQ(LayerOf(check, 0).Name, "Ink");

    // Each case damages one place in the good file, apart from the oversized plane, which needs
    // three patches: 65535 x 65535 at 32 bits is about 16 GiB although each side is within its
    // limit. Frames and layers are counted from 1 in the messages.
    struct Case {
        const char* What;
        std::string Bytes;
        // The refusal's second line, where the case checks it.
        std::string Detail = {};
    } cases[] = {
        {"header size beyond the data", Patch(good, 7, 1 << 30),
         "The header's length (1073741824) does not fit the bytes that follow it (" +
             std::to_string(good.size() - 11) + ")."},
        {"negative header size", Patch(good, 7, -1)},
        {"negative frame count", Patch(good, 7 + 4 + 16, -5)},
        {"name longer than the file", Patch(good, FrameStart, 0x7FFFFFF0)},
        {"no layers", Patch(good, ListStart, 0),
         "Frame 1: its layer count is 0, where a frame has at least one layer."},
        {"layer count beyond the data", Patch(good, ListStart, 1 << 28)},
        {"width 0", Patch(good, ListStart + 4, 0)},
        {"width above 65535", Patch(good, ListStart + 4, 65536)},
        {"negative height", Patch(good, ListStart + 8, -2)},
        {"4 GiB plane",
         Patch(Patch(Patch(good, ListStart + 4, 65535), ListStart + 8, 65535), ListStart + 12, 32)},
        {"depth 7", Patch(good, ListStart + 12, 7),
         "Frame 1: its size of 3 x 2 pixels or its depth of 7 cannot be read: sides run from 1 to 65535, a "
         "layer holds at most 4 GiB, and depths are 1, 4, 8, 15, 16, 24 or 32."},
        {"lock 9", std::string(good).replace(ImageBlock - 1, 1, "\x09"),
         "Frame 1, layer 1: its lock state 9 is unknown."},
        {"block beyond the data", Patch(good, ImageBlock, 1 << 30),
         "Frame 1, layer 1, image block: the block's size (1073741824) does not fit the bytes left in the "
         "file (" +
             std::to_string(good.size() - ImageBlock - 4) + ")."},
        {"negative block", Patch(good, ImageBlock, -4)},
        {"garbage payload", std::string(good).replace(ImageBlock + 4, 4, "\x12\x34\x56\x78"),
         "Frame 1, layer 1, image block: its compressed pixels are damaged."},
        {"payload too short",
         std::string(good).replace(ImageBlock, 4 + good.size() - ImageBlock,
                                   TBytes().Block("\x01\x02").Data + std::string(40, '\0'))},
        {"cut short", good.substr(0, good.size() - 9)},
        {"cut in the last rectangle count", good.substr(0, good.size() - 2),
         "Frame 1: the file ends inside its record."},
        {"rectangle count too large", Patch(good, good.size() - 24, 1 << 29)},
    };
    for (const Case& c : cases) {
        TFrameList doc;
        try {
            OldNativeLoad(doc, c.Bytes);
            ADD_FAILURE() << c.What << " was read";
        } catch (const ENativeFileBroken& e) {
            // Every refusal names what was wrong on a line after the first.
            const std::string text = e.what();
            const size_t line = text.find('\n');
            ASSERT_NE(line, std::string::npos) << c.What << ": " << text;
            EXPECT_EQ(text.substr(0, line), "The file is damaged and cannot be read.") << c.What;
            if (!c.Detail.empty()) {
                EXPECT_EQ(text.substr(line + 1), c.Detail) << c.What;
            }
        }
        // A damaged first frame leaves no earlier frame to keep, so the document has to end up
        // empty; damage in a later frame has its own test.
        EXPECT_EQ(doc.Count(), 0) << c.What;
    }
    // A JPEG image block decodes to the frame's size; its alpha block stays deflated rows.
    TFrameList jpeg;
    ASSERT_NO_THROW(OldNativeLoad(jpeg, MakeOldFile({107, 24, 40, 2})));
    TDIBSurface& decoded = *LayerOf(jpeg, 0).Surface;
    EXPECT_EQ(decoded.Width, 3);
    // JPEG is lossy, so the top channel is compared within 8 of 0x30, while the alpha value, which
    // never went through JPEG, must match exactly.
    EXPECT_NEAR(double(decoded.GetPixel(2, 1) >> 16), 0x30, 8);
    ASSERT_NE(decoded.AlphaPlane, nullptr);
    EXPECT_EQ(decoded.AlphaPlane->GetPixel(1, 1), 0x20u);
}

// A version-107 file of 4 x 2 pixels at 8 bits in 2 x 2 blocks; each frame gives its image and alpha
// block tables (pairs) and literal bytes.
std::string MakeBlockFile(const std::vector<std::pair<std::string, std::string>>& frames) {
    TBytes b;
    b.Raw("Vell107").I32(40);
    b.I32(107).I32(4).I32(2).I32(8).I32(static_cast<int32_t>(frames.size())).U8(0).U8(0).U8(0).U8(0);
    // The two values of 2 are the block's width and height. MakeOldFile writes 0 for both, and its
    // payloads are plain rows without a table.
    b.I32(0).I32(2).I32(2).U8(0).U8(0).U8(0).U8(0);
    for (const auto& [image, alpha] : frames) {
        b.Str("F").I32(-1).I32(0).U8(0).I32(0);
        b.I32(1).I32(4).I32(2).I32(8).Raw(Palette8());
        b.I32(0).I32(0).U8(1).I32(-1).I32(255).U8(1).Str("L").U8(0);
        // Table and literal bytes are deflated together as one payload, for the image and for the
        // alpha plane separately. The two zeros after them are empty rectangle lists.
        b.Block(image).Block(alpha).I32(0).I32(0);
    }
    return b.Data;
}

std::string Table(std::initializer_list<int32_t> entries) {
    TBytes t;
    for (int32_t e : entries)
        t.I32(e);
    return t.Data;
}

TEST(OldNative, BlockPayloadsRepeatEarlierBlocksAndFrames) {
    // A 4 x 2 frame has two 2 x 2 blocks, left and right, with one pair each in the table; {-1, 0}
    // marks a literal. Literals follow the table block by block and row by row, so 1 2 5 6 is the
    // left block with 1 2 above 5 6.
    const std::string literalImage = Table({-1, 0, -1, 0}) + std::string("\1\2\5\6\3\4\7\x08", 8);
    const std::string literalAlpha =
        Table({-1, 0, -1, 0}) + std::string("\x0A\x0B\x14\x15\x0C\x0D\x16\x17", 8);
    TFrameList doc;
    ASSERT_NO_THROW(OldNativeLoad(
        doc, MakeBlockFile({{literalImage, literalAlpha}, {Table({0, 0, -2, 0}), Table({0, 0, 0, 0})}})));
    ASSERT_EQ(doc.Count(), 2);
    TDIBSurface& first = *LayerOf(doc, 0).Surface;
    TDIBSurface& second = *LayerOf(doc, 1).Surface;
    const uint32_t firstRows[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    // The pair {0, 0} repeats the left block of frame 0 and {-2, 0} repeats block 0 of the frame
    // itself, so both halves show 1 2 above 5 6.
    const uint32_t secondRows[2][4] = {{1, 2, 1, 2}, {5, 6, 5, 6}};
    // Both alpha pairs of the second frame are {0, 0}, yet its right half is expected to be 12 13
    // above 22 23. An entry naming a frame therefore takes the block at the same place in that
    // frame, not block 0.
    const uint32_t alphaRows[2][4] = {{10, 11, 12, 13}, {20, 21, 22, 23}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(first.GetPixel(x, y), firstRows[y][x]);
            EXPECT_EQ(second.GetPixel(x, y), secondRows[y][x]);
            EXPECT_EQ(second.AlphaPlane->GetPixel(x, y), alphaRows[y][x]);
        }

    // These tables stand in the first and sole frame, so an entry naming frame 0 points at the
    // frame being read. {-2, 1} in the first pair names a block not yet decoded. The alpha payload
    // stays good, which leaves the image as the cause.
    struct Case {
        const char* What;
        std::string Image;
    } cases[] = {
        {"a frame that is not earlier", Table({0, 0, -1, 0}) + "\3\4\7\x08"},
        {"a later block", Table({-2, 1, -1, 0}) + "\3\4\7\x08"},
        {"negative block", Table({-2, -1, -1, 0}) + "\3\4\7\x08"},
        {"an unknown entry", Table({-3, 0, -1, 0}) + "\3\4\7\x08"},
        {"literal bytes missing", Table({-1, 0, -1, 0}) + "\1\2\5"},
        {"table cut short", Table({-1, 0, -1})},
    };
    for (const Case& c : cases) {
        TFrameList broken;
        EXPECT_THROW(OldNativeLoad(broken, MakeBlockFile({{c.Image, literalAlpha}})), ENativeFileBroken)
            << c.What;
    }
}

TEST(OldNative, BrokenLaterFrameKeepsTheFramesBefore) {
    std::string bytes = MakeOldFile({107, 8}, 3);
    // Division by 3 works because the three records are equally long: their names have the same
    // length and their pixels are the same.
    const size_t frameSize = (bytes.size() - FrameStart) / 3;
    // Frame 1's width disagrees with frame 0's.
    bytes = Patch(bytes, FrameStart + frameSize + (ListStart - FrameStart) + 4, 4);
    std::vector<std::string> shown;
    // The handler is global and holds a reference to shown, so it must be cleared before shown
    // goes out of scope. Returning mrOk keeps a message, if one came, from waiting for a user.
    MessageBoxHandler = [&](const std::string& text, const std::string& caption, TMessageIcon,
                            TMessageButtons) {
        shown.push_back(caption + ":" + text);
        return int32_t(mrOk);
    };
    TFrameList doc;
    EXPECT_NO_THROW(OldNativeLoad(doc, bytes));
    MessageBoxHandler = nullptr;
    EXPECT_EQ(doc.Count(), 1);
    // The loss goes with the document; whoever opened the file names it and tells it.
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(doc.ReadLoss, "frames 2-3 of 3 could not be read");
}

// A document of 8-bit frames with two layers: one with an alpha plane, one locked, plus a temporary one.
std::unique_ptr<TFrameList> MakeDoc() {
    auto doc = std::make_unique<TFrameList>();
    TFrame* frame = doc->AddFrame(false);
    frame->Layers->SetSize(5, 3, 8);
    frame->Name = "Walk %framenumber%";
    frame->TransColor = 9;
    frame->Delay = 70;
    frame->Disposal = 3;
    // The palette is set on the composite first and then spread to the layers. Entry i is blue i,
    // green i and red 255 - i, so entry 3 has red 252.
    TDIBSurface& composite = *frame->Layers->Composite->Surface;
    for (int i = 0; i < 256; ++i)
        composite.ColorTable[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(255 - i), 0};
    composite.UpdatePalette();
    frame->Layers->SpreadPalette();
    TFastLayer& bottom = *static_cast<TFastLayer*>(frame->Layers->GetLayer(0));
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            bottom.Surface->SetPixel(x, y, uint32_t(x * 10 + y));
    bottom.Surface->CreateAlpha();
    bottom.Surface->AlphaPlane->FillRect(bottom.Surface->AlphaPlane->GetBounds(), 77);
    bottom.AlphaOn = true;
    frame->Layers->AddLayer(true, false);
    TFastLayer& top = *static_cast<TFastLayer*>(frame->Layers->GetLayer(1));
    top.Name = "Top";
    top.Lock = lkLocked;
    top.Alpha = 128;
    top.Left = -3;
    top.Visible = false;
    top.Surface->FillRect(top.Surface->GetBounds(), 200);
    frame->Layers->AddLayer(true, false);
    frame->Layers->GetLayer(2)->Temporary = true;
    frame->Layers->Refresh();
    return doc;
}

TEST(OldNative, FrameRecordsRoundTrip) {
    auto doc = MakeDoc();
    TFrame& source = *doc->GetFrameRaw(0);
    const TVellHeader header = FillHeader(*doc);
    ASSERT_EQ(header.Version, 200);
    TMemoryStream stream;
    // The record carries no version of its own, so the header used for writing must also be given
    // to the reader.
    FrameWriteBinary(source, stream, header);
    // Two empty rectangle lists close the record.
    ASSERT_GE(stream.GetSize(), 8);
    EXPECT_EQ(std::memcmp(stream.Memory() + stream.GetSize() - 8, std::string(8, '\0').data(), 8), 0);

    TFrameList target;
    TFrame* copy = target.AddFrame(false);
    stream.SetPosition(0);
    FrameReadBinary(*copy, stream, header);
    // Ending exactly at the end shows that reader and writer agree on the record's length; frames
    // stored one after another depend on this.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    EXPECT_EQ(copy->Name, source.Name);
    EXPECT_EQ(copy->TransColor, 9);
    EXPECT_EQ(copy->Delay, 70);
    EXPECT_EQ(copy->Disposal, 3);
    ASSERT_EQ(copy->Layers->Count(), 2); // the temporary layer is not written
    for (int32_t i = 0; i < 2; ++i) {
        auto& a = *static_cast<TFastLayer*>(source.Layers->GetLayer(i));
        auto& b = *static_cast<TFastLayer*>(copy->Layers->GetLayer(i));
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.Left, b.Left);
        EXPECT_EQ(a.Visible, b.Visible);
        EXPECT_EQ(a.Alpha, b.Alpha);
        EXPECT_EQ(a.AlphaOn, b.AlphaOn);
        EXPECT_EQ(a.Lock, b.Lock);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x)
                ASSERT_EQ(a.Surface->GetPixel(x, y), b.Surface->GetPixel(x, y));
        ASSERT_EQ(a.Surface->AlphaPlane != nullptr, b.Surface->AlphaPlane != nullptr);
        EXPECT_EQ(b.Surface->ColorTable[3].rgbRed, 252);
    }
    EXPECT_EQ(static_cast<TFastLayer*>(copy->Layers->GetLayer(0))->Surface->AlphaPlane->GetPixel(4, 2), 77u);

    // Every truncation of the record is refused, never half-read into a crash.
    for (int64_t cut = 0; cut < stream.GetSize(); cut += 7) {
        TReadOnlyMemoryStream part(stream.Memory(), cut);
        TFrame* frame = target.AddFrame(false);
        EXPECT_THROW(FrameReadBinary(*frame, part, header), ENativeFileBroken) << cut;
        target.DeleteFrame(target.Count() - 1);
    }
}

TEST(OldNative, PastedLayersKeepTheirColours) {
    auto doc = MakeDoc();
    const TVellHeader header = FillHeader(*doc);
    TMemoryStream stream;
    FrameWriteBinary(*doc->GetFrameRaw(0), stream, header);

    // A frame of the same size and depth whose palette is the reverse of the source's.
    TFrameList other;
    TFrame* frame = other.AddFrame(false);
    frame->Layers->SetSize(5, 3, 8);
    frame->Name = "Keep";
    TDIBSurface& composite = *frame->Layers->Composite->Surface;
    for (int i = 0; i < 256; ++i)
        composite.ColorTable[i] = TRGBQuad{uint8_t(255 - i), uint8_t(255 - i), uint8_t(i), 0};
    composite.UpdatePalette();
    frame->Layers->SpreadPalette();
    stream.SetPosition(0);
    FrameReadBinaryIntoExisting(*frame, stream, header);
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    EXPECT_EQ(frame->Name, "Keep");
    // The frame's own layer stays at the bottom and the two written layers go above it, which
    // makes 3; index 1 is the source's bottom layer.
    ASSERT_EQ(frame->Layers->Count(), 3);
    // With the same depth but another palette, copying the indexes unchanged would show wrong
    // colours, so pixels have to be matched by colour.
    TDIBSurface& pasted = *static_cast<TFastLayer*>(frame->Layers->GetLayer(1))->Surface;
    // Source index 21 (blue 21, red 234) is index 234 here.
    EXPECT_EQ(pasted.GetPixel(2, 1), 234u);

    // A record of another size cannot be pasted as layers of this frame.
    TFrameList small;
    small.AddFrame(false)->Layers->SetSize(4, 3, 8);
    stream.SetPosition(0);
    // The source is 5 x 3 and this frame 4 x 3, so a difference in one side is enough for a
    // refusal.
    EXPECT_THROW(FrameReadBinaryIntoExisting(*small.GetFrameRaw(0), stream, header), ENativeFileBroken);
}

TEST(OldNative, HeaderRecordIs40Bytes) {
    TVellHeader h;
    h.Version = 200;
    h.Width = 640;
    h.BGColor = 0x112233;
    h.NotFillBG = 1;
    h.CompLevel = 9;
    TMemoryStream stream;
    WriteHeaderRecord(stream, h);
    ASSERT_EQ(stream.GetSize(), 40);
    // Offset 36 is the first of the last four bytes and holds NotFillBG; five int32 fields, four
    // bytes and three more int32 fields come before it.
    EXPECT_EQ(stream.Memory()[36], 1);
    EXPECT_EQ(stream.Memory()[23], 0);
    stream.SetPosition(0);
    TVellHeader back;
    // The length is passed in because WriteHeaderRecord writes the bare 40 bytes; in a file the
    // length stands in front of the record.
    ReadHeaderRecord(stream, 40, back);
    EXPECT_EQ(back.Width, 640);
    EXPECT_EQ(back.BGColor, 0x112233);
    EXPECT_EQ(back.CompLevel, 9);
    EXPECT_EQ(back.BlockWidth, h.BlockWidth);
}

TEST(OldNative, OpenedByTheDispatcherAndThePictureRegistry) {
    // The registries are global, so the test starts from an empty one and empties it again at the
    // end, after the graphic classes are shut down.
    ClearFileRegistry();
    InitGraphicClasses();
    test::TempDir dir;
    // Typed by its signature, whatever the name says.
    const std::string path = dir.File("old.png");
    test::WriteFileBytes(path, MakeOldFile({107, 24}, 3));
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(path, options, {}, false);
    EXPECT_EQ(doc.Count(), 3);
    EXPECT_EQ(options.CompLevel, 7);
    EXPECT_EQ(LayerOf(doc, 2).Surface->GetPixel(2, 1), 0x302000u + 12);

    // The current generation through the same door, and the graphic class reading frame 0 of either.
    auto native = MakeDoc();
    const std::string current = dir.File("now.vel");
    SaveNativeToFile(*native, current, 0, 0, 0);
    TFrameList reread;
    reread.LoadFromFile(current, options, {}, false);
    ASSERT_EQ(reread.Count(), 1);
    EXPECT_EQ(LayerOf(reread, 0).Surface->GetPixel(3, 2), 32u);

    const std::string old = dir.File("old.vel");
    test::WriteFileBytes(old, MakeOldFile({102, 8}, 2));
    // The version 102 file has no size or depth in its header, so the width of 3 and the 8 bits
    // must come from its first frame. Its transparent colour is the -1 that MakeOldFile writes,
    // while MakeDoc sets 9.
    for (const std::string& file : {current, old}) {
        std::unique_ptr<TGraphic> graphic = LoadPictureFromFile(file);
        auto* vell = dynamic_cast<TVellGraphic*>(graphic.get());
        ASSERT_NE(vell, nullptr);
        EXPECT_EQ(vell->FrameCount, file == old ? 2 : 1);
        EXPECT_EQ(vell->Bpp, 8);
        EXPECT_EQ(vell->TransColor, file == old ? -1 : 9);
        EXPECT_EQ(vell->Width, file == old ? 3 : 5);
    }
    DoneGraphicClasses();
    ClearFileRegistry();
}

} // namespace
} // namespace vell

using namespace vell;

// A JPEG layer whose data ends early is read with the rows libjpeg made up, and the document says which
// frame's layer lost them; the file's own losses come first.
TEST(OldNative, CutJpegLayersAreNamedInTheReadLoss) {
    const std::string jpeg = JpegOf(Rows24());
    // Cut right after the scan header: no row of the picture is in the file.
    const size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // The two bytes after the marker are the scan header's length, high byte first, and count
    // themselves but not the marker. A length of 12 thus keeps 14 bytes from the marker on.
    const std::string cut =
        jpeg.substr(0, scan + 2 + ((uint8_t(jpeg[scan + 2]) << 8) | uint8_t(jpeg[scan + 3])));
    auto withSecondCut = [&](const std::string& file) {
        // Both frames hold the same JPEG bytes, so the last match is the second frame's image.
        // Cutting from at - 4 also drops the old length prefix, and Str writes one that fits the
        // shorter data, leaving the block's framing valid.
        const size_t at = file.rfind(jpeg);
        return file.substr(0, at - 4) + TBytes().Str(cut).Data + file.substr(at + jpeg.size());
    };
    const std::string whole = MakeOldFile({107, 24, 40, 2}, 2);
    TFrameList doc;
    OldNativeLoad(doc, whole);
    EXPECT_EQ(doc.Count(), 2);
    EXPECT_EQ(doc.ReadLoss, "");
    // The same document is loaded again and still has 2 frames, so a load replaces the contents
    // and the loss text instead of adding to them.
    OldNativeLoad(doc, withSecondCut(whole));
    EXPECT_EQ(doc.Count(), 2);
    EXPECT_EQ(doc.ReadLoss, "frame 2, layer 1: rows 1-2 of 2 could not be read") << doc.ReadLoss;
    OldNativeLoad(doc, withSecondCut(whole) + std::string(100, 'x'));
    EXPECT_EQ(doc.Count(), 2);
    EXPECT_EQ(
        doc.ReadLoss,
        "100 bytes follow the file's last frame record and could not be read: the header counts no frame "
        "for them; frame 2, layer 1: rows 1-2 of 2 could not be read");
}

// Nothing follows the last frame record: a frame count cut from 3 to 2 leaves the third frame's bytes,
// which are reported, not passed over; the file as written reads without a word, and so does a tail too
// short to hold a frame record (66 bytes at version 107) or of zeros only, which no frame record is.
TEST(OldNative, BytesAfterTheLastFrameAreReported) {
    const std::string whole = MakeOldFile({107, 8}, 3);
    // The header record's frame count: after "Vell107", the record's size, version, width, height, depth.
    const std::string counted = Patch(whole, 7 + 4 + 16, 2);
    const size_t frameSize = (whole.size() - FrameStart) / 3;
    const std::string left =
        " bytes follow the file's last frame record and could not be read: the header counts "
        "no frame for them";
    // The 65 and 66 byte tails pin both sides of the limit. Zeros are passed over only when the
    // whole tail is zeros; after a left-out frame, 100 of them are added to the reported length.
    struct Case {
        const char* What;
        std::string Bytes;
        int32_t Frames;
        std::string Loss;
    } cases[] = {
        {"as written", whole, 3, ""},
        {"1 byte after", whole + "x", 3, ""},
        {"65 bytes after", whole + std::string(65, '\x7F'), 3, ""},
        {"zeros after", whole + std::string(4096, '\0'), 3, ""},
        {"66 bytes after", whole + std::string(66, '\x7F'), 3, "66" + left},
        {"a frame the count leaves out", counted, 2, std::to_string(frameSize) + left},
        {"a frame left out, then zeros", counted + std::string(100, '\0'), 2,
         std::to_string(frameSize + 100) + left},
    };
    for (const Case& c : cases) {
        TFrameList doc;
        OldNativeLoad(doc, c.Bytes);
        EXPECT_EQ(doc.Count(), c.Frames) << c.What;
        EXPECT_EQ(doc.ReadLoss, c.Loss) << c.What;
    }
}
