#include "formats/NativeFormat.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "formats/PipelineServices.h"
#include "formats/QrXml.h"
#include "platform/Stream.h"
#include "raster/JpegCodec.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/ShellHooks.h"
#include "services/StreamUtils.h"

namespace vell {
namespace {

constexpr int32_t Depths[] = {1, 4, 8, 15, 16, 24, 32};

uint32_t DepthMask(int32_t depth) {
    return depth >= 32 ? 0xFFFFFFFFu : (1u << (depth == 15 ? 16 : depth)) - 1;
}

// A pattern with runs, so block mode finds repeated blocks, and frame-dependent parts.
uint32_t PixelValue(int32_t x, int32_t y, int32_t frame, int32_t layer, int32_t depth) {
    const uint32_t v = y < 8 ? 0x5A5A5A5Au
                             : static_cast<uint32_t>(x * 2654435761u ^ (y * 40503u) ^ (layer * 977u) ^
                                                     (frame * 131u) ^ 0x9E3779B9u);
    return v & DepthMask(depth);
}

// Three frames of two layers: layer 0 hidden with an alpha plane, layer 1 locked with a position and
// a transparent colour; names outside ASCII; a palette of its own per frame.
std::unique_ptr<TFrameList> MakeRichDocument(int32_t depth, int32_t width = 19, int32_t height = 21) {
    auto doc = std::make_unique<TFrameList>();
    doc->SyncPal = false;
    doc->BGColor = 0x123456;
    doc->NotFillBG = false;
    for (int32_t f = 0; f < 3; ++f) {
        TFrame* frame = doc->AddFrame(false);
        if (f == 0) frame->Layers->SetSize(width, height, depth);
        frame->Name = "フレーム " + std::to_string(f) + " <&\">";
        frame->TransColor = f == 1 ? -1 : static_cast<int32_t>(f + 1);
        frame->Delay = 40 + f * 10;
        frame->Disposal = static_cast<uint8_t>(f);
        TFastLayerList& stack = *frame->Layers;
        if (depth <= 8) {
            for (int32_t i = 0; i < (1 << depth); ++i)
                stack.Composite->Surface->ColorTable[static_cast<size_t>(i)] =
                    TRGBQuad{static_cast<uint8_t>(i * 7 + f), static_cast<uint8_t>(255 - i),
                             static_cast<uint8_t>(i ^ 0x55), 0};
            stack.Composite->Surface->UpdatePalette();
        }
        stack.AddLayer(true, false);
        for (int32_t l = 0; l < 2; ++l) {
            auto& layer = static_cast<TFastLayer&>(*stack.GetLayer(l));
            TDIBSurface& s = *layer.Surface;
            // Frame 2 repeats frame 1's pixels, so block mode refers to the earlier frame.
            const int32_t source = f == 2 ? 1 : f;
            for (int32_t y = 0; y < s.Height; ++y)
                for (int32_t x = 0; x < s.Width; ++x)
                    s.SetPixel(x, y, PixelValue(x, y, source, l, depth));
            layer.Name = l == 0 ? "背景 layer" : "Ebene ü " + std::to_string(f);
            layer.Visible = l != 0;
            layer.Lock = l == 1 ? lkLocked : (f == 2 ? lkTransLocked : lkNone);
            layer.Left = l * 3 - f;
            layer.Top = -l * 2;
            layer.Alpha = 200 - f * 10 - l;
            TLayerOwnKey::Set(layer, l == 1 ? static_cast<int32_t>(PixelValue(1, 9, f, l, depth)) : -1);
            if (l == 0) {
                s.CreateAlpha();
                for (int32_t y = 0; y < s.Height; ++y)
                    for (int32_t x = 0; x < s.Width; ++x)
                        s.AlphaPlane->SetPixel(x, y, static_cast<uint32_t>((x * 13 + y * 7 + source) & 0xFF));
                layer.AlphaOn = f != 1;
            }
        }
        stack.SpreadPalette();
        stack.Refresh();
    }
    return doc;
}

std::string Describe(TDIB& plane) {
    const int64_t len = (int64_t(plane.Width) * plane.BitCount + 7) / 8;
    std::string bytes;
    for (int32_t y = 0; y < plane.Height; ++y)
        bytes.append(reinterpret_cast<const char*>(plane.GetScanLineReadOnly(y)), static_cast<size_t>(len));
    return bytes;
}

// Every field the format carries.
void ExpectSameDocument(TFrameList& a, TFrameList& b) {
    EXPECT_EQ(a.SyncPal, b.SyncPal);
    EXPECT_EQ(a.BGColor, b.BGColor);
    EXPECT_EQ(a.NotFillBG, b.NotFillBG);
    ASSERT_EQ(a.Count(), b.Count());
    for (int32_t f = 0; f < a.Count(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        TFrame& fa = *a.GetFrameRaw(f);
        TFrame& fb = *b.GetFrameRaw(f);
        EXPECT_EQ(fa.Name, fb.Name);
        EXPECT_EQ(fa.TransColor, fb.TransColor);
        EXPECT_EQ(fa.Delay, fb.Delay);
        EXPECT_EQ(fa.Disposal, fb.Disposal);
        ASSERT_EQ(fa.Layers->GetWidth(), fb.Layers->GetWidth());
        ASSERT_EQ(fa.Layers->GetHeight(), fb.Layers->GetHeight());
        ASSERT_EQ(fa.Layers->GetBpp(), fb.Layers->GetBpp());
        const int32_t depth = fa.Layers->GetBpp();
        if (depth <= 8) {
            for (int32_t i = 0; i < (1 << depth); ++i)
                EXPECT_EQ(fa.Layers->GetPaletteEntry(i), fb.Layers->GetPaletteEntry(i)) << "entry " << i;
        }
        ASSERT_EQ(fa.Layers->Count(), fb.Layers->Count());
        for (int32_t l = 0; l < fa.Layers->Count(); ++l) {
            SCOPED_TRACE("layer " + std::to_string(l));
            auto& la = static_cast<TFastLayer&>(*fa.Layers->GetLayer(l));
            auto& lb = static_cast<TFastLayer&>(*fb.Layers->GetLayer(l));
            EXPECT_EQ(la.Left, lb.Left);
            EXPECT_EQ(la.Top, lb.Top);
            EXPECT_EQ(la.Visible, lb.Visible);
            EXPECT_EQ(TLayerOwnKey::Get(la), TLayerOwnKey::Get(lb));
            EXPECT_EQ(la.Alpha, lb.Alpha);
            EXPECT_EQ(la.AlphaOn, lb.AlphaOn);
            EXPECT_EQ(la.Name, lb.Name);
            EXPECT_EQ(la.Lock, lb.Lock);
            EXPECT_EQ(GetDIBColorDepth(*la.Surface), GetDIBColorDepth(*lb.Surface));
            EXPECT_TRUE(Describe(*la.Surface) == Describe(*lb.Surface)) << "pixels differ";
            ASSERT_EQ(la.Surface->AlphaPlane != nullptr, lb.Surface->AlphaPlane != nullptr);
            if (la.Surface->AlphaPlane) {
                EXPECT_TRUE(Describe(*la.Surface->AlphaPlane) == Describe(*lb.Surface->AlphaPlane))
                    << "alpha differs";
            }
        }
    }
}

std::string SaveToBytes(TFrameList& doc, const TNativeBlockLayout& layout = {}) {
    TMemoryStream stream;
    SaveNativeToStream(doc, stream, layout);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetSize()));
}

TNativeLoadResult LoadFromBytes(TFrameList& doc, const std::string& bytes, bool firstOnly = false) {
    TReadOnlyMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    return LoadNativeFromStream(doc, stream, nullptr, firstOnly);
}

size_t BlocksStart(const std::string& file) {
    int32_t size = 0;
    std::memcpy(&size, file.data() + 8, 4);
    return 12 + static_cast<size_t>(size);
}

// The payloads of all pixel blocks in file order.
std::vector<std::string> BlockPayloads(const std::string& file) {
    std::vector<std::string> payloads;
    for (size_t pos = BlocksStart(file); pos + 4 <= file.size();) {
        int32_t size = 0;
        std::memcpy(&size, file.data() + pos, 4);
        payloads.push_back(file.substr(pos + 4, static_cast<size_t>(size)));
        pos += 4 + static_cast<size_t>(size);
    }
    return payloads;
}

// The first entries of a block table.
std::vector<std::pair<int32_t, int32_t>> BlockTable(const std::string& payload, int32_t entries) {
    TMemoryStream s;
    s.WriteBuffer(payload.data(), static_cast<int64_t>(payload.size()));
    DecompressStream(s);
    std::vector<std::pair<int32_t, int32_t>> table;
    for (int32_t i = 0; i < entries; ++i) {
        const int32_t a = s.ReadI32();
        table.emplace_back(a, s.ReadI32());
    }
    return table;
}

std::string HeaderText(const std::string& file) {
    int32_t size = 0;
    std::memcpy(&size, file.data() + 8, 4);
    TMemoryStream text;
    text.WriteBuffer(file.data() + 12, size);
    DecompressStream(text);
    return std::string(reinterpret_cast<const char*>(text.Memory()), static_cast<size_t>(text.GetSize()));
}

// A file of the given header text and raw block bytes.
std::string MakeFile(const std::string& xml, const std::string& blocks, const char* magic = NativeMagic) {
    TMemoryStream text;
    text.WriteBuffer(xml.data(), static_cast<int64_t>(xml.size()));
    CompressStream(text);
    std::string file(magic, 8);
    const auto size = static_cast<int32_t>(text.GetSize());
    file.append(reinterpret_cast<const char*>(&size), 4);
    file.append(reinterpret_cast<const char*>(text.Memory()), static_cast<size_t>(size));
    return file + blocks;
}

std::string I32(int32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string Compressed(const std::string& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    CompressStream(s);
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

// Language texts with recognisable values, and message boxes caught instead of printed.
class NativeFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteFileBytes(FLang.File("english.ini"),
                             "[Lang]\nID=0\nCaption=English\n[Message]\nFileBroken=T:FileBroken\n"
                             "TryLatestVer=T:TryLatestVer\nUnknownFileFormat=T:UnknownFileFormat\n"
                             "Loading=T:Loading\nSaving=T:Saving\nUnknownFormat=T:UnknownFormat\n");
        LangManager = std::make_unique<TLangManager>(FLang.Path());
        MessageBoxHandler = [this](const std::string& text, const std::string& caption, TMessageIcon icon,
                                   TMessageButtons) {
            Boxes.push_back(caption + "|" + text + "|" + std::to_string(icon));
            return static_cast<int32_t>(mrOk);
        };
    }
    void TearDown() override {
        MessageBoxHandler = nullptr;
        LangManager.reset();
        ScrambleCode = 0;
        OnStatusText = nullptr;
        OnProgress = nullptr;
    }
    test::TempDir FLang;
    std::vector<std::string> Boxes;
};

TEST_F(NativeFormatTest, EveryDepthRoundTripsEveryField) {
    for (int32_t depth : Depths) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        auto doc = MakeRichDocument(depth);
        const std::string bytes = SaveToBytes(*doc);
        EXPECT_EQ(bytes.substr(0, 8), "VellX200");
        TFrameList loaded;
        const TNativeLoadResult result = LoadFromBytes(loaded, bytes);
        EXPECT_EQ(result.FrameCount, 3);
        EXPECT_EQ(result.CompType, 0);
        ExpectSameDocument(*doc, loaded);
        // The frames show what they showed: a bottom layer offset from the corner leaves the composite's own
        // fill visible beside it. (At 8 bits and below the document made here filled its composites before
        // their tables were set.)
        for (int32_t f = 0; f < loaded.Count() && depth > 8; ++f) {
            TDIBSurface& shown = *loaded.GetFrameRaw(f)->Layers->Composite->Surface;
            EXPECT_TRUE(Describe(shown) == Describe(*doc->GetFrameRaw(f)->Layers->Composite->Surface))
                << "composite of frame " << f;
        }
    }
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(NativeFormatTest, BlockModeAndRandomizedFilesRoundTrip) {
    int32_t code = 0;
    ASSERT_TRUE(PackScrambleCode("ABCD", code));
    for (int32_t depth : Depths) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        auto doc = MakeRichDocument(depth);
        const std::string blocks = SaveToBytes(*doc, {8, 8, false, 0});
        EXPECT_NE(HeaderText(blocks).find("BlockWidth=\"8\" BlockHeight=\"8\""), std::string::npos);
        // Both kinds of reference are exercised: frame 0's second block repeats its first, frame 2's
        // layers repeat frame 1's.
        const std::vector<std::string> payloads = BlockPayloads(blocks);
        ASSERT_EQ(payloads.size(), 12u);
        EXPECT_EQ(BlockTable(payloads[0], 2)[1], std::make_pair(-2, 0));
        EXPECT_EQ(BlockTable(payloads[8], 1)[0], std::make_pair(1, 0));
        EXPECT_EQ(BlockTable(payloads[9], 1)[0], std::make_pair(1, 0)); // alpha plane
        TFrameList plain;
        LoadFromBytes(plain, blocks);
        ExpectSameDocument(*doc, plain);

        const std::string randomized = SaveToBytes(*doc, {8, 8, true, code});
        ScrambleCode = code;
        TFrameList scrambled;
        LoadFromBytes(scrambled, randomized);
        ExpectSameDocument(*doc, scrambled);

        // Another code puts blocks in the wrong places or fails as broken; never more than that.
        ScrambleCode = code ^ 0x01000000;
        TFrameList wrong;
        bool differs = false;
        try {
            LoadFromBytes(wrong, randomized);
            differs =
                !Boxes.empty() || wrong.Count() != 3 ||
                Describe(*static_cast<TFastLayer*>(wrong.GetFrameRaw(0)->Layers->GetLayer(1))->Surface) !=
                    Describe(*static_cast<TFastLayer*>(doc->GetFrameRaw(0)->Layers->GetLayer(1))->Surface);
        } catch (const ENativeFileBroken& e) {
            // Named by the block whose displaced entry could not be resolved.
            EXPECT_EQ(std::string(e.what()).rfind("T:FileBroken\nFrame ", 0), 0u) << e.what();
            differs = true;
        }
        EXPECT_TRUE(differs);
        Boxes.clear();
        ScrambleCode = 0;
    }
}

