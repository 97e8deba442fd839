/*
 * Collects the settings of a stroke without touching the image itself. SetParams spreads a
 * parameter struct over the controls and GetParams gathers it again, starting from the stored
 * FParams so that fields without a control pass through unchanged. The chosen content steers the
 * rest: ContentChanged shows or hides the file box and the transparency check, reloads the
 * thumbnail and decides whether OK is enabled. OK is also checked again on a timer, since files
 * and the clipboard can change outside the dialog.
 */
#include "editor/dialogs/FormStroke.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "document/FillEngine.h"
#include "document/FrameList.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/PatternFiles.h"
#include "editor/dialogs/SelectFileEdit.h"
#include "services/Lang.h"
#include "widgets/ColorSliders.h"

namespace vell {

TFormStroke::TFormStroke(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormStroke");
    setWindowTitle(DialogPlain("ActionName", "EditStroke", "Stroke"));
    auto* layout = new QVBoxLayout(this);

    auto* stroke = new QGroupBox(DialogPlain("Stroke", "Stroke", "Stroke"), this);
    auto* strokeGrid = new QGridLayout(stroke);
    auto* labelWidth = new QLabel(DialogLabel("Common", "Width", 'W', "Width"), stroke);
    SpinWd = new QSpinBox(stroke);
    SpinWd->setObjectName("SpinWd");
    SpinWd->setRange(1, 1000);
    labelWidth->setBuddy(SpinWd);
    strokeGrid->addWidget(labelWidth, 0, 0);
    strokeGrid->addWidget(SpinWd, 0, 1);
    auto* location = new QGroupBox(DialogPlain("Stroke", "Location", "Location"), stroke);
    auto* radios = new QHBoxLayout(location);
    RadioInside = new QRadioButton(DialogText("Stroke", "Inside", "Inside"), location);
    RadioInside->setObjectName("RadioInside");
    RadioCenter = new QRadioButton(DialogText("Stroke", "Center", "Center"), location);
    RadioCenter->setObjectName("RadioCenter");
    RadioOutside = new QRadioButton(DialogText("Stroke", "Outside", "Outside"), location);
    RadioOutside->setObjectName("RadioOutside");
    auto* group = new QButtonGroup(this);
    // The ids equal the values of Location that SetParams and GetParams use: 0 inside, 1 center, 2
    // outside.
    group->addButton(RadioInside, 0);
    group->addButton(RadioCenter, 1);
    group->addButton(RadioOutside, 2);
    for (QRadioButton* radio : {RadioInside, RadioCenter, RadioOutside})
        radios->addWidget(radio);
    strokeGrid->addWidget(location, 1, 0, 1, 2);
    layout->addWidget(stroke);

    auto* contents = new QGroupBox(DialogPlain("Stroke", "Contents", "Contents"), this);
    auto* contentsRow = new QHBoxLayout(contents);
    auto* contentsColumn = new QVBoxLayout;
    ComboMode = new QComboBox(contents);
    ComboMode->setObjectName("ComboMode");
    ComboFile = new TSelectFileCombo(contents);
    ComboFile->setObjectName("ComboFile");
    ComboFile->setMinimumWidth(ScaleByDpi(260));
    contentsColumn->addWidget(ComboMode);
    contentsColumn->addWidget(ComboFile);
    contentsColumn->addStretch(1);
    contentsRow->addLayout(contentsColumn, 1);
    Image = new TPatternThumb(contents);
    Image->setObjectName("Image");
    Image->setFixedSize(ScaleByDpi(64), ScaleByDpi(64));
    contentsRow->addWidget(Image);
    layout->addWidget(contents);

    auto* blending = new QGroupBox(DialogPlain("Fill", "Blending", "Blending"), this);
    auto* blendGrid = new QGridLayout(blending);
    FLabelOpa = new QLabel(DialogLabel("Common", "Opacity", 'P', "Opacity"), blending);
    BarOpa = new TQrBar(blending);
    BarOpa->setObjectName("BarOpa");
    // The bar starts at 1, so an opacity of 0 cannot be chosen; SetParams clamps to the same
    // range.
    BarOpa->MinVal = 1;
    BarOpa->MaxVal = 255;
    BarOpa->SetLeftColor(0xC0C0C0);
    BarOpa->SetRightColor(0x000000);
    BarOpa->setMinimumWidth(ScaleByDpi(160));
    CheckTrans =
        new QCheckBox(DialogAccel("Common", "PreserveTransparency", 'R', "Preserve Transparency"), blending);
    CheckTrans->setObjectName("CheckTrans");
    blendGrid->addWidget(FLabelOpa, 0, 0);
    blendGrid->addWidget(BarOpa, 0, 1);
    blendGrid->addWidget(CheckTrans, 1, 0, 1, 2);
    layout->addWidget(blending);

    QDialogButtonBox* buttons = MakeOkCancel(this);
    BtnOk = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);

