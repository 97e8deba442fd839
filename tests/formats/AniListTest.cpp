/*
 * Tests reading and writing of animated cursors, RIFF files of form ACON, both through the list
 * class and as documents of frames. Small helpers build chunks byte by byte and take saved files
 * apart again, so that the tests check the written bytes without help from the reader under test.
 * One group saves generated documents, inspects the chunks and loads them back. Another feeds
 * hand-made files, whole, cut or damaged, to the reader and checks the steps, rates and loss
 * messages that result. The fixture registers the file readers before each test and clears them
 * afterwards, and the tests exchange data through files in its directory.
 */
#include "formats/AniList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DamagedImagesSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "formats/PaletteMan.h"
#include "formats/PictureRegistry.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

namespace vell {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The pixel checks depend on this size: (1, 1) lies in the 2 x 2 transparent corner that
// MakeDocument draws, while (5, 5), (8, 8) and (9, 9) lie outside it but still inside the image.
constexpr int32_t W = 16, H = 16;

// One frame per entry of colors: the frame filled with that colour, a magenta corner that is the
// frame's transparent colour.
std::unique_ptr<TFrameList> MakeDocument(const std::vector<int32_t>& colors,
                                         const std::vector<int32_t>& delays) {
    // The delays are indexed by the frame number without a check, so delays needs at least as many
    // entries as colors.
    auto doc = std::make_unique<TFrameList>();
    for (size_t f = 0; f < colors.size(); ++f) {
        TFrame* frame = doc->AddFrame(false);
        TFastLayerList& stack = *frame->Layers;
        // The size and depth are set on the first frame alone. Later frames are filled over the
        // same W x H area without a call of their own, so AddFrame has to hand them a layer of the
        // document's size.
        if (f == 0) stack.SetSize(W, H, 24);
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                s.SetPixel(x, y, s.ColorToPixel(x < 2 && y < 2 ? 0xFF00FF : colors[f]));
        // TransColor holds a pixel value of the surface, not a colour value, hence the conversion.
        // Comparisons with GetPixel further down rely on this.
        frame->TransColor = static_cast<int32_t>(s.ColorToPixel(0xFF00FF));
        // The composite is derived from the layers, so it is refreshed after the pixels have been
        // drawn.
        stack.Refresh();
        frame->Delay = delays[f];
    }
    return doc;
}

// The chunks of a RIFF file at its top level and inside its LISTs: identifier and contents.
struct TChunk {
    // Four characters, with trailing spaces counted, as in "seq ".
    std::string Id;
    // The contents without the pad byte. For a LIST they begin with the four-character list type.
    std::string Data;
};
// Appends the chunks between pos and end to out in file order, a LIST itself first and then its
// children. Both bounds are offsets into the whole byte string, which lets the recursion work on
// the same buffer without copying it.
void ListChunks(const std::string& bytes, size_t pos, size_t end, std::vector<TChunk>& out) {
    // A chunk header takes 8 bytes, so a shorter remainder cannot start another chunk and ends the
    // walk.
    while (pos + 8 <= end) {
        const std::string id = bytes.substr(pos, 4);
        const uint32_t size = GetLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + pos + 4);
        out.push_back({id, bytes.substr(pos + 8, size)});
        // The children start 12 bytes in, after the identifier, the size and the list type. The
        // list ends 8 + size bytes after its start, because the size counts the type but not the
        // chunk's own header.
        if (id == "LIST") ListChunks(bytes, pos + 12, pos + 8 + size, out);
        // RIFF aligns chunks to even offsets and leaves the pad byte out of the size. A chunk of 3
        // bytes therefore advances by 8 + 3 + 1 = 12; without the last term each chunk after an
        // odd one would be read one byte too early.
        pos += 8 + size + (size & 1);
    }
}
std::vector<TChunk> Chunks(const std::string& bytes) {
    std::vector<TChunk> out;
    // The first 12 bytes are the RIFF tag, the file's size field and the form type, so the first
    // chunk begins at offset 12.
    ListChunks(bytes, 12, bytes.size(), out);
    return out;
}
// Gives the first chunk with this identifier at whatever depth, or null if there is none. The
// pointer goes into the vector passed in, so that vector has to outlive it and stay unchanged; the
// callers keep it in a named local for this reason.
const TChunk* Find(const std::vector<TChunk>& chunks, const std::string& id) {
    for (const TChunk& c : chunks)
        if (c.Id == id) return &c;
    return nullptr;
}
// Reads the contents as little-endian 32-bit values. A remainder of fewer than four bytes is
// ignored.
std::vector<int32_t> Ints(const std::string& data) {
    std::vector<int32_t> v;
    for (size_t i = 0; i + 4 <= data.size(); i += 4)
        v.push_back(static_cast<int32_t>(GetLE32(reinterpret_cast<const uint8_t*>(data.data()) + i)));
    return v;
}

// Builds one chunk, the inverse of what ListChunks reads. Four zero bytes hold the place of the
// size until it is filled in.
std::string Chunk(const std::string& id, const std::string& data) {
    std::string c = id + std::string(4, '\0') + data;
    // The size is taken from the data before padding. Three bytes of data give a size field of 3
    // and a chunk of 12 bytes in total.
    PutLE32(reinterpret_cast<uint8_t*>(&c[4]), uint32_t(data.size()));
    if (data.size() & 1) c += '\0';
    return c;
}
std::string Le32s(const std::vector<uint32_t>& values) {
    std::string s(values.size() * 4, '\0');
    for (size_t i = 0; i < values.size(); ++i)
        PutLE32(reinterpret_cast<uint8_t*>(&s[i * 4]), values[i]);
    return s;
}
// A RIFF file is itself one chunk whose data starts with the form type, so the size field counts
// "ACON" as well as the body.
std::string Riff(const std::string& body) {
    return Chunk("RIFF", "ACON" + body);
}

// Gives each test the same starting state of the process-wide registry and graphic classes, and a
// directory for its files. Tests that replace other global state, such as the message handler or
// the decode allowance, put it back themselves.
class AniListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is emptied first so that entries left by earlier code in the same process
        // do not add to those registered here.
        ClearFileRegistry();
        InitGraphicClasses();
        RegisterFileReaders();
    }
    void TearDown() override {
        DoneGraphicClasses();
        ClearFileRegistry();
    }
    // A one-image cursor file of the given colour.
    std::string Cursor(int32_t color) {
        // A 4 x 4 true-colour image with the hot spot (1, 2). Unequal coordinates let a test
        // notice if they are swapped; ReadsAroundExtraAndUnknownChunks checks the Y of 2.
        TDIBSurface s;
        s.SetSize(4, 4, 24);
        s.FillRect(TRect{0, 0, 4, 4}, s.ColorToPixel(color));
        TMemoryStream ms;
        s.SaveIcon(ms, true, -1, nullptr, false, TPoint{1, 2});
        // The length is passed explicitly because the icon bytes contain zeros, at which a plain C
        // string would end.
        return std::string(reinterpret_cast<const char*>(ms.Memory()), size_t(ms.GetSize()));
    }
    // Loops over cases write to the same file name again and again, so each case replaces the file
    // of the one before.
    TempDir Dir;
};

