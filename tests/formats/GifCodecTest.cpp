// The GIF codec: the model read and written, LZW, extensions, and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "GifTestSupport.h"
#include "TestSupport.h"
#include "formats/GifLzw.h"

using namespace vell;
using namespace vell::test;

namespace {

std::string ErrorOf(const std::vector<uint8_t>& bytes, TGIFImage* into = nullptr) {
    TGIFImage local;
    TGIFImage& gif = into != nullptr ? *into : local;
    try {
        LoadBytes(gif, bytes);
    } catch (const GIFException& e) {
        return e.what();
    }
    return "";
}

void ExpectSameFrame(TGIFSubImage& a, TGIFSubImage& b) {
    EXPECT_EQ(a.Left, b.Left);
    EXPECT_EQ(a.Top, b.Top);
    EXPECT_EQ(a.Width, b.Width);
    EXPECT_EQ(a.Height, b.Height);
    EXPECT_EQ(a.IsInterlaced(), b.IsInterlaced());
    EXPECT_EQ(a.Data, b.Data);
    EXPECT_EQ(a.ColorMap.Count, b.ColorMap.Count);
    for (int32_t i = 0; i < a.ColorMap.Count; ++i)
        EXPECT_EQ(a.ColorMap.Entries[size_t(i)], b.ColorMap.Entries[size_t(i)]);
    EXPECT_EQ(a.TransparentIndex(), b.TransparentIndex());
}

} // namespace

TEST(GifLzw, RoundTripsEveryCodeSizeAndTableReset) {
    std::mt19937 random(7);
    // Noise fills the table and forces clear codes; runs grow long strings; both with interlacing.
    for (int32_t bits = 1; bits <= 8; ++bits)
        for (bool interlaced : {false, true})
            for (int32_t kind = 0; kind < 2; ++kind) {
                const int32_t w = 131, h = 97;
                std::vector<uint8_t> pixels(size_t(w * h));
                for (size_t i = 0; i < pixels.size(); ++i)
                    pixels[i] =
                        kind == 0 ? uint8_t(random() % (1u << bits)) : uint8_t((i / 500) % (1u << bits));
                TMemoryStream stream;
                const int32_t minCode = std::max(bits, 2);
                GIFLzwEncode(stream, pixels.data(), w, h, interlaced, minCode, 1 << bits);
                // Join the sub-blocks.
                const std::vector<uint8_t>& raw = stream.Data();
                ASSERT_EQ(raw[0], minCode);
                std::vector<uint8_t> data;
                size_t at = 1;
                while (raw[at] != 0) {
                    ASSERT_LE(raw[at], 255);
                    data.insert(data.end(), raw.begin() + long(at) + 1, raw.begin() + long(at) + 1 + raw[at]);
                    at += raw[at] + 1u;
                }
                EXPECT_EQ(at + 1, raw.size()) << "one terminator ends the data";
                std::vector<uint8_t> decoded(pixels.size(), 0xEE);
                TGIFLzwDecodeResult r =
                    GIFLzwDecode(data.data(), data.size(), minCode, decoded.data(), w, h, interlaced, 0xEE);
                EXPECT_FALSE(r.RanOut);
                ASSERT_EQ(decoded, pixels)
                    << "bits " << bits << " interlaced " << interlaced << " kind " << kind;
                // The data proves itself a coding of exactly these pixels, and of no others.
                const TGIFLzwDecodeResult walked = GIFLzwCheck(data.data(), data.size(), minCode, w, h);
                EXPECT_TRUE(walked.Complete && walked.Filled && r.Complete);
                std::vector<uint8_t> scratch;
                EXPECT_TRUE(GIFLzwCodes(data.data(), data.size(), minCode, pixels.data(), w, h, interlaced, scratch));
                for (const size_t at : {size_t(0), pixels.size() / 2, pixels.size() - 1}) {
                    std::vector<uint8_t> other = pixels;
                    other[at] = uint8_t((other[at] + 1) % (1u << bits));
                    EXPECT_FALSE(GIFLzwCodes(data.data(), data.size(), minCode, other.data(), w, h, interlaced, scratch))
                        << "bits " << bits << " interlaced " << interlaced << " kind " << kind << " at " << at;
                }
            }
}

