#pragma once
// The pick-from-image pop-up of the properties dialogs (layer, image, frame): a toggle button opens
// a pop-up beside it with the image in a scroll box, a swatch and a zoom list. Moving over the image
// shows the colour under the cursor; a left click picks that pixel. The colour comes from the image
// itself (its palette or its pixel value), never from the screen, so it is right on every platform.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <QEvent>
#include <QObject>

class QAbstractButton;
class QComboBox;
class QScrollArea;

namespace vell {

class TColorShape;
class TDIBSurface;
class TDXPaintBox;
class TPopupPanel;

// Posted by the picker to itself (QEvent::User + the number): the pop-up lost the focus and the
// button is to be released, and a click asked for the pop-up to close.
constexpr int WM_ENDPICK = 0x400 + 0x207;
constexpr int WM_CLOSECOLORPOPUP = 0x400 + 0x208;

// The zoom factors the pop-up offers.
constexpr std::array<int32_t, 5> PickZooms{1, 2, 4, 8, 16};

class TPickFromImage : public QObject {
    Q_OBJECT
public:
    // button becomes a toggle that opens and closes the pop-up; the pop-up's panel is a child of
    // dialog. The picker is owned by dialog.
    TPickFromImage(QAbstractButton* button, QWidget* dialog);
    ~TPickFromImage() override;

    // The image picked from, not owned (the opener keeps it for the dialog's life); nullptr disables
    // the button.
    void SetSource(TDIBSurface* source);
    TDIBSurface* GetSource() const { return FSource; }

    // The zoom the pop-up opens with; a value not in PickZooms opens at 1. Follows the user's choice,
    // so the caller can keep it for the next opening.
    int32_t GetZoom() const { return FZoom; }
    void SetZoom(int32_t zoom) { FZoom = zoom; }

    // A left click inside the image: the pixel's raw value (a palette index at 8 bits or less).
    std::function<void(uint32_t value)> OnPick;

    void Open();
    void Close();
    bool IsPopped() const;

    // The colour ($00BBGGRR) the pop-up shows for an image pixel; -1 outside the image.
    int32_t ColorAt(int32_t x, int32_t y) const;

    TPopupPanel* Panel() const { return FPanel; }
    QScrollArea* ScrollBox() const { return FScrollBox; }
    TDXPaintBox* Image() const { return FImage; }
    TColorShape* Swatch() const { return FSwatch; }
    QComboBox* ComboZoom() const { return FComboZoom; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    void ApplyZoom();
    // The image pixel under a point of the paint box; false outside the image.
    bool PixelAt(const QPointF& position, int32_t& x, int32_t& y) const;
    void Post(int message);
    void ShowColor(int32_t color);

    QAbstractButton* FButton;
    TPopupPanel* FPanel = nullptr;
    QScrollArea* FScrollBox = nullptr;
    TDXPaintBox* FImage = nullptr;
    TColorShape* FSwatch = nullptr;
    QComboBox* FComboZoom = nullptr;
    TDIBSurface* FSource = nullptr;
    std::unique_ptr<TDIBSurface> FCopy;
    int32_t FZoom = 1;
};

} // namespace vell
