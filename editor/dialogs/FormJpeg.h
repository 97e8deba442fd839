#pragma once
// The JPEG options: quality and progressive, with a preview of the image as it would be written and
// its size in bytes. Reads and writes no setting: the caller passes the values in and takes them out.
#include <cstdint>
#include <memory>

#include <QPoint>

#include "services/ui/FormLang.h"

class QCheckBox;
class QFrame;
class QLabel;
class QScrollBar;

namespace vell {

class TDIB;
class TDIBSurface;
class TDXPaintBox;

struct TJpegParams {
    // 1..100.
    int32_t Quality = 70;
    bool Progressive = true;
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
    // The size of the image encoded at the chosen settings; -1 without an image.
    int64_t EncodedSize() const { return FEncodedSize; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void QualityChanged();
    void PanBy(int dx, int dy);

    QScrollBar* ScrollQ = nullptr;
    QLabel* LabelQ = nullptr;
    QCheckBox* CheckProg = nullptr;
    QFrame* Panel = nullptr;
    TDXPaintBox* Image = nullptr;
    std::unique_ptr<TDIB> FSource;
    int64_t FEncodedSize = -1;
    bool FDragging = false;
    QPoint FDragLast;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormJpeg(QWidget* parent, TJpegParams& params, TDIBSurface* source);

} // namespace vell