TEST_F(NativeFormatTest, HeaderIsIndentedXmlInTheFormatsAttributeOrder) {
    auto doc = MakeRichDocument(8, 3, 2);
    const std::string file = SaveToBytes(*doc);
    const std::string text = HeaderText(file);
    EXPECT_EQ(
        text.rfind("<Frames Version=\"200\" Width=\"3\" Height=\"2\" Bpp=\"8\" Count=\"3\" SyncPal=\"0\" "
                   "Randomized=\"0\" CompType=\"0\" CompLevel=\"0\" BGColor=\"1193046\" BlockWidth=\"0\" "
                   "BlockHeight=\"0\" NotFillBG=\"0\">\r\n  <Frame Name=",
                   0),
        0u)
        << text.substr(0, 300);
    EXPECT_NE(text.find("\r\n    <Layers Count=\"2\" Width=\"3\" Height=\"2\" Bpp=\"8\">\r\n      <RGB>"),
              std::string::npos);
    EXPECT_NE(text.find("\r\n      <Layer Left=\"0\" Top=\"0\" Visible=\"0\" TransColor=\"-1\" Alpha=\"200\" "
                        "AlphaOn=\"1\" Name=\"背景 layer\" Lock=\"0\""),
              std::string::npos);
    EXPECT_NE(
        text.find("Name=\"フレーム 0 &lt;&amp;&quot;&gt;\" TransColor=\"1\" Delay=\"40\" Disposal=\"0\""),
        std::string::npos);

    // Palette text: 6 upper-case digits per entry reading blue, green, red; no RGB child above 8 bits.
    TQrXmlElement root;
    TReadOnlyMemoryStream stream(text.data(), static_cast<int64_t>(text.size()));
    root.LoadFromStream(stream);
    const std::string rgb = root.GetChild(0)->FindChild("Layers")->GetChildText("RGB", "");
    ASSERT_EQ(rgb.size(), 256u * 6);
    EXPECT_EQ(rgb.substr(6, 6), "07FE54"); // entry 1 of frame 0: blue 7, green 254, red 0x54
    for (int32_t depth : Depths) {
        const std::string other = HeaderText(SaveToBytes(*MakeRichDocument(depth, 3, 2)));
        const size_t start = other.find("<RGB>");
        if (depth > 8) {
            EXPECT_EQ(start, std::string::npos) << depth;
            continue;
        }
        ASSERT_NE(start, std::string::npos) << depth;
        EXPECT_EQ(other.find("</RGB>", start) - start - 5, size_t(6) << depth) << depth;
    }
}

