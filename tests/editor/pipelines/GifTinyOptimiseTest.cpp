// Small 8-bit animations opened and saved optimised as the window saves them, played as browsers play
// them (the screen starts transparent, disposal 2 clears to transparent, 3 restores, delays 0 and 1 show
// for a tenth): every picture and how long it shows stays as in the source. A table of the shapes that
// once came out wrong, then thousands of random ones of 1 x 1 to 6 x 4 over every disposal, transparent
// indexes in and past the table (255 too), short and long delays, local and global tables and repeated
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../formats/GifTestSupport.h"
#include "TestSupport.h"
#include "document/FrameList.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/GifImage.h"
#include "raster/SaveOption.h"

namespace vell {
namespace tiny_optimise {

using test::AddControl;
using test::AddRawFrame;

// Whether every transparent index of the file names an entry of its frame's table.
bool KeysInTables(TGIFImage& gif) {
    for (int32_t i = 0; i < gif.Images.Count(); ++i)
        if (gif.Images.Items(i)->TransparentIndex() >= gif.Images.Items(i)->ActiveColorMap().Count)
            return false;
    return true;
}

test::TTimeline Played(const std::string& file, bool* keysInTables = nullptr) {
    TGIFImage gif;
    gif.LoadFromFile(file);
    if (keysInTables != nullptr) *keysInTables = KeysInTables(gif);
    return test::Timeline(test::Play(gif));
}

// gif written to in, opened as the window opens it and saved optimised to out as the window saves it:
// empty when it plays as the source, else what differs.
std::string ResaveDiffers(TGIFImage& gif, const std::string& in, const std::string& out) {
    {
        TMemoryStream bytes;
        gif.SaveToStream(bytes);
        test::WriteFileBytes(in, std::string(bytes.Data().begin(), bytes.Data().end()));
    }
    const test::TTimeline source = Played(in);
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(in, options, {}, true);
    if (doc.GetBpp() > 8) return "opened deeper than 8 bits";
    options.Known = true;
    options.GifOptimized = true;
    if (!SaveDocument(doc, out, "gif", options, TSaveDocumentParams{})) return "save refused";
    bool keysInTables = true;
    const test::TTimeline saved = Played(out, &keysInTables);
    if (!keysInTables) return "a transparent index outside its table";
    return saved == source ? std::string() : test::FirstDifference(source, saved);
}

// Shapes the random sweep below found, made small (large enough that the file with merged frames is the
// smallest of the files the save tries).
struct TTinyShape {
    const char* Name;
    std::function<void(TGIFImage& gif)> Make;
};

std::vector<TTinyShape> TinyShapes() {
    // A frame of noise over the whole 8 x 8 screen, then the same with one pixel changed, cleared after:
    // the optimised file clears only that pixel, leaving the rest to the frames after it to draw over.
    constexpr int32_t W = 8, H = 8;
    const auto clearedAfterAChange = [](TGIFImage& gif, const std::vector<int32_t>& colors) {
        gif.Header.Width = W;
        gif.Header.Height = H;
        // Without local colours, a global table of the same.
        for (int32_t c : {test::Red, test::Green, test::Blue, 0})
            if (colors.empty()) gif.Header.ColorMap.AppendColor(c);
        std::vector<uint8_t> noise = test::Ramp(W * H, 4, 1), changed = noise;
        changed[size_t(W * H - 1)] = uint8_t((changed[size_t(W * H - 1)] + 1) % 4);
        AddControl(AddRawFrame(gif, 0, 0, W, H, noise, colors), 1, -1, 10);
        AddControl(AddRawFrame(gif, 0, 0, W, H, changed, colors), 2, -1, 10);
    };
    const std::vector<int32_t> local = {test::Red, test::Green, test::Blue, 0};
    return {
        {"then a frame restored to what it was drawn over, drawing all of it, and a small one",
         [=](TGIFImage& gif) {
             clearedAfterAChange(gif, {});
             AddControl(AddRawFrame(gif, 0, 0, W, H, test::Ramp(W * H, 4, 2)), 3, -1, 10);
             AddControl(AddRawFrame(gif, 2, 2, 2, 2, {0, 1, 2, 3}), 1, -1, 10);
         }},
        {"local tables, a transparent index past them, delays of a tenth, the small frame at an edge",
         [=](TGIFImage& gif) {
             clearedAfterAChange(gif, local);
             AddControl(AddRawFrame(gif, 0, 0, W, H, test::Ramp(W * H, 4, 2), local), 3, 60, 1);
             AddControl(AddRawFrame(gif, W - 1, 0, 1, H, test::Ramp(H, 4, 3), local), 1, 60, 0);
         }},
        {"then two frames restored to what they were drawn over, the second leaving a pixel transparent",
         [=](TGIFImage& gif) {
             clearedAfterAChange(gif, {});
             AddControl(AddRawFrame(gif, 0, 0, W, H, test::Ramp(W * H, 4, 2)), 3, -1, 10);
             std::vector<uint8_t> holed(size_t(W * H), 0);
             holed[0] = 3;
             AddControl(AddRawFrame(gif, 0, 0, W, H, holed), 3, 3, 10);
             AddControl(AddRawFrame(gif, 2, 2, 2, 2, {0, 1, 2, 3}), 1, -1, 10);
         }},
    };
}

TEST(GifTinyOptimise, ShapesThatCameOutWrongPlayAsTheSource) {
    test::TempDir dir;
    for (const TTinyShape& shape : TinyShapes()) {
        TGIFImage gif;
        shape.Make(gif);
        EXPECT_EQ(ResaveDiffers(gif, dir.File("in.gif"), dir.File("out.gif")), "") << shape.Name;
    }
}

class TTinyGif : public test::TRandomDraws {
public:
    explicit TTinyGif(uint32_t seed) : TRandomDraws(seed) {}

