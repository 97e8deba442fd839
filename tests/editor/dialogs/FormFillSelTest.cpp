// The Fill dialog by what it does to its target and what it returns: the live preview from the saved
// copy, the contents a layer offers, the random arrangement's preview limit, and pattern files told
// apart by their exact names and ages.
#include "editor/dialogs/FormFillSel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <memory>

#include "../EditorTestSupport.h"
#include "document/FastLayerList.h"
#include "document/FillEngine.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/GradientFill.h"
#include "document/TileDIB.h"
#include "document/LayerOwnKey.h"
#include "editor/dialogs/SelectFileEdit.h"
#include "formats/GraphicClasses.h"
#include "raster/DIBSurface.h"
#include "widgets/ColorSliders.h"

namespace vell {
namespace {

constexpr uint32_t Red = 0xFF0000;

class FormFillSelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        InitGraphicClasses();
        Doc = std::make_unique<TFrameList>();
        Stack = Doc->AddFrame(false)->Layers.get();
        Stack->SetSize(64, 64, 24);
        Layer = Stack->GetLayer(0);
        Pixels().FillRect(Pixels().GetBounds(), 0x102030);
        Pixels().FillRect(Rect(0, 0, 8, 8), 0x000000);
        Tile.SetSize(3, 3, 24);
        Tile.FillRect(Tile.GetBounds(), Red);
        Params.Target = Layer;
        Params.TilePattern = &Tile;
        Params.OnChange = [this] { ++Redraws; };
    }
    void TearDown() override { LangManager.reset(); }

    TDIBSurface& Pixels() { return *Layer->GetSurface(); }
    void Open(TFormFillSel& form) {
        form.SetParams(Params);
        form.SetTargetLayer(Layer);
    }
    bool SameAsSaved(TDIBSurface& saved) {
        for (int32_t y = 0; y < saved.Height; ++y)
            for (int32_t x = 0; x < saved.Width; ++x)
                if (saved.GetPixel(x, y) != Pixels().GetPixel(x, y)) return false;
        return true;
    }
    // A w x h 24-bit picture file.
    std::string Picture(const std::string& name, int32_t w, int32_t h) {
        TDIBSurface s;
        s.SetSwappable(false);
        s.SetSize(w, h, 24);
        s.FillRect(s.GetBounds(), 0x00FF00);
        const std::string path = Dir + "/" + name;
        s.SaveToFile(path);
        return path;
    }

    std::unique_ptr<TFrameList> Doc;
    TFastLayerList* Stack = nullptr;
    TCustomLayer* Layer = nullptr;
    TTileDIB Tile;
    TFillSelParams Params;
    int32_t Redraws = 0;
    std::string Dir = test::FreshScratchFolder("fill_dialog");
};

TEST_F(FormFillSelTest, EveryChangeFillsAgainFromTheSavedCopyAndPreviewOffRestoresIt) {
    TDIBSurface saved;
    saved.CopyFrom(Pixels());
    TFormFillSel form;
    Open(form);
    form.ExecuteFill(false);
    EXPECT_EQ(Pixels().GetPixel(30, 30), Red);
    EXPECT_EQ(Redraws, 1);

    // Gradation at half opacity blends with the saved pixels, not with the colour fill before it.
    SelectContent(*form.ComboMode, PatternGradient);
    form.SetColor(1, 0xFF0000);
    form.SetColor(2, 0xFF0000);
    form.BarOpa1->SetValue(128);
    form.BarOpa2->SetValue(128);
    form.TypeButtons[gtLeftToRight]->click();
    const uint32_t blended =
        (0x10 * 127 / 255) << 16 | (0x20 * 127 / 255) << 8 | (0x30 * 127 + 0xFF * 128) / 255;
    EXPECT_EQ(Pixels().GetPixel(30, 30), blended);
    EXPECT_GE(Redraws, 3);

    form.CheckPreview->setChecked(false);
    EXPECT_TRUE(SameAsSaved(saved));
    // With Preview off nothing runs until the opener forces it.
    form.TypeButtons[gtTopToBottom]->click();
    EXPECT_TRUE(SameAsSaved(saved));
    form.ExecuteFill(true);
    EXPECT_EQ(Pixels().GetPixel(30, 30), blended);
}

