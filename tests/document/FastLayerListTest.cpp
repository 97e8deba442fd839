// The layer stack: adding, sizing, merging, palette, the guard queries and importing one image.
#include <gtest/gtest.h>

#include "LayerTestSupport.h"
#include "document/FileRegistry.h"
#include "document/LayerOwnKey.h"
#include "tests/support/TestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

// Lists names in index order, bottom layer first, so one comparison checks which layers are left
// and how they are stacked.
std::vector<std::string> Names(TFastLayerList& stack) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < stack.Count(); ++i)
        names.push_back(stack.GetLayer(i)->Name);
    return names;
}

TEST(FastLayerList, NewLayersTakeTheFrameFormat) {
    TSettingsGuard guard;
    // The 8-bit defaults for a new layer: entry 3 is its fill and, with LayerTrans8 on, also its
    // own key. The checks on pixel (2, 1) and on the key both read this 3 back.
    AppSettings.LayerCol8 = 3;
    AppSettings.LayerTrans8 = true;
    auto doc = MakeLayerDoc(3, 2, 8);
    TFastLayerList& stack = StackOf(*doc);
    int32_t i = stack.AddLayer(true, true);
    TFastLayer& layer = PixelLayer(stack, i);
    EXPECT_EQ(layer.Name, "Layer2");
    EXPECT_EQ(layer.Surface->Width, 3);
    // TRGBQuad holds blue first, so {255, 0, 0, 0} is blue. The added layer has the frame's colour
    // table, not an empty one.
    EXPECT_EQ(layer.Surface->ColorTable[3], (TRGBQuad{255, 0, 0, 0}));
    EXPECT_EQ(layer.Surface->GetPixel(2, 1), 3u);
    EXPECT_EQ(TLayerOwnKey::Get(layer), 3);
    EXPECT_TRUE(stack.Changed);

    auto deep = MakeLayerDoc(2, 1, 32);
    // NewLayer makes a layer without putting it into the stack; the caller holds it until Insert
    // or Add takes it over.
    auto fresh = StackOf(*deep).NewLayer(true, 2, 1, false);
    EXPECT_EQ(fresh->GetSurface()->GetPixel(1, 0) >> 24, 0xFFu) << "32-bit layers start opaque";
    EXPECT_FALSE(StackOf(*deep).NewLayer(false, 2, 1, false)->IsPixelLayer());

    // The number in the name follows creation, not position: the third layer made is Layer3
    // although it goes in at the bottom. That moves Layer1 to index 1, which is the one deleted
    // next.
    stack.InsertLayer(0, true, false);
    EXPECT_EQ(Names(stack), (std::vector<std::string>{"Layer3", "Layer1", "Layer2"}));
    stack.DeleteLayer(1);
    EXPECT_EQ(Names(stack), (std::vector<std::string>{"Layer3", "Layer2"}));
}

TEST(FastLayerList, SetSizeKeepsPixelsOnlyAtTheSameDepth) {
    auto doc = MakeLayerDoc(2, 2, 24);
    TFastLayerList& stack = StackOf(*doc);
    TFastLayer& layer = PixelLayer(stack, 0);
    layer.Surface->FillRect(layer.Surface->GetBounds(), 0x123456);
    // The key differs from the fill so that pixels gained by the resize can be told from kept
    // ones. Going from 2 to 3 columns, row 1 keeps two 0x123456 and gets 0x00FF00 in column 2.
    TLayerOwnKey::Set(layer, 0x00FF00);
    // A selection has to exist here, or the check that SetSize drops it would prove nothing. The
    // selection's mask follows the new width but stays at 1 bit.
    stack.Selection->SelectRect(Rect(0, 0, 1, 1));
    stack.SetSize(3, 2, 24);
    EXPECT_EQ(RowOf(*layer.Surface, 1), (std::vector<uint32_t>{0x123456, 0x123456, 0x00FF00}));
    EXPECT_FALSE(stack.SelectionActive);
    EXPECT_EQ(stack.Selection->Surface->Width, 3);
    EXPECT_EQ(stack.Selection->Surface->BitCount, 1);
    // The size is unchanged, so the depth alone causes the clearing. The key is cut to its low 16
    // bits, 0x00FF00 to 0xFF00, and not converted as a colour: green in 5-6-5 would be 0x07E0.
    stack.SetSize(3, 2, 16);
    EXPECT_EQ(layer.GetBpp(), 16);
    EXPECT_EQ(RowOf(*layer.Surface, 0), (std::vector<uint32_t>{0xFF00, 0xFF00, 0xFF00}))
        << "a depth change clears to the transparent colour, masked to the depth";
}

