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

constexpr std::array GridZooms = {200, 300, 400, 500, 600, 700, 800, 900, 1000, 2000, 3000, 4000};

QColor ColorOf(int32_t value) {
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

QCheckBox* Check(QWidget* parent, QLayout* layout, const char* name, const char* section, const char* key,
                 const char* fallback) {
    QCheckBox* check = MakeCheck(parent, name, DialogPlain(section, key, fallback));
    layout->addWidget(check);
    return check;
}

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
    if (!label.isEmpty()) row->addWidget(new QLabel(label));
    for (QWidget* w : widgets)
        row->addWidget(w);
    row->addStretch(1);
    layout->addLayout(row);
    return row;
}

} // namespace

QImage MakeGridColorSwatch(int32_t color, int number, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QColor ink;
    if (color < 0) {
        image.fill(Qt::white);
        QPainter painter(&image);
        // Four columns by three rows, light grey on white.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                if ((row + col) % 2 == 0)
                    painter.fillRect(QRect(col * size.width() / 4, row * size.height() / 3,
                                           (col + 1) * size.width() / 4 - col * size.width() / 4,
                                           (row + 1) * size.height() / 3 - row * size.height() / 3),
                                     QColor(0xE0, 0xE0, 0xE0));
        ink = Qt::black;
    } else {
        const QColor fill = ColorOf(color);
        image.fill(fill);
        ink = QColor((fill.red() + 127) % 256, (fill.green() + 127) % 256, (fill.blue() + 127) % 256);
    }
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(number));
    return image;
}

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
    FPages->setCurrentIndex(std::clamp(LastPage, 0, FPages->count() - 1));
    connect(FPages, &QTabWidget::currentChanged, this, [](int index) { LastPage = index; });
    resize(780, 560);
}

TFormConfig::~TFormConfig() = default;

void TFormConfig::SetParams(const TConfigParams& params) {
    FParams = params;
    FKeys = params.Settings.Keys;
    FOnionAtOpening = params.Settings.Onion;
    ShowKeys();
    ShowSettings(params.Settings);
    ShowMenu(params.Menu);
    FMenuChanged = false;
    UpdateEnabling();
}

TConfigParams TFormConfig::GetParams() const {
    TConfigParams p = FParams;
    ReadKeys(p);
    ReadSettings(p.Settings);
    p.NotFillBGChanged = p.Settings.NotFillBG != FParams.Settings.NotFillBG;
    p.AllowMultiInst = CheckMulti->isChecked();
    if (ComboLang->currentIndex() >= 0) p.LanguageID = ComboLang->currentData().toInt();
    p.MenuChanged = FMenuChanged;
    if (FMenuChanged) p.Menu = ReadMenu();
    return p;
}

void TFormConfig::reject() {
    // The opacity was applied as it moved: Cancel puts the old one back.
    if (TrackOnion->value() != FOnionAtOpening && FParams.OnOnionChange)
        FParams.OnOnionChange(FOnionAtOpening);
    TFormLang::reject();
}

void TFormConfig::ChooseSwatch(TColorShape* shape) {
    int32_t color = shape->GetColor();
    if (ChooseColor(this, color)) shape->SetColor(color);
}

void TFormConfig::ShowGridButton(QToolButton* button, int32_t color, int number) {
    button->setIcon(QIcon(QPixmap::fromImage(MakeGridColorSwatch(color, number, button->iconSize()))));
}

// ---- View ----------------------------------------------------------------------------------------