    void Make(TGIFImage& gif, std::string& description) {
        const int32_t w = Between(1, 6), h = Between(1, 4);
        gif.Header.Width = uint16_t(w);
        gif.Header.Height = uint16_t(h);
        const bool global = Chance(50);
        if (global) Table(gif.Header.ColorMap);
        std::ostringstream d;
        d << w << "x" << h << (global ? " global" : "") << ":";
        const int32_t frames = Between(2, 8);
        for (int32_t i = 0; i < frames; ++i) {
            auto frame = std::make_unique<TGIFSubImage>(&gif);
            TGIFSubImage& f = *frame;
            if (i > 0 && Chance(20)) {
                // The frame before again, at times for another time.
                f.AssignFrame(gif.Images.Items(i - 1));
                if (Chance(50)) f.GraphicControlExtension->SetDelayTime(Delay());
                d << " again " << f.GraphicControlExtension->GetDelayTime() << "cs";
                gif.AddFrame(std::move(frame));
                continue;
            }
            const bool whole = Chance(40);
            f.Width = uint16_t(whole ? w : Between(1, w));
            f.Height = uint16_t(whole ? h : Between(1, h));
            // At an edge or anywhere.
            f.Left = uint16_t(Chance(30) ? w - f.Width : Between(0, w - f.Width));
            f.Top = uint16_t(Chance(30) ? h - f.Height : Between(0, h - f.Height));
            if (!global || Chance(40)) Table(f.ColorMap);
            const int32_t colors = f.ColorMap.Count > 0 ? f.ColorMap.Count : gif.Header.ColorMap.Count;
            f.Data.resize(size_t(f.Width) * f.Height);
            const int32_t used = Chance(50) ? colors : Between(1, std::min(colors, 3));
            for (size_t p = 0; p < f.Data.size(); ++p)
                f.Data[p] = p > 0 && Chance(30) ? f.Data[p - 1] : uint8_t(Between(0, used - 1));
            auto control = std::make_unique<TGIFGraphicControlExtension>(&f);
            control->SetDisposalMethod(uint8_t(Between(0, 3)));
            control->SetDelayTime(Delay());
            int32_t key = -1;
            if (Chance(60)) {
                // An entry of the table, 255, or one past the table (no pixel can name that).
                const int32_t kind = Between(0, 9);
                key = kind < 6                    ? Between(0, colors - 1)
                      : kind < 8 || colors == 256 ? 255
                                                  : Between(colors, 255);
                control->SetHasTransparency(true);
                control->TransparentIndex = uint8_t(key);
                if (key < colors)
                    for (uint8_t& p : f.Data)
                        if (Chance(35)) p = uint8_t(key);
            }
            d << " [" << f.Left << "," << f.Top << " " << f.Width << "x" << f.Height << " c" << colors
              << (f.ColorMap.Count > 0 ? "L" : "G") << " d" << int32_t(control->GetDisposalMethod()) << " t"
              << key << " " << control->GetDelayTime() << "cs]";
            f.Extensions.AddItem(std::move(control));
            gif.AddFrame(std::move(frame));
        }
        description = d.str();
    }

private:
    uint16_t Delay() { return uint16_t(Chance(50) ? Between(0, 3) : Chance(80) ? Between(4, 300) : 65535); }

    // A few colours of a small pool (so that tables share colours and an entry repeats another), at
    // times a full table of 256.
    void Table(TGIFColorMap& map) {
        static const int32_t Pool[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000};
        const int32_t count = Chance(10) ? 256 : Between(1, 6);
        for (int32_t i = 0; i < count; ++i)
            map.AppendColor(count == 256 && i >= 5 ? i | (i << 8) | ((255 - i) << 16) : Pool[Between(0, 4)]);
    }

};

TEST(GifTinyOptimise, RandomTinyAnimationsPlayAsTheSource) {
    test::TempDir dir(true);
    TTinyGif random(105);
    int32_t failing = 0;
    for (int32_t n = 0; n < 3000 && failing < 10; ++n) {
        TGIFImage gif;
        std::string description;
        random.Make(gif, description);
        const std::string differs = ResaveDiffers(gif, dir.File("in.gif"), dir.File("out.gif"));
        if (differs.empty()) continue;
        ++failing;
        ADD_FAILURE() << "animation " << n << ": " << description << ": " << differs;
    }
}

} // namespace tiny_optimise
} // namespace vell
