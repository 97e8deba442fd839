// The document window's deferred colour refresh: the palette window's sliders change a palette entry
// many times a second, so the view, the frame strip and the layer thumbnails follow once a second.
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/OverLayer.h"
#include "widgets/FrameStrip.h"
#include "widgets/LayerPanel.h"
#include "widgets/PanelBinding.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"

#include <algorithm>

namespace vell {

void TFormEdit::RefreshColors() {
    if (FMain != nullptr) FMain->Tools().TileChanged();
    if (!FDocument || FDocument->Count() == 0) return;
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr) return;
    {
        formedit::TBusyScope busy(FMain);
        if (FDocument->GetBpp() <= 8 && FDocument->SyncPal)
            FDocument->CopyPaletteToAll(std::clamp(ShownFrameIndex(), 0, FDocument->Count() - 1));
        FDocument->RefreshAll();
        if (TOverLayer* overlay = stack->PeekOverlay();
            overlay != nullptr && overlay->Surface && overlay->Surface->BitCount <= 8) {
            overlay->Surface->ColorTable = stack->Composite->Surface->ColorTable;
            overlay->Surface->UpdatePalette();
        }
    }
    RedrawImage();
    ApplyTextDialog();
    if (!ShowsPanels()) return;
    if (TQrFrameListBox* strip = FMain->FrameListBox()) strip->RepaintCells();
    if (TQrLayerListBox* box = FMain->LayerListBox())
        for (int32_t i = 0; i < box->GetCount(); ++i) {
            TQrLayerBtn& row = *box->GetButton(i);
            if (row.Layer != nullptr) row.SetAlpha(LayerAlphaMark(*row.Layer));
            DrawLayerThumbnail(row);
        }
}

} // namespace vell
