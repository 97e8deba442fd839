// GIF files we write, read by other programs: Python's imaging library decodes the same pixels, and
// gifsicle reports the delays, loop and disposal we wrote. Skipped when a tool is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "GifTestSupport.h"
#include "TestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

// The same absolute path serves the probe in HasPil and the script run in PilLines, so the skip
// check tests the interpreter that does the decoding.
const char* const Python = "/usr/bin/python3";

// Importing the module is the test: the exit status is 0 only when both the interpreter and PIL
// load. Starting from -1 makes an unset status count as missing.
bool HasPil() {
    int status = -1;
    RunCommand(std::string(Python) + " -c 'import PIL.Image' 2>/dev/null", &status);
    return status == 0;
}

bool HasGifsicle() {
    int status = -1;
    RunCommand("gifsicle --version >/dev/null 2>&1", &status);
    return status == 0;
}

// Both builders and Compose share this screen size. BuildTransparent puts a 20x11 frame at (5, 4),
// so the screen must stay at least 25x15, because Compose does not clip.
constexpr int32_t ExternalW = 37, ExternalH = 23;

// A negative trans leaves the transparency settings untouched. The raw pointer is taken before the
// move because gce is null afterwards; the frame's extension list then holds the block.
TGIFGraphicControlExtension* AddControl(TGIFSubImage* f, uint8_t disposal, uint16_t delay,
                                        int32_t trans = -1) {
    auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
    TGIFGraphicControlExtension* raw = gce.get();
    gce->SetDisposalMethod(disposal);
    gce->SetDelayTime(delay);
    if (trans >= 0) {
        gce->SetHasTransparency(true);
        gce->SetTransparentIndex(trans);
    }
    f->Extensions.AddItem(std::move(gce));
    return raw;
}

// Every frame covers the screen and is opaque, so each decoded frame is the frame itself: global and
// local tables, interlacing, the loop and a comment, and each disposal with its own delay.
void BuildOpaque(TGIFImage& gif) {
    gif.Header.Width = ExternalW;
    gif.Header.Height = ExternalH;
    for (int32_t i = 0; i < 5; ++i)
        gif.Header.ColorMap.AppendColor(0x254060 * (i + 1) & 0xFFFFFF);
    TGIFSubImage* f0 = AddRawFrame(gif, 0, 0, ExternalW, ExternalH, Ramp(ExternalW * ExternalH, 5));
    // Both tests look for this count and the comment text below in the tools' output, so a change
    // here needs the matching change there.
    auto loop = std::make_unique<TGIFAppExtNSLoop>(f0);
    loop->LoopCount = 2;
    f0->Extensions.AddItem(std::move(loop));
    auto comment = std::make_unique<TGIFCommentExtension>(f0);
    comment->Lines = {"made by the tests"};
    f0->Extensions.AddItem(std::move(comment));
    AddControl(f0, 0, 10);
    for (int32_t d = 1; d < 8; ++d) {
        // Table sizes for d = 1 to 7 are 200, 2, 0, 64, 80, 96 and 112. The empty table at d = 3
        // makes that frame use the five global colours, hence the fallback to 5 in the ramp.
        const int32_t colors = d == 1 ? 200 : d == 2 ? 2 : d == 3 ? 0 : 16 * d;
        std::vector<int32_t> table;
        for (int32_t i = 0; i < colors; ++i)
            table.push_back((i * 0x0B1D37 + d * 0x300000) & 0xFFFFFF);
        TGIFSubImage* f = AddRawFrame(gif, 0, 0, ExternalW, ExternalH, Ramp(ExternalW * ExternalH, colors > 0 ? colors : 5, d), table);
        // Frames 1, 3, 5 and 7 are interlaced. Since f0 is image 0, d is also the image index, its
        // disposal value and, times 11, its delay.
        f->SetInterlacedFlag(d % 2 == 1);
        AddControl(f, uint8_t(d), uint16_t(d * 11));
    }
}

