// The preferences dialog: its pages, and the settings shown on and read back from them.
#include "editor/dialogs/FormConfig.h"

#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/SelectFileEdit.h"
#include "services/MessageSeam.h"
#include "widgets/ColorShape.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <utility>

namespace vell {

namespace {

// The page shown at the next opening in this run.
int LastPage = 0;

// Each number is both the text and the data of a combo row. A stored zoom that is not in this list
// selects no row, and reading the page then yields 200.
constexpr std::array GridZooms = {200, 300, 400, 500, 600, 700, 800, 900, 1000, 2000, 3000, 4000};

// For a box that takes a whole line of the layout. Boxes that share a line with other controls are
// made by MakeCheck and placed by Row.
QCheckBox* Check(QWidget* parent, QLayout* layout, const char* name, const char* section, const char* key,
                 const char* fallback) {
    QCheckBox* check = MakeCheck(parent, name, DialogPlain(section, key, fallback));
    layout->addWidget(check);
    return check;
}

// Makes the colour field without any click behaviour; the page that uses it decides whether a
// click or a separate button opens the colour choice.
TColorShape* Swatch(QWidget* parent, const char* name) {
    auto* shape = new TColorShape(parent);
    shape->setObjectName(name);
    shape->setFixedSize(40, 20);
    shape->setCursor(Qt::PointingHandCursor);
    return shape;
}

// A row of a label and the widgets after it.
QHBoxLayout* Row(QVBoxLayout* layout, const QString& label, std::initializer_list<QWidget*> widgets) {
    auto* row = new QHBoxLayout;
    // The label is created without a parent. It gets one when addLayout below attaches the row to
    // a layout that belongs to a widget.
    if (!label.isEmpty()) row->addWidget(new QLabel(label));
    for (QWidget* w : widgets)
        row->addWidget(w);
    // Takes the spare width so the widgets stay together on the left. The row is returned for
    // callers that want to share that width out differently, as the onion slider does.
    row->addStretch(1);
    layout->addLayout(row);
    return row;
}

} // namespace

// Builds all nine pages at once, without any settings on them. They can't be built on demand,
// because ShowSettings and ReadSettings follow the control pointers of every page, including those
// the user never opens.
TFormConfig::TFormConfig(QWidget* parent) : TFormLang(parent) {
    setObjectName(QStringLiteral("FormConfig"));
    setWindowTitle(DialogPlain("ActionName", "FilePreferences", "Preferences"));
    auto* layout = new QVBoxLayout(this);
    FPages = new QTabWidget(this);
    FPages->setObjectName(QStringLiteral("PageControl"));
    FPages->addTab(BuildKeyPage(), DialogPlain("Common", "Key", "Key"));
    FPages->addTab(BuildViewPage(), DialogPlain("Common", "View", "View"));
    FPages->addTab(BuildLayerPage(), DialogPlain("Common", "Layer", "Layer"));
    FPages->addTab(BuildFramePage(), DialogPlain("Common", "Frame", "Frame"));
    FPages->addTab(BuildToolPage(), DialogPlain("Common", "Tool", "Tool"));
    FPages->addTab(BuildPalettePage(), DialogPlain("Common", "ColorPalette", "Color Palette"));
    FPages->addTab(BuildLoadPage(), DialogPlain("Common", "Load", "Load"));
    FPages->addTab(BuildSavePage(), DialogPlain("Common", "Save", "Save"));
    FPages->addTab(BuildSystemPage(), DialogPlain("Common", "System", "System"));
    layout->addWidget(FPages, 1);
    layout->addWidget(MakeOkCancel(this));
    // LastPage is limited to the tabs that exist, here 0 to 8.
    FPages->setCurrentIndex(std::clamp(LastPage, 0, FPages->count() - 1));
    // Connected after the tabs are in and the page is chosen. The first addTab already makes page
    // 0 current, and an earlier connection would overwrite LastPage with 0 before it was used.
    connect(FPages, &QTabWidget::currentChanged, this, [](int index) { LastPage = index; });
    resize(780, 560);
}

TFormConfig::~TFormConfig() = default;

// Keeps a full copy of the incoming parameters as the base that GetParams starts from and compares
// with. It is stored first because handlers on the pages reach their callbacks through FParams.
void TFormConfig::SetParams(const TConfigParams& params) {
    FParams = params;
    FKeys = params.Settings.Keys;
    // Remembered separately so reject can put this opacity back after live changes.
    FOnionAtOpening = params.Settings.Onion;
    ShowKeys();
    ShowSettings(params.Settings);
    ShowMenu(params.Menu);
    // Cleared after ShowMenu, so filling the page never counts as an edit by the user.
    FMenuChanged = false;
    // Comes last because a toggled signal is sent only when a box really changes; a page shown
    // with unchanged boxes would otherwise keep its old enabling.
    UpdateEnabling();
}

// Starts from the copy made in SetParams, so values without a control, the callbacks among them,
// return as they came. The dialog's own state is not altered, and it can be called repeatedly.
TConfigParams TFormConfig::GetParams() const {
    TConfigParams p = FParams;
    ReadKeys(p);
    ReadSettings(p.Settings);
    // Compares with the value at opening, so switching the box on and off again reports no change.
    p.NotFillBGChanged = p.Settings.NotFillBG != FParams.Settings.NotFillBG;
    p.AllowMultiInst = CheckMulti->isChecked();
    // With no language selected the incoming LanguageID stands, instead of an invalid item's data
    // turning into 0.
    if (ComboLang->currentIndex() >= 0) p.LanguageID = ComboLang->currentData().toInt();
    p.MenuChanged = FMenuChanged;
    // The menu is read back only after an edit; otherwise p.Menu is still the one passed in.
    if (FMenuChanged) p.Menu = ReadMenu();
    return p;
}

// Cancel and Esc come through here, while OK does not, so an accepted opacity stays as the slider
// last applied it.
void TFormConfig::reject() {
    // The opacity was applied as it moved: Cancel puts the old one back.
    if (TrackOnion->value() != FOnionAtOpening && FParams.OnOnionChange)
        FParams.OnOnionChange(FOnionAtOpening);
    TFormLang::reject();
}

void TFormConfig::ChooseSwatch(TColorShape* shape) {
    // The swatch's colour goes in as the starting choice and is replaced only if ChooseColor
    // reports success, so a cancelled choice leaves the swatch alone.
    int32_t color = shape->GetColor();
    if (ChooseColor(this, color)) shape->SetColor(color);
}

// ---- View ----------------------------------------------------------------------------------------

QWidget* TFormConfig::BuildViewPage() {
    // Created without a parent; addTab in the constructor hands the page to the tab widget, which
    // then owns it with all its controls.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    CheckHalf = Check(page, layout, "CheckHalf", "Preferences", "UseHalftone", "Use halftone");
    CheckFit = Check(page, layout, "CheckFit", "Preferences", "FitWhenMagnifying", "Fit when magnifying");
    CheckAutoZoom =
        Check(page, layout, "CheckAutoZoom", "Preferences", "AutoZoomOpening", "Auto zoom when opening");
    SpinAutoZoomMin = MakeSpin(page, "SpinAutoZoomMin", 10, 10000);
    SpinAutoZoomMax = MakeSpin(page, "SpinAutoZoomMax", 10, 10000);
    SpinAutoZoomMin->setSingleStep(10);
    SpinAutoZoomMax->setSingleStep(10);
    auto* min = new QLabel(DialogColon("Preferences", "Min", "Min"), page);
    auto* max = new QLabel(DialogColon("Preferences", "Max", "Max"), page);
    Row(layout, QString(), {min, SpinAutoZoomMin, max, SpinAutoZoomMax});
    // The labels are listed beside the spin boxes so the whole group can be handled as one when
    // the auto zoom box changes.
    FAutoZoomControls = {min, SpinAutoZoomMin, max, SpinAutoZoomMax};
    connect(CheckAutoZoom, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    CheckZoomMouse =
        Check(page, layout, "CheckZoomMouse", "Preferences", "ZoomMouseCursor", "Zoom at the mouse cursor");
    CheckDrawPen = Check(page, layout, "CheckDrawPen", "Preferences", "DisplayPenpoint", "Display pen point");

    auto* onion = new QGroupBox(DialogPlain("ActionName", "ViewOnionSkin", "Onion Skin"), page);
    auto* onionLayout = new QVBoxLayout(onion);
    TrackOnion = new QSlider(Qt::Horizontal, onion);
    TrackOnion->setObjectName(QStringLiteral("TrackOnion"));
    // A stored opacity outside these limits is pulled in when shown: 200 appears as 192, and OK
    // then stores 192.
    TrackOnion->setRange(16, 192);
    TrackOnion->setPageStep(16);
    TrackOnion->setTickInterval(8);
    TrackOnion->setTickPosition(QSlider::TicksBelow);
    // The slider gets the same stretch factor as the empty space after it, so it widens with the
    // dialog instead of staying at its minimum size.
    Row(onionLayout, DialogColon("Common", "Opacity", "Opacity"), {TrackOnion})
        ->setStretchFactor(TrackOnion, 1);
    CheckOnion = Check(onion, onionLayout, "CheckOnion", "Common", "LoopFirstLast", "Loop first and last");
    layout->addWidget(onion);
    // Opacity is applied while the slider moves, before OK. The callback is looked up in FParams
    // at that moment, which is why it works although the page is built before SetParams runs.
    connect(TrackOnion, &QSlider::valueChanged, this, [this](int value) {
        if (FParams.OnOnionChange) FParams.OnOnionChange(value);
    });

    auto* grid = new QGroupBox(DialogPlain("ActionName", "ViewGrid", "Grid"), page);
    auto* gridLayout = new QVBoxLayout(grid);
    ComboMinGrid = new QComboBox(grid);
    ComboMinGrid->setObjectName(QStringLiteral("ComboMinGrid"));
    // The zoom is attached as item data so that reading it back doesn't depend on the text.
    for (int zoom : GridZooms)
        ComboMinGrid->addItem(QString::number(zoom), zoom);
    Row(gridLayout, DialogColon("Preferences", "MinMagnificationGrid", "Minimum magnification"),
        {ComboMinGrid});
    // The order must match FGridColors: entries 0 and 1 are the grid colours, 2 and 3 the custom
    // grid colours.
    const char* names[] = {"BtnGridColor1", "BtnGridColor2", "BtnCustomGridColor1", "BtnCustomGridColor2"};
    // The number passed to each button runs 1, 2, 1, 2, its place within the pair. The lambdas
    // capture i by value because they outlive the loop, and they read or write FGridColors when
    // called, so colours loaded later by ShowSettings are seen.
    for (size_t i = 0; i < FGridButtons.size(); ++i) {
        FGridButtons[i] = MakeGridColorButton(
            grid, names[i], static_cast<int>(i % 2) + 1, QSize(32, 18), [this, i] { return FGridColors[i]; },
            [this, i](int32_t color) { FGridColors[i] = color; });
    }
    Row(gridLayout, DialogColon("Preferences", "GridColor", "Grid color"),
        {FGridButtons[0], FGridButtons[1]});
    Row(gridLayout, DialogColon("Preferences", "CustomGridColor", "Custom grid color"),
        {FGridButtons[2], FGridButtons[3]});
    layout->addWidget(grid);

    auto* preview = new QGroupBox(DialogPlain("Common", "Preview", "Preview"), page);
    auto* previewLayout = new QVBoxLayout(preview);
    CheckPrevPri = MakeCheck(preview, "CheckPrevPri", DialogPlain("Preferences", "High", "High"));
    CheckPrevPri->setToolTip(
        DialogPlain("Preferences", "TaskPriorityNote",
                    "Without administrator rights Linux does not let a program "
                    "raise a thread's priority; the setting is kept for other systems."));
    Row(previewLayout, DialogColon("Preferences", "TaskPriority", "Task priority"), {CheckPrevPri});
    CheckAutoStart =
        Check(preview, previewLayout, "CheckAutoStart", "Preferences", "AutoStart", "Auto start");
    layout->addWidget(preview);

    SpinToolWd = MakeSpin(page, "SpinToolWd", 8, 1000);
    SpinToolTm = MakeSpin(page, "SpinToolTm", 0, 10000);
    Row(layout, DialogColon("Preferences", "ToolbarWidthHidden", "Width of a hidden toolbar"), {SpinToolWd});
    Row(layout, DialogColon("Preferences", "ToolbarHideDelay", "Delay before hiding"), {SpinToolTm});
    auto* reset = new QToolButton(page);
    reset->setObjectName(QStringLiteral("btnResetToolPos"));
    reset->setText(DialogPlain("Preferences", "ResetToolbarPositions", "Reset Toolbar Positions"));
    layout->addWidget(reset);
    // Acts as soon as the question is answered with OK, and Cancel on the dialog does not undo it.
    // An unset callback is skipped.
    connect(reset, &QToolButton::clicked, this, [this] {
        if (ShowMessageBox(LangOr("Message", "WouldYouLikeToResetTheToolbarPositions",
                                  "Would you like to reset the toolbar positions?"),
                           MainCaption, miQuestion, mbOKCancel) != mrOk)
            return;
        if (FParams.OnResetToolbars) FParams.OnResetToolbars();
        // Brings the preferences back to the front and makes them active again after the callback.
        raise();
        activateWindow();
    });
    layout->addStretch(1);
    return page;
}

// ---- Layer ---------------------------------------------------------------------------------------

QWidget* TFormConfig::BuildLayerPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    CheckLayerLoop = Check(page, layout, "CheckLayerLoop", "Common", "LoopFirstLast", "Loop first and last");
    CheckNoBG = Check(page, layout, "CheckNoBG", "Preferences", "DisableTransparency",
                      "Disable transparency at the bottom");
    ComboInvisibleLayer = new QComboBox(page);
    ComboInvisibleLayer->setObjectName(QStringLiteral("ComboInvisibleLayer"));
    // The row number is the stored value: 0 disables editing, 1 enables it and 2 asks first.
    // Reordering the rows would change the meaning of saved settings.
    ComboInvisibleLayer->addItems({DialogPlain("Preferences", "EditInvisibleLayerDisable", "Disable"),
                                   DialogPlain("Preferences", "EditInvisibleLayerEnable", "Enable"),
                                   DialogPlain("Preferences", "EditInvisibleLayerConfirm", "Confirm")});
    Row(layout, DialogColon("Preferences", "EditInvisibleLayer", "Editing a hidden layer"),
        {ComboInvisibleLayer});

    auto* canvas =
        new QGroupBox(DialogPlain("Preferences", "DefaultCanvasColor", "Default canvas color"), page);
    auto* canvasLayout = new QVBoxLayout(canvas);
    // A colour index and not a colour: 16 colours allow 0 to 15, and the 256-colour field below
    // allows 0 to 255. Full color has no such table, so it uses a swatch.
    EditTr4 = MakeSpin(canvas, "EditTr4", 0, 15);
    CheckTr4 = MakeCheck(canvas, "CheckTr4", DialogPlain("Common", "TransparentColor", "Transparent Color"));
    Row(canvasLayout, DialogColon("Preferences", "Colors4bpp", "16 colors"), {EditTr4, CheckTr4});
    EditTr8 = MakeSpin(canvas, "EditTr8", 0, 255);
    CheckTr8 = MakeCheck(canvas, "CheckTr8", DialogPlain("Common", "TransparentColor", "Transparent Color"));
    Row(canvasLayout, DialogColon("Preferences", "Colors8bpp", "256 colors"), {EditTr8, CheckTr8});
    ShapeTr24 = Swatch(canvas, "ShapeTr24");
    // A click on the swatch itself opens the colour choice. The handler receives the shape, so the
    // same lambda body serves the other swatches.
    ShapeTr24->OnMouseDown = [this](TColorShape* shape, QMouseEvent*) { ChooseSwatch(shape); };
    CheckTr24 =
        MakeCheck(canvas, "CheckTr24", DialogPlain("Common", "TransparentColor", "Transparent Color"));
    CheckTrAlpha = MakeCheck(canvas, "CheckTrAlpha", DialogPlain("Common", "AlphaCh", "Alpha channel"));
    Row(canvasLayout, DialogColon("Preferences", "Colors15or16or24bpp", "Full color"),
        {ShapeTr24, CheckTr24, CheckTrAlpha});
    layout->addWidget(canvas);

    CheckLayerNoDialog = Check(page, layout, "CheckLayerNoDialog", "Preferences", "NotDialogAddLayer",
                               "No dialog when adding a layer");
    CheckLayerDel = Check(page, layout, "CheckLayerDel", "Preferences", "NotAskDeleteLayer",
                          "Do not ask before deleting a layer");
    CheckLayerCombine = Check(page, layout, "CheckLayerCombine", "Preferences", "NotAskCombineLayer",
                              "Do not ask before combining layers");
    CheckDelAlpha = Check(page, layout, "CheckDelAlpha", "Preferences", "DeleteAlphaChCapture",
                          "Delete the alpha channel of a capture");
    CheckPasteTrans = MakeCheck(
        page, "CheckPasteTrans",
        DialogPlain("Preferences", "SetTransparentPaste", "Set the transparent color when pasting"));
    ComboPasteTrans = new QComboBox(page);
    ComboPasteTrans->setObjectName(QStringLiteral("ComboPasteTrans"));
    // Rows 0 to 3 are stored as 1 to 4, because 0 in the setting means the box is unchecked. The
    // order of the corners is therefore part of the saved format.
    ComboPasteTrans->addItems({DialogPlain("Batch", "TransparentTopLeft", "Top left"),
                               DialogPlain("Batch", "TransparentTopRight", "Top right"),
                               DialogPlain("Batch", "TransparentBottomLeft", "Bottom left"),
                               DialogPlain("Batch", "TransparentBottomRight", "Bottom right")});
    Row(layout, QString(), {CheckPasteTrans, ComboPasteTrans});
    // Covers clicks by the user. The state at opening is set in ShowSettings, since toggled isn't
    // sent when the box already has the wanted state.
    connect(CheckPasteTrans, &QCheckBox::toggled, ComboPasteTrans, &QWidget::setEnabled);
    CheckPasteColor = Check(page, layout, "CheckPasteColor", "Preferences", "ApplySettingPasteNew",
                            "Apply these settings when pasting as a new image");
    layout->addStretch(1);
    return page;
}

// ---- Frame and Tool -------------------------------------------------------------------------------

QWidget* TFormConfig::BuildFramePage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    CheckFrmLoop = Check(page, layout, "CheckFrmLoop", "Common", "LoopFirstLast", "Loop first and last");
    CheckFrameNoDialog = Check(page, layout, "CheckFrameNoDialog", "Preferences", "NotDialogAddFrame",
                               "No dialog when adding a frame");
    CheckFrameDel = Check(page, layout, "CheckFrameDel", "Preferences", "NotAskDeleteFrame",
                          "Do not ask before deleting a frame");
    ShapeBg = Swatch(page, "ShapeBg");
    // The colour is held by the shape until OK; PlainSettings then copies it to DefBGCol.
    ShapeBg->OnMouseDown = [this](TColorShape* shape, QMouseEvent*) { ChooseSwatch(shape); };
    Row(layout, DialogColon("Preferences", "DefaultBGColor", "Default background color"), {ShapeBg});
    // A delay is never negative, as in the frame properties.
    SpinDelay = MakeSpin(page, "SpinDelay", 0, INT_MAX);
    // The unit label has no parent when made, and receives one together with the rest of the row.
    Row(layout, DialogColon("Preferences", "DefaultDelay", "Default delay"),
        {SpinDelay, new QLabel(DialogPlain("FrameProperties", "Delay1000", "1/1000 s"))});
    ComboFrameName = new QComboBox(page);
    ComboFrameName->setObjectName(QStringLiteral("ComboFrameName"));
    // The placeholders are suggestions only. Free text is allowed, so the name is saved from the
    // edit field and not from the selected row.
    ComboFrameName->setEditable(true);
    for (const char* placeholder : FrameNamePlaceholders)
        ComboFrameName->addItem(QString::fromUtf8(placeholder));
    Row(layout, DialogColon("Preferences", "DefaultName", "Default name"), {ComboFrameName});
    layout->addStretch(1);
    return page;
}