TEST(GifLzw, WholeFramesAndClippedFramesDecodeAlikeWhenTheDataEndsEarly) {
    // A whole frame is decoded by copying strings from its own rows; a clip row by row. Cut short
    // anywhere, both keep the same pixels, give the fill to the rest and both see the data run out.
    std::mt19937 random(11);
    const int32_t w = 67, h = 41;
    std::vector<uint8_t> pixels(size_t(w * h));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 300 < 150 ? uint8_t(random() % 16) : uint8_t((i / 37) % 16);
    TMemoryStream stream;
    GIFLzwEncode(stream, pixels.data(), w, h, false, 4, 16);
    const std::vector<uint8_t>& raw = stream.Data();
    std::vector<uint8_t> data;
    for (size_t at = 1; raw[at] != 0; at += raw[at] + 1u)
        data.insert(data.end(), raw.begin() + long(at) + 1, raw.begin() + long(at) + 1 + raw[at]);
    for (const double part : {0.05, 0.33, 0.5, 0.71, 0.9}) {
        const size_t size = size_t(double(data.size()) * part);
        std::vector<uint8_t> whole(pixels.size(), 0x11);
        const TGIFLzwDecodeResult a = GIFLzwDecode(data.data(), size, 4, whole.data(), w, h, false, 0xEE);
        // All columns, and a window inside the frame.
        for (const TGIFDecodeClip clip :
             {TGIFDecodeClip{0, 0, w, h - 1}, TGIFDecodeClip{5, 3, w - 9, h - 7}}) {
            std::vector<uint8_t> clipped(size_t(clip.Width * clip.Height), 0x22);
            const TGIFLzwDecodeResult b =
                GIFLzwDecode(data.data(), size, 4, clipped.data(), w, h, false, 0xEE, &clip);
            EXPECT_TRUE(a.RanOut && b.RanOut) << part;
            EXPECT_EQ(a.NoBitsLeft, b.NoBitsLeft) << part;
            EXPECT_FALSE(a.Filled || b.Filled) << part;
            for (int32_t y = 0; y < clip.Height; ++y)
                EXPECT_TRUE(std::equal(clipped.begin() + long(y * clip.Width),
                                       clipped.begin() + long((y + 1) * clip.Width),
                                       whole.begin() + long((y + clip.Top) * w + clip.Left)))
                    << part << " row " << y;
        }
        // What the data reached is the picture's, the rest is the fill.
        const auto reached = size_t(std::find(whole.begin(), whole.end(), 0xEE) - whole.begin());
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + long(reached), pixels.begin())) << part;
        EXPECT_TRUE(std::all_of(whole.begin() + long(reached), whole.end(), [](uint8_t v) { return v == 0xEE; }))
            << part;
        // Walking the codes alone sees the same.
        const TGIFLzwDecodeResult c = GIFLzwCheck(data.data(), size, 4, w, h);
        EXPECT_TRUE(c.RanOut && !c.Filled && c.NoBitsLeft == a.NoBitsLeft) << part;
    }
}

TEST(GifLzw, DecodesAKnownStreamAndRefusesCodesOutOfRange) {
    // Clear, 1, 1 (string 6 = "1 1"), 6, end: pixels 1 1 1 1 ... at 3 bits then 4 after code 7 is made.
    std::vector<uint8_t> ok = PackCodes({{4, 3}, {1, 3}, {6, 3}, {5, 3}});
    std::vector<uint8_t> pixels(4, 9);
    GIFLzwDecode(ok.data(), ok.size(), 2, pixels.data(), 4, 1, false, 9);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 1, 1, 9})) << "code 6 is the one being made: 1 then 1 1";

    // A code beyond the next free slot, and a string code right after a clear.
    for (const auto& codes : {std::vector<std::pair<int32_t, int32_t>>{{4, 3}, {1, 3}, {7, 3}},
                              std::vector<std::pair<int32_t, int32_t>>{{4, 3}, {6, 3}}}) {
        std::vector<uint8_t> bad = PackCodes(codes);
        std::vector<uint8_t> out(16);
        try {
            GIFLzwDecode(bad.data(), bad.size(), 2, out.data(), 4, 4, false, 0);
            ADD_FAILURE() << "accepted";
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), "Invalid LZW code");
        }
    }
}

