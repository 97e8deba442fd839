// The setting a refused file is told to raise the allowance to is what the file takes once opened: the
// figure counted before anything is made against the memory the process really takes to load it (its
// peak resident size, from the kernel), for long animations of deep and of shallow frames, a cursor whose
// steps all show one icon, and a single large picture. Each case loads through the door scripts and the editor open files by.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "GifTestSupport.h"
#include "TestSupport.h"
#include "document/FrameList.h"
#include "formats/OpenDispatcher.h"
#include "platform/Sanitizer.h"
#include "raster/CodecUtil.h"
#include "raster/SaveOption.h"

using namespace vell;
using namespace vell::test;

namespace {

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM"), -1 when missing.
int64_t StatusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
    return -1;
}

// Starts the peak resident size again from the resident size now; false where the kernel does not let it.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// A 256-colour picture over the whole screen whose rows repeat (so the file is small), then frames of
// 4 x 4 with two colours of their own each, none of the picture's: composed, every frame shows more than
// 256 colours and the document is true colour.
std::vector<uint8_t> DeepAnimation(int32_t width, int32_t height, int32_t frames) {
    TGIFImage gif;
    gif.Header.Width = uint16_t(width);
    gif.Header.Height = uint16_t(height);
    std::vector<int32_t> table;
    for (int32_t c = 0; c < 256; ++c)
        table.push_back(c * 0x010101);
    std::vector<uint8_t> picture(size_t(width) * size_t(height));
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i % size_t(width) / 2);
    AddControl(AddRawFrame(gif, 0, 0, width, height, picture, table), 1, -1, 4);
    for (int32_t i = 1; i < frames; ++i)
        AddControl(AddRawFrame(gif, (i * 7) % (width - 4), (i * 11) % (height - 4), 4, 4,
                               {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0},
                               {0x010000 * (i % 256) + 0x0101, 0x000100 * (i % 256) + 0x020001}),
                   1, -1, 4);
    return SaveBytes(gif);
}

// A still picture of a global 256-colour table and an 8 x 8 sprite moving over it: 8 bits.
std::vector<uint8_t> SpriteAnimation(int32_t width, int32_t height, int32_t frames) {
    TGIFImage gif;
    gif.Header.Width = uint16_t(width);
    gif.Header.Height = uint16_t(height);
    for (int32_t c = 0; c < 256; ++c)
        gif.Header.ColorMap.AppendColor(c * 0x010101);
    std::vector<uint8_t> picture(size_t(width) * size_t(height));
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i % size_t(width) / 2);
    AddControl(AddRawFrame(gif, 0, 0, width, height, picture), 1, -1, 4);
    for (int32_t i = 1; i < frames; ++i)
        AddControl(AddRawFrame(gif, (i * 3) % (width - 8), (i * 5) % (height - 8), 8, 8,
                               std::vector<uint8_t>(64, uint8_t(i % 256))),
                   1, -1, 4);
    return SaveBytes(gif);
}

// One picture of two colours.
std::vector<uint8_t> LargePicture(int32_t side) {
    TGIFImage gif;
    gif.Header.Width = uint16_t(side);
    gif.Header.Height = uint16_t(side);
    gif.Header.ColorMap.AppendColor(Red);
    gif.Header.ColorMap.AppendColor(Blue);
    AddRawFrame(gif, 0, 0, side, side, std::vector<uint8_t>(size_t(side) * size_t(side), 1));
    return SaveBytes(gif);
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(value >> shift));
}

void PutTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