QWidget* TFormConfig::BuildToolPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // The five boxes on this page have no handlers; their states travel solely through
    // PlainSettings, and nothing takes effect before the caller uses the result of GetParams.
    CheckUseSCol = Check(page, layout, "CheckUseSCol", "Preferences", "FillSelectionSecondColor",
                         "Fill the selection with the second color");
    CheckNoFill = Check(page, layout, "CheckNoFill", "Preferences", "NotEraseSelection",
                        "Do not erase the area a selection leaves");
    CheckPickCur = Check(page, layout, "CheckPickCur", "Preferences", "PickColorCurrentLayer",
                         "Pick colors from the current layer");
    CheckAltPick = Check(page, layout, "CheckAltPick", "Preferences", "PickColorByAltClick",
                         "Pick a color by Alt+click");
    CheckRightSel = Check(page, layout, "CheckRightSel", "Preferences", "SelectionWithRightDrag",
                          "Select with a right drag");
    layout->addStretch(1);
    return page;
}

// ---- Colour palette and Load ----------------------------------------------------------------------

QWidget* TFormConfig::BuildPalettePage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(DialogPlain("Preferences", "DefaultColorPalette", "Default palette"), page);
    auto* form = new QFormLayout(group);
    // The description and the pattern are separated by a bar. Only the description is translated,
    // so the extension stays the same in every language.
    const std::string mask = LangOr("Common", "Palette", "Palette") + " (*.pal)|*.pal";
    // The pairs hold the addresses of the two member pointers, so assigning through edit sets
    // EditPal4 and EditPal8 themselves. Both editors get the same mask and open files rather than
    // save them.
    for (auto [edit, name] : {std::pair{&EditPal4, "EditPal4"}, std::pair{&EditPal8, "EditPal8"}}) {
        *edit = new TSelectFileEdit(group);
        (*edit)->setObjectName(name);
        (*edit)->EditType = etOpen;
        (*edit)->Mask = mask;
    }
    form->addRow(DialogColon("Preferences", "Colors4bpp", "16 colors"), EditPal4);
    form->addRow(DialogColon("Preferences", "Colors8bpp", "256 colors"), EditPal8);
    layout->addWidget(group);
    CheckPalGuide =
        Check(page, layout, "CheckPalGuide", "Preferences", "ShowColorBalloon", "Show color hints");
    CheckSyncRGB = Check(page, layout, "CheckSyncRGB", "Preferences", "SyncRGBBar", "Color the RGB bars");
    CheckPalGrid = MakeCheck(page, "CheckPalGrid", DialogPlain("Preferences", "ShowGrid", "Show the grid"));
    // This swatch has no mouse handler of its own: the colour is chosen with the button next to
    // it, which is usable only while the grid box is checked.
    ShapePalGrid = Swatch(page, "ShapePalGrid");
    BtnPalGrid = new QToolButton(page);
    BtnPalGrid->setObjectName(QStringLiteral("BtnPalGrid"));
    BtnPalGrid->setText(QStringLiteral("..."));
    Row(layout, QString(), {CheckPalGrid, ShapePalGrid, BtnPalGrid});
    connect(CheckPalGrid, &QCheckBox::toggled, BtnPalGrid, &QWidget::setEnabled);
    // The button stands in for a click on the swatch and passes it to the same routine that the
    // other swatches use.
    connect(BtnPalGrid, &QToolButton::clicked, this, [this] { ChooseSwatch(ShapePalGrid); });
    SpinPalSize = MakeSpin(page, "SpinPalSize", 10, 16);
    Row(layout, DialogColon("Preferences", "PaletteSize", "Palette size"), {SpinPalSize});
    layout->addStretch(1);
    return page;
}