TEST(GifCodec, RoundTripOfTheModel) {
    TGIFImage gif;
    gif.Header.Width = 40;
    gif.Header.Height = 30;
    for (int32_t i = 0; i < 5; ++i)
        gif.Header.ColorMap.AppendColor(0x102030 * (i + 1));
    gif.Header.BackgroundIndex = 2;
    auto* loop = new TGIFAppExtNSLoop(nullptr);
    std::unique_ptr<TGIFExtension> loopOwner(loop);
    // Frame 0: global table, loop and comment; frame 1: local table, interlaced, transparent,
    // disposal 2; frame 2: local 2-colour table, every disposal in turn on later frames.
    TGIFSubImage* f0 = AddRawFrame(gif, 0, 0, 40, 30, Ramp(1200, 5));
    loop->Frame = f0;
    loop->LoopCount = 3;
    f0->Extensions.AddItem(std::move(loopOwner));
    auto comment = std::make_unique<TGIFCommentExtension>(f0);
    comment->Lines = {"first line", std::string(300, 'x'), "", "last"};
    f0->Extensions.AddItem(std::move(comment));
    TGIFSubImage* f1 = AddRawFrame(gif, 5, 7, 17, 13, Ramp(17 * 13, 200, 3), std::vector<int32_t>(200, 0));
    for (int32_t i = 0; i < 200; ++i)
        f1->ColorMap.Entries[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
    f1->SetInterlacedFlag(true);
    auto gce = std::make_unique<TGIFGraphicControlExtension>(f1);
    gce->SetDisposalMethod(2);
    gce->SetDelayTime(12);
    gce->SetHasTransparency(true);
    gce->SetTransparentIndex(199);
    f1->Extensions.AddItem(std::move(gce));
    for (int32_t d = 0; d < 8; ++d) {
        TGIFSubImage* f = AddRawFrame(gif, d, 0, 3, 2, {0, 1, 1, 0, 1, 1}, {0x0000FF, 0xFFFFFF});
        auto control = std::make_unique<TGIFGraphicControlExtension>(f);
        control->SetDisposalMethod(uint8_t(d));
        control->SetDelayTime(uint16_t(100 + d));
        f->Extensions.AddItem(std::move(control));
    }

    const std::vector<uint8_t> bytes = SaveBytes(gif);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    // 5 global colours: size bits 2, 8 entries written.
    EXPECT_EQ(bytes[10] & 7, 2);
    EXPECT_EQ(bytes[10] & 0x80, 0x80);

    TGIFImage back;
    std::vector<std::string> warnings;
    LoadBytes(back, bytes, &warnings);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(back.Images.Count(), gif.Images.Count());
    EXPECT_EQ(back.Header.ColorMap.Count, 8);
    EXPECT_EQ(back.Header.ColorMap.GetColorAt(4), 0x102030 * 5);
    EXPECT_EQ(back.Header.ColorMap.GetColorAt(5), 0);
    EXPECT_EQ(back.GetBackgroundIndex(), 2);
    for (int32_t i = 0; i < gif.Images.Count(); ++i) {
        TGIFSubImage& a = *gif.Images.Items(i);
        TGIFSubImage& b = *back.Images.Items(i);
        if (i == 0) {
            EXPECT_EQ(b.ColorMap.Count, 0);
            EXPECT_EQ(a.Data, b.Data);
        } else if (i == 1) {
            EXPECT_EQ(b.ColorMap.Count, 256) << "padded to a power of two";
            EXPECT_EQ(b.ColorMap.Entries[199], a.ColorMap.Entries[199]);
            EXPECT_EQ(a.Data, b.Data);
            EXPECT_TRUE(b.IsInterlaced());
            EXPECT_EQ(b.TransparentIndex(), 199);
            EXPECT_EQ(b.GraphicControlExtension->GetDisposalMethod(), 2);
            EXPECT_EQ(b.GraphicControlExtension->GetDelayTime(), 12);
        } else {
            ExpectSameFrame(a, b);
            EXPECT_EQ(b.GraphicControlExtension->GetDisposalMethod(), i - 2);
            EXPECT_EQ(b.GraphicControlExtension->GetDelayTime(), 100 + i - 2);
        }
    }
    auto* loopBack = back.Images.Items(0)->Extensions.Find<TGIFAppExtNSLoop>();
    ASSERT_NE(loopBack, nullptr);
    EXPECT_EQ(loopBack->LoopCount, 3);
    auto* commentBack = back.Images.Items(0)->Extensions.Find<TGIFCommentExtension>();
    ASSERT_NE(commentBack, nullptr);
    // A line over 255 bytes comes back as two; an empty line is not written at all.
    EXPECT_EQ(commentBack->Lines,
              (std::vector<std::string>{"first line", std::string(255, 'x'), std::string(45, 'x'), "last"}));
    // The file we read is written again byte for byte.
    EXPECT_EQ(SaveBytes(back), SaveBytes(gif));
}

TEST(GifCodec, FramesCodedOnSeveralThreadsWriteTheSameFile) {
    // Frames of different sizes, tables and interlacing; the last but one is empty.
    auto build = [](TGIFImage& gif, uint8_t badPixel) {
        gif.Header.Width = 64;
        gif.Header.Height = 48;
        for (int32_t i = 0; i < 16; ++i)
            gif.Header.ColorMap.AppendColor(0x0F0F0F * i);
        for (int32_t f = 0; f < 9; ++f) {
            const int32_t w = 64 - f * 5, h = 48 - f * 3;
            std::vector<uint8_t> pixels = Ramp(w * h, f % 2 == 0 ? 16 : 100, f);
            TGIFSubImage* frame = AddRawFrame(
                gif, f, f, w, h, pixels, f % 2 == 0 ? std::vector<int32_t>{} : std::vector<int32_t>(100, 7));
            frame->SetInterlacedFlag(f % 3 == 0);
            AddControl(frame, 1, -1, uint16_t(f));
        }
        AddControl(AddRawFrame(gif, 0, 0, 0, 0, {}), 1, -1);
        TGIFSubImage* last = AddRawFrame(gif, 0, 0, 8, 8, std::vector<uint8_t>(64, 3));
        last->Data[40] = badPixel;
    };
    std::vector<uint8_t> one;
    for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TThreadSettings settings(threads, 1);
        TGIFImage gif;
        build(gif, 5);
        const std::vector<uint8_t> bytes = SaveBytes(gif);
        if (one.empty()) one = bytes;
        EXPECT_EQ(bytes, one);
        TGIFImage back;
        LoadBytes(back, bytes);
        ASSERT_EQ(back.Images.Count(), gif.Images.Count() - 1);
        for (int32_t i = 0; i < back.Images.Count(); ++i)
            EXPECT_EQ(back.Images.Items(i)->Data, gif.Images.Items(i < 9 ? i : i + 1)->Data) << "frame " << i;
        // A pixel outside the tables fails the save on whichever thread codes it.
        TGIFImage bad;
        build(bad, 200);
        TMemoryStream stream;
        EXPECT_THROW(bad.SaveToStream(stream), GIFException);
    }
}