TEST_F(NativeFormatTest, RowsArePaddedWithZeros) {
    // A 3-pixel-wide 8-bit layer stores rows of 4 bytes, the last one 0.
    const std::string xml =
        "<Frames Count=\"1\" BlockWidth=\"0\" BlockHeight=\"0\"><Frame><Layers Count=\"1\" "
        "Width=\"3\" Height=\"2\" Bpp=\"8\"><RGB>" +
        std::string(256 * 6, '0') + "</RGB><Layer/></Layers></Frame></Frames>";
    const std::string rows = Compressed(std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8));
    TFrameList doc;
    LoadFromBytes(doc, MakeFile(xml, I32(static_cast<int32_t>(rows.size())) + rows + I32(0)));
    TDIBSurface& s = *static_cast<TFastLayer*>(doc.GetFrameRaw(0)->Layers->GetLayer(0))->Surface;
    EXPECT_EQ(s.GetPixel(2, 0), 3u);
    EXPECT_EQ(s.GetPixel(0, 1), 4u);
    EXPECT_EQ(s.AlphaPlane, nullptr);

    // And the writer zeroes them.
    TMemoryStream inflated;
    const std::string saved = SaveToBytes(doc);
    int32_t headerSize = 0;
    std::memcpy(&headerSize, saved.data() + 8, 4);
    int32_t blockSize = 0;
    std::memcpy(&blockSize, saved.data() + 12 + headerSize, 4);
    inflated.WriteBuffer(saved.data() + 16 + headerSize, blockSize);
    DecompressStream(inflated);
    ASSERT_EQ(inflated.GetSize(), 8);
    EXPECT_EQ(std::memcmp(inflated.Memory(), "\x01\x02\x03\x00\x04\x05\x06\x00", 8), 0);
}

TEST_F(NativeFormatTest, NewerMajorVersionIsRefusedAndTheDocumentKept) {
    auto doc = MakeRichDocument(8, 4, 4);
    std::string file = SaveToBytes(*doc);
    file[5] = '3';
    auto open = MakeRichDocument(24, 5, 5);
    try {
        LoadFromBytes(*open, file);
        FAIL() << "no exception";
    } catch (const ENativeVersionError& e) {
        EXPECT_STREQ(e.what(), "T:TryLatestVer");
    }
    ExpectSameDocument(*MakeRichDocument(24, 5, 5), *open);

    // A letter there reads as major version 0.
    file[5] = 'A';
    TFrameList loaded;
    LoadFromBytes(loaded, file);
    EXPECT_EQ(loaded.Count(), 3);
}

TEST_F(NativeFormatTest, DamagedFilesGiveClearErrors) {
    auto doc = MakeRichDocument(16, 9, 7);
    const std::string file = SaveToBytes(*doc);
    const size_t blocksStart = BlocksStart(file);
    const size_t headerSize = blocksStart - 12;

    struct Case {
        const char* Name;
        std::string Bytes;
        int32_t FramesLeft; // -1: an exception
    };
    std::string badHeader = file;
    badHeader[14] ^= 0x40;
    std::string badBlock = file;
    badBlock[blocksStart + 10] ^= 0x40;
    const Case cases[] = {
        {"magic only", file.substr(0, 8), -1},
        {"cut in the header", file.substr(0, 12 + headerSize / 2), -1},
        {"cut in frame 0", file.substr(0, blocksStart + 6), -1},
        {"bit flip in the header", badHeader, -1},
        {"bit flip in frame 0's pixels", badBlock, -1},
        {"cut in the last frame", file.substr(0, file.size() - 1), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Boxes.clear();
        TFrameList loaded;
        if (c.FramesLeft < 0) {
            EXPECT_THROW(LoadFromBytes(loaded, c.Bytes), ENativeFileBroken);
            EXPECT_EQ(loaded.Count(), 0);
            EXPECT_TRUE(Boxes.empty());
        } else {
            LoadFromBytes(loaded, c.Bytes);
            EXPECT_EQ(loaded.Count(), c.FramesLeft);
            // The loss goes with the document; the one who opened the file names it and tells it.
            EXPECT_TRUE(Boxes.empty());
            EXPECT_EQ(loaded.ReadLoss, "frame 3 of 3 could not be read");
        }
    }

    // Not "VellX" at all, and no older reader installed: an unknown format.
    const TLegacyNativeReader older = LegacyNativeReader;
    LegacyNativeReader = nullptr;
    TFrameList loaded;
    EXPECT_THROW(LoadFromBytes(loaded, "Vell100xxxxxxxx"), EUnknownFormat);
    LegacyNativeReader = older;

    // Any single damaged byte gives a document or an exception of ours, nothing worse.
    for (size_t i = 0; i < file.size(); i += 3) {
        std::string flipped = file;
        flipped[i] ^= static_cast<char>(1 << (i % 8));
        TFrameList any;
        try {
            LoadFromBytes(any, flipped);
        } catch (const EVellError&) {
        }
    }
}

// Planes of several frames are inflated together: a damaged plane keeps exactly the frames before its
// own, wherever it lies among the frames inflated with it, and the frames that stay are whole.
TEST_F(NativeFormatTest, DamagedPlaneOfALaterFrameKeepsTheFramesBeforeIt) {
    constexpr int32_t Frames = 12;
    TFrameList doc;
    for (int32_t f = 0; f < Frames; ++f) {
        TFrame* frame = doc.AddFrame(false);
        if (f == 0) frame->Layers->SetSize(33, 17, 24);
        TDIBSurface& s = *static_cast<TFastLayer*>(frame->Layers->GetLayer(0))->Surface;
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x)
                s.SetPixel(x, y, uint32_t(x * 7 + y * 131 + f * 50021));
        frame->Layers->Refresh();
    }
    const std::string file = SaveToBytes(doc);
    // Each frame: its image block, then an empty alpha block.
    std::vector<size_t> payloadAt;
    for (size_t pos = BlocksStart(file); pos + 4 <= file.size();) {
        int32_t size = 0;
        std::memcpy(&size, file.data() + pos, 4);
        if (size > 0) payloadAt.push_back(pos + 4 + size_t(size) / 2);
        pos += 4 + size_t(size);
    }
    ASSERT_EQ(payloadAt.size(), size_t(Frames));
    for (const int32_t damaged : {1, 2, 7, Frames - 1}) {
        SCOPED_TRACE(damaged);
        std::string bytes = file;
        bytes[payloadAt[size_t(damaged)]] ^= 0x55;
        Boxes.clear();
        TFrameList loaded;
        LoadFromBytes(loaded, bytes);
        ASSERT_EQ(loaded.Count(), damaged);
        // The loss is recorded for the caller to report, naming the first frame that went.
        const std::string lost = damaged + 1 == Frames
                                     ? "frame " + std::to_string(Frames)
                                     : "frames " + std::to_string(damaged + 1) + "-" + std::to_string(Frames);
        EXPECT_EQ(loaded.ReadLoss, lost + " of " + std::to_string(Frames) + " could not be read");
        for (int32_t f = 0; f < damaged; ++f) {
            TDIBSurface& a = *static_cast<TFastLayer*>(loaded.GetFrameRaw(f)->Layers->GetLayer(0))->Surface;
            TDIBSurface& b = *static_cast<TFastLayer*>(doc.GetFrameRaw(f)->Layers->GetLayer(0))->Surface;
            for (int32_t y = 0; y < a.Height; ++y)
                EXPECT_EQ(std::memcmp(a.GetScanLineReadOnly(y), b.GetScanLineReadOnly(y), size_t(a.Width) * 3), 0) << f;
            EXPECT_EQ(loaded.GetFrameRaw(f)->Layers->Composite->Surface->GetPixel(32, 16), b.GetPixel(32, 16));
        }
    }
    // Undamaged, every frame is back with its composite.
    TFrameList whole;
    std::vector<int32_t> announced;
    TReadOnlyMemoryStream in(file.data(), static_cast<int64_t>(file.size()));
    LoadNativeFromStream(
        whole, in, [&](TFrameList&, int32_t index, int32_t) { announced.push_back(index); }, false);
    ASSERT_EQ(whole.Count(), Frames);
    ASSERT_EQ(announced.size(), size_t(Frames));
    for (int32_t f = 0; f < Frames; ++f) {
        EXPECT_EQ(announced[size_t(f)], f);
        EXPECT_EQ(whole.GetFrameRaw(f)->Layers->Composite->Surface->GetPixel(5, 9),
                  doc.GetFrameRaw(f)->Layers->Composite->Surface->GetPixel(5, 9));
    }
}

