// The document window's deferred colour refresh: the palette window's sliders change a palette entry
// many times a second, so the view, the frame strip and the layer thumbnails follow once a second.
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/controls/FrameStrip.h"
#include "editor/controls/LayerPanel.h"
#include "editor/controls/PanelBinding.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"

#include <QTimer>

namespace vell {

void TFormEdit::SetTimerColorTag(int32_t tag) {
    TimerColorTag = tag;
    if (tag == 0) return;
    if (FTimerColor == nullptr) {
        FTimerColor = new QTimer(this);
        FTimerColor->setInterval(1000);
        connect(FTimerColor, &QTimer::timeout, this, [this] { TimerColorTimer(); });
    }
    if (!FTimerColor->isActive()) FTimerColor->start();
}

void TFormEdit::TimerColorTimer() {
    if (FTimerColor != nullptr) FTimerColor->stop();
    if (TimerColorTag != 1) return;
    TimerColorTag = 0;
    RefreshColors();
}

void TFormEdit::RefreshColors() {
    if (FMain != nullptr) FMain->TileColorsChanged(true);
    if (!Document || Document->Count() == 0) return;
    if (Document->GetBpp() <= 8 && Document->SyncPal) Document->CopyPaletteToAll(ShownFrameIndex());
    Document->RefreshAll();
    RedrawImage();
    if (FMain == nullptr || FMain->ActiveImageWindow() != this) return;
    if (TQrFrameListBox* strip = FMain->FrameListBox()) strip->RepaintCells();
    if (TQrLayerListBox* box = FMain->LayerListBox())
        for (int32_t i = 0; i < box->GetCount(); ++i)
            DrawLayerThumbnail(*box->GetButton(i));
}

} // namespace vell