TEST(GifCodec, MinimumCodeSizeFollowsTheTables) {
    TGIFImage gif;
    AddRawFrame(gif, 0, 0, 4, 1, {0, 1, 1, 0}, {0, 0xFFFFFF});
    TGIFSubImage* global = AddRawFrame(gif, 0, 0, 4, 1, {0, 1, 2, 3});
    gif.Header.ColorMap.LoadQuads(std::array<TRGBQuad, 4>{}.data(), 4);
    global->Data = {0, 1, 2, 3};
    const std::vector<uint8_t> bytes = SaveBytes(gif);
    // Frame 0: descriptor, local table of 2 entries, then a minimum code size of 2.
    size_t at = 6 + 7 + 12;
    ASSERT_EQ(bytes[at], ',');
    EXPECT_EQ(bytes[at + 9], 0x80);
    EXPECT_EQ(bytes[at + 10 + 6], 2);
    // A pixel outside a frame's own table is refused.
    gif.Images.Items(0)->Data[0] = 2;
    TMemoryStream out;
    EXPECT_THROW(gif.SaveToStream(out), GIFException);
}

TEST(GifCodec, ReadingQuirks) {
    const std::vector<uint8_t> pixel = ImageBlock(1, 1, 2, PackCodes({{4, 3}, {1, 3}, {5, 3}}));
    // Four bytes of anything before the signature; any version.
    for (const char* version : {"87a", "89a", "12z"}) {
        std::vector<uint8_t> file = GifFile(1, 1, 1, pixel);
        std::copy(version, version + 3, file.begin() + 3);
        file.insert(file.begin(), {'a', 'b', 'c', 'd'});
        TGIFImage gif;
        LoadBytes(gif, file);
        ASSERT_EQ(gif.Images.Count(), 1) << version;
        EXPECT_EQ(gif.Images.Items(0)->Data, (std::vector<uint8_t>{1}));
    }
    // A zero-sized frame takes the screen's size; a frame larger than the screen stays so.
    {
        std::vector<uint8_t> zero = ImageBlock(0, 0, 2, {});
        std::vector<uint8_t> big = ImageBlock(9, 9, 2, {});
        std::vector<uint8_t> body = zero;
        body.insert(body.end(), big.begin(), big.end());
        TGIFImage gif;
        std::vector<std::string> warnings;
        LoadBytes(gif, GifFile(3, 2, 1, body), &warnings);
        ASSERT_EQ(gif.Images.Count(), 2);
        EXPECT_EQ(gif.Images.Items(0)->Width, 3);
        EXPECT_EQ(gif.Images.Items(0)->Height, 2);
        EXPECT_EQ(gif.Images.Items(1)->Width, 9);
        EXPECT_EQ(gif.GetWidth(), 3);
        // Neither frame has data: both decoders ask for bits after the terminator, and no pixel was given.
        EXPECT_EQ(warnings, (std::vector<std::string>{
                                "Image exceeds Logical Screen size", "Decoder bit buffer under-run",
                                "The frame's image data ends before all its pixels are given",
                                "Decoder bit buffer under-run",
                                "The frame's image data ends before all its pixels are given"}));
    }
    // A comment after the last image makes an empty frame. Without the trailer after it the file is cut:
    // the comment makes no frame, and the cut is told.
    {
        std::vector<uint8_t> body = pixel;
        body.insert(body.end(), {'!', 0xFE, 2, 'h', 'i', 0});
        TGIFImage gif;
        std::vector<std::string> warnings;
        LoadBytes(gif, GifFile(1, 1, 1, body), &warnings);
        ASSERT_EQ(gif.Images.Count(), 2);
        EXPECT_TRUE(gif.Images.Items(1)->Empty());
        EXPECT_EQ(gif.Images.Items(1)->Extensions.Find<TGIFCommentExtension>()->Lines,
                  (std::vector<std::string>{"hi"}));
        EXPECT_TRUE(warnings.empty());
        TGIFImage cut;
        LoadBytes(cut, GifFile(1, 1, 1, body, false), &warnings);
        EXPECT_EQ(cut.Images.Count(), 1);
        EXPECT_EQ(warnings, (std::vector<std::string>{"Premature end of data"}));
    }
    // Data that ends inside the image leaves the transparent index in the rest; 87a-style files
    // without graphic control leave 0.
    for (bool transparent : {false, true}) {
        std::vector<uint8_t> body;
        if (transparent) body = {'!', 0xF9, 4, 1, 0, 0, 3, 0};
        // 4 x 2 pixels, only one coded, then the file ends.
        std::vector<uint8_t> image = ImageBlock(4, 2, 2, PackCodes({{4, 3}, {1, 3}}), false);
        body.insert(body.end(), image.begin(), image.end());
        TGIFImage gif;
        LoadBytes(gif, GifFile(4, 2, 2, body, false));
        ASSERT_EQ(gif.Images.Count(), 1);
        const uint8_t rest = transparent ? 3 : 0;
        EXPECT_EQ(gif.Images.Items(0)->Data,
                  (std::vector<uint8_t>{1, rest, rest, rest, rest, rest, rest, rest}));
    }
}

