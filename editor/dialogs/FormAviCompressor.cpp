/*
 * Lets the user pick a video codec and its quality. The combo box is filled from AviCodecList in
 * order, so its row is also the index used to look a codec up again. CodecChanged enables the
 * quality controls only for a codec that takes a quality. SetParams and GetParams convert between
 * the options' scale, where 100 units are one percent, and the percentage shown.
 */
#include "editor/dialogs/FormAviCompressor.h"

#include <algorithm>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

namespace {

// The quality a codec uses when none is asked for, in percent.
constexpr int DefaultQualityPercent = 85;

// The two known handlers get a translated name with the codec's own name as fallback; another
// codec shows its own name.
QString CodecName(const TAviCodecDescription& codec) {
    const QString own = QString::fromStdString(codec.Name);
    if (codec.Handler == fccDIB) return DialogText("AVI", "CodecUncompressed", codec.Name.c_str());
    if (codec.Handler == fccMJPG) return DialogText("AVI", "CodecMotionJpeg", codec.Name.c_str());
    return own;
}

} // namespace

TFormAviCompressor::TFormAviCompressor(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormAviCompressor");
    setWindowTitle(DialogText("AVI", "Compressor", "Video Compression"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    ComboCodec = new QComboBox(this);
    ComboCodec->setObjectName("ComboCodec");
    for (const TAviCodecDescription& codec : AviCodecList())
        ComboCodec->addItem(CodecName(codec), static_cast<uint>(codec.Handler));
    SpinQuality = new QSpinBox(this);
    SpinQuality->setObjectName("SpinQuality");
    SpinQuality->setRange(1, 100);
    SpinQuality->setValue(DefaultQualityPercent);
    LabelQuality = new QLabel(DialogLabel("Common", "Quality", 'Q', "Quality"), this);
    LabelQuality->setBuddy(SpinQuality);
    form->addRow(DialogLabel("AVI", "CompressorLabel", 'C', "Compressor"), ComboCodec);
    form->addRow(LabelQuality, SpinQuality);
    layout->addLayout(form);
    layout->addWidget(MakeOkCancel(this));
    connect(ComboCodec, &QComboBox::currentIndexChanged, this, &TFormAviCompressor::CodecChanged);
    // The first item became current before the signal was connected, so the quality controls are
    // set up by hand.
    CodecChanged();
}

void TFormAviCompressor::SetParams(const TAviCompressOptions& options) {
    // Kept whole, so that what the dialog does not edit is returned as it came.
    FOptions = options;
    const int found = ComboCodec->findData(static_cast<uint>(options.Handler));
    // findData gives -1 for an unknown handler, which becomes row 0.
    ComboCodec->setCurrentIndex(std::max(0, found));
    // Whole percents only: 7550 shows as 75 and returns as 7500, and 50 gives 0, which is raised
    // to 1. A negative quality shows 85.
    SpinQuality->setValue(options.Quality < 0 ? DefaultQualityPercent
                                              : std::clamp(options.Quality / 100, 1, 100));
    // Needed when the row did not change, as no signal comes then.
    CodecChanged();
}

TAviCompressOptions TFormAviCompressor::GetParams() const {
    TAviCompressOptions options = FOptions;
    const int index = ComboCodec->currentIndex();
    const std::vector<TAviCodecDescription>& codecs = AviCodecList();
    // With no codec selected, as with an empty codec list, the options go back unchanged.
    if (index < 0 || size_t(index) >= codecs.size()) return options;
    options.Handler = codecs[size_t(index)].Handler;
    // A codec without a quality returns -1, whatever the disabled spin box shows.
    options.Quality = codecs[size_t(index)].HasQuality ? SpinQuality->value() * 100 : -1;
    return options;
}

void TFormAviCompressor::CodecChanged() {
    const int index = ComboCodec->currentIndex();
    const std::vector<TAviCodecDescription>& codecs = AviCodecList();
    const bool quality = index >= 0 && size_t(index) < codecs.size() && codecs[size_t(index)].HasQuality;
    LabelQuality->setEnabled(quality);
    SpinQuality->setEnabled(quality);
}

bool ExecuteFormAviCompressor(QWidget* parent, TAviCompressOptions& options) {
    return ExecuteForm<TFormAviCompressor>(parent, options);
}

} // namespace vell
