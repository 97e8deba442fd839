// The layer on the clipboard: bitmaps out and in, the private layer block and hostile blocks.
#include <gtest/gtest.h>

#include "GuiAppSupport.h"
#include "LayerTestSupport.h"
#include "document/LayerClipboard.h"
#include "document/LayerOwnKey.h"
#include "platform/Clipboard.h"
#include "platform/Stream.h"

using namespace vell;
using namespace vell::test;

namespace {

// Gives each test an empty clipboard and helpers to look at it from outside the layer:
// ClipboardDIB reads the public bitmap format, while PutLayerBlock places raw bytes in the private
// one, so malformed blocks can be tried as well.
class LayerClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        // The clipboard needs a GUI application, and one process can hold a single application
        // object. If another kind exists already, the tests are skipped rather than failed.
        if (!EnsureGuiApp()) GTEST_SKIP() << "another test made a non-GUI application";
        ClipboardClear();
    }

    // Returns an empty surface, not null, when the clipboard has no bitmap, so a missing copy
    // shows up as a failed comparison and not as a crash.
    static std::unique_ptr<TDIBSurface> ClipboardDIB() {
        std::vector<uint8_t> data;
        auto dib = std::make_unique<TDIBSurface>();
        if (ClipboardGetData(ClipFormatDIB, data))
            dib->LoadFromClipboardFormat(TDIB::CF_DIB, data.data(), static_cast<int64_t>(data.size()));
        return dib;
    }

    static void PutLayerBlock(const std::vector<uint8_t>& block) {
        ClipboardSetData({{ClipFormatLayer, block}});
    }

    // Takes a string so that property text can be passed as a literal. A literal ends at its first
    // zero byte, so binary data must come in a string built with an explicit length.
    static std::vector<uint8_t> Part(const std::string& bytes) {
        std::vector<uint8_t> out;
        const uint32_t n = static_cast<uint32_t>(bytes.size());
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    }
};

TEST_F(LayerClipboard, CopyPutsTheLayerOrItsAlphaAndPasteConverts) {
    TFastLayer layer(nullptr);
    layer.Surface->SetSize(3, 1, 24);
    SetRow(*layer.Surface, {0xFF0000, 0xFF00FF, 0x0000FF});
    TLayerOwnKey::Set(layer, 0xFF00FF); // raw $00RRGGBB

    // With false and no alpha in use, the key is not applied: the bitmap stays at 24 bits and
    // magenta is an ordinary colour.
    layer.CopyToClipboard(false);
    auto plain = ClipboardDIB();
    EXPECT_EQ(plain->BitCount, 24);
    EXPECT_EQ(RowOf(*plain), RowOf(*layer.Surface));

    layer.CopyToClipboard(true);
    auto keyed = ClipboardDIB();
    ASSERT_EQ(keyed->BitCount, 32);
    // With true the key becomes alpha in the top byte. The magenta pixel gets alpha 0 but keeps
    // its colour bits, and the other two get 0xFF.
    EXPECT_EQ(RowOf(*keyed), (std::vector<uint32_t>{0xFFFF0000, 0x00FF00FF, 0xFF0000FF}));

    layer.Surface->CreateAlpha();
    SetRow(*layer.Surface->AlphaPlane, {10, 20, 30});
    layer.SetAlphaOn(true);
    layer.CopyToClipboard(false);
    // Once the layer's own alpha is on, it is written even though the argument is false: 10, 20
    // and 30 appear as 0x0A, 0x14 and 0x1E.
    EXPECT_EQ(RowOf(*ClipboardDIB()), (std::vector<uint32_t>{0x0AFF0000, 0x14FF00FF, 0x1E0000FF}));

    // An 8-bit layer keeps its depth and palette: red and blue land on their entries.
    auto doc = MakeLayerDoc(1, 1, 8);
    TFastLayer& target = PixelLayer(StackOf(*doc), 0);
    layer.CopyToClipboard(false);
    ASSERT_TRUE(target.PasteDIB());
    // The target was one pixel wide: pasting takes over the bitmap's size but not its depth.
    EXPECT_EQ(target.Surface->Width, 3);
    EXPECT_EQ(target.GetBpp(), 8);
    // Magenta differs from white, red and blue by 255 in exactly one channel each, so the
    // distances are equal and the lowest index, 1, wins.
    EXPECT_EQ(RowOf(*target.Surface), (std::vector<uint32_t>{2, 1, 3}))
        << "magenta ties: the first nearest, white";

    TFastLayer fresh(nullptr);
    ASSERT_TRUE(fresh.PasteDIB());
    EXPECT_EQ(fresh.GetBpp(), 24) << "a layer without depth becomes 24 bits";

    ClipboardClear();
    EXPECT_FALSE(fresh.PasteDIB());
}

