// The document window's colours: the refresh after the colours the image shows changed (the palette the
// document announced, or the drawing colours), once for all the changes of one pass of the event loop.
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
                        FView->RedrawImage();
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

} // namespace vell
