// Every command that changes pixels or the palette, as the menus run it, on pictures whose transparent
// colour is also drawn: an 8-bit picture with its key first and last in the table (and a 4-bit one), and
// 15/16/24-bit pictures keyed by their frame as a loaded tRNS PNG is, with opaque pixels next to the key
// and at its inverse. Which pixels are transparent stays (a rotation keeps about as many opaque ones), the
// palette commands keep the colours shown, the key stays where no command needs to move it, and Undo
// gives back the document byte for byte.
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "editor/dialogs/FormBright.h"
#include "editor/dialogs/FormEffect.h"
#include "editor/dialogs/FormRotate.h"
#include "editor/dialogs/FormUnusedColor.h"
#include "formats/UndoRecords.h"
#include "platform/Stream.h"
#include "services/Folders.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QScrollBar>

#include <functional>
#include <string>
#include <vector>

namespace vell {
namespace {

struct TKeyedKind {
    const char* Name;
    int32_t Depth;
    int32_t Key; // raw value; at indexed depths an entry coloured as another drawn entry is
};

const TKeyedKind KeyedKinds[] = {
    {"8-bit, key first", 8, 0}, {"8-bit, key last", 8, 255}, {"4-bit, key last", 4, 15},
    {"15-bit", 15, 0},          {"16-bit", 16, 0},           {"24-bit", 24, 0},
};

struct TKeptKeyCase {
    std::string Name;
    TActionId Id;
    std::function<void()> Answer;
    bool Moves = false;       // pixels move: the counts of transparent and opaque pixels are compared
    bool SameColours = false; // a palette command: every opaque pixel shows the colour it showed
    bool IndexedOnly = false;
};

std::vector<TKeptKeyCase> KeptKeyCases() {
    auto rotate = [] {
        test::WhenModal<TFormRotate>([](TFormRotate& form) {
            form.SpinAngle->setValue(45);
            form.CheckAnti->setChecked(true);
            form.accept();
        });
    };
    auto bright = [] {
        test::WhenModal<TFormBright>([](TFormBright& form) {
            form.ScrollBright->setValue(30);
            form.PreviewTick();
            form.accept();
        });
    };
    std::vector<TKeptKeyCase> cases = {
        {"Image Negative", TActionId::actColNega, {}},
        {"Image Greyscale", TActionId::actColGray, {}},
        {"Image Adjust Colors", TActionId::actColBright, bright},
        {"Image Rotate antialiased", TActionId::actImgRotate, rotate, true},
        {"All Frames Negative", TActionId::actFormatNega, {}},
        {"All Frames Greyscale", TActionId::actFormatGray, {}},
        {"All Frames Adjust Colors", TActionId::actFormatColor, bright},
        {"All Frames Rotate antialiased", TActionId::actFormatRotate, rotate, true},
        {"Unite Duplicate Colors", TActionId::actPalDupli,
         [] { test::WhenModal<TFormUnusedColor>([](TFormUnusedColor& form) { form.accept(); }); }, false, true,
         true},
        {"Remove Unused Colors", TActionId::actPalUnused,
         [] { test::WhenModal<TFormUnusedColor>([](TFormUnusedColor& form) { form.accept(); }); }, false, true,
         true},
    };
    for (int32_t effect = efBlur; effect < efCount; ++effect)
        cases.push_back({"Effect " + std::to_string(effect), TActionId::actImgFilter, [effect] {
                             test::WhenModal<TFormEffect>([effect](TFormEffect& form) {
                                 form.SelectEffect(effect);
                                 form.accept();
                             });
                         }});
    return cases;
}

class KeptTransparency : public test::EditorWithImage {
protected:
    static constexpr int32_t W = 24, H = 16;
    void SetUp() override {
        EditorWithImage::SetUp();
        RegisterUndoRecordIO();
        FSavedWorkFolder = WorkFolder;
        WorkFolder = test::FreshScratchFolder("kept_keys_work") + "/";
        TFormEffect::Remembered() = {};
    }
    void TearDown() override {
        EditorWithImage::TearDown();
        WorkFolder = FSavedWorkFolder;
    }
    TFrameList& Doc() { return *Window->Document(); }

