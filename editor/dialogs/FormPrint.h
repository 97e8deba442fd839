#pragma once
// The Print window: which frames, how many across and down a page, how large and where the page's
// image is printed (in inches or millimetres), and how many copies; a picture of the sheet of paper
// shows the first page. It prints nothing itself: the caller prints what comes out. Unit, size,
// place, keep-aspect, fit and centre choices last for the run (also after Cancel).
#include <cstdint>

#include <QImage>
#include <QRect>
#include <QWidget>

#include "editor/pipelines/PrintFrames.h"
#include "services/ui/FormLang.h"

class QButtonGroup;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

namespace vell {

class TFrameList;

struct TPrintParams {
    // In: the device's paper and printable area.
    TPrintMetrics Metrics;
    // In, not owned: the document printed.
    TFrameList* Document = nullptr;
    // Out: frames, layout, where the page's image goes within the printable area (device pixels)
    // and the copies.
    TPrintRange Range;
    QRect Place;
    int32_t Copies = 1;
};

// The picture of the sheet: paper, the printable area's lines and the page's image.
class TPrintPreviewBox : public QWidget {
    Q_OBJECT
public:
    explicit TPrintPreviewBox(QWidget* parent);
    void SetPage(const TPrintMetrics& metrics, const QImage& page, const QRect& place);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TPrintMetrics FMetrics;
    QImage FPage;
    QRect FPlace;
};

class TFormPrint : public TFormLang {
    Q_OBJECT
public:
    explicit TFormPrint(QWidget* parent = nullptr);
    ~TFormPrint() override;

    void SetParams(const TPrintParams& params);
    TPrintParams GetParams() const;

    // The spins in device pixels; the setters clamp to the spins' maxima.
    int32_t GetPrintWidth() const;
    int32_t GetPrintHeight() const;
    int32_t GetPrintLeft() const;
    int32_t GetPrintTop() const;
    void SetPrintWidth(int32_t pixels);
    void SetPrintHeight(int32_t pixels);
    void SetPrintLeft(int32_t pixels);
    void SetPrintTop(int32_t pixels);

private:
    TPrintUnit Unit() const;
    double ToUnit(int32_t pixels, bool horizontal) const;
    QSize ImageSize() const;
    QSize Area() const;
    void UpdateMaxima();
    void UpdateLeft();
    void UpdateTop();
    void SpinWidthChange();
    void SpinHeightChange();
    void CheckCenterClick();
    void CheckFullClick();
    void CheckAspectClick();
    void RadioClick();
    void EditStChange();
    void UpdatePreview();
    void Remember() const;

    QButtonGroup* Radio = nullptr;
    QDoubleSpinBox* SpinWidth = nullptr;
    QDoubleSpinBox* SpinHeight = nullptr;
    QDoubleSpinBox* SpinLeft = nullptr;
    QDoubleSpinBox* SpinTop = nullptr;
    QCheckBox* CheckAspect = nullptr;
    QCheckBox* CheckFull = nullptr;
    QCheckBox* CheckCenter = nullptr;
    QSpinBox* UpDownSt = nullptr;
    QSpinBox* UpDownEd = nullptr;
    QSpinBox* UpDownCol = nullptr;
    QSpinBox* UpDownRow = nullptr;
    QSpinBox* SpinCopy = nullptr;
    QLabel* LabelPg = nullptr;
    TPrintPreviewBox* PaintBox = nullptr;
    TPrintMetrics FMetrics;
    TFrameList* FDocument = nullptr;
    TPrintUnit FUnit = TPrintUnit::Inch;
    bool FChanging = false;
    bool FReady = false;
};

// Shows the window modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormPrint(QWidget* parent, TPrintParams& params);

} // namespace vell
