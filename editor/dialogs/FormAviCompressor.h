#pragma once
// The compressor of an AVI file being written: the codecs we have (uncompressed, Motion-JPEG) and the
// quality of those that take one.
#include <cstdint>
#include <vector>

#include "platform/AviCodecs.h"
#include "services/ui/FormLang.h"

class QComboBox;
class QLabel;
class QSpinBox;

namespace vell {

class TFormAviCompressor : public TFormLang {
    Q_OBJECT
public:
    explicit TFormAviCompressor(QWidget* parent = nullptr);

    // The codec whose handler matches is selected (else the first); a quality of -1 shows the codec's
    // default.
    void SetParams(const TAviCompressOptions& options);
    // Quality 0..10000 for a codec that takes one, else -1.
    TAviCompressOptions GetParams() const;

private:
    void CodecChanged();

    QComboBox* ComboCodec = nullptr;
    QLabel* LabelQuality = nullptr;
    QSpinBox* SpinQuality = nullptr;
    TAviCompressOptions FOptions;
};

// Shows the dialog modally over parent; on OK options take the choice and the result is true.
bool ExecuteFormAviCompressor(QWidget* parent, TAviCompressOptions& options);

} // namespace vell
