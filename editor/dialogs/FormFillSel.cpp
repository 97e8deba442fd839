// The Fill dialog's window: its controls, the values in and out, and what each control's change
// sets off. The fill itself, the pattern and the pickers are in FormFillSelRun.cpp.
#include "editor/dialogs/FormFillSel.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "document/CustomLayer.h"
#include "document/FillEngine.h"
#include "document/FrameList.h"
#include "document/GradientFill.h"
#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/NineSliceEditor.h"
#include "editor/dialogs/PickFromImage.h"
#include "editor/dialogs/SelectFileEdit.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"
#include "widgets/ColorSliders.h"
#include "widgets/PopupPanel.h"

namespace vell {

namespace {

// Pages of the contents.
enum : int { pgNone = 0, pgPattern = 1, pgGradient = 2 };

// Makes a bar for opacities from 1 to 255, so zero cannot be chosen, and starts it at 255. No
// OnChanged handler is set here. Callers add theirs afterwards, so the starting value sets off no
// fill.
TQrBar* MakeOpacityBar(QWidget* parent, const char* name) {
    auto* bar = new TQrBar(parent);
    bar->setObjectName(name);
    bar->MinVal = 1;
    bar->MaxVal = 255;
    bar->SetLeftColor(0xC0C0C0);
    bar->SetRightColor(0x000000);
    bar->SetValue(255);
    bar->setMinimumWidth(ScaleByDpi(160));
    return bar;
}

// The gradient of a type as a small picture: dark at colour 1's end, light at colour 2's.
QIcon GradientGlyph(int32_t type) {
    // The image starts with undefined pixels. The fillRect below covers all of it, so nothing
    // needs clearing first.
    QImage image(24, 16, QImage::Format_RGB32);
    QPainter painter(&image);
    QGradient* gradient = nullptr;
    QLinearGradient linear;
    // The centre of the 24 by 16 picture is (12, 8). The radius of 14 falls just short of the
    // corners, about 14.4 away, and these take the end colour.
    QRadialGradient radial(12, 8, 14);
    switch (type) {
    case gtTopToBottom:
        linear = QLinearGradient(0, 0, 0, 16);
        break;
    case gtBottomToTop:
        linear = QLinearGradient(0, 16, 0, 0);
        break;
    case gtLeftToRight:
        linear = QLinearGradient(0, 0, 24, 0);
        break;
    case gtRightToLeft:
        linear = QLinearGradient(24, 0, 0, 0);
        break;
    // The two radial types set nothing here, because they use the radial gradient made above.
    default:
        break;
    }
    // This comparison relies on the enum placing the two radial types after the four linear ones.
    gradient = type >= gtInsideOut ? static_cast<QGradient*>(&radial) : &linear;
    // A linear type turns round by swapping its end points. Both radial types share one shape, so
    // outside-in swaps the colours instead: white in the centre, black at the rim.
    const bool reversed = type == gtOutsideIn;
    gradient->setColorAt(0, reversed ? Qt::white : Qt::black);
    gradient->setColorAt(1, reversed ? Qt::black : Qt::white);
    painter.fillRect(image.rect(), *gradient);
    painter.setPen(Qt::gray);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its stated size, so 23 by
    // 15 frames exactly 24 by 16 pixels.
    painter.drawRect(0, 0, 23, 15);
    // Painting has to be finished before the image is turned into a pixmap.
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

// Builds all controls first, then connects the ones on the main window, and last loads default
// values. The order matters: the handlers reach into the pages, the pop-up and the border editor,
// so none of them may run while those are still null.
TFormFillSel::TFormFillSel(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormFillSel");
    setWindowTitle(DialogPlain("Common", "Fill", "Fill"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QGridLayout;
    auto* labelMode = new QLabel(DialogColon("Fill", "Contents", "Contents"), this);
    ComboMode = new QComboBox(this);
    ComboMode->setObjectName("ComboMode");
    labelMode->setBuddy(ComboMode);
    // The box is filled before its signal is connected further down, so the first selected item
    // does not call ContentChanged on a half-built window.
    FillContentBox(*ComboMode, {fcColor, fcFile, fcClipboard, PatternGradient, fcClear});
    top->addWidget(labelMode, 0, 0);
    top->addWidget(ComboMode, 0, 1);
    FLabelFile = new QLabel(DialogColon("Fill", "Use", "Use"), this);
    ComboFile = new TSelectFileCombo(this);
    ComboFile->setObjectName("ComboFile");
    ComboFile->setMinimumWidth(ScaleByDpi(300));
    FLabelFile->setBuddy(ComboFile->Combo());
    top->addWidget(FLabelFile, 1, 0);
    top->addWidget(ComboFile, 1, 1);
    top->setColumnStretch(1, 1);
    layout->addLayout(top);

    auto* blending = new QGroupBox(DialogPlain("Fill", "Blending", "Blending"), this);
    auto* blendRow = new QHBoxLayout(blending);
    CheckTrans =
        new QCheckBox(DialogAccel("Common", "PreserveTransparency", 'P', "Preserve Transparency"), this);
    CheckTrans->setObjectName("CheckTrans");
    FLabelOpa = new QLabel(DialogLabel("Common", "Opacity", 'O', "Opacity"), this);
    BarOpa = MakeOpacityBar(this, "BarOpa");
    blendRow->addWidget(CheckTrans);
    blendRow->addWidget(FLabelOpa);
    blendRow->addWidget(BarOpa, 1);
    layout->addWidget(blending);

    FPages = new QStackedWidget(this);
    // The pages are added in the order of pgNone, pgPattern and pgGradient, since ContentChanged
    // uses these constants as page indexes. The first page is empty.
    FPages->addWidget(new QWidget(this));
    FPages->addWidget(BuildPatternPage());
    FPages->addWidget(BuildGradientPage());
    layout->addWidget(FPages, 1);

    auto* bottom = new QHBoxLayout;
    CheckPreview = new QCheckBox(DialogText("Fill", "Preview", "Preview"), this);
    CheckPreview->setObjectName("CheckPreview");
    CheckPreview->setChecked(true);
    BtnGenerate = new QPushButton(DialogText("Fill", "Regenerate", "Regenerate"), this);
    BtnGenerate->setObjectName("BtnGenerate");
    bottom->addWidget(CheckPreview);
    bottom->addWidget(BtnGenerate);
    bottom->addStretch(1);
    QDialogButtonBox* buttons = MakeOkCancel(this);
    // The button is kept because UpdateActions enables and disables it as the contents become
    // ready or not.
    BtnOk = buttons->button(QDialogButtonBox::Ok);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    BuildSnapPopup();
    BorderEditor = new TNineSliceEditor(this);
    // While a border is dragged, only the four numbers are stored, in the order left, right, top,
    // bottom that the rest of the class uses. The fill waits for OnDragEnd, so a drag costs one
    // fill and not one for each movement.
    BorderEditor->OnChanging = [this](const TSliceBorders& b) {
        FBorders[0] = b.Left;
        FBorders[1] = b.Right;
        FBorders[2] = b.Top;
        FBorders[3] = b.Bottom;
    };
    BorderEditor->OnDragEnd = [this] { Changed(); };

    connect(ComboMode, &QComboBox::currentIndexChanged, this, [this] { ContentChanged(); });
    ComboFile->OnChange = [this](QWidget*) { Changed(); };
    // Acceptance is always refused here. ChoosePatternFile deals with the chosen name and the
    // combo box itself, and the fill then follows what the box holds.
    ComboFile->OnSelected = [this](QWidget*, std::string& name, bool& accept) {
        accept = false;
        ChoosePatternFile(*ComboFile, name);
        Changed();
    };
    connect(CheckTrans, &QCheckBox::toggled, this, [this] { Changed(); });
    BarOpa->OnChanged = [this](QWidget*) { Changed(); };
    connect(CheckPreview, &QCheckBox::toggled, this, [this](bool on) { PreviewToggled(on); });
    // Goes straight to the fill and past the test in Changed, so a Random fill with too many
    // images to follow each edit can still be brought up to date.
    connect(BtnGenerate, &QPushButton::clicked, this, [this] { ExecuteFillShowingErrors(false); });

    // The enabling of OK follows the clipboard and the file system as an idle update would.
    auto* idle = new QTimer(this);
    // UpdateActions therefore runs about three times a second for as long as the dialog lives, and
    // should stay quick. The timer is a child of the dialog and goes with it.
    idle->setInterval(300);
    connect(idle, &QTimer::timeout, this, [this] { UpdateActions(); });
    idle->start();

    // Has to stay the last step, as it writes to nearly every control created above. It gives the
    // dialog a consistent state even before a caller passes its own values.
    SetParams({});
}

// The border editor is a child of the dialog, so it is destroyed only after this class's own
// members are gone. Its callbacks capture this and are cleared here, so that a late call cannot
// reach a half-destroyed dialog.
TFormFillSel::~TFormFillSel() {
    BorderEditor->OnChanging = nullptr;
    BorderEditor->OnDragEnd = nullptr;
}

// Puts the arrangement box and its option pages on the left, the pattern's thumbnail and size on
// the right. The arrangement signal is connected at the end, once FArrangePages exists, because
// adding the first item already changes the current index.
QWidget* TFormFillSel::BuildPatternPage() {
    auto* page = new QWidget(this);
    page->setObjectName("PagePattern");
    auto* row = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    auto* arrangeRow = new QHBoxLayout;
    auto* label = new QLabel(DialogColon("Fill", "Arrangement", "Arrangement"), page);
    ComboArrange = new QComboBox(page);
    ComboArrange->setObjectName("ComboArrange");
    // The position of an item is its meaning: ArrangeChanged uses it as the page index, and
    // GetParams stores it as the arrangement and compares it with faNineSlice. A new item needs
    // its page at the same position in BuildArrangePages.
    ComboArrange->addItem(DialogText("Fill", "Tile", "Tile"));
    ComboArrange->addItem(DialogText("Fill", "Brick", "Brick"));
    ComboArrange->addItem(DialogText("Fill", "Random", "Random"));
    ComboArrange->addItem(DialogText("Fill", "9slicing", "9-slicing"));
    label->setBuddy(ComboArrange);
    arrangeRow->addWidget(label);
    arrangeRow->addWidget(ComboArrange, 1);
    left->addLayout(arrangeRow);
    left->addWidget(BuildArrangePages(), 1);
    row->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    PaintPreview = new TPatternThumb(page);
    PaintPreview->setFixedSize(ScaleByDpi(120), ScaleByDpi(120));
    LabelSize = new QLabel(page);
    LabelSize->setObjectName("LabelSize");
    right->addWidget(PaintPreview);
    right->addWidget(LabelSize);
    right->addStretch(1);
    row->addLayout(right);
    connect(ComboArrange, &QComboBox::currentIndexChanged, this, [this] { ArrangeChanged(); });
    return page;
}

// Adds the pages in the order of the arrangement box: 0 Tile, 1 Brick, 2 Random, 3 9-slicing.
// Signals are connected after ranges and items are set, so building a page starts no fill.
QWidget* TFormFillSel::BuildArrangePages() {
    FArrangePages = new QStackedWidget(this);
    // Tile and Brick: spacing, offsets and clipping.
    auto periodic = [this](const char* prefix, QSpinBox*& spaceX, QSpinBox*& spaceY, QSpinBox*& offsetX,
                           QSpinBox*& offsetY, QCheckBox*& clip) {
        // One lambda builds both periodic pages. The members come in as references to pointers and
        // are set here, and the prefix goes into the object names: "Tile" gives SpinTileSpaceX and
        // CheckTileClip.
        auto* page = new QWidget(this);
        auto* grid = new QGridLayout(page);
        const std::string p = prefix;
        spaceX = MakeSpin(page, ("Spin" + p + "SpaceX").c_str(), -2000, 2000);
        spaceY = MakeSpin(page, ("Spin" + p + "SpaceY").c_str(), -2000, 2000);
        offsetX = MakeSpin(page, ("Spin" + p + "OffsetX").c_str(), -2000, 2000);
        offsetY = MakeSpin(page, ("Spin" + p + "OffsetY").c_str(), -2000, 2000);
        // The table copies the pointers, so it can only be made after the four spin boxes exist.
        const struct {
            const char* Key;
            const char* Fallback;
            QSpinBox* Spin;
        } rows[] = {{"ColumnSpacing", "Column spacing", spaceX},
                    {"RowSpacing", "Row spacing", spaceY},
                    {"OffsetX", "Offset X", offsetX},
                    {"OffsetY", "Offset Y", offsetY}};
        int r = 0;
        for (const auto& entry : rows) {
            auto* label = new QLabel(DialogColon("Fill", entry.Key, entry.Fallback), page);
            label->setBuddy(entry.Spin);
            grid->addWidget(label, r, 0);
            // The row advances here, on its last use in the loop. After four entries r is 4, so
            // the check box lands in row 4 and the stretch in row 5.
            grid->addWidget(entry.Spin, r++, 1);
            connect(entry.Spin, &QSpinBox::valueChanged, this, [this] { Changed(); });
        }
        clip = new QCheckBox(
            DialogText("Fill", "AllowDrawingPartOfAnImage", "Allow drawing part of an image"), page);
        clip->setObjectName(("Check" + p + "Clip").c_str());
        grid->addWidget(clip, r, 0, 1, 2);
        grid->setRowStretch(r + 1, 1);
        connect(clip, &QCheckBox::toggled, this, [this] { Changed(); });
        FArrangePages->addWidget(page);
    };
    periodic("Tile", SpinTileSpaceX, SpinTileSpaceY, SpinTileOffsetX, SpinTileOffsetY, CheckTileClip);
    periodic("Brick", SpinBrickSpaceX, SpinBrickSpaceY, SpinBrickOffsetX, SpinBrickOffsetY, CheckBrickClip);

    // Random: amount, clipping, snapping to a grid.
    auto* random = new QWidget(this);
    auto* grid = new QGridLayout(random);
    auto* labelAmount = new QLabel(DialogColon("Fill", "Amount", "Amount"), random);
    SpinRandomAmount = new QDoubleSpinBox(random);
    SpinRandomAmount->setObjectName("SpinRandomAmount");
    // The upper limit lies above the 100 that GetParams returns at most: with 250 entered, the
    // caller gets 100 back.
    SpinRandomAmount->setRange(0.01, 1000);
    SpinRandomAmount->setDecimals(2);
    SpinRandomAmount->setSuffix(QStringLiteral(" %"));
    labelAmount->setBuddy(SpinRandomAmount);
    grid->addWidget(labelAmount, 0, 0);
    grid->addWidget(SpinRandomAmount, 0, 1);
    CheckRandomClip = new QCheckBox(
        DialogText("Fill", "AllowDrawingPartOfAnImage", "Allow drawing part of an image"), random);
    CheckRandomClip->setObjectName("CheckRandomClip");
    grid->addWidget(CheckRandomClip, 1, 0, 1, 2);
    CheckRandomSnap = new QCheckBox(DialogText("Fill", "Snap", "Snap"), random);
    CheckRandomSnap->setObjectName("CheckRandomSnap");
    grid->addWidget(CheckRandomSnap, 2, 0);
    // The snap controls share one parent widget, so SetSnapMode can show or hide them together
    // while the Snap box beside them stays visible.
    FSnapControls = new QWidget(random);
    auto* snap = new QGridLayout(FSnapControls);
    snap->setContentsMargins(0, 0, 0, 0);
    auto* snapRow = new QHBoxLayout;
    EditRandomSnap = new QLineEdit(FSnapControls);
    EditRandomSnap->setObjectName("EditRandomSnap");
    // The text only names the current mode. It is written by SetSnapMode, and the choice is made
    // in the pop-up.
    EditRandomSnap->setReadOnly(true);
    BtnRandomSnap = new QToolButton(FSnapControls);
    BtnRandomSnap->setObjectName("BtnRandomSnap");
    BtnRandomSnap->setArrowType(Qt::DownArrow);
    snapRow->addWidget(EditRandomSnap, 1);
    snapRow->addWidget(BtnRandomSnap);
    snap->addLayout(snapRow, 0, 0, 1, 2);
    SpinRandomSnapWidth = MakeSpin(FSnapControls, "SpinRandomSnapWidth", 2, 1000);
    SpinRandomSnapHeight = MakeSpin(FSnapControls, "SpinRandomSnapHeight", 2, 1000);
    auto* labelW = new QLabel(DialogColon("Fill", "SnapGridWidth", "Grid width"), FSnapControls);
    auto* labelH = new QLabel(DialogColon("Fill", "SnapGridHeight", "Grid height"), FSnapControls);
    labelW->setBuddy(SpinRandomSnapWidth);
    labelH->setBuddy(SpinRandomSnapHeight);
    snap->addWidget(labelW, 1, 0);
    snap->addWidget(SpinRandomSnapWidth, 1, 1);
    snap->addWidget(labelH, 2, 0);
    snap->addWidget(SpinRandomSnapHeight, 2, 1);
    CheckRandomSnapEmptyOnly =
        new QCheckBox(DialogText("Fill", "SnapEmptyCellOnly", "Empty cells only"), FSnapControls);
    CheckRandomSnapEmptyOnly->setObjectName("CheckRandomSnapEmptyOnly");
    snap->addWidget(CheckRandomSnapEmptyOnly, 3, 0, 1, 2);
    // Spans rows 2 and 3 beside the Snap box, which leaves row 4 to take the spare height.
    grid->addWidget(FSnapControls, 2, 1, 2, 1);
    grid->setRowStretch(4, 1);
    FArrangePages->addWidget(random);
    // The controls of this page pass true to Changed, which then fills at once only if
    // IsRandomCountSmall agrees. Otherwise each step of a spin box could start a long fill.
    connect(SpinRandomAmount, &QDoubleSpinBox::valueChanged, this, [this] { Changed(true); });
    for (QCheckBox* box : {CheckRandomClip, CheckRandomSnapEmptyOnly})
        connect(box, &QCheckBox::toggled, this, [this] { Changed(true); });
    for (QSpinBox* spin : {SpinRandomSnapWidth, SpinRandomSnapHeight})
        connect(spin, &QSpinBox::valueChanged, this, [this] { Changed(true); });
    // The clicked signal comes from the user alone, not from setChecked, so SetSnapMode can set
    // the box without ending up here again. Switching on starts with mode 5, the middle button of
    // the pop-up, and 0 means no snapping.
    connect(CheckRandomSnap, &QCheckBox::clicked, this, [this](bool on) {
        SetSnapMode(on ? 5 : 0);
        Changed(true);
    });
    // Uses the press and not the click, because a press is also what closes an open pop-up, and
    // ToggleSnapPopup measures the time between the two.
    connect(BtnRandomSnap, &QToolButton::pressed, this, [this] { ToggleSnapPopup(); });

    // 9-slicing: the draw mode and the border editor.
    auto* slice = new QWidget(this);
    auto* sliceGrid = new QGridLayout(slice);
    auto* labelMode = new QLabel(DialogColon("Fill", "DrawMode", "Draw mode"), slice);
    Combo9slicingMode = new QComboBox(slice);
    Combo9slicingMode->setObjectName("Combo9slicingMode");
    Combo9slicingMode->addItem(DialogText("Fill", "Stretch", "Stretch"));
    Combo9slicingMode->addItem(DialogText("Fill", "Tiled", "Tiled"));
    labelMode->setBuddy(Combo9slicingMode);
    sliceGrid->addWidget(labelMode, 0, 0);
    sliceGrid->addWidget(Combo9slicingMode, 0, 1);
    sliceGrid->addWidget(new QLabel(DialogColon("Fill", "Borders", "Borders"), slice), 1, 0);
    Btn9slicingBorders = new QPushButton(DialogText("Fill", "Edit", "Edit"), slice);
    Btn9slicingBorders->setObjectName("Btn9slicingBorders");
    // Starts disabled, since the click handler below hands FPattern to the editor and there is no
    // pattern yet.
    Btn9slicingBorders->setEnabled(false);
    sliceGrid->addWidget(Btn9slicingBorders, 1, 1);
    sliceGrid->setRowStretch(2, 1);
    FArrangePages->addWidget(slice);
    connect(Combo9slicingMode, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    connect(Btn9slicingBorders, &QPushButton::clicked, this, [this] {
        // The editor is given the current pattern and borders at each opening, so it does not show
        // those of an earlier pattern. The four values go by position: left, right, top, bottom.
        BorderEditor->SetPattern(FPattern.get());
        BorderEditor->SetBorders({FBorders[0], FBorders[1], FBorders[2], FBorders[3]});
        BorderEditor->PopupBelow(Btn9slicingBorders);
    });
    return FArrangePages;
}

QWidget* TFormFillSel::BuildGradientPage() {
    auto* page = new QWidget(this);
    page->setObjectName("PageGradient");
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel(DialogColon("Fill", "Type", "Type"), page), 0, 0);
    auto* types = new QHBoxLayout;
    FTypeGroup = new QButtonGroup(this);
    static const char* const typeKeys[] = {"TypeTopToBottom", "TypeBottomToTop", "TypeLeftToRight",
                                           "TypeRightToLeft", "TypeInsideOut",   "TypeOutsideIn"};
    static const char* const typeHints[] = {"Top to bottom", "Bottom to top", "Left to right",
                                            "Right to left", "Inside out",    "Outside in"};
    // The type serves as the index into both text tables, as the button's id in the group and as
    // its place in TypeButtons. The enum must therefore run from 0 to 5 without gaps, in the order
    // of the tables.
    for (int32_t type = gtTopToBottom; type <= gtOutsideIn; ++type) {
        auto* button = new QToolButton(page);
        button->setObjectName(QStringLiteral("BtnType%1").arg(type));
        button->setCheckable(true);
        button->setIcon(GradientGlyph(type));
        button->setIconSize(QSize(24, 16));
        button->setToolTip(DialogText("Fill", typeKeys[type], typeHints[type]));
        FTypeGroup->addButton(button, type);
        TypeButtons.push_back(button);
        types->addWidget(button);
    }
    types->addStretch(1);
    grid->addLayout(types, 0, 1, 1, 2);
    // Checked before the connection below, so it starts no fill. From then on the exclusive group
    // keeps one type checked.
    TypeButtons[0]->setChecked(true);
    connect(FTypeGroup, &QButtonGroup::idToggled, this, [this](int, bool on) {
        // A switch of type sends two signals, one for the button going off and one for the button
        // going on. Only the second counts, so the fill runs once.
        if (on) Changed();
    });

    auto colorRow = [this, page, grid](int32_t which, QToolButton*& color, QToolButton*& pick,
                                       QToolButton*& pal, TQrBar*& bar, TPickFromImage*& picker) {
        // Each colour takes two rows below the types in row 0: colour 1 uses rows 1 and 2, colour
        // 2 uses rows 3 and 4. Row 5 is left for the stretch.
        const int row = which * 2 - 1;
        const QString n = QString::number(which);
        grid->addWidget(new QLabel(DialogColon("Fill", which == 1 ? "Color1" : "Color2", "Color"), page), row,
                        0);
        auto* buttons = new QHBoxLayout;
        color = new QToolButton(page);
        color->setObjectName("BtnColor" + n);
        color->setIconSize(QSize(32, 16));
        pick = new QToolButton(page);
        pick->setObjectName("BtnPick" + n);
        pick->setText(QStringLiteral("\u271A"));
        pick->setToolTip(DialogText("Common", "PickFromImage", "Pick from the image"));
        pal = new QToolButton(page);
        pal->setObjectName("BtnPalette" + n);
        pal->setText(QStringLiteral("\u25A6"));
        pal->setToolTip(DialogText("Common", "ColorPalette", "Color Palette"));
        buttons->addWidget(color);
        buttons->addWidget(pick);
        buttons->addWidget(pal);
        buttons->addStretch(1);
        grid->addLayout(buttons, row, 1, 1, 2);
        grid->addWidget(
            new QLabel(DialogColon("Fill", which == 1 ? "Opacity1" : "Opacity2", "Opacity"), page), row + 1,
            0);
        bar = MakeOpacityBar(page, which == 1 ? "BarOpa1" : "BarOpa2");
        grid->addWidget(bar, row + 1, 1, 1, 2);
        picker = new TPickFromImage(pick, this);
        picker->OnPick = [this, which](uint32_t value) {
            // The picked value is a raw pixel that only FSaved can translate into red, green and
            // blue, so without that surface the pick is ignored.
            if (FSaved == nullptr) return;
            uint8_t r = 0, g = 0, b = 0;
            FSaved->PixelToRGB(value, r, g, b);
            // Colours are kept with red in the lowest byte, then green, then blue. Red 255, green
            // 128 and blue 0 give 0x0080FF.
            SetColor(which, int32_t(r) | int32_t(g) << 8 | int32_t(b) << 16);
            Changed();
        };
        connect(color, &QToolButton::clicked, this, [this, which] {
            int32_t c = GetColor(which);
            // A cancelled colour dialog leaves both the colour and the fill as they were.
            if (!ChooseColor(this, c)) return;
            SetColor(which, c);
            Changed();
        });
        connect(pal, &QToolButton::clicked, this, [this, which] { ChoosePaletteColor(which); });
        bar->OnChanged = [this](QWidget*) { Changed(); };
    };
    colorRow(1, BtnColor1, BtnPick1, BtnPalette1, BarOpa1, FPick1);
    colorRow(2, BtnColor2, BtnPick2, BtnPalette2, BarOpa2, FPick2);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(2, 1);
    PaintColorButton(1);
    PaintColorButton(2);
    return page;
}

// Builds the nine-button panel for the snap modes. Its buttons only set the mode through
// SetSnapMode, and opening and closing it by the arrow button is the work of ToggleSnapPopup.
void TFormFillSel::BuildSnapPopup() {
    SnapPopup = new TPopupPanel(this);
    SnapPopup->setObjectName("SnapPopup");
    SnapPopup->setFrameShape(QFrame::Panel);
    SnapPopup->setFrameShadow(QFrame::Raised);
    auto* grid = new QGridLayout(SnapPopup);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(1);
    // One character for each tag from 1 to 9, row by row, so tag 5 is the dot in the middle.
    static const char16_t arrows[] = u"\u2196\u2191\u2197\u2190\u25CF\u2192\u2199\u2193\u2198";
    for (int32_t tag = 1; tag <= 9; ++tag) {
        auto* button = new QToolButton(SnapPopup);
        button->setObjectName(QStringLiteral("BtnSnap%1").arg(tag));
        button->setText(QString(QChar(arrows[tag - 1])));
        button->setToolTip(DialogText("Fill", ("SnapMode" + std::to_string(tag)).c_str(), ""));
        button->setFixedSize(ScaleByDpi(24), ScaleByDpi(24));
        // Tags run row by row through a 3 by 3 grid: tag 6 gives row 5 / 3 = 1 and column 5 % 3 =
        // 2, the right-hand button of the middle row.
        grid->addWidget(button, (tag - 1) / 3, (tag - 1) % 3);
        connect(button, &QToolButton::clicked, this, [this, tag] {
            SetSnapMode(tag);
            // The pop-up closes before Changed, which may start a fill that takes a while.
            SnapPopup->ClosePopup(this);
            Changed(true);
        });
    }
    // Notes the moment of closing, however it came about, for the time check in ToggleSnapPopup.
    SnapPopup->OnExit = [this](QObject*) { FSnapClosed.restart(); };
}

// Loads the values into the controls without running a fill. The whole of params is kept in
// FParams as well, because GetParams starts from that copy and so returns fields that have no
// control unchanged.
void TFormFillSel::SetParams(const TFillSelParams& params) {
    FParams = params;
    const TFillSelValues& v = params.Values;
    // Nearly every setter below raises a change signal. While this flag is set, Changed returns at
    // once, so loading does not fill once for each control.
    FSetting = true;
    SelectContent(*ComboMode, v.Content);
    FillPatternCombo(*ComboFile, params.History, params.FileFilter);
    CheckTrans->setChecked(v.PreserveTransparency);
    BarOpa->SetValue(v.Opacity);
    // A stored index outside the list is brought to the nearest item: 7 becomes 3, and -1 becomes
    // 0.
    ComboArrange->setCurrentIndex(std::clamp(v.Arrangement, 0, 3));
    SpinTileSpaceX->setValue(v.TileSpaceX);
    SpinTileSpaceY->setValue(v.TileSpaceY);
    SpinTileOffsetX->setValue(v.TileOffsetX);
    SpinTileOffsetY->setValue(v.TileOffsetY);
    CheckTileClip->setChecked(v.TileClip);
    SpinBrickSpaceX->setValue(v.BrickSpaceX);
    SpinBrickSpaceY->setValue(v.BrickSpaceY);
    SpinBrickOffsetX->setValue(v.BrickOffsetX);
    SpinBrickOffsetY->setValue(v.BrickOffsetY);
    CheckBrickClip->setChecked(v.BrickClip);
    SpinRandomAmount->setValue(v.RandomAmount);
    SetSnapMode(v.SnapMode);
    SpinRandomSnapWidth->setValue(v.SnapWidth);
    SpinRandomSnapHeight->setValue(v.SnapHeight);
    CheckRandomSnapEmptyOnly->setChecked(v.SnapEmptyOnly);
    CheckRandomClip->setChecked(v.RandomClip);
    CheckPreview->setChecked(v.Preview);
    SetColor(1, v.Color1);
    SetColor(2, v.Color2);
    BarOpa1->SetValue(v.Opacity1);
    BarOpa2->SetValue(v.Opacity2);
    // An unknown type is not clamped but ignored, which leaves the present button checked.
    if (v.GradientType >= 0 && v.GradientType < int32_t(TypeButtons.size()))
        TypeButtons[size_t(v.GradientType)]->setChecked(true);
    Combo9slicingMode->setCurrentIndex(std::clamp(v.SliceMode, 0, 1));
    FBorderPatternWidth = v.BorderPatternWidth;
    FBorderPatternHeight = v.BorderPatternHeight;
    // GetParams writes zeros for the borders and the pattern size when 9-slicing was not in use.
    // Such a record holds no borders, and FBorders keeps what it has.
    if (FBorderPatternWidth > 0 && FBorderPatternHeight > 0) {
        FBorders[0] = v.BorderLeft;
        FBorders[1] = v.BorderRight;
        FBorders[2] = v.BorderTop;
        FBorders[3] = v.BorderBottom;
    }
    FPick1->SetZoom(params.PickZoom);
    FPick2->SetZoom(params.PickZoom);
    BorderEditor->SetZoom(params.BordersZoom);
    // Called directly, because setting a box to the index it already has sends no signal, and the
    // pages and visible controls might then not match the values. Both end in Changed, so they
    // belong before the flag is cleared.
    ArrangeChanged();
    ContentChanged();
    FSetting = false;
    // Changed returned early throughout, so the buttons are brought up to date here. The first
    // fill is left to the caller, which sets the target layer after this.
    UpdateActions();
}

// Overwrites a copy of the parameters given to SetParams with what the controls show. The result
// is meant for the next use too, so some values differ from those on screen: the random amount is
// capped, and preview comes back off after a fill of 1000 ms or more.
TFillSelParams TFormFillSel::GetParams() const {
    TFillSelParams params = FParams;
    TFillSelValues& v = params.Values;
    v.Content = CurrentContent();
    v.PreserveTransparency = CheckTrans->isChecked();
    v.Opacity = int32_t(BarOpa->GetValue());
    v.Arrangement = ComboArrange->currentIndex();
    v.TileSpaceX = SpinTileSpaceX->value();
    v.TileSpaceY = SpinTileSpaceY->value();
    v.TileOffsetX = SpinTileOffsetX->value();
    v.TileOffsetY = SpinTileOffsetY->value();
    v.TileClip = CheckTileClip->isChecked();
    v.BrickSpaceX = SpinBrickSpaceX->value();
    v.BrickSpaceY = SpinBrickSpaceY->value();
    v.BrickOffsetX = SpinBrickOffsetX->value();
    v.BrickOffsetY = SpinBrickOffsetY->value();
    v.BrickClip = CheckBrickClip->isChecked();
    // A larger amount lasts for this use only.
    v.RandomAmount = std::min(SpinRandomAmount->value(), 100.0);
    v.SnapMode = FSnapMode;
    v.SnapWidth = SpinRandomSnapWidth->value();
    v.SnapHeight = SpinRandomSnapHeight->value();
    v.SnapEmptyOnly = CheckRandomSnapEmptyOnly->isChecked();
    v.RandomClip = CheckRandomClip->isChecked();
    // A slow fill does not preview by itself next time.
    v.Preview = CheckPreview->isChecked() && FLastFillMs < 1000;
    v.Color1 = FColor1;
    v.Color2 = FColor2;
    v.Opacity1 = int32_t(BarOpa1->GetValue());
    v.Opacity2 = int32_t(BarOpa2->GetValue());
    v.GradientType = GradientType();
    v.SliceMode = Combo9slicingMode->currentIndex();
    // Borders are returned only if a pattern is loaded and 9-slicing is selected for it. Otherwise
    // borders and pattern size all become zero, which SetParams takes as no borders stored.
    const bool slices =
        PatternContent() && ComboArrange->currentIndex() == faNineSlice && FPattern != nullptr;
    v.BorderLeft = slices ? FBorders[0] : 0;
    v.BorderRight = slices ? FBorders[1] : 0;
    v.BorderTop = slices ? FBorders[2] : 0;
    v.BorderBottom = slices ? FBorders[3] : 0;
    v.BorderPatternWidth = slices ? FBorderPatternWidth : 0;
    v.BorderPatternHeight = slices ? FBorderPatternHeight : 0;
    params.History = PatternComboHistory(*ComboFile);
    params.FileName = ComboFile->GetText();
    // Both pickers start with the same zoom, and only one value is stored. The first wins if it
    // was changed, otherwise the second counts: from 4, zooms of 4 and 8 give 8, while 6 and 8
    // give 6.
    params.PickZoom = FPick1->GetZoom() != FParams.PickZoom ? FPick1->GetZoom() : FPick2->GetZoom();
    params.BordersZoom = BorderEditor->GetZoom();
    params.LastFillMs = FLastFillMs;
    return params;
}

// Shows the controls that suit the chosen contents, then refills through Changed. File and
// clipboard share the pattern page, the file row appears for a file alone, and clearing has no use
// for the transparency box.
void TFormFillSel::ContentChanged() {
    const int32_t content = CurrentContent();
    const bool file = content == fcFile;
    FLabelFile->setVisible(file);
    ComboFile->setVisible(file);
    CheckTrans->setVisible(content != fcClear);
    FPages->setCurrentIndex(PatternContent() ? pgPattern : content == PatternGradient ? pgGradient : pgNone);
    UpdateOpacityVisible();
    Changed();
}

// The general opacity is hidden for a gradient, which has a bar of its own for each colour, and
// for a layer without alpha. The answer depends on the target layer as well as on the contents.
void TFormFillSel::UpdateOpacityVisible() {
    const bool shown = LayerHasAlpha() && CurrentContent() != PatternGradient;
    FLabelOpa->setVisible(shown);
    BarOpa->setVisible(shown);
}

void TFormFillSel::ArrangeChanged() {
    // The index is -1 while nothing is selected, and the first page is then shown.
    FArrangePages->setCurrentIndex(std::max(ComboArrange->currentIndex(), 0));
    Changed();
}

// The common end of nearly all control handlers: it runs the fill again and updates the buttons.
// With randomPage set, the fill is skipped when the number of images is not small, and Regenerate
// can then start it.
void TFormFillSel::Changed(bool randomPage) {
    if (FSetting) return;
    if (!randomPage || IsRandomCountSmall()) ExecuteFillShowingErrors(false);
    UpdateActions();
}

// Switching on fills straight away. Switching off puts the target back as it was and then tells
// the owner through OnChange, which may be empty, so that the restored picture can be shown.
void TFormFillSel::PreviewToggled(bool on) {
    if (FSetting) return;
    if (on) {
        ExecuteFillShowingErrors(false);
    } else {
        RestoreTarget();
        if (FParams.OnChange) FParams.OnChange();
    }
    UpdateActions();
}

int32_t TFormFillSel::CurrentContent() const {
    return SelectedContent(*ComboMode);
}

int32_t TFormFillSel::GradientType() const {
    // The group reports -1 when no button is checked, which counts here as the first type.
    return std::max(FTypeGroup->checkedId(), 0);
}

bool TFormFillSel::PatternContent() const {
    const int32_t content = CurrentContent();
    return content == fcFile || content == fcClipboard;
}

// The plain state of the box. The Preview value from GetParams differs from it after a slow fill.
bool TFormFillSel::GetPreview() const {
    return CheckPreview->isChecked();
}

// Brings the mode into 0 to 9, so 12 becomes 9, and makes the box, the text and the snap controls
// agree with it. It does not start a fill: callers follow it with Changed(true), except SetParams,
// which is only loading.
void TFormFillSel::SetSnapMode(int32_t mode) {
    FSnapMode = std::clamp(mode, 0, 9);
    {
        // The box is matched to the mode silently, so that this does not count as a change made by
        // the user.
        const QSignalBlocker block(CheckRandomSnap);
        CheckRandomSnap->setChecked(FSnapMode != 0);
    }
    EditRandomSnap->setText(DialogText("Fill", ("SnapMode" + std::to_string(FSnapMode)).c_str(), ""));
    EditRandomSnap->setVisible(FSnapMode != 0);
    FSnapControls->setVisible(FSnapMode != 0);
}

// Runs on each press of the arrow button: closes the pop-up if it is open, otherwise opens it.
// FSnapClosed is invalid until the pop-up has closed once, so the first press is not held back by
// the time check.
void TFormFillSel::ToggleSnapPopup() {
    if (SnapPopup->IsPopped()) {
        SnapPopup->ClosePopup(this);
        return;
    }
    // The press that closed the pop-up (by taking the focus away) does not open it again.
    if (FSnapClosed.isValid() && FSnapClosed.elapsed() < 100) return;
    // The panel needs its final size first, as its width is used for the position below.
    SnapPopup->adjustSize();
    const QPoint below = BtnRandomSnap->mapToGlobal(QPoint(BtnRandomSnap->width(), BtnRandomSnap->height()));
    // Lines up the right edge of the pop-up with that of the button. With the button's corner at x
    // = 500 and a panel 80 wide, the left edge goes to 420.
    SnapPopup->Popup(below.x() - SnapPopup->width(), below.y());
    // The pop-up takes the release, which would otherwise leave the button drawn down.
    BtnRandomSnap->setDown(false);
}

// Called after changes and by the timer. OK follows the readiness of the contents, and Regenerate
// is available only with preview on.
void TFormFillSel::UpdateActions() {
    BtnOk->setEnabled(ContentReady(CurrentContent(), ComboFile->GetText()));
    BtnGenerate->setEnabled(CheckPreview->isChecked());
}

// Runs the dialog on params.Target. On OK the layer keeps the fill and params take the new values.
// On cancel the layer is restored, and only the two zooms are taken over.
bool ExecuteFormFillSel(QWidget* parent, TFillSelParams& params) {
    TFormFillSel form(parent);
    form.SetParams(params);
    form.SetTargetLayer(params.Target);
    // The first fill runs before the dialog opens, and only after the values and the target layer
    // are set, since it needs both.
    form.ExecuteFillShowingErrors(false);
    const bool ok = form.exec() == QDialog::Accepted;
    const TFillSelParams shown = form.GetParams();
    // The zooms are a matter of viewing and not of the fill, so they are kept before the answer is
    // looked at.
    params.PickZoom = shown.PickZoom;
    params.BordersZoom = shown.BordersZoom;
    if (!ok) {
        form.RestoreTarget();
        return false;
    }
    // Asks the box itself and not shown.Preview, which is also false after a slow fill. Such a
    // fill is already on the layer and would otherwise be run a second time.
    if (!form.GetPreview()) {
        try {
            form.ExecuteFill(true);
        } catch (...) {
            // A fill that fails half-way must not leave its traces on the layer. The error goes on
            // to the caller, with params unchanged apart from the zooms.
            form.RestoreTarget();
            throw;
        }
    }
    // Read again and not taken from shown, because the fill just run may have changed what is
    // reported, such as its duration.
    params = form.GetParams();
    return true;
}

} // namespace vell