TEST_F(FormFillSelTest, GradientWithPreserveTransparencyKeepsTransparentPixels) {
    TLayerOwnKey::Set(*Layer, 0);
    Params.Values.Content = PatternGradient;
    Params.Values.PreserveTransparency = true;
    TFormFillSel form;
    Open(form);
    form.SetColor(1, 0xFFFFFF);
    form.ExecuteFill(false);
    EXPECT_EQ(Pixels().GetPixel(3, 3), 0u);
    EXPECT_NE(Pixels().GetPixel(30, 30), 0x102030u);
}

TEST_F(FormFillSelTest, LayerWithoutAlphaOffersNoClearAndFallsBackToTheColour) {
    Params.Values.Content = fcClear;
    TFormFillSel form;
    Open(form);
    EXPECT_EQ(form.ComboMode->findData(fcClear), -1);
    EXPECT_EQ(form.GetParams().Values.Content, fcColor);
    EXPECT_FALSE(form.CheckRandomSnapEmptyOnly->isEnabled());

    Pixels().CreateAlpha();
    Pixels().AlphaPlane->FillRect(Pixels().GetBounds(), 255);
    Layer->SetAlphaOn(true);
    form.SetTargetLayer(Layer);
    EXPECT_NE(form.ComboMode->findData(fcClear), -1);
    EXPECT_TRUE(form.CheckRandomSnapEmptyOnly->isEnabled());
}

TEST_F(FormFillSelTest, RandomPlacementsAboveFiveHundredWaitForRegenerate) {
    // A 64 x 64 layer in a 2 x 2 grid has 1024 cells.
    struct TCase {
        double Amount;
        bool Small;
    } cases[] = {{50, false}, {48, true}};
    for (const TCase& c : cases) {
        Params.Values.Arrangement = faRandom;
        Params.Values.SnapMode = 5;
        Params.Values.SnapWidth = 2;
        Params.Values.SnapHeight = 2;
        Params.Values.RandomAmount = c.Amount;
        TFormFillSel form;
        Open(form);
        EXPECT_EQ(form.IsRandomCountSmall(), c.Small) << c.Amount;
        const int32_t before = Redraws;
        form.CheckRandomClip->toggle();
        EXPECT_EQ(Redraws > before, c.Small) << c.Amount;
    }
}

TEST_F(FormFillSelTest, PatternFilesDifferingInCaseAreTwoPatterns) {
    // Two files of one size in bytes and one date: only their names tell them apart.
    const std::string lower = Picture("a.bmp", 4, 8), upper = Picture("A.bmp", 8, 4);
    ASSERT_EQ(std::filesystem::file_size(lower), std::filesystem::file_size(upper));
    std::filesystem::last_write_time(upper, std::filesystem::last_write_time(lower));
    Params.Values.Content = fcFile;
    Params.History = {Dir + "/gone.bmp", lower, upper};
    TFormFillSel form;
    Open(form);
    // The missing file is not listed; the first listed one is chosen.
    ASSERT_EQ(form.ComboFile->Combo()->count(), 2);
    form.ExecuteFill(false);
    auto size = [&] {
        TFastLayerList& stack = *form.PatternDocument()->GetFrameRaw(0)->Layers;
        return std::make_pair(stack.GetWidth(), stack.GetHeight());
    };
    EXPECT_EQ(size(), std::make_pair(4, 8));
    form.ComboFile->SetText(upper);
    EXPECT_EQ(size(), std::make_pair(8, 4));
    // A new size brings new 9-slice borders, a third of each side.
    int32_t l, r, t, b;
    form.GetBorders(l, r, t, b);
    EXPECT_EQ((std::vector<int32_t>{l, r, t, b}), (std::vector<int32_t>{2, 2, 1, 1}));

    // The file rewritten under the same name is read again.
    Picture("A.bmp", 4, 4);
    std::filesystem::last_write_time(upper,
                                     std::filesystem::last_write_time(upper) + std::chrono::seconds(2));
    form.ExecuteFill(false);
    EXPECT_EQ(size(), std::make_pair(4, 4));

    const TFillSelParams out = form.GetParams();
    EXPECT_EQ(out.History, (std::vector<std::string>{upper, lower}));
    EXPECT_EQ(out.FileName, upper);
}

} // namespace
} // namespace vell
