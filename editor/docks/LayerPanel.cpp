/*
 * Builds and runs a stacked list of layer rows, from button clicks to reordering by drag. The list
 * box filters the mouse events of a row, its label and its thumbnail: a left press is only
 * remembered, then becomes a click on release or a drag once the pointer has moved far enough. Row
 * buttons ask a handler through an accept flag and change their own look unless it refuses;
 * changes of the active row and of the order ask in the same way. Position in FButtons is the
 * layer index, and FActive and FDropRow point into that vector, so code that removes a row must
 * first move them off it.
 */
#include "editor/docks/LayerPanel.h"

#include "editor/docks/FrameStrip.h"
#include "platform/SystemLocale.h"
#include "services/Lang.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace vell {

// Rows read the show, alpha and properties texts once, when they are made, and the lock texts
// again at each SetLock. Load the texts before the first row is added.
TLayerBtnHints LayerBtnHints;

void LoadLayerBtnHints(const TLangManager& lang) {
    LayerBtnHints.Show = lang.GetText("Layer", "HintVisible");
    LayerBtnHints.Alpha = lang.GetText("Layer", "HintAlphaChannel");
    LayerBtnHints.Properties = lang.GetText("Layer", "HintProperties");
    LayerBtnHints.Lock[0] = lang.GetText("Layer", "HintUnlock");
    LayerBtnHints.Lock[1] = lang.GetText("Layer", "HintLock");
    LayerBtnHints.Lock[2] = lang.GetText("Layer", "HintLockTransparentPixels");
    // State 3 has no text of its own: its built-in hint stays.
    LayerBtnHints.Lock[3].clear();
}

namespace {

const QColor RowColor(0xC0, 0xC0, 0xC0);      // silver
const QColor SelectedColor(0x00, 0x00, 0x80); // navy
const QColor FaceColor(0xF0, 0xF0, 0xF0);

// Built-in hints, used while the language left a text empty.
QString HintText(const std::string& text, const char* builtIn, const char* builtInJa) {
    if (!text.empty()) return QString::fromStdString(text);
    return QString::fromUtf8(SystemLocaleIsJapanese() ? builtInJa : builtIn);
}

struct TLockLook {
    TPanelGlyph Glyph;
    const char* Hint;
    const char* HintJa;
};
// SetLock indexes this with the lock value itself, so the order must follow TQrLayerLock, with
// lkLockedAlt as entry 3.
const TLockLook LockLooks[4] = {
    {pgNoLock, "Not lock", "ロックなし"},
    {pgLockAll, "Lock all", "全てロック"},
    {pgLockTrans, "Lock transprent pixels", "透過色をロック"},
    {pgLockAll, "Lock all", "全てロック"},
};

// The event types that eventFilter takes over for a row. Its switch treats whatever is neither a
// press, a double click nor a move as the release, so a type added here needs its own case there.
bool IsMouseEvent(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
           type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
}

} // namespace

// ---- thumbnail ---------------------------------------------------------------------------------

TQrLayerThumbnail::TQrLayerThumbnail(QWidget* parent) : QWidget(parent) {}

// A bitmap larger than the widget gets a negative offset and is cropped evenly on both sides. A
// width of 28 in a widget 42 wide starts at 7.
void TQrLayerThumbnail::paintEvent(QPaintEvent*) {
    if (Picture.isNull()) return;
    QPainter p(this);
    p.drawImage((width() - Picture.width()) / 2, (height() - Picture.height()) / 2, Picture);
}

// ---- row ---------------------------------------------------------------------------------------