// A graphic control block's fields come from its first sub-block, whatever length its writer gave it; a
// length byte is refused only where it takes in the next block (read with 4 bytes the block ends and the
// image follows), a terminator missing where the image follows stops the reading, and sub-blocks past the
// fields are skipped with a warning (a length byte standing where the terminator belongs, the image right
// after it, is read as the terminator).
TEST(GifCodec, GraphicControlBlockOfAnotherLengthIsReadUnlessItTakesInTheNextBlock) {
    const std::vector<uint8_t> pixel = ImageBlock(1, 1, 2, PackCodes({{4, 3}, {1, 3}, {5, 3}}));
    const std::string skipped = "A graphic control block holds more than its fields";
    const struct {
        std::vector<uint8_t> Control;
        std::string Error;
        std::vector<std::string> Warnings;
    } cases[] = {
        {{'!', 0xF9, 4, 1, 0, 0, 3, 0}, "", {}},
        {{'!', 0xF9, 2, 1, 0, 0}, "", {}},
        {{'!', 0xF9, 6, 1, 0, 0, 3, 9, 9, 0}, "", {}},
        {{'!', 0xF9, 5, 1, 0, 0, 3, 0, 0}, "", {}},
        {{'!', 0xF9, 4, 1, 0, 0, 3, 2, 7, 7, 0}, "", {skipped}},
        {{'!', 0xF9, 4, 1, 0, 0, 3, uint8_t(pixel.size() - 3)}, "", {skipped}},
        {{'!', 0xF9, 255, 1, 0, 0, 3, 0}, "Damaged GIF data: a block's length byte takes in the blocks after it", {}},
        {{'!', 0xF9, 5, 1, 0, 0, 3, 0}, "Damaged GIF data: a block's length byte takes in the blocks after it", {}},
        {{'!', 0xF9, 4, 1, 0, 0, 3},
         "Damaged GIF data: a block's data runs on over the blocks after it (its terminator is missing)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Control));
        std::vector<uint8_t> body = c.Control;
        body.insert(body.end(), pixel.begin(), pixel.end());
        TGIFImage gif;
        EXPECT_EQ(ErrorOf(GifFile(1, 1, 2, body), &gif), c.Error);
        if (!c.Error.empty()) continue;
        std::vector<std::string> warnings;
        LoadBytes(gif, GifFile(1, 1, 2, body), &warnings);
        ASSERT_EQ(gif.Images.Count(), 1);
        EXPECT_EQ(gif.Images.Items(0)->Data, (std::vector<uint8_t>{1}));
        EXPECT_TRUE(gif.Images.Items(0)->Transparent);
        EXPECT_EQ(warnings, c.Warnings);
        // Written back as the 4-byte block of its kind.
        const std::vector<uint8_t> saved = SaveBytes(gif);
        const std::vector<uint8_t> control = {'!', 0xF9, 4};
        EXPECT_NE(std::search(saved.begin(), saved.end(), control.begin(), control.end()), saved.end());
    }
}

// Image data that goes on past its end code into further sub-blocks: when the next sub-block's length byte
// is where a block of the file stands, the terminator is missing and the blocks after it were read as data.
// Reading stops there with a warning; other bytes after the end code are only padding.
TEST(GifCodec, ImageDataRunningOnOverTheNextBlocksIsDamage) {
    const std::vector<uint8_t> codes = PackCodes({{4, 3}, {1, 3}, {5, 3}});
    const std::vector<uint8_t> second = ImageBlock(1, 1, 2, codes);
    const std::string runsOn =
        "Damaged GIF data: a block's data runs on over the blocks after it (its terminator is missing)";
    const struct {
        const char* Name;
        std::vector<uint8_t> First;
        int32_t Frames;
        std::vector<std::string> Warnings;
    } cases[] = {
        {"terminated", ImageBlock(1, 1, 2, codes), 2, {}},
        // The next frame's descriptor is read as a sub-block that runs past the file's end.
        {"terminator missing", ImageBlock(1, 1, 2, codes, false), 1, {"Premature end of data", runsOn}},
        // A sub-block of padding after the end code, then the terminator.
        {"padding after the end", [&] {
             std::vector<uint8_t> b = ImageBlock(1, 1, 2, codes, false);
             b.insert(b.end(), {2, 0, 0, 0});
             return b;
         }(), 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> body = c.First;
        body.insert(body.end(), second.begin(), second.end());
        TGIFImage gif;
        std::vector<std::string> warnings;
        LoadBytes(gif, GifFile(1, 1, 2, body), &warnings);
        EXPECT_EQ(gif.Images.Count(), c.Frames);
        EXPECT_EQ(warnings, c.Warnings);
        ASSERT_GE(gif.Images.Count(), 1);
        EXPECT_EQ(gif.Images.Items(0)->Data, (std::vector<uint8_t>{1}));
    }
}

TEST(GifCodec, ApplicationAndUnknownExtensionsAreKept) {
    // An unknown application (kept byte for byte) and the older loop identifier.
    std::vector<uint8_t> body = {'!', 0xFF, 11};
    for (char c : std::string("XYZWARE1.0Q"))
        body.push_back(uint8_t(c));
    body.insert(body.end(), {3, 9, 8, 7, 1, 42, 0});
    body.insert(body.end(), {'!', 0xFF, 11});
    for (char c : std::string("ANIMEXTS1.0"))
        body.push_back(uint8_t(c));
    body.insert(body.end(), {3, 1, 5, 0, 5, 2, 0, 1, 0, 0, 0});
    // An extension of a label no class reads is kept by its sub-blocks.
    body.insert(body.end(), {'!', 0x33, 2, 'h', 'i', 3, 'x', 'y', 'z', 0});
    std::vector<uint8_t> image = ImageBlock(1, 1, 2, PackCodes({{4, 3}, {1, 3}, {5, 3}}));
    body.insert(body.end(), image.begin(), image.end());
    const std::vector<uint8_t> file = GifFile(1, 1, 1, body);
    TGIFImage gif;
    std::vector<std::string> keptWarnings;
    LoadBytes(gif, file, &keptWarnings);
    EXPECT_TRUE(keptWarnings.empty());
    ASSERT_EQ(gif.Images.Count(), 1);
    TGIFSubImage& f = *gif.Images.Items(0);
    ASSERT_EQ(f.Extensions.Count(), 3);
    auto* label = dynamic_cast<TGIFUnknownExtension*>(f.Extensions.Items(2));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Label, 0x33);
    EXPECT_EQ(label->Blocks, (std::vector<std::vector<uint8_t>>{{'h', 'i'}, {'x', 'y', 'z'}}));
    auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(f.Extensions.Items(0));
    ASSERT_NE(unknown, nullptr);
    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(f.Extensions.Items(1));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->LoopCount, 5);
    EXPECT_EQ(loop->BufferSize, 256u);
    EXPECT_EQ(loop->IdentifierText(), "ANIMEXTS1.0");
    // Written back unchanged (the min code size is rewritten as 2 and the data alike here).
    EXPECT_EQ(SaveBytes(gif), file);

    // A block of 10 bytes is an application of its own, kept; one longer than 11 names its application in
    // the first 11 and keeps the rest. Both read without a word and are written back as they were.
    for (uint8_t size : {10, 14}) {
        std::vector<uint8_t> odd = {'!', 0xFF, size};
        for (char c : std::string("NETSCAPE2.0XYZ").substr(0, size))
            odd.push_back(uint8_t(c));
        odd.insert(odd.end(), {3, 1, 7, 0, 0});
        odd.insert(odd.end(), image.begin(), image.end());
        const std::vector<uint8_t> oddFile = GifFile(1, 1, 1, odd);
        TGIFImage read;
        std::vector<std::string> warnings;
        LoadBytes(read, oddFile, &warnings);
        EXPECT_TRUE(warnings.empty()) << int(size);
        ASSERT_EQ(read.Images.Count(), 1);
        TGIFExtension* ext = read.Images.Items(0)->Extensions.Items(0);
        if (size == 10) {
            EXPECT_NE(dynamic_cast<TGIFUnknownAppExtension*>(ext), nullptr);
        } else {
            auto* longLoop = dynamic_cast<TGIFAppExtNSLoop*>(ext);
            ASSERT_NE(longLoop, nullptr);
            EXPECT_EQ(longLoop->LoopCount, 7);
        }
        EXPECT_EQ(SaveBytes(read), oddFile) << int(size);
    }
    // A longer loop sub-block: the rest of it is skipped.
    std::vector<uint8_t> longSub = {'!', 0xFF, 11};
    for (char c : std::string("NETSCAPE2.0"))
        longSub.push_back(uint8_t(c));
    longSub.insert(longSub.end(), {6, 1, 9, 0, 0xAA, 0xBB, 0xCC, 0});
    longSub.insert(longSub.end(), image.begin(), image.end());
    TGIFImage longRead;
    std::vector<std::string> longWarnings;
    LoadBytes(longRead, GifFile(1, 1, 1, longSub), &longWarnings);
    EXPECT_TRUE(longWarnings.empty());
    ASSERT_EQ(longRead.Images.Count(), 1);
    auto* longLoop = dynamic_cast<TGIFAppExtNSLoop*>(longRead.Images.Items(0)->Extensions.Items(0));
    ASSERT_NE(longLoop, nullptr);
    EXPECT_EQ(longLoop->LoopCount, 9);
}

