// The Tool menu: the seventeen tools, the paint modes, antialiasing and transparent pasting, the tool
// options, the flood fill at the cursor and the pen folder.
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/tools/Tools.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QInputDialog>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace vell {

namespace {

void actToolExecute(const TCommandContext& c) {
    TFormMain& main = *c.Main;
    main.Tools().SetTool(static_cast<uint8_t>(c.Tag));
    for (TFormEdit* window : main.EditWindows())
        window->TempToolOrigin = 2;
    if (c.Window != nullptr) c.Window->ResendMouseMove();
}

bool actToolEnabled(const TCommandContext& c) {
    // The colour replacer needs two colours to tell apart.
    return c.Tag != dtReplace || (c.Frames != nullptr && c.Frames->GetBpp() > 1);
}

// Antialiasing (actToolAnti) and transparent pasting (actToolTrans) are settings of the document.
bool& DocumentFlag(const TCommandContext& c) {
    return c.Id == TActionId::actToolAnti ? c.Window->Document->Antialias
                                          : c.Window->Document->TransparentFloat;
}

void actToolFlagExecute(const TCommandContext& c) {
    bool& flag = DocumentFlag(c);
    flag = !flag;
    if (TFastLayerList* stack = c.Window->CurrentLayers()) stack->Refresh();
    c.Window->RedrawImage();
}

// The pen and colour-replacer options (tag 0 pen, 1 replacer).
void actToolPenOptionExecute(const TCommandContext& c) {
    double& factor = c.Tag == 0 ? AppSettings.PenSensitivity : AppSettings.ColorReplacerSensitivity;
    bool& except = c.Tag == 0 ? AppSettings.PenExceptReleased : AppSettings.ColorReplacerExceptReleased;
    QDialog dialog(c.Main);
    dialog.setWindowTitle(c.Tag == 0 ? DialogText("ActionName", "ToolPen", "Pen")
                                     : DialogText("ActionName", "ToolColorReplacer", "Color Replacer"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* desensitize = new QCheckBox(DialogText("ToolOption", "Desensitize", "Desensitize"), &dialog);
    desensitize->setChecked(factor < 1);
    auto* exceptReleased =
        new QCheckBox(DialogText("ToolOption", "ExceptReleased", "Always draw the release point"), &dialog);
    exceptReleased->setChecked(except);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(desensitize);
    layout->addWidget(exceptReleased);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    factor = desensitize->isChecked() ? 0.5 : 1.0;
    except = exceptReleased->isChecked();
}

// The tolerances of the flood fill (tag 0), the magic wand (1) and the colour wand (2).
void actToolFillOptionExecute(const TCommandContext& c) {
    static const char* const keys[] = {"ToolFloodFill", "ToolMagicWand", "ToolColorSelection"};
    static const char* const fallbacks[] = {"Flood Fill", "Magic Wand", "Select by Color"};
    const int tag = std::clamp(c.Tag, 0, 2);
    int32_t& value = tag == 0 ? AppSettings.FillVal : tag == 1 ? AppSettings.MagicVal : AppSettings.SelColVal;
    bool ok = false;
    const int result =
        QInputDialog::getInt(c.Main, DialogText("ActionName", keys[tag], fallbacks[tag]),
                             DialogText("ToolOption", "Tolerance", "Tolerance"), value, 0, 100, 1, &ok);
    if (ok) value = result;
}

void actToolExecuteFloodFillExecute(const TCommandContext& c) {
    const QPoint at = c.Window->Canvas()->mapFromGlobal(QCursor::pos());
    if (c.Window->Canvas()->rect().contains(at)) FloodFillAt(*c.Window, c.Window->ClientToImage(at));
}

} // namespace

void RegisterToolCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add({TActionId::actToolZoom, TActionId::actToolMove, TActionId::actToolSelRect,
                  TActionId::actToolSelCircle, TActionId::actToolSelPoly, TActionId::actToolMagicWand,
                  TActionId::actToolPen, TActionId::actToolLine, TActionId::actToolRect,
                  TActionId::actToolFillRect, TActionId::actToolCircle, TActionId::actToolFillCircle,
                  TActionId::actToolFill, TActionId::actToolReplace, TActionId::actToolText,
                  TActionId::actToolColorWand, TActionId::actToolSpline},
                 cnWindow, actToolExecute, actToolEnabled,
                 [](const TCommandContext& c) { return c.Main->Tools().Tool() == c.Tag; });
    // Clear and Opacity work on a layer with alpha; Normal always.
    registry.Add(
        {TActionId::actToolModeNormal, TActionId::actToolModeClear, TActionId::actToolModeOpacity}, cnNone,
        [](const TCommandContext& c) { c.Main->Tools().SetPaintMode(static_cast<uint8_t>(c.Tag)); },
        [](const TCommandContext& c) { return c.Tag == 0 || (c.Window != nullptr && c.LayerHasAlpha); },
        [](const TCommandContext& c) { return c.Main->PaintMode() == c.Tag; });
    registry.Add(TActionId::actToolModeNext, cnWindow | cnAlpha, [](const TCommandContext& c) {
        c.Main->Tools().SetPaintMode(static_cast<uint8_t>((c.Main->PaintMode() + 1) % 3));
    });
    registry.Add(TActionId::actToolModePrev, cnWindow | cnAlpha, [](const TCommandContext& c) {
        c.Main->Tools().SetPaintMode(static_cast<uint8_t>((c.Main->PaintMode() + 2) % 3));
    });
    registry.Add({TActionId::actToolAnti, TActionId::actToolTrans}, cnWindow, actToolFlagExecute, {},
                 [](const TCommandContext& c) {
                     // Without a window the last state stays: a new document takes it.
                     if (c.Window == nullptr) return c.Main->Action(c.Id)->isChecked();
                     return DocumentFlag(c);
                 });
    registry.Add({TActionId::actToolPenOption, TActionId::actToolReplaceOption}, cnNone,
                 actToolPenOptionExecute);
    registry.Add({TActionId::actToolFloodFillOption, TActionId::actToolMagicWandOption,
                  TActionId::actToolColorWandOption},
                 cnNone, actToolFillOptionExecute);
    registry.Add(TActionId::actToolExecuteFloodFill, cnWindow | cnNoSelection,
                 actToolExecuteFloodFillExecute);
    registry.Add(TActionId::actPalReload, cnNone,
                 [](const TCommandContext& c) { c.Main->Tools().ReloadPenTiles(); });
    registry.Add(TActionId::actPalOpenPenFolder, cnNone, [](const TCommandContext&) {
        const QString folder = QString::fromStdString(UserDataFolder + "pen");
        QDir().mkpath(folder);
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
}

} // namespace vell
