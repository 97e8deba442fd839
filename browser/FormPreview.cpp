#include "browser/FormPreview.h"

#include "browser/BrowseText.h"
#include "browser/DesktopCalls.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/FileTypes.h"
#include "platform/MathUtil.h"
#include "platform/PathBytes.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "widgets/WaitCursor.h"
#include "widgets/WinPlace.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <utility>
#include <xcb/xcb.h>

namespace vell {

namespace {

// Pixels the arrow keys scroll.
constexpr int ArrowStep = 16;
// How long a closed preview waits to hear where the keyboard went before it goes all the same.
constexpr int KeyboardLeftWaitMs = 3000;
// The designed size of a first preview.
constexpr int DefaultWidth = 507;
constexpr int DefaultHeight = 413;

std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The message of the exception being handled (call from a catch block).
std::string LoadFailure() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        const std::string text = LangManager ? LangManager->GetText("Message", "OutOfMemory") : std::string();
        return text.empty() ? "Out of memory" : text;
    } catch (const std::exception& e) {
        if (*e.what() != '\0') return e.what();
    } catch (...) {
    }
    const std::string text = LangManager ? LangManager->GetText("Message", "CannotLoadImage") : std::string();
    return text.empty() ? "Cannot load image" : text;
}

} // namespace

double PreviewFitFactor(int32_t width, int32_t height, int32_t clientWidth, int32_t clientHeight,
                        bool loading, const TPreviewOptions& options) {
    if (width <= 0 || height <= 0) return 1.0;
    double factor = std::min(static_cast<double>(std::max(1, clientHeight)) / height,
                             static_cast<double>(std::max(1, clientWidth)) / width);
    if (loading) {
        if (factor >= 1.0 && options.ZoomInPreviewPixelPerfect)
            factor = std::floor(factor);
        else if (factor < 1.0 && options.ZoomInPreviewNoZoomOut)
            factor = 1.0;
    }
    return factor;
}

// ---- the paint box ------------------------------------------------------------------------------------

TPreviewBox::TPreviewBox(TFormPopupImg* owner, QWidget* parent) : QWidget(parent), FOwner(owner) {
    setObjectName(QStringLiteral("PaintBox"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void TPreviewBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    FOwner->PaintPart(painter, event->rect());
}

void TPreviewBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FOwner->BeginGrab(event->globalPosition().toPoint());
}

void TPreviewBox::mouseMoveEvent(QMouseEvent* event) {
    FOwner->MoveGrab(event->globalPosition().toPoint());
}

void TPreviewBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FOwner->EndGrab();
}

void TPreviewBox::wheelEvent(QWheelEvent* event) {
    QScrollBar* bar = FOwner->ScrollBox()->verticalScrollBar();
    const int notches = event->angleDelta().y() / 120;
    bar->setValue(bar->value() - notches * 3 * bar->singleStep());
    event->accept();
}

// ---- the news of a property change -------------------------------------------------------------------

TPropertyNews::TPropertyNews(WId window, std::function<void()> came) : FWindow(window), FCame(std::move(came)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TPropertyNews::~TPropertyNews() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TPropertyNews::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!FCame || eventType != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    if (static_cast<const xcb_property_notify_event_t*>(message)->window != static_cast<xcb_window_t>(FWindow))
        return false;
    std::exchange(FCame, nullptr)();
    return false;
}

// ---- the window ---------------------------------------------------------------------------------------

