// The main window's drawing-tool state: the current tool with its cursor, the pen brush and the tile
// pattern built from the two colours, the pen and tile image lists, the paint modes with one opacity
// each, the Antialias and Transparent switches and the openers of the tool options.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "widgets/VellApplication.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainActions.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QInputDialog>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace vell {

namespace {

constexpr int PenSide = 32;
constexpr int TileSide = 16;

// Round pens of these diameters, centred on the stamped pixel (15, 15).
QImage BuiltInPen(int index) {
    static const int diameters[] = {1, 2, 3, 4, 5, 7, 9, 15};
    const int d = diameters[index];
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

constexpr int BuiltInCount = 8;

bool ImagePixelSet(const QImage& image, int x, int y) {
    return qBlue(image.pixel(x, y)) != 0;
}

const char* const ToolActionNames[] = {
    "actToolZoom",      "actToolMove",       "actToolSelRect", "actToolSelCircle", "actToolSelPoly",
    "actToolMagicWand", "actToolPen",        "actToolLine",    "actToolRect",      "actToolFillRect",
    "actToolCircle",    "actToolFillCircle", "actToolFill",    "actToolReplace",   "actToolText",
    "actToolColorWand", "actToolSpline"};

// The paint modes' button images: a solid swatch (Normal), a cleared checker (Clear), half of each
// (Opacity).
QIcon PaintModeIcon(int mode) {
    QIcon icon;
    for (const int side : {16, 32}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const int m = side / 8, inner = side - 2 * m, cell = std::max(2, inner / 4);
        const QRect box(m, m, inner, inner);
        if (mode != 0)
            for (int y = 0; y < inner; y += cell)
                for (int x = 0; x < inner; x += cell)
                    painter.fillRect(
                        QRect(m + x, m + y, std::min(cell, inner - x), std::min(cell, inner - y)),
                        ((x + y) / cell) % 2 ? QColor(0xC0, 0xC0, 0xC0) : QColor(Qt::white));
        if (mode == 0) painter.fillRect(box, QColor(0x30, 0x50, 0xC0));
        if (mode == 2) {
            QPolygon half;
            half << box.topLeft() << box.bottomLeft() << box.bottomRight();
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x30, 0x50, 0xC0, 160));
            painter.drawPolygon(half);
        }
        painter.setPen(QColor(0x40, 0x40, 0x40));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

void TFormMain::CreateToolControls() {
    // The tool bar's paint-mode button: shows the mode in effect, its menu the three modes.
    ToolBtnMode = new QToolButton(this);
    ToolBtnMode->setObjectName(QStringLiteral("ToolBtnMode"));
    ToolBtnMode->setPopupMode(QToolButton::InstantPopup);
    auto* modeMenu = new QMenu(ToolBtnMode);
    ToolBtnMode->setMenu(modeMenu);
    for (int tag = 0; tag < 3; ++tag) {
        QAction* action = Action(static_cast<TActionId>(static_cast<int>(TActionId::actToolModeNormal) + tag));
        if (action->icon().isNull()) action->setIcon(PaintModeIcon(tag));
        modeMenu->addAction(action);
    }
    if (FToolBarTool != nullptr) {
        FToolBarTool->addSeparator();
        FToolBarTool->addWidget(ToolBtnMode);
    }
    ToolBtnMode->setIcon(Action(TActionId::actToolModeNormal)->icon());

    // The window's drag rectangle shows an oval while an oval tool is current.
    TFormEdit::OnFeedbackEllipse = [main = QPointer<TFormMain>(this)] {
        return main != nullptr && (main->CurrentTool == dtSelCircle || main->CurrentTool == dtCircle ||
                                   main->CurrentTool == dtFillCircle);
    };
    // The choosers live in the palette window; the colour state carries the images and the choices.
    connect(FColors, &TColorState::penChanged, this, [this] { ComboPenChange(); });
    connect(FColors, &TColorState::tileChanged, this, [this] { ComboTileChange(); });
    PenBrushSurface = std::make_unique<TDIBSurface>();
    PenBrushSurface->SetSwappable(false);
    ReloadPenTiles();
}

// ---- tools and cursors -----------------------------------------------------------------------

void TFormMain::SetTool(uint8_t tool) {
    if (TFormEdit* window = ActiveImageWindow()) window->ToolChanging(CurrentTool, tool);
    CurrentTool = tool;
    for (TFormEdit* window : EditWindows())
        window->UpdateSelectionCursor();
    UpdateActions();
}

int TFormMain::ToolCursor() const {
    switch (CurrentTool) {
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

QCursor TFormMain::ToolCursorShape() const {
    const int id = ToolCursor();
    if (id < 0) return QCursor(Qt::IBeamCursor);
    if (id == 0) return QCursor(Qt::ArrowCursor);
    return ScreenCursor(id);
}

// ---- brush and pattern -----------------------------------------------------------------------

void TFormMain::TileColorsChanged(bool now) {
    TileDirty = true;
    if (now) TilePattern();
}

TDIBSurface& TFormMain::PenBrush() {
    if (!PenBrushSurface) {
        PenBrushSurface = std::make_unique<TDIBSurface>();
        PenBrushSurface->SetSwappable(false);
    }
    if (!PenDirty) return *PenBrushSurface;
    PenDirty = false;
    QImage image;
    const int index = FColors->PenIndex();
    if (index >= 0 && index < int(ImagePen.size())) image = ImagePen[size_t(index)];
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ImagePixelSet(image, x, y)) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    TDIBSurface& brush = *PenBrushSurface;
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
    BrushOffset = TPoint{x0 - 15, y0 - 15};
    BrushSize = TPoint{x1 - x0 + 1, y1 - y0 + 1};
    return brush;
}

TTileDIB* TFormMain::TilePattern() {
    TFastLayerList* stack = ActiveLayers();
    if (stack == nullptr || stack->GetBpp() == 0) return nullptr;
    return BuildTilePattern(FColors->FirstColor(), FColors->SecondColor(), false);
}

TTileDIB* TFormMain::BuildTilePattern(int32_t first, int32_t second, bool force) {
    TFastLayerList* stack = ActiveLayers();
    if (stack == nullptr || stack->GetBpp() == 0) return nullptr;
    const int32_t depth = stack->GetBpp();
    if (TilePatternDib && !force && !TileDirty && TilePatternDib->BitCount == depth &&
        first == TileFirstColor && second == TileSecondColor)
        return TilePatternDib.get();
    TileDirty = false;
    TileFirstColor = first;
    TileSecondColor = second;
    QImage tile;
    const int index = FColors->TileIndex();
    if (index >= 0 && index < int(ImageTile.size())) tile = ImageTile[size_t(index)];
    if (tile.isNull()) tile = BuiltInTile(0);
    const int tw = tile.width(), th = tile.height();
    if (!TilePatternDib) {
        TilePatternDib = std::make_unique<TTileDIB>();
        TilePatternDib->SetSwappable(false);
    }
    TTileDIB& p = *TilePatternDib;
    p.SetSize(3 * tw, 3 * th, depth);
    if (depth <= 8) {
        p.ColorTable = stack->Composite->Surface->ColorTable;
        p.UpdatePalette();
    }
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
                const bool paints = first < 0 && second < 0 ? false : first < 0 ? !set : set;
                m.SetPixel(x, y, paints ? 1 : 0);
            }
    } else {
        p.FreeMask();
    }
    return TilePatternDib.get();
}

void TFormMain::ComboPenChange() {
    if (TFormEdit* window = ActiveImageWindow();
        window != nullptr && (CurrentTool == dtPen || CurrentTool == dtReplace))
        window->RemoveBrushPreview();
    PenDirty = true;
    PenBrush();
}

void TFormMain::ComboTileChange() {
    TileDirty = true;
    TilePattern();
}

void TFormMain::ReloadPenTiles() {
    ImagePen.clear();
    ImageTile.clear();
    for (int i = 0; i < BuiltInCount; ++i) {
        ImagePen.push_back(BuiltInPen(i));
        ImageTile.push_back(BuiltInTile(i));
    }
    const std::filesystem::path folder = std::filesystem::path(UserDataFolder) / "pen";
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".bmp" && it->is_regular_file(error)) files.push_back(it->path());
    }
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
            if (image.width() == PenSide && image.height() == PenSide)
                ImagePen.push_back(image);
            else if (image.width() == TileSide && image.height() == TileSide)
                ImageTile.push_back(image);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", file.string().c_str(), e.what());
        }
    }
    FColors->SetPenTileImages(ImagePen, ImageTile);
    ComboPenChange();
    ComboTileChange();
}

void TFormMain::OpenPenFolder() {
    const QString folder = QString::fromStdString(UserDataFolder + "pen");
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// ---- paint modes -----------------------------------------------------------------------------

uint8_t TFormMain::PaintMode() const {
    TFormEdit* window = ActiveImageWindow();
    if (window == nullptr) return 0;
    TCustomLayer* layer = window->ToolLayer();
    return layer != nullptr && layer->HasAlpha() ? PaintModeValue : 0;
}

void TFormMain::SetPaintMode(uint8_t mode) {
    PaintModeValue = std::min<uint8_t>(mode, 2);
    // Each mode keeps its own opacity: the bar shows the new mode's (its change handler stores into it).
    FColors->SetOpacityMode(PaintModeValue);
    UpdateActions();
}

void TFormMain::AfterActionUpdate() {
    // The button shows the mode in effect: Normal on a layer without alpha, whatever was chosen.
    if (ToolBtnMode == nullptr) return;
    QAction* current = Action(static_cast<TActionId>(static_cast<int>(TActionId::actToolModeNormal) + PaintMode()));
    ToolBtnMode->setIcon(current->icon());
    ToolBtnMode->setToolTip(current->text().remove(QLatin1Char('&')));
}

} // namespace vell