TEST_F(LayerClipboard, CopySelectionFillsWhatIsNotSelected) {
    TFastLayer layer(nullptr);
    layer.Surface->SetSize(4, 1, 24);
    SetRow(*layer.Surface, {1, 2, 3, 4});
    TDIBSurface mask;
    mask.SetSize(4, 1, 1);
    SetRow(mask, {0, 1, 1, 0});
    // Half of the rectangle lies outside the selection, a column outside the layer.
    layer.CopySelectionToClipboard(TRect{2, 0, 5, 1}, 0xABCDEF, mask);
    auto dib = ClipboardDIB();
    // The rectangle asks for columns 2 to 4, but the layer ends at column 3, so two remain. Column
    // 2 is selected and keeps its 3; column 3 is not and takes the fill, which is a raw pixel
    // value.
    ASSERT_EQ(dib->Width, 2);
    EXPECT_EQ(RowOf(*dib), (std::vector<uint32_t>{3, 0xABCDEF}));

    layer.Surface->CreateAlpha();
    layer.Surface->FillAlphaOpaque();
    layer.SetAlphaOn(true);
    layer.CopySelectionToClipboard(TRect{0, 0, 2, 1}, 0x00FF00, mask);
    // With alpha on, the unselected pixel still gets the fill colour but with alpha 0, while the
    // selected one keeps its 2 and its alpha of 0xFF.
    EXPECT_EQ(RowOf(*ClipboardDIB()), (std::vector<uint32_t>{0x0000FF00, 0xFF000002}))
        << "outside the selection: transparent";
}

TEST_F(LayerClipboard, LayerBlockRoundTripAndProperties) {
    TFastLayer source(nullptr);
    source.Surface->SetSize(2, 1, 24);
    SetRow(*source.Surface, {0x102030, 0x405060});
    source.Surface->CreateAlpha();
    SetRow(*source.Surface->AlphaPlane, {0, 200});
    source.AlphaOn = true;
    source.Alpha = 255;
    TLayerOwnKey::Set(source, 0x405060);
    source.Name = "Sky";
    PutLayerBlock(MakeLayerClipBlock(source));

    auto doc = MakeLayerDoc(1, 1, 24);
    TFastLayer& layer = PixelLayer(StackOf(*doc), 0);
    layer.Name = "Old";
    // Receives a copy of the pasted alpha plane. Callers that do not need it pass nullptr, as the
    // later pastes do.
    TDIBSurface alphaImage;
    ASSERT_TRUE(layer.PasteFromLayerClipboard(&alphaImage));
    EXPECT_EQ(layer.GetBpp(), 24);
    EXPECT_EQ(RowOf(*layer.Surface), (std::vector<uint32_t>{0x102030, 0x405060}));
    ASSERT_TRUE(layer.Surface->AlphaPlane);
    EXPECT_EQ(RowOf(*layer.Surface->AlphaPlane), (std::vector<uint32_t>{0, 200}));
    EXPECT_EQ(RowOf(alphaImage), (std::vector<uint32_t>{0, 200}));
    EXPECT_TRUE(layer.HasAlpha());
    // The key travels in the block as a colour value, with red lowest, and is turned back into the
    // raw form of the receiving layer.
    EXPECT_EQ(TLayerOwnKey::Get(layer), 0x405060) << "colour value back to the raw value";
    EXPECT_EQ(layer.Name, "Sky");

    // Properties only where given: no Name keeps the name; AlphaOn resets the opacity.
    TMemoryStream bmp;
    source.Surface->SaveToStream(bmp);
    // The explicit size matters because a bitmap contains zero bytes, at which a plain C string
    // would end.
    const std::string image(reinterpret_cast<const char*>(bmp.Memory()), static_cast<size_t>(bmp.GetSize()));
    std::vector<uint8_t> block = Part(image);
    for (const auto& p : {Part(""), Part("[Layer]\r\nAlpha=100\r\nAlphaOn=1\r\n")})
        block.insert(block.end(), p.begin(), p.end());
    PutLayerBlock(block);
    ASSERT_TRUE(layer.PasteFromLayerClipboard(nullptr));
    EXPECT_EQ(layer.Name, "Sky");
    // The text says Alpha=100 as well, but AlphaOn=1 overrides it, so 255 is expected.
    EXPECT_EQ(layer.GetAlpha(), 255);
    EXPECT_EQ(TLayerOwnKey::Get(layer), 0x405060) << "no TransColor key: kept as it was";

    ClipboardClear();
    EXPECT_FALSE(layer.PasteFromLayerClipboard(nullptr));
}

