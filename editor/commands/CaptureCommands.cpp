// The Capture menu: the screen or the window in front as a new image, taken when the capture key is
// pressed, and the choice of that key. The key is held only while a capture waits: it is released when
// pressed, when the editor is activated again and when the editor goes.
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormHotkey.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "platform/ScreenCapture.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "widgets/KeyCodes.h"

#include <QGuiApplication>

#include <cstring>

namespace vell {

namespace {

// The screen's pixels at the depth the capture keeps: 24 bits, or 32 (opaque) when the screen has
// more than 24 and the alpha byte is to be kept.
void FillCaptureSurface(TDIBSurface& surface, const QImage& image, int32_t bits) {
    if (bits != 32) {
        surface.Assign(image);
        return;
    }
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    surface.SetSize(argb.width(), argb.height(), 32);
    for (int32_t y = 0; y < surface.Height; ++y) {
        uint8_t* row = surface.GetScanLine(y);
        const auto* from = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int32_t x = 0; x < surface.Width; ++x) {
            row[4 * x] = static_cast<uint8_t>(qBlue(from[x]));
            row[4 * x + 1] = static_cast<uint8_t>(qGreen(from[x]));
            row[4 * x + 2] = static_cast<uint8_t>(qRed(from[x]));
            row[4 * x + 3] = 0xFF;
        }
    }
}

class TCapture : public QObject {
public:
    explicit TCapture(TFormMain& main) : QObject(&main), FMain(main) {
        FHotKey.OnHotKey = [this] { HotKeyPressed(); };
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) Activated();
        });
    }

    // Waits for the capture key: the editor minimises, and the key takes the screen or, with window,
    // the window in front.
    void Arm(bool window) {
        Release();
        const int32_t key = AppSettings.Hotkey & 0xFFFF;
        const TGlobalHotKey::TResult result = FHotKey.Register(key);
        if (result != TGlobalHotKey::hkGrabbed) {
            // Nothing waits: stay in view and say why.
            const char* id = result == TGlobalHotKey::hkRefused ? "HotKeyInUse" : "HotKeyNotAvailable";
            const char* fallback =
                result == TGlobalHotKey::hkRefused
                    ? "The key %s is in use by another program. Choose another key under "
                      "Capture > Hot Key Setup."
                    : "The key %s cannot be used to capture the screen. Choose another key "
                      "under Capture > Hot Key Setup.";
            QString text = QString::fromStdString(LangOr("Message", id, fallback));
            text.replace(QLatin1String("%s"), KeyCodeText(key));
            ShowMessageBox(text.toStdString(), MainCaption, miWarning);
            return;
        }
        FPending = true;
        FWindow = window;
        FMain.showMinimized();
    }

    void Release() {
        FPending = false;
        FHotKey.Unregister();
    }

private:
    // The editor is back in front without a capture: the key goes back to the desktop. A focus change
    // left over from the menu that armed the key can still arrive while the window goes down.
    void Activated() {
        if (FPending && !FMain.isMinimized()) Release();
    }

    void HotKeyPressed() {
        if (!FPending) return;
        const bool window = FWindow;
        Release();
        CaptureRect(window ? ForegroundWindowRect() : QRect());
    }

    void CaptureRect(const QRect& rect) {
        RunGuarded([&] {
            const QImage image = GrabDesktop(rect);
            if (!image.isNull()) {
                const int32_t bits = ScreenBitsPerPixel() > 24 && !AppSettings.DelAlphaOnCapture ? 32 : 24;
                TDIBSurface surface;
                FillCaptureSurface(surface, image, bits);
                FMain.OpenInNewWindow([&surface](TDocumentWindow* edit) {
                    edit->LoadFromSurface(surface);
                    return true;
                });
            }
        });
        FMain.showNormal();
        FMain.raise();
        FMain.activateWindow();
    }

    TFormMain& FMain;
    TGlobalHotKey FHotKey;
    bool FPending = false;
    bool FWindow = false;
};

} // namespace

void RegisterCaptureCommands(TFormMain& main, TCommandRegistry& registry) {
    auto* capture = new TCapture(main);
    // Wayland refuses other clients' pixels and global keys, and offscreen has no screen to take.
    const TCommandQuery available = [](const TCommandContext&) { return CaptureAvailable(); };
    registry.Add(
        TActionId::actCapScreen, cnNone, [capture](const TCommandContext&) { capture->Arm(false); },
        available);
    registry.Add(
        TActionId::actCapWindow, cnNone, [capture](const TCommandContext&) { capture->Arm(true); },
        available);
    registry.Add(
        TActionId::actCapHotkey, cnNone,
        [](const TCommandContext& c) {
            int32_t key = AppSettings.Hotkey & 0xFFFF;
            if (ExecuteFormHotkey(c.Main, key)) AppSettings.Hotkey = key;
        },
        available);
}

} // namespace vell