QWidget* TFormConfig::BuildLoadPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(DialogPlain("Preferences", "UsageICOTransparency", "ICO transparency"), page);
    auto* groupLayout = new QVBoxLayout(group);
    ComboIcoTr = new QComboBox(group);
    ComboIcoTr->setObjectName(QStringLiteral("ComboIcoTr"));
    // Row 0 is stored as 0 and row 1 as 1 in IcoTrans, so the order of the two texts must stay.
    ComboIcoTr->addItems(
        {DialogPlain("Preferences", "TransparentColorFrame", "Transparent color of the frame"),
         DialogPlain("Preferences", "AlphaChLayer", "Alpha channel of the layer")});
    groupLayout->addWidget(ComboIcoTr);
    LabelIcoTr = new QLabel(DialogColon("Preferences", "ReplacementColor", "Replacement color"), group);
    ShapeIcoTr = Swatch(group, "ShapeIcoTr");
    ShapeIcoTr->OnMouseDown = [this](TColorShape* shape, QMouseEvent*) { ChooseSwatch(shape); };
    Row(groupLayout, QString(), {LabelIcoTr, ShapeIcoTr});
    // The choice decides which of the following controls apply, so the enabling is worked out
    // again at each change.
    connect(ComboIcoTr, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabling(); });
    layout->addWidget(group);
    CheckSusie = Check(page, layout, "CheckSusie", "Preferences", "SupportSusiePlugin", "Use image plug-ins");
    CheckLoadAlpha = Check(page, layout, "CheckLoadAlpha", "Preferences", "SetAlphaChHiFulleColor",
                           "Give full-color images an alpha channel");
    auto* clear = new QToolButton(page);
    clear->setObjectName(QStringLiteral("btnClrHistory"));
    // The dots announce that a question follows before the list is cleared.
    clear->setText(DialogPlain("Preferences", "ClearRecentFilenames", "Clear the recent files") +
                   QStringLiteral("..."));
    // The list is cleared right after the confirmation, not on OK, so cancelling the preferences
    // doesn't bring it back. The callback is tested after the question and skipped when unset.
    connect(clear, &QToolButton::clicked, this, [this] {
        if (ShowMessageBox(LangOr("Message", "PreferencesDeleteHistory", "Clear the list of recent files?"),
                           MainCaption, miQuestion, mbOKCancel) == mrOk &&
            FParams.OnClearHistory)
            FParams.OnClearHistory();
    });
    layout->addWidget(clear);
    layout->addStretch(1);
    return page;
}