    // A block and a scatter of transparent pixels among opaque ones of every kind: at indexed depths
    // the drawn entry coloured as the key and one of the key's inverse; deeper, colours next to the (black)
    // key and its inverse.
    void MakePicture(const TKeyedKind& kind) {
        Window->NewImage(W, H, kind.Depth);
        Doc().Antialias = true;
        TFrame& frame = *Doc().GetFrameRaw(0);
        TFastLayerList& stack = *frame.Layers;
        const int32_t entries = kind.Depth <= 8 ? 1 << kind.Depth : 0;
        if (entries > 0) {
            TDIBSurface& composite = *stack.Composite->Surface;
            for (int32_t i = 0; i < 256; ++i)
                composite.ColorTable[size_t(i)] =
                    TRGBQuad{uint8_t(40 + i * 7), uint8_t(255 - i * 5), uint8_t(i * 11), 0};
            // Magenta: its grey and its inverse are other colours.
            composite.ColorTable[size_t(kind.Key)] = TRGBQuad{255, 0, 255, 0};
            composite.ColorTable[5] = TRGBQuad{255, 0, 255, 0};
            composite.ColorTable[6] = TRGBQuad{0, 255, 0, 0};
            composite.UpdatePalette();
            stack.SpreadPalette();
        }
        auto& layer = *static_cast<TFastLayer*>(stack.GetRealLayer(0));
        layer.TransColor = -1;
        TDIBSurface& s = *layer.Surface;
        const uint32_t white = s.ColorToPixel(0xFFFFFF), nearBlack = s.ColorToPixel(0x080808);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const bool clear = (x >= 6 && x < 12 && y >= 4 && y < 10) || (x * 7 + y * 3) % 17 == 0;
                uint32_t v;
                if (clear)
                    v = uint32_t(kind.Key);
                else if (entries > 0)
                    v = (x + y) % 3 == 0 ? 5u : (x + y) % 3 == 1 ? 6u : uint32_t(7 + (x * 3 + y) % (entries - 8));
                else
                    v = (x + y) % 3 == 0 ? white : (x + y) % 3 == 1 ? nearBlack : s.ColorToPixel(0x102030 * (x % 5 + 1) + y);
                s.SetPixel(x, y, v);
            }
        frame.TransColor = kind.Key;
        stack.Changed = true;
        Doc().RefreshAll();
        Form->ActionListUpdate();
    }

    // Per pixel of the frame as shown: -1 transparent, else its colour.
    std::vector<int32_t> Shown() {
        TDIBSurface rendered;
        rendered.SetSwappable(false);
        Doc().GetFrameRaw(0)->RenderTo(rendered);
        std::vector<int32_t> out;
        for (int32_t y = 0; y < rendered.Height; ++y)
            for (int32_t x = 0; x < rendered.Width; ++x) {
                const bool clear = rendered.AlphaPlane && rendered.AlphaPlane->GetPixel(x, y) == 0;
                uint8_t r, g, b;
                rendered.PixelToRGB(rendered.GetPixel(x, y), r, g, b);
                out.push_back(clear ? -1 : r | (g << 8) | (b << 16));
            }
        return out;
    }
    static int64_t Clear(const std::vector<int32_t>& shown) {
        int64_t n = 0;
        for (int32_t v : shown)
            n += v < 0;
        return n;
    }
    static std::vector<char> ClearMask(const std::vector<int32_t>& shown) {
        std::vector<char> mask;
        for (int32_t v : shown)
            mask.push_back(v < 0);
        return mask;
    }
    std::vector<uint8_t> Bytes() {
        TMemoryStream data;
        UndoSaveDocument(Doc(), data);
        return {data.Memory(), data.Memory() + data.GetSize()};
    }

private:
    std::string FSavedWorkFolder;
};

TEST_F(KeptTransparency, EveryPixelCommandKeepsWhichPixelsAreTransparentAndUndoesExactly) {
    for (const TKeyedKind& kind : KeyedKinds)
        for (const TKeptKeyCase& c : KeptKeyCases()) {
            if (c.IndexedOnly && kind.Depth > 8) continue;
            SCOPED_TRACE(c.Name + " on " + kind.Name);
            MakePicture(kind);
            const std::vector<int32_t> before = Shown();
            const std::vector<uint8_t> bytes = Bytes();
            const int64_t clear = Clear(before), opaque = int64_t(before.size()) - clear;
            test::RecordingMessages messages(mrYes);
            if (c.Answer) c.Answer();
            ASSERT_TRUE(Run(c.Id));
            const std::vector<int32_t> after = Shown();
            if (c.Moves) {
                // Turned by 45 degrees onto a canvas that holds it (All Frames) or inside its own (the
                // layer, which loses its corners): about as many opaque pixels, not the transparent ones.
                const int64_t afterOpaque = int64_t(after.size()) - Clear(after);
                const bool inside = c.Id == TActionId::actImgRotate;
                EXPECT_GE(afterOpaque, inside ? opaque / 2 : opaque * 85 / 100);
                EXPECT_LE(afterOpaque, inside ? opaque * 11 / 10 : opaque * 120 / 100);
                EXPECT_GT(Clear(after), clear / 2);
            } else {
                EXPECT_EQ(ClearMask(after), ClearMask(before));
                if (c.SameColours) {
                    EXPECT_EQ(after, before);
                } else if (Doc().GetBpp() == kind.Depth) {
                    // A key no opaque pixel uses stays where it is (the palette commands may move entries).
                    EXPECT_EQ(Doc().GetFrameRaw(0)->TransColor, kind.Key);
                }
            }
            Form->ActionListUpdate();
            ASSERT_TRUE(Run(TActionId::actEditUndo));
            EXPECT_EQ(Bytes(), bytes) << "undo";
        }
}

} // namespace
} // namespace vell