TQrLayerBtn::TQrLayerBtn(TQrLayerListBox* owner) : QFrame(owner->FContainer), FOwner(owner) {
    setAutoFillBackground(true);
    setCursor(Qt::OpenHandCursor);
    // MakeButton puts the four buttons on the same spot; ArrangeButtons later spreads them out to
    // the right of this one, which is its anchor.
    FShowBtn = MakeButton(pgEyeOpen, LayerBtnHints.Show, "Show / Hide", "表示/非表示");
    FLockBtn = MakeButton(pgNoLock, LayerBtnHints.Lock[0], LockLooks[0].Hint, LockLooks[0].HintJa);
    FAlphaBtn = MakeButton(pgTrans, LayerBtnHints.Alpha, "ON/OFF Alpha channel(or Alpha blend)",
                           "ｱﾙﾌｧﾁｬﾝﾈﾙ(または濃度)のON/OFF");
    FConfigBtn = MakeButton(pgConfig, LayerBtnHints.Properties, "Properties", "プロパティ");
    connect(FShowBtn, &QToolButton::clicked, this, [this] { ShowClick(); });
    connect(FLockBtn, &QToolButton::clicked, this, [this] { LockClick(); });
    connect(FAlphaBtn, &QToolButton::clicked, this, [this] { AlphaClick(); });
    connect(FConfigBtn, &QToolButton::clicked, this, [this] { ConfigClick(); });

    FLabel = new QLabel(QStringLiteral("LAYER"), this);
    FLabel->setGeometry(PanelScale(2), PanelScale(18), PanelScale(54), PanelScale(12));
    QFont font = FLabel->font();
    font.setPixelSize(PanelScale(12));
    FLabel->setFont(font);

    FThumbnail = new TQrLayerThumbnail(this);
    FThumbnail->setGeometry(PanelScale(60), PanelScale(2), PanelScale(28), PanelScale(28));
    // A placeholder, so that GetThumbnail has a bitmap from the start; SetThumbnailSize replaces
    // it.
    FThumbnail->Picture = QImage(28, 28, QImage::Format_RGB888);
    FThumbnail->Picture.fill(Qt::white);
    SetSelected(false);
}

TQrLayerBtn::~TQrLayerBtn() = default;

QToolButton* TQrLayerBtn::MakeButton(TPanelGlyph glyph, const std::string& hint, const char* builtIn,
                                     const char* builtInJa) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const int32_t side = PanelScale(14);
    button->setGeometry(PanelScale(2), PanelScale(2), side, side);
    // The icon is capped at the button's side, so a large glyph size cannot outgrow the button.
    const int32_t glyphSize = std::min(PanelGlyphSize(), side);
    button->setIconSize(QSize(glyphSize, glyphSize));
    button->setIcon(QIcon(PanelGlyph(glyph, PanelGlyphSize())));
    // An auto-raise button draws no panel of its own at rest, so the fill keeps the glyph on a
    // light ground when the row turns navy.
    QPalette pal = button->palette();
    pal.setColor(QPalette::Button, FaceColor);
    button->setPalette(pal);
    button->setAutoFillBackground(true);
    button->setToolTip(HintText(hint, builtIn, builtInJa));
    return button;
}

// Looked up on every call, never stored, so it stays right after a reorder. A row that was deleted
// but is still waiting for its destruction gives -1.
int32_t TQrLayerBtn::GetIndex() const {
    return FOwner ? FOwner->IndexOfButton(this) : -1;
}

QString TQrLayerBtn::GetCaption() const {
    return FLabel->text();
}

void TQrLayerBtn::SetCaption(const QString& text) {
    FLabel->setText(text);
}

// Changes the row only and raises no event, so a handler can call it without being called back.
// The same holds for SetAlpha and SetLock.
void TQrLayerBtn::SetLayerVisible(bool b) {
    FLayerVisible = b;
    FShowBtn->setIcon(QIcon(PanelGlyph(b ? pgEyeOpen : pgEyeClose, PanelGlyphSize())));
}

void TQrLayerBtn::SetAlpha(bool b) {
    FAlpha = b;
    FAlphaBtn->setIcon(QIcon(PanelGlyph(b ? pgAlpha : pgTrans, PanelGlyphSize())));
}

