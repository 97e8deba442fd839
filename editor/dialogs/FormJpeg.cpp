#include "editor/dialogs/FormJpeg.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"
#include "services/SysUtils.h"

namespace vell {

namespace {

// Changes within this many milliseconds make one request: a dragged scroll bar asks a few times a
// second, not at every step.
constexpr int CoalesceMs = 30;

// A decoded 24-bit image as the 32-bit picture the screen takes without converting at each paint.
QImage JpegPictureOf(TDIB& image) {
    QImage picture(image.Width, image.Height, QImage::Format_RGB32);
    if (picture.isNull()) throw std::bad_alloc();
    for (int32_t y = 0; y < image.Height; ++y) {
        const uint8_t* src = image.GetScanLineReadOnly(y);
        auto* dst = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int32_t x = 0; x < image.Width; ++x, src += 3)
            dst[x] = qRgb(src[2], src[1], src[0]);
    }
    return picture;
}

} // namespace

struct TJpegPreviewRequest {
    std::shared_ptr<TDIB> Source;
    int32_t Quality = 70;
    bool Progressive = true;
    uint64_t Serial = 0;
};

struct TJpegPreviewResult {
    uint64_t Serial = 0;
    // The image decoded back from the encoding, ready to paint; null when the encoding failed.
    QImage Preview;
    int64_t Size = -1;
};

// The preview at its own size inside the panel, painting only what is exposed: a repaint of a large
// image costs no more than the panel's pixels.
class TJpegPreviewBox : public QWidget {
public:
    using QWidget::QWidget;
    QImage Picture;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (Picture.isNull()) return;
        QPainter painter(this);
        const QRect exposed = event->rect() & Picture.rect();
        painter.drawImage(exposed.topLeft(), Picture, exposed);
    }
};

// What the dialog and the pool thread share. The lock is held only to hand requests over and to post
// a result, never during an encode.
struct TJpegPreviewJob {
    std::mutex Lock;
    // Null once the dialog is gone: results are then dropped.
    TFormJpegDialog* Receiver = nullptr;
    bool HasRequest = false;
    TJpegPreviewRequest Request;
    // A pool thread is working through the requests.
    bool Running = false;

    // On the interface thread: replaces the waiting request and starts a thread when none runs.
    void Post(TJpegPreviewRequest request, const std::shared_ptr<TJpegPreviewJob>& self) {
        std::lock_guard guard(Lock);
        Request = std::move(request);
        HasRequest = true;
        if (Running) return;
        Running = true;
        QThreadPool::globalInstance()->start([self] { self->Run(); });
    }

    void Run() {
        for (;;) {
            TJpegPreviewRequest request;
            {
                std::lock_guard guard(Lock);
                if (!HasRequest || Receiver == nullptr) {
                    Running = false;
                    return;
                }
                request = std::move(Request);
                HasRequest = false;
            }
            auto result = std::make_shared<TJpegPreviewResult>();
            result->Serial = request.Serial;
            try {
                const std::vector<uint8_t> encoded =
                    EncodeJpeg(*request.Source, request.Quality, request.Progressive);
                TDIB decoded;
                decoded.SetSwappable(false);
                DecodeJpeg(encoded.data(), static_cast<int64_t>(encoded.size()), decoded);
                result->Preview = JpegPictureOf(decoded);
                result->Size = static_cast<int64_t>(encoded.size());
            } catch (...) {
                // Out of memory or a codec error: the dialog shows the quality without a size.
            }
            request.Source.reset();
            std::lock_guard guard(Lock);
            if (Receiver != nullptr) {
                TFormJpegDialog* receiver = Receiver;
                QMetaObject::invokeMethod(
                    receiver, [receiver, result] { receiver->PreviewReady(result); }, Qt::QueuedConnection);
            }
        }
    }
};

TFormJpegDialog::TFormJpegDialog(QWidget* parent)
    : TFormLang(parent), FJob(std::make_shared<TJpegPreviewJob>()) {
    FJob->Receiver = this;
    setWindowTitle("JPEG");
    setObjectName("FormJpeg");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* labelQuality = new QLabel(DialogLabel("Common", "Quality", 'Q', "Quality"), this);
    labelQuality->setObjectName("LabelQuality");
    ScrollQ = new QScrollBar(Qt::Horizontal, this);
    ScrollQ->setObjectName("ScrollQ");
    ScrollQ->setRange(1, 100);
    ScrollQ->setPageStep(10);
    ScrollQ->setValue(70);
    ScrollQ->setMinimumWidth(200);
    labelQuality->setBuddy(ScrollQ);
    LabelQ = new QLabel(this);
    LabelQ->setObjectName("LabelQ");
    CheckProg = new QCheckBox(DialogAccel("Common", "Progressive", 'P', "Progressive"), this);
    CheckProg->setObjectName("CheckProg");
    CheckProg->setChecked(true);
    grid->addWidget(labelQuality, 0, 0);
    grid->addWidget(ScrollQ, 0, 1);
    grid->addWidget(LabelQ, 1, 1);
    grid->addWidget(CheckProg, 2, 1);
    layout->addLayout(grid);

    Panel = new QFrame(this);
    Panel->setObjectName("Panel");
    Panel->setFrameShape(QFrame::StyledPanel);
    Panel->setFrameShadow(QFrame::Sunken);
    Panel->setFixedSize(320, 240);
    Image = new TJpegPreviewBox(Panel);
    Image->setObjectName("Image");
    Image->setCursor(Qt::OpenHandCursor);
    Image->resize(0, 0);
    Image->installEventFilter(this);
    layout->addWidget(Panel, 1);
    layout->addWidget(MakeOkCancel(this));

    Timer = new QTimer(this);
    Timer->setSingleShot(true);
    Timer->setInterval(CoalesceMs);
    connect(Timer, &QTimer::timeout, this, [this] { RequestPreview(); });
    connect(ScrollQ, &QScrollBar::valueChanged, this, [this] { QualityChanged(); });
    // The size shown is that of the file the choice writes, so the mode counts too.
    connect(CheckProg, &QCheckBox::toggled, this, [this] { QualityChanged(); });
    QualityChanged();
}

