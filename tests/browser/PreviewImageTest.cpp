/*
 * Checks how a preview picture is composed at a shown size: scaling, cropping, transparency,
 * layers and loading. Pictures are mostly built in memory from a pixel function, then handed to a
 * preview image whose Compose takes a frame, the wanted rectangle and the size of the whole shown
 * picture. The rectangle is in shown pixels, not picture pixels. Results are compared as plain
 * 0xRRGGBB values or as whole images.
 */
#include "browser/PreviewImage.h"

#include "PreviewTestSupport.h"
#include "TestSupport.h"
#include "document/LayerOwnKey.h"

#include <gtest/gtest.h>

using namespace vell;
using namespace vell::test;

namespace {

// QImage::pixel returns alpha in the top byte; the mask drops it, so an opaque pixel compares
// equal to a 0xRRGGBB literal.
uint32_t Rgb(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

// A pattern in which neighbouring pixels differ: a wrong sample shows.
uint32_t PreviewImagePattern(int32_t, int32_t x, int32_t y) {
    // A step in x moves red by 7 and blue by 1, a step in y green by 5 and blue by 1, each modulo
    // 256.
    return static_cast<uint32_t>(((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x + y) & 0xFF));
}

TEST(PreviewImage, EnlargedPixelsAreNearestAndReducedOnesAreAverages) {
    auto image = MakePreviewImage(8, 6, {0}, PreviewImagePattern);
    // x8: every picture pixel is an 8 x 8 block.
    const QImage big = image->Compose(0, QRect(0, 0, 64, 48), 64, 48);
    // Steps of 3 and 5 share no factor with 8, so the samples fall on every offset inside the
    // blocks, edges included.
    for (int y = 0; y < 48; y += 3)
        for (int x = 0; x < 64; x += 5)
            ASSERT_EQ(Rgb(big, x, y), PreviewImagePattern(0, x / 8, y / 8)) << x << "," << y;

    // Halved: each shown pixel averages its 2 x 2 picture pixels.
    auto flat = MakePreviewImage(4, 2, {0}, [](int32_t, int32_t x, int32_t y) {
        return x == 0 && y == 0 ? 0xFF0000u : x == 1 && y == 1 ? 0x0000FFu : 0u;
    });
    const QImage small = flat->Compose(0, QRect(0, 0, 2, 1), 2, 1);
    // One red and one blue pixel among four: 255 / 4 = 63.75, rounded to 0x40; cutting the
    // fraction off would give 0x3F.
    EXPECT_EQ(Rgb(small, 0, 0), 0x400040u);
    EXPECT_EQ(Rgb(small, 1, 0), 0u);
}

TEST(PreviewImage, APartIsThatPartOfTheWhole) {
    auto image = MakePreviewImage(300, 200, {0}, PreviewImagePattern);
    // Enlarged, actual size, reduced by a whole and by an odd factor.
    for (const QSize shown : {QSize(2400, 1600), QSize(300, 200), QSize(150, 100), QSize(97, 61)}) {
        const QImage whole = image->Compose(0, QRect(QPoint(0, 0), shown), shown.width(), shown.height());
        // For 97 x 61 this is 48 x 20 at (32, 15), so sampling must follow the whole picture's
        // grid, not restart at the part's corner.
        const QRect part(shown.width() / 3, shown.height() / 4, shown.width() / 2, shown.height() / 3);
        const QImage piece = image->Compose(0, part, shown.width(), shown.height());
        ASSERT_EQ(piece.size(), part.size());
        // QImage equality also requires equal formats, hence the conversion.
        EXPECT_EQ(piece, whole.copy(part).convertToFormat(piece.format())) << shown.width();
    }
    // A part reaching past the shown picture is cut to it.
    EXPECT_EQ(image->Compose(0, QRect(280, 190, 50, 50), 300, 200).size(), QSize(20, 10));
}

TEST(PreviewImage, TransparencyShowsTheCheckerboard) {
    // Keyed: the frame's transparent colour.
    auto keyed =
        MakeDocument(40, 20, {0}, [](int32_t, int32_t x, int32_t) { return x < 20 ? 0x123456u : 0xABCDEFu; });
    // Set before the move below, which leaves keyed empty.
    keyed->GetFrameRaw(0)->TransColor = 0x123456;
    TPreviewImage image(std::move(keyed));
    const QImage shot = image.Compose(0, QRect(0, 0, 40, 20), 40, 20);
    EXPECT_EQ(Rgb(shot, 0, 0), 0xFFFFFFu);  // white square first
    // x = 16 still lies in the keyed half (x < 20); the square's colour depends on row as well as
    // column, as the next check shows.
    EXPECT_EQ(Rgb(shot, 16, 0), 0xC0C0C0u); // then silver
    EXPECT_EQ(Rgb(shot, 16, 16), 0xFFFFFFu);
    EXPECT_EQ(Rgb(shot, 30, 5), 0xABCDEFu);

    // Alpha: blended over the square beneath.
    auto alpha = MakeDocument(4, 1, {0}, [](int32_t, int32_t, int32_t) { return 0x000000u; });
    TFrame& frame = *alpha->GetFrameRaw(0);
    TDIBSurface& s = LayerSurface(frame);
    s.CreateAlpha();
    // Alpha runs 0, 85, 170, 255.
    for (int32_t x = 0; x < 4; ++x)
        s.AlphaPlane->SetPixel(x, 0, static_cast<uint32_t>(x * 85));
    frame.Layers->GetLayer(0)->AlphaOn = true;
    TPreviewImage blended(std::move(alpha));
    const QImage row = blended.Compose(0, QRect(0, 0, 4, 1), 4, 1);
    EXPECT_EQ(Rgb(row, 0, 0), 0xFFFFFFu);
    // Black at alpha 85 over white: 255 * (255 - 85) / 255 = 170 = 0xAA.
    EXPECT_EQ(Rgb(row, 1, 0), 0xAAAAAAu);
    EXPECT_EQ(Rgb(row, 3, 0), 0x000000u);
}

TEST(PreviewImage, FramesOfSeveralLayersAreFlattened) {
    auto doc = MakeDocument(8, 8, {0}, [](int32_t, int32_t, int32_t) { return 0x00FF00u; });
    TFastLayerList& layers = *doc->GetFrameRaw(0)->Layers;
    auto& top = static_cast<TFastLayer&>(*layers.GetLayer(layers.AddLayer(true, false)));
    // White becomes this layer's transparent colour, so its right half lets the green layer
    // beneath show.
    TLayerOwnKey::Set(top, 0xFFFFFF);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            top.Surface->SetPixel(x, y, x < 4 ? 0xFF0000u : 0xFFFFFFu);
    TPreviewImage image(std::move(doc));
    // Checked before any Compose call: construction itself has merged the layers. The references
    // into the old layer list are not used from here on.
    EXPECT_EQ(image.Document().GetFrameRaw(0)->Layers->Count(), 1);
    const QImage shot = image.Compose(0, QRect(0, 0, 8, 8), 8, 8);
    EXPECT_EQ(Rgb(shot, 1, 1), 0xFF0000u);
    EXPECT_EQ(Rgb(shot, 6, 1), 0x00FF00u);
}

TEST(PreviewImage, LoadRaisesForBrokenFilesAndReadsGoodOnes) {
    BrowserEnvironment();
    TempDir dir;
    WriteFileBytes(dir.File("broken.png"), "not a picture");
    EXPECT_THROW(TPreviewImage::Load(dir.File("broken.png")), std::exception);
    WriteNative(dir.File("anim.vel"), 5, 3, {40, 0, 60});
    auto image = TPreviewImage::Load(dir.File("anim.vel"));
    EXPECT_EQ(image->FrameCount(), 3);
    EXPECT_EQ(image->Width(), 5);
    EXPECT_EQ(image->Height(), 3);
    // The third delay keeps its index although the one before it is zero.
    EXPECT_EQ(image->Delay(2), 60);
}

} // namespace
