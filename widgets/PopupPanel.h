#pragma once
// A panel that dialogs show as a borderless pop-up (colour pickers and the like): Popup moves it into
// a small window at a screen position, and the window closes, handing the panel back to its home
// parent, when it loses the focus or someone calls ClosePopup.
#include <QFrame>
#include <QPointer>

#include <functional>

namespace vell {

class TPopupPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPopupPanel(QWidget* parent = nullptr);
    ~TPopupPanel() override;

    void Popup(int x, int y);
    void ClosePopup(QObject* sender = nullptr);
    bool IsPopped() const { return FPopped; }
    QWidget* PopupForm() const { return FForm; }

    // Called after the pop-up closed.
    std::function<void(QObject* sender)> OnExit;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> FForm;
    QPointer<QWidget> FHomeParent;
    bool FPopped = false;
    bool FClosing = false;
};

} // namespace vell