TFormJpegDialog::~TFormJpegDialog() {
    // A thread still encoding finishes on its own copy and posts nothing; results already posted are
    // removed with this object.
    std::lock_guard guard(FJob->Lock);
    FJob->Receiver = nullptr;
    FJob->HasRequest = false;
    FJob->Request = {};
}

void TFormJpegDialog::SetParams(const TJpegParams& params) {
    CheckProg->setChecked(params.Progressive);
    CheckProg->setVisible(params.ShowProgressive);
    ScrollQ->setValue(std::clamp(params.Quality, 1, 100));
}

TJpegParams TFormJpegDialog::GetParams() const {
    return TJpegParams{ScrollQ->value(), CheckProg->isChecked(), !CheckProg->isHidden()};
}

void TFormJpegDialog::SetSourceImage(TDIBSurface* surface) {
    FSource.reset();
    if (surface == nullptr || surface->Width <= 0 || surface->Height <= 0) {
        Image->Picture = QImage();
        Image->resize(0, 0);
    } else {
        // A private copy: the caller's image may change or go while the thread reads this one.
        auto copy = std::make_shared<TDIB>();
        copy->SetSwappable(false);
        copy->Assign(surface);
        if (copy->BitCount != 24) copy->SetBitCount(24);
        copy->GetPBits();
        copy->ReleasePixelAccess();
        FSource = std::move(copy);
    }
    QualityChanged();
    // The first preview comes without the gathering delay.
    if (FSource) {
        Timer->stop();
        RequestPreview();
    }
}

QImage TFormJpegDialog::PreviewImage() const {
    return Image->Picture;
}

bool TFormJpegDialog::PreviewPending() const {
    return FSource != nullptr && FAnswered != FSerial;
}

void TFormJpegDialog::QualityChanged() {
    ++FSerial;
    FEncodedSize = -1;
    // Until the encoding of this choice is back, the label shows the quality alone.
    LabelQ->setText(QString::number(ScrollQ->value()));
    if (FSource && !Timer->isActive()) Timer->start();
}

void TFormJpegDialog::RequestPreview() {
    if (!FSource) return;
    FJob->Post(TJpegPreviewRequest{FSource, ScrollQ->value(), CheckProg->isChecked(), FSerial}, FJob);
}

void TFormJpegDialog::PreviewReady(const std::shared_ptr<TJpegPreviewResult>& result) {
    // The image source may have been taken away meanwhile.
    if (!FSource) return;
    if (!result->Preview.isNull()) {
        // Any finished preview is newer than the one shown; the size only answers its own choice.
        Image->Picture = result->Preview;
        const QPoint at = Image->pos();
        Image->resize(Image->Picture.size());
        Image->move(at);
        PanBy(0, 0);
        Image->update();
    }
    if (result->Serial != FSerial) return;
    FAnswered = FSerial;
    if (result->Size < 0) return;
    FEncodedSize = result->Size;
    QString size = DialogText("JPEG", "SizeBytes", "(Size: %s bytes)");
    size.replace("%s", QString::fromStdString(FormatThousands(FEncodedSize)));
    LabelQ->setText(QString::number(ScrollQ->value()) + ' ' + size);
}

void TFormJpegDialog::PanBy(int dx, int dy) {
    // The image never leaves a gap inside the panel; along an axis where it fits it stays at 0.
    auto clampAxis = [](int pos, int image, int panel) {
        return image <= panel ? 0 : std::clamp(pos, panel - image, 0);
    };
    Image->move(clampAxis(Image->x() + dx, Image->width(), Panel->width()),
                clampAxis(Image->y() + dy, Image->height(), Panel->height()));
}

bool TFormJpegDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image) {
        if (event->type() == QEvent::MouseButtonPress) {
            FDragging = true;
            FDragLast = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            return true;
        }
        if (event->type() == QEvent::MouseMove && FDragging) {
            const QPoint now = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            PanBy(now.x() - FDragLast.x(), now.y() - FDragLast.y());
            FDragLast = now;
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            FDragging = false;
            return true;
        }
    }
    return TFormLang::eventFilter(watched, event);
}

bool ExecuteFormJpeg(QWidget* parent, TJpegParams& params, TDIBSurface* source) {
    TFormJpegDialog form(parent);
    form.SetParams(params);
    form.SetSourceImage(source);
    if (form.exec() != QDialog::Accepted) return false;
    params = form.GetParams();
    return true;
}

} // namespace vell
