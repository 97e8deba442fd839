#pragma once
// The main window with every command installed, over fresh settings and language texts.
#include "../EditorTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/BigScrollBox.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainStatusBar.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace vell::test {

// While it lives, answers the message boxes the program shows with the buttons given, in turn (the last
// one for every further box), and keeps their texts and button captions.
class BoxAnswers {
public:
    explicit BoxAnswers(QMessageBox::StandardButton button) : BoxAnswers(std::vector{button}) {}
    explicit BoxAnswers(std::vector<QMessageBox::StandardButton> buttons) : FButtons(std::move(buttons)) {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            Texts.push_back(box->text().toStdString());
            std::vector<std::string> names;
            for (QAbstractButton* shown : box->buttons())
                names.push_back(shown->text().toStdString());
            std::sort(names.begin(), names.end());
            Buttons.push_back(names);
            const QMessageBox::StandardButton button = FButtons[std::min(Texts.size(), FButtons.size()) - 1];
            if (QAbstractButton* answer = box->button(button))
                answer->click();
            else
                box->reject();
        });
        FTimer.start();
    }
    std::vector<std::string> Texts;
    // The button captions of each box, sorted.
    std::vector<std::vector<std::string>> Buttons;

private:
    std::vector<QMessageBox::StandardButton> FButtons;
    QTimer FTimer;
};

// While it lives, SIGTERM is raised the first time the main window's progress bar shows a step: the
// signal comes while long work runs, as a logout's would. Install the quit signal handlers first.
class SignalAtFirstProgressStep : public QObject {
public:
    explicit SignalAtFirstProgressStep(TFormMain& form)
        : FPanel(form.Status().ProgressPanel()) {
        FPanel->installEventFilter(this);
        // The bar paints its steps at once only on a window that is on the screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(FPanel->window()));
    }
    ~SignalAtFirstProgressStep() override { FPanel->removeEventFilter(this); }
    // The percentage shown when the signal was raised; 0 not raised.
    int32_t RaisedAt = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && RaisedAt == 0 && FPanel->Percent > 0) {
            RaisedAt = FPanel->Percent;
            std::raise(SIGTERM);
        }
        return false;
    }

private:
    TProgressPanel* FPanel;
};

class EditorWithCommands : public ::testing::Test {
protected:
    void SetUp() override {
        StartFreshEditor();
        InstallEditorCommands();
        Form = std::make_unique<TFormMain>();
    }
    void TearDown() override {
        Form.reset();
        LangManager.reset();
    }
    std::unique_ptr<TFormMain> Form;
};

// The same, shown, with one 32 x 24 24-bit image filled with red in the active window, whose canvas has
// the focus; the Edit commands' tests work on it.
class EditorWithImage : public EditorWithCommands {
protected:
    static constexpr uint32_t Red = 0xFF0000;
    void SetUp() override {
        EditorWithCommands::SetUp();
        Form->show();
        Window = Form->NewEditWindow();
        Window->NewImage(32, 24, 24);
        Fill(Red);
        QApplication::setActiveWindow(Form.get());
        Window->View().Canvas()->setFocus();
        Form->ActionListUpdate();
    }

    bool Run(TActionId id) { return Form->ExecuteAction(id); }
    TFastLayerList& Stack() { return *Window->CurrentLayers(); }
    TCustomLayer& Layer() { return *Stack().GetRealLayer(0); }
    TDIBSurface& Pixels() { return *Layer().GetSurface(); }
    void Fill(uint32_t value) {
        Pixels().FillRect(Pixels().GetBounds(), value);
        Stack().Refresh();
    }
    int32_t History() { return Window->Document()->UndoCount(); }
    // A second frame all of the given colour, which is its transparent colour, shown at 100 %: with the
    // onion skin on, the red frame before it shows through.
    void ShowTransparentSecondFrame(uint32_t colour) {
        TFrame* second = Window->Document()->AddFrame(true);
        TCustomLayer& layer = *second->Layers->GetRealLayer(0);
        layer.GetSurface()->FillRect(layer.GetSurface()->GetBounds(), colour);
        layer.SetChanged();
        second->TransColor = static_cast<int32_t>(colour);
        Window->SetFrameIndex(1);
        Window->View().SetZoom(100);
    }
    // What the canvas shows at image pixel (x, y), once the window has followed what it heard.
    uint32_t OnCanvas(int32_t x, int32_t y) {
        QApplication::processEvents();
        const QPoint p = Window->View().ImageToClient(TPoint{x, y});
        return Window->View().Canvas()->ViewBuffer.GetPixel(p.x(), p.y());
    }
    // Every pixel and alpha value of the layer.
    std::vector<uint32_t> Snapshot() {
        std::vector<uint32_t> all;
        for (int32_t y = 0; y < Pixels().Height; ++y)
            for (int32_t x = 0; x < Pixels().Width; ++x) {
                all.push_back(Pixels().GetPixel(x, y));
                if (Pixels().AlphaPlane) all.push_back(Pixels().AlphaPlane->GetPixel(x, y));
            }
        return all;
    }

    TDocumentWindow* Window = nullptr;
};

// The clipboard as another program holds it: the same formats (the picture offered as an image left out),
// read back through the system's clipboard rather than from this program's own data.
inline void HandClipboardOver() {
    const QMimeData* ours = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(ours, nullptr);
    auto* theirs = new QMimeData;
    for (const QString& format : ours->formats())
        if (!format.startsWith(QStringLiteral("application/x-qt-image")))
            theirs->setData(format, ours->data(format));
    QGuiApplication::clipboard()->setMimeData(theirs);
}

// Per pixel of frame as it shows: -1 transparent, else its colour (0xBBGGRR).
inline std::vector<int32_t> ShownPixels(TFrame& frame) {
    TDIBSurface rendered;
    rendered.SetSwappable(false);
    frame.RenderTo(rendered);
    std::vector<int32_t> out;
    for (int32_t y = 0; y < rendered.Height; ++y)
        for (int32_t x = 0; x < rendered.Width; ++x) {
            const bool clear = rendered.AlphaPlane && rendered.AlphaPlane->GetPixel(x, y) == 0;
            uint8_t r, g, b;
            rendered.PixelToRGB(rendered.GetPixel(x, y), r, g, b);
            out.push_back(clear ? -1 : r | (g << 8) | (b << 16));
        }
    return out;
}

} // namespace vell::test
