#pragma once
// The JPEG options: quality and progressive, with a preview of the image as it would be written and
// its size in bytes. Reads and writes no setting: the caller passes the values in and takes them out.
//
// The preview is encoded off the interface thread: changes are gathered by a short timer, a pool
// thread encodes the latest request (older ones waiting are dropped) and posts the result back to the
// dialog, which alone touches its widgets. Closing the dialog during an encode waits for nothing: the
// thread finishes its image and finds no one to post to.
#include <cstdint>
#include <memory>

#include <QImage>
#include <QPoint>

#include "services/ui/FormLang.h"

class QCheckBox;
class QFrame;
class QLabel;
class QScrollBar;
class QTimer;

namespace vell {

class TDIB;
class TDIBSurface;
class TJpegPreviewBox;
struct TJpegPreviewJob;
struct TJpegPreviewResult;

struct TJpegParams {
    // 1..100.
    int32_t Quality = 70;
    bool Progressive = true;
    // In: false hides the progressive box (the save dialog keeps its own).
    bool ShowProgressive = true;
};

// The window of the JPEG options (the windowless interface of formats/ is TFormJpeg).
class TFormJpegDialog : public TFormLang {
    Q_OBJECT
public:
    explicit TFormJpegDialog(QWidget* parent = nullptr);
    ~TFormJpegDialog() override;

    void SetParams(const TJpegParams& params);
    TJpegParams GetParams() const;
    // Previews surface at the chosen quality (a copy is kept); nullptr leaves the preview empty.
    void SetSourceImage(TDIBSurface* surface);
    // The size of the image encoded at the chosen settings; -1 without an image or until it is known.
    int64_t EncodedSize() const { return FEncodedSize; }
    // A preview of the current settings is still to come.
    bool PreviewPending() const;
    // The picture shown: the image as the last finished encoding decodes.
    QImage PreviewImage() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct TJpegPreviewJob;

    void QualityChanged();
    void RequestPreview();
    void PreviewReady(const std::shared_ptr<TJpegPreviewResult>& result);
    void PanBy(int dx, int dy);

    QScrollBar* ScrollQ = nullptr;
    QLabel* LabelQ = nullptr;
    QCheckBox* CheckProg = nullptr;
    QFrame* Panel = nullptr;
    TJpegPreviewBox* Image = nullptr;
    QTimer* Timer = nullptr;
    // The private 24-bit copy the pool thread encodes; this side only hands it on.
    std::shared_ptr<TDIB> FSource;
    std::shared_ptr<TJpegPreviewJob> FJob;
    // Counts setting changes; a result answers the change it was asked for. FAnswered: the last
    // change answered.
    uint64_t FSerial = 0;
    uint64_t FAnswered = 0;
    int64_t FEncodedSize = -1;
    bool FDragging = false;
    QPoint FDragLast;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormJpeg(QWidget* parent, TJpegParams& params, TDIBSurface* source);

} // namespace vell