TEST_F(NativeFormatTest, LyingHeadersAreRefusedBeforeAllocating) {
    const std::string palette = "<RGB>" + std::string(256 * 6, 'F') + "</RGB>";
    auto frame = [&](const std::string& layers, const std::string& inner = "<Layer/>") {
        return "<Frames Count=\"1\" BlockWidth=\"0\" BlockHeight=\"0\"><Frame><Layers " + layers + ">" +
               palette + inner + "</Layers></Frame></Frames>";
    };
    const std::string tinyBlock = Compressed(std::string(4, '\0'));
    const std::string oneBlock = I32(static_cast<int32_t>(tinyBlock.size())) + tinyBlock + I32(0);
    const std::string tinySize = std::to_string(tinyBlock.size());
    const std::string hugeTable = Compressed(I32(-1) + I32(0) + "abcd");
    // Each refusal says the file is damaged, then on a line of its own which frame, layer, block or count
    // was wrong.
    struct Case {
        const char* Name;
        std::string Xml;
        std::string Blocks;
        std::string Detail;
    };
    const Case cases[] = {
        {"width over 65535", frame("Count=\"1\" Width=\"65536\" Height=\"1\" Bpp=\"8\""), oneBlock,
         "Frame 1: its size of 65536 x 1 pixels or its depth of 8 cannot be read"},
        {"zero height", frame("Count=\"1\" Width=\"4\" Height=\"0\" Bpp=\"8\""), oneBlock,
         "Frame 1: its size of 4 x 0 pixels or its depth of 8 cannot be read"},
        {"over 4 GiB", frame("Count=\"1\" Width=\"65535\" Height=\"65535\" Bpp=\"32\""), oneBlock,
         "Frame 1: its size of 65535 x 65535 pixels or its depth of 32 cannot be read"},
        {"big image from a tiny block", frame("Count=\"1\" Width=\"20000\" Height=\"20000\" Bpp=\"8\""),
         oneBlock,
         "Frame 1, layer 1, image block: its size (" + tinySize +
             ") cannot hold the pixel bytes the plane needs (400000000)."},
        {"unknown depth", frame("Count=\"1\" Width=\"4\" Height=\"1\" Bpp=\"7\""), oneBlock,
         "Frame 1: its size of 4 x 1 pixels or its depth of 7 cannot be read"},
        {"more layers than elements", frame("Count=\"1000000\" Width=\"4\" Height=\"1\" Bpp=\"8\""),
         oneBlock, "Frame 1: its layer count (1000000) is more than its elements (2) or the rest of the file can hold."},
        {"no layers", frame("Count=\"0\" Width=\"4\" Height=\"1\" Bpp=\"8\""), "",
         "Frame 1: its layer count is 0, where a frame has at least one layer."},
        {"palette too short",
         "<Frames Count=\"1\"><Frame><Layers Count=\"1\" Width=\"4\" Height=\"1\" Bpp=\"8\">"
         "<RGB>FFFFFF</RGB><Layer/></Layers></Frame></Frames>",
         oneBlock, "Frame 1: the length of its palette (RGB), 6, falls short of the 1536 characters its 256 colours need."},
        {"palette not hexadecimal",
         "<Frames Count=\"1\" BlockWidth=\"0\"><Frame><Layers Count=\"1\" Width=\"4\" "
         "Height=\"1\" Bpp=\"1\"><RGB>000000GGGGGG</RGB><Layer/></Layers></Frame></Frames>",
         oneBlock, "Frame 1: its palette (RGB) has a character in colour 1 that is not a hexadecimal digit."},
        {"block size past the end", frame("Count=\"1\" Width=\"4\" Height=\"1\" Bpp=\"8\""),
         I32(0x7FFFFFFF) + tinyBlock,
         "Frame 1, layer 1, image block: the block's size (2147483647) does not fit the bytes left in the file (" +
             tinySize + ")."},
        {"negative block size", frame("Count=\"1\" Width=\"4\" Height=\"1\" Bpp=\"8\""), I32(-5) + tinyBlock,
         "Frame 1, layer 1, image block: the block's size (-5) does not fit"},
        {"alpha block size past the end", frame("Count=\"1\" Width=\"4\" Height=\"1\" Bpp=\"8\""),
         oneBlock.substr(0, oneBlock.size() - 4) + I32(99),
         "Frame 1, layer 1, alpha block: the block's size (99) does not fit the bytes left in the file (0)."},
        {"inflates past the plane", frame("Count=\"1\" Width=\"4\" Height=\"1\" Bpp=\"8\""),
         I32(static_cast<int32_t>(Compressed(std::string(64, 'x')).size())) +
             Compressed(std::string(64, 'x')) + I32(0),
         "Frame 1, layer 1, image block: its pixels run on past the plane's last row."},
        {"inflates short of the plane", frame("Count=\"1\" Width=\"4\" Height=\"2\" Bpp=\"8\""), oneBlock,
         "Frame 1, layer 1, image block: its pixels end before the plane's last row."},
        {"damaged pixels", frame("Count=\"1\" Width=\"4\" Height=\"1\" Bpp=\"8\""),
         I32(static_cast<int32_t>(tinyBlock.size())) + tinyBlock.substr(0, 2) + "\xFF\xFF\xFF" +
             tinyBlock.substr(5) + I32(0),
         "Frame 1, layer 1, image block: its compressed pixels are damaged."},
        {"missing Layers", "<Frames Count=\"1\"><Frame/></Frames>", oneBlock, "Frame 1: it has no Layers element."},
        {"no Layer element", frame("Count=\"1\" Width=\"4\" Height=\"1\" Bpp=\"8\"", "<Other/>"), oneBlock,
         "Frame 1: it has no Layer element for layer 1 of its 1."},
        {"no Frame element", "<Frames Count=\"2\"/>", "",
         "Frame 1: the header's frame count is 2, but it has no Frame element for this frame."},
        {"negative frame count", "<Frames Count=\"-1\"/>", "", "The header's frame count is -1."},
        {"no frames counted over frames there", "<Frames Count=\"0\"><Frame/></Frames>", "",
         "The header counts no frames over the Frame elements it holds (1)."},
        {"randomized rows",
         "<Frames Count=\"1\" Randomized=\"1\" BlockWidth=\"0\"><Frame><Layers Count=\"1\" "
         "Width=\"4\" Height=\"1\" Bpp=\"24\"><Layer/></Layers></Frame></Frames>",
         oneBlock, ""},
        {"block width not whole bytes",
         "<Frames Count=\"1\" BlockWidth=\"3\"><Frame><Layers Count=\"1\" Width=\"4\" "
         "Height=\"1\" Bpp=\"1\"><RGB>000000FFFFFF</RGB><Layer/></Layers></Frame></Frames>",
         oneBlock,
         "Frame 1, layer 1, image block: the header's block width of 3 pixels does not cover whole bytes at depth 1."},
        {"reference to a later block",
         "<Frames Count=\"1\" BlockWidth=\"4\" BlockHeight=\"1\"><Frame><Layers "
         "Count=\"1\" Width=\"8\" Height=\"1\" Bpp=\"8\">" +
             palette + "<Layer/></Layers></Frame></Frames>",
         [] {
             const std::string table = Compressed(I32(-2) + I32(1) + I32(-1) + I32(0) + "abcd");
             return I32(static_cast<int32_t>(table.size())) + table + I32(0);
         }(),
         "Frame 1, layer 1, image block: block 1 of its table repeats block 2, which is not an earlier block of its "
         "size."},
        {"block of an unknown kind",
         "<Frames Count=\"1\" BlockWidth=\"4\" BlockHeight=\"1\"><Frame><Layers "
         "Count=\"1\" Width=\"8\" Height=\"1\" Bpp=\"8\">" +
             palette + "<Layer/></Layers></Frame></Frames>",
         [] {
             const std::string table = Compressed(I32(-1) + I32(0) + I32(-7) + I32(0) + "abcd");
             return I32(static_cast<int32_t>(table.size())) + table + I32(0);
         }(),
         "Frame 1, layer 1, image block: block 2 of its table is of the unknown kind -7."},
        {"one block as large as a huge image, not in the file",
         "<Frames Count=\"1\" BlockWidth=\"16000\" BlockHeight=\"16000\"><Frame><Layers Count=\"1\" "
         "Width=\"16000\" Height=\"16000\" Bpp=\"24\"><Layer/></Layers></Frame></Frames>",
         I32(static_cast<int32_t>(hugeTable.size())) + hugeTable + I32(0),
         "Frame 1, layer 1, image block: its size (" + std::to_string(hugeTable.size()) +
             ") cannot hold the pixel bytes the plane needs (768000008)."},
        {"reference to a frame not read",
         "<Frames Count=\"1\" BlockWidth=\"4\" BlockHeight=\"1\"><Frame><Layers "
         "Count=\"1\" Width=\"4\" Height=\"1\" Bpp=\"8\">" +
             palette + "<Layer/></Layers></Frame></Frames>",
         [] {
             const std::string table = Compressed(I32(0) + I32(0) + "abcd");
             return I32(static_cast<int32_t>(table.size())) + table + I32(0);
         }(),
         "Frame 1, layer 1, image block: its table takes frame 1, layer 1, which the file has not given before it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TFrameList loaded;
        try {
            LoadFromBytes(loaded, MakeFile(c.Xml, c.Blocks));
            ADD_FAILURE() << "accepted";
        } catch (const ENativeFileBroken& e) {
            const std::string what = e.what();
            if (c.Detail.empty()) {
                EXPECT_EQ(what, "T:UnknownFileFormat");
            } else {
                // The detail's start, where the rest only lists what a size or depth may be.
                EXPECT_EQ(what.substr(0, 13 + c.Detail.size()), "T:FileBroken\n" + c.Detail);
            }
        }
        EXPECT_EQ(loaded.Count(), 0);
    }
}

TEST_F(NativeFormatTest, DefaultsOfMissingAttributesAndFirstFrameOnly) {
    // Without BlockWidth and BlockHeight the pixels are read in 32 x 32 block mode.
    const std::string xml =
        "<Frames Count=\"2\" BGColor=\"255\"><Frame Name=\"a\"><Layers Count=\"1\" Width=\"2\" "
        "Height=\"1\" Bpp=\"24\"><Layer/></Layers></Frame><Frame><Layers Count=\"1\" "
        "Width=\"2\" Height=\"1\" Bpp=\"24\"><Layer/></Layers></Frame><Frame/></Frames>";
    const std::string literal6 = Compressed(I32(-1) + I32(0) + std::string("\x01\x02\x03\x04\x05\x06", 6));
    const std::string bytes =
        MakeFile(xml, I32(static_cast<int32_t>(literal6.size())) + literal6 + I32(0) + I32(0) + I32(0));
    TFrameList doc;
    int32_t callbacks = 0;
    TReadOnlyMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    const TNativeLoadResult result = LoadNativeFromStream(
        doc, stream,
        [&](TFrameList&, int32_t index, int32_t count) {
            ++callbacks;
            EXPECT_EQ(index, 0);
            EXPECT_EQ(count, 2);
        },
        true);
    EXPECT_EQ(result.FrameCount, 2);
    ASSERT_EQ(doc.Count(), 1);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(doc.BGColor, 255);
    TFrame& frame = *doc.GetFrameRaw(0);
    EXPECT_EQ(frame.Name, "a");
    EXPECT_EQ(frame.TransColor, -1);
    EXPECT_EQ(frame.Disposal, 0);
    auto& l = static_cast<TFastLayer&>(*frame.Layers->GetLayer(0));
    EXPECT_TRUE(l.Visible);
    EXPECT_EQ(l.Alpha, 255);
    EXPECT_EQ(TLayerOwnKey::Get(l), -1);
    EXPECT_EQ(l.Surface->GetPixel(0, 0), 0x030201u);
    EXPECT_EQ(l.Surface->GetPixel(1, 0), 0x060504u);

    // Read whole, the second frame has no blocks: the first stays, and the document says what was lost.
    TFrameList all;
    LoadFromBytes(all, bytes);
    EXPECT_EQ(all.Count(), 1);
    EXPECT_EQ(all.ReadLoss, "frame 2 of 2 could not be read");
}

TEST_F(NativeFormatTest, JpegImageBlocksOfOlderFiles) {
    // CompType 2: the image block is a JPEG file, the alpha block zlib rows.
    TDIBSurface picture;
    picture.SetSize(16, 8, 24);
    picture.FillRect(picture.GetBounds(), 0x3080C0);
    const std::vector<uint8_t> jpeg = EncodeJpeg(picture, 95, false);
    const std::string image(jpeg.begin(), jpeg.end());
    const std::string alpha = Compressed(std::string(16 * 8, '\x80'));
    auto file = [&](int32_t width, int32_t bpp) {
        return MakeFile(
            "<Frames Count=\"1\" CompType=\"2\" CompLevel=\"80\"><Frame><Layers Count=\"1\" Width=\"" +
                std::to_string(width) + "\" Height=\"8\" Bpp=\"" + std::to_string(bpp) + "\">" +
                (bpp <= 8 ? "<RGB>" + std::string(size_t(6) << bpp, '0') + "</RGB>" : "") +
                "<Layer AlphaOn=\"1\"/></Layers></Frame></Frames>",
            I32(static_cast<int32_t>(image.size())) + image + I32(static_cast<int32_t>(alpha.size())) +
                alpha);
    };
    TFrameList doc;
    const TNativeLoadResult result = LoadFromBytes(doc, file(16, 24));
    EXPECT_EQ(result.CompType, 2);
    EXPECT_EQ(result.CompLevel, 80);
    TDIBSurface& s = *static_cast<TFastLayer*>(doc.GetFrameRaw(0)->Layers->GetLayer(0))->Surface;
    ASSERT_EQ(s.Width, 16);
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(5, 5), r, g, b);
    EXPECT_NEAR(r, 0x30, 4);
    EXPECT_NEAR(g, 0x80, 4);
    EXPECT_NEAR(b, 0xC0, 4);
    ASSERT_NE(s.AlphaPlane, nullptr);
    EXPECT_EQ(s.AlphaPlane->GetPixel(15, 7), 0x80u);

    // A JPEG of another size than the frame, or in a paletted frame, is broken data.
    TFrameList other;
    EXPECT_THROW(LoadFromBytes(other, file(17, 24)), ENativeFileBroken);
    EXPECT_THROW(LoadFromBytes(other, file(16, 8)), ENativeFileBroken);
}