TEST_F(LayerClipboard, HostileBlocksAreRefusedAndChangeNothing) {
    TFastLayer source(nullptr);
    source.Surface->SetSize(2, 2, 24);
    source.Surface->FillRect(source.Surface->GetBounds(), 0x123456);
    const std::vector<uint8_t> good = MakeLayerClipBlock(source);
    // Takes the block by value, so each case damages its own copy.
    auto at = [](std::vector<uint8_t> b, size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    uint32_t n1 = 0;
    for (int i = 0; i < 4; ++i)
        n1 |= uint32_t(good[i]) << (8 * i);
    // 0xFFFFFFF0 is -16 as a signed number. A first length equal to the whole block's size runs
    // past the end by the 4 bytes of the length field itself. Twelve zero bytes are three empty
    // parts: the framing is correct, but there is no picture to paste.
    const struct {
        const char* name;
        std::vector<uint8_t> block;
    } cases[] = {
        {"empty", {}},
        {"short length", {1, 0}},
        {"negative first length", at(good, 0, 0xFFFFFFF0u)},
        {"first length past the end", at(good, 0, static_cast<uint32_t>(good.size()))},
        {"second length past the end", at(good, 4 + n1, 0x7FFFFFFFu)},
        {"cut before the third length", std::vector<uint8_t>(good.begin(), good.begin() + 8 + n1)},
        {"empty image part",
         [] {
             std::vector<uint8_t> b(12, 0);
             return b;
         }()},
    };
    // A layer with a known size, pixel and name, reused for all cases, so a change made by one
    // refused block would also show in the next.
    TFastLayer layer(nullptr);
    layer.Surface->SetSize(1, 1, 24);
    layer.Surface->SetPixel(0, 0, 7);
    layer.Name = "Keep";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutLayerBlock(c.block);
        EXPECT_FALSE(layer.PasteFromLayerClipboard(nullptr));
        EXPECT_EQ(layer.Surface->Width, 1);
        EXPECT_EQ(layer.Surface->GetPixel(0, 0), 7u);
        EXPECT_EQ(layer.Name, "Keep");
    }
    // A broken bitmap inside a well-formed block raises and leaves the layer alone too.
    std::vector<uint8_t> broken = Part("BMxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
    // Mask and text are empty but present, so the lengths add up and the failure comes from
    // reading the bitmap.
    for (const auto& p : {Part(""), Part("")})
        broken.insert(broken.end(), p.begin(), p.end());
    PutLayerBlock(broken);
    // Bad framing makes the paste return false, but an unreadable bitmap throws, so callers have
    // to deal with both.
    EXPECT_ANY_THROW(layer.PasteFromLayerClipboard(nullptr));
    EXPECT_EQ(layer.Surface->GetPixel(0, 0), 7u);
}

} // namespace
