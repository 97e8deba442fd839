/*
 * Collects a document's facts and settings into a parameter record, shows them in a dialog and
 * gives the edited settings back. ImagePropParamsOf fills the record, SetParams copies it into
 * FParams and the widgets, and GetParams lays the widgets' values over a copy of FParams. The
 * background colour is held in FParams alone: each way of choosing it writes BackgroundColor there
 * and then calls ShowBackground to recolour the swatch. MethodAsked decides both whether the list
 * of palette methods is visible and whether accept compares the colour count with the palette
 * size.
 */
#include "editor/dialogs/FormProp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormSelPal.h"
#include "editor/dialogs/PickFromImage.h"
#include "raster/ColorStats.h"
#include "raster/DIBSurface.h"
#include "services/ImageCompare.h"
#include "services/MessageSeam.h"

namespace vell {

// The size comes from the current frame, but the palette and the image to pick from come from
// frame 0. Without a current frame the size stays 0 x 0.
TImagePropParams ImagePropParamsOf(TFrameList& doc, const std::string& path) {
    TImagePropParams params;
    params.Path = path;
    if (TFrame* frame = doc.GetFrameRaw(doc.CurrentFrame)) {
        params.Width = frame->Layers->GetWidth();
        params.Height = frame->Layers->GetHeight();
    }
    params.Bpp = doc.GetBpp();
    params.FrameCount = doc.Count();
    params.TotalSeconds = doc.GetTotalSeconds();
    // Both start from the same flag but part later: SinglePalette follows the check box, while
    // HasSinglePalette keeps the state found, so MethodAsked can tell a new wish from an existing
    // one.
    params.HasSinglePalette = doc.SyncPal;
    params.SinglePalette = doc.SyncPal;
    if (doc.Count() > 0) {
        params.Palette = doc.GetPalette(0);
        // Only accept needs the count, and only for separate palettes. In other cases ColorsInUse
        // stays 0, which is never above the palette size. The collected colours themselves are
        // dropped.
        if (params.Bpp <= 8 && !doc.SyncPal) {
            TDynamicRGBQuadArray colors;
            params.ColorsInUse = doc.CollectUsedColors(colors);
        }
    }
    params.BackgroundColor = doc.BGColor;
    params.DisableBottomTransparency = doc.NotFillBG;
    // The surface is borrowed from frame 0's composite. If a link of the chain is absent,
    // PickSource stays nullptr and Picked does nothing.
    if (TFrame* first = doc.GetFrameRaw(0); first != nullptr && first->Layers && first->Layers->Composite)
        params.PickSource = first->Layers->Composite->GetSurface();
    return params;
}

// Builds the widgets with no facts in them yet; SetParams must follow to fill them. The closing
// ShowBackground colours the swatch from the default record, which is white.
TFormProp::TFormProp(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormProp");
    setWindowTitle(DialogText("Common", "Properties", "Properties"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    EditPath = new QLineEdit(this);
    EditPath->setObjectName("EditPath");
    EditPath->setReadOnly(true);
    EditPath->setMinimumWidth(280);
    auto fact = [this](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        return label;
    };
    LabelWidth = fact("LabelWidth");
    LabelHeight = fact("LabelHeight");
    LabelBits = fact("LabelBits");
    LabelFrame = fact("LabelFrame");
    int row = 0;
    // row is captured by reference and advanced by each call, so the order of the calls is the
    // order of the rows.
    auto addRow = [&](const char* key, const char* fallback, QWidget* field) {
        grid->addWidget(new QLabel(DialogColon("Common", key, fallback), this), row, 0);
        grid->addWidget(field, row++, 1);
    };
    addRow("Path", "Path", EditPath);
    addRow("Width", "Width", LabelWidth);
    addRow("Height", "Height", LabelHeight);
    addRow("bpp", "bpp", LabelBits);
    addRow("Length", "Length", LabelFrame);
    layout->addLayout(grid);

    CheckSyncPal = new QCheckBox(DialogText("Properties", "SinglePalette", "Single palette"), this);
    CheckSyncPal->setObjectName("CheckSyncPal");
    ComboSyncPal = new QComboBox(this);
    ComboSyncPal->setObjectName("ComboSyncPal");
    // The number stored with each item is the SinglePaletteMode, and it is read back through
    // findData and currentData. The items could be reordered, but their numbers must stay, as
    // accept tests for 0.
    ComboSyncPal->addItem(DialogText("Properties", "MergeAllColorsInUse", "Merge all colors in use"), 0);
    ComboSyncPal->addItem(DialogText("Properties", "MatchPixelWidthColor", "Match pixels with colors"), 1);
    ComboSyncPal->addItem(DialogText("Properties", "KeepPixelIndex", "Keep pixel indices"), 2);
    ComboSyncPal->setCurrentIndex(0);
    ComboSyncPal->hide();
    layout->addWidget(CheckSyncPal);
    layout->addWidget(ComboSyncPal);

    auto* background = new QHBoxLayout;
    background->addWidget(new QLabel(DialogColon("Common", "BackgroundColor", "Background color"), this));
    ShapeBGCol = new QPushButton(this);
    ShapeBGCol->setObjectName("ShapeBGCol");
    // Push buttons in a QDialog are auto-default, so Enter would press the focused one. Turning
    // this off leaves Enter to the dialog's default button.
    ShapeBGCol->setAutoDefault(false);
    ShapeBGCol->setFixedSize(40, 22);
    BtnPick = new QPushButton(QStringLiteral("+"), this);
    BtnPick->setObjectName("btnPick");
    BtnPick->setAutoDefault(false);
    BtnPick->setToolTip(DialogText("Common", "PickFromImage", "Pick from the image"));
    Picker = new TPickFromImage(BtnPick, this);
    Picker->OnPick = [this](uint32_t value) { Picked(value); };
    BtnBGColPal = new QPushButton(DialogText("Common", "ColorPalette", "Color Palette"), this);
    BtnBGColPal->setObjectName("BtnBGColPal");
    BtnBGColPal->setAutoDefault(false);
    // Stays off until SetParams knows the depth, since only images of 8 bits or less have a
    // palette to choose from.
    BtnBGColPal->setEnabled(false);
    background->addWidget(ShapeBGCol);
    background->addWidget(BtnPick);
    background->addWidget(BtnBGColPal);
    background->addStretch(1);
    layout->addLayout(background);
    CheckNoBG = new QCheckBox(
        DialogText("Properties", "DisableTransparency", "Disable transparency of the bottom layer"), this);
    CheckNoBG->setObjectName("CheckNoBG");
    layout->addWidget(CheckNoBG);
    layout->addWidget(MakeOkCancel(this));

    connect(CheckSyncPal, &QCheckBox::toggled, this, [this] { UpdateMethodList(); });
    connect(ShapeBGCol, &QPushButton::clicked, this, [this] { ChooseBackground(); });
    connect(BtnBGColPal, &QPushButton::clicked, this, [this] { ChooseBackgroundFromPalette(); });
    ShowBackground();
}

void TFormProp::SetParams(const TImagePropParams& params) {
    FParams = params;
    EditPath->setText(QString::fromStdString(params.Path));
    LabelWidth->setText(QString::number(params.Width));
    LabelHeight->setText(QString::number(params.Height));
    LabelBits->setText(QString::number(params.Bpp));
    LabelFrame->setText(QStringLiteral("%1 %2  (%3 %4)")
                            .arg(params.FrameCount)
                            .arg(DialogText("Common", "Frames", "Frames"))
                            .arg(params.TotalSeconds, 0, 'f', 3)
                            .arg(DialogText("Properties", "Second", "sec.")));
    // Without the blocker setChecked would emit toggled and run UpdateMethodList halfway through
    // the filling. It is called once at the end instead, when FParams and the check box agree.
    const QSignalBlocker block(CheckSyncPal);
    CheckSyncPal->setChecked(params.SinglePalette);
    // findData gives -1 for an unknown mode; the first item, merging, is then chosen.
    const int method = ComboSyncPal->findData(params.SinglePaletteMode);
    ComboSyncPal->setCurrentIndex(method >= 0 ? method : 0);
    CheckNoBG->setChecked(params.DisableBottomTransparency);
    BtnBGColPal->setEnabled(params.Bpp <= 8);
    Picker->SetZoom(params.PickZoom);
    Picker->SetSource(params.PickSource);
    ShowBackground();
    UpdateMethodList();
}

// Starting from FParams carries along the facts and the background colour, which no widget holds.
// The mode is returned even while its list is hidden, so it has a meaning only where the method
// was asked for.
TImagePropParams TFormProp::GetParams() const {
    TImagePropParams params = FParams;
    params.SinglePalette = CheckSyncPal->isChecked();
    params.SinglePaletteMode = ComboSyncPal->currentData().toInt();
    params.DisableBottomTransparency = CheckNoBG->isChecked();
    params.PickZoom = Picker->GetZoom();
    return params;
}

// Reads the check box afresh on each call. Four 8-bit frames with separate palettes give true once
// the box is ticked; a single frame, a 24-bit image or an already shared palette gives false.
bool TFormProp::MethodAsked() const {
    // The method only matters when separate palettes of several frames become one.
    return FParams.Bpp <= 8 && !FParams.HasSinglePalette && FParams.FrameCount > 1 &&
           CheckSyncPal->isChecked();
}

void TFormProp::UpdateMethodList() {
    ComboSyncPal->setVisible(MethodAsked());
}

void TFormProp::ShowBackground() {
    // Red is in the lowest byte and blue in the third, so 0xFF8000 becomes rgb(0, 128, 255).
    const int32_t c = FParams.BackgroundColor;
    ShapeBGCol->setStyleSheet(QStringLiteral("background-color: rgb(%1, %2, %3); border: 1px solid black;")
                                  .arg(c & 0xFF)
                                  .arg((c >> 8) & 0xFF)
                                  .arg((c >> 16) & 0xFF));
}

void TFormProp::ChooseBackground() {
    int32_t color = FParams.BackgroundColor;
    if (!ChooseColor(this, color)) return;
    FParams.BackgroundColor = color;
    ShowBackground();
}

// Offers the entries the depth can address, such as 16 at 4 bits. The background need not be in
// the palette, so the picker opens on the nearest entry; the colour changes only when the choice
// is accepted.
void TFormProp::ChooseBackgroundFromPalette() {
    if (FParams.Bpp > 8) return;
    const int32_t count = 1 << FParams.Bpp;
    TFormSelPal picker(this);
    picker.setWindowTitle(DialogPlain("Common", "ColorPalette", "Color Palette"));
    picker.SetPalette(FParams.Palette);
    picker.SetColorCount(count);
    picker.SetItemIndex(picker.NearestIndex(FParams.BackgroundColor));
    if (picker.exec() != QDialog::Accepted) return;
    const int32_t index = picker.GetItemIndex();
    // Guards the palette access below against no selection and against an entry beyond the depth's
    // count.
    if (index < 0 || index >= count) return;
    FParams.BackgroundColor = RGBQuadToColor(FParams.Palette[static_cast<size_t>(index)]);
    ShowBackground();
}

// The colour of the pixel clicked in the pop-up, as the pop-up shows it.
void TFormProp::Picked(uint32_t value) {
    if (FParams.PickSource == nullptr) return;
    uint8_t r = 0, g = 0, b = 0;
    FParams.PickSource->PixelToRGB(value, r, g, b);
    // Packs the channels the way ShowBackground unpacks them: red 255, green 128, blue 0 gives
    // 0x0080FF.
    FParams.BackgroundColor = int32_t(r) | int32_t(g) << 8 | int32_t(b) << 16;
    ShowBackground();
}

// Only merging (0) can fail for lack of room, so the other two methods close without the test. At
// 4 bits the palette holds 16 colours: 16 in use pass, while 20 bring up the warning and the
// dialog stays open for another method.
void TFormProp::accept() {
    if (MethodAsked() && ComboSyncPal->currentData().toInt() == 0 && FParams.Bpp < 31 &&
        (int64_t{1} << FParams.Bpp) < FParams.ColorsInUse) {
        ShowMessageBox(DialogText("Properties", "ColorsInUseAreTooManyToMerge",
                                  "The colors in use are too many to merge into one palette.")
                           .toStdString(),
                       "Vellumar", miWarning);
        return;
    }
    TFormLang::accept();
}

bool ExecuteFormProp(QWidget* parent, TImagePropParams& params) {
    return ExecuteForm<TFormProp>(parent, params);
}

} // namespace vell
