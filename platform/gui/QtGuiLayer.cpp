// The Qt implementation of the GUI layer, installed before main by the static object at the end.
#include "platform/gui/QtGui.h"

#include "platform/MathUtil.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include <mutex>

namespace vell {

namespace {

// qobject_cast gives null for a null pointer as well as for a plain QCoreApplication, so this is
// false both before any application exists and when the running one has no GUI.
bool HaveGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

class TQtApplication : public TApplication {
public:
    // Qt keeps the reference to argc and the argv pointer, so the caller's variables have to live
    // as long as this object.
    TQtApplication(int& argc, char** argv, bool withGui)
        : FApplication(withGui ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv)) {}

private:
    std::unique_ptr<QCoreApplication> FApplication;
};

// The layer is installed before main, so its methods can be called with no application present.
// Those that need GUI state test HaveGuiApplication first and give a neutral answer instead of
// touching QGuiApplication.
class TQtGuiLayer : public TGuiLayer {
public:
    std::unique_ptr<TApplication> NewApplication(int& argc, char** argv, bool withGui) override {
        return std::make_unique<TQtApplication>(argc, argv, withGui);
    }

    // The lock keeps two threads from both finding no instance and each creating one. An existing
    // QCoreApplication without a GUI is left in place, since Qt allows one application object per
    // process, and the result is then false.
    bool EnsureGuiApplication() override {
        static std::mutex lock;
        std::lock_guard<std::mutex> guard(lock);
        if (QCoreApplication::instance() == nullptr) {
            // Kept for the rest of the process and never destroyed: tearing it down among the other
            // static objects at exit would outlive Qt's own per-thread state. Arguments must outlive it.
            static int argc = 3;
            // The offscreen platform needs no display server. The strings are writable arrays
            // because Qt takes a char**, and the null after the third argument ends the list by
            // the usual argv convention.
            static char arg0[] = "vell";
            static char arg1[] = "-platform";
            static char arg2[] = "offscreen";
            static char* argv[] = {arg0, arg1, arg2, nullptr};
            static QGuiApplication* app = new QGuiApplication(argc, argv);
            (void)app;
        }
        return HaveGuiApplication();
    }

    bool HasGuiApplication() override { return HaveGuiApplication(); }

    // Without a GUI there is no focus to lose, so the answer is true.
    bool ApplicationIsActive() override {
        if (!HaveGuiApplication()) return true;
        return QGuiApplication::applicationState() == Qt::ApplicationActive;
    }

    int32_t ScreenPixelsPerInch() override {
        if (!HaveGuiApplication()) return 96;
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? Round(screen->logicalDotsPerInchX()) : 96;
    }

    // Both outputs stay untouched on false. The size comes from QFontInfo because
    // QFont::pixelSize() is -1 for a font set in points.
    bool ApplicationFont(std::string& family, int32_t& pixelSize) override {
        if (!HaveGuiApplication()) return false;
        const QFont font = QGuiApplication::font();
        family = font.family().toStdString();
        pixelSize = QFontInfo(font).pixelSize();
        return true;
    }

    std::vector<std::string> ScalableFontFamilies() override {
        std::vector<std::string> list;
        if (!HaveGuiApplication()) return list;
        for (const QString& family : QFontDatabase::families())
            if (QFontDatabase::isScalable(family)) list.push_back(family.toStdString());
        return list;
    }

    void SortCaseBlind(std::vector<std::string>& texts) override {
        QStringList list;
        list.reserve(qsizetype(texts.size()));
        for (const std::string& text : texts)
            list.append(QString::fromStdString(text));
        list.sort(Qt::CaseInsensitive);
        for (size_t i = 0; i < texts.size(); ++i)
            texts[i] = list[qsizetype(i)].toStdString();
    }

    std::unique_ptr<TGlyphFace> NewGlyphFace(const std::string& name, int32_t height, uint8_t style) override {
        return NewQtGlyphFace(name, height, style);
    }

    std::unique_ptr<TCanvasPainter> NewCanvasPainter(TCanvasShadow& shadow) override {
        return NewQtCanvasPainter(shadow);
    }

    TSystemClipboard* SystemClipboard() override { return QtSystemClipboard(); }
};

// Installed as the program starts and never destroyed, so that nothing torn down at exit outlives it.
const bool Installed = [] {
    // The constant exists for its initialiser's side effect: running the lambda during static
    // initialisation is what registers the layer.
    static TQtGuiLayer* layer = new TQtGuiLayer;
    InstallGuiLayer(layer);
    return true;
}();

} // namespace

} // namespace vell