void TQrLayerBtn::SetLock(TQrLayerLock v) {
    // A value outside the four states shows as "locked", the safe reading.
    if (v > lkLockedAlt) v = lkLocked;
    FLock = v;
    const TLockLook& look = LockLooks[v];
    FLockBtn->setIcon(QIcon(PanelGlyph(look.Glyph, PanelGlyphSize())));
    FLockBtn->setToolTip(HintText(LayerBtnHints.Lock[v], look.Hint, look.HintJa));
}

// The bitmap is drawn into directly through GetThumbnail, which Qt cannot notice; without this
// call the old picture stays on screen.
void TQrLayerBtn::RepaintThumbnail() {
    FThumbnail->update();
}

// Sizes are real pixels, not scaled, and are held to 1..1024, so 0 becomes 1. The old picture is
// lost and the new one starts white. Relayout follows because the place of a right-hand thumbnail
// and the width of the label depend on the new width.
void TQrLayerBtn::SetThumbnailSize(int32_t w, int32_t h) {
    w = std::clamp(w, 1, 1024);
    h = std::clamp(h, 1, 1024);
    FThumbnail->Picture = QImage(w, h, QImage::Format_RGB888);
    FThumbnail->Picture.fill(Qt::white);
    FThumbnail->resize(w, h);
    Relayout();
}

void TQrLayerBtn::SetShowAlphaButton(bool b) {
    FShowAlphaButton = b;
    FAlphaBtn->setVisible(b);
    ArrangeButtons();
}

void TQrLayerBtn::SetShowLockButton(bool b) {
    FShowLockButton = b;
    FLockBtn->setVisible(b);
    ArrangeButtons();
}

// The show button and the label move first: Relayout measures from the label's x and
// ArrangeButtons from the show button's. At a scale of 1, a 28 wide thumbnail at 2 ends at 30,
// which leaves 4 before the controls at 34.
void TQrLayerBtn::SetThumbnailLeft(bool b) {
    FThumbnailLeft = b;
    const int32_t left = PanelScale(b ? 34 : 2);
    FShowBtn->move(left, FShowBtn->y());
    FLabel->move(left, FLabel->y());
    Relayout();
    ArrangeButtons();
}

// Only the flag and the colours. Several rows may be selected at once, while the active row is
// FActive of the list and is not touched here.
void TQrLayerBtn::SetSelected(bool b) {
    FSelected = b;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, b ? SelectedColor : RowColor);
    setPalette(pal);
    QPalette labelPal = FLabel->palette();
    labelPal.setColor(QPalette::WindowText, b ? Qt::white : Qt::black);
    FLabel->setPalette(labelPal);
}

void TQrLayerBtn::SetActiveLook() {
    SetSelected(true);
}

// Centres the label in the space below the buttons and gives it the width the thumbnail leaves. At
// a scale of 1, with a row of 100 by 32 and a 28 wide thumbnail on the right, the thumbnail goes
// to 70, the buttons end at 16, the label top is 16 + (16 - 12) / 2 = 18 and its width 70 - 2 =
// 68.
void TQrLayerBtn::Relayout() {
    const int32_t thumbLeft = FThumbnailLeft ? PanelScale(2) : width() - PanelScale(2) - FThumbnail->width();
    FThumbnail->move(thumbLeft, FThumbnail->y());
    const int32_t y0 = FShowBtn->y() + FShowBtn->height();
    const int32_t labelTop = y0 + (height() - y0 - FLabel->height()) / 2;
    const int32_t labelWidth =
        FThumbnailLeft ? width() - PanelScale(2) - FLabel->x() : thumbLeft - FLabel->x();
    FLabel->setGeometry(FLabel->x(), labelTop, std::max(0, labelWidth), FLabel->height());
}

