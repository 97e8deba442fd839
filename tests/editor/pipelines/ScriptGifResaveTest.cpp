// A GIF opened and saved again by a script: the frames a player shows, their delays, disposal and
// transparency and the loop count come back as they were, frames the script edited show the edit, and
// the coded pixels of a frame are written as the file had them only where they still code that frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../document/FrameTestSupport.h"
#include "../../formats/GifTestSupport.h"
#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/GifImage.h"
#include "formats/GifLzw.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

using test::TempDir;
using test::TScriptRun;

constexpr int32_t W = 16, H = 8;

void Put16(std::vector<uint8_t>& b, int32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Pixels in storage order coded as literals only, a clear code before the table would widen the codes:
// a valid coding our own coder never makes, so a copy of it in a written file can only be a reuse.
// Without endCode the data stops after the last pixel.
std::vector<uint8_t> LiteralLzw(const std::vector<uint8_t>& pixels, int32_t minCodeSize,
                                bool endCode = true) {
    const int32_t clear = 1 << minCodeSize, bits = minCodeSize + 1;
    std::vector<std::pair<int32_t, int32_t>> codes;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (i % size_t(clear - 2) == 0) codes.push_back({clear, bits});
        codes.push_back({pixels[i], bits});
    }
    if (endCode) codes.push_back({clear + 1, bits});
    return test::PackCodes(codes);
}

struct TSourceFrame {
    std::vector<uint8_t> Pixels; // rows top to bottom
    int32_t Delay = 0;           // hundredths
    int32_t Disposal = 1;
    int32_t Transparent = -1;
    bool Interlaced = false;
    int32_t LocalBits = 0; // a local table of 2^LocalBits entries; 0 none
    bool EndCode = true;
};

// The image data of each frame of a GIF file: the code size byte and the sub-blocks, as stored.
std::vector<std::string> FrameData(const std::string& file) {
    const std::string b = test::ReadFileBytes(file);
    auto u = [&](size_t i) { return uint8_t(b.at(i)); };
    size_t at = 13 + ((u(10) & 0x80) ? size_t(3) << ((u(10) & 7) + 1) : 0);
    auto skipBlocks = [&] {
        while (u(at) != 0)
            at += u(at) + 1;
        ++at;
    };
    std::vector<std::string> frames;
    while (at < b.size() && b[at] != ';') {
        if (b[at] == '!') {
            at += 2;
            skipBlocks();
            continue;
        }
        const uint8_t packed = u(at + 9);
        at += 10 + ((packed & 0x80) ? size_t(3) << ((packed & 7) + 1) : 0);
        const size_t start = at++;
        skipBlocks();
        frames.push_back(b.substr(start, at - start));
    }
    return frames;
}

std::string MakeFile(const TempDir& dir, const std::vector<TSourceFrame>& frames, uint16_t loops) {
    std::vector<uint8_t> body = {'!', 0xFF, 11};
    for (char c : std::string("NETSCAPE2.0"))
        body.push_back(uint8_t(c));
    body.insert(body.end(), {3, 1});
    Put16(body, loops);
    body.push_back(0);
    for (const TSourceFrame& f : frames) {
        body.insert(body.end(), {'!', 0xF9, 4, uint8_t((f.Disposal << 2) | (f.Transparent >= 0 ? 1 : 0))});
        Put16(body, f.Delay);
        body.insert(body.end(), {uint8_t(std::max(f.Transparent, 0)), 0, ','});
        Put16(body, 0);
        Put16(body, 0);
        Put16(body, W);
        Put16(body, H);
        body.push_back(uint8_t((f.Interlaced ? 0x40 : 0) | (f.LocalBits > 0 ? 0x80 | (f.LocalBits - 1) : 0)));
        // The local table repeats the global one's first entries, so the colours stay the same.
        for (int32_t i = 0; f.LocalBits > 0 && i < (1 << f.LocalBits); ++i)
            body.insert(body.end(), {uint8_t(i * 40), uint8_t(i * 20), uint8_t(255 - i)});
        std::vector<uint8_t> stored;
        for (int32_t row : GIFRowOrder(H, f.Interlaced))
            stored.insert(stored.end(), f.Pixels.begin() + row * W, f.Pixels.begin() + (row + 1) * W);
        const int32_t codeSize = f.LocalBits > 0 ? std::max(f.LocalBits, 2) : 8;
        const std::vector<uint8_t> lzw = LiteralLzw(stored, codeSize, f.EndCode);
        body.push_back(uint8_t(codeSize));
        for (size_t at = 0; at < lzw.size(); at += 255) {
            const size_t n = std::min<size_t>(255, lzw.size() - at);
            body.push_back(uint8_t(n));
            body.insert(body.end(), lzw.begin() + ptrdiff_t(at), lzw.begin() + ptrdiff_t(at + n));
        }
        body.push_back(0);
    }
    const std::vector<uint8_t> bytes = test::GifFile(W, H, 8, body);
    test::WriteFileBytes(dir.File("in.gif"), std::string(bytes.begin(), bytes.end()));
    return dir.File("in.gif");
}