TEST_F(AniListTest, EqualFramesShareAnImageAndDelaysBecomeRates) {
    // A rate counts sixtieths of a second, so 100 ms becomes 100 * 60 / 1000 = 6 and 1000 ms
    // becomes 60. The sequence chunk is expected when frames repeat, and then the flags are 3
    // instead of 1. The second case has neither table: its images are all different and its rates
    // all equal the default 6.
    struct Case {
        std::vector<int32_t> Colors, Delays;
        // The number of distinct images, expected both in the header and as the count of icon
        // chunks.
        int32_t Images;
        std::vector<int32_t> Sequence; // empty: no "seq " chunk
        std::vector<int32_t> Rates;    // empty: no "rate" chunk
        uint32_t DefaultRate, Flags;
        // The delays after a round trip, listed apart because rounding to sixtieths can change
        // them: 25 ms is 1.5 sixtieths, stored as 2, and 2 * 1000 / 60 gives 33.
        std::vector<int32_t> DelaysBack;
    } cases[] = {
        {{0xFF0000, 0x00FF00, 0xFF0000}, {100, 100, 100}, 2, {0, 1, 0}, {6, 6, 6}, 6, 3, {100, 100, 100}},
        {{0xFF0000, 0x00FF00, 0x0000FF}, {100, 100, 100}, 3, {}, {}, 6, 1, {100, 100, 100}},
        {{0xFF0000, 0x00FF00}, {100, 1000}, 2, {}, {6, 60}, 6, 1, {100, 1000}},
        // 1.5 rounds to 2, which reads back as 33 ms.
        {{0xFF0000, 0xFF0000}, {25, 25}, 1, {0, 0}, {2, 2}, 2, 3, {33, 33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Images);
        auto doc = MakeDocument(c.Colors, c.Delays);
        SaveToAni(*doc, Dir.File("a.ani"), false, TPoint{3, 4});
        const std::string bytes = ReadFileBytes(Dir.File("a.ani"));
        ASSERT_EQ(bytes.substr(0, 4), "RIFF");
        // The size field leaves out the tag and the field itself, 8 bytes together.
        EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4), bytes.size() - 8);
        const std::vector<TChunk> chunks = Chunks(bytes);
        const TChunk* anih = Find(chunks, "anih");
        ASSERT_NE(anih, nullptr);
        const std::vector<int32_t> header = Ints(anih->Data);
        // Nine 32-bit fields make the 36 bytes of the header. The count is asserted because fields
        // 1, 2, 7 and 8 are read by index next.
        ASSERT_EQ(header.size(), 9u);
        EXPECT_EQ(header[1], c.Images);
        EXPECT_EQ(header[2], int32_t(c.Colors.size()));
        EXPECT_EQ(uint32_t(header[7]), c.DefaultRate);
        EXPECT_EQ(uint32_t(header[8]), c.Flags);
        const TChunk* seq = Find(chunks, "seq ");
        EXPECT_EQ(seq != nullptr, !c.Sequence.empty());
        if (seq) {
            EXPECT_EQ(Ints(seq->Data), c.Sequence);
        }
        const TChunk* rate = Find(chunks, "rate");
        EXPECT_EQ(rate != nullptr, !c.Rates.empty());
        if (rate) {
            EXPECT_EQ(Ints(rate->Data), c.Rates);
        }
        int32_t icons = 0;
        for (const TChunk& chunk : chunks)
            icons += chunk.Id == "icon";
        EXPECT_EQ(icons, c.Images);
        EXPECT_EQ(Find(chunks, "INFO"), nullptr);

        // Read back as a document: one frame per step with the delays of the rates, the hot spot.
        TFrameList back;
        // Loading through the document hands the hot spot and the alpha choice back in the save
        // options, so that the file can be saved again the same way.
        TSaveOption options;
        back.LoadFromFile(Dir.File("a.ani"), options, {}, false);
        ASSERT_EQ(back.Count(), int32_t(c.Colors.size()));
        EXPECT_EQ(options.HotSpot.X, 3);
        EXPECT_EQ(options.HotSpot.Y, 4);
        EXPECT_FALSE(options.IcoAlpha);
        for (int32_t i = 0; i < back.Count(); ++i) {
            TFrame& f = *back.GetFrameRaw(i);
            EXPECT_EQ(f.Name, "Frame" + std::to_string(i + 1));
            EXPECT_EQ(f.Delay, c.DelaysBack[size_t(i)]);
            TDIBSurface& s = *f.Layers->Composite->Surface;
            // The composite is compared instead of the layer, since it is what the frame shows.
            // Pixel (8, 8) is in the filled area, clear of the corner.
            EXPECT_EQ(s.GetPixel(8, 8), s.ColorToPixel(c.Colors[size_t(i)]));
            // The transparent corner comes back as the transparent colour of the settings (IcoTrans 0).
            EXPECT_EQ(f.Layers->GetLayer(0)->GetSurface()->AlphaPlane, nullptr);
            // A negative value means the frame has no transparent colour. It has to be ruled out
            // before the casts to unsigned below.
            ASSERT_GE(f.TransColor, 0);
            EXPECT_EQ(s.GetPixel(1, 1), uint32_t(f.TransColor));
            EXPECT_NE(s.GetPixel(8, 8), uint32_t(f.TransColor));
        }
    }
}

// The five steps use two images, with the sequence 0, 1, 0, 0, 1. Steps 2 and 3 should therefore
// share the pixels of step 0, and step 4 those of step 1. Sharing is tested by comparing the
// addresses of the images, because equal pixels would also pass for separate copies.
TEST_F(AniListTest, StepsShowingOneImageShareItsPixelsUntilOneChanges) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        auto doc = MakeDocument({0xFF0000, 0x00FF00, 0xFF0000, 0xFF0000, 0x00FF00}, {50, 50, 50, 50, 50});
        SaveToAni(*doc, Dir.File("shared.ani"), alpha, TPoint{0, 0});
        TFrameList back;
        bool icoAlpha = false;
        TPoint hotSpot{};
        LoadFromAni(back, Dir.File("shared.ani"), icoAlpha, hotSpot, {});
        ASSERT_EQ(back.Count(), 5);
        const auto layer = [&back](int32_t frame) -> TDIBSurface& {
            return *back.GetFrameRaw(frame)->Layers->GetLayer(0)->GetSurface();
        };
        // Layer and composite are separate surfaces, and the reader is expected to share both
        // between steps that show one image.
        const auto composite = [&back](int32_t frame) -> TDIBSurface& {
            return *back.GetFrameRaw(frame)->Layers->Composite->Surface;
        };
        for (const auto& [frame, shown] : {std::pair{2, 0}, {3, 0}, {4, 1}}) {
            EXPECT_EQ(&layer(frame).Image(), &layer(shown).Image());
            EXPECT_EQ(&composite(frame).Image(), &composite(shown).Image());
            EXPECT_EQ(back.GetFrameRaw(frame)->TransColor, back.GetFrameRaw(shown)->TransColor);
            // A frame marked as changed would have its composite built anew, which would undo the
            // sharing; the shared steps therefore have to arrive unmarked.
            EXPECT_FALSE(back.GetFrameRaw(frame)->Layers->Changed);
            EXPECT_EQ(layer(frame).AlphaPlane != nullptr, alpha);
        }
        // Different images must not be joined, which guards against a reader that shares one image
        // among all steps.
        EXPECT_NE(&layer(1).Image(), &layer(0).Image());
        EXPECT_EQ(composite(3).GetPixel(8, 8), composite(3).ColorToPixel(0xFF0000));
        // A change to one step is its own.
        layer(3).SetPixel(8, 8, layer(3).ColorToPixel(0x0000FF));
        // The edit touched the layer alone, so the composite of step 3 is brought up to date
        // before it is compared. Steps 0 and 2, which shared that image, have to stay as they
        // were.
        back.GetFrameRaw(3)->Layers->Refresh();
        EXPECT_EQ(composite(3).GetPixel(8, 8), composite(3).ColorToPixel(0x0000FF));
        EXPECT_EQ(composite(0).GetPixel(8, 8), composite(0).ColorToPixel(0xFF0000));
        EXPECT_EQ(composite(2).GetPixel(8, 8), composite(2).ColorToPixel(0xFF0000));
    }
}