// Packs the shown buttons without gaps for hidden ones. At a scale of 1 with the show button at 2,
// lock, alpha and properties go to 18, 34 and 50; without the lock button alpha moves up to 18.
// The flags are tested rather than isVisible(), which is false for children of a row not yet
// shown, as in AddButton.
void TQrLayerBtn::ArrangeButtons() {
    int32_t x = FShowBtn->x() + FShowBtn->width() + PanelScale(2);
    const int32_t top = FShowBtn->y();
    if (FShowLockButton) {
        FLockBtn->move(x, top);
        x += FLockBtn->width() + PanelScale(2);
    }
    if (FShowAlphaButton) {
        FAlphaBtn->move(x, top);
        x += FAlphaBtn->width() + PanelScale(2);
    }
    FConfigBtn->move(x, top);
}

// The handler runs before the change, so it still sees the old state, and without a handler the
// click is accepted. The flip reads the field afterwards: a handler that sets the state itself
// must clear accept, or the flip turns it back. AlphaClick works the same way.
void TQrLayerBtn::ShowClick() {
    bool accept = true;
    if (FOwner && FOwner->OnShowClick) FOwner->OnShowClick(FOwner, GetIndex(), accept);
    if (accept) SetLayerVisible(!FLayerVisible);
}

void TQrLayerBtn::AlphaClick() {
    bool accept = true;
    if (FOwner && FOwner->OnAlphaClick) FOwner->OnAlphaClick(FOwner, GetIndex(), accept);
    if (accept) SetAlpha(!FAlpha);
}

void TQrLayerBtn::LockClick() {
    // The cycle is none, locked, transparent pixels locked, none; state 3 also goes to none. The
    // next state is fixed before the handler runs, because the handler is told it.
    const TQrLayerLock next = FLock == lkNone ? lkLocked : FLock == lkLocked ? lkTransLocked : lkNone;
    bool accept = true;
    if (FOwner && FOwner->OnLockClick) FOwner->OnLockClick(FOwner, GetIndex(), next, accept);
    if (accept) SetLock(next);
}

void TQrLayerBtn::ConfigClick() {
    if (FOwner && FOwner->OnConfigClick) FOwner->OnConfigClick(FOwner, GetIndex());
}

// ---- list box ----------------------------------------------------------------------------------

TQrLayerListBox::TQrLayerListBox(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The container is not resized by the scroll area; Rearrange sets its size, and the scroll
    // bars follow from that.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    horizontalScrollBar()->setTracking(true);
    verticalScrollBar()->setTracking(true);
    FContainer = new QWidget();
    FContainer->setAutoFillBackground(FErasedBkGnd);
    setWidget(FContainer);
    resize(DefaultWidth(), height());

    FDropMark = new QFrame(FContainer);
    // The frame lies over the row it marks, so mouse events have to pass through it to that row.
    FDropMark->setAttribute(Qt::WA_TransparentForMouseEvents);
    FDropMark->setStyleSheet(QStringLiteral("QFrame { border: 1px solid red; background: transparent; }"));
    FDropMark->hide();

    // The list itself outside the rows refuses a dragged row and hides the drop mark.
    auto refuse = [this](QWidget*, QObject*, int32_t, int32_t, TDragState, bool& accept) {
        accept = false;
        PlaceDropMark(nullptr);
    };
    for (QWidget* w : {static_cast<QWidget*>(this), viewport(), FContainer})
        TControlDrag::Instance().SetTarget(w, refuse, nullptr);
    // The wheel over the scroll bars steps whole rows as well.
    horizontalScrollBar()->installEventFilter(this);
    verticalScrollBar()->installEventFilter(this);
}

TQrLayerListBox::~TQrLayerListBox() {
    // A drag begun on one of these rows holds an end callback that captures this list, so it must
    // not outlive the list.
    if (TControlDrag::Instance().Dragging() && RowOf(TControlDrag::Instance().Source()))
        TControlDrag::Instance().Cancel();
}

// Returning nullptr out of range lets DeleteButton probe both neighbours without checks of its
// own.
TQrLayerBtn* TQrLayerListBox::GetButton(int32_t i) const {
    if (i < 0 || i >= GetCount()) return nullptr;
    return FButtons[static_cast<size_t>(i)];
}