std::vector<uint8_t> Pattern(int32_t seed) {
    std::vector<uint8_t> p(size_t(W) * H);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t((i * 5 + size_t(seed) * 3 + i / 7) % 12);
    return p;
}

struct TRead {
    test::TPlayed Played;
    std::vector<int32_t> Disposal, Transparent;
    int32_t Loops = -1;
};

TRead ReadFile(const std::string& file) {
    TGIFImage gif;
    gif.LoadFromFile(file);
    TRead r;
    r.Played = test::Play(gif);
    for (int32_t i = 0; i < gif.Images.Count(); ++i) {
        TGIFSubImage& f = *gif.Images.Items(i);
        r.Disposal.push_back(f.DisposalMethod());
        r.Transparent.push_back(f.TransparentIndex());
        for (int32_t e = 0; e < f.Extensions.Count(); ++e)
            if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(f.Extensions.Items(e)))
                r.Loops = loop->LoopCount;
    }
    return r;
}

} // namespace

TEST(ScriptGifResave, FramesComeBackAsTheyWereAndEditedFramesAreCodedAfresh) {
    TempDir source;
    std::vector<TSourceFrame> frames(6);
    for (size_t i = 0; i < frames.size(); ++i) {
        frames[i].Pixels = Pattern(int32_t(i));
        frames[i].Delay = int32_t(10 * (i + 1));
    }
    // Index 11 is the transparent colour: frame 2 lets frame 1 show through, frame 3 names it but
    // shows none; frame 4 is interlaced, frame 5 has a table of its own of 16 colours and its data no
    // end code. The disposals differ, none clears the screen.
    for (size_t i = 0; i < 12; ++i)
        frames[3].Pixels[i] = uint8_t(i % 11);
    std::replace(frames[3].Pixels.begin(), frames[3].Pixels.end(), uint8_t(11), uint8_t(10));
    frames[2].Transparent = frames[3].Transparent = 11;
    frames[1].Disposal = 0;
    frames[3].Disposal = 3;
    frames[4].Interlaced = true;
    frames[5].LocalBits = 4;
    frames[5].EndCode = false;
    const std::string in = MakeFile(source, frames, 7);

    TScriptRun run("Load,a,\"" + in +
                   "\"\nSave,a,same.gif\nSetFrame,a,1\nFill,a,3,0,0,4,2\nSave,a,edited.gif\n");
    ASSERT_EQ(run.Code, 0) << run.Log;

    const TRead original = ReadFile(in);
    const TRead same = ReadFile(run.Dir.File("same.gif"));
    ASSERT_EQ(same.Played.Screens.size(), frames.size());
    EXPECT_EQ(same.Played.Screens, original.Played.Screens);
    EXPECT_EQ(same.Played.Delays, original.Played.Delays);
    EXPECT_EQ(same.Disposal, original.Disposal);
    EXPECT_EQ(same.Loops, 7);
    for (size_t i : {0, 1, 4, 5})
        EXPECT_EQ(same.Transparent[i], -1) << "frame " << i;
    EXPECT_EQ(same.Transparent[3], 11);

    // Frames whose indexes the file codes as they are keep its coding; frames shown over another,
    // interlaced, coded at another code size or without an end code are coded afresh.
    const std::vector<std::string> inData = FrameData(in), sameData = FrameData(run.Dir.File("same.gif"));
    ASSERT_EQ(sameData.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(sameData[i] == inData[i], i == 0 || i == 1 || i == 3) << "frame " << i;

    // The edit shows, and the edited frame's old coding is not written for it.
    const TRead edited = ReadFile(run.Dir.File("edited.gif"));
    std::vector<std::vector<uint8_t>> expected = original.Played.Screens;
    TGIFImage table;
    table.LoadFromFile(in);
    const TGIFColor fill = table.Header.ColorMap.Entries[3];
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            uint8_t* p = &expected[1][size_t(y * W + x) * 4];
            p[0] = fill.Red, p[1] = fill.Green, p[2] = fill.Blue, p[3] = 255;
        }
    EXPECT_EQ(edited.Played.Screens, expected);
    const std::vector<std::string> editedData = FrameData(run.Dir.File("edited.gif"));
    ASSERT_EQ(editedData.size(), frames.size());
    EXPECT_EQ(editedData[0], inData[0]);
    EXPECT_NE(editedData[1], inData[1]);
    EXPECT_EQ(editedData[3], inData[3]);
}

