#include "editor/dialogs/FormJpeg.h"

#include <algorithm>
#include <vector>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"
#include "raster/ui/DXPaintBox.h"
#include "services/SysUtils.h"

namespace vell {

TFormJpegDialog::TFormJpegDialog(QWidget* parent) : TFormLang(parent), FSource(std::make_unique<TDIB>()) {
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
    Image = new TDXPaintBox(Panel);
    Image->setObjectName("Image");
    Image->setCursor(Qt::OpenHandCursor);
    Image->resize(0, 0);
    Image->installEventFilter(this);
    layout->addWidget(Panel, 1);
    layout->addWidget(MakeOkCancel(this));

    connect(ScrollQ, &QScrollBar::valueChanged, this, [this] { QualityChanged(); });
    // The size shown is that of the file the choice writes, so the mode counts too.
    connect(CheckProg, &QCheckBox::toggled, this, [this] { QualityChanged(); });
    QualityChanged();
}

TFormJpegDialog::~TFormJpegDialog() = default;

void TFormJpegDialog::SetParams(const TJpegParams& params) {
    CheckProg->setChecked(params.Progressive);
    ScrollQ->setValue(std::clamp(params.Quality, 1, 100));
}

TJpegParams TFormJpegDialog::GetParams() const {
    return TJpegParams{ScrollQ->value(), CheckProg->isChecked()};
}

void TFormJpegDialog::SetSourceImage(TDIBSurface* surface) {
    if (surface == nullptr || surface->Width <= 0 || surface->Height <= 0) {
        FSource->Clear();
        Image->GetDIB().Clear();
        Image->resize(0, 0);
    } else {
        FSource->Assign(surface);
    }
    QualityChanged();
}

void TFormJpegDialog::QualityChanged() {
    const int32_t quality = ScrollQ->value();
    if (FSource->Width <= 0 || FSource->Height <= 0) {
        FEncodedSize = -1;
        LabelQ->setText(QString::number(quality));
        return;
    }
    // The preview is the image decoded back, so it shows the real compression artefacts.
    const std::vector<uint8_t> encoded = EncodeJpeg(*FSource, quality, CheckProg->isChecked());
    FEncodedSize = static_cast<int64_t>(encoded.size());
    DecodeJpeg(encoded.data(), FEncodedSize, Image->GetDIB());
    const QPoint at = Image->pos();
    Image->resize(Image->GetDIB().Width, Image->GetDIB().Height);
    Image->move(at);
    PanBy(0, 0);
    Image->update();
    QString size = DialogText("JPEG", "SizeBytes", "(Size: %s bytes)");
    size.replace("%s", QString::fromStdString(FormatThousands(FEncodedSize)));
    LabelQ->setText(QString::number(quality) + ' ' + size);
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