// Compares pointers only and never looks into the row. A linear search; nullptr and rows of other
// lists give -1.
int32_t TQrLayerListBox::IndexOfButton(const TQrLayerBtn* row) const {
    if (!row) return -1;
    const auto it = std::find(FButtons.begin(), FButtons.end(), row);
    return it == FButtons.end() ? -1 : static_cast<int32_t>(it - FButtons.begin());
}

int32_t TQrLayerListBox::DefaultWidth() const {
    return PanelScale(106) + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// The counterpart of DefaultWidth: at a scale of 1 the default is 106 plus the scroll bar, which
// leaves rows of 100. A narrower list keeps rows at that minimum and scrolls sideways instead.
int32_t TQrLayerListBox::RowWidth() const {
    return std::max(PanelScale(100),
                    width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - PanelScale(6));
}

// The new row gets the highest index, which Rearrange shows at the top. Pass false when adding
// many rows, then call Rearrange once or end with SetUpdating(false).
TQrLayerBtn* TQrLayerListBox::AddButton(bool rearrange) {
    auto* row = new TQrLayerBtn(this);
    row->SetThumbnailLeft(FThumbnailLeft);
    // The width must be set before SetThumbnailSize, whose Relayout places the thumbnail from the
    // row's right edge.
    row->resize(RowWidth(), PanelScale(ButtonHeight));
    row->SetThumbnailSize(ImageWidth, ImageHeight);
    row->SetShowAlphaButton(ShowAlphaButton);
    row->SetShowLockButton(ShowLockButton);
    FButtons.push_back(row);
    row->setObjectName(QStringLiteral("Layer%1").arg(GetCount()));
    WireRow(row);
    row->Relayout();
    row->ArrangeButtons();
    if (rearrange) Rearrange();
    if (GetCount() == 1) {
        // The first row becomes active directly, not through SetActive, so neither OnActiveChange
        // nor OnActiveChanged is raised.
        FActive = row;
        row->SetActiveLook();
    }
    // Qt keeps a child hidden when it is added to a parent already on screen, until it is shown
    // explicitly.
    row->show();
    return row;
}

void TQrLayerListBox::WireRow(TQrLayerBtn* row) {
    auto over = [this](QWidget* sender, QObject* source, int32_t, int32_t, TDragState state, bool& accept) {
        RowDragOver(sender, source, state, accept);
    };
    auto drop = [this](QWidget* sender, QObject* source, int32_t, int32_t) { RowDragDrop(sender, source); };
    // A press on the label or the thumbnail counts as one on the row. The buttons get no event
    // filter, so their own clicks keep working.
    for (QWidget* w : {static_cast<QWidget*>(row), static_cast<QWidget*>(row->NameLabel()),
                       static_cast<QWidget*>(row->Thumbnail())}) {
        w->installEventFilter(this);
        TControlDrag::Instance().SetTarget(w, over, drop);
    }
    TControlDrag::Instance().SetTarget(row->ShowButton(), over, drop);
    TControlDrag::Instance().SetTarget(row->ConfigButton(), over, drop);
}

// Index 0 goes to the bottom, and the height of row 0 stands for the others. At a scale of 1,
// three rows of 32 with a gap of 4 put index 2 at y 1, index 1 at 37 and index 0 at 73, in a
// content height of 3 * 36 + 1 = 109.
void TQrLayerListBox::Rearrange() {
    const int32_t count = GetCount();
    const int32_t gap = PanelScale(4);
    const int32_t h = count > 0 ? FButtons[0]->height() : 0;
    for (int32_t n = 0; n < count; ++n) {
        const int32_t k = count - 1 - n;
        FButtons[static_cast<size_t>(n)]->move(PanelScale(1), k * (h + gap) + PanelScale(1));
    }
    const int32_t contentWidth = count > 0 ? FButtons[0]->width() + PanelScale(2) : 0;
    const int32_t contentHeight = count > 0 ? count * (h + gap) + PanelScale(1) : 0;
    // At least as large as the viewport, so the empty area around a few rows still belongs to the
    // container.
    FContainer->resize(std::max(contentWidth, viewport()->width()),
                       std::max(contentHeight, viewport()->height()));
    if (FDropRow) PlaceDropMark(FDropRow);
    if (FActive) ensureWidgetVisible(FActive, 0, 0);
}

void TQrLayerListBox::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Widths come before Rearrange, which takes the content width from row 0.
    const int32_t w = RowWidth();
    for (TQrLayerBtn* row : FButtons) {
        if (row->width() == w) continue;
        row->resize(w, row->height());
        row->Relayout();
    }
    Rearrange();
}