TEST(FastLayerList, MergeVisibleKeepsHiddenLayers) {
    for (bool deleteMerged : {true, false}) {
        auto doc = MakeLayerDoc(2, 1, 24);
        TFastLayerList& stack = StackOf(*doc);
        stack.GetLayer(0)->Name = "A";
        stack.GetLayer(stack.AddLayer(true, false))->Name = "B";
        stack.GetLayer(stack.AddLayer(true, false))->Name = "C";
        stack.GetLayer(1)->SetVisible(false);
        // Written into C alone, the topmost visible layer, so finding it in the top layer after
        // the merge shows that the result holds the visible picture.
        PixelLayer(stack, 2).Surface->SetPixel(1, 0, 0x00AA00);
        // A and C are visible, B is hidden. With deletion the two become one layer named C above
        // the untouched B, 3 layers to 2. Without it all three stay and the result is added on top
        // as Combined, 3 to 4.
        stack.MergeVisible(deleteMerged, 2);
        if (deleteMerged)
            EXPECT_EQ(Names(stack), (std::vector<std::string>{"B", "C"}));
        else
            EXPECT_EQ(Names(stack), (std::vector<std::string>{"A", "B", "C", "Combined"}));
        EXPECT_EQ(PixelLayer(stack, stack.Count() - 1).Surface->GetPixel(1, 0), 0x00AA00u);
    }
    auto single = MakeLayerDoc(1, 1, 24);
    StackOf(*single).MergeVisible(true, 0);
    EXPECT_EQ(StackOf(*single).Count(), 1) << "one visible layer: nothing to merge";
}

TEST(FastLayerList, NameQueries) {
    auto doc = MakeLayerDoc(1, 1, 24);
    TFastLayerList& stack = StackOf(*doc);
    for (int i = 0; i < 5; ++i)
        stack.AddLayer(true, false);
    stack.GetLayer(1)->Name = "x";
    stack.GetLayer(5)->Name = "x";
    // From index 3 both matches, 1 and 5, are two steps away. From index 4 they are three steps
    // and one step away, so 5 wins.
    EXPECT_EQ(stack.FindNameNear("x", 3), 1) << "a tie goes to the lower index";
    EXPECT_EQ(stack.FindNameNear("x", 4), 5);
    // Searches from the bottom and compares case, so "X" finds nothing and gives -1.
    EXPECT_EQ(stack.IndexOfName("x"), 1);
    EXPECT_EQ(stack.IndexOfName("X"), -1);
}

