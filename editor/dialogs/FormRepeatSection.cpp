/*
 * Lets the user choose a start and an end frame in two strips and announces the section through
 * OnChange as it changes. SetParams remembers the old section, makes the strips on first use and
 * selects their cells without announcing. Showing the dialog then runs StartChanged and
 * EndChanged, which write FParams and announce it. GetParams returns FParams, so done has to put
 * the old section back when the dialog is not accepted.
 */
#include "editor/dialogs/FormRepeatSection.h"

#include <algorithm>
#include <cmath>
#include <new>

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
#include "raster/ui/DXPaintBox.h"

namespace vell {

namespace {

// The composite of the frame a strip's active cell shows, scaled to fit the box (also enlarged) and
// centred.
class TFramePreviewBox : public QWidget {
public:
    // The source is asked again at each paint, so no surface pointer is kept and update() is
    // enough after a new choice.
    TFramePreviewBox(QWidget* parent, std::function<TDIBSurface*()> source)
        : QWidget(parent), FSource(std::move(source)) {
        setMinimumSize(160, 120);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        TDIBSurface* image = FSource ? FSource() : nullptr;
        if (!image || image->Width <= 0 || image->Height <= 0) return;
        // The smaller ratio lets both sides fit. A 320 x 100 image in a 160 x 120 box gets
        // min(1.2, 0.5) = 0.5, so it is drawn 160 x 50 with its top at 35.
        const double scale = std::min(double(height()) / image->Height, double(width()) / image->Width);
        const int32_t w = Round(image->Width * scale);
        const int32_t h = Round(image->Height * scale);
        QImage picture;
        // Without memory for the picture the box stays empty for this paint, and the exception
        // does not leave the event handler.
        try {
            picture = DIBPicture(*image);
        } catch (const std::bad_alloc&) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect((width() - w) / 2, (height() - h) / 2, w, h), picture);
    }

private:
    std::function<TDIBSurface*()> FSource;
};

} // namespace

TFormRepeatSection::TFormRepeatSection(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormRepeatSection");
    setWindowTitle(DialogPlain("Preview", "RepeatSection", "Repeat Section"));
    auto* layout = new QVBoxLayout(this);
    FGrid = new QGridLayout;

    // The strips are looked up at call time because they do not exist yet when the preview boxes
    // are built. Anything absent on the way to the composite gives nullptr, and the box draws
    // nothing.
    auto composite = [this](int col) -> TDIBSurface* {
        const TFrameChooser* strip = col == 0 ? FrameList1.get() : FrameList2.get();
        TFrame* frame = FParams.Document && strip ? FParams.Document->GetFrameRaw(strip->Chosen()) : nullptr;
        if (!frame || !frame->Layers || !frame->Layers->Composite) return nullptr;
        return frame->Layers->Composite->GetSurface();
    };
    auto column = [&](int col, const char* key, const char* fallback, QWidget*& preview, QLabel*& info) {
        FGrid->addWidget(new QLabel(DialogColon("Preview", key, fallback), this), 0, col);
        // Row 1 takes the strip (MakeChoosers).
        preview = new TFramePreviewBox(this, [composite, col] { return composite(col); });
        FGrid->addWidget(preview, 2, col);
        info = new QLabel(this);
        info->setObjectName(QStringLiteral("LabelInfo%1").arg(col + 1));
        info->setAlignment(Qt::AlignCenter);
        FGrid->addWidget(info, 3, col);
    };
    column(0, "StartFrame", "Start frame", Preview1, LabelInfo1);
    column(1, "EndFrame", "End frame", Preview2, LabelInfo2);
    CheckLast = new QCheckBox(DialogAccel("Preview", "LastFrame", 'L', "Last frame"), this);
    CheckLast->setObjectName("CheckLast");
    FGrid->addWidget(CheckLast, 4, 1);
    layout->addLayout(FGrid);
    layout->addWidget(MakeOkCancel(this));
    // clicked comes from the user only, so the setChecked calls in SetParams and EndChanged do not
    // end up in LastClicked.
    connect(CheckLast, &QCheckBox::clicked, this, [this] { LastClicked(); });
}

TFormRepeatSection::~TFormRepeatSection() = default;