void TQrLayerListBox::SetActive(TQrLayerBtn* row) {
    // nullptr asks for the bottom row; in an empty list it stays nullptr and clears the active
    // row.
    if (!row) row = GetButton(0);
    if (row && IndexOfButton(row) < 0) return; // not one of ours
    if (row == FActive) return;
    if (!FUpdating) {
        bool accept = true;
        if (OnActiveChange) OnActiveChange(this, IndexOfButton(row), accept);
        // The veto counts only while there is something to choose between.
        if (!accept && GetCount() > 1) return;
    }
    // Taken after OnActiveChange, whose handler may have shifted the rows. Only the old active row
    // loses its highlight here; clearing a multiple selection is left to the mouse code.
    const int32_t oldAct = IndexOfButton(FActive);
    if (FActive) FActive->SetSelected(false);
    FActive = row;
    if (row) {
        ensureWidgetVisible(row, 0, 0);
        row->SetActiveLook();
    }
    if (!FUpdating && OnActiveChanged) OnActiveChanged(this, oldAct, IndexOfButton(row));
}

void TQrLayerListBox::SetActiveFrom(QWidget* control) {
    if (TQrLayerBtn* row = RowOf(control)) SetActive(row);
}

void TQrLayerListBox::DeleteButton(int32_t i) {
    TQrLayerBtn* row = GetButton(i);
    if (!row) return;
    if (row == FActive) {
        // The row above takes over, or the one below when the top row goes. The deleted row is
        // still in the list during SetActive, so handlers get the indices from before the removal:
        // deleting active row 1 of 3 reports 1 to 2, and the new active row then drops to index 1.
        TQrLayerBtn* next = GetButton(i + 1) ? GetButton(i + 1) : GetButton(i - 1);
        if (next) {
            SetActive(next);
            // A vetoed change must not leave a freed row active: the neighbour takes over quietly.
            if (FActive == row) {
                row->SetSelected(false);
                FActive = next;
                next->SetActiveLook();
            }
        } else {
            FActive = nullptr;
        }
    }
    if (FDropRow == row) PlaceDropMark(nullptr);
    FButtons.erase(FButtons.begin() + i);
    // Later, not now: the row may be the one whose button or drag got us here.
    row->hide();
    row->deleteLater();
    Rearrange();
}

// Raises no active events. Both row pointers are cleared before Rearrange, which would otherwise
// use them.
void TQrLayerListBox::Clear() {
    PlaceDropMark(nullptr);
    FActive = nullptr;
    for (TQrLayerBtn* row : FButtons) {
        row->hide();
        row->deleteLater();
    }
    FButtons.clear();
    Rearrange();
}

// While on, SetActive raises no events and cannot be vetoed, and the container is not painted. It
// is a plain flag, not a counter: the first false ends it, even after two calls with true.
void TQrLayerListBox::SetUpdating(bool b) {
    FUpdating = b;
    FContainer->setUpdatesEnabled(!b);
    if (!b) Rearrange();
}

void TQrLayerListBox::SetErasedBkGnd(bool b) {
    FErasedBkGnd = b;
    FContainer->setAutoFillBackground(b);
    if (b) FContainer->update();
}

void TQrLayerListBox::SetThumbnailLeft(bool b) {
    FThumbnailLeft = b;
    for (TQrLayerBtn* row : FButtons)
        row->SetThumbnailLeft(b);
}