// ---- the settings on the pages --------------------------------------------------------------------

struct TFormConfig::TPlainSettings {
    // Each entry pairs a pointer to a control member with a pointer to the setting it shows. These
    // are pointers to members and refer to no particular dialog or settings object; the right one
    // is supplied at use.
    std::vector<std::pair<QCheckBox * TFormConfig::*, bool TAppSettings::*>> Checks;
    std::vector<std::pair<QSpinBox * TFormConfig::*, int32_t TAppSettings::*>> Spins;
    std::vector<std::pair<TColorShape * TFormConfig::*, int32_t TAppSettings::*>> Swatches;
};

const TFormConfig::TPlainSettings& TFormConfig::PlainSettings() {
    // Built at the first call and shared by later dialogs. It serves both directions: a row added
    // here is shown by ShowSettings and saved by ReadSettings without further code. The control
    // must have been created by the time SetParams runs, or a null pointer would be followed.
    // Settings that need a conversion, such as a list position, are handled separately in those
    // two methods.
    static const TPlainSettings plain{
        {
            {&TFormConfig::CheckHalf, &TAppSettings::Halftone},
            {&TFormConfig::CheckFit, &TAppSettings::Fit},
            {&TFormConfig::CheckAutoZoom, &TAppSettings::AutoZoom},
            {&TFormConfig::CheckZoomMouse, &TAppSettings::ZoomAtMouse},
            {&TFormConfig::CheckDrawPen, &TAppSettings::DrawPenPoint},
            {&TFormConfig::CheckOnion, &TAppSettings::OnionLoop},
            {&TFormConfig::CheckPrevPri, &TAppSettings::PrevTaskHigh},
            {&TFormConfig::CheckAutoStart, &TAppSettings::PrevAutoStart},
            {&TFormConfig::CheckLayerLoop, &TAppSettings::LayerLoop},
            {&TFormConfig::CheckNoBG, &TAppSettings::NotFillBG},
            {&TFormConfig::CheckTr4, &TAppSettings::LayerTrans4},
            {&TFormConfig::CheckTr8, &TAppSettings::LayerTrans8},
            {&TFormConfig::CheckTr24, &TAppSettings::LayerTrans24},
            {&TFormConfig::CheckTrAlpha, &TAppSettings::LayerAlpha},
            {&TFormConfig::CheckLayerNoDialog, &TAppSettings::LayerNoDialog},
            {&TFormConfig::CheckLayerDel, &TAppSettings::NotAskDelLayer},
            {&TFormConfig::CheckLayerCombine, &TAppSettings::NotAskCombineLayer},
            {&TFormConfig::CheckDelAlpha, &TAppSettings::DelAlphaOnCapture},
            {&TFormConfig::CheckPasteColor, &TAppSettings::UseCanvasSettingWhenPasting},
            {&TFormConfig::CheckFrmLoop, &TAppSettings::FrameLoop},
            {&TFormConfig::CheckFrameNoDialog, &TAppSettings::FrameNoDialog},
            {&TFormConfig::CheckFrameDel, &TAppSettings::NotAskDelFrame},
            {&TFormConfig::CheckUseSCol, &TAppSettings::UseSecondColor},
            {&TFormConfig::CheckNoFill, &TAppSettings::DupliSelection},
            {&TFormConfig::CheckPickCur, &TAppSettings::PickCurLayer},
            {&TFormConfig::CheckAltPick, &TAppSettings::PickColorAltClick},
            {&TFormConfig::CheckRightSel, &TAppSettings::SelRightDrag},
            {&TFormConfig::CheckPalGuide, &TAppSettings::PalGuide},
            {&TFormConfig::CheckSyncRGB, &TAppSettings::PalSyncRGB},
            {&TFormConfig::CheckPalGrid, &TAppSettings::PalShowGrid},
            {&TFormConfig::CheckSusie, &TAppSettings::Susie},
            {&TFormConfig::CheckLoadAlpha, &TAppSettings::LoadAlpha},
            {&TFormConfig::CheckGifOpt, &TAppSettings::GifOptimized},
            {&TFormConfig::CheckWacom, &TAppSettings::UseWacomTablet},
            {&TFormConfig::CheckCheckUpdate, &TAppSettings::CheckUpdate},
        },
        {
            {&TFormConfig::SpinAutoZoomMin, &TAppSettings::AutoZoomMin},
            {&TFormConfig::SpinAutoZoomMax, &TAppSettings::AutoZoomMax},
            {&TFormConfig::SpinToolWd, &TAppSettings::AutoHideWidth},
            {&TFormConfig::SpinToolTm, &TAppSettings::AutoHideDelay},
            {&TFormConfig::EditTr4, &TAppSettings::LayerCol4},
            {&TFormConfig::EditTr8, &TAppSettings::LayerCol8},
            {&TFormConfig::SpinDelay, &TAppSettings::DefDelay},
            {&TFormConfig::SpinPalSize, &TAppSettings::PalSize},
            {&TFormConfig::EditJQual, &TAppSettings::JpgQualty},
        },
        {
            {&TFormConfig::ShapeTr24, &TAppSettings::LayerCol24},
            {&TFormConfig::ShapeBg, &TAppSettings::DefBGCol},
            {&TFormConfig::ShapePalGrid, &TAppSettings::PalGridColor},
            {&TFormConfig::ShapeIcoTr, &TAppSettings::IcoTransColor},
        }};
    return plain;
}