// Long animations of large frames are written a group of frames at a time: every frame comes out with its
// own pixels, table and delay, whether the frames share one table or each has its own.
TEST(ScriptGifResave, LongAnimationsComeOutWhole) {
    constexpr int32_t Frames = 21, Side = 512;
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "one table" : "a table a frame");
        auto doc = test::MakeDocument(Frames, Side, Side, 8);
        for (int32_t f = 0; f < Frames; ++f) {
            TFrame& frame = *doc->GetFrameRaw(f);
            TDIBSurface& s = *test::LayerOf(frame).Surface;
            for (int32_t i = 0; i < 256; ++i)
                s.ColorTable[size_t(i)] = {uint8_t(i), uint8_t(shared ? 255 - i : (i * 7 + f * 31) & 0xFF),
                                           uint8_t(i / 2), 0};
            s.UpdatePalette();
            test::CompositeOf(frame).ColorTable = s.ColorTable;
            test::CompositeOf(frame).UpdatePalette();
            for (int32_t y = 0; y < Side; ++y) {
                uint8_t* row = s.GetScanLine(y);
                for (int32_t x = 0; x < Side; ++x)
                    row[x] = uint8_t((x / 8 + y / 8 + f) % 256);
            }
            test::LayerOf(frame).SetChanged();
            frame.Layers->Refresh();
            frame.Delay = 10 * (f + 1);
        }
        doc->SyncPal = shared;
        TempDir dir;
        TSaveOption options;
        ASSERT_TRUE(SaveDocument(*doc, dir.File("long.gif"), "gif", options));

        TGIFImage gif;
        gif.LoadFromFile(dir.File("long.gif"));
        ASSERT_EQ(gif.Images.Count(), Frames);
        for (int32_t f = 0; f < Frames; ++f) {
            TGIFSubImage& frame = *gif.Images.Items(f);
            TDIBSurface& s = *test::LayerOf(*doc->GetFrameRaw(f)).Surface;
            ASSERT_EQ(frame.Data.size(), size_t(Side) * Side) << "frame " << f;
            EXPECT_EQ(frame.ColorMap.Count > 0, !shared) << "frame " << f;
            EXPECT_EQ(frame.GraphicControlExtension->GetDelayTime(), f + 1) << "frame " << f;
            const TGIFColorMap& map = frame.ActiveColorMap();
            for (int32_t y = 0; y < Side; y += 37)
                for (int32_t x = 0; x < Side; x += 29) {
                    const uint8_t index = frame.Data[size_t(y) * Side + x];
                    ASSERT_EQ(index, s.GetScanLineReadOnly(y)[x]) << "frame " << f << " at " << x << "," << y;
                    const TRGBQuad& q = s.ColorTable[index];
                    ASSERT_EQ(map.Entries[index], (TGIFColor{q.rgbRed, q.rgbGreen, q.rgbBlue}));
                }
        }
    }
}

} // namespace vell