// Climbs the parents from a row's label, thumbnail or button to the row. A row of another list, or
// one already removed and waiting for destruction, gives nullptr, and so does nullptr itself.
TQrLayerBtn* TQrLayerListBox::RowOf(QObject* control) const {
    for (QObject* o = control; o; o = o->parent()) {
        auto* row = qobject_cast<TQrLayerBtn*>(o);
        if (row) return IndexOfButton(row) >= 0 ? row : nullptr;
        if (o == this) break;
    }
    return nullptr;
}

void TQrLayerListBox::wheelEvent(QWheelEvent* event) {
    // Whole rows of 36 pixels a notch; high-resolution wheels add up until a notch is complete.
    FWheel += event->angleDelta().y();
    QScrollBar* bar = verticalScrollBar();
    // Each step also lines the position up on a multiple of 36: from 50, a notch up goes to 14 /
    // 36 * 36 = 0 and a notch down to 86 / 36 * 36 = 72. A turn of 300 makes two steps and keeps
    // 60 for the next event. setValue holds the result within the bar's range.
    for (; FWheel >= 120; FWheel -= 120)
        bar->setValue((bar->value() - 36) / 36 * 36);
    for (; FWheel <= -120; FWheel += 120)
        bar->setValue((bar->value() + 36) / 36 * 36);
    event->accept();
}

bool TQrLayerListBox::eventFilter(QObject* watched, QEvent* event) {
    // The rows and the scroll bars take no wheel of their own: it steps the list.
    if (event->type() == QEvent::Wheel &&
        (watched == verticalScrollBar() || watched == horizontalScrollBar() || RowOf(watched) != nullptr)) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (!IsMouseEvent(event->type())) return QScrollArea::eventFilter(watched, event);
    TQrLayerBtn* row = RowOf(watched);
    if (!row) return QScrollArea::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press; if it were not taken as a press, the
    // second release would find none pending and do nothing.
    case QEvent::MouseButtonDblClick:
        MousePress(row, static_cast<QWidget*>(watched), mouse);
        break;
    case QEvent::MouseMove:
        MouseMove(row, mouse);
        break;
    default:
        MouseRelease(row, mouse);
        break;
    }
    // Handled here: the row's parts must not pass the event on to the row a second time.
    return true;
}

void TQrLayerListBox::MousePress(TQrLayerBtn* row, QWidget* control, QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // In the coordinates of the pressed widget, which may be the label or the thumbnail. Qt
        // sends the following moves to that same widget, so MouseMove can compare the points
        // directly.
        FPressPoint = event->position().toPoint();
    } else if (event->button() == Qt::RightButton) {
        SetActiveFrom(control);
        // Placed on the active row, which after a veto is not the row that was clicked.
        if (RClickMenu && FActive) RClickMenu->popup(FActive->mapToGlobal(QPoint(FActive->width() / 2, 20)));
    }
    (void)row;
}

void TQrLayerListBox::MouseMove(TQrLayerBtn* row, QMouseEvent* event) {
    if (FPressPoint.x() == -1) return;
    const QPoint p = event->position().toPoint();
    // A drag needs 10 pixels along one axis: a move of 9 by 9 is still a click, 10 by 0 is a drag.
    if (std::abs(p.x() - FPressPoint.x()) < 10 && std::abs(p.y() - FPressPoint.y()) < 10) return;
    // Dropping the press keeps the release from also counting as a click and the next move from
    // starting a second drag.
    FPressPoint = QPoint(-1, -1);
    // Dragging a row that is already selected keeps a multiple selection; dragging another one
    // reduces the selection first.
    if (!row->GetSelected()) {
        for (TQrLayerBtn* other : FButtons)
            if (other != row) other->SetSelected(false);
        SetActive(row);
    }
    if (IndexOfButton(row) < 0) return; // a handler took the row away
    TControlDrag::Instance().Begin(row, this, event->globalPosition().toPoint(),
                                   [this](QObject*, QWidget*) { RowEndDrag(); });
}