TEST(GifCodec, BrokenFilesRaiseClearErrors) {
    const std::vector<uint8_t> pixel = ImageBlock(1, 1, 2, PackCodes({{4, 3}, {1, 3}, {5, 3}}));
    struct TCase {
        const char* Name;
        std::vector<uint8_t> File;
        const char* Message;
    };
    std::vector<uint8_t> shortTable = GifFile(1, 1, 3, {}, false);
    shortTable.resize(6 + 7 + 10);
    std::vector<uint8_t> shortDescriptor = GifFile(1, 1, 1, {',', 0, 0, 0, 0, 1}, false);
    std::vector<uint8_t> outOfRange =
        GifFile(2, 2, 1, ImageBlock(2, 2, 2, PackCodes({{4, 3}, {0, 3}, {7, 3}})));
    std::vector<uint8_t> badCodeSize = GifFile(2, 2, 1, ImageBlock(2, 2, 12, {1, 2, 3}));
    std::vector<uint8_t> appSize =
        GifFile(1, 1, 1, {'!', 0xFF, 9, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0});
    std::vector<uint8_t> loopShort = Bytes("!\xFF\x0BNETSCAPE2.0");
    loopShort.insert(loopShort.end(), {2, 1, 0, 0});
    const std::vector<TCase> cases = {
        {"signature", Bytes("GIF89a"), "Premature end of data"},
        {"not a gif", Bytes("PNG0123456789abcdef"), "Invalid GIF signature"},
        {"short table", shortTable, "Premature end of data"},
        {"short descriptor", shortDescriptor, "Premature end of data"},
        {"code out of range", outOfRange, "Invalid LZW code"},
        {"code size 12", badCodeSize, "Invalid GIF data"},
        // A label no class reads, whose sub-blocks run past the end: the label itself is damage.
        {"unknown label", GifFile(1, 1, 1, {'!', 0x33, 9, 'a'}), "Unknown extension type"},
        {"application size", appSize, "Unsupported Application Extension block size"},
        {"loop sub-block", GifFile(1, 1, 1, loopShort), "Invalid GIF data"},
        {"comment cut", GifFile(1, 1, 1, {'!', 0xFE, 9, 'a'}, false), "Premature end of data"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ErrorOf(c.File), c.Message) << c.Name;

    // The frames before the failure stay, and the stream is back where loading began.
    std::vector<uint8_t> body = pixel;
    body.insert(body.end(), {'!', 0x33, 9, 'a'});
    const std::vector<uint8_t> file = GifFile(1, 1, 1, body);
    TGIFImage gif;
    TReadOnlyMemoryStream stream(file.data(), int64_t(file.size()));
    stream.SetPosition(0);
    EXPECT_THROW(gif.LoadFromStream(stream), GIFException);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(gif.Images.Count(), 1);
}

TEST(GifCodec, WarningsLetTheReadGoOn) {
    const std::vector<uint8_t> pixel = ImageBlock(1, 1, 2, PackCodes({{4, 3}, {1, 3}, {5, 3}}));
    // Data ends exactly at a code boundary with the terminator read: the decoder asks for more.
    std::vector<uint8_t> underrun = GifFile(2, 1, 1, ImageBlock(2, 1, 3, PackCodes({{8, 4}, {1, 4}})));
    // A sub-block longer than the rest of the file.
    std::vector<uint8_t> longBlock = GifFile(2, 1, 1, {',', 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 200, 0x0C}, false);
    // A byte that is no block after the last image: as the file's last byte it is a wrong trailer, else
    // what follows cannot be read.
    std::vector<uint8_t> wrongTrailer = GifFile(1, 1, 1, pixel, false);
    wrongTrailer.push_back('X');
    std::vector<uint8_t> junk = wrongTrailer;
    junk.push_back('Y');
    struct TCase {
        std::vector<uint8_t> File;
        std::vector<std::string> Warnings;
    };
    const std::vector<TCase> cases = {
        {underrun,
         {"Decoder bit buffer under-run", "The frame's image data ends before all its pixels are given"}},
        {longBlock, {"Premature end of data"}},
        {wrongTrailer, {"Invalid Image trailer"}},
        {junk, {"Unknown GIF block type", "Invalid Image trailer"}},
    };
    for (const TCase& c : cases) {
        TGIFImage gif;
        std::vector<std::string> warnings;
        LoadBytes(gif, c.File, &warnings);
        EXPECT_EQ(warnings, c.Warnings);
        EXPECT_EQ(gif.Images.Count(), 1);
    }
}

TEST(GifCodec, HugeFramesAreRefusedBeforeAllocation) {
    const int64_t old = TGIFImage::MaxPixelMemory.load();
    TGIFImage::MaxPixelMemory = 1 << 20;
    const std::vector<uint8_t> frame = ImageBlock(2000, 1000, 2, {});
    EXPECT_EQ(ErrorOf(GifFile(2000, 1000, 1, frame)), "Image too large");
    // The budget covers all frames together.
    std::vector<uint8_t> body;
    for (int32_t i = 0; i < 20; ++i) {
        const std::vector<uint8_t> small = ImageBlock(300, 200, 2, {});
        body.insert(body.end(), small.begin(), small.end());
    }
    TGIFImage gif;
    EXPECT_EQ(ErrorOf(GifFile(300, 200, 1, body), &gif), "Image too large");
    EXPECT_EQ(gif.Images.Count(), 17);
    TGIFImage::MaxPixelMemory = old;
}

TEST(GifCodec, ColorTableOperations) {
    TGIFImage gif;
    TGIFColorMap& map = gif.GetGlobalColorMap();
    EXPECT_EQ(map.IndexBits(), 0);
    EXPECT_THROW(map.GetColorAt(0), GIFException);
    map.AppendColor(0x0000FF);
    map.AppendColor(0x00FF00);
    map.AppendColor(0x0000FF);
    EXPECT_EQ(map.FindColor(0x0000FF), 2) << "searched from the end";
    map.Optimized = true;
    EXPECT_EQ(map.FindColor(0x0000FF), 0) << "an optimised table from the front";
    EXPECT_EQ(map.IndexBits(), 2);
    std::vector<std::string> warnings;
    gif.OnWarning = [&](TGIFImage&, int32_t, const std::string& m) { warnings.push_back(m); };
    EXPECT_EQ(map.GetColorAt(7), 0x0000FF);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Invalid color index"}));
    EXPECT_THROW(map.RemoveAt(3), GIFException);
    map.RemoveAt(0);
    EXPECT_EQ(map.Count, 2);
    EXPECT_FALSE(map.Optimized);
    while (map.Count < 256)
        map.AppendColor(map.Count);
    EXPECT_THROW(map.AppendColor(1), GIFException);
    gif.UseBackgroundColor(0x00FF00);
    EXPECT_EQ(gif.GetBackgroundIndex(), 0);
    EXPECT_EQ(gif.BackgroundColorValue(), 0x00FF00);
    // Screen sizes never cut frames.
    AddRawFrame(gif, 10, 5, 6, 6, std::vector<uint8_t>(36, 0));
    EXPECT_THROW(gif.SetWidth(15), GIFException);
    EXPECT_THROW(gif.SetHeight(10), GIFException);
    gif.SetWidth(16);
    EXPECT_EQ(gif.GetWidth(), 16);
}

TEST(GifCodec, FrameGeometry) {
    TGIFImage gif;
    std::vector<std::string> warnings;
    gif.OnWarning = [&](TGIFImage&, int32_t, const std::string& m) { warnings.push_back(m); };
    auto owned = std::make_unique<TGIFSubImage>(&gif);
    TGIFSubImage& f = *owned;
    gif.AddFrame(std::move(owned));
    EXPECT_TRUE(f.Empty());
    EXPECT_THROW(f.GetScanLine(0), GIFException);
    // A frame wider than the screen grows it and moves to the origin.
    f.SetBoundsRect(3, 4, 10, 6);
    EXPECT_EQ(gif.GetWidth(), 10);
    EXPECT_EQ(gif.GetHeight(), 6);
    EXPECT_EQ(f.Left, 0);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Image exceeds Logical Screen size"}));
    EXPECT_EQ(f.Data.size(), 60u);
    f.SetDescriptorValue(1, 2);
    EXPECT_EQ(f.GetDescriptorValue(1), 2);
    EXPECT_EQ(f.GetDescriptorValue(9), 0);
    f.GetScanLine(5)[9] = 7;
    EXPECT_EQ(f.GetPixelIndex(9, 5), 7);
    for (auto [x, y] : {std::pair{10, 0}, std::pair{0, 6}, std::pair{-1, 0}}) {
        try {
            f.GetPixelIndex(x, y);
            ADD_FAILURE() << x << "," << y;
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), "Invalid pixel coordinates");
        }
    }
}