// An animated cursor of steps that all show one 16 x 16 icon of 8 bits: the file holds the icon once and
// its sequence sends every step to it, so each step holds a frame's objects and a mask, not a picture.
std::vector<uint8_t> SharedStepsCursor(int32_t steps) {
    constexpr uint32_t Side = 16, Colours = 256, MaskBytes = 4 * Side;
    std::vector<uint8_t> icon = {0, 0, 1, 0, 1, 0, Side, Side, 0, 0, 1, 0, 8, 0};
    Put32(icon, 40 + Colours * 4 + Side * Side + MaskBytes);
    Put32(icon, 22);
    for (uint32_t v : {40u, Side, 2 * Side, 1u | 8u << 16, 0u, 0u, 0u, 0u, 0u, 0u})
        Put32(icon, v);
    for (uint32_t c = 0; c < Colours; ++c)
        Put32(icon, c * 0x010101u);
    for (uint32_t p = 0; p < Side * Side; ++p)
        icon.push_back(uint8_t(p));
    icon.insert(icon.end(), MaskBytes, 0);
    std::vector<uint8_t> body;
    PutTag(body, "ACON");
    PutTag(body, "anih");
    Put32(body, 36);
    for (uint32_t v : {36u, 1u, uint32_t(steps), 0u, 0u, 0u, 0u, 6u, 3u})
        Put32(body, v);
    PutTag(body, "seq ");
    Put32(body, uint32_t(4 * steps));
    body.insert(body.end(), size_t(4 * steps), 0);
    PutTag(body, "LIST");
    Put32(body, uint32_t(12 + icon.size()));
    PutTag(body, "fram");
    PutTag(body, "icon");
    Put32(body, uint32_t(icon.size()));
    body.insert(body.end(), icon.begin(), icon.end());
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    Put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace

TEST(LoadAllowance, TheAdvisedSettingIsWhatTheOpenedFileTakes) {
#ifdef VELL_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitiser's own keeping of memory is not what the program holds";
#endif
    struct TRestore {
        int64_t Saved;
        ~TRestore() { SetDecodeAllowance(Saved); }
    } restore{GetDecodeAllowance()};
    // The readers as the program registers them.
    struct TReaders {
        TReaders() { RegisterFileReaders(); }
        ~TReaders() { UnregisterFileReaders(); }
    } readers;
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int32_t Frames, Bpp;
        const char* Extension = "gif";
    } cases[] = {
        // Each 24-bit frame of 360 x 270 is 285 KiB: over the size that goes to swap storage.
        {"200 true-colour frames of 360 x 270", DeepAnimation(360, 270, 200), 200, 24},
        {"200 true-colour frames of 640 x 480", DeepAnimation(640, 480, 200), 200, 24},
        // Frames of 30 KB, where what every frame holds beside its pixels tells.
        {"2,000 frames of 200 x 150 at 8 bits", SpriteAnimation(200, 150, 2000), 2000, 8},
        {"one picture of 6000 x 6000", LargePicture(6000), 1, 1},
        {"a cursor of 20,000 steps of one 16 x 16 icon", SharedStepsCursor(20000), 20000, 8, "ani"},
    };
    TempDir dir;
    const std::string setting = "raise [Common] DecodeLimitMB in the settings to ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File(std::string("held.") + c.Extension);
        WriteFileBytes(file, std::string(c.Bytes.begin(), c.Bytes.end()));
        auto load = [&](TFrameList& doc, int64_t mib) {
            SetDecodeAllowance(mib << 20);
            TSaveOption options;
            try {
                doc.LoadFromFile(file, options, {}, false, true);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string();
        };
        std::string refusal;
        {
            TFrameList doc;
            refusal = load(doc, 0);
        }
        const size_t at = refusal.find(setting);
        ASSERT_NE(at, std::string::npos) << "not refused: " << refusal << " (" << c.Bytes.size() << " bytes)";
        const int64_t advised = std::stoll(refusal.substr(at + setting.size()));

        malloc_trim(0);
        if (!ResetPeak()) GTEST_SKIP() << "the peak resident size cannot be started again here";
        const int64_t before = StatusBytes("VmRSS");
        int64_t peak = 0;
        {
            TFrameList doc;
            ASSERT_EQ(load(doc, advised), "") << "at the advised " << advised << " MiB";
            ASSERT_EQ(doc.Count(), c.Frames);
            EXPECT_EQ(doc.GetBpp(), c.Bpp);
            peak = StatusBytes("VmHWM") - before;
        }
        ASSERT_GT(peak, 0);
        const double taken = double(peak) / double(1 << 20);
        EXPECT_LE(double(advised), taken * 1.25) << "advised " << advised << " MiB, took " << taken << " MiB";
        EXPECT_GE(double(advised), taken * 0.75) << "advised " << advised << " MiB, took " << taken << " MiB";
    }
}
