// The text tool's session: a click opens the text window and puts a text layer above the current
// layer, every change in the window redraws the text live, and the end of the input either draws the
// text into the layer as one step of the history or leaves no trace.
#include "editor/shell/TextSession.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/TextLayer.h"
#include "editor/dialogs/FormFont.h"
#include "editor/shell/ColorState.h"
#include "editor/shell/ToolHost.h"
#include "raster/DIBSurface.h"
#include "services/Folders.h"
#include "services/Settings.h"
#include "widgets/InstalledFontList.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vell {

namespace {

// Whether smoothed edges mix with the layer, for the rest of the run.
bool LastMixBase = false;

TTextLayer* TextLayerOf(TFastLayerList* stack) {
    return stack != nullptr ? dynamic_cast<TTextLayer*>(stack->GetTextLayer()) : nullptr;
}

bool FontInstalled(const std::string& name) {
    if (!InstalledFontList) return false;
    if (InstalledFontList->Count() == 0) InstalledFontList->Refresh();
    for (int i = 0; i < InstalledFontList->Count(); ++i)
        if (InstalledFontList->Item(i).Name == name) return true;
    return false;
}

TTextParams TextToolParams() {
    TTextParams params;
    const TSettingsFont& font = AppSettings.Font;
    params.FontName = font.Name;
    // The stored face may be one this system lacks (the first run's default is a Windows face): the
    // desktop's own face then, rather than an empty font box.
    if (!FontInstalled(params.FontName)) {
        const std::string general =
            QFontDatabase::systemFont(QFontDatabase::GeneralFont).family().toStdString();
        if (FontInstalled(general)) params.FontName = general;
    }
    // The box takes sizes; a stored em height (negative) is a size all the same.
    params.Size = std::clamp(std::abs(font.Height), 1, 1000);
    params.Style = font.Style;
    params.Border = font.Border;
    params.Pitch = AppSettings.Pitch;
    params.LineSpace = AppSettings.LineSpace;
    params.Alignment = AppSettings.Align == 0 ? 0 : AppSettings.Align == 2 ? 2 : 1;
    params.Antialias = font.Antialias;
    params.MixBase = LastMixBase;
    params.PresetFile = UserDataFolder.empty() ? std::string() : UserDataFolder + "fonts.ini";
    return params;
}

// The window where it was last, unless it would hide the place the text starts at: then beside it.
void KeepClearOf(QWidget& dialog, QPoint spot) {
    const QRect frame = dialog.frameGeometry();
    if (!frame.contains(spot)) return;
    QScreen* screen = dialog.screen() != nullptr ? dialog.screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(spot, frame.size());
    const int gap = 48;
    int x = spot.x() + gap;
    if (x + frame.width() > area.right() && spot.x() - gap - frame.width() >= area.left())
        x = spot.x() - gap - frame.width();
    dialog.move(std::clamp(x, area.left(), std::max(area.left(), area.right() - frame.width())), dialog.y());
}

} // namespace

TTextSession::TTextSession(TToolHost& host, TSite site) : FHost(host), FSite(std::move(site)) {}

TTextSession::~TTextSession() {
    CloseDialog(false);
}

bool TTextSession::DialogOpen() const {
    return !FDialog.isNull();
}

void TTextSession::Start(int32_t x, int32_t y) {
    TFastLayerList* stack = FHost.CurrentLayers();
    TCustomLayer* layer = FHost.ToolLayer();
    const int32_t below = stack != nullptr && layer != nullptr ? stack->IndexOf(layer) : -1;
    if (stack == nullptr || below < 0) return;
    TTextLayer* text = stack->InsertTextLayer(below);
    if (text == nullptr) return;
    text->SetLeft(x);
    text->SetTop(y);
    stack->Selection->Bounds = Bounds(x, y, 1, 1);
    if (!FDialog) {
        auto* dialog = new TFormFont(FSite.Owner());
        dialog->SetParams(TextToolParams());
        dialog->OnChange = [this](TFormFont*) { Apply(); };
        dialog->OnEnd = [this](TFormFont*, TFormFont::TEnd end) {
            if (end == TFormFont::TEnd::Closed)
                DialogClosed();
            else
                End(end == TFormFont::TEnd::Ok, true);
        };
        if (FSite.Colors != nullptr) {
            TColorState& colors = *FSite.Colors;
            dialog->OnGetPresetColors = [&colors](int32_t& first, int32_t& second) {
                first = colors.None(swFirst) ? -1 : colors.RGB(swFirst);
                second = colors.None(swSecond) ? -1 : colors.RGB(swSecond);
            };
            // Colour values become pixels of this image: a palette's nearest entry, else the encoded
            // colour (the red and blue of a colour value are the other way round in a pixel).
            dialog->OnSetPresetColors = [this, &colors](int32_t first, int32_t second) {
                TFastLayerList* shown = FHost.CurrentLayers();
                if (shown == nullptr) return;
                TDIBSurface& image = *shown->Composite->Surface;
                colors.SetSecondColor(second < 0 ? -1 : static_cast<int32_t>(image.ColorToPixel(second)));
                colors.SetFirstColor(static_cast<int32_t>(image.ColorToPixel(first)));
            };
            // The text follows the colours and the opacity while it is edited.
            const auto follow = [this] {
                TFastLayerList* shown = FHost.CurrentLayers();
                if (FSite.IsActive() && shown != nullptr && shown->SelectionActive && shown->HasTextLayer())
                    Apply();
            };
            QObject::connect(&colors, &TColorState::swatchChanged, dialog, follow);
            QObject::connect(&colors, &TColorState::opacityChanged, dialog, follow);
        }
        FDialog = dialog;
        dialog->show();
        KeepClearOf(*dialog, FSite.ScreenPoint(TPoint{x, y}));
        dialog->activateWindow();
    }
    Apply();
    FHost.CommandsChanged();
}