// Covers both ways in which the writer meets equal frames: steps that still share one image, and
// steps split off by an edit as small as one level in one pixel. Saved again, steps 0 and 3 remain
// equal while 1 and 2 are each their own, so three images and the sequence 0, 1, 2, 0 are
// expected.
TEST_F(AniListTest, StepsThatShareAnImageAreWrittenOnceButOnePixelApartIsNoRepeat) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        // Four steps of one image, as the reader shares them.
        auto doc = MakeDocument({0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000}, {50, 50, 50, 50});
        SaveToAni(*doc, Dir.File("one.ani"), alpha, TPoint{0, 0});
        TFrameList steps;
        bool icoAlpha = false;
        TPoint hotSpot{};
        LoadFromAni(steps, Dir.File("one.ani"), icoAlpha, hotSpot, {});
        ASSERT_EQ(steps.Count(), 4);
        const auto layer = [&steps](int32_t frame) -> TDIBSurface& {
            return *steps.GetFrameRaw(frame)->Layers->GetLayer(0)->GetSurface();
        };
        // The edits below only test the split if the steps really share their pixels beforehand.
        ASSERT_EQ(&layer(1).Image(), &layer(0).Image());
        // Step 1 differs in one pixel by one level; step 2 in one pixel's alpha (with alpha) or its colour.
        layer(1).SetPixel(8, 8, layer(1).ColorToPixel(0xFE0000));
        if (alpha) {
            ASSERT_NE(layer(2).AlphaPlane, nullptr);
            // With alpha the colours of step 2 stay equal to those of step 0 and just one alpha
            // value changes from 255 to 200, so a comparison of colours alone would wrongly find a
            // repeat.
            layer(2).AlphaPlane->SetPixel(9, 9, 200);
        } else {
            layer(2).SetPixel(9, 9, layer(2).ColorToPixel(0x00FF00));
        }
        // Both edited frames need their composites renewed before the document is saved.
        for (int32_t f : {1, 2})
            steps.GetFrameRaw(f)->Layers->Refresh();

        SaveToAni(steps, Dir.File("mixed.ani"), alpha, TPoint{0, 0});
        const std::vector<TChunk> chunks = Chunks(ReadFileBytes(Dir.File("mixed.ani")));
        const TChunk* anih = Find(chunks, "anih");
        ASSERT_NE(anih, nullptr);
        EXPECT_EQ(Ints(anih->Data)[1], 3);
        const TChunk* seq = Find(chunks, "seq ");
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(Ints(seq->Data), (std::vector<int32_t>{0, 1, 2, 0}));

        TFrameList back;
        LoadFromAni(back, Dir.File("mixed.ani"), icoAlpha, hotSpot, {});
        ASSERT_EQ(back.Count(), 4);
        const auto shown = [&back](int32_t frame) -> TDIBSurface& {
            return *back.GetFrameRaw(frame)->Layers->GetLayer(0)->GetSurface();
        };
        EXPECT_EQ(shown(1).GetPixel(8, 8), shown(1).ColorToPixel(0xFE0000));
        EXPECT_EQ(shown(0).GetPixel(8, 8), shown(0).ColorToPixel(0xFF0000));
        // Step 3 was never edited, so the pixels changed in steps 1 and 2 must not show up in it.
        EXPECT_EQ(shown(3).GetPixel(8, 8), shown(3).ColorToPixel(0xFF0000));
        if (alpha) {
            ASSERT_NE(shown(2).AlphaPlane, nullptr);
            ASSERT_NE(shown(3).AlphaPlane, nullptr);
            EXPECT_EQ(shown(2).AlphaPlane->GetPixel(9, 9), 200u);
            EXPECT_EQ(shown(3).AlphaPlane->GetPixel(9, 9), 255u);
        } else {
            EXPECT_EQ(shown(2).GetPixel(9, 9), shown(2).ColorToPixel(0x00FF00));
            EXPECT_EQ(shown(3).GetPixel(9, 9), shown(3).ColorToPixel(0xFF0000));
        }
    }
}

// The file stays tiny while its header asks for many steps, so the cost comes from the step count
// and not from the image data. A mask of one bit per pixel takes 64 * 64 / 8 = 512 bytes: 200
// steps need 102,400 bytes and load, whereas 65,535 steps need 33,553,920 bytes and are refused.
TEST_F(AniListTest, StepsAreBoundedByWhatTheyReallyTake) {
    // One 64 x 64 image shown by every step: each step adds its own selection mask, 512 bytes.
    TDIBSurface image;
    image.SetSize(64, 64, 24);
    image.FillRect(TRect{0, 0, 64, 64}, image.ColorToPixel(0x336699));
    TMemoryStream icon;
    image.SaveIcon(icon, true, -1, nullptr, false, TPoint{});
    const std::string iconBytes(reinterpret_cast<const char*>(icon.Memory()), size_t(icon.GetSize()));
    // The allowance is a process-wide setting. It is remembered here and put back at the end, so
    // that later tests keep the value they expect.
    const int64_t allowance = GetDecodeAllowance();
    SetDecodeAllowance(0);
    for (const auto& [steps, refused] : {std::pair{200u, false}, {65535u, true}}) {
        SCOPED_TRACE(steps);
        WriteFileBytes(Dir.File("many.ani"), Riff(Chunk("anih", Le32s({36, 1, steps, 0, 0, 0, 0, 6, 1})) +
                                                  Chunk("LIST", "fram" + Chunk("icon", iconBytes))));
        TFrameList doc;
        bool icoAlpha = false;
        TPoint hotSpot{};
        if (refused) {
            EXPECT_THROW(LoadFromAni(doc, Dir.File("many.ani"), icoAlpha, hotSpot, {}), EImageTooLarge);
            // A refusal leaves the document empty, with none of the steps added before the limit
            // was noticed.
            EXPECT_EQ(doc.Count(), 0);
        } else {
            LoadFromAni(doc, Dir.File("many.ani"), icoAlpha, hotSpot, {});
            EXPECT_EQ(doc.Count(), int32_t(steps));
        }
    }
    SetDecodeAllowance(allowance);
}