// A JPEG image block libjpeg calls corrupt is read with what it made up, and the document says which
// frame's layer lost part of its picture; a frame dropped for damage further on takes its loss along.
TEST_F(NativeFormatTest, DamagedJpegImageBlocksAreNamedInTheReadLoss) {
    TDIBSurface picture;
    picture.SetSize(64, 48, 24);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            picture.SetPixel(x, y, uint32_t((x * 37 + y * 11) & 0xFF) * 0x10101u ^ uint32_t(x * y));
    const std::vector<uint8_t> encoded = EncodeJpeg(picture, 90, false);
    const std::string good(encoded.begin(), encoded.end());
    // A marker halfway into the scan: libjpeg goes on with zeros from there.
    std::string bad = good;
    const size_t scan = bad.find("\xFF\xDA", 2);
    bad.replace(scan + (bad.size() - scan) / 2, 2, "\xFF\xD3");
    auto block = [](const std::string& payload) {
        return I32(static_cast<int32_t>(payload.size())) + payload;
    };
    // Two frames of one 24-bit layer; a damaged alpha block breaks its frame.
    auto file = [&](const std::string& first, const std::string& second, const std::string& secondAlpha) {
        std::string xml = "<Frames Count=\"2\" CompType=\"2\" CompLevel=\"80\">";
        for (int32_t f = 0; f < 2; ++f)
            xml +=
                "<Frame><Layers Count=\"1\" Width=\"64\" Height=\"48\" Bpp=\"24\"><Layer/></Layers></Frame>";
        return MakeFile(xml + "</Frames>", block(first) + I32(0) + block(second) + secondAlpha);
    };
    const std::string brokenAlpha = block("not a zlib stream at all");
    const std::string damaged = "the image data is damaged from row ";
    struct TCase {
        const char* Name;
        std::string Bytes;
        int32_t Frames;
        // The start of the loss; "" for a file read whole.
        std::string Loss;
    } const cases[] = {
        {"both blocks whole", file(good, good, I32(0)), 2, ""},
        {"frame 2's block damaged", file(good, bad, I32(0)), 2, "frame 2, layer 1: " + damaged},
        {"frame 1's block damaged", file(bad, good, I32(0)), 2, "frame 1, layer 1: " + damaged},
        {"frame 1's block damaged, frame 2 broken", file(bad, good, brokenAlpha), 1,
         "frame 2 of 2 could not be read; frame 1, layer 1: " + damaged},
        {"frame 2's block damaged and frame 2 broken", file(good, bad, brokenAlpha), 1,
         "frame 2 of 2 could not be read"},
    };
    ClearFileRegistry();
    RegisterNativeFormat();
    test::TempDir dir;
    const std::string path = dir.File("jpeg.vel");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::WriteFileBytes(path, c.Bytes);
        Boxes.clear();
        TFrameList loaded;
        TSaveOption options;
        loaded.LoadFromFile(path, options, {}, false, true);
        ASSERT_EQ(loaded.Count(), c.Frames);
        EXPECT_EQ(loaded.ReadLoss.rfind(c.Loss, 0), 0u) << loaded.ReadLoss;
        if (c.Loss.empty() || c.Loss.find("layer") == std::string::npos) {
            EXPECT_EQ(loaded.ReadLoss, c.Loss);
        }
    }
}