TEST(GifCodec, ShortPixelBuffersReadAsZero) {
    // Size and pixels set apart: nothing is read beyond the buffer.
    TGIFImage gif;
    TGIFSubImage* f = AddRawFrame(gif, 0, 0, 50, 40, {1, 1, 1}, {0, 0xFFFFFF});
    TGIFImage back;
    LoadBytes(back, SaveBytes(gif));
    std::vector<uint8_t> expected(2000, 0);
    std::fill_n(expected.begin(), 3, 1);
    EXPECT_EQ(back.Images.Items(0)->Data, expected);
    f->Data.resize(7);
    ASSERT_NE(f->RenderBitmap(), nullptr);
    EXPECT_EQ(f->RenderBitmap()->GetPixel(49, 39), 0u);
    EXPECT_EQ(f->GetScanLine(39)[49], 0);
}

TEST(GifCodec, LoadsOnSeveralThreads) {
    TGIFImage source;
    source.Header.ColorMap.LoadQuads(std::array<TRGBQuad, 16>{}.data(), 16);
    for (int32_t i = 0; i < 5; ++i)
        AddRawFrame(source, 0, 0, 64, 64, Ramp(64 * 64, 16, i));
    auto loop = std::make_unique<TGIFAppExtNSLoop>(source.Images.Items(0));
    source.Images.Items(0)->Extensions.AddItem(std::move(loop));
    const std::vector<uint8_t> bytes = SaveBytes(source);
    std::vector<std::thread> threads;
    std::atomic<int32_t> good{0};
    for (int32_t t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int32_t i = 0; i < 20; ++i) {
                TGIFImage gif;
                LoadBytes(gif, bytes);
                if (gif.Images.Count() == 5 && gif.Images.Items(4)->Data == source.Images.Items(4)->Data &&
                    gif.Images.Items(0)->Extensions.Find<TGIFAppExtNSLoop>() != nullptr)
                    ++good;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 80);
}