// The rate chunk takes precedence over the header's rate of 6: the second step is read with rate
// 1. The conversion back drops fractions, as 1 * 1000 / 60 = 16.67 becomes 16.
TEST_F(AniListTest, RatesAndDelays) {
    // 100 ms is rate 6 and back; rate 1 is 16 ms.
    const std::string body =
        Chunk("anih", Le32s({36, 2, 2, 0, 0, 0, 0, 6, 1})) + Chunk("rate", Le32s({6, 1})) +
        Chunk("LIST", "fram" + Chunk("icon", Cursor(0xFF)) + Chunk("icon", Cursor(0xFF00)));
    WriteFileBytes(Dir.File("r.ani"), Riff(body));
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(Dir.File("r.ani"), options, {}, false);
    ASSERT_EQ(doc.Count(), 2);
    EXPECT_EQ(doc.GetFrameRaw(0)->Delay, 100);
    EXPECT_EQ(doc.GetFrameRaw(1)->Delay, 16);
}

TEST_F(AniListTest, ReadsAroundExtraAndUnknownChunks) {
    // The texts are stored in both ways, with a closing zero (Spinner, Free) and without one
    // (Someone, a tool). The explicit lengths keep the zeros in the data, and the expected texts
    // below come without them.
    const std::string info =
        Chunk("LIST", "INFO" + Chunk("INAM", std::string("Spinner\0", 8)) +
                          Chunk("IART", std::string("Someone", 7)) + Chunk("ISFT", "a tool") +
                          Chunk("ICOP", std::string("Free\0", 5)));
    // The JUNK chunk between the images has 3 bytes and thus a pad byte. The reader has to step
    // over both to find the second icon.
    const std::string frames =
        Chunk("LIST", "fram" + Chunk("icon", Cursor(0xFF)) + Chunk("JUNK", "abc") +
                          Chunk("icon", Cursor(0xFF00)) + Chunk("icon", Cursor(0xFF0000)));
    // This header counts 3 images but 4 steps at rate 3. Without tables the steps wrap around the
    // images, giving 0, 1, 2, 0, each at the header's rate.
    const std::string anih = Chunk("anih", Le32s({36, 3, 4, 0, 0, 0, 0, 3, 3}));
    // In the first case entry 9 names no image and takes its rate 2 with it, so 2, 9, 1, 0 with
    // rates 1, 2, 3, 4 becomes 2, 1, 0 with rates 1, 3, 4. A sequence decides the step count even
    // against the header: two entries give two steps where the header says 4. A header with zero
    // steps gives one step per image found.
    struct Case {
        const char* Name;
        std::string Body;
        std::vector<int32_t> Sequence, Rates;
    } cases[] = {
        // Sequence entries naming a missing image are dropped with their rates.
        {"info first",
         info + anih + Chunk("seq ", Le32s({2, 9, 1, 0})) + Chunk("rate", Le32s({1, 2, 3, 4})) +
             Chunk("JUNK", std::string(5, 'j')) + Chunk("what", "x") + frames + Chunk("odd!", "abc"),
         {2, 1, 0},
         {1, 3, 4}},
        {"no seq, no rate", anih + frames + info, {0, 1, 2, 0}, {3, 3, 3, 3}},
        {"sequence before the header", Chunk("seq ", Le32s({1, 1})) + anih + frames, {1, 1}, {3, 3}},
        {"no steps at all",
         Chunk("anih", Le32s({36, 0, 0, 0, 0, 0, 0, 5, 1})) + frames,
         {0, 1, 2},
         {5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Riff(c.Body);
        TAniList list;
        TReadOnlyMemoryStream in(file.data(), int64_t(file.size()));
        list.LoadFromStream(in);
        ASSERT_EQ(list.Count(), 3);
        EXPECT_EQ(list.Sequence, c.Sequence);
        EXPECT_EQ(list.Rates, c.Rates);
        EXPECT_EQ(list.GetItem(2)->HotSpot.Y, 2);
        // Name is a plain character pointer, so it is wrapped in a string to compare the text and
        // not the address.
        if (std::string(c.Name) == "info first") {
            EXPECT_EQ(list.Name, "Spinner");
            EXPECT_EQ(list.Artist, "Someone");
            EXPECT_EQ(list.Copyright, "Free");
        }
    }
}

TEST_F(AniListTest, BrokenFilesAreRefused) {
    const std::string frames = Chunk("LIST", "fram" + Chunk("icon", Cursor(0xFF)));
    const std::string anih = Chunk("anih", Le32s({36, 1, 1, 0, 0, 0, 0, 3, 1}));
    std::string tooLong = Riff(anih + frames);
    // The size field of the LIST is 4 bytes into that chunk, which itself follows the 12-byte file
    // header and the anih chunk. It is overwritten with the largest positive 32-bit value, far
    // beyond the end of the file.
    PutLE32(reinterpret_cast<uint8_t*>(&tooLong[12 + anih.size() + 4]), 0x7FFFFFFF);
    const std::string twoImages = Chunk("anih", Le32s({36, 2, 2, 0, 0, 0, 0, 3, 1}));
    // The first six bytes are a valid cursor directory header announcing one image, and four
    // letters stand where its entry should begin. The explicit length is needed because the data
    // starts with a zero byte.
    const std::string brokenIcon = Chunk("icon", std::string("\0\0\2\0\1\0junk", 10));
    // These files are refused outright, unlike those of the next test, which keep the images
    // before the damage. The cut at 80 bytes falls in the first image: 12 bytes of file header, 44
    // of anih, 12 of list header and 8 of icon header leave 4 bytes of image data, so there is
    // nothing to keep. An icon that is complete as a chunk but unreadable inside refuses the file
    // even if an earlier image was good.
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string Says = ""; // the start of the refusal, where it names the image
    } cases[] = {
        {"not ACON", Chunk("RIFF", "AVI " + anih + frames)},
        {"raw images", Riff(Chunk("anih", Le32s({36, 1, 1, 0, 0, 0, 0, 3, 0})) + frames)},
        {"no images", Riff(anih)},
        {"short header", Riff(Chunk("anih", Le32s({36, 1})) + frames)},
        {"list longer than the file", tooLong},
        {"cut", Riff(anih + frames).substr(0, 80)},
        {"broken icon", Riff(anih + Chunk("LIST", "fram" + brokenIcon)),
         "Image 1 of the animated cursor cannot be read: "},
        {"broken second icon",
         Riff(twoImages + Chunk("LIST", "fram" + Chunk("icon", Cursor(0xFF)) + brokenIcon)),
         "Image 2 of the animated cursor cannot be read: "},
        // The image list ends at a chunk that is not an image: here before the first.
        {"first image's chunk id damaged",
         Riff(anih + Chunk("LIST", "fram" + Chunk("icOn", Cursor(0xFF)) + Chunk("icon", Cursor(0xFF00))))},
        {"huge step count", Riff(Chunk("anih", Le32s({36, 1, 0x7FFFFFFF, 0, 0, 0, 0, 3, 1})) + frames)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TAniList list;
        TReadOnlyMemoryStream in(c.Bytes.data(), int64_t(c.Bytes.size()));
        EXPECT_THROW(list.LoadFromStream(in), EVellError);
        // Cases without an expected text end here, having shown only that the list refuses the
        // bytes.
        if (c.Says.empty()) continue;
        // Opened as a document, the refusal says which image could not be read.
        WriteFileBytes(Dir.File("broken.ani"), c.Bytes);
        TFrameList doc;
        TSaveOption options;
        try {
            doc.LoadFromFile(Dir.File("broken.ani"), options, {}, false);
            ADD_FAILURE() << "no error";
        } catch (const EVellError& e) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. What follows the prefix is the icon reader's own message and is left open.
            EXPECT_EQ(std::string(e.what()).rfind(c.Says, 0), 0u) << e.what();
        }
    }
    // A file that does not even say RIFF is no animated cursor.
    WriteFileBytes(Dir.File("x.ani"), "RIFF");
    TFrameList doc;
    TSaveOption options;
    // The four letters stand alone here, with no size and no form type after them, and the result
    // is the error for an unknown format.
    EXPECT_THROW(doc.LoadFromFile(Dir.File("x.ani"), options, {}, false), EUnknownFormat);
}

// A file cut short, or whose image list holds a chunk that is not an image (a damaged id), keeps the
// images before and says what was lost; the whole file says nothing.
TEST_F(AniListTest, FilesCutShortOrDamagedKeepTheImagesBefore) {
    // The flags here are 1 although a sequence chunk follows. The whole file is expected to load
    // without a loss, so that mismatch is not reported.
    const std::string anih = Chunk("anih", Le32s({36, 3, 3, 0, 0, 0, 0, 3, 1}));
    const std::string icons[] = {Chunk("icon", Cursor(0xFF)), Chunk("icon", Cursor(0xFF00)),
                                 Chunk("icon", Cursor(0xFF0000))};
    const std::string list = Chunk("LIST", "fram" + icons[0] + icons[1] + icons[2]);
    const std::string whole = Riff(anih + list + Chunk("seq ", Le32s({2, 1, 0})));
    // The offset of the first icon chunk: 12 bytes of file header, the anih chunk, then 12 bytes
    // for the list's identifier, size and type. The cuts below are measured from here.
    const size_t firstIcon = 12 + anih.size() + 12;
    const std::string lost = "images 2-3 of 3 could not be read";
    std::string damaged = icons[1];
    // Turns the identifier into "ic0n" and leaves size and contents alone, so the chunk can still
    // be stepped over. The reader ends the image list there all the same, and image 3 is counted
    // as lost although its bytes are intact.
    damaged[2] = '0';
    // Wraps the given icon chunks with correct sizes, so that the damaged identifier is the only
    // thing wrong with the file.
    auto withList = [&](const std::string& list, const std::string& header) {
        return Riff(header + Chunk("LIST", "fram" + list) + Chunk("seq ", Le32s({2, 1, 0})));
    };
    // Without an image count the header cannot say how many were lost.
    const std::string anihNoCount = Chunk("anih", Le32s({36, 0, 3, 0, 0, 0, 0, 3, 1}));
    // The cut inside image 2 leaves its 8-byte chunk header and 22 bytes of its data, so one image
    // is kept. The cut after image 2 falls exactly between two chunks, and the loss can then be
    // known only from the sizes and the header's count. A JUNK chunk in the list is passed over
    // without a loss, in contrast to an unknown identifier.
    struct Case {
        const char* Name;
        std::string Bytes;
        int32_t Images;
        std::string Loss;
    } cases[] = {
        {"whole", whole, 3, ""},
        {"cut inside image 2", whole.substr(0, firstIcon + icons[0].size() + 30), 1, lost},
        {"cut after image 2", whole.substr(0, firstIcon + icons[0].size() + icons[1].size()), 2,
         "image 3 of 3 could not be read"},
        {"cut in the sequence after the images", whole.substr(0, whole.size() - 2), 3,
         "the file is cut short after its images: the order or timing of its steps may be lost"},
        {"image 2's chunk id damaged", withList(icons[0] + damaged + icons[2], anih), 1, lost},
        {"image 3's chunk id damaged", withList(icons[0] + icons[1] + damaged, anih), 2,
         "image 3 of 3 could not be read"},
        {"damaged, no image count", withList(icons[0] + damaged + icons[2], anihNoCount), 1,
         "the image list is damaged after image 1: the images after it could not be read"},
        {"padding in the image list", withList(icons[0] + Chunk("JUNK", "pad") + icons[1] + icons[2], anih),
         3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TAniList ani;
        TReadOnlyMemoryStream in(c.Bytes.data(), int64_t(c.Bytes.size()));
        ani.LoadFromStream(in);
        EXPECT_EQ(ani.Count(), c.Images);
        EXPECT_EQ(ani.ReadLoss, c.Loss);
        // Opened as a document, the loss goes with it.
        WriteFileBytes(Dir.File("c.ani"), c.Bytes);
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(Dir.File("c.ani"), options, {}, false);
        EXPECT_EQ(doc.ReadLoss, c.Loss);
        EXPECT_GT(doc.Count(), 0);
    }
}

// Mixes two kinds of frame: the first has only a transparent colour, the second a real alpha
// plane. Saved with alpha, both have to come back with a plane, the first with its magenta corner
// turned into alpha 0.
TEST_F(AniListTest, AlphaFramesAndTheGraphicClass) {
    auto doc = MakeDocument({0xFF0000, 0x00FF00}, {50, 50});
    TCustomLayer* layer = doc->GetFrameRaw(1)->Layers->GetLayer(0);
    layer->GetSurface()->CreateAlpha();
    layer->GetSurface()->AlphaPlane->FillRect(TRect{0, 0, W, H}, 255);
    layer->GetSurface()->AlphaPlane->SetPixel(5, 5, 100);
    // The plane is filled and then switched on for the layer, and the frame's transparent colour
    // is taken away, so transparency comes from the plane alone.
    layer->SetAlphaOn(true);
    doc->GetFrameRaw(1)->TransColor = -1;
    doc->GetFrameRaw(1)->Layers->Refresh();
    SaveToAni(*doc, Dir.File("alpha.ani"), true, TPoint{0, 0});
    bool icoAlpha = false;
    // Starts at a value that differs from the one saved, so that the 0 checked below shows that
    // the loader really set it.
    TPoint hotSpot{9, 9};
    TFrameList back;
    LoadFromAni(back, Dir.File("alpha.ani"), icoAlpha, hotSpot, {});
    EXPECT_TRUE(icoAlpha);
    EXPECT_EQ(hotSpot.X, 0);
    ASSERT_EQ(back.Count(), 2);
    TDIBSurface& first = *back.GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface();
    ASSERT_NE(first.AlphaPlane, nullptr);
    EXPECT_EQ(first.AlphaPlane->GetPixel(1, 1), 0u);
    TDIBSurface& second = *back.GetFrameRaw(1)->Layers->GetLayer(0)->GetSurface();
    ASSERT_NE(second.AlphaPlane, nullptr);
    EXPECT_EQ(second.AlphaPlane->GetPixel(5, 5), 100u);
    EXPECT_EQ(second.AlphaPlane->GetPixel(1, 1), 255u);

    // Read and written again unchanged, the file stays the same.
    TAniList list;
    list.LoadFromFile(Dir.File("alpha.ani"));
    list.SaveToFile(Dir.File("copy.ani"));
    EXPECT_EQ(ReadFileBytes(Dir.File("copy.ani")), ReadFileBytes(Dir.File("alpha.ani")));

    TAniGraphic graphic;
    graphic.LoadFromFile(Dir.File("alpha.ani"));
    EXPECT_EQ(graphic.ImageCount, 2);
    EXPECT_EQ(graphic.Width, W);
}

} // namespace
} // namespace vell