void TTextSession::Apply() {
    TFormFont* dialog = FDialog;
    TFastLayerList* stack = FHost.CurrentLayers();
    if (dialog == nullptr || stack == nullptr) return;
    TCustomLayer* layer = FHost.ToolLayer();
    dialog->SetMixVisible(layer != nullptr && layer->HasAlpha());
    TTextLayer* text = TextLayerOf(stack);
    if (text == nullptr) return;
    TDIBFont font;
    dialog->GetFontSpec(font);
    const TColorState& colors = FHost.Colors();
    font.Color = colors.FirstColor();
    font.BorderColor = colors.SecondColor();
    text->Font = font;
    text->Text = dialog->GetText();
    text->Pitch = dialog->GetPitch();
    text->LineSpacing = dialog->GetLineSpace();
    text->Alignment = static_cast<uint8_t>(dialog->GetAlignment());
    text->SetAlpha(FSite.Colors != nullptr ? colors.Opacity() : 255);
    stack->Invalidate();
    FHost.RedrawImage();
}

void TTextSession::DialogClosed() {
    FHost.Drag().State = TToolHost::dsNone;
    End(true, false);
    CloseDialog(false);
}

void TTextSession::End(bool keep, bool closeDialog) {
    TFastLayerList* stack = FHost.CurrentLayers();
    if (stack == nullptr) return;
    // An emptied text draws nothing and records no step.
    if (TTextLayer* text = TextLayerOf(stack); text != nullptr && !keep) text->Text.clear();
    stack->SetSelectionActive(false);
    FHost.SetDragRect(TToolHost::NoDragRect);
    FHost.RedrawImage();
    FHost.UpdateSelectionCursor();
    if (closeDialog) CloseDialog(keep);
    FHost.CommandsChanged();
}

void TTextSession::CloseDialog(bool keep) {
    TFormFont* dialog = FDialog;
    if (dialog == nullptr) return;
    FDialog = nullptr;
    if (keep) dialog->AddTextToHistory();
    LastMixBase = dialog->GetParams().MixBase;
    // Nothing of the window reaches this one any more while it waits to go.
    dialog->OnChange = nullptr;
    dialog->OnEnd = nullptr;
    dialog->OnGetPresetColors = nullptr;
    dialog->OnSetPresetColors = nullptr;
    if (FSite.Colors != nullptr) QObject::disconnect(FSite.Colors, nullptr, dialog, nullptr);
    dialog->SaveState();
    dialog->hide();
    // Often called from the window's own button: it goes once that has returned.
    dialog->deleteLater();
}

void TTextSession::HideDialog() {
    if (FDialog && FDialog->isVisible()) FDialog->hide();
}

void TTextSession::ShowDialog() {
    if (FDialog && FDialog->isHidden()) FDialog->show();
}

void TTextSession::Suspend() {
    TTextLayer* text = TextLayerOf(FHost.CurrentLayers());
    if (text == nullptr) return;
    FPendingPos = TPoint{text->Left, text->Top};
    End(false, false);
}

void TTextSession::Resume() {
    if (!FPendingPos) return;
    const TPoint at = *FPendingPos;
    FPendingPos.reset();
    Start(at.X, at.Y);
}

void TTextSession::RestartOnLayer() {
    Suspend();
    Resume();
}

} // namespace vell