// Frame 0 transparent in places; frame 1 a smaller transparent frame at an offset over it.
void BuildTransparent(TGIFImage& gif) {
    gif.Header.Width = ExternalW;
    gif.Header.Height = ExternalH;
    for (int32_t i = 0; i < 16; ++i)
        gif.Header.ColorMap.AppendColor(0x102030 * i & 0xFFFFFF);
    TGIFSubImage* f0 = AddRawFrame(gif, 0, 0, ExternalW, ExternalH, Ramp(ExternalW * ExternalH, 16));
    AddControl(f0, 1, 20, 3);
    std::vector<int32_t> local;
    // The shift binds before the mask: i = 3 gives 0x3FC0000, cut to 0xFC0000.
    for (int32_t i = 0; i < 4; ++i)
        local.push_back(0x0000FF << (i * 6) & 0xFFFFFF);
    TGIFSubImage* f1 = AddRawFrame(gif, 5, 4, 20, 11, Ramp(20 * 11, 4, 1), local);
    f1->SetInterlacedFlag(true);
    AddControl(f1, 1, 30, 2);
}

// RGBA of each frame as a player composes it (disposal 0 and 1 only: keep what is there).
std::vector<std::vector<uint8_t>> Compose(TGIFImage& gif) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> canvas(size_t(ExternalW * ExternalH * 4), 0);
    for (int32_t i = 0; i < gif.Images.Count(); ++i) {
        TGIFSubImage& f = *gif.Images.Items(i);
        TGIFColorMap& map = f.ActiveColorMap();
        const int32_t trans = f.TransparentIndex();
        for (int32_t y = 0; y < f.Height; ++y)
            for (int32_t x = 0; x < f.Width; ++x) {
                const uint8_t p = f.Data[size_t(y * f.Width + x)];
                // A transparent pixel leaves the canvas as it is, so the earlier frame shows
                // through, or alpha 0 where nothing was drawn. Comparing as int32_t means a
                // negative index matches no pixel.
                if (int32_t(p) == trans) continue;
                // Frame coordinates are shifted to the screen: the first pixel of the frame at (5,
                // 4) lands at (4 * 37 + 5) * 4 = 612.
                uint8_t* out = &canvas[size_t(((y + f.Top) * ExternalW + x + f.Left) * 4)];
                const TGIFColor& c = map.Entries[p];
                out[0] = c.Red;
                out[1] = c.Green;
                out[2] = c.Blue;
                out[3] = 255;
            }
        // This stores a copy, so later frames do not alter the earlier snapshots.
        frames.push_back(canvas);
    }
    return frames;
}

// Loop and comment are printed before any seek, since PIL updates info per frame. Each frame is
// one line with no spaces inside the hex, which lets the test split it with stream extraction.
const char* const PilScript = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print("loop", im.info.get("loop", "none"))
print("comment", im.info.get("comment", b"").decode("latin-1"))
for i in range(im.n_frames):
    im.seek(i)
    print("frame", i, im.info.get("duration", 0), im.convert("RGBA").tobytes().hex())
)";

