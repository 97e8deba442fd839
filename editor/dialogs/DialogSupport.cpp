/*
 * Supplies the building blocks the dialogs share: language texts with fallbacks, small widget
 * makers, previews over white, reordering of list lines and grid colour buttons. The text helpers
 * ask LangManager and use the caller's fallback while it is null or has no text for the key.
 * Widgets are made as children of the given parent, which then owns them. The reordering helpers
 * never touch the caller's items themselves but report moves through a callback, and a colour
 * button likewise reads and writes its colour through get and set.
 */
#include "editor/dialogs/DialogSupport.h"

#include "platform/KeyboardHandOver.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFrame>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "editor/dialogs/ChooseColor.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"

namespace vell {

QString DialogText(const char* section, const char* key, const char* fallback) {
    return QString::fromStdString(LangOr(section, key, fallback));
}

QString DialogLabel(const char* section, const char* key, char accel, const char* fallback) {
    // The key is tested first because the colon has to be added by hand to a fallback. The
    // accelerator letter is not applied to a fallback.
    if (!LangManager || LangManager->GetText(section, key).empty())
        return QString::fromUtf8(fallback) + QLatin1Char(':');
    return QString::fromStdString(LangManager->GetLabelText(section, key, accel));
}

QString DialogColon(const char* section, const char* key, const char* fallback) {
    if (!LangManager || LangManager->GetText(section, key).empty())
        return QString::fromUtf8(fallback) + QLatin1Char(':');
    return QString::fromStdString(LangManager->GetTextColon(section, key));
}

QString DialogPlain(const char* section, const char* key, const char* fallback) {
    if (!LangManager || LangManager->GetText(section, key).empty()) return QString::fromUtf8(fallback);
    return QString::fromStdString(LangManager->GetTextNoAccel(section, key));
}

QString DialogAccel(const char* section, const char* key, char accel, const char* fallback) {
    if (!LangManager || LangManager->GetText(section, key).empty()) return QString::fromUtf8(fallback);
    return QString::fromStdString(LangManager->GetTextAccelForced(section, key, accel));
}

namespace {

class TDragOrderList : public QListWidget {
public:
    TDragOrderList(QWidget* parent, std::function<void(int32_t, int32_t)> move)
        : QListWidget(parent), FMove(std::move(move)) {
        setDragDropMode(QAbstractItemView::InternalMove);
    }

protected:
    // The list's own move would reorder only the lines; the owner moves the items and refills it.
    void dropEvent(QDropEvent* event) override {
        // The current row stands for the dragged line.
        const int from = currentRow();
        QListWidgetItem* over = itemAt(event->position().toPoint());
        // A drop on the empty space below the lines counts as a drop on the last one.
        const int to = over != nullptr ? row(over) : count() - 1;
        // With a move action reported back, Qt's view would remove the dragged line after the
        // drop; ignoring the action while accepting the event leaves the lines to the owner's
        // refill.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        if (from >= 0 && to >= 0 && from != to && FMove) FMove(from, to);
    }

private:
    std::function<void(int32_t, int32_t)> FMove;
};

} // namespace

QListWidget* MakeDragOrderList(QWidget* parent, const char* name,
                               std::function<void(int32_t from, int32_t to)> move) {
    auto* list = new TDragOrderList(parent, std::move(move));
    list->setObjectName(QString::fromLatin1(name));
    return list;
}

QDialogButtonBox* MakeOkCancel(QWidget* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(DialogText("Common", "Ok", "OK"));
    ok->setObjectName("BtnOk");
    ok->setDefault(true);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setText(DialogText("Common", "Cancel", "Cancel"));
    cancel->setObjectName("btnCancel");
    // Only a QDialog has accept and reject to wire; for another widget the buttons come back
    // unconnected and the caller connects them.
    if (auto* form = qobject_cast<QDialog*>(dialog)) {
        QObject::connect(buttons, &QDialogButtonBox::accepted, form, [form] { CloseHandingOnKeyboard(*form, true); });
        QObject::connect(buttons, &QDialogButtonBox::rejected, form, [form] { CloseHandingOnKeyboard(*form, false); });
    }
    return buttons;
}

void CloseHandingOnKeyboard(QDialog& form, bool accept) {
    // The window is looked up and handed the keyboard while the form is still on the screen, since
    // afterwards it would be too late for keys typed at once.
    QWidget* beneath = form.parentWidget() != nullptr ? form.parentWidget()->window() : nullptr;
    // windowHandle is null until a widget has a native window, so a parent that was never shown is
    // passed over.
    if (beneath != nullptr && beneath->isVisible() && beneath->windowHandle() != nullptr)
        GiveKeyboardTo(*beneath->windowHandle());
    if (accept)
        form.accept();
    else
        form.reject();
    // Refused (a value missing): the keyboard comes back.
    if (form.isVisible() && form.windowHandle() != nullptr) GiveKeyboardTo(*form.windowHandle());
}

QSpinBox* MakeSpin(QWidget* parent, const char* name, int low, int high) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(low, high);
    return spin;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text) {
    auto* check = new QCheckBox(text, parent);
    check->setObjectName(name);
    return check;
}

void RenderOverWhite(TDIBSurface& image, TDIB& out) {
    if (image.Width <= 0 || image.Height <= 0) {
        out.Clear();
        return;
    }
    TDIBSurface copy;
    copy.SetSwappable(false);
    // Works on a copy, so the caller's image keeps its bit depth when the preview needs 24 bits.
    copy.CopyFrom(image);
    if (copy.BitCount != 24) copy.SetBitCount(24);
    TDIBSurface white;
    white.SetSwappable(false);
    white.SetSize(copy.Width, copy.Height, 24);
    const TRect whole{0, 0, copy.Width, copy.Height};
    // The white must be in place before DrawAlpha, which blends the copy with what is already
    // there.
    white.FillRect(whole, 0xFFFFFF);
    white.DrawAlpha(0, 0, copy, whole, 255);
    out.Assign(&white);
}

