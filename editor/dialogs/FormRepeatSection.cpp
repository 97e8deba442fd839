#include "editor/dialogs/FormRepeatSection.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/DialogSupport.h"
#include "platform/MathUtil.h"
#include "raster/DIBSurface.h"
#include "widgets/FrameStrip.h"
#include "widgets/PanelBinding.h"

namespace vell {

namespace {

// The composite of the frame a strip's active cell shows, scaled to fit the box (also enlarged) and
// centred.
class TFramePreviewBox : public QWidget {
public:
    TFramePreviewBox(QWidget* parent, std::function<TDIBSurface*()> source)
        : QWidget(parent), FSource(std::move(source)) {
        setMinimumSize(160, 120);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        TDIBSurface* image = FSource ? FSource() : nullptr;
        if (!image || image->Width <= 0 || image->Height <= 0) return;
        const double scale = std::min(double(height()) / image->Height, double(width()) / image->Width);
        const int32_t w = Round(image->Width * scale);
        const int32_t h = Round(image->Height * scale);
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect((width() - w) / 2, (height() - h) / 2, w, h),
                    SurfaceThumbnail(image, image->Width, image->Height));
    }

private:
    std::function<TDIBSurface*()> FSource;
};

} // namespace

TFormRepeatSection::TFormRepeatSection(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormRepeatSection");
    setWindowTitle(DialogPlain("Preview", "RepeatSection", "Repeat Section"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;

    auto composite = [this](TQrFrameListBox* strip) -> TDIBSurface* {
        TFrame* frame = FParams.Document ? FParams.Document->GetFrameRaw(ActiveIndex(strip)) : nullptr;
        if (!frame || !frame->Layers || !frame->Layers->Composite) return nullptr;
        return frame->Layers->Composite->GetSurface();
    };
    auto column = [&](int col, const char* key, const char* fallback, TQrFrameListBox*& strip,
                      QWidget*& preview, QLabel*& info, const char* name) {
        grid->addWidget(new QLabel(DialogColon("Preview", key, fallback), this), 0, col);
        strip = new TQrFrameListBox(this);
        strip->setObjectName(name);
        strip->MultiSelect = false;
        strip->ConfigButton = false;
        strip->setMinimumWidth(240);
        strip->OnOrderChange = [](QWidget*, int32_t, int32_t, bool& accept) { accept = false; };
        strip->OnDraw = [this](QWidget*, TQrFrameBtn* cell, const QRect& rect) {
            DrawFrameThumbnail(*cell, rect, FParams.Document);
        };
        grid->addWidget(strip, 1, col);
        TQrFrameListBox* s = strip;
        preview = new TFramePreviewBox(this, [composite, s] { return composite(s); });
        grid->addWidget(preview, 2, col);
        info = new QLabel(this);
        info->setObjectName(QStringLiteral("LabelInfo%1").arg(col + 1));
        info->setAlignment(Qt::AlignCenter);
        grid->addWidget(info, 3, col);
    };
    column(0, "StartFrame", "Start frame", FrameList1, Preview1, LabelInfo1, "FrameList1");
    column(1, "EndFrame", "End frame", FrameList2, Preview2, LabelInfo2, "FrameList2");
    CheckLast = new QCheckBox(DialogAccel("Preview", "LastFrame", 'L', "Last frame"), this);
    CheckLast->setObjectName("CheckLast");
    grid->addWidget(CheckLast, 4, 1);
    layout->addLayout(grid);
    layout->addWidget(MakeOkCancel(this));

    FrameList1->OnActiveChanged = [this](QWidget*) { StartChanged(); };
    FrameList2->OnActiveChanged = [this](QWidget*) { EndChanged(true); };
    connect(CheckLast, &QCheckBox::clicked, this, [this] { LastClicked(); });
}

TFormRepeatSection::~TFormRepeatSection() = default;

int32_t TFormRepeatSection::ActiveIndex(const TQrFrameListBox* strip) const {
    return strip->GetActive() ? strip->GetActive()->GetIndex() : -1;
}

void TFormRepeatSection::SetParams(const TRepeatSectionParams& params) {
    FParams = params;
    FOldStart = params.Start;
    FOldEnd = params.End;
    FAnnounced = false;
    for (TQrFrameListBox* strip : {FrameList1, FrameList2}) {
        FillFrameCells(*strip, params.Document);
        strip->ForgetActive();
    }
    const int32_t last = FrameList1->GetCount() - 1;
    if (last < 0) return;
    const int32_t start = params.Start < 0 ? last : std::min(params.Start, last);
    const bool toLast = params.End == -1;
    const int32_t end = toLast || params.End < 0 ? last : std::min(params.End, last);
    FrameList1->Updating = FrameList2->Updating = true;
    FrameList1->SetActive(FrameList1->GetButton(start));
    FrameList2->SetActive(FrameList2->GetButton(end));
    FrameList1->Updating = FrameList2->Updating = false;
    CheckLast->setChecked(toLast);
}

TRepeatSectionParams TFormRepeatSection::GetParams() const {
    return FParams;
}

void TFormRepeatSection::showEvent(QShowEvent* event) {
    TFormLang::showEvent(event);
    for (TQrFrameListBox* strip : {FrameList1, FrameList2})
        if (strip->GetActive()) strip->ScrollIntoView(strip->GetActive());
    StartChanged();
    EndChanged(false);
}

void TFormRepeatSection::StartChanged() {
    Preview1->update();
    const int32_t index = ActiveIndex(FrameList1);
    LabelInfo1->setText(QStringLiteral("%1/%2").arg(index + 1).arg(FrameList1->GetCount()));
    if (index >= 0) FParams.Start = index;
    Announce();
}

void TFormRepeatSection::EndChanged(bool byUser) {
    if (byUser) CheckLast->setChecked(false);
    Preview2->update();
    const int32_t index = ActiveIndex(FrameList2);
    LabelInfo2->setText(QStringLiteral("%1/%2").arg(index + 1).arg(FrameList2->GetCount()));
    if (CheckLast->isChecked())
        FParams.End = -1;
    else if (index >= 0)
        FParams.End = index;
    Announce();
}

void TFormRepeatSection::LastClicked() {
    if (CheckLast->isChecked()) {
        FrameList2->Updating = true;
        FrameList2->SetActive(FrameList2->GetButton(FrameList2->GetCount() - 1));
        FrameList2->Updating = false;
        if (FrameList2->GetActive()) FrameList2->ScrollIntoView(FrameList2->GetActive());
    }
    EndChanged(false);
}

void TFormRepeatSection::Announce() {
    FAnnounced = true;
    if (FParams.OnChange) FParams.OnChange(FParams.Start, FParams.End);
}

void TFormRepeatSection::done(int result) {
    if (result != QDialog::Accepted) {
        FParams.Start = FOldStart;
        FParams.End = FOldEnd;
        if (FAnnounced && FParams.OnChange) FParams.OnChange(FOldStart, FOldEnd);
        FAnnounced = false;
    }
    TFormLang::done(result);
}

bool ExecuteFormRepeatSection(QWidget* parent, TRepeatSectionParams& params) {
    return ExecuteForm<TFormRepeatSection>(parent, params);
}

} // namespace vell
