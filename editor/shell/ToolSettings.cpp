// The drawing tools' settings: the current tool and its cursor, the pen brush and the tile pattern, the
// built-in pen and tile images and those of the pen folder, the paint mode.
#include "editor/shell/ToolSettings.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "editor/shell/ColorState.h"
#include "editor/shell/Cursors.h"
#include "services/Folders.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace vell {

namespace {

// The side length is also what tells a user's bitmap apart in ReloadPenTiles: 32 x 32 becomes a
// pen, 16 x 16 a tile.
constexpr int PenSide = 32;
constexpr int TileSide = 16;

// Round pens of these diameters, centred on the stamped pixel (15, 15).
QImage BuiltInPen(int index) {
    // One entry for each index below BuiltInCount; index is not checked here.
    static const int diameters[] = {1, 2, 3, 4, 5, 7, 9, 15};
    const int d = diameters[index];
    // An even diameter has no middle pixel, so its centre moves half a pixel to 15.5. For 2 the
    // limit is 1.25 - 0.25 = 1: pixels 15 and 16 lie at squared distance 0.5 and are set, 14 and
    // 17 are not. For 3 the limit is 2.5, which takes in the diagonal neighbours (2) and gives a
    // full 3 x 3 square.
    const double c = 15 + (d % 2 == 0 ? 0.5 : 0.0), r2 = double(d) * d / 4 + 0.25;
    QImage image(PenSide, PenSide, QImage::Format_RGB32);
    image.fill(Qt::black);
    for (int y = 0; y < PenSide; ++y)
        for (int x = 0; x < PenSide; ++x)
            if ((x - c) * (x - c) + (y - c) * (y - c) <= r2 - (d % 2 == 0 ? 0.25 : 0.0))
                image.setPixel(x, y, qRgb(255, 255, 255));
    return image;
}

// Set (white) pixels take the first colour: solid, checker, dots, their inverse, lines, diagonal, grid.
QImage BuiltInTile(int index) {
    // The image starts uninitialised; the loops write every pixel. The patterns repeat every 2 or
    // 4 pixels, which divides 16, so tiles join without a seam.
    QImage image(TileSide, TileSide, QImage::Format_RGB32);
    for (int y = 0; y < TileSide; ++y)
        for (int x = 0; x < TileSide; ++x) {
            bool set = true;
            switch (index) {
            case 1:
                set = (x + y) % 2 == 0;
                break;
            case 2:
                set = x % 2 == 0 && y % 2 == 0;
                break;
            // Clears the odd/odd pixels, while the dots set the even/even ones: the inverse is
            // shifted by one pixel each way.
            case 3:
                set = !(x % 2 == 1 && y % 2 == 1);
                break;
            case 4:
                set = y % 2 == 0;
                break;
            case 5:
                set = x % 2 == 0;
                break;
            case 6:
                set = (x + y) % 4 == 0;
                break;
            case 7:
                set = x % 4 == 0 || y % 4 == 0;
                break;
            default:
                break;
            }
            image.setPixel(x, y, set ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    return image;
}

// Has to agree with the length of the diameter table and with the tile cases, 0 being the solid
// default.
constexpr int BuiltInCount = 8;

// Only the blue channel counts: white is set and black is not, but so is a pure red or green pixel
// not set.
bool ImagePixelSet(const QImage& image, int x, int y) {
    return qBlue(image.pixel(x, y)) != 0;
}

} // namespace

TToolSettings::TToolSettings(TColorState& colors, QObject* parent)
    : QObject(parent), FColors(colors), FPenBrush(std::make_unique<TDIBSurface>()) {
    FPenBrush->SetSwappable(false);
    // The choosers live in the palette window; the colour state carries the images and the choices.
    connect(&FColors, &TColorState::penChanged, this, [this] { PenChanged(); });
    // The tile is only marked stale, because building it needs a layer stack; the pen needs none
    // and is rebuilt at once.
    connect(&FColors, &TColorState::tileChanged, this, [this] { FTileDirty = true; });
}

TToolSettings::~TToolSettings() = default;

// The number is not compared with the current tool, so choosing the same tool again sends both
// signals too.
void TToolSettings::SetTool(uint8_t tool) {
    emit toolChanging(FTool, tool);
    FTool = tool;
    emit toolChanged(tool);
}

int TToolSettings::ToolCursor() const {
    switch (FTool) {
    case dtZoom:
        return crZoom;
    case dtMove:
        return crHand;
    case dtSelRect:
    case dtSelCircle:
    case dtRect:
    case dtFillRect:
    case dtCircle:
    case dtFillCircle:
        return crSelect;
    case dtSelPoly:
    case dtPen:
    case dtLine:
    case dtReplace:
    case dtSpline:
        return crPen;
    case dtMagicWand:
    case dtColorWand:
        return crMagic;
    case dtFill:
        return crFill;
    case dtText:
        return -1;
    default:
        return 0;
    }
}

QCursor TToolSettings::ToolCursorShape() const {
    const int id = ToolCursor();
    if (id < 0) return QCursor(Qt::IBeamCursor);
    if (id == 0) return QCursor(Qt::ArrowCursor);
    return ScreenCursor(id);
}

bool TToolSettings::OvalFeedback() const {
    return FTool == dtSelCircle || FTool == dtCircle || FTool == dtFillCircle;
}

// The signal goes out before the brush is marked stale, so a listener can still use the old one.
// The rebuild follows at once because BrushOffset and BrushSize are plain statics that only
// PenBrush updates; whoever reads them directly would otherwise get the old pen's values.
void TToolSettings::PenChanged() {
    emit penChanging();
    FPenDirty = true;
    PenBrush();
}

// The same surface is refilled on each rebuild, so a reference kept by a caller shows the new pen
// afterwards.
TDIBSurface& TToolSettings::PenBrush() {
    if (!FPenDirty) return *FPenBrush;
    FPenDirty = false;
    // With an index outside the list the image stays null and has no pixels, which ends in the
    // empty brush below.
    QImage image;
    const int index = FColors.PenIndex();
    if (index >= 0 && index < int(FColors.PenImages().size())) image = FColors.PenImages()[size_t(index)];
    // Bounding box of the set pixels; x1 still at -1 after the scan means none was found.
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ImagePixelSet(image, x, y)) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    TDIBSurface& brush = *FPenBrush;
    if (x1 < 0) {
        // No set pixel: a brush that stamps nothing.
        brush.SetSize(0, 0, 1);
        BrushOffset = TPoint{0, 0};
        BrushSize = TPoint{0, 0};
        return brush;
    }
    brush.SetSize(x1 - x0 + 1, y1 - y0 + 1, 1);
    brush.ColorTable[0] = TRGBQuad{0, 0, 0, 0};
    brush.ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    brush.UpdatePalette();
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            brush.SetPixel(x - x0, y - y0, ImagePixelSet(image, x, y) ? 1 : 0);
    // 15 is the stamped pixel of the pen images. The built-in pen of diameter 5 covers 13 to 17,
    // which gives offset -2 and size 5; diameter 4 covers 14 to 17, offset -1 and size 4.
    BrushOffset = TPoint{x0 - 15, y0 - 15};
    BrushSize = TPoint{x1 - x0 + 1, y1 - y0 + 1};
    return brush;
}

TTileDIB* TToolSettings::TilePattern(TFastLayerList* stack) {
    return BuildTilePattern(stack, FColors.FirstColor(), FColors.SecondColor(), false);
}

// A negative colour is transparent. The result stays owned by this object and is refilled by later
// builds. Depth, both colours and the stale flag decide about reuse; a changed palette alone is
// not noticed, so it takes TileChanged or force to copy it again.
TTileDIB* TToolSettings::BuildTilePattern(TFastLayerList* stack, int32_t first, int32_t second, bool force) {
    if (stack == nullptr || stack->GetBpp() == 0) return nullptr;
    const int32_t depth = stack->GetBpp();
    if (FTilePattern && !force && !FTileDirty && FTilePattern->BitCount == depth && first == FTileFirst &&
        second == FTileSecond)
        return FTilePattern.get();
    FTileDirty = false;
    FTileFirst = first;
    FTileSecond = second;
    QImage tile;
    const int index = FColors.TileIndex();
    if (index >= 0 && index < int(FColors.TileImages().size())) tile = FColors.TileImages()[size_t(index)];
    // Also keeps tw and th above zero for the modulo below.
    if (tile.isNull()) tile = BuiltInTile(0);
    const int tw = tile.width(), th = tile.height();
    if (!FTilePattern) {
        FTilePattern = std::make_unique<TTileDIB>();
        FTilePattern->SetSwappable(false);
    }
    TTileDIB& p = *FTilePattern;
    // Three repeats of the tile each way: with a 16 pixel tile, pixel (20, 5) of the 48 x 48
    // pattern comes from tile pixel (4, 5).
    p.SetSize(3 * tw, 3 * th, depth);
    if (depth <= 8) {
        // Up to 8 bits the colours are written as palette indices, so the pattern needs the table
        // of the image it is painted on.
        p.ColorTable = stack->Composite->Surface->ColorTable;
        p.UpdatePalette();
    }
    // A transparent colour is stored as 0 merely to have a value; the mask built below marks those
    // pixels as not painting.
    const uint32_t firstRaw = first < 0 ? 0 : uint32_t(first), secondRaw = second < 0 ? 0 : uint32_t(second);
    p.FillRect(p.GetBounds(), secondRaw);
    for (int y = 0; y < 3 * th; ++y)
        for (int x = 0; x < 3 * tw; ++x)
            if (ImagePixelSet(tile, x % tw, y % th)) p.SetPixel(x, y, firstRaw);
    if (first < 0 || second < 0) {
        p.CreateMask();
        TDIBSurface& m = *p.TileMask;
        m.SetSize(p.Width, p.Height, 1);
        m.ColorTable[0] = TRGBQuad{0, 0, 0, 0};
        m.ColorTable[1] = TRGBQuad{255, 255, 255, 0};
        m.UpdatePalette();
        for (int y = 0; y < p.Height; ++y)
            for (int x = 0; x < p.Width; ++x) {
                const bool set = ImagePixelSet(tile, x % tw, y % th);
                // With only the first colour transparent the unset pixels paint, with only the
                // second the set ones, with both none.
                const bool paints = first < 0 && second < 0 ? false : first < 0 ? !set : set;
                m.SetPixel(x, y, paints ? 1 : 0);
            }
    } else {
        // The pattern object is reused and may still carry the mask of an earlier build with a
        // transparent colour.
        p.FreeMask();
    }
    return FTilePattern.get();
}

// The chosen mode itself is kept, so it applies again once a layer with alpha is passed.
uint8_t TToolSettings::PaintModeOn(TCustomLayer* layer) const {
    return layer != nullptr && layer->HasAlpha() ? FPaintMode : 0;
}

void TToolSettings::SetPaintMode(uint8_t mode) {
    // Larger numbers are cut to 2, the last mode.
    FPaintMode = std::min<uint8_t>(mode, 2);
    // Each mode keeps its own opacity: the bar shows the new mode's (its change handler stores into it).
    FColors.SetOpacityMode(FPaintMode);
    emit paintModeChanged(FPaintMode);
}

// The built-in images go in first, so they keep indices 0 to 7 in both lists whatever the folder
// holds.
void TToolSettings::ReloadPenTiles() {
    std::vector<QImage> pens, tiles;
    for (int i = 0; i < BuiltInCount; ++i) {
        pens.push_back(BuiltInPen(i));
        tiles.push_back(BuiltInTile(i));
    }
    const std::filesystem::path folder = std::filesystem::path(UserDataFolder) / "pen";
    // With the error code a missing or unreadable folder throws nothing: the loop does not run and
    // the built-in images remain.
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".bmp" && it->is_regular_file(error)) files.push_back(it->path());
    }
    // Directory order is unspecified; sorting keeps the indices the same from one load to the next
    // while the files do not change.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        // One broken bitmap must not cost the user the others (nor the start-up).
        try {
            TDIBSurface bitmap;
            bitmap.SetSwappable(false);
            bitmap.LoadFromFile(file.string());
            QImage image;
            bitmap.AssignToBitmap(image);
            image = image.convertToFormat(QImage::Format_RGB32);
            // Bitmaps of any other size are left out without a message.
            if (image.width() == PenSide && image.height() == PenSide)
                pens.push_back(image);
            else if (image.width() == TileSide && image.height() == TileSide)
                tiles.push_back(image);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", file.string().c_str(), e.what());
        }
    }
    FColors.SetPenTileImages(pens, tiles);
    // Must come after the new lists are set, since it rebuilds the brush from them at once. The
    // chosen index may be unchanged while another image now stands behind it, so pen and tile are
    // both renewed here.
    PenChanged();
    FTileDirty = true;
}

} // namespace vell