TEST_F(NativeFormatTest, StatusAndProgressEndClearedAlsoAfterErrors) {
    std::vector<std::string> texts;
    std::vector<int32_t> percents;
    OnStatusText = [&](void*, const std::string& text) { texts.push_back(text); };
    OnProgress = [&](void*, int32_t percent) { percents.push_back(percent); };
    auto doc = MakeRichDocument(8, 4, 4);
    const std::string file = SaveToBytes(*doc);
    EXPECT_EQ(texts, (std::vector<std::string>{"T:Saving", ""}));
    EXPECT_EQ(percents, (std::vector<int32_t>{33, 66, 100, 0}));
    texts.clear();
    percents.clear();
    TFrameList loaded;
    EXPECT_THROW(LoadFromBytes(loaded, file.substr(0, BlocksStart(file) + 6)), ENativeFileBroken);
    EXPECT_EQ(texts, (std::vector<std::string>{"T:Loading", ""}));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 0);
}

TEST_F(NativeFormatTest, FilesAreReplacedWholeAndRegistered) {
    test::TempDir dir;
    const std::string path = dir.File("picture.vel");
    auto doc = MakeRichDocument(32, 6, 5);
    SaveNativeToFile(*doc, path, 2, 50, 1234);
    const std::string first = test::ReadFileBytes(path);
    EXPECT_EQ(first, SaveToBytes(*doc));

    // A save that fails half-way leaves the old file whole and no stray file beside it.
    {
        TNativeBlockLayout badLayout{3, 3, false, 0};
        auto one = MakeRichDocument(1, 6, 5);
        TSafeFileStream file(path);
        EXPECT_THROW(SaveNativeToStream(*one, file, badLayout), EInvalidGraphicOperation);
    }
    EXPECT_EQ(test::ReadFileBytes(path), first);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
        1);

    ClearFileRegistry();
    RegisterNativeFormat();
    TFrameList loaded;
    TSaveOption options;
    options.CompType = 9;
    loaded.LoadFromFile(path, options, nullptr, false);
    EXPECT_EQ(options.CompType, 0);
    ExpectSameDocument(*doc, loaded);

    // One frame alone: a one-frame document "Frame1" with the given background.
    TFrameSaveParams params;
    params.BGColor = 0x00FF00;
    ASSERT_TRUE(doc->GetFrameRaw(2)->SaveToFile(dir.File("one.vel"), "VEL", params));
    TFrameList single;
    LoadNativeFromFile(single, dir.File("one.vel"), options, nullptr, false);
    ASSERT_EQ(single.Count(), 1);
    EXPECT_EQ(single.GetFrameRaw(0)->Name, "Frame1");
    EXPECT_EQ(single.BGColor, 0x00FF00);
    EXPECT_EQ(Describe(*static_cast<TFastLayer*>(single.GetFrameRaw(0)->Layers->GetLayer(1))->Surface),
              Describe(*static_cast<TFastLayer*>(doc->GetFrameRaw(2)->Layers->GetLayer(1))->Surface));
    ClearFileRegistry();
}

// The file with frame 0's first pixel block replaced by a deflated block of payload.
std::string WithFirstBlock(const std::string& file, const std::vector<uint8_t>& payload) {
    const size_t at = BlocksStart(file);
    int32_t oldSize = 0;
    std::memcpy(&oldSize, file.data() + at, 4);
    TMemoryStream packed;
    packed.WriteBuffer(payload.data(), static_cast<int64_t>(payload.size()));
    CompressStream(packed);
    const auto newSize = static_cast<int32_t>(packed.GetSize());
    std::string out = file.substr(0, at);
    out.append(reinterpret_cast<const char*>(&newSize), 4);
    out.append(reinterpret_cast<const char*>(packed.Memory()), static_cast<size_t>(newSize));
    out.append(file.substr(at + 4 + static_cast<size_t>(oldSize)));
    return out;
}

// A deep frame whose only layer is offset shows the composite's own fill beside it after loading, as
// it did when saved; one whose layer covers it shows just the layer.
TEST_F(NativeFormatTest, LoadedCompositesShowWhatTheFramesShowed) {
    for (const int32_t depth : {16, 24, 32}) {
        for (const bool offset : {false, true}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + (offset ? ", layer offset" : ""));
            TFrameList doc;
            TFastLayerList& stack = *doc.AddFrame(false)->Layers;
            stack.SetSize(23, 17, depth);
            auto& layer = static_cast<TFastLayer&>(*stack.GetLayer(0));
            TDIBSurface& s = *layer.Surface;
            for (int32_t y = 0; y < s.Height; ++y)
                for (int32_t x = 0; x < s.Width; ++x)
                    s.SetPixel(x, y, PixelValue(x, y, 0, 0, depth));
            layer.Left = offset ? 3 : 0;
            layer.Top = offset ? 2 : 0;
            TLayerOwnKey::Set(layer, -1);
            layer.Alpha = 255;
            stack.Refresh();
            TFrameList loaded;
            LoadFromBytes(loaded, SaveToBytes(doc));
            ASSERT_EQ(loaded.Count(), 1);
            EXPECT_TRUE(Describe(*loaded.GetFrameRaw(0)->Layers->Composite->Surface) ==
                        Describe(*stack.Composite->Surface));
        }
    }
}

TEST_F(NativeFormatTest, RowPlanesInflateToExactlyTheirRows) {
    // 24 bits, 7 pixels wide: 21 bytes of pixels in rows of 24.
    TFrameList doc;
    TFrame* frame = doc.AddFrame(false);
    frame->Layers->SetSize(7, 3, 24);
    const std::string file = SaveToBytes(doc);
    std::vector<uint8_t> rows(size_t(24) * 3);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(i * 7 + 1);

    // The last row's padding may be left out; the pixels land where they belong.
    TFrameList loaded;
    LoadFromBytes(loaded, WithFirstBlock(file, std::vector<uint8_t>(rows.begin(), rows.end() - 3)));
    ASSERT_EQ(loaded.Count(), 1);
    TDIBSurface& s = *static_cast<TFastLayer*>(loaded.GetFrameRaw(0)->Layers->GetLayer(0))->Surface;
    for (int32_t y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(s.GetScanLineReadOnly(y), rows.data() + y * 24, 21), 0) << y;

    // One byte short of the pixels, or more than whole padded rows: a broken file.
    for (const size_t size : {rows.size() - 4, rows.size() + 1}) {
        std::vector<uint8_t> payload(size, 5);
        TFrameList broken;
        EXPECT_THROW(LoadFromBytes(broken, WithFirstBlock(file, payload)), ENativeFileBroken) << size;
        EXPECT_EQ(broken.Count(), 0);
    }
}

// A row plane's payload inflated by zlib row by row, as earlier readers take it: the pixel bytes of each
// row, one after another; the padding between them must be zero, and the stream must end after the
// last row.
std::string InflateRowsWithZlib(const std::string& payload, int32_t width, int32_t height, int32_t bits) {
    const size_t len = (size_t(width) * size_t(bits) + 7) / 8;
    const size_t stride = (size_t(width) * size_t(bits) + 31) / 32 * 4;
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    z.avail_in = static_cast<uInt>(payload.size());
    std::string rows(len * size_t(height), '\0');
    std::vector<uint8_t> pad(stride - len + 1);
    int rc = Z_OK;
    auto fill = [&](uint8_t* out, size_t count) {
        z.next_out = out;
        z.avail_out = static_cast<uInt>(count);
        while (z.avail_out > 0 && rc == Z_OK)
            rc = inflate(&z, Z_NO_FLUSH);
        return z.avail_out == 0;
    };
    for (int32_t y = 0; y < height; ++y) {
        if (!fill(reinterpret_cast<uint8_t*>(rows.data()) + len * size_t(y), len)) break;
        if (stride > len && fill(pad.data(), stride - len)) {
            EXPECT_EQ(std::count(pad.begin(), pad.end() - 1, 0), static_cast<long>(stride - len)) << "row " << y;
        }
    }
    uint8_t extra = 0;
    if (rc == Z_OK) fill(&extra, 1);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    inflateEnd(&z);
    return rows;
}