TEST(FastLayerList, GuardQueriesSeeLockedHiddenAndTemporaryLayers) {
    auto doc = MakeLayerDoc(2, 2, 24);
    TFastLayerList& stack = StackOf(*doc);
    stack.AddLayer(true, false);
    stack.AddLayer(true, false);
    EXPECT_FALSE(stack.HasLock(lkLocked));
    EXPECT_FALSE(stack.FloatOverInvisible());
    stack.GetLayer(1)->Lock = lkLocked;
    stack.GetLayer(2)->SetVisible(false);
    EXPECT_TRUE(stack.HasLock(lkLocked));
    EXPECT_FALSE(stack.HasLock(lkTransLocked));
    EXPECT_TRUE(stack.FloatOverInvisible()) << "without a float: any hidden layer";
    EXPECT_FALSE(stack.FloatOverLock(lkLocked)) << "no float yet";
    // The search runs from the top: index 2 is hidden and passed over, and index 1 is returned
    // although the visible layer 0 lies below it.
    EXPECT_EQ(stack.FirstVisibleUpperLayer(), stack.GetLayer(1));

    // A float above the locked layer 1.
    auto fl = stack.NewLayer(true, 2, 2, false);
    // This flag is what makes a layer a float: the real-index queries below leave it out of their
    // numbering.
    fl->Temporary = true;
    // The address must be taken before the move below, which leaves fl empty; the stack then owns
    // the layer.
    TCustomLayer* floating = fl.get();
    // The order is now 0 plain, 1 locked, 2 float, 3 hidden. Real indexes 0, 1, 2 therefore stand
    // for stack indexes 0, 1, 3, and a float itself has no real index.
    stack.Insert(2, std::move(fl));
    EXPECT_TRUE(stack.FloatOverLock(lkLocked));
    EXPECT_FALSE(stack.FloatOverInvisible()) << "the hidden layer is not under the float";
    EXPECT_EQ(stack.RealToIndex(2), 3);
    EXPECT_EQ(stack.GetRealLayer(2), stack.GetLayer(3));
    EXPECT_EQ(stack.RealIndexOf(floating), -1);
    EXPECT_EQ(stack.RealIndexOf(stack.GetLayer(3)), 2);
    EXPECT_EQ(stack.FloatIndex(0), 2);
    // There is one float, so asking for a second gives -1.
    EXPECT_EQ(stack.FloatIndex(1), -1);
    EXPECT_EQ(stack.GetFloatRect(), Rect(0, 0, 2, 2));
    // Hiding the locked layer under the float turns both answers round: its lock no longer counts,
    // but it is now a hidden layer below the float.
    stack.GetLayer(1)->SetVisible(false);
    EXPECT_FALSE(stack.FloatOverLock(lkLocked)) << "only visible locked layers count";
    EXPECT_TRUE(stack.FloatOverInvisible());
}

TEST(FastLayerList, PaletteReachesEveryLayer) {
    auto doc = MakeLayerDoc(1, 1, 4);
    TFastLayerList& stack = StackOf(*doc);
    stack.AddLayer(true, false);
    // The entry is given as 0x00BBGGRR: 0x00336699 is blue 0x33, green 0x66, red 0x99, the same
    // order as the fields of TRGBQuad. The change must reach the added layer too, not just the
    // composite.
    stack.SetPaletteEntry(5, 0x00336699);
    EXPECT_EQ(stack.GetPaletteEntry(5), 0x00336699);
    EXPECT_EQ(PixelLayer(stack, 1).Surface->ImageColorTable()[5], (TRGBQuad{0x33, 0x66, 0x99, 0}));
    stack.LoadSystemPalette();
    // Entry 9 is the second of the upper half, 248 + 1 = 249 in the 256-entry system palette,
    // which is red. Entry 15 comes from 255, white.
    EXPECT_EQ(stack.GetPaletteEntry(9), 0x0000FF) << "4 bits: entries 0-7 then 248-255";
    EXPECT_EQ(PixelLayer(stack, 0).Surface->ColorTable[15], (TRGBQuad{255, 255, 255, 0}));
    auto deep = MakeLayerDoc(1, 1, 24);
    // At 24 bits there is no palette, so the write is ignored and reading gives 0.
    StackOf(*deep).SetPaletteEntry(0, 0x123456);
    EXPECT_EQ(StackOf(*deep).GetPaletteEntry(0), 0);
}

