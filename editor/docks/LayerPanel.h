#pragma once
// The layer panel: a vertically scrolling list of rows, one per layer of the current frame, each with
// show, lock, alpha and properties buttons, the layer's name and a thumbnail. It knows nothing of
// documents: it raises events, and the editor's handlers decide, change the document and tell the rows
// what to show. A row can be dragged onto another row (reorder) or onto a cell of the frame strip. The
// wheel steps whole rows.
#include "document/CustomLayer.h"
#include "widgets/PanelCommon.h"

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QScrollArea>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QToolButton;

namespace vell {

class TLangManager;
class TQrFrameListBox;
class TQrLayerListBox;

// The row's lock state is the layer's own TQrLayerLock (lkNone, lkLocked, lkTransLocked); a row also
// knows a fourth state, 3, shown as locked and followed by none.
constexpr TQrLayerLock lkLockedAlt = static_cast<TQrLayerLock>(3);

// The hint texts of the rows' buttons. Empty texts fall back to the built-in ones; the dock hosts
// fill them once from the language (LoadLayerBtnHints).
struct TLayerBtnHints {
    std::string Show;
    std::string Alpha;
    std::string Properties;
    std::array<std::string, 4> Lock;
};
extern TLayerBtnHints LayerBtnHints;
void LoadLayerBtnHints(const TLangManager& lang);

using TQrShowEvent = std::function<void(QWidget* sender, int32_t n, bool& accept)>;
using TQrAlphaEvent = std::function<void(QWidget* sender, int32_t n, bool& accept)>;
using TQrLockEvent = std::function<void(QWidget* sender, int32_t n, TQrLayerLock lock, bool& accept)>;
using TActiveChangedEvent = std::function<void(QWidget* sender, int32_t oldAct, int32_t newAct)>;

// The thumbnail of a row: its bitmap drawn centred.
class TQrLayerThumbnail : public QWidget {
    Q_OBJECT
public:
    explicit TQrLayerThumbnail(QWidget* parent);
    QImage Picture;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TQrLayerBtn : public QFrame {
    Q_OBJECT
public:
    explicit TQrLayerBtn(TQrLayerListBox* owner);
    ~TQrLayerBtn() override;

    // The row's index in its list box, -1 when it is in none.
    int32_t GetIndex() const;
    QString GetCaption() const;
    void SetCaption(const QString& text);
    bool GetLayerVisible() const { return FLayerVisible; }
    void SetLayerVisible(bool b);
    bool GetAlpha() const { return FAlpha; }
    void SetAlpha(bool b);
    TQrLayerLock GetLock() const { return FLock; }
    void SetLock(TQrLayerLock v);
    // The 24-bit bitmap the main window draws the layer into; RepaintThumbnail shows the change.
    QImage& GetThumbnail() { return FThumbnail->Picture; }
    void RepaintThumbnail();
    void SetThumbnailSize(int32_t w, int32_t h);

    bool GetShowAlphaButton() const { return FShowAlphaButton; }
    void SetShowAlphaButton(bool b);
    bool GetShowLockButton() const { return FShowLockButton; }
    void SetShowLockButton(bool b);
    bool GetThumbnailLeft() const { return FThumbnailLeft; }
    void SetThumbnailLeft(bool b);
    bool GetSelected() const { return FSelected; }
    void SetSelected(bool b);
    void SetActiveLook();
    void Relayout();
    void ArrangeButtons();

    // The layer the row stands for; set and read by the main window only.
    TCustomLayer* Layer = nullptr;

    // The parts of the row, for the list box, the shell and tests.
    QToolButton* ShowButton() const { return FShowBtn; }
    QToolButton* LockButton() const { return FLockBtn; }
    QToolButton* AlphaButton() const { return FAlphaBtn; }
    QToolButton* ConfigButton() const { return FConfigBtn; }
    QLabel* NameLabel() const { return FLabel; }
    TQrLayerThumbnail* Thumbnail() const { return FThumbnail; }

private:
    void ShowClick();
    void AlphaClick();
    void LockClick();
    void ConfigClick();
    QToolButton* MakeButton(TPanelGlyph glyph, const std::string& hint, const char* builtIn,
                            const char* builtInJa);

    TQrLayerListBox* FOwner;
    QToolButton* FShowBtn;
    QToolButton* FLockBtn;
    QToolButton* FAlphaBtn;
    QToolButton* FConfigBtn;
    QLabel* FLabel;
    TQrLayerThumbnail* FThumbnail;
    bool FLayerVisible = true;
    bool FAlpha = false;
    TQrLayerLock FLock = lkNone;
    bool FShowAlphaButton = true;
    bool FShowLockButton = true;
    bool FThumbnailLeft = false;
    bool FSelected = false;
};

class TQrLayerListBox : public QScrollArea {
    Q_OBJECT
public:
    explicit TQrLayerListBox(QWidget* parent = nullptr);
    ~TQrLayerListBox() override;