// Codes past a frame's last pixel: the end code (a clear code may come first) or the data's end close a
// whole frame; a string that reaches past the last pixel, or a pixel code after it, is data for pixels
// the frame does not have. Both decoders say so alike.
TEST(GifCodec, PixelsPastTheFramesLastAreTold) {
    const struct {
        const char* Name;
        std::vector<std::pair<int32_t, int32_t>> Codes;
        bool Superfluous;
        bool Complete;
    } cases[] = {
        {"end code", {{4, 3}, {1, 3}, {2, 3}, {5, 3}}, false, true},
        {"clear, then end code", {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {5, 3}}, false, false},
        {"the data ends", {{4, 3}, {1, 3}, {2, 3}}, false, false},
        {"a pixel code", {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 3}}, true, false},
        {"a string past the last pixel", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> data = PackCodes(c.Codes);
        for (bool interlaced : {false, true}) {
            std::vector<uint8_t> pixels(2);
            const TGIFLzwDecodeResult r = GIFLzwDecode(data.data(), data.size(), 2, pixels.data(), 2, 1, interlaced, 0);
            EXPECT_EQ(r.Superfluous, c.Superfluous) << interlaced;
            EXPECT_EQ(r.Complete, c.Complete) << interlaced;
            EXPECT_EQ(pixels[0], 1);
        }
        EXPECT_EQ(GIFLzwCheck(data.data(), data.size(), 2, 2, 1).Superfluous, c.Superfluous);
    }
}
