#include "editor/dialogs/PickFromImage.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"
#include "services/Lang.h"
#include "widgets/ColorShape.h"
#include "widgets/PopupPanel.h"

namespace vell {

TPickFromImage::TPickFromImage(QAbstractButton* button, QWidget* dialog)
    : QObject(dialog), FButton(button), FCopy(std::make_unique<TDIBSurface>()) {
    FCopy->SetSwappable(false);
    FButton->setCheckable(true);
    FButton->setEnabled(false);
    connect(FButton, &QAbstractButton::clicked, this, [this](bool checked) {
        if (checked)
            Open();
        else
            Close();
    });

    FPanel = new TPopupPanel(dialog);
    FPanel->setObjectName("PopupPanel");
    FPanel->setFrameShape(QFrame::Panel);
    FPanel->setFrameShadow(QFrame::Raised);
    auto* layout = new QVBoxLayout(FPanel);
    layout->setContentsMargins(4, 4, 4, 4);
    FScrollBox = new QScrollArea(FPanel);
    FScrollBox->setObjectName("ScrollBox");
    FScrollBox->setFixedSize(ScaleByDpi(240), ScaleByDpi(180));
    FScrollBox->setWidgetResizable(false);
    FImage = new TDXPaintBox;
    FImage->setObjectName("PaintBox");
    FImage->setMouseTracking(true);
    FImage->setCursor(Qt::CrossCursor);
    FImage->resize(0, 0);
    FScrollBox->setWidget(FImage);
    FImage->installEventFilter(this);
    FScrollBox->viewport()->installEventFilter(this);
    layout->addWidget(FScrollBox);

    auto* row = new QHBoxLayout;
    FSwatch = new TColorShape(FPanel);
    FSwatch->setFixedSize(ScaleByDpi(32), ScaleByDpi(20));
    FSwatch->setObjectName("ShapePick");
    row->addWidget(FSwatch);
    row->addStretch(1);
    auto* label = new QLabel(DialogColon("Magnification", "Caption", "Magnification"), FPanel);
    row->addWidget(label);
    FComboZoom = new QComboBox(FPanel);
    FComboZoom->setObjectName("ComboZoom");
    const QString factor = DialogText("Magnification", "Factor", "x%d");
    for (int32_t zoom : PickZooms)
        FComboZoom->addItem(QString(factor).replace("%d", QString::number(zoom)));
    label->setBuddy(FComboZoom);
    row->addWidget(FComboZoom);
    layout->addLayout(row);
    connect(FComboZoom, &QComboBox::activated, this, [this](int index) {
        FZoom = PickZooms[size_t(std::clamp(index, 0, int(PickZooms.size()) - 1))];
        ApplyZoom();
    });
    FPanel->OnExit = [this](QObject*) { Post(WM_ENDPICK); };
}

TPickFromImage::~TPickFromImage() {
    FPanel->OnExit = nullptr;
}

void TPickFromImage::SetSource(TDIBSurface* source) {
    if (source != nullptr && (source->Width <= 0 || source->Height <= 0)) source = nullptr;
    FSource = source;
    FButton->setEnabled(source != nullptr);
    if (source == nullptr) Close();
}

bool TPickFromImage::IsPopped() const {
    return FPanel->IsPopped();
}

void TPickFromImage::Open() {
    if (FSource == nullptr || FPanel->IsPopped()) {
        FButton->setChecked(FPanel->IsPopped());
        return;
    }
    // A copy of what the image is now: later changes of the source do not reach the pop-up.
    FCopy->ShareFrom(*FSource);
    FImage->SetDIB(*FCopy);
    const auto found = std::find(PickZooms.begin(), PickZooms.end(), FZoom);
    if (found == PickZooms.end()) FZoom = 1;
    FComboZoom->setCurrentIndex(
        int(std::find(PickZooms.begin(), PickZooms.end(), FZoom) - PickZooms.begin()));
    ApplyZoom();
    ShowColor(-1);
    FPanel->adjustSize();

    // Beside the button, towards the larger part of the screen.
    const QPoint topLeft = FButton->mapToGlobal(QPoint(0, 0));
    const QRect screen = FButton->screen() != nullptr ? FButton->screen()->geometry() : QRect();
    const QPoint middle = screen.center();
    const int x = topLeft.x() < middle.x() ? topLeft.x() + FButton->width() : topLeft.x() - FPanel->width();
    const int y = topLeft.y() < middle.y() ? topLeft.y() : topLeft.y() + FButton->height() - FPanel->height();
    FButton->setChecked(true);
    FPanel->Popup(x, y);
}

void TPickFromImage::Close() {
    if (FPanel->IsPopped()) FPanel->ClosePopup(this);
}

void TPickFromImage::ApplyZoom() {
    const int32_t w = FCopy->Width * FZoom, h = FCopy->Height * FZoom;
    FImage->SetViewWidth(w);
    FImage->SetViewHeight(h);
    FImage->resize(w, h);
    FImage->update();
}

bool TPickFromImage::PixelAt(const QPointF& position, int32_t& x, int32_t& y) const {
    if (position.x() < 0 || position.y() < 0) return false;
    x = int32_t(position.x()) / FZoom;
    y = int32_t(position.y()) / FZoom;
    return x < FCopy->Width && y < FCopy->Height;
}

int32_t TPickFromImage::ColorAt(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= FCopy->Width || y >= FCopy->Height) return -1;
    uint8_t r = 0, g = 0, b = 0;
    FCopy->PixelToRGB(FCopy->GetPixel(x, y), r, g, b);
    return int32_t(r) | int32_t(g) << 8 | int32_t(b) << 16;
}

void TPickFromImage::ShowColor(int32_t color) {
    FSwatch->SetHatched(color < 0);
    if (color >= 0) FSwatch->SetColor(color);
}

void TPickFromImage::Post(int message) {
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(QEvent::User + message)));
}

bool TPickFromImage::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress)
        return QObject::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (watched == FImage) {
        int32_t x = 0, y = 0;
        const bool inside = PixelAt(mouse->position(), x, y);
        if (type == QEvent::MouseMove) {
            if (inside) ShowColor(ColorAt(x, y));
            return false;
        }
        if (mouse->button() == Qt::LeftButton && inside) {
            ShowColor(ColorAt(x, y));
            if (OnPick) OnPick(FCopy->GetPixel(x, y));
            Post(WM_CLOSECOLORPOPUP);
        } else if (mouse->button() == Qt::RightButton) {
            Post(WM_CLOSECOLORPOPUP);
        }
        return true;
    }
    if (watched == FScrollBox->viewport() && type == QEvent::MouseButtonPress &&
        mouse->button() == Qt::RightButton) {
        Close();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TPickFromImage::customEvent(QEvent* event) {
    const int message = int(event->type()) - int(QEvent::User);
    if (message == WM_CLOSECOLORPOPUP)
        Close();
    else if (message == WM_ENDPICK)
        FButton->setChecked(false);
    else
        QObject::customEvent(event);
}

} // namespace vell
