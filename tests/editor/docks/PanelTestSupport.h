#pragma once
// A shown window holding a layer panel and a frame strip side by side, and the mouse steps the
// tests drive them with.
#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"

#include "WidgetTestApp.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vell::test {

class PanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WidgetTestApp();
        SetPanelPixelsPerInch(96);
        Host = std::make_unique<QWidget>();
        // Within the offscreen screen's 800 x 600, where pointer hit tests find windows.
        Host->setGeometry(0, 0, 780, 400);
        Layers = new TQrLayerListBox(Host.get());
        Layers->setGeometry(0, 0, 160, 300);
        Strip = new TQrFrameListBox(Host.get());
        Strip->setGeometry(170, 0, 576, Strip->height()); // 12 cells
        Layers->Frames = Strip;
        Host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Host.get()));
    }
    void TearDown() override {
        if (TControlDrag::Instance().Dragging()) TControlDrag::Instance().Cancel();
        Host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void AddRows(int n) {
        for (int i = 0; i < n; ++i)
            Layers->AddButton(true);
    }
    void AddCells(int n) {
        for (int i = 0; i < n; ++i)
            Strip->AddButton(true);
    }

    // A point of target as seen from source, for the moves of a drag that source holds.
    static QPoint Seen(QWidget* source, QWidget* target, QPoint p) {
        return source->mapFromGlobal(target->mapToGlobal(p));
    }
    // The centre of cell i of the strip, in panel coordinates.
    QPoint CellPoint(int i) const {
        const QRect r = Strip->GetButton(i)->GetRect();
        return QPoint(r.center().x(), r.top() + 30);
    }

    std::unique_ptr<QWidget> Host;
    TQrLayerListBox* Layers = nullptr;
    TQrFrameListBox* Strip = nullptr;
};

} // namespace vell::test