// Makes both strips or neither, so the other methods can test one pointer for the pair. Later
// calls keep the strips already made.
void TFormRepeatSection::MakeChoosers() {
    if (FrameList1 || !FParams.MakeChooser) return;
    FrameList1 = FParams.MakeChooser(this);
    FrameList2 = FParams.MakeChooser(this);
    if (!FrameList1 || !FrameList2) {
        FrameList1.reset();
        FrameList2.reset();
        return;
    }
    int col = 0;
    for (TFrameChooser* strip : {FrameList1.get(), FrameList2.get()}) {
        strip->Widget()->setObjectName(col == 0 ? QStringLiteral("FrameList1")
                                                : QStringLiteral("FrameList2"));
        strip->Widget()->setMinimumWidth(240);
        FGrid->addWidget(strip->Widget(), 1, col++);
    }
    FrameList1->OnChosen = [this] { StartChanged(); };
    FrameList2->OnChosen = [this] { EndChanged(true); };
}

void TFormRepeatSection::SetParams(const TRepeatSectionParams& params) {
    FParams = params;
    // Kept exactly as passed in, before any limiting, so that cancelling gives back the same
    // values, -1 included.
    FOldStart = params.Start;
    FOldEnd = params.End;
    FAnnounced = false;
    MakeChoosers();
    if (!FrameList1) return;
    for (TFrameChooser* strip : {FrameList1.get(), FrameList2.get()})
        strip->Fill(params.Document);
    const int32_t last = FrameList1->Count() - 1;
    if (last < 0) return;
    // With 10 frames, a start of 12 or a negative one selects cell 9. Only an end of exactly -1
    // ticks the box; other negative ends select the last cell as a plain index.
    const int32_t start = params.Start < 0 ? last : std::min(params.Start, last);
    const bool toLast = params.End == -1;
    const int32_t end = toLast || params.End < 0 ? last : std::min(params.End, last);
    FrameList1->Choose(start);
    FrameList2->Choose(end);
    CheckLast->setChecked(toLast);
}

TRepeatSectionParams TFormRepeatSection::GetParams() const {
    return FParams;
}

// Fills the labels and announces the section even if the user touches nothing. A start outside the
// frames is replaced here by the index of the cell selected for it.
void TFormRepeatSection::showEvent(QShowEvent* event) {
    TFormLang::showEvent(event);
    if (!FrameList1) return;
    FrameList1->ShowChosen();
    FrameList2->ShowChosen();
    StartChanged();
    EndChanged(false);
}

void TFormRepeatSection::StartChanged() {
    Preview1->update();
    const int32_t index = FrameList1->Chosen();
    // Shown counting from 1: index 0 of 10 reads 1/10, and no choice (-1) reads 0/10.
    LabelInfo1->setText(QStringLiteral("%1/%2").arg(index + 1).arg(FrameList1->Count()));
    if (index >= 0) FParams.Start = index;
    Announce();
}

// A cell the user picks is a fixed end, so it clears the check box first; the other callers pass
// false to keep the box as it is.
void TFormRepeatSection::EndChanged(bool byUser) {
    if (byUser) CheckLast->setChecked(false);
    Preview2->update();
    const int32_t index = FrameList2->Chosen();
    LabelInfo2->setText(QStringLiteral("%1/%2").arg(index + 1).arg(FrameList2->Count()));
    // While the box is ticked the end is stored as -1 and not as the cell's index, so it still
    // means the last frame if the count changes.
    if (CheckLast->isChecked())
        FParams.End = -1;
    else if (index >= 0)
        FParams.End = index;
    Announce();
}

// Ticking moves the strip to its last cell. Unticking leaves that cell chosen, so with 10 frames
// the end goes from -1 to 9.
void TFormRepeatSection::LastClicked() {
    if (!FrameList2) return;
    if (CheckLast->isChecked()) {
        FrameList2->Choose(FrameList2->Count() - 1);
        FrameList2->ShowChosen();
    }
    EndChanged(false);
}

void TFormRepeatSection::Announce() {
    FAnnounced = true;
    if (FParams.OnChange) FParams.OnChange(FParams.Start, FParams.End);
}

// OK, Cancel, Escape and closing the window all pass through QDialog's done, so the old section is
// restored in this one place. It is announced only if something was announced before, and clearing
// the flag stops a second call from repeating it. The base call comes last, so FParams is settled
// before the dialog finishes.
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
    if (!params.MakeChooser) return false;
    return ExecuteForm<TFormRepeatSection>(parent, params);
}

} // namespace vell