void TQrLayerListBox::MouseRelease(TQrLayerBtn* row, QMouseEvent* event) {
    if (FPressPoint.x() == -1) return;
    FPressPoint = QPoint(-1, -1);
    const Qt::KeyboardModifiers mods = event->modifiers();
    if ((mods & Qt::ControlModifier) && MultiSelect) {
        // The active row cannot be toggled off, so it stays selected.
        if (row != FActive) row->SetSelected(!row->GetSelected());
    } else if ((mods & Qt::ShiftModifier) && MultiSelect) {
        // The range runs from the active row to the clicked one in either direction, and the
        // active row does not change: with 1 active, a click on 3 selects 1 to 3 and deselects the
        // rest.
        const int32_t a = IndexOfButton(row);
        const int32_t b = IndexOfButton(FActive);
        const int32_t lo = std::min(a, b);
        const int32_t hi = std::max(a, b);
        for (int32_t i = 0; i < GetCount(); ++i) {
            TQrLayerBtn* other = FButtons[static_cast<size_t>(i)];
            if (other != FActive) other->SetSelected(i >= lo && i <= hi);
        }
    } else {
        // SetActive comes first because the loop spares FActive: after a veto the old active row
        // keeps its highlight and the others lose theirs.
        SetActive(row);
        for (TQrLayerBtn* other : FButtons)
            if (other != FActive && other->GetSelected()) other->SetSelected(false);
    }
}

void TQrLayerListBox::RowDragOver(QWidget* control, QObject* source, TDragState state, bool& accept) {
    TQrLayerBtn* target = RowOf(control);
    auto* dragged = qobject_cast<TQrLayerBtn*>(source);
    // Only this list's own rows: another list's row has no index here to move from.
    accept = target && dragged && dragged != target && IndexOfButton(dragged) >= 0;
    if (state == dsDragLeave || !accept) {
        PlaceDropMark(nullptr);
        return;
    }
    // Moves within the same row leave the mark alone.
    if (target != FDropRow) PlaceDropMark(target);
}

void TQrLayerListBox::RowDragDrop(QWidget* control, QObject* source) {
    TQrLayerBtn* target = RowOf(control);
    auto* dragged = qobject_cast<TQrLayerBtn*>(source);
    const int32_t aOld = IndexOfButton(dragged);
    const int32_t aNew = IndexOfButton(target);
    if (aOld < 0 || aNew < 0 || aOld == aNew) return;
    bool accept = true;
    if (OnOrderChange) OnOrderChange(this, aOld, aNew, accept);
    if (!accept) return;
    // The handler may have changed the rows; move only what is still where it was.
    if (GetButton(aOld) != dragged || aNew >= GetCount()) return;
    // aNew is the target's index before the removal and becomes the final index of the dragged row
    // in both directions. From A B C D, moving 0 to 2 gives B C A D, and moving 3 to 1 gives A D B
    // C. FActive is a pointer, so the active row stays the same and no active event is raised,
    // even if its index changes.
    FButtons.erase(FButtons.begin() + aOld);
    FButtons.insert(FButtons.begin() + aNew, dragged);
    Rearrange();
}

void TQrLayerListBox::RowEndDrag() {
    PlaceDropMark(nullptr);
    // A row can also be dragged over the frame strip, so its drop target and scrolling are reset
    // too.
    if (Frames) {
        Frames->SetDropTarget(nullptr);
        Frames->StopAutoScroll();
    }
}

void TQrLayerListBox::PlaceDropMark(TQrLayerBtn* row) {
    FDropRow = row;
    if (!row) {
        FDropMark->hide();
        return;
    }
    // One pixel larger on each side than the row. Rows are added to the container after the mark
    // and would cover it, hence the raise.
    FDropMark->setGeometry(0, row->y() - 1, row->width() + 2, row->height() + 2);
    FDropMark->raise();
    FDropMark->show();
}

} // namespace vell