TFormPopupImg::TFormPopupImg(QWidget* owner, const QRect& savedRect) : TLangFormOf<QWidget>(owner, Qt::Tool) {
    setObjectName(QStringLiteral("FormPopupImg"));
    // Closing frees the window, though not at once (GoOnceTheKeyboardLeft).
    QPalette ground = palette();
    ground.setColor(QPalette::Window, ground.color(QPalette::HighlightedText));
    setPalette(ground);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FScrollBox = new QScrollArea(this);
    FScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    FScrollBox->setFrameShape(QFrame::NoFrame);
    FScrollBox->setAlignment(Qt::AlignCenter);
    FScrollBox->setWidgetResizable(false);
    FScrollBox->setFocusPolicy(Qt::NoFocus);
    FScrollBox->viewport()->setBackgroundRole(QPalette::Window);
    FScrollBox->horizontalScrollBar()->setSingleStep(ArrowStep);
    FScrollBox->verticalScrollBar()->setSingleStep(ArrowStep);
    FPaintBox = new TPreviewBox(this, FScrollBox);
    FPaintBox->resize(1, 1);
    FScrollBox->setWidget(FPaintBox);
    layout->addWidget(FScrollBox, 1);
    FLabel = new QLabel(this);
    FLabel->setObjectName(QStringLiteral("Label1"));
    QPalette line = FLabel->palette();
    line.setColor(QPalette::Window, line.color(QPalette::Highlight));
    line.setColor(QPalette::WindowText, Qt::white);
    FLabel->setPalette(line);
    FLabel->setAutoFillBackground(true);
    FLabel->setContentsMargins(4, 2, 4, 2);
    // A name of 255 bytes would otherwise widen the window past the screen: the line is cut instead.
    FLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(FLabel);
    FScrollBox->installEventFilter(this);
    FScrollBox->viewport()->installEventFilter(this);
    FPaintBox->installEventFilter(this);

    FTimerAnime = new QTimer(this);
    FTimerAnime->setSingleShot(true);
    connect(FTimerAnime, &QTimer::timeout, this, &TFormPopupImg::TimerTick);

    BuildActions();
    setWindowTitle(Text("Browser", "PreviewOperate"));
    const bool placed =
        savedRect.left() > 0 && savedRect.top() > 0 && savedRect.width() > 0 && savedRect.height() > 0;
    // The saved place while a screen shows it, else the middle of the owner; wholly on a screen either way.
    if (placed && ShowsOnScreens(savedRect, ScreenAreas())) {
        PlaceWhollyOnScreen(this, owner, savedRect);
    } else {
        resize(DefaultWidth, DefaultHeight);
        PlaceWhollyOnScreen(this, owner);
    }
    UpdateActions();
}

TFormPopupImg::~TFormPopupImg() = default;

void TFormPopupImg::BuildActions() {
    FPopupMenu = new QMenu(this);
    auto make = [this](const char* name, QAction*& action, const QKeySequence& key) {
        action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        // Only while the preview has the focus: the main window keeps its own keys.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        FPopupMenu->addAction(action);
    };
    make("actCopy", actCopy, QKeySequence(Qt::CTRL | Qt::Key_C));
    make("actCopyPath", actCopyPath, QKeySequence(Qt::CTRL | Qt::Key_P));
    make("actVell", actVell, QKeySequence(Qt::Key_Return));
    actVell->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    make("actOpen", actOpen, QKeySequence(Qt::CTRL | Qt::Key_F));
    make("actFolder", actFolder, QKeySequence(Qt::CTRL | Qt::Key_O));
    FPopupMenu->addSeparator();
    make("actPause", actPause, QKeySequence(Qt::Key_End));
    actPause->setCheckable(true);
    make("actNext", actNext, QKeySequence(Qt::CTRL | Qt::Key_Right));
    make("actPrevious", actPrevious, QKeySequence(Qt::CTRL | Qt::Key_Left));
    FPopupMenu->addSeparator();
    make("ActZoomInc", ActZoomInc, QKeySequence(Qt::Key_W));
    make("actZoomDec", actZoomDec, QKeySequence(Qt::Key_S));
    make("actZoomActualSize", actZoomActualSize, QKeySequence(Qt::Key_1));
    make("actZoomAuto", actZoomAuto, QKeySequence(Qt::Key_F));

    actCopy->setText(TextAccel("Browser", "CopyImage", 'C', true));
    actCopyPath->setText(TextAccel("Browser", "CopyPath", 'P', true));
    actVell->setText(TextAccel("Browser", "OpenVell", 'G', true));
    actOpen->setText(TextAccel("Browser", "OpenFile", 'O', true));
    actFolder->setText(TextAccel("Browser", "OpenFolder", 'F', true));
    actPause->setText(TextAccel("Browser", "PauseAnimation", 'A', true));
    actNext->setText(TextAccel("Browser", "ForwardFrame", 'R', true));
    actPrevious->setText(TextAccel("Browser", "BackFrame", 'B', true));
    ActZoomInc->setText(TextAccel("Browser", "ZoomIn", 'I', true));
    actZoomDec->setText(TextAccel("Browser", "ZoomOut", 'U', true));
    actZoomActualSize->setText(TextAccel("Common", "ActualSize", 'T', true));
    actZoomAuto->setText(TextAccel("Browser", "FitImageToWindow", 'M', true));

    connect(actCopy, &QAction::triggered, this, [this] {
        if (!FImage) return;
        TFrame* frame = FImage->Document().GetFrameRaw(FFrame);
        if (TCustomLayer* layer = frame ? frame->Layers->GetLayer(0) : nullptr) layer->CopyToClipboard(false);
    });
    connect(actCopyPath, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(PathText(FPath)); });
    // The desktop's calls may show a box: from the event loop, never inside the menu's own handler.
    connect(
        actVell, &QAction::triggered, this,
        [this] {
            if (!FPath.empty()) StartEditor(FPath);
        },
        Qt::QueuedConnection);
    connect(
        actOpen, &QAction::triggered, this,
        [this] {
            if (!FPath.empty()) OpenWithDesktop(FPath);
        },
        Qt::QueuedConnection);
    connect(
        actFolder, &QAction::triggered, this,
        [this] {
            // The main window outlives this one: a late fallback still runs.
            if (!FPath.empty())
                ShowInFolder(FPath, parentWidget() ? static_cast<QObject*>(parentWidget()) : this);
        },
        Qt::QueuedConnection);
    connect(actPause, &QAction::toggled, this, [this](bool paused) {
        FPaused = paused;
        RestartTimer();
        UpdateActions();
    });
    connect(actNext, &QAction::triggered, this, [this] { ShowFrame(FFrame + 1); });
    connect(actPrevious, &QAction::triggered, this, [this] { ShowFrame(FFrame - 1); });
    connect(ActZoomInc, &QAction::triggered, this, [this] { ZoomStep(1); });
    connect(actZoomDec, &QAction::triggered, this, [this] { ZoomStep(-1); });
    connect(actZoomActualSize, &QAction::triggered, this, [this] { SetZoomIndex(PreviewZoomActual); });
    connect(actZoomAuto, &QAction::triggered, this, [this] { SetZoomIndex(PreviewZoomFit); });

    for (QWidget* target : {static_cast<QWidget*>(FPaintBox), FScrollBox->viewport()}) {
        target->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(target, &QWidget::customContextMenuRequested, this, [this, target](const QPoint& pos) {
            UpdateActions();
            FPopupMenu->exec(target->mapToGlobal(pos));
        });
    }
}