QWidget* TFormConfig::BuildViewPage() {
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
    FAutoZoomControls = {min, SpinAutoZoomMin, max, SpinAutoZoomMax};
    connect(CheckAutoZoom, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    CheckZoomMouse =
        Check(page, layout, "CheckZoomMouse", "Preferences", "ZoomMouseCursor", "Zoom at the mouse cursor");
    CheckDrawPen = Check(page, layout, "CheckDrawPen", "Preferences", "DisplayPenpoint", "Display pen point");

    auto* onion = new QGroupBox(DialogPlain("ActionName", "ViewOnionSkin", "Onion Skin"), page);
    auto* onionLayout = new QVBoxLayout(onion);
    TrackOnion = new QSlider(Qt::Horizontal, onion);
    TrackOnion->setObjectName(QStringLiteral("TrackOnion"));
    TrackOnion->setRange(16, 192);
    TrackOnion->setPageStep(16);
    TrackOnion->setTickInterval(8);
    TrackOnion->setTickPosition(QSlider::TicksBelow);
    Row(onionLayout, DialogColon("Common", "Opacity", "Opacity"), {TrackOnion})
        ->setStretchFactor(TrackOnion, 1);
    CheckOnion = Check(onion, onionLayout, "CheckOnion", "Common", "LoopFirstLast", "Loop first and last");
    layout->addWidget(onion);
    connect(TrackOnion, &QSlider::valueChanged, this, [this](int value) {
        if (FParams.OnOnionChange) FParams.OnOnionChange(value);
    });

    auto* grid = new QGroupBox(DialogPlain("ActionName", "ViewGrid", "Grid"), page);
    auto* gridLayout = new QVBoxLayout(grid);
    ComboMinGrid = new QComboBox(grid);
    ComboMinGrid->setObjectName(QStringLiteral("ComboMinGrid"));
    for (int zoom : GridZooms)
        ComboMinGrid->addItem(QString::number(zoom), zoom);
    Row(gridLayout, DialogColon("Preferences", "MinMagnificationGrid", "Minimum magnification"),
        {ComboMinGrid});
    const char* names[] = {"BtnGridColor1", "BtnGridColor2", "BtnCustomGridColor1", "BtnCustomGridColor2"};
    for (size_t i = 0; i < FGridButtons.size(); ++i) {
        auto* button = new QToolButton(grid);
        button->setObjectName(names[i]);
        button->setIconSize(QSize(32, 18));
        button->setPopupMode(QToolButton::MenuButtonPopup);
        auto* menu = new QMenu(button);
        QAction* none = menu->addAction(DialogPlain("Common", "TransparentColor", "Transparent Color"));
        none->setObjectName(QStringLiteral("MenuTransparent"));
        button->setMenu(menu);
        const int number = static_cast<int>(i % 2) + 1;
        connect(none, &QAction::triggered, this, [this, i, button, number] {
            FGridColors[i] = -1;
            ShowGridButton(button, -1, number);
        });
        connect(button, &QToolButton::clicked, this, [this, i, button, number] {
            int32_t color = FGridColors[i];
            if (!ChooseColor(this, color)) return;
            FGridColors[i] = color;
            ShowGridButton(button, color, number);
        });
        FGridButtons[i] = button;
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
    connect(reset, &QToolButton::clicked, this, [this] {
        if (ShowMessageBox(LangOr("Message", "WouldYouLikeToResetTheToolbarPositions",
                                  "Would you like to reset the toolbar positions?"),
                           "Vellumar", miQuestion, mbOKCancel) != mrOk)
            return;
        if (FParams.OnResetToolbars) FParams.OnResetToolbars();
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
    ComboInvisibleLayer->addItems({DialogPlain("Preferences", "EditInvisibleLayerDisable", "Disable"),
                                   DialogPlain("Preferences", "EditInvisibleLayerEnable", "Enable"),
                                   DialogPlain("Preferences", "EditInvisibleLayerConfirm", "Confirm")});
    Row(layout, DialogColon("Preferences", "EditInvisibleLayer", "Editing a hidden layer"),
        {ComboInvisibleLayer});

    auto* canvas =
        new QGroupBox(DialogPlain("Preferences", "DefaultCanvasColor", "Default canvas color"), page);
    auto* canvasLayout = new QVBoxLayout(canvas);
    EditTr4 = MakeSpin(canvas, "EditTr4", 0, 15);
    CheckTr4 = MakeCheck(canvas, "CheckTr4", DialogPlain("Common", "TransparentColor", "Transparent Color"));
    Row(canvasLayout, DialogColon("Preferences", "Colors4bpp", "16 colors"), {EditTr4, CheckTr4});
    EditTr8 = MakeSpin(canvas, "EditTr8", 0, 255);
    CheckTr8 = MakeCheck(canvas, "CheckTr8", DialogPlain("Common", "TransparentColor", "Transparent Color"));
    Row(canvasLayout, DialogColon("Preferences", "Colors8bpp", "256 colors"), {EditTr8, CheckTr8});
    ShapeTr24 = Swatch(canvas, "ShapeTr24");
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
    ComboPasteTrans->addItems({DialogPlain("Batch", "TransparentTopLeft", "Top left"),
                               DialogPlain("Batch", "TransparentTopRight", "Top right"),
                               DialogPlain("Batch", "TransparentBottomLeft", "Bottom left"),
                               DialogPlain("Batch", "TransparentBottomRight", "Bottom right")});
    Row(layout, QString(), {CheckPasteTrans, ComboPasteTrans});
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
    ShapeBg->OnMouseDown = [this](TColorShape* shape, QMouseEvent*) { ChooseSwatch(shape); };
    Row(layout, DialogColon("Preferences", "DefaultBGColor", "Default background color"), {ShapeBg});
    // A delay is never negative, as in the frame properties.
    SpinDelay = MakeSpin(page, "SpinDelay", 0, INT_MAX);
    Row(layout, DialogColon("Preferences", "DefaultDelay", "Default delay"),
        {SpinDelay, new QLabel(DialogPlain("FrameProperties", "Delay1000", "1/1000 s"))});
    ComboFrameName = new QComboBox(page);
    ComboFrameName->setObjectName(QStringLiteral("ComboFrameName"));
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
    const std::string mask = LangOr("Common", "Palette", "Palette") + " (*.pal)|*.pal";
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
    ShapePalGrid = Swatch(page, "ShapePalGrid");
    BtnPalGrid = new QToolButton(page);
    BtnPalGrid->setObjectName(QStringLiteral("BtnPalGrid"));
    BtnPalGrid->setText(QStringLiteral("..."));
    Row(layout, QString(), {CheckPalGrid, ShapePalGrid, BtnPalGrid});
    connect(CheckPalGrid, &QCheckBox::toggled, BtnPalGrid, &QWidget::setEnabled);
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
    ComboIcoTr->addItems(
        {DialogPlain("Preferences", "TransparentColorFrame", "Transparent color of the frame"),
         DialogPlain("Preferences", "AlphaChLayer", "Alpha channel of the layer")});
    groupLayout->addWidget(ComboIcoTr);
    LabelIcoTr = new QLabel(DialogColon("Preferences", "ReplacementColor", "Replacement color"), group);
    ShapeIcoTr = Swatch(group, "ShapeIcoTr");
    ShapeIcoTr->OnMouseDown = [this](TColorShape* shape, QMouseEvent*) { ChooseSwatch(shape); };
    Row(groupLayout, QString(), {LabelIcoTr, ShapeIcoTr});
    connect(ComboIcoTr, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabling(); });
    layout->addWidget(group);
    CheckSusie = Check(page, layout, "CheckSusie", "Preferences", "SupportSusiePlugin", "Use image plug-ins");
    CheckLoadAlpha = Check(page, layout, "CheckLoadAlpha", "Preferences", "SetAlphaChHiFulleColor",
                           "Give full-color images an alpha channel");
    auto* clear = new QToolButton(page);
    clear->setObjectName(QStringLiteral("btnClrHistory"));
    clear->setText(DialogPlain("Preferences", "ClearRecentFilenames", "Clear the recent files") +
                   QStringLiteral("..."));
    connect(clear, &QToolButton::clicked, this, [this] {
        if (ShowMessageBox(LangOr("Message", "PreferencesDeleteHistory", "Clear the list of recent files?"),
                           "Vellumar", miQuestion, mbOKCancel) == mrOk &&
            FParams.OnClearHistory)
            FParams.OnClearHistory();
    });
    layout->addWidget(clear);
    layout->addStretch(1);
    return page;
}

// ---- the settings on the pages --------------------------------------------------------------------

void TFormConfig::ShowSettings(const TAppSettings& s) {
    CheckHalf->setChecked(s.Halftone);
    CheckFit->setChecked(s.Fit);
    CheckAutoZoom->setChecked(s.AutoZoom);
    SpinAutoZoomMin->setValue(s.AutoZoomMin);
    SpinAutoZoomMax->setValue(s.AutoZoomMax);
    CheckZoomMouse->setChecked(s.ZoomAtMouse);
    CheckDrawPen->setChecked(s.DrawPenPoint);
    {
        // Showing the stored value is no change of it.
        const QSignalBlocker block(TrackOnion);
        TrackOnion->setValue(s.Onion);
    }
    CheckOnion->setChecked(s.OnionLoop);
    ComboMinGrid->setCurrentIndex(ComboMinGrid->findData(s.GridMinZoom));
    FGridColors = {s.GridCol1, s.GridCol2, s.SnapCol1, s.SnapCol2};
    for (size_t i = 0; i < FGridButtons.size(); ++i)
        ShowGridButton(FGridButtons[i], FGridColors[i], static_cast<int>(i % 2) + 1);
    CheckPrevPri->setChecked(s.PrevTaskHigh);
    CheckAutoStart->setChecked(s.PrevAutoStart);
    SpinToolWd->setValue(s.AutoHideWidth);
    SpinToolTm->setValue(s.AutoHideDelay);

    CheckLayerLoop->setChecked(s.LayerLoop);
    CheckNoBG->setChecked(s.NotFillBG);
    ComboInvisibleLayer->setCurrentIndex(std::min<int>(s.LayerEditInvisibleLayer, 2));
    EditTr4->setValue(s.LayerCol4);
    CheckTr4->setChecked(s.LayerTrans4);
    EditTr8->setValue(s.LayerCol8);
    CheckTr8->setChecked(s.LayerTrans8);
    ShapeTr24->SetColor(s.LayerCol24);
    CheckTr24->setChecked(s.LayerTrans24);
    CheckTrAlpha->setChecked(s.LayerAlpha);
    CheckLayerNoDialog->setChecked(s.LayerNoDialog);
    CheckLayerDel->setChecked(s.NotAskDelLayer);
    CheckLayerCombine->setChecked(s.NotAskCombineLayer);
    CheckDelAlpha->setChecked(s.DelAlphaOnCapture);
    CheckPasteTrans->setChecked(s.LayerSetTransInPaste > 0);
    ComboPasteTrans->setCurrentIndex(std::clamp<int>(s.LayerSetTransInPaste, 1, 4) - 1);
    ComboPasteTrans->setEnabled(s.LayerSetTransInPaste > 0);
    CheckPasteColor->setChecked(s.UseCanvasSettingWhenPasting);

    CheckFrmLoop->setChecked(s.FrameLoop);
    CheckFrameNoDialog->setChecked(s.FrameNoDialog);
    CheckFrameDel->setChecked(s.NotAskDelFrame);
    ShapeBg->SetColor(s.DefBGCol);
    SpinDelay->setValue(s.DefDelay);
    ComboFrameName->setEditText(QString::fromStdString(s.DefFrameName));

    CheckUseSCol->setChecked(s.UseSecondColor);
    CheckNoFill->setChecked(s.DupliSelection);
    CheckPickCur->setChecked(s.PickCurLayer);
    CheckAltPick->setChecked(s.PickColorAltClick);
    CheckRightSel->setChecked(s.SelRightDrag);

    EditPal4->SetText(s.DefPal4);
    EditPal8->SetText(s.DefPal8);
    CheckPalGuide->setChecked(s.PalGuide);
    CheckSyncRGB->setChecked(s.PalSyncRGB);
    CheckPalGrid->setChecked(s.PalShowGrid);
    BtnPalGrid->setEnabled(s.PalShowGrid);
    ShapePalGrid->SetColor(s.PalGridColor);
    SpinPalSize->setValue(s.PalSize);

    ComboIcoTr->setCurrentIndex(s.IcoTrans == 1 ? 1 : 0);
    ShapeIcoTr->SetColor(s.IcoTransColor);
    CheckSusie->setChecked(s.Susie);
    CheckLoadAlpha->setChecked(s.LoadAlpha);

    ShowSavePage(s);
    ShowSystemPage(s);
}

void TFormConfig::ReadSettings(TAppSettings& s) const {
    s.Halftone = CheckHalf->isChecked();
    s.Fit = CheckFit->isChecked();
    s.AutoZoom = CheckAutoZoom->isChecked();
    s.AutoZoomMin = SpinAutoZoomMin->value();
    s.AutoZoomMax = SpinAutoZoomMax->value();
    s.ZoomAtMouse = CheckZoomMouse->isChecked();
    s.DrawPenPoint = CheckDrawPen->isChecked();
    s.Onion = TrackOnion->value();
    s.OnionLoop = CheckOnion->isChecked();
    s.GridMinZoom = ComboMinGrid->currentIndex() >= 0 ? ComboMinGrid->currentData().toInt() : 200;
    s.GridCol1 = FGridColors[0];
    s.GridCol2 = FGridColors[1];
    s.SnapCol1 = FGridColors[2];
    s.SnapCol2 = FGridColors[3];
    s.PrevTaskHigh = CheckPrevPri->isChecked();
    s.PrevAutoStart = CheckAutoStart->isChecked();
    s.AutoHideWidth = SpinToolWd->value();
    s.AutoHideDelay = SpinToolTm->value();

    s.LayerLoop = CheckLayerLoop->isChecked();
    s.NotFillBG = CheckNoBG->isChecked();
    s.LayerEditInvisibleLayer = static_cast<uint8_t>(std::max(0, ComboInvisibleLayer->currentIndex()));
    s.LayerCol4 = EditTr4->value();
    s.LayerTrans4 = CheckTr4->isChecked();
    s.LayerCol8 = EditTr8->value();
    s.LayerTrans8 = CheckTr8->isChecked();
    s.LayerCol24 = ShapeTr24->GetColor();
    s.LayerTrans24 = CheckTr24->isChecked();
    s.LayerAlpha = CheckTrAlpha->isChecked();
    s.LayerNoDialog = CheckLayerNoDialog->isChecked();
    s.NotAskDelLayer = CheckLayerDel->isChecked();
    s.NotAskCombineLayer = CheckLayerCombine->isChecked();
    s.DelAlphaOnCapture = CheckDelAlpha->isChecked();
    s.LayerSetTransInPaste = CheckPasteTrans->isChecked()
                                 ? static_cast<uint8_t>(std::max(0, ComboPasteTrans->currentIndex()) + 1)
                                 : 0;
    s.UseCanvasSettingWhenPasting = CheckPasteColor->isChecked();

    s.FrameLoop = CheckFrmLoop->isChecked();
    s.FrameNoDialog = CheckFrameNoDialog->isChecked();
    s.NotAskDelFrame = CheckFrameDel->isChecked();
    s.DefBGCol = ShapeBg->GetColor();
    s.DefDelay = SpinDelay->value();
    s.DefFrameName = ComboFrameName->currentText().toStdString();

    s.UseSecondColor = CheckUseSCol->isChecked();
    s.DupliSelection = CheckNoFill->isChecked();
    s.PickCurLayer = CheckPickCur->isChecked();
    s.PickColorAltClick = CheckAltPick->isChecked();
    s.SelRightDrag = CheckRightSel->isChecked();

    s.DefPal4 = EditPal4->GetText();
    s.DefPal8 = EditPal8->GetText();
    s.PalGuide = CheckPalGuide->isChecked();
    s.PalSyncRGB = CheckSyncRGB->isChecked();
    s.PalShowGrid = CheckPalGrid->isChecked();
    s.PalGridColor = ShapePalGrid->GetColor();
    s.PalSize = SpinPalSize->value();

    s.IcoTrans = static_cast<uint8_t>(ComboIcoTr->currentIndex() == 1 ? 1 : 0);
    s.IcoTransColor = ShapeIcoTr->GetColor();
    s.Susie = CheckSusie->isChecked();
    s.LoadAlpha = CheckLoadAlpha->isChecked();

    ReadSavePage(s);
    ReadSystemPage(s);
}

bool ExecuteFormConfig(QWidget* parent, TConfigParams& params) {
    return ExecuteForm<TFormConfig>(parent, params);
}

} // namespace vell