// PIL's view of a file: "loop", "comment" and one "frame" line each.
std::vector<std::string> PilLines(const std::string& script, const std::string& file) {
    std::vector<std::string> lines;
    // Error output is merged in, so a Python traceback ends up in the lines and upsets the
    // expected line count.
    std::istringstream in(RunCommand(std::string(Python) + " " + script + " " + file + " 2>&1"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Lowercase, high digit first, to match Python's bytes.hex().
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Where the composed frame is fully transparent the colour is not defined: compare alpha only.
void ExpectSameRgba(const std::string& pilHex, const std::vector<uint8_t>& expected, int32_t frame) {
    // A fatal failure here leaves only this helper, and the caller goes on to the next frame.
    // Equal lengths also keep the replacements below in range.
    ASSERT_EQ(pilHex.size(), expected.size() * 2) << "frame " << frame;
    std::string want = Hex(expected);
    std::string got = pilHex;
    for (size_t i = 0; i < expected.size(); i += 4)
        if (expected[i + 3] == 0) {
            // Each byte is two digits, so the pixel at i = 4 has its colour in digits 8 to 13; the
            // alpha digits 14 and 15 stay and are still compared.
            want.replace(i * 2, 6, "000000");
            got.replace(i * 2, 6, "000000");
        }
    EXPECT_EQ(got, want) << "frame " << frame;
}

} // namespace

TEST(GifExternal, PythonImagingDecodesWhatWeWrite) {
    if (!HasPil()) GTEST_SKIP() << "python3-pil is not installed";
    TempDir dir;
    const std::string script = dir.File("dump.py");
    WriteFileBytes(script, PilScript);
    for (int32_t which = 0; which < 2; ++which) {
        TGIFImage gif;
        which == 0 ? BuildOpaque(gif) : BuildTransparent(gif);
        const std::string file = dir.File(which == 0 ? "opaque.gif" : "transparent.gif");
        gif.SaveToFile(file);
        const std::vector<std::string> lines = PilLines(script, file);
        // Two header lines plus one per frame: 10 for the opaque file, 4 for the transparent one.
        // The indexing below depends on this.
        ASSERT_EQ(lines.size(), size_t(gif.Images.Count() + 2)) << (lines.empty() ? "" : lines[0]);
        EXPECT_EQ(lines[0], which == 0 ? "loop 2" : "loop none");
        if (which == 0) {
            EXPECT_EQ(lines[1], "comment made by the tests");
        }
        const auto expected = Compose(gif);
        for (int32_t i = 0; i < gif.Images.Count(); ++i) {
            std::istringstream line(lines[size_t(i) + 2]);
            std::string word, hex;
            int32_t index, duration;
            line >> word >> index >> duration >> hex;
            // GIF delays are in hundredths of a second and PIL reports milliseconds, so 11 becomes
            // 110. Every frame needs its control extension here.
            EXPECT_EQ(duration, gif.Images.Items(i)->GraphicControlExtension->GetDelayTime() * 10);
            ExpectSameRgba(hex, expected[size_t(i)], i);
        }
    }
}

TEST(GifExternal, GifsicleReportsDelaysLoopAndDisposal) {
    if (!HasGifsicle()) GTEST_SKIP() << "gifsicle is not installed";
    TempDir dir;
    TGIFImage gif;
    BuildOpaque(gif);
    const std::string file = dir.File("opaque.gif");
    gif.SaveToFile(file);
    int status = -1;
    const std::string info = RunCommand("gifsicle --info " + file + " 2>&1", &status);
    ASSERT_EQ(status, 0) << info;
    EXPECT_NE(info.find("8 images"), std::string::npos) << info;
    EXPECT_NE(info.find("loop count 2"), std::string::npos) << info;
    EXPECT_NE(info.find("made by the tests"), std::string::npos) << info;
    // One block per image: "+ image #n", then its interlacing, disposal and delay.
    static const char* const Disposal[] = {"", "asis", "background", "previous"};
    for (int32_t i = 0; i < 8; ++i) {
        // The trailing space keeps "#1" from matching a longer number such as "#10".
        const size_t at = info.find("+ image #" + std::to_string(i) + " ");
        ASSERT_NE(at, std::string::npos) << info;
        // Searching from at + 1 skips this image's own heading. The last image finds none and its
        // block runs to the end of the text. Without the cut, another image's delay could satisfy
        // the check.
        const size_t end = info.find("+ image #", at + 1);
        const std::string block = info.substr(at, end == std::string::npos ? std::string::npos : end - at);
        TGIFGraphicControlExtension* gce = gif.Images.Items(i)->GraphicControlExtension;
        char delay[32];
        // Hundredths are printed as seconds with two decimals: 77 gives "delay 0.77s".
        std::snprintf(delay, sizeof delay, "delay %d.%02ds", gce->GetDelayTime() / 100,
                      gce->GetDelayTime() % 100);
        EXPECT_NE(block.find(delay), std::string::npos) << block;
        const int32_t d = gce->GetDisposalMethod();
        // Values 1 to 3 are expected by name and 4 to 7 as plain numbers; 0 is not checked.
        if (d >= 1 && d <= 3) {
            EXPECT_NE(block.find(std::string("disposal ") + Disposal[d]), std::string::npos) << block;
        } else if (d > 3) {
            EXPECT_NE(block.find("disposal " + std::to_string(d)), std::string::npos) << block;
        }
        // Compared both ways, so an interlace mark on a plain frame fails too.
        EXPECT_EQ(block.find("interlaced") != std::string::npos, gif.Images.Items(i)->IsInterlaced())
            << block;
    }
}