// Whatever compressor the writer uses, a plane's payload is one zlib stream of the padded rows, top
// down: zlib reads it row by row as earlier readers did, and our reader gives the document back, at
// every depth and alpha, with and without padding, from the very first frame to the last.
TEST_F(NativeFormatTest, RowPlanesAreZlibStreamsOfThePaddedRows) {
    for (const int32_t depth : Depths) {
        for (const int32_t width : {19, 64}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", width " + std::to_string(width));
            auto doc = MakeRichDocument(depth, width, 21);
            const std::string bytes = SaveToBytes(*doc);
            const std::vector<std::string> payloads = BlockPayloads(bytes);
            // Per frame and layer the image plane, then the alpha plane (only layer 0 has one).
            ASSERT_EQ(payloads.size(), 3u * 2 * 2);
            for (int32_t f = 0; f < 3; ++f) {
                TFastLayerList& stack = *doc->GetFrameRaw(f)->Layers;
                for (int32_t l = 0; l < 2; ++l) {
                    TDIBSurface& s = *static_cast<TFastLayer&>(*stack.GetLayer(l)).Surface;
                    const size_t at = size_t(f) * 4 + size_t(l) * 2;
                    EXPECT_TRUE(InflateRowsWithZlib(payloads[at], width, 21, depth == 15 ? 16 : depth) ==
                                Describe(s))
                        << "frame " << f << " layer " << l;
                    if (l == 0) {
                        EXPECT_TRUE(InflateRowsWithZlib(payloads[at + 1], width, 21, 8) == Describe(*s.AlphaPlane))
                            << "alpha of frame " << f;
                    } else {
                        EXPECT_TRUE(payloads[at + 1].empty());
                    }
                }
            }
            TFrameList loaded;
            LoadFromBytes(loaded, bytes);
            ExpectSameDocument(*doc, loaded);
        }
    }
    EXPECT_TRUE(Boxes.empty());
}

// A plane of noise, which deflate shrinks by a few hundredths at best, is stored as it is (a copy to read
// back); so is a plane large enough to be judged by samples whose samples deflate shrinks by less than an
// eighth (grain). A plane with more to gain is deflated. Either way zlib and our reader give the rows back.
TEST_F(NativeFormatTest, PlanesThatHardlyShrinkAreStored) {
    std::mt19937 rng(7);
    enum class TKind { Noise, Grain, Smooth };
    // Small planes, and planes large enough to be judged by samples of their rows.
    for (const int32_t height : {200, 700})
        for (const TKind kind : {TKind::Noise, TKind::Grain, TKind::Smooth}) {
            const char* name = kind == TKind::Noise ? "noise" : kind == TKind::Grain ? "grain" : "gradient with grain";
            SCOPED_TRACE(std::string(name) + ", height " + std::to_string(height));
            TFrameList doc;
            TFastLayerList& stack = *doc.AddFrame(false)->Layers;
            stack.SetSize(301, height, 24);
            TDIBSurface& s = *static_cast<TFastLayer&>(*stack.GetLayer(0)).Surface;
            for (int32_t y = 0; y < s.Height; ++y) {
                uint8_t* row = s.GetScanLine(y);
                for (int32_t i = 0; i < s.Width * 3; ++i)
                    row[i] = static_cast<uint8_t>(kind == TKind::Noise   ? rng() % 224
                                                  : kind == TKind::Grain ? (i + y) / 8 + (rng() & 31)
                                                                         : (i + y) / 4 + (rng() & 3));
            }
            const std::string bytes = SaveToBytes(doc);
            const std::vector<std::string> payloads = BlockPayloads(bytes);
            ASSERT_EQ(payloads.size(), 2u);
            const size_t rows = size_t(904) * size_t(height); // 903 bytes of pixels padded to 904
            if (kind == TKind::Noise || (kind == TKind::Grain && height == 700)) {
                EXPECT_GE(payloads[0].size(), rows);
                EXPECT_LE(payloads[0].size(), rows + 64);
            } else if (kind == TKind::Grain) {
                EXPECT_LT(payloads[0].size(), rows * 15 / 16);
            } else {
                EXPECT_LT(payloads[0].size(), rows * 3 / 4);
            }
            EXPECT_TRUE(InflateRowsWithZlib(payloads[0], 301, height, 24) == Describe(s));
            TFrameList loaded;
            LoadFromBytes(loaded, bytes);
            ExpectSameDocument(doc, loaded);
        }
}

// A zlib stream of stored blocks of at most piece bytes each.
std::string StoredStream(const std::string& bytes, size_t piece) {
    std::string out("\x78\x01", 2);
    for (size_t at = 0; at < bytes.size() || at == 0; at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        out += static_cast<char>(at + n >= bytes.size() ? 1 : 0);
        for (const uint32_t v : {uint32_t(n), uint32_t(n) ^ 0xFFFFu}) {
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>((v >> 8) & 0xFF);
        }
        out += bytes.substr(at, n);
        if (n == 0) break;
    }
    const uint32_t adler = static_cast<uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((adler >> shift) & 0xFF);
    return out;
}

// A payload of stored blocks is copied into the rows whatever its blocks' lengths (here across rows and
// padding); one that lies (checksum, lengths, too little or too much) is a broken file.
TEST_F(NativeFormatTest, StoredPlanesAreCopiedAndChecked) {
    // 24 bits, 7 pixels wide: 21 bytes of pixels in rows of 24.
    TFrameList doc;
    doc.AddFrame(false)->Layers->SetSize(7, 3, 24);
    const std::string file = SaveToBytes(doc);
    std::string rows(size_t(24) * 3, '\0');
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<char>(i * 7 + 1);
    auto withFirst = [&](const std::string& payload) {
        const size_t at = BlocksStart(file);
        int32_t oldSize = 0;
        std::memcpy(&oldSize, file.data() + at, 4);
        return file.substr(0, at) + I32(static_cast<int32_t>(payload.size())) + payload +
               file.substr(at + 4 + static_cast<size_t>(oldSize));
    };
    for (const size_t piece : {size_t(5), size_t(24), size_t(1000)}) {
        for (const size_t size : {rows.size(), rows.size() - 3}) {
            SCOPED_TRACE("blocks of " + std::to_string(piece) + ", " + std::to_string(size) + " bytes");
            TFrameList loaded;
            LoadFromBytes(loaded, withFirst(StoredStream(rows.substr(0, size), piece)));
            ASSERT_EQ(loaded.Count(), 1);
            TDIBSurface& s = *static_cast<TFastLayer*>(loaded.GetFrameRaw(0)->Layers->GetLayer(0))->Surface;
            for (int32_t y = 0; y < 3; ++y)
                EXPECT_EQ(std::memcmp(s.GetScanLineReadOnly(y), rows.data() + y * 24, 21), 0) << y;
        }
    }
    const std::string good = StoredStream(rows, 10);
    std::string badSum = good, badLength = good, notFinal = good;
    badSum.back() ^= 1;
    badLength[4] ^= 1; // NLEN of the first block
    notFinal[2 + 7 * 15] = 0; // the last block no longer ends the stream
    const std::pair<const char*, std::string> broken[] = {
        {"checksum", badSum},
        {"length", badLength},
        {"no final block", notFinal},
        {"a byte short of the pixels", StoredStream(rows.substr(0, rows.size() - 4), 10)},
        {"a byte past the rows", StoredStream(rows + "x", 10)},
        {"cut short", good.substr(0, good.size() - 5)},
    };
    for (const auto& [name, payload] : broken) {
        SCOPED_TRACE(name);
        TFrameList loaded;
        EXPECT_THROW(LoadFromBytes(loaded, withFirst(payload)), ENativeFileBroken);
        EXPECT_EQ(loaded.Count(), 0);
    }
}