void TFormPopupImg::LoadFile(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        // Removed since it was listed: only the name line changes.
        FPath = path;
        FLabel->setText(PathText(FileName(path)));
        return;
    }
    TWaitCursor wait;
    std::string failure;
    std::unique_ptr<TPreviewImage> image;
    if (!std::filesystem::is_regular_file(status)) {
        // A pipe or a device would block the reader or never end.
        failure = LangManager ? LangManager->GetText("Browser", "NotRegularFile") : std::string();
        if (failure.empty()) failure = "This is not a regular file.";
    } else if (failure = EmptyFileRefusal(path); failure.empty()) {
        try {
            image = TPreviewImage::Load(path);
        } catch (...) {
            failure = LoadFailure();
        }
    }
    if (!image) {
        // The last picture stays; the box says which file failed. Without one the window has nothing
        // to show and goes.
        ShowMessageBox(path + "\n" + failure, MainCaption, miError);
        if (!FImage) Dismiss();
        return;
    }
    ShowImage(std::move(image), path);
}

void TFormPopupImg::ShowImage(std::unique_ptr<TPreviewImage> image, const std::string& path) {
    FTimerAnime->stop();
    FImage = std::move(image);
    FPath = path;
    FFrame = 0;
    FRemainingDelay = FImage->Delay(0);
    const QSize client = ClientSize();
    if (FOptions.ZoomInPreview && PreviewFitFactor(FImage->Width(), FImage->Height(), client.width(),
                                                   client.height(), true, FOptions) != 1.0)
        FZoomIndex = PreviewZoomFit;
    ApplyLayout(true);
    FScrollBox->horizontalScrollBar()->setValue(0);
    FScrollBox->verticalScrollBar()->setValue(0);
    FPaintBox->update();
    FLabel->setText(QStringLiteral("%1  %2x%3  %4bpp  %5:%6")
                        .arg(PathText(FileName(path)))
                        .arg(FImage->Width())
                        .arg(FImage->Height())
                        .arg(FImage->Bpp())
                        .arg(Text("Common", "NumberOfFrames"))
                        .arg(FImage->FrameCount()));
    FTick.invalidate();
    RestartTimer();
    UpdateActions();
}

QSize TFormPopupImg::ClientSize() const {
    return FScrollBox->size();
}

void TFormPopupImg::ApplyLayout(bool loading) {
    if (!FImage) return;
    const int32_t w = FImage->Width();
    const int32_t h = FImage->Height();
    double factor = PreviewZoomTable[std::clamp<int32_t>(FZoomIndex, 0, PreviewZoomTable.size() - 1)];
    if (FZoomIndex == PreviewZoomFit) {
        const QSize client = ClientSize();
        factor = PreviewFitFactor(w, h, client.width(), client.height(), loading, FOptions);
    }
    FPaintBox->resize(std::max(1, Round(w * factor)), std::max(1, Round(h * factor)));
}