TEST(FastLayerList, OverlayRestoresItsRectangleFromTheComposite) {
    auto doc = MakeLayerDoc(3, 1, 24);
    TFastLayerList& stack = StackOf(*doc);
    PixelLayer(stack, 0).Surface->FillRect(Rect(0, 0, 3, 1), 0x111111);
    stack.Refresh();
    TOverLayer* overlay = stack.GetOverlay();
    overlay->Surface->FillRect(Rect(0, 0, 3, 1), 0x999999);
    // The right and bottom edges are exclusive, so this is column 1 alone. Setting it copies
    // nothing yet.
    overlay->RestoreRect = Rect(1, 0, 2, 1);
    // This call does more than compare addresses: GetOverlay is what copies RestoreRect from the
    // composite and then empties it. Without the call the next two checks would fail.
    EXPECT_EQ(stack.GetOverlay(), overlay);
    EXPECT_EQ(RowOf(*overlay->Surface), (std::vector<uint32_t>{0x999999, 0x111111, 0x999999}));
    EXPECT_TRUE(overlay->RestoreRect.IsEmpty());
    TDIBSurface view;
    view.SetSize(3, 1, 24);
    stack.PaintView(view, 0, 0, true, 100, nullptr, 0, 0, 0, 3, 1, 3, 1);
    EXPECT_EQ(view.GetPixel(0, 0), 0x999999u) << "the view shows the overlay while it exists";
    // What the composite rebuilds shows through; the rest of the overlay stays.
    PixelLayer(stack, 0).Surface->SetPixel(0, 0, 0x222222);
    // Column 0 is rebuilt in the composite and copied into the overlay with it; column 2, outside
    // the area, keeps the overlay's own 0x999999.
    stack.RefreshArea(Rect(0, 0, 1, 1));
    EXPECT_EQ(RowOf(*overlay->Surface), (std::vector<uint32_t>{0x222222, 0x111111, 0x999999}));
    stack.FreeOverlay();
    // PeekOverlay reports without creating, whereas GetOverlay would make a new overlay here and
    // hide that the old one is gone.
    EXPECT_EQ(stack.PeekOverlay(), nullptr);
}

TEST(FastLayerList, AssignFromCopiesRealLayersOnly) {
    auto doc = MakeLayerDoc(2, 1, 8);
    TFastLayerList& source = StackOf(*doc);
    PixelLayer(source, 0).Surface->SetPixel(1, 0, 3);
    auto fl = source.NewLayer(true, 2, 1, false);
    // The float makes the source two layers deep; the copy must end with one.
    fl->Temporary = true;
    source.Add(std::move(fl));
    TFastLayerList copy(nullptr);
    copy.AssignFrom(source);
    EXPECT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.GetBpp(), 8);
    EXPECT_EQ(copy.Composite->Surface->ImageColorTable()[3], (TRGBQuad{255, 0, 0, 0}));
    // No Refresh is called on the copy, so AssignFrom itself must leave the composite built.
    EXPECT_EQ(copy.Composite->Surface->GetPixel(1, 0), 3u);

    TDIBSurface picture;
    picture.SetSize(2, 1, 24);
    SetRow(picture, {0x010203, 0x040506});
    picture.CreateAlpha();
    SetRow(*picture.AlphaPlane, {9, 200});
    // Replaces all layers and takes over the picture's depth, 8 to 24 bits. The alpha plane comes
    // along and switches AlphaOn on.
    copy.AssignSurface(picture);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.GetLayer(0)->Name, "Layer1");
    EXPECT_TRUE(copy.GetLayer(0)->AlphaOn);
    EXPECT_EQ(copy.GetBpp(), 24);
    EXPECT_EQ(RowOf(*PixelLayer(copy, 0).Surface->AlphaPlane), (std::vector<uint32_t>{9, 200}));
}

