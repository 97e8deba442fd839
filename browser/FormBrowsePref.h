#pragma once
// The browser's preferences dialog: the options that have no control on the main window. It edits a
// copy of the values and hands them back only on OK.
#include "services/ui/FormLang.h"

#include <cstdint>

class QCheckBox;
class QSpinBox;

namespace vell {

struct TBrowsePrefParams {
    int32_t SearchMax = 10000;
    bool NotifyMax = true;
    // KB.
    int32_t AnimeMax = 500;
    // MB (browser/BrowsePrefRanges.h).
    int32_t MemoryMax = 256;
    bool ZoomSmall = true;
    bool ZoomSmallPixelPerfect = false;
    bool AnimeAllRead = true;
    bool ZoomInPreview = true;
    bool ZoomInPreviewPixelPerfect = false;
    bool ZoomInPreviewNoZoomOut = false;
    bool operator==(const TBrowsePrefParams&) const = default;
};

class TFormConfig : public TFormLang {
    Q_OBJECT
public:
    // The numbers are shown within their ranges (browser/BrowsePrefRanges.h).
    explicit TFormConfig(const TBrowsePrefParams& params, QWidget* parent = nullptr);
    // The values of the controls; a disabled check box hands over its state too.
    TBrowsePrefParams Params() const;
    // Shows the dialog; on OK params takes its values and the answer is true.
    static bool Execute(TBrowsePrefParams& params, QWidget* parent);

private:
    void UpdateEnabled();

    QSpinBox* SpinMax = nullptr;
    QCheckBox* CheckNotifyMax = nullptr;
    QSpinBox* SpinAnime = nullptr;
    QSpinBox* SpinMemory = nullptr;
    QCheckBox* CheckZoom = nullptr;
    QCheckBox* CheckZoomPixel = nullptr;
    QCheckBox* CheckAllRead = nullptr;
    QCheckBox* CheckAutoZoom = nullptr;
    QCheckBox* CheckAutoZoomInPixel = nullptr;
    QCheckBox* CheckAutoNoZoomOut = nullptr;
};

} // namespace vell