QToolButton* MakeActionButton(QWidget* parent, QAction* action) {
    // A tool button shows the icon text, which drops the "..." of a caption that opens a window.
    action->setIconText(action->text());
    auto* button = new QToolButton(parent);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

void ShowSpecifySome(const char* key, const char* fallback) {
    // The language text names the missing value at its %s; put in as text, never as a format.
    std::string text = LangOr("Message", "SpecifySome", "Please specify the %s.");
    // The fallback word serves only while there is no LangManager; with one, its text for the key
    // is used.
    const std::string what = LangManager ? LangManager->GetTextNoAccel("Common", key) : fallback;
    // Only the first %s is replaced, and a language text without one is shown unchanged.
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, what);
    ShowMessageBox(text, MainCaption, miInformation);
}

QFrame* MakeWhitePanel(QWidget* parent, bool raised) {
    auto* panel = new QFrame(parent);
    if (raised) {
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Raised);
    }
    // A child widget does not paint its Window colour by itself, so without this the white set in
    // the palette would not show.
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
    return panel;
}

// Null when no window of the application is active; the dialog then opens without a parent.
QWidget* DialogOwner() {
    return QApplication::activeWindow();
}

void MoveSelectedLines(std::vector<bool>& selected, int32_t step,
                       const std::function<void(int32_t from, int32_t to)>& move) {
    const int32_t count = static_cast<int32_t>(selected.size());
    if (count == 0) return;
    // Each selected line swaps with the one it passes, which keeps its own selection state; walking
    // from the edge the lines move towards keeps a block of selected lines together.
    const int32_t edge = step < 0 ? 0 : count - 1;
    // A block already touching the edge stops the whole move, so selected lines further away do
    // not close up on it.
    if (selected[static_cast<size_t>(edge)]) return;
    for (int32_t n = 1; n < count; ++n) {
        // Starts one line in from the edge, which keeps i + step inside the list.
        const int32_t i = step < 0 ? n : count - 1 - n;
        if (!selected[static_cast<size_t>(i)]) continue;
        // move must not resize selected, which is indexed again right after the call.
        move(i, i + step);
        const bool passed = selected[static_cast<size_t>(i + step)];
        selected[static_cast<size_t>(i + step)] = true;
        selected[static_cast<size_t>(i)] = passed;
    }
}

QImage MakeGridColorSwatch(int32_t color, int number, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QColor ink;
    // Any negative colour counts as transparent, not just -1.
    if (color < 0) {
        image.fill(Qt::white);
        // This painter ends with the block, before the one for the number begins: an image takes
        // only one active painter at a time.
        QPainter painter(&image);
        // Four columns by three rows, light grey on white.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                if ((row + col) % 2 == 0)
                    painter.fillRect(QRect(col * size.width() / 4, row * size.height() / 3,
                                           (col + 1) * size.width() / 4 - col * size.width() / 4,
                                           (row + 1) * size.height() / 3 - row * size.height() / 3),
                                     QColor(0xE0, 0xE0, 0xE0));
        ink = Qt::black;
    } else {
        // The colour value has red in its lowest byte, so 0x0000FF is pure red and not blue.
        const QColor fill(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
        image.fill(fill);
        // Moving each channel by about half its range keeps the number readable on mid greys too,
        // where an inverted colour would nearly vanish: 128 becomes 255, while pure red (255, 0,
        // 0) gives (126, 127, 127).
        ink = QColor((fill.red() + 127) % 256, (fill.green() + 127) % 256, (fill.blue() + 127) % 256);
    }
    QPainter painter(&image);
    QFont font = painter.font();
    // A size in pixels keeps the number in proportion to the swatch, whatever the screen's
    // resolution.
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(number));
    return image;
}

QToolButton* MakeGridColorButton(QWidget* parent, const char* name, int number, QSize iconSize,
                                 std::function<int32_t()> get, std::function<void(int32_t)> set) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIconSize(iconSize);
    button->setPopupMode(QToolButton::MenuButtonPopup);
    // setMenu does not take ownership, so the button is made the menu's parent to have it deleted
    // along with it.
    auto* menu = new QMenu(button);
    QAction* transparent = menu->addAction(DialogPlain("Common", "TransparentColor", "Transparent Color"));
    transparent->setObjectName(QStringLiteral("MenuTransparent"));
    button->setMenu(menu);
    // The functions are captured by value because the handlers run long after this function has
    // returned. The new button has no icon yet; the caller shows the first colour with
    // ShowGridColorButton.
    auto choose = [button, number, set](int32_t color) {
        set(color);
        ShowGridColorButton(button, color, number);
    };
    QObject::connect(button, &QToolButton::clicked, parent, [parent, get, choose] {
        int32_t color = get();
        // The picker starts on the current colour, and neither set nor the button is touched when
        // it is cancelled.
        if (ChooseColor(parent, color)) choose(color);
    });
    QObject::connect(transparent, &QAction::triggered, parent, [choose] { choose(-1); });
    return button;
}

void ShowGridColorButton(QToolButton* button, int32_t color, int number) {
    // The swatch is drawn at the button's icon size, so that has to be set before a colour is
    // shown.
    button->setIcon(QIcon(QPixmap::fromImage(MakeGridColorSwatch(color, number, button->iconSize()))));
}

} // namespace vell