TEST(FastLayerList, MaskCombinationsWorkOnWholeBytesInsideTheFrame) {
    auto doc = MakeLayerDoc(12, 2, 24);
    TFastLayerList& stack = StackOf(*doc);
    TDIBSurface mask, other;
    for (TDIBSurface* m : {&mask, &other}) {
        m->SetSize(12, 2, 1);
        m->FillRect(m->GetBounds(), 1);
    }
    // Row 0 of other is now all 0 and row 1 all 1, so each combination has one row it clears and
    // one it keeps.
    other.FillRect(Rect(0, 0, 12, 1), 0);
    // Columns are widened to whole bytes: column 9 lies in byte 1, so columns 8 to 11 are
    // affected. The bottom edge 5 is cut to the 2 rows of the frame.
    stack.AndMask(mask, Rect(9, 0, 10, 5), other);
    // Bytes 1 .. 1 of row 0 (columns 8 to 15) are cleared; row 1 and byte 0 keep their bits.
    EXPECT_EQ(RowOf(mask, 0), (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(RowOf(mask, 1), std::vector<uint32_t>(12, 1));
    // Columns 0 to 2 widen to byte 0. In row 1 the inverted other is 0 and clears columns 0 to 7;
    // in row 0 it is 1 and changes nothing.
    stack.AndNotMask(mask, Rect(0, 0, 3, 2), other);
    EXPECT_EQ(RowOf(mask, 1), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(mask.GetPixel(0, 0), 1u);
}

// ---- importing one image through the reader registry ----

class StackImport : public ::testing::Test {
protected:
    // The registry outlives a test, and a reader may capture locals of the test body by reference,
    // so readers must be dropped before the next test runs.
    void TearDown() override { ClearFileRegistry(); }
    TSettingsGuard Guard;
    TempDir Dir;
    std::string File(const std::string& name) {
        std::string path = Dir.File(name);
        // The content does not matter: the readers registered in these tests ignore the path and
        // return a made-up picture. The extension is what selects the reader.
        WriteFileBytes(path, "x");
        return path;
    }
};

// A 2 x 1 picture at 24 bits whose top bytes became the alpha plane.
TLayerImage Picture(uint8_t alpha0, uint8_t alpha1) {
    TLayerImage image;
    image.Surface = std::make_unique<TDIBSurface>();
    image.Surface->SetSize(2, 1, 24);
    SetRow(*image.Surface, {0x0000FF, 0xFF0000});
    image.Surface->CreateAlpha();
    SetRow(*image.Surface->AlphaPlane, {alpha0, alpha1});
    // A raw pixel value, equal to the red second pixel, so the conversion to a palette index can
    // be checked against that pixel.
    image.TransColor = 0xFF0000;
    image.SetsFrameTransColor = true;
    image.BGColor = 0x00FF00;
    return image;
}

TEST_F(StackImport, AlphaFromZeroTopBytesBecomesOpaqueRealAlphaStays) {
    uint8_t a0 = 0, a1 = 0;
    // Captured by reference, so changing a1 later alters what the same reader returns on the
    // second load.
    RegisterImageReader("tsi", [&](const std::string&, TSaveOption&, bool) { return Picture(a0, a1); });
    auto doc = MakeLayerDoc(1, 1, 8);
    TFastLayerList& stack = StackOf(*doc);
    TSaveOption options;
    stack.LoadFromFile(File("a.tsi"), options, false);
    ASSERT_EQ(stack.Count(), 1);
    TFastLayer& layer = PixelLayer(stack, 0);
    EXPECT_EQ(layer.Name, "Layer1");
    EXPECT_EQ(stack.GetBpp(), 24);
    EXPECT_EQ(stack.GetWidth(), 2);
    EXPECT_TRUE(layer.AlphaOn);
    // A plane of nothing but zeros would make the picture invisible, so it is taken as unused and
    // set to 255.
    EXPECT_EQ(RowOf(*layer.Surface->AlphaPlane), (std::vector<uint32_t>{255, 255}));
    EXPECT_EQ(doc->GetFrameRaw(0)->TransColor, 0xFF0000);
    EXPECT_EQ(doc->BGColor, 0x00FF00);

    // One non-zero byte is enough to make the plane real: the 0 beside the 77 then stays 0.
    a1 = 77;
    stack.LoadFromFile(File("b.tsi"), options, false);
    EXPECT_EQ(RowOf(*PixelLayer(stack, 0).Surface->AlphaPlane), (std::vector<uint32_t>{0, 77}));
}

TEST_F(StackImport, LoadAlphaSettingGivesOpaquePlaneUnknownTypeIsRefused) {
    AppSettings.LoadAlpha = true;
    RegisterImageReader("tsi", [](const std::string&, TSaveOption&, bool) {
        TLayerImage image = Picture(0, 0);
        // Unlike the previous test, the picture arrives with no plane at all; LoadAlpha is what
        // gives it one, filled with 255.
        image.Surface->FreeAlpha();
        return image;
    });
    auto doc = MakeLayerDoc(1, 1, 8);
    TFastLayerList& stack = StackOf(*doc);
    TSaveOption options;
    stack.LoadFromFile(File("a.tsi"), options, false);
    ASSERT_TRUE(PixelLayer(stack, 0).Surface->AlphaPlane);
    EXPECT_TRUE(PixelLayer(stack, 0).AlphaOn);
    EXPECT_EQ(PixelLayer(stack, 0).Surface->AlphaPlane->GetPixel(1, 0), 255u);

    // A caller that catches this must not go on using the former layers: pointers or references to
    // them are no longer valid.
    EXPECT_THROW(stack.LoadFromFile(File("a.qqq"), options, false), EUnknownFormat);
    EXPECT_EQ(stack.Count(), 0) << "the stack was cleared before the refusal";
}

TEST_F(StackImport, LayerLoadKeepsTheLayerDepthAndConvertsTheTransparentColour) {
    RegisterImageReader("tsi", [](const std::string&, TSaveOption&, bool) { return Picture(0, 0); });
    auto doc = MakeLayerDoc(1, 1, 8);
    TFastLayer& layer = PixelLayer(StackOf(*doc), 0);
    int32_t trans = 0;
    // The 8-bit layer keeps its depth, so the 24-bit pixels are matched to its palette: blue to 3,
    // red to 2. The transparent colour comes back through trans as an index, 2, the same as the
    // red pixel's.
    layer.LoadFromFile(File("a.tsi"), trans);
    EXPECT_EQ(layer.GetBpp(), 8);
    EXPECT_EQ(RowOf(*layer.Surface), (std::vector<uint32_t>{3, 2})) << "nearest entries: blue, red";
    EXPECT_EQ(trans, 2);
    EXPECT_FALSE(layer.Surface->AlphaPlane) << "only the native graphic brings alpha into a layer";
}

} // namespace

TEST_F(StackImport, OpaqueLoadSharesPixelsWithTheCompositeUntilEitherChanges) {
    RegisterImageReader("tsi", [](const std::string&, TSaveOption&, bool) {
        TLayerImage image = Picture(0, 0);
        // Dropping the plane here and the transparent colour below leaves a fully opaque bottom
        // layer, the case in which the composite can share its image.
        image.Surface->FreeAlpha();
        image.SetsFrameTransColor = false;
        return image;
    });
    auto doc = MakeLayerDoc(1, 1, 8);
    TFastLayerList& stack = StackOf(*doc);
    TSaveOption options;
    stack.LoadFromFile(File("a.tsi"), options, false);
    TDIBSurface& layer = *PixelLayer(stack, 0).Surface;
    TDIBSurface& composite = *stack.Composite->Surface;
    EXPECT_EQ(stack.GetBpp(), 24);
    EXPECT_EQ(stack.Selection->GetSurface()->Width, 2);
    EXPECT_EQ(RowOf(composite), (std::vector<uint32_t>{0x0000FF, 0xFF0000}));
    stack.Refresh();
    // Compares addresses, not pixels: equal pixels alone would also pass with a copy.
    EXPECT_EQ(&composite.Image(), &layer.Image()) << "one image until something changes";
    EXPECT_EQ(RowOf(composite), (std::vector<uint32_t>{0x0000FF, 0xFF0000}));

    // An edit of the layer reaches the composite through a refresh, never before.
    layer.SetPixel(0, 0, 0x123456);
    // The write gave the layer an image of its own, so the composite still shows the old blue
    // until the refresh.
    EXPECT_EQ(composite.GetPixel(0, 0), 0x0000FFu);
    stack.Refresh();
    EXPECT_EQ(RowOf(composite), (std::vector<uint32_t>{0x123456, 0xFF0000}));
    // Drawing on the composite leaves the layer alone.
    composite.SetPixel(1, 0, 0x000001);
    EXPECT_EQ(layer.GetPixel(1, 0), 0xFF0000u);
}
