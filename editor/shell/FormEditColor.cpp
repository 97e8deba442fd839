// The document window's colours: the refresh after the colours the image shows changed (the palette the
// document announced, or the drawing colours), once for all the changes of one pass of the event loop,
// and picking a colour off the image.
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/OverLayer.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/TextSession.h"
#include "raster/DIBSurface.h"
#include "services/Settings.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

namespace vell {

namespace {

// How long a pause in palette changes of every frame must be before the frames not shown are built
// again (the first change after such a pause builds them at once).
constexpr int PaletteRebuildInterval = 250;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Rebuild(TFastLayerList& stack) {
    stack.Refresh();
}

} // namespace

void TFormEdit::NotePalette(int32_t frame) {
    FPaletteFrames = FPaletteFrames == NoPaletteFrames || FPaletteFrames == frame ? frame : -1;
    NoteChange(vcColors | urPaletteView);
}

void TFormEdit::RefreshColors(TViewChange what) {
    if (FMain != nullptr) FMain->Tools().TileChanged();
    const int32_t frames = std::exchange(FPaletteFrames, NoPaletteFrames);
    if (!FDocument || FDocument->Count() == 0) return;
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return;
    // A palette changes the composites (the background's entry, blended layers); nothing to build when
    // what came with it built every one.
    if (frames != NoPaletteFrames && !(what & (urAllComposites | urSizeChanged | urDocumentView))) {
        formedit::TBusyScope busy(FMain);
        if (frames >= 0) {
            if (TFrame* frame = FDocument->GetFrameRaw(frames)) Rebuild(*frame->Layers);
        } else {
            Rebuild(*stack);
            const int64_t now = NowMs();
            const bool burst = now - FPaletteRebuiltAt < PaletteRebuildInterval;
            FPaletteRebuiltAt = now;
            for (int32_t i = 0; i < FDocument->Count(); ++i)
                if (TFrame* frame = FDocument->GetFrameRaw(i);
                    frame != nullptr && frame->Layers.get() != stack)
                    frame->Layers->Changed = true;
            if (!burst) {
                RebuildPaletteFrames();
            } else {
                if (FPaletteRebuild == nullptr) {
                    FPaletteRebuild = new QTimer(this);
                    FPaletteRebuild->setSingleShot(true);
                    // The thumbnails and the onion skins show the frames built. Drawn here, not noted:
                    // the timer comes between the user's own changes.
                    connect(FPaletteRebuild, &QTimer::timeout, this, [this] {
                        // Their thumbnails follow the frames' own announcements.
                        RebuildPaletteFrames();
                        RedrawImage();
                    });
                }
                FPaletteRebuild->start(PaletteRebuildInterval);
            }
        }
    }
    if (TOverLayer* overlay = stack->PeekOverlay();
        overlay != nullptr && overlay->Surface && overlay->Surface->BitCount <= 8) {
        overlay->Surface->ColorTable = stack->Composite->Surface->ColorTable;
        overlay->Surface->UpdatePalette();
    }
    FText->Apply();
}

void TFormEdit::RebuildPaletteFrames() {
    if (FPaletteRebuild != nullptr) FPaletteRebuild->stop();
    formedit::TBusyScope busy(FMain);
    for (int32_t i = 0; i < FDocument->Count(); ++i)
        if (TFrame* frame = FDocument->GetFrameRaw(i); frame != nullptr && frame->Layers->Changed)
            frame->Layers->Refresh();
    FDocument->MarkOnionStale();
}

// ---- picking a colour off the image ----

void TFormEdit::PickAt(TPoint at, Qt::KeyboardModifiers shift, bool press) {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr || FMain == nullptr || at.X < 0 || at.Y < 0 || at.X >= stack->GetWidth() ||
        at.Y >= stack->GetHeight())
        return;
    int32_t alpha = 255;
    const bool fromLayer = ((shift & Qt::ShiftModifier) != 0) != AppSettings.PickCurLayer;
    const auto value = static_cast<int32_t>(PickColor(at.X, at.Y, alpha, fromLayer));
    if (shift & Qt::ControlModifier) {
        FMain->Colors().SetSecondColor(value);
        if (press) FSecondColor = value;
    } else {
        FMain->Colors().SetFirstColor(value);
        if (press) FFirstColor = value;
        // A pick on a layer with alpha takes its opacity too, for the current paint mode.
        TCustomLayer* layer = ToolLayer();
        if (!press && layer != nullptr && layer->HasAlpha()) FMain->Colors().SetOpacity(alpha);
    }
    FMain->Tools().TileChanged();
}

uint32_t TFormEdit::PickColor(int32_t x, int32_t y, int32_t& alpha, bool fromCurrentLayer) {
    alpha = 255;
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return 0;
    auto alphaAt = [&](TCustomLayer& layer) -> int32_t {
        TDIBSurface* s = layer.GetSurface();
        return s->AlphaPlane ? int32_t(s->AlphaPlane->GetPixel(x - layer.Left, y - layer.Top)) : 255;
    };
    auto pixelAt = [&](TCustomLayer& layer) -> uint32_t {
        TDIBSurface* s = layer.GetSurface();
        const int32_t lx = x - layer.Left, ly = y - layer.Top;
        if (s == nullptr || lx < 0 || ly < 0 || lx >= s->Width || ly >= s->Height) return 0;
        return s->GetPixel(lx, ly);
    };
    if (fromCurrentLayer) {
        TCustomLayer* layer = ToolLayer();
        if (layer == nullptr || layer->GetSurface() == nullptr) return 0;
        if (layer->HasAlpha()) alpha = alphaAt(*layer);
        return pixelAt(*layer);
    }
    uint32_t result = 0;
    for (int32_t i = stack->Count() - 1; i >= 0; --i) {
        TCustomLayer* layer = stack->GetLayer(i);
        if (layer->Temporary || !layer->Visible || layer->GetSurface() == nullptr) continue;
        result = pixelAt(*layer);
        if (layer->HasAlpha()) {
            const int32_t a = alphaAt(*layer);
            if (a != 0) {
                alpha = a;
                return result;
            }
        } else if (int64_t(result) != layer->GetTransColor() || layer->GetTransColor() < 0) {
            return result;
        }
    }
    return result;
}

} // namespace vell