    connect(ComboMode, &QComboBox::currentIndexChanged, this, [this] { ContentChanged(); });
    ComboFile->OnChange = [this](QWidget*) {
        LoadThumbnail();
        UpdateActions();
    };
    // Declines the widget's own handling of the picked name and passes it to ChoosePatternFile.
    // The thumbnail and OK are then refreshed here, so they do not depend on OnChange being called
    // as well.
    ComboFile->OnSelected = [this](QWidget*, std::string& name, bool& accept) {
        accept = false;
        ChoosePatternFile(*ComboFile, name);
        LoadThumbnail();
        UpdateActions();
    };
    // Checks about three times a second whether the content is still usable. The timer belongs to
    // the dialog and ends with it. It updates only the OK button, not the thumbnail, so no picture
    // is loaded on each tick.
    auto* idle = new QTimer(this);
    idle->setInterval(300);
    connect(idle, &QTimer::timeout, this, [this] { UpdateActions(); });
    idle->start();

    // Comes last because it reaches every control made above, BtnOk included, through
    // ContentChanged and UpdateActions.
    SetParams({});
}

TFormStroke::~TFormStroke() = default;

// Without alpha the opacity controls are hidden and clearing is not offered as a content. The
// hidden bar keeps its value, and GetParams still returns it. The content box is refilled here, so
// a caller that wants a certain entry has to select it afterwards, as SetParams does.
void TFormStroke::SetLayerHasAlpha(bool flag) {
    FParams.LayerHasAlpha = flag;
    FLabelOpa->setVisible(flag);
    BarOpa->setVisible(flag);
    std::vector<int32_t> codes{fcColor, fcFile, fcClipboard};
    if (flag) codes.push_back(fcClear);
    FillContentBox(*ComboMode, codes);
}

// Turning the restriction on forces the location to inside; turning it off enables the other two
// again but does not bring back an earlier choice.
void TFormStroke::SetInsideOnly(bool flag) {
    FParams.InsideOnly = flag;
    if (flag) RadioInside->setChecked(true);
    RadioCenter->setEnabled(!flag);
    RadioOutside->setEnabled(!flag);
}

void TFormStroke::SetParams(const TStrokeDialogParams& params) {
    FParams = params;
    SpinWd->setValue(params.Width);
    QRadioButton* radios[] = {RadioInside, RadioCenter, RadioOutside};
    // A location out of range takes the nearest end: 5 selects outside and -1 inside.
    radios[std::clamp(params.Location, 0, 2)]->setChecked(true);
    SetLayerHasAlpha(params.LayerHasAlpha);
    // Runs after the location is set and so overrides it: a location of 2 with InsideOnly ends as
    // inside, and GetParams then returns 0.
    SetInsideOnly(params.InsideOnly);
    // Has to follow SetLayerHasAlpha, which fills the box and decides whether fcClear is among its
    // entries.
    SelectContent(*ComboMode, params.Content);
    CheckTrans->setChecked(params.PreserveTransparency);
    BarOpa->SetValue(std::clamp(params.Opacity, 1, 255));
    FillPatternCombo(*ComboFile, params.History, params.FileFilter);
    // Called explicitly because the combo sends no signal when the selected row stays the same,
    // and because the file names were filled in only after the content was selected.
    ContentChanged();
}

TStrokeDialogParams TFormStroke::GetParams() const {
    TStrokeDialogParams params = FParams;
    params.Width = SpinWd->value();
    params.Location = RadioOutside->isChecked() ? 2 : RadioCenter->isChecked() ? 1 : 0;
    params.Content = SelectedContent(*ComboMode);
    params.PreserveTransparency = CheckTrans->isChecked();
    params.Opacity = int32_t(BarOpa->GetValue());
    params.History = PatternComboHistory(*ComboFile);
    params.FileName = ComboFile->GetText();
    return params;
}

// Hiding does not reset anything: a checked CheckTrans stays checked under fcClear, and GetParams
// still reports it.
void TFormStroke::ContentChanged() {
    const int32_t content = SelectedContent(*ComboMode);
    ComboFile->setVisible(content == fcFile);
    CheckTrans->setVisible(content != fcClear);
    LoadThumbnail();
    UpdateActions();
}

void TFormStroke::LoadThumbnail() {
    // Cleared and hidden first, so each early return and each failure below leaves no picture of
    // the previous choice. It is shown again only after a document has loaded.
    Image->SetPattern(nullptr);
    Image->hide();
    const int32_t content = SelectedContent(*ComboMode);
    // A plain colour and clearing have no picture to show.
    if (content != fcFile && content != fcClipboard) return;
    const std::string name = ComboFile->GetText();
    // For a file the name is checked before loading, so an empty result ends here without an
    // attempt to open it. The clipboard skips this test, as its content does not depend on the
    // name in the box.
    if (content == fcFile && ExistingPatternFiles({name}).empty()) return;
    // A picture that cannot be read leaves the thumbnail hidden, without a message.
    try {
        TFrameList document;
        if (!LoadFillDocument(document, uint8_t(content), name)) return;
        Image->SetPattern(&document);
        Image->show();
    } catch (const std::exception&) {
    }
}

// Judges the content together with the text of the file box, so it has to run after a change of
// either; each handler above ends with it.
void TFormStroke::UpdateActions() {
    BtnOk->setEnabled(ContentReady(SelectedContent(*ComboMode), ComboFile->GetText()));
}

bool ExecuteFormStroke(QWidget* parent, TStrokeDialogParams& params) {
    return ExecuteForm<TFormStroke>(parent, params);
}

} // namespace vell