// Shows the table's plain settings first, then those that need translating. ReadSettings is its
// mirror image, so a setting added by hand to one belongs in the other too.
void TFormConfig::ShowSettings(const TAppSettings& s) {
    // Setting a box can fire its toggled handler in the middle of this method, while later
    // controls still show old values. SetParams therefore calls UpdateEnabling once more at the
    // end.
    for (const auto& [box, field] : PlainSettings().Checks)
        (this->*box)->setChecked(s.*field);
    for (const auto& [box, field] : PlainSettings().Spins)
        (this->*box)->setValue(s.*field);
    for (const auto& [box, field] : PlainSettings().Swatches)
        (this->*box)->SetColor(s.*field);
    {
        // Showing the stored value is no change of it.
        const QSignalBlocker block(TrackOnion);
        TrackOnion->setValue(s.Onion);
    }
    // A stored zoom of 250 has no row, so findData gives -1 and the combo box shows no selection.
    ComboMinGrid->setCurrentIndex(ComboMinGrid->findData(s.GridMinZoom));
    // Filled before the loop below, which paints each button from this array.
    FGridColors = {s.GridCol1, s.GridCol2, s.SnapCol1, s.SnapCol2};
    for (size_t i = 0; i < FGridButtons.size(); ++i)
        ShowGridColorButton(FGridButtons[i], FGridColors[i], static_cast<int>(i % 2) + 1);

    // A stored value above 2 is shown as Confirm, the last row.
    ComboInvisibleLayer->setCurrentIndex(std::min<int>(s.LayerEditInvisibleLayer, 2));
    CheckPasteTrans->setChecked(s.LayerSetTransInPaste > 0);
    // Moves the stored 1 to 4 down to rows 0 to 3: 3 gives row 2, and 0, meaning off, is raised to
    // 1 and rests on the first row while the box is unchecked.
    ComboPasteTrans->setCurrentIndex(std::clamp<int>(s.LayerSetTransInPaste, 1, 4) - 1);
    ComboPasteTrans->setEnabled(s.LayerSetTransInPaste > 0);

    // Sets the text and not a row, since the saved name need not be one of the suggestions.
    ComboFrameName->setEditText(QString::fromStdString(s.DefFrameName));

    EditPal4->SetText(s.DefPal4);
    EditPal8->SetText(s.DefPal8);
    // The button starts out enabled, and a box that was already unchecked sends no signal, so the
    // state has to be set here.
    BtnPalGrid->setEnabled(s.PalShowGrid);

    // Values other than 1 fall back to the first row, so the list always has a selection and one
    // of the two ways is in force.
    ComboIcoTr->setCurrentIndex(s.IcoTrans == 1 ? 1 : 0);

    ShowSavePage(s);
    ShowSystemPage(s);
}

