// The Tool menu: the seventeen tools, the paint modes, antialiasing and transparent pasting, the tool
// options, the flood fill at the cursor and the pen folder.
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/tools/Tools.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormFill.h"
#include "editor/dialogs/FormPenOpt.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolDriver.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <QAction>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include <algorithm>

namespace vell {

namespace {

// The tool, given by the action's tag, is held once for the main window, while the temporary tool
// origin is kept per document window; that is why the loop visits the edit windows, not just the
// active one. Resending the mouse move lets the active window respond to the new tool before the
// pointer moves again.
void actToolExecute(const TCommandContext& c) {
    TFormMain& main = *c.Main;
    main.Tools().SetTool(static_cast<uint8_t>(c.Tag));
    for (TDocumentWindow* window : main.EditWindows())
        window->Tools().SetTempToolOrigin(2);
    if (c.Window != nullptr) c.Window->Tools().ResendMouseMove();
}

// The tag is tested first, so the other tools pass without a look at the frames. The replacer is
// refused without a document and at 1 bit per pixel.
bool actToolEnabled(const TCommandContext& c) {
    // The colour replacer needs two colours to tell apart.
    return c.Tag != dtReplace || (c.Frames != nullptr && c.Frames->GetBpp() > 1);
}

// Antialiasing (actToolAnti) and transparent pasting (actToolTrans) are settings of the document.
bool& DocumentFlag(const TCommandContext& c) {
    // Returns a reference into the document, so a caller can switch the flag in place. c.Window
    // must not be null: the command is registered with cnWindow, and the checked query tests for a
    // window before it calls this.
    return c.Id == TActionId::actToolAnti ? c.Window->Document()->Antialias
                                          : c.Window->Document()->TransparentFloat;
}

void actToolFlagExecute(const TCommandContext& c) {
    bool& flag = DocumentFlag(c);
    flag = !flag;
    // The floats are drawn by these flags.
    if (TFastLayerList* stack = c.Window->CurrentLayers()) stack->Invalidate();
}

// The pen and colour-replacer options (tag 0 pen, 1 replacer).
void actToolPenOptionExecute(const TCommandContext& c) {
    // Both references point into AppSettings, so the assignments after the dialog change the
    // settings of the chosen tool. When the dialog returns false the function leaves before them.
    double& factor = c.Tag == 0 ? AppSettings.PenSensitivity : AppSettings.ColorReplacerSensitivity;
    bool& except = c.Tag == 0 ? AppSettings.PenExceptReleased : AppSettings.ColorReplacerExceptReleased;
    TPenOptParams params{c.Tag == 0 ? LangOr("ActionName", "ToolPen", "Pen")
                                    : LangOr("ActionName", "ToolColorReplacer", "Color Replacer"),
                         factor, except};
    if (!ExecuteFormPenOpt(c.Main, params)) return;
    factor = params.Sensitivity;
    except = params.ExceptReleased;
}

// The tolerances of the flood fill (tag 0), the magic wand (1) and the colour wand (2).
void actToolFillOptionExecute(const TCommandContext& c) {
    static const char* const keys[] = {"ToolFloodFill", "ToolMagicWand", "ToolColorSelection"};
    static const char* const fallbacks[] = {"Flood Fill", "Magic Wand", "Select by Color"};
    // The tag indexes arrays of three entries, so it is held to 0 to 2: a tag of 5 would be read
    // as 2. The choice of setting below has to keep the same order as the two arrays.
    const int tag = std::clamp(c.Tag, 0, 2);
    int32_t& value = tag == 0 ? AppSettings.FillVal : tag == 1 ? AppSettings.MagicVal : AppSettings.SelColVal;
    TToleranceParams params{LangOr("ActionName", keys[tag], fallbacks[tag]), value};
    if (ExecuteFormFill(c.Main, params)) value = params.Tolerance;
}

// The fill starts at the pointer's position when the command runs, not at a click. The position is
// converted from screen to canvas and then to image coordinates; with the pointer outside the
// canvas nothing happens.
void actToolExecuteFloodFillExecute(const TCommandContext& c) {
    const QPoint at = c.Window->View().Canvas()->mapFromGlobal(QCursor::pos());
    if (c.Window->View().Canvas()->rect().contains(at))
        FloodFillAt(c.Window->Tools(), c.Window->View().ClientToImage(at));
}

} // namespace

void RegisterToolCommands(TFormMain&, TCommandRegistry& registry) {
    // One handler, one enabled test and one check test serve the whole group, and the tag tells
    // the tools apart. A new tool therefore needs a tag equal to its tool number.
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
    // The modes run from 0 to 2 and wrap round: after 2 comes (2 + 1) % 3 = 0.
    registry.Add(TActionId::actToolModeNext, cnWindow | cnAlpha, [](const TCommandContext& c) {
        c.Main->Tools().SetPaintMode(static_cast<uint8_t>((c.Main->PaintMode() + 1) % 3));
    });
    // Adding 2 steps back by one without going below zero: from 0 it gives 2, from 2 it gives 1.
    // Subtracting 1 from 0 would leave -1, since % keeps the sign in C++.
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
    // mkpath creates missing parent folders too and succeeds when the folder is there already, so
    // it can run each time before the folder is opened. "pen" is appended without a separator, so
    // UserDataFolder has to end with one.
    registry.Add(TActionId::actPalOpenPenFolder, cnNone, [](const TCommandContext&) {
        const QString folder = QString::fromStdString(UserDataFolder + "pen");
        QDir().mkpath(folder);
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
}

} // namespace vell
