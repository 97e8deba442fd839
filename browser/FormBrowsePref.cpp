/*
 * Builds a modal dialog from a set of option values and turns its controls back into such a set.
 * Execute drives the sequence: the constructor fills the controls from the caller's values, exec
 * runs the dialog, and Params reads the controls once it was accepted. In between, the controls
 * hold the only edited state, so nothing reaches the caller while the dialog is open. Two of the
 * check boxes also switch dependent ones on and off through UpdateEnabled.
 */
#include "browser/FormBrowsePref.h"

#include "browser/BrowsePrefRanges.h"
#include "browser/BrowseText.h"
#include "widgets/WinPlace.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vell {

namespace {

// The range has to be set before the value: a new QSpinBox spans 0 to 99, so a value of 10000 set
// first would be cut to 99. A value outside the range is shown at its nearest limit, and OK then
// hands back that limit even if the user never touched the box.
QSpinBox* MakeSpin(QWidget* parent, const char* name, const TPrefRange& range, int32_t value) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(range.Min, range.Max);
    spin->setValue(range.Clamp(value));
    return spin;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text, bool value) {
    auto* check = new QCheckBox(text, parent);
    check->setObjectName(QString::fromLatin1(name));
    check->setChecked(value);
    return check;
}

// The option that only means something under another: set in from the left.
QWidget* Indented(QWidget* parent, QWidget* child) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(20, 0, 0, 0);
    // Adding the child to this layout makes box its parent in place of the one it was created
    // with, so box deletes it. Enabling or disabling still goes to the child itself.
    layout->addWidget(child);
    return box;
}

} // namespace

TFormConfig::TFormConfig(const TBrowsePrefParams& params, QWidget* parent) : TFormLang(parent) {
    setObjectName(QStringLiteral("FormConfig"));
    setWindowTitle(Text("ActionName", "FilePreferences"));
    auto* layout = new QVBoxLayout(this);
    auto* numbers = new QFormLayout;
    SpinMax = MakeSpin(this, "SpinMax", SearchMaxRange, params.SearchMax);
    auto* labelMax = new QLabel(Label("Browser", "MaxNumberSearch", 'M'), this);
    // The buddy receives the focus when the label's shortcut key is pressed.
    labelMax->setBuddy(SpinMax);
    numbers->addRow(labelMax, SpinMax);
    layout->addLayout(numbers);
    CheckNotifyMax = MakeCheck(this, "CheckNotifyMax", TextAccel("Browser", "NotifyNumberReachedMax", 'N'),
                               params.NotifyMax);
    layout->addWidget(Indented(this, CheckNotifyMax));

    auto* anime = new QFormLayout;
    SpinAnime = MakeSpin(this, "SpinAnime", AnimeMaxRange, params.AnimeMax);
    // The suffix is display only: value() returns 500 while the box shows "500 KB".
    SpinAnime->setSuffix(QStringLiteral(" KB"));
    auto* labelAnime = new QLabel(Label("Browser", "MaxFileSizeAnime", 'A'), this);
    labelAnime->setBuddy(SpinAnime);
    anime->addRow(labelAnime, SpinAnime);
    SpinMemory = MakeSpin(this, "SpinMemory", MemoryMaxRange, params.MemoryMax);
    SpinMemory->setSuffix(QStringLiteral(" MB"));
    auto* labelMemory = new QLabel(Label("Browser", "MaxThumbMemory", 'E'), this);
    labelMemory->setBuddy(SpinMemory);
    anime->addRow(labelMemory, SpinMemory);
    layout->addLayout(anime);

    CheckZoom = MakeCheck(this, "CheckZoom", TextAccel("Browser", "MagnifySmalImage", 'S'), params.ZoomSmall);
    layout->addWidget(CheckZoom);
    CheckZoomPixel =
        MakeCheck(this, "CheckZoomPixel", Text("Browser", "PixelPerfect"), params.ZoomSmallPixelPerfect);
    layout->addWidget(Indented(this, CheckZoomPixel));
    CheckAllRead = MakeCheck(this, "CheckAllRead", TextAccel("Browser", "RunAnimationAfterAllRead", 'R'),
                             params.AnimeAllRead);
    layout->addWidget(CheckAllRead);
    CheckAutoZoom = MakeCheck(this, "CheckAutoZoom", TextAccel("Browser", "AutoZoominPreviewWindow", 'Z'),
                              params.ZoomInPreview);
    layout->addWidget(CheckAutoZoom);
    CheckAutoZoomInPixel =
        MakeCheck(this, "CheckAutoZoomInPixel", Text("Browser", "PixelPerfectWhenZoomedIn"),
                  params.ZoomInPreviewPixelPerfect);
    layout->addWidget(Indented(this, CheckAutoZoomInPixel));
    CheckAutoNoZoomOut =
        MakeCheck(this, "CheckAutoNoZoomOut", Text("Browser", "NoZoomOut"), params.ZoomInPreviewNoZoomOut);
    layout->addWidget(Indented(this, CheckAutoNoZoomOut));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Text("Common", "Ok"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Text("Common", "Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(CheckZoom, &QCheckBox::toggled, this, &TFormConfig::UpdateEnabled);
    connect(CheckAutoZoom, &QCheckBox::toggled, this, &TFormConfig::UpdateEnabled);
    // The check boxes got their first state before the connections were made, so no signal has set
    // the dependent boxes yet; this call does. It needs all of them to exist already.
    UpdateEnabled();
}

// Disabling leaves the check mark alone, so switching the upper option off and on again brings
// back the earlier choice.
void TFormConfig::UpdateEnabled() {
    CheckZoomPixel->setEnabled(CheckZoom->isChecked());
    CheckAutoZoomInPixel->setEnabled(CheckAutoZoom->isChecked());
    CheckAutoNoZoomOut->setEnabled(CheckAutoZoom->isChecked());
}

// Starts from the struct's defaults and overwrites each field. A new field needs a line here too,
// or OK would reset it to its default.
TBrowsePrefParams TFormConfig::Params() const {
    TBrowsePrefParams p;
    p.SearchMax = SpinMax->value();
    p.NotifyMax = CheckNotifyMax->isChecked();
    p.AnimeMax = SpinAnime->value();
    p.MemoryMax = SpinMemory->value();
    p.ZoomSmall = CheckZoom->isChecked();
    p.ZoomSmallPixelPerfect = CheckZoomPixel->isChecked();
    p.AnimeAllRead = CheckAllRead->isChecked();
    p.ZoomInPreview = CheckAutoZoom->isChecked();
    p.ZoomInPreviewPixelPerfect = CheckAutoZoomInPixel->isChecked();
    p.ZoomInPreviewNoZoomOut = CheckAutoNoZoomOut->isChecked();
    return p;
}

bool TFormConfig::Execute(TBrowsePrefParams& params, QWidget* parent) {
    TFormConfig dialog(params, parent);
    PlaceWhollyOnScreen(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Only the TBrowsePrefParams part is assigned, so a caller passing a TBrowseOptions keeps its
    // Size, Detail and window position. True means OK was pressed, not that a value differs.
    params = dialog.Params();
    return true;
}

} // namespace vell
