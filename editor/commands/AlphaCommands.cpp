// The alpha-channel commands of the Image menu: make a layer's alpha channel from the selection, the
// opaque colours or an image's brightness; add an opaque one; duplicate it as a new grey image; delete
// and invert it. Each change of the plane is one undo step.
#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/SelectLayer.h"
#include "document/UndoSteps.h"
#include "document/LayerKeys.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/LayerCommandSupport.h"
#include "editor/dialogs/FormAlphaAdd.h"
#include "editor/docks/AnimeBox.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormMain.h"
#include "platform/Clipboard.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vell {

namespace {

// The source chosen last, by its text in the dialog's list; kept for the run.
QString RememberedSourceName;

TCustomLayer* CurrentLayer(const TCommandContext& c) {
    return c.Layers != nullptr ? c.Layers->GetRealLayer(c.LayerIndex) : nullptr;
}

TDIBSurface* CurrentPlane(const TCommandContext& c) {
    TCustomLayer* layer = CurrentLayer(c);
    TDIBSurface* surface = layer != nullptr ? layer->GetSurface() : nullptr;
    return surface != nullptr ? surface->AlphaPlane.get() : nullptr;
}

bool HasLayerStack(const TCommandContext& c) {
    return c.Layers != nullptr && CurrentLayer(c) != nullptr && CurrentLayer(c)->GetSurface() != nullptr;
}

bool Refused(const TCommandContext& c) {
    return CheckLayerLocked(c, true) || CheckLayerInvisible(c, true, true);
}

// The history step that keeps the plane as it is now; the caller changes the plane afterwards.
void PushAlphaStep(const TCommandContext& c, const char* captionKey) {
    c.Frames->AddUndo(
        std::make_unique<TAlphaUndo>(c.Frames, LangString("ActionName", captionKey), CurrentLayer(c)));
}

void SetGreyRamp(TDIB& image) {
    for (int32_t i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        image.ColorTable[i] = MakeRGBQuad(v, v, v);
    }
    image.UpdatePalette();
}

// The antialiased alpha of a pixel inside mask: the mean colour distance to its neighbours outside the
// mask (255 when it has none, or past 255).
uint8_t AlphaEdgeValue(TDIBSurface& surface, int32_t x, int32_t y, const std::vector<uint8_t>& mask) {
    static constexpr int32_t Offsets[8][2] = {{0, -1},  {0, 1},  {-1, 0}, {1, 0},
                                              {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    uint8_t r = 0, g = 0, b = 0;
    surface.PixelToRGB(surface.GetPixel(x, y), r, g, b);
    int32_t sum = 0;
    int32_t count = 0;
    for (const auto& d : Offsets) {
        const int32_t nx = x + d[0];
        const int32_t ny = y + d[1];
        if (nx < 0 || ny < 0 || nx >= surface.Width || ny >= surface.Height) continue;
        if (mask[static_cast<size_t>(ny) * surface.Width + nx] != 0) continue;
        uint8_t nr = 0, ng = 0, nb = 0;
        surface.PixelToRGB(surface.GetPixel(nx, ny), nr, ng, nb);
        sum += std::abs(nr - r) + std::abs(ng - g) + std::abs(nb - b);
        ++count;
    }
    if (count == 0) return 255;
    const int32_t value = sum / count;
    return value < 256 ? static_cast<uint8_t>(value) : 255;
}

// The layer (with Current Layer Only) or the composite of the frame a window shows.
TDIBSurface& SourceSurface(TDocumentWindow& window, bool currentLayerOnly) {
    TFastLayerList& stack = *window.CurrentLayers();
    TCustomLayer* layer = stack.GetRealLayer(window.LayerIndex());
    if (currentLayerOnly && layer != nullptr && layer->GetSurface() != nullptr) return *layer->GetSurface();
    return *stack.Composite->Surface;
}

// The 1-bit mask of methods 0 and 1, at the source's size. The clipboard (window nullptr) has no layer
// stack and no key: no selection (all clear) for method 0, every pixel opaque for method 1, at the
// current layer's size.
std::unique_ptr<TDIBSurface> SourceMask(TDocumentWindow* window, const TAlphaAddParams& params, int32_t width,
                                        int32_t height) {
    auto mask = std::make_unique<TDIBSurface>();
    mask->SetSwappable(false);
    if (window == nullptr) {
        mask->SetSize(width, height, 1);
        mask->FillRect(mask->GetBounds(), params.Method == TAlphaAddParams::amSelection ? 0 : 1);
        return mask;
    }
    TFastLayerList& stack = *window->CurrentLayers();
    if (params.Method == TAlphaAddParams::amSelection) {
        if (stack.SelectionActive) {
            mask->CopyFrom(*stack.Selection->GetSurface());
        } else {
            mask->SetSize(stack.GetWidth(), stack.GetHeight(), 1);
            mask->FillRect(mask->GetBounds(), 0);
        }
        return mask;
    }
    TDIBSurface& source = SourceSurface(*window, params.CurrentLayerOnly);
    TCustomLayer* layer = stack.GetRealLayer(window->LayerIndex());
    TFrame* frame = window->Document()->GetFrameRaw(window->FrameIndex());
    const int32_t key = params.CurrentLayerOnly && layer != nullptr ? KeyShownBy(*layer)
                        : frame != nullptr                          ? frame->TransColor
                                                                    : -1;
    const double tolerance = AppSettings.SelColVal != 0 ? AppSettings.SelColVal / 10.0 + 3.5 : 0.0;
    if (key >= 0) {
        mask->MakeColorRangeMask(source, false, static_cast<uint32_t>(key), 255, tolerance, 0);
    } else {
        // No transparent colour: nothing matches, so every pixel is opaque.
        mask->SetSize(source.Width, source.Height, 1);
        mask->FillRect(mask->GetBounds(), 0);
    }
    mask->InvertBits1();
    return mask;
}

// An 8-bit grey copy of the source; nullptr when the clipboard holds no readable bitmap.
std::unique_ptr<TDIBSurface> SourceGrey(TDocumentWindow* window, bool currentLayerOnly) {
    auto picture = std::make_unique<TDIBSurface>();
    picture->SetSwappable(false);
    if (window == nullptr) {
        std::vector<uint8_t> data;
        if (!ClipboardGetData(ClipFormatDIB, data)) return nullptr;
        try {
            picture->LoadFromClipboardFormat(TDIB::CF_DIB, data.data(), static_cast<int64_t>(data.size()));
        } catch (const std::exception&) {
            return nullptr;
        }
        if (picture->GetEmpty()) return nullptr;
    } else {
        TDIBSurface& source = SourceSurface(*window, currentLayerOnly);
        picture->SetSize(source.Width, source.Height, 24);
        picture->DrawConverted(0, 0, source, -1);
    }
    picture->FreeAlpha();
    picture->Greyscale(8);
    return picture;
}

std::vector<uint8_t> RowBytes(TDIBSurface& image, int32_t width, int32_t height) {
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = image.GetScanLineReadOnly(y);
        std::copy(row, row + width, bytes.begin() + static_cast<ptrdiff_t>(y) * width);
    }
    return bytes;
}

void FitTo(TDIBSurface& image, int32_t width, int32_t height) {
    if (image.Width != width || image.Height != height) image.Resize(width, height, false, false, -1);
}

void actAlphaAddExecute(const TCommandContext& c) {
    TFormMain& main = *c.Main;
    if (Refused(c)) return;
    std::vector<TDocumentWindow*> others;
    TAlphaAddParams params;
    for (TDocumentWindow* window : main.EditWindows())
        if (window != c.Window) {
            others.push_back(window);
            params.OtherImages.push_back(
                QFileInfo(QString::fromStdString(window->File().FileName())).fileName());
        }
    params.Method = AppSettings.AlphaMethod;
    params.Antialias = AppSettings.AlphaAntialias;
    params.Invert = AppSettings.AlphaInvert;
    params.CurrentLayerOnly = AppSettings.AlphaLayer;
    params.SourceName = RememberedSourceName;
    if (!ExecuteFormAlphaAdd(&main, params)) return;
    AppSettings.AlphaMethod = params.Method;
    AppSettings.AlphaAntialias = params.Antialias;
    AppSettings.AlphaInvert = params.Invert;
    AppSettings.AlphaLayer = params.CurrentLayerOnly;
    RememberedSourceName = params.SourceName;

    TDocumentWindow* sourceWindow =
        params.Source == TAlphaAddParams::SourceClipboard ? nullptr
        : params.Source >= 1 && params.Source <= static_cast<int32_t>(others.size())
            ? others[params.Source - 1]
            : c.Window;
    // A floating block is part of its layer: it lands before the layer's pixels are read as the source
    // (the selection, a source of its own, is read as it stands; the clipboard before anything changes,
    // so that an unreadable one leaves no trace).
    const bool blockFirst = sourceWindow == c.Window && c.Layers->SelectionActive &&
                            params.Method != TAlphaAddParams::amSelection;
    if (blockFirst) {
        c.Layers->FloatModified = true;
        c.Layers->SetSelectionActive(false);
    }
    TCustomLayer& layer = *CurrentLayer(c);
    TDIBSurface& surface = *layer.GetSurface();
    const int32_t width = surface.Width;
    const int32_t height = surface.Height;

    std::unique_ptr<TDIBSurface> grey;
    std::unique_ptr<TDIBSurface> mask;
    if (params.Method == TAlphaAddParams::amLuminance) {
        grey = SourceGrey(sourceWindow, params.CurrentLayerOnly);
        if (!grey) {
            ShowMessageBox(LangOr("Message", "CannotLoadImage", "Cannot load image"), MainCaption, miError);
            return;
        }
        FitTo(*grey, width, height);
    } else {
        mask = SourceMask(sourceWindow, params, width, height);
        FitTo(*mask, width, height);
    }

    if (c.Layers->SelectionActive) {
        c.Layers->FloatModified = true;
        c.Layers->SetSelectionActive(false);
    }
    std::vector<uint8_t> alpha;
    if (grey) {
        alpha = RowBytes(*grey, width, height);
    } else {
        std::vector<uint8_t> inside(static_cast<size_t>(width) * height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                inside[static_cast<size_t>(y) * width + x] = mask->GetPixel(x, y) != 0;
        alpha.assign(inside.size(), 0);
        const bool antialias = params.UsesAntialias();
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(y) * width + x;
                if (inside[i]) alpha[i] = antialias ? AlphaEdgeValue(surface, x, y, inside) : 255;
            }
    }

    PushAlphaStep(c, "ImageMakeAlphaChannel");
    layer.SetAlphaPlane(alpha, params.Invert);
}

void actAlphaAddDefExecute(const TCommandContext& c) {
    if (Refused(c)) return;
    TCustomLayer& layer = *CurrentLayer(c);
    PushAlphaStep(c, "ImageAddAlphaChannel");
    layer.AddOpaqueAlpha();
    // The pixels the layer shows transparent by a key stay so: the plane is clear there.
    TDIBSurface* surface = layer.GetSurface();
    if (const TShownKeyTest keys(layer); keys.Active() && surface != nullptr && surface->AlphaPlane) {
        TDIBSurface& plane = *surface->AlphaPlane;
        for (int32_t y = 0; y < surface->Height; ++y)
            for (int32_t x = 0; x < surface->Width; ++x)
                if (keys.Match(surface->GetPixel(x, y))) plane.SetPixel(x, y, 0);
        layer.SetChanged();
    }
}

void actAlphaDelExecute(const TCommandContext& c) {
    if (Refused(c)) return;
    PushAlphaStep(c, "ImageDeleteAlphaChannel");
    CurrentLayer(c)->DeleteAlpha();
}

void actAlphaInvertExecute(const TCommandContext& c) {
    if (Refused(c)) return;
    PushAlphaStep(c, "ImageInvertAlphaChannel");
    CurrentLayer(c)->InvertAlpha();
}

// The plane as a new 8-bit image whose pixel values are the alpha values.
void actAlphaCopyExecute(const TCommandContext& c) {
    TDIBSurface& plane = *CurrentPlane(c);
    TDIBSurface copy;
    copy.SetSwappable(false);
    copy.SetSize(plane.Width, plane.Height, 8);
    SetGreyRamp(copy);
    for (int32_t y = 0; y < plane.Height; ++y)
        std::copy_n(plane.GetScanLineReadOnly(y), plane.Width, copy.GetScanLine(y));
    // The new window is auto-zoomed and fitted as it opens.
    c.Main->OpenInNewWindow([&](TDocumentWindow* window) {
        window->LoadFromSurface(copy);
        return true;
    });
}

} // namespace

void RegisterAlphaCommands(TFormMain&, TCommandRegistry& registry) {
    const uint32_t needs = cnWindow | cnNoSpline;
    auto hasPlane = [](const TCommandContext& c) { return HasLayerStack(c) && CurrentPlane(c) != nullptr; };
    registry.Add(TActionId::actAlphaAdd, needs, actAlphaAddExecute, HasLayerStack);
    registry.Add(TActionId::actAlphaAddDef, cnNoSelection, actAlphaAddDefExecute,
                 [](const TCommandContext& c) { return HasLayerStack(c) && CurrentPlane(c) == nullptr; });
    registry.Add(TActionId::actAlphaCopy, needs, actAlphaCopyExecute, hasPlane);
    registry.Add(TActionId::actAlphaDel, needs, actAlphaDelExecute, hasPlane);
    registry.Add(TActionId::actAlphaInvert, needs, actAlphaInvertExecute, hasPlane);
}

} // namespace vell
