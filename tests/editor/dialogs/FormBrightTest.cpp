// Colour adjustment: preset files with values no slider can hold load as the nearest positions the
// sliders allow, the preset file is written when the dialog closes (and a failed write is reported),
// and an 8-bit surface keeps its palette.
#include "editor/dialogs/FormBright.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollBar>

#include <fstream>

#include "../EditorTestSupport.h"
#include "raster/DIBSurface.h"

namespace vell {
namespace {

// Each test starts with an empty scratch folder and a path to a preset file that does not exist
// until Write creates it.
class FormBrightTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        Folder = test::FreshScratchFolder("bright");
        File = Folder + "/ColorSet.ini";
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so it can be loaded straight afterwards. Opening it also truncates, so each case
    // replaces the text of the one before.
    void Write(const std::string& text) { std::ofstream(File) << text; }
    std::string Folder, File;
};

TEST_F(FormBrightTest, PresetValuesOutsideTheSlidersLoadClampedAndGiveSoundTables) {
    struct TCase {
        const char* Lines;
        TBrightTemplate Expected;
    };
    // Expected values run name, brightness, contrast, gamma, red, green, blue, saturation.
    // Brightness 2147483647 stops at 255, contrast -2147483648 at -128, gamma 99999999 at 50000
    // and saturation -7 at 0, while a blue of 12 is in range and passes unchanged.
    const TCase cases[] = {
        // Gamma 0 would divide by zero.
        {"Gamma=0", {"P", 0, 0, 1, 0, 0, 0, 256}},
        {"Brightness=2147483647\nContrast=-2147483648\nGamma=99999999\nSaturation=-7",
         {"P", 255, -128, 50000, 0, 0, 0, 0}},
        {"Red=100000\nGreen=-100000\nBlue=12", {"P", 0, 0, 10000, 256, -256, 12, 256}},
        // No keys: the neutral adjustment.
        {"", {"P", 0, 0, 10000, 0, 0, 0, 256}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Lines);
        // The section header alone makes a preset, so the case without keys still loads one, named
        // P.
        Write(std::string("[P]\n") + c.Lines + "\n");
        const std::vector<TBrightTemplate> presets = LoadBrightTemplates(File);
        ASSERT_EQ(presets.size(), 1u);
        EXPECT_EQ(presets[0], c.Expected);

        TFormBright form;
        form.SetPresetFile(File);
        form.SelectPreset(0);
        TBrightTemplate shown = form.GetValues();
        // The name is overwritten so that the whole-struct comparison depends only on the numbers
        // read back from the form.
        shown.Name = "P";
        EXPECT_EQ(shown, c.Expected);
        TDIBSurface surface;
        surface.SetSwappable(false);
        surface.SetSize(4, 1, 24);
        for (int32_t x = 0; x < 4; ++x)
            surface.SetPixel(x, 0, uint32_t(x * 0x405060));
        form.ApplyToSurface(surface, false);
        // Black stays black through every gamma table.
        if (c.Expected.Gamma == 1) {
            // Only the first case has gamma 1, and its other values are neutral, so nothing but
            // the gamma table acts on the black pixel. The other cases just have to get through
            // ApplyToSurface.
            EXPECT_EQ(surface.GetPixel(0, 0), 0u);
        }
    }
}

// A blank name saves nothing. Saving as "warm" overwrites the loaded "Warm" and keeps its
// spelling; Red becomes 0 because the preset was never selected, so the sliders still hold 0 there
// and -30 for blue. "Cold" comes back without its trailing control characters.
TEST_F(FormBrightTest, PresetsAreSavedByNameWithoutRegardToCaseAndWrittenOnCancel) {
    Write("[Warm]\nRed=40\n");
    {
        TFormBright form;
        form.SetPresetFile(File);
        form.ScrollB->setValue(-30);
        form.ComboTemplate->setEditText("  ");
        form.SavePreset();
        EXPECT_EQ(form.Presets().size(), 1u);
        form.ComboTemplate->setEditText("warm");
        form.SavePreset();
        form.ComboTemplate->setEditText("Cold\x01\n");
        form.SavePreset();
        form.reject();
    }
    const std::vector<TBrightTemplate> presets = LoadBrightTemplates(File);
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].Name, "Warm");
    EXPECT_EQ(presets[0].Red, 0);
    EXPECT_EQ(presets[0].Blue, -30);
    EXPECT_EQ(presets[1].Name, "Cold");
}

TEST_F(FormBrightTest, AFailedPresetWriteIsReported) {
    test::RecordingMessages messages;
    {
        TFormBright form;
        // The folder "missing" is never created, so the file cannot be opened for writing when the
        // dialog closes.
        form.SetPresetFile(Folder + "/missing/ColorSet.ini");
        form.reject();
    }
    // Counted after the form is destroyed, so a second report from its destructor would fail the
    // test too.
    EXPECT_EQ(messages.Messages.size(), 1u);
}

TEST_F(FormBrightTest, AnIndexedSurfaceKeepsItsPaletteAndTakesItsNearestColours) {
    TDIBSurface surface;
    surface.SetSwappable(false);
    surface.SetSize(2, 1, 8);
    surface.ColorTable = {};
    surface.ColorTable[1] = TRGBQuad{0x80, 0x80, 0x80, 0};
    surface.ColorTable[2] = TRGBQuad{0xFF, 0xFF, 0xFF, 0};
    surface.UpdatePalette();
    surface.SetPixel(0, 0, 1);
    surface.SetPixel(1, 0, 0);
    const TColorTable before = surface.ImageColorTable();
    TFormBright form;
    form.ScrollBright->setValue(255);
    // Brightness 255 pushes both the grey of entry 1 and the black of entry 0 to white. The
    // nearest palette colour is entry 2, so both pixels change their index while the table stays
    // equal to the copy taken before.
    form.ApplyToSurface(surface, true);
    EXPECT_EQ(surface.ImageColorTable(), before);
    EXPECT_EQ(surface.GetPixel(0, 0), 2u);
    EXPECT_EQ(surface.GetPixel(1, 0), 2u);
}

} // namespace
} // namespace vell