void TFormPopupImg::SetZoomIndex(int32_t index) {
    FZoomIndex = std::clamp<int32_t>(index, 0, PreviewZoomTable.size() - 1);
    ApplyLayout(false);
    FScrollBox->horizontalScrollBar()->setValue(0);
    FScrollBox->verticalScrollBar()->setValue(0);
    FPaintBox->update();
    UpdateActions();
}

void TFormPopupImg::ZoomStep(int32_t step) {
    if (FZoomIndex == PreviewZoomFit)
        SetZoomIndex(PreviewZoomActual);
    else
        SetZoomIndex(std::clamp<int32_t>(FZoomIndex + step, 1, PreviewZoomTable.size() - 1));
}

bool TFormPopupImg::Animating() const {
    if (!FImage || FPaused || FImage->FrameCount() < 2) return false;
    for (int32_t i = 0; i < FImage->FrameCount(); ++i)
        if (FImage->Delay(i) > 0) return true;
    return false;
}

void TFormPopupImg::RestartTimer() {
    if (!Animating()) {
        FTimerAnime->stop();
        return;
    }
    if (!FTick.isValid()) FTick.start();
    FTimerAnime->start(std::max(10, FRemainingDelay));
}

void TFormPopupImg::TimerTick() {
    if (!Animating()) return;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
        // Held while another program is active; the time passed counts when it comes back.
        FTimerAnime->start(100);
        return;
    }
    if (Animate(static_cast<int32_t>(FTick.restart()))) FPaintBox->update();
    FTimerAnime->start(std::max(10, FRemainingDelay));
}

bool TFormPopupImg::Animate(int32_t elapsed) {
    if (!FImage || FImage->FrameCount() < 2) return false;
    FRemainingDelay -= elapsed;
    if (FRemainingDelay > 0) return false;
    const int32_t count = FImage->FrameCount();
    const int32_t before = FFrame;
    for (int32_t i = 0; i < count; ++i) {
        FFrame = (FFrame + 1) % count;
        FRemainingDelay = FImage->Delay(FFrame);
        if (FRemainingDelay > 0) break;
    }
    return FFrame != before;
}

void TFormPopupImg::ShowFrame(int32_t frame) {
    if (!FImage || frame < 0 || frame >= FImage->FrameCount()) return;
    FFrame = frame;
    FRemainingDelay = FImage->Delay(frame);
    FPaintBox->update();
    UpdateActions();
}

void TFormPopupImg::UpdateActions() {
    const int32_t frames = FImage ? FImage->FrameCount() : 0;
    // Nothing opens a file that has gone (removed outside while shown).
    std::error_code error;
    const bool there = !FPath.empty() && std::filesystem::is_regular_file(FPath, error);
    for (QAction* action : {actVell, actOpen, actFolder})
        action->setEnabled(there);
    actPause->setEnabled(frames > 1);
    actNext->setEnabled(FPaused && frames >= 2 && FFrame < frames - 1);
    actPrevious->setEnabled(FPaused && frames >= 2 && FFrame > 0);
    ActZoomInc->setEnabled(FZoomIndex < static_cast<int32_t>(PreviewZoomTable.size()) - 1);
    actZoomDec->setEnabled(FZoomIndex > 1);
}

void TFormPopupImg::PaintPart(QPainter& painter, const QRect& rect) {
    const QImage part =
        FImage ? FImage->Compose(FFrame, rect, FPaintBox->width(), FPaintBox->height()) : QImage();
    if (part.isNull()) {
        painter.fillRect(rect, palette().color(QPalette::Window));
        return;
    }
    painter.drawImage(rect.topLeft(), part);
}

void TFormPopupImg::BeginGrab(const QPoint& globalPos) {
    FPressed = true;
    FMoved = false;
    FLastPos = globalPos;
}

void TFormPopupImg::MoveGrab(const QPoint& globalPos) {
    if (!FPressed || globalPos == FLastPos) return;
    const QPoint delta = globalPos - FLastPos;
    FMoved = true;
    FLastPos = globalPos;
    QScrollBar* h = FScrollBox->horizontalScrollBar();
    QScrollBar* v = FScrollBox->verticalScrollBar();
    h->setValue(h->value() - delta.x());
    v->setValue(v->value() - delta.y());
}

void TFormPopupImg::EndGrab() {
    if (!FPressed) return;
    FPressed = false;
    // A click without moving closes; a drag only scrolled.
    if (!FMoved) Dismiss();
}