// Writes just the fields that have a control. The caller passes a copy of the original settings,
// so the others keep their values.
void TFormConfig::ReadSettings(TAppSettings& s) const {
    for (const auto& [box, field] : PlainSettings().Checks)
        s.*field = (this->*box)->isChecked();
    for (const auto& [box, field] : PlainSettings().Spins)
        s.*field = (this->*box)->value();
    for (const auto& [box, field] : PlainSettings().Swatches)
        s.*field = (this->*box)->GetColor();
    s.Onion = TrackOnion->value();
    // Without a selected row the zoom becomes 200, the smallest in the list.
    s.GridMinZoom = ComboMinGrid->currentIndex() >= 0 ? ComboMinGrid->currentData().toInt() : 200;
    s.GridCol1 = FGridColors[0];
    s.GridCol2 = FGridColors[1];
    s.SnapCol1 = FGridColors[2];
    s.SnapCol2 = FGridColors[3];

    // No selection is -1, which the cast would turn into 255; it is raised to 0 first.
    s.LayerEditInvisibleLayer = static_cast<uint8_t>(std::max(0, ComboInvisibleLayer->currentIndex()));
    // Row 2 is stored as 3. An unchecked box stores 0, so the corner is not remembered and the
    // next opening starts from the first row.
    s.LayerSetTransInPaste = CheckPasteTrans->isChecked()
                                 ? static_cast<uint8_t>(std::max(0, ComboPasteTrans->currentIndex()) + 1)
                                 : 0;

    // The edit text is taken as typed, in UTF-8, whether or not it matches a suggestion.
    s.DefFrameName = ComboFrameName->currentText().toStdString();

    s.DefPal4 = EditPal4->GetText();
    s.DefPal8 = EditPal8->GetText();

    // Mirrors ShowSettings: anything but the second row, including no selection, is stored as 0.
    s.IcoTrans = static_cast<uint8_t>(ComboIcoTr->currentIndex() == 1 ? 1 : 0);

    ReadSavePage(s);
    ReadSystemPage(s);
}

// The callbacks in params are copied into the dialog and may be called while it is open, so
// whatever they refer to must outlive this call.
bool ExecuteFormConfig(QWidget* parent, TConfigParams& params) {
    return ExecuteForm<TFormConfig>(parent, params);
}

} // namespace vell
