#pragma once
// Files dropped from the desktop onto a window. The component watches its target (Control, else the
// owner window) and reports each drop once with every local file in drop order, names kept whole as the
// file system's bytes (a name need not be UTF-8), from the event loop once the drop itself is over;
// dropped items that are not local files (web addresses and the like) are skipped.
#include "platform/Exceptions.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QMimeData;
class QWidget;

namespace vell {

class EFileDropError : public EVellError {
public:
    using EVellError::EVellError;
};

class TFileDrop : public QObject {
    Q_OBJECT
public:
    using TFileDropEvent =
        std::function<void(QObject* sender, int num, const std::vector<std::string>& files, int x, int y)>;

    // Hooks the owner window at once when it is one.
    explicit TFileDrop(QWidget* owner);
    ~TFileDrop() override;

    bool GetAccept() const { return FAccept; }
    // Switches drops on or off without unhooking.
    void SetAccept(bool value);
    QWidget* GetControl() const { return FControl; }
    // Moves the hook to control (nullptr: the owner window).
    void SetControl(QWidget* control);

    // Raises "Invalidate Window Handle in FileDrop" when there is neither a Control nor an owner window.
    void HookWindow();
    void UnhookWindow();
    QWidget* HookedWindow() const { return FHooked; }

    TFileDropEvent OnFileDrop;

    // The local files of a drop, in order, as bytes.
    static std::vector<std::string> LocalFiles(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyAccept();

    QWidget* FOwner;
    QPointer<QWidget> FControl;
    QPointer<QWidget> FHooked;
    bool FAccept = true;
};

} // namespace vell