    int32_t GetCount() const { return static_cast<int32_t>(FButtons.size()); }
    // nullptr outside 0..Count-1.
    TQrLayerBtn* GetButton(int32_t i) const;
    int32_t IndexOfButton(const TQrLayerBtn* row) const;
    TQrLayerBtn* GetActive() const { return FActive; }

    TQrLayerBtn* AddButton(bool rearrange);
    void Rearrange();
    void SetActive(TQrLayerBtn* row);
    // For a row or one of its child controls.
    void SetActiveFrom(QWidget* control);
    void DeleteButton(int32_t i);
    void Clear();
    void SetUpdating(bool b);
    bool GetUpdating() const { return FUpdating; }
    int32_t DefaultWidth() const;

    bool GetErasedBkGnd() const { return FErasedBkGnd; }
    void SetErasedBkGnd(bool b);
    bool GetThumbnailLeft() const { return FThumbnailLeft; }
    void SetThumbnailLeft(bool b);

    bool MultiSelect = false;
    // Unscaled row height, scaled when a row is made.
    int32_t ButtonHeight = 32;
    bool ShowAlphaButton = true;
    bool ShowLockButton = true;
    // Unscaled thumbnail bitmap size of new rows.
    int32_t ImageWidth = 28;
    int32_t ImageHeight = 28;
    QPointer<QMenu> RClickMenu;
    QPointer<TQrFrameListBox> Frames;

    TQrClickEvent OnConfigClick;
    TQrShowEvent OnShowClick;
    TQrAlphaEvent OnAlphaClick;
    TQrLockEvent OnLockClick;
    TOrderEvent OnOrderChange;
    TActiveEvent OnActiveChange;
    TActiveChangedEvent OnActiveChanged;

    // The red frame around the row a drag would drop on (hidden when none), for the shell and tests.
    QFrame* DropMark() const { return FDropMark; }
    // True while a left press waits to become a click or a drag.
    bool PressPending() const { return FPressPoint.x() != -1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class TQrLayerBtn;
    TQrLayerBtn* RowOf(QObject* control) const;
    int32_t RowWidth() const;
    void MousePress(TQrLayerBtn* row, QWidget* control, QMouseEvent* event);
    void MouseMove(TQrLayerBtn* row, QMouseEvent* event);
    void MouseRelease(TQrLayerBtn* row, QMouseEvent* event);
    void RowDragOver(QWidget* control, QObject* source, TDragState state, bool& accept);
    void RowDragDrop(QWidget* control, QObject* source);
    void RowEndDrag();
    void WireRow(TQrLayerBtn* row);
    void PlaceDropMark(TQrLayerBtn* row);

    QWidget* FContainer;
    std::vector<TQrLayerBtn*> FButtons; // index 0 = bottom layer; owned through Qt parenting
    TQrLayerBtn* FActive = nullptr;
    QPoint FPressPoint{-1, -1};
    QFrame* FDropMark;
    TQrLayerBtn* FDropRow = nullptr;
    bool FUpdating = false;
    bool FErasedBkGnd = true;
    bool FThumbnailLeft = false;
    // The wheel's turn that has not yet made a whole notch.
    int32_t FWheel = 0;
};

} // namespace vell