// A plane too large to be copied whole on the way out is deflated in bands on every core, or stored when it
// is noise that deflating does not shrink: either way one zlib stream, the same for zlib and for our
// reader.
TEST_F(NativeFormatTest, HugePlanesAreWrittenAsTheSameStream) {
    constexpr int32_t width = 8195, height = 8200; // past 64 MiB at 8 bits, rows padded by one byte
    for (const bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "noise" : "pattern");
        TFrameList doc;
        TFastLayerList& stack = *doc.AddFrame(false)->Layers;
        stack.SetSize(width, height, 8);
        TDIBSurface& s = *static_cast<TFastLayer&>(*stack.GetLayer(0)).Surface;
        uint32_t state = 12345;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                row[x] = noise ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>((x / 5) ^ (y * 3));
            }
        }
        const std::string bytes = SaveToBytes(doc);
        const std::vector<std::string> payloads = BlockPayloads(bytes);
        ASSERT_EQ(payloads.size(), 2u);
        // Stored: about the plane's size; deflated: far less.
        if (noise)
            EXPECT_GT(payloads[0].size(), size_t(width + 1) * height);
        else
            EXPECT_LT(payloads[0].size(), size_t(width + 1) * height / 4);
        const std::string rows = InflateRowsWithZlib(payloads[0], width, height, 8);
        ASSERT_EQ(rows.size(), size_t(width) * height);
        TFrameList loaded;
        LoadFromBytes(loaded, bytes);
        ASSERT_EQ(loaded.Count(), 1);
        TDIBSurface& back = *static_cast<TFastLayer&>(*loaded.GetFrameRaw(0)->Layers->GetLayer(0)).Surface;
        for (int32_t y = 0; y < height; ++y) {
            ASSERT_EQ(std::memcmp(rows.data() + size_t(y) * width, s.GetScanLineReadOnly(y), width), 0) << y;
            ASSERT_EQ(std::memcmp(back.GetScanLineReadOnly(y), s.GetScanLineReadOnly(y), width), 0) << y;
        }
    }
}

} // namespace
} // namespace vell

namespace vell {
namespace {

// Nothing follows the last block and the root holds the frames its Count says: what a damaged count or
// block size leaves unread is reported through the file reader as every Open and Load call uses it (the
// document keeps what was read, one box names the file and the loss); the file as written reads without
// a word.
TEST_F(NativeFormatTest, WhatFollowsTheCountedFramesAndBlocksIsReported) {
    // Three frames of two layers, the top one with an alpha plane: the file's last block is frame 3's top
    // alpha plane.
    TFrameList doc;
    for (int32_t f = 0; f < 3; ++f) {
        TFrame* frame = doc.AddFrame(false);
        if (f == 0) frame->Layers->SetSize(9, 7, 24);
        frame->Layers->AddLayer(true, false);
        auto& layer = static_cast<TFastLayer&>(*frame->Layers->GetLayer(1));
        layer.Surface->CreateAlpha();
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 9; ++x) {
                layer.Surface->SetPixel(x, y, uint32_t(x * 0x10203 + y * 0x30201 + f));
                layer.Surface->AlphaPlane->SetPixel(x, y, uint32_t(x * 20 + y + f));
            }
        layer.AlphaOn = true;
        frame->Layers->Refresh();
    }
    const std::string file = SaveToBytes(doc);
    const std::string xml = HeaderText(file);
    const std::string blocks = file.substr(BlocksStart(file));
    const std::vector<std::string> payloads = BlockPayloads(file);
    ASSERT_EQ(payloads.size(), 12u);
    const size_t lastAlpha = file.size() - payloads[11].size() - 4;
    // The root's Count comes first in the header, each frame's Layers Count after it.
    auto recount = [&](size_t nth, int32_t from, int32_t to) {
        std::string text = xml;
        const std::string was = "Count=\"" + std::to_string(from) + "\"";
        size_t at = text.find("Count=\"");
        for (size_t i = 0; i < nth; ++i)
            at = text.find("Count=\"", at + 1);
        EXPECT_EQ(text.compare(at, was.size(), was), 0) << text;
        text.replace(at, was.size(), "Count=\"" + std::to_string(to) + "\"");
        return MakeFile(text, blocks);
    };
    const std::string bytesLeft =
        " bytes after the file's last block could not be read: the header names no layer or alpha plane for them";
    struct TCase {
        const char* Name;
        std::string Bytes;
        int32_t Frames;
        // The last frame's layers, and whether its top layer has its alpha plane.
        int32_t LastLayers;
        bool LastAlpha;
        std::string Loss;
    } cases[] = {
        {"as written", file, 3, 2, true, ""},
        {"the last alpha block's size reads 0", file.substr(0, lastAlpha) + I32(0) + file.substr(lastAlpha + 4),
         3, 2, false, std::to_string(payloads[11].size()) + bytesLeft},
        // Bytes too few to hold a block (a size and the smallest zlib stream), and zeros, which read as
        // empty blocks, hold nothing of the picture.
        {"a byte after the last block", file + "x", 3, 2, true, ""},
        {"11 bytes after the last block", file + "tail of 11.", 3, 2, true, ""},
        {"zeros after the last block", file + std::string(515, '\0'), 3, 2, true, ""},
        {"12 bytes after the last block", file + "tail of 12..", 3, 2, true, "12" + bytesLeft},
        {"a root Count of 2 over three frames", recount(0, 3, 2), 2, 2, true,
         "frame 3 of 3 could not be read"},
        {"frame 3's layer Count of 1 over two layers", recount(3, 2, 1), 3, 1, false,
         "layer 2 of 2 of frame 3 could not be read"},
    };
    ClearFileRegistry();
    RegisterNativeFormat();
    test::TempDir dir;
    const std::string path = dir.File("damaged.vel");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::WriteFileBytes(path, c.Bytes);
        Boxes.clear();
        TFrameList loaded;
        TSaveOption options;
        loaded.LoadFromFile(path, options, {}, false, true);
        ASSERT_EQ(loaded.Count(), c.Frames);
        EXPECT_EQ(loaded.ReadLoss, c.Loss);
        TFastLayerList& last = *loaded.GetFrameRaw(c.Frames - 1)->Layers;
        ASSERT_EQ(last.Count(), c.LastLayers);
        EXPECT_EQ(static_cast<TFastLayer&>(*last.GetLayer(c.LastLayers - 1)).Surface->AlphaPlane != nullptr,
                  c.LastAlpha);
        if (c.Loss.empty()) {
            EXPECT_TRUE(Boxes.empty());
        } else {
            ASSERT_EQ(Boxes.size(), 1u);
            EXPECT_NE(Boxes[0].find(path + " could not be read whole: " + c.Loss), std::string::npos)
                << Boxes[0];
        }
    }
    ClearFileRegistry();
}

// A layer's position is refused when the layer would reach past the 32-bit coordinates on either side
// (its sums with the layer's size feed every drawing rectangle); positions up to that edge load.
TEST_F(NativeFormatTest, LayerPositionsBeyondTheCoordinatesAreRefused) {
    auto doc = MakeRichDocument(24); // 19 x 21
    TFastLayer& layer = *static_cast<TFastLayer*>(doc->GetFrameRaw(0)->Layers->GetLayer(0));
    layer.Left = 1234567;
    layer.Top = 7654321;
    const std::string file = SaveToBytes(*doc);
    const std::string xml = HeaderText(file);
    const std::string blocks = file.substr(BlocksStart(file));
    auto placed = [&](const std::string& left, const std::string& top) {
        std::string text = xml;
        for (const auto& [was, now] : {std::pair{std::string("Left=\"1234567\""), "Left=\"" + left + "\""},
                                       std::pair{std::string("Top=\"7654321\""), "Top=\"" + top + "\""}}) {
            const size_t at = text.find(was);
            EXPECT_NE(at, std::string::npos) << text;
            text.replace(at, was.size(), now);
        }
        return MakeFile(text, blocks);
    };
    const struct {
        const char* Left;
        const char* Top;
        bool Loads;
    } cases[] = {
        {"2147483628", "-2147483626", true}, // exactly at the edges: 2^31 - 1 - 19 and -(2^31 - 1 - 21)
        {"-2147483628", "2147483626", true},
        {"2147483629", "0", false},
        {"2147483647", "0", false},
        {"0", "2147483627", false},
        {"-2147483629", "0", false},
        {"0", "-2147483648", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Left) + ", " + c.Top);
        TFrameList loaded;
        if (c.Loads) {
            LoadFromBytes(loaded, placed(c.Left, c.Top));
            ASSERT_EQ(loaded.Count(), 3);
            const TCustomLayer& read = *loaded.GetFrameRaw(0)->Layers->GetLayer(0);
            EXPECT_EQ(std::to_string(read.Left), c.Left);
            EXPECT_EQ(std::to_string(read.Top), c.Top);
            continue;
        }
        try {
            LoadFromBytes(loaded, placed(c.Left, c.Top));
            ADD_FAILURE() << "loaded";
        } catch (const ENativeFileBroken& e) {
            EXPECT_NE(std::string(e.what()).find("A layer of 19 x 21 pixels lies at " + std::string(c.Left) + ", " +
                                                 c.Top),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(loaded.Count(), 0);
    }
}

} // namespace
} // namespace vell