void TFormPopupImg::keyPressEvent(QKeyEvent* event) {
    if (!isVisible()) {
        PassKeyToOwner(event);
        return;
    }
    QScrollBar* h = FScrollBox->horizontalScrollBar();
    QScrollBar* v = FScrollBox->verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Space:
        Dismiss();
        return;
    case Qt::Key_Left:
        h->setValue(h->value() - ArrowStep);
        return;
    case Qt::Key_Right:
        h->setValue(h->value() + ArrowStep);
        return;
    case Qt::Key_Up:
        v->setValue(v->value() - ArrowStep);
        return;
    case Qt::Key_Down:
        v->setValue(v->value() + ArrowStep);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TFormPopupImg::PassKeyToOwner(QKeyEvent* event) {
    // Closed, while the window system still sends the keyboard here: a key typed right after Escape (Enter
    // to open the next file) belongs to the window the keyboard goes back to.
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QWidget* target = owner ? (owner->focusWidget() ? owner->focusWidget() : owner) : nullptr;
    if (target == nullptr) {
        event->ignore();
        return;
    }
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                   event->nativeVirtualKey(), event->nativeModifiers(), event->text(), event->isAutoRepeat(),
                   event->count());
    QCoreApplication::sendEvent(target, &copy);
    event->accept();
}

bool TFormPopupImg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FScrollBox && event->type() == QEvent::Resize && FZoomIndex == PreviewZoomFit) {
        ApplyLayout(false);
    } else if (event->type() == QEvent::KeyPress && (watched == FScrollBox || watched == FPaintBox)) {
        // The scroll area would take the arrows and keep the rest from the window.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return event->isAccepted();
    } else if (watched == FScrollBox->viewport() &&
               (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        // A click on the ground around the picture closes the window.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (event->type() == QEvent::MouseButtonPress) {
                FPressed = false;
            } else {
                Dismiss();
            }
            return true;
        }
    }
    return TLangFormOf<QWidget>::eventFilter(watched, event);
}

void TFormPopupImg::Dismiss() {
    // Hidden, not closed: closing gives the window system's window up at once, and keys typed before the
    // window system moved the keyboard away (Enter right after Escape) would come to no window.
    if (isHidden()) return;
    FTimerAnime->stop();
    if (OnClosed) OnClosed(geometry());
    OnClosed = nullptr;
    GiveKeyboardBack();
    hide();
    QTimer::singleShot(0, this, [this] { GoOnceTheKeyboardLeft(); });
}

void TFormPopupImg::GiveKeyboardBack() {
    QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (owner == nullptr || !isActiveWindow()) return;
    // Straight from this window to the browser's: a window that goes takes the keyboard with it, and
    // until the window manager gives it to another window a key typed meanwhile goes to none.
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* connection = x11->connection(); connection != nullptr && owner->internalWinId() != 0) {
            xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(owner->internalWinId()),
                                XCB_CURRENT_TIME);
            xcb_flush(connection);
        }
    }
    owner->activateWindow();
}

void TFormPopupImg::closeEvent(QCloseEvent* event) {
    FTimerAnime->stop();
    // The picture's area, as the saved place is taken when the window opens: the frame's corner would move
    // the window up and left by its frame each time.
    if (OnClosed) OnClosed(geometry());
    OnClosed = nullptr;
    event->accept();
    QTimer::singleShot(0, this, [this] { GoOnceTheKeyboardLeft(); });
}

void TFormPopupImg::GoOnceTheKeyboardLeft() {
    // Keys typed before the window system moved the keyboard away (Enter right after Escape, typed in one
    // burst) still come to this window after it closed, and go on to the browser (PassKeyToOwner); a
    // window deleted before they come would take them with it. The window changes a property of its own:
    // the window system tells of that change after every key it sent here before, so the window goes once
    // that news has come.
    if (isVisible()) return;
    const WId own = internalWinId();
    if (own == 0 || QGuiApplication::platformName() != QLatin1String("xcb")) {
        deleteLater();
        return;
    }
    FKeysDone = std::make_unique<TPropertyNews>(own, [this] {
        // After the keys handled in the same pass.
        QTimer::singleShot(0, this, [this] { deleteLater(); });
    });
    if (QWindow* window = windowHandle()) window->setTitle(windowTitle() + QLatin1Char(' '));
    // A window system that never tells: it goes after a while all the same.
    QTimer::singleShot(KeyboardLeftWaitMs, this, [this] { deleteLater(); });
}

} // namespace vell