namespace vell {
namespace {

// Step count and image count are equal here, so the counts alone would suggest that no sequence is
// needed. The order 1, 0 differs from the natural one and has to survive saving, together with the
// flags value 3 that goes with it.
TEST_F(AniListTest, OneStepPerImageInAnotherOrderKeepsItsSequence) {
    const std::string body =
        Chunk("anih", Le32s({36, 2, 2, 0, 0, 0, 0, 4, 3})) + Chunk("seq ", Le32s({1, 0})) +
        Chunk("LIST", "fram" + Chunk("icon", Cursor(0xFF)) + Chunk("icon", Cursor(0xFF00)));
    const std::string file = Riff(body);
    TAniList list;
    TReadOnlyMemoryStream in(file.data(), int64_t(file.size()));
    list.LoadFromStream(in);
    ASSERT_EQ(list.Sequence, (std::vector<int32_t>{1, 0}));
    list.SaveToFile(Dir.File("s.ani"));
    TAniList back;
    back.LoadFromFile(Dir.File("s.ani"));
    EXPECT_EQ(back.Sequence, (std::vector<int32_t>{1, 0}));
    // The file has no rate chunk, so both steps take the header's rate of 4.
    EXPECT_EQ(back.Rates, (std::vector<int32_t>{4, 4}));
    EXPECT_EQ(back.Header.Flags, 3u);
}

TEST_F(AniListTest, PaletteOfTheFirstImage) {
    // An 8-bit first image gives its 256 entries; a true-colour one gives none.
    TDIBSurface s;
    s.SetSize(4, 4, 8);
    // The members of a quad are ordered blue, green, red, which is why the checks below expect 10
    // as blue and 30 as red.
    s.ColorTable[3] = TRGBQuad{10, 20, 30, 0};
    s.UpdatePalette();
    TMemoryStream ms;
    s.SaveIcon(ms, true, -1, nullptr, false, TPoint{0, 0});
    const std::string icon(reinterpret_cast<const char*>(ms.Memory()), size_t(ms.GetSize()));
    const std::string anih = Chunk("anih", Le32s({36, 1, 1, 0, 0, 0, 0, 3, 1}));
    WriteFileBytes(Dir.File("p.ani"), Riff(anih + Chunk("LIST", "fram" + Chunk("icon", icon))));
    WriteFileBytes(Dir.File("q.ani"), Riff(anih + Chunk("LIST", "fram" + Chunk("icon", Cursor(0xFF)))));
    int32_t messages = 0;
    // Replaces the message box so that the test runs unattended and can count the calls. One
    // message is expected over both loads, for the true-colour file that has no palette to give.
    MessageBoxHandler = [&](const std::string&, const std::string&, auto, auto) {
        ++messages;
        return 0;
    };
    TPaletteMan pal;
    ASSERT_TRUE(pal.LoadFromFile(Dir.File("p.ani")));
    EXPECT_EQ(pal.Count, 256);
    EXPECT_EQ(pal.Colors[3].rgbBlue, 10);
    EXPECT_EQ(pal.Colors[3].rgbRed, 30);
    EXPECT_FALSE(pal.LoadFromFile(Dir.File("q.ani")));
    EXPECT_EQ(messages, 1);
    // The handler refers to the local counter, which ends with this test, hence the reset.
    MessageBoxHandler = nullptr;
}

// The document takes one depth, 24 bits, for both images. The second image's pixels were table
// indexes in the file, so its pixels and its transparent colour have to be converted together for
// the comparisons with the composite to hold.
TEST_F(AniListTest, TransparentColourOfImagesOfAnotherDepth) {
    // A true-colour first image and a paletted second one, each with its corner masked.
    auto masked = [](int32_t depth) {
        TDIBSurface s;
        s.SetSize(4, 4, depth);
        if (depth == 8) {
            // The table entry is set before the fill, so that ColorToPixel can find pure green in
            // it.
            s.ColorTable[1] = TRGBQuad{0, 255, 0, 0};
            s.UpdatePalette();
        }
        s.FillRect(TRect{0, 0, 4, 4}, s.ColorToPixel(0x00FF00));
        TDIBSurface mask;
        mask.SetSize(4, 4, 8);
        // In this mask 255 keeps a pixel and 0 makes it transparent. Only the corner pixel is
        // cleared.
        mask.FillRect(TRect{0, 0, 4, 4}, 255);
        mask.SetPixel(0, 0, 0);
        TMemoryStream ms;
        s.SaveIcon(ms, true, -1, &mask, false, TPoint{0, 0});
        return std::string(reinterpret_cast<const char*>(ms.Memory()), size_t(ms.GetSize()));
    };
    const std::string anih = Chunk("anih", Le32s({36, 2, 2, 0, 0, 0, 0, 3, 1}));
    WriteFileBytes(Dir.File("m.ani"),
                   Riff(anih + Chunk("LIST", "fram" + Chunk("icon", masked(24)) + Chunk("icon", masked(8)))));
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(Dir.File("m.ani"), options, {}, false);
    ASSERT_EQ(doc.Count(), 2);
    EXPECT_EQ(doc.GetBpp(), 24);
    for (int32_t i = 0; i < 2; ++i) {
        TFrame& f = *doc.GetFrameRaw(i);
        TDIBSurface& s = *f.Layers->Composite->Surface;
        // The masked pixel takes the transparent colour from the settings, expressed as a pixel
        // value of the document's depth and not of the image's own.
        EXPECT_EQ(f.TransColor, int32_t(s.ColorToPixel(AppSettings.IcoTransColor))) << i;
        EXPECT_EQ(s.GetPixel(0, 0), uint32_t(f.TransColor)) << i;
        EXPECT_EQ(s.GetPixel(2, 2), s.ColorToPixel(0x00FF00)) << i;
    }
}

// Images of several depths are read at the depth that holds them all: two 4-bit ones with tables of their
// own and an 8-bit one of 128 colours at 8 bits; a true-colour one and an 8-bit one that draws the key
// colour (magenta) at 24 bits. Every pixel keeps its colour, and the masked pixels, and only they, are
// transparent.
TEST_F(AniListTest, ImagesOfSeveralDepthsAreReadAtTheDepthThatHoldsThemAll) {
    struct TImageSpec {
        // The number of colours the image draws with, which for a paletted image is also the
        // number of table entries filled.
        int32_t Depth, Colours;
    };
    const struct {
        const char* Name;
        std::vector<TImageSpec> Images;
        int32_t Depth;
    } files[] = {
        {"4, 4, 8 bits", {{4, 15}, {4, 15}, {8, 128}}, 8},
        {"24 bits, then 8 drawing magenta", {{24, 200}, {8, 100}}, 24},
    };
    const int32_t key = AppSettings.IcoTransColor;
    for (const auto& file : files) {
        SCOPED_TRACE(file.Name);
        uint32_t seed = 1;
        // A fixed seed makes the colours and pixels the same on every run. The comma expression
        // stores the new state and returns it without its low 8 bits, which vary least in a
        // generator of this kind.
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        // Per image, the colour value of each pixel, -1 where the mask clears it.
        std::vector<std::vector<int32_t>> expected;
        std::string icons;
        for (const TImageSpec& spec : file.Images) {
            std::vector<int32_t> colours;
            for (int32_t i = 0; i < spec.Colours; ++i)
                colours.push_back(int32_t(next() & 0xFFFFFF));
            // Each image gets the key colour as one of its ordinary colours. Pixels that draw it
            // unmasked must stay opaque, which catches a reader that simply treats the key colour
            // as transparent.
            colours[0] = key;
            TDIBSurface s;
            s.SetSize(W, H, spec.Depth);
            if (spec.Depth <= 8) {
                for (int32_t i = 0; i < spec.Colours; ++i)
                    s.ColorTable[size_t(i)] =
                        TRGBQuad{uint8_t(colours[i] >> 16), uint8_t(colours[i] >> 8), uint8_t(colours[i]), 0};
                s.UpdatePalette();
            }
            TDIBSurface mask;
            mask.SetSize(W, H, 8);
            mask.FillRect(TRect{0, 0, W, H}, 255);
            std::vector<int32_t> want;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    const uint32_t i = next() % uint32_t(spec.Colours);
                    // A paletted surface stores the index itself. Going through ColorToPixel could
                    // pick another entry of the same or a similar colour.
                    s.SetPixel(x, y, spec.Depth <= 8 ? i : s.ColorToPixel(colours[i]));
                    // Masks diagonal lines, about one pixel in seven, spread over the image so
                    // that they hit many different colours, the key colour among them where it
                    // falls on a line.
                    const bool masked = (x + y) % 7 == 0;
                    if (masked) mask.SetPixel(x, y, 0);
                    want.push_back(masked ? -1 : colours[i]);
                }
            TMemoryStream ms;
            s.SaveIcon(ms, true, -1, &mask, false, TPoint{0, 0});
            icons +=
                Chunk("icon", std::string(reinterpret_cast<const char*>(ms.Memory()), size_t(ms.GetSize())));
            expected.push_back(std::move(want));
        }
        const auto count = uint32_t(expected.size());
        WriteFileBytes(
            Dir.File("depths.ani"),
            Riff(Chunk("anih", Le32s({36, count, count, 0, 0, 0, 0, 3, 1})) + Chunk("LIST", "fram" + icons)));
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(Dir.File("depths.ani"), options, {}, false);
        ASSERT_EQ(doc.Count(), int32_t(count));
        EXPECT_EQ(doc.ReadLoss, "");
        EXPECT_EQ(doc.GetBpp(), file.Depth);
        for (int32_t f = 0; f < doc.Count(); ++f) {
            SCOPED_TRACE(f);
            TFrame& frame = *doc.GetFrameRaw(f);
            // The mask arrives as the layer's alpha plane or as the frame's transparent colour.
            TDIBSurface& shown = *frame.Layers->GetLayer(0)->GetSurface();
            // The plane counts only if the layer uses it; otherwise a pixel is transparent when it
            // equals the frame's transparent colour.
            TDIBSurface* alpha = frame.Layers->GetLayer(0)->HasAlpha() ? shown.AlphaPlane.get() : nullptr;
            int32_t wrong = 0;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    const int32_t want = expected[size_t(f)][size_t(y * W + x)];
                    const uint32_t raw = shown.GetPixel(x, y);
                    const bool clear =
                        alpha != nullptr ? alpha->GetPixel(x, y) == 0 : raw == uint32_t(frame.TransColor);
                    uint8_t r, g, b;
                    shown.PixelToRGB(raw, r, g, b);
                    // A masked pixel needs only to be transparent, whatever colour lies under it.
                    // An unmasked one has to be opaque and have exactly its original colour, put
                    // together again with blue in the high byte.
                    const bool right = want < 0 ? clear : !clear && (b << 16 | g << 8 | r) == want;
                    // The first three wrong pixels of a frame are reported one by one, and the
                    // count goes on for the rest, so a badly read image does not flood the log.
                    if (!right && wrong++ < 3) ADD_FAILURE() << x << "," << y << (want < 0 ? " masked" : "");
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

} // namespace
} // namespace vell

namespace vell {
namespace {

// The step tables of a file that is there whole must agree with its header: a sequence or rates of
// another step count, a step naming a missing image, fewer images than counted, or no header at all load
// what can be shown and say what was lost, through the reader every Open and Load uses (one box names the
// file and the loss). Files whose tables agree load without a word.
TEST_F(AniListTest, StepTablesThatDisagreeWithTheHeaderAreReported) {
    std::vector<std::string> boxes;
    // Collects the texts instead of showing boxes, so that a case can check both how many appeared
    // and what they said.
    MessageBoxHandler = [&boxes](const std::string& text, const std::string&, TMessageIcon, TMessageButtons) {
        boxes.push_back(text);
        return int32_t(mrOk);
    };
    const std::string icons[] = {Chunk("icon", Cursor(0xFF)), Chunk("icon", Cursor(0xFF00)),
                                 Chunk("icon", Cursor(0xFF0000))};
    // A list of the first n icons, with n at most 3. The header is built separately, so the two
    // can be made to disagree.
    auto images = [&](int32_t n) {
        std::string list = "fram";
        for (int32_t i = 0; i < n; ++i)
            list += icons[i];
        return Chunk("LIST", list);
    };
    // Image 2 read in part as the icon reader reads it: its colour table or its mask height is damaged.
    auto damagedSecond = [&](const std::string& icon) {
        return Chunk("LIST", "fram" + icons[0] + Chunk("icon", icon) + icons[2]);
    };
    const std::string lacks = test::IconFile(test::IconBlock(4, 16, 2, 2), 4),
                      undoubled = test::IconFile(test::IconBlock(4, 8), 4);
    const std::string lacksText = "image 2: pixels use colours the file's palette lacks";
    // An 8 x 8 32-bit icon with its mask (328 bytes in its block).
    const std::string alpha32 = test::IconFile(test::IconBlock(32, 16), 32);
    // Three images shown in six steps.
    const std::string anih = Chunk("anih", Le32s({36, 3, 6, 0, 0, 0, 0, 4, 3}));
    const std::string rate = Chunk("rate", Le32s({6, 6, 12, 12, 3, 3}));
    // Shows each image twice. With just two images in the file, the two entries naming image 2
    // drop out and 4 of the 6 steps remain.
    const std::string seq = Chunk("seq ", Le32s({0, 1, 2, 2, 1, 0}));
    const std::string noHeader = "the header (anih chunk) is missing: the steps may show in another order or "
                                 "at another speed";
    // Where tables and header disagree, the sequence decides the number of steps: 2 entries under
    // a header of 6 give 2 steps, and 6 entries under a header of 1 give 6. Entries naming missing
    // images are left out, so 0, 1, 99, 2, 1, 0 gives 5 steps. If that leaves none, as with the
    // single entry 99, the images are shown in order, which gives 3. Several losses are joined
    // with "; ", first those of the steps, then those inside images.
    struct TCase {
        const char* Name;
        std::string Body;
        int32_t Steps;
        std::string Loss;
    } cases[] = {
        {"six steps as counted", anih + rate + seq + images(3), 6, ""},
        {"one step per image", Chunk("anih", Le32s({36, 3, 3, 0, 0, 0, 0, 4, 1})) + images(3), 3, ""},
        {"a sequence of 2 of 6 steps", anih + rate + Chunk("seq ", Le32s({2, 1})) + images(3), 2,
         std::string("the header counts 6 steps where the step order (seq chunk) lists 2: the steps listed were read") + "; " + "the display rates (rate chunk) list 6 steps where the file has 2: steps without a rate show at the header's rate, rates without a step were left out"},
        {"a sequence of 2 of 6 steps before the header", Chunk("seq ", Le32s({2, 1})) + anih + rate + images(3), 2,
         std::string("the header counts 6 steps where the step order (seq chunk) lists 2: the steps listed were read") + "; " + "the display rates (rate chunk) list 6 steps where the file has 2: steps without a rate show at the header's rate, rates without a step were left out"},
        {"rates of 1 of 6 steps", anih + Chunk("rate", Le32s({6})) + seq + images(3), 6, "the display rates (rate chunk) list 1 step where the file has 6: steps without a rate show at the header's rate"},
        {"a header of 1 step over tables of 6", Chunk("anih", Le32s({36, 3, 1, 0, 0, 0, 0, 4, 3})) + rate + seq + images(3),
         6, "the header counts 1 step where the step order (seq chunk) lists 6: the steps listed were read"},
        {"a step order announced and missing", Chunk("anih", Le32s({36, 3, 3, 0, 0, 0, 0, 4, 3})) + images(3), 3,
         "the header announces a step order (seq chunk) that the file does not hold: the images show in order"},
        {"fewer steps than images and no order", Chunk("anih", Le32s({36, 3, 2, 0, 0, 0, 0, 4, 1})) + images(3), 2,
         "the header counts 2 steps for 3 images and no step order: image 3 is never shown"},
        {"one step for three images and no order", Chunk("anih", Le32s({36, 3, 1, 0, 0, 0, 0, 4, 1})) + images(3), 1,
         "the header counts 1 step for 3 images and no step order: images 2-3 are never shown"},
        {"one step for two images and no order", Chunk("anih", Le32s({36, 2, 1, 0, 0, 0, 0, 4, 1})) + images(2), 1,
         "the header counts 1 step for 2 images and no step order: image 2 is never shown"},
        {"a header of 1 image over 3", Chunk("anih", Le32s({36, 1, 3, 0, 0, 0, 0, 4, 1})) + images(3), 3,
         "the header counts 1 image where the file holds 3: the steps may show other images"},
        {"the last icon chunk 4 bytes short of its image",
         Chunk("anih", Le32s({36, 3, 3, 0, 0, 0, 0, 4, 1})) +
             Chunk("LIST", "fram" + icons[0] + icons[1] + Chunk("icon", alpha32.substr(0, alpha32.size() - 4)) +
                               alpha32.substr(alpha32.size() - 4)),
         3,
         "the sizes of the image list and its images do not add up: 4 bytes after the last image could not be "
         "read; image 3: the image lacks 4 of its 328 bytes (its transparency mask is cut short, or bytes "
         "before it are lost); it was read without its mask"},
        {"a step naming image 99", anih + rate + Chunk("seq ", Le32s({0, 1, 99, 2, 1, 0})) + images(3), 5,
         "1 of 6 steps names an image the file does not hold: it was left out"},
        {"steps naming images 98 and 99", anih + rate + Chunk("seq ", Le32s({0, 98, 99, 2, 1, 0})) + images(3), 4,
         "2 of 6 steps name images the file does not hold: they were left out"},
        {"the one step naming image 99",
         Chunk("anih", Le32s({36, 3, 1, 0, 0, 0, 0, 4, 3})) + Chunk("seq ", Le32s({99})) + images(3), 3,
         "the one step names an image the file does not hold: it was left out"},
        {"two images where the header counts three", anih + rate + seq + images(2), 4,
         "image 3 of 3 could not be read"},
        {"no header", images(3), 3, noHeader},
        {"no header over its tables", rate + seq + images(3), 6, noHeader},
        {"image 2 whole", anih + rate + seq + damagedSecond(test::IconFile(test::IconBlock(4, 16), 4)), 6,
         ""},
        {"image 2's entry giving its header alone",
         anih + rate + seq + damagedSecond(test::EntrySized(test::IconFile(test::IconBlock(4, 16), 4), 40)), 6, ""},
        {"image 2 lacks colours", anih + rate + seq + damagedSecond(lacks), 6, lacksText},
        {"image 2's mask height not doubled", anih + rate + seq + damagedSecond(undoubled), 6,
         "image 2: the image's bitmap height (8) is not doubled for its mask where the directory says 8 x 8; "
         "it was read at that size"},
        {"image 2 lacks colours under a short sequence",
         anih + rate + Chunk("seq ", Le32s({2, 1})) + damagedSecond(lacks), 2,
         std::string("the header counts 6 steps where the step order (seq chunk) lists 2: the steps listed were read") + "; " + "the display rates (rate chunk) list 6 steps where the file has 2: steps without a rate show at the header's rate, rates without a step were left out" + "; " + lacksText},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Dir.File("steps.ani");
        WriteFileBytes(path, Riff(c.Body));
        // The handler gathers texts across all cases, so the list is emptied for each one to make
        // the count below belong to this file.
        boxes.clear();
        TFrameList doc;
        TSaveOption options;
        // The fifth argument is passed in this test alone, the one that expects a box about the
        // loss.
        doc.LoadFromFile(path, options, {}, false, true);
        EXPECT_EQ(doc.Count(), c.Steps);
        EXPECT_EQ(doc.ReadLoss, c.Loss);
        if (c.Loss.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            // The box has to start with the path and the full loss text; anything after that is
            // left open.
            EXPECT_EQ(boxes[0].rfind(path + " could not be read whole: " + c.Loss, 0), 0u) << boxes[0];
        }
    }
    MessageBoxHandler = {};
}

} // namespace
} // namespace vell
