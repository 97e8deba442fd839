// The selection's outline on the canvas follows every change of the selection and of its float (a drag
// of the selection, the arrow keys, Rotate 90, a flip, undo and redo, a paste onto another frame), and
// nothing of an earlier place stays behind: each step is driven as the user drives it and read from the
// canvas's painted pixels.
#include "../ClipboardTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/SelectLayer.h"
#include "editor/dialogs/FormNewImg.h"
#include "editor/dialogs/FormRotate.h"
#include "editor/shell/MainStatusBar.h"
#include "services/Geometry.h"
#include "services/Settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QTest>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace vell {
namespace {

class SelectionOutline : public test::EditorWithCommands {
protected:
    void SetUp() override {
        EditorWithCommands::SetUp();
        ClipboardClear();
        AppSettings.DefWidth = 32;
        AppSettings.DefHeight = 32;
        AppSettings.DefBit = 8;
        AppSettings.FrameNoDialog = true;
        Form->resize(1200, 900);
        Form->show();
        test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.accept(); });
        ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileNew));
        ASSERT_EQ(Form->EditWindows().size(), 1u);
        Window = Form->EditWindows().front();
        Window->SubWindow()->showMaximized();
        QApplication::setActiveWindow(Form.get());
        Window->View().SetZoom(800);
        FillMidColour();
        Canvas()->setFocus();
        Form->ActionListUpdate();
    }
    void TearDown() override {
        ClipboardClear();
        EditorWithCommands::TearDown();
    }

    TFastLayerList& Stack() { return *Window->CurrentLayers(); }
    QWidget* Canvas() { return Window->View().Canvas(); }
    // The layer in a colour that both stripes of the outline differ from.
    void FillMidColour() {
        TDIBSurface& pixels = *Stack().GetRealLayer(0)->GetSurface();
        const TColorTable& table = pixels.ImageColorTable();
        int32_t mid = -1;
        for (int32_t i = 0; i < 256 && mid < 0; ++i)
            if (table[i].rgbRed > 60 && table[i].rgbRed < 190 && table[i].rgbGreen < 100)
                mid = i;
        ASSERT_GE(mid, 0);
        pixels.FillRect(pixels.GetBounds(), static_cast<uint32_t>(mid));
        Stack().GetRealLayer(0)->SetChanged();
        Stack().Refresh();
        Window->View().RedrawImage();
    }
    bool Run(TActionId id) {
        Form->ActionListUpdate();
        return Form->ExecuteAction(id);
    }
    void Settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    QPoint At(int32_t x, int32_t y) { return Window->View().ImageToClient(TPoint{x, y}); }
    void Mouse(QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), QPointF(Canvas()->mapToGlobal(p)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(Canvas(), &e);
    }
    // A drag of the left button from just inside one image pixel to another, through the pixels between.
    void Drag(TPoint from, TPoint to) {
        const QPoint half(1, 1);
        Mouse(QEvent::MouseButtonPress, At(from.X, from.Y) + half, Qt::LeftButton);
        const int32_t steps = std::max(std::abs(to.X - from.X), std::abs(to.Y - from.Y));
        for (int32_t i = 1; i <= steps; ++i)
            Mouse(QEvent::MouseMove,
                  At(from.X + (to.X - from.X) * i / steps, from.Y + (to.Y - from.Y) * i / steps) + half,
                  Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, At(to.X, to.Y) + half, Qt::NoButton);
        Settle();
    }
    // A key as the window system gives it, on the canvas.
    void Key(int key) {
        for (QEvent::Type type : {QEvent::ShortcutOverride, QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier);
            QApplication::sendEvent(Canvas(), &event);
        }
        Settle();
    }
    void SelectRectangle(TPoint from, TPoint to) {
        Form->Action("actToolSelRect")->trigger();
        Drag(from, to);
        ASSERT_TRUE(Stack().SelectionActive);
    }
    // Where the selection shows on the frame: its rectangle, turned.
    TRect Shown() {
        TRect r = Stack().Selection->Bounds;
        RotateRectBounds(r, Stack().Selection->Angle);
        return r;
    }
    // The canvas as painted, and what the image alone shows at each of its points.
    QRgb ImageColour(QPoint p) {
        const TPoint at = Window->View().ClientToImage(p);
        TDIBSurface& composite = *Stack().Composite->GetSurface();
        const uint32_t value = composite.GetPixel(at.X, at.Y);
        const TRGBQuad q = composite.ImageColorTable()[value & 0xFF];
        return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    // The outline stands on every side of the rectangle the selection shows in, and nothing is drawn
    // over the image anywhere else than on it and its handles.
    // With an empty rectangle: no selection, and nothing drawn over the image at all. Slanted: the
    // selection is turned by another angle than a quarter, and its sides run across the rectangle.
    void ExpectOutlineOnly(const std::string& step, const TRect& expected, bool slanted = false) {
        SCOPED_TRACE(step);
        Settle();
        ASSERT_EQ(Stack().SelectionActive, !expected.IsEmpty());
        if (Stack().SelectionActive) {
            ASSERT_EQ(Shown(), expected);
        }
        const QImage painted = Canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect image(At(0, 0), At(Stack().GetWidth(), Stack().GetHeight()) - QPoint(1, 1));
        const QRect visible = image & painted.rect();
        auto marked = [&](int32_t x, int32_t y) {
            return (painted.pixel(x, y) & 0xFFFFFF) != (ImageColour(QPoint(x, y)) & 0xFFFFFF);
        };
        const QPoint topLeft = At(expected.Left, expected.Top), past = At(expected.Right, expected.Bottom);
        struct TSide {
            const char* Name;
            QPoint From, Step;
            int32_t Length;
        };
        const TSide sides[] = {
            {"left", topLeft, {0, 1}, past.y() - topLeft.y()},
            {"right", QPoint(past.x() - 1, topLeft.y()), {0, 1}, past.y() - topLeft.y()},
            {"top", topLeft, {1, 0}, past.x() - topLeft.x()},
            {"bottom", QPoint(topLeft.x(), past.y() - 1), {1, 0}, past.x() - topLeft.x()},
        };
        for (const TSide& side : expected.IsEmpty() || slanted ? std::vector<TSide>{}
                                                               : std::vector<TSide>(std::begin(sides), std::end(sides))) {
            int32_t seen = 0, dashed = 0;
            for (int32_t i = 0; i < side.Length; ++i) {
                const QPoint p = side.From + side.Step * i;
                if (!visible.contains(p)) continue;
                ++seen;
                dashed += marked(p.x(), p.y()) ? 1 : 0;
            }
            ASSERT_GT(seen, 20) << side.Name;
            EXPECT_GT(dashed * 3, seen) << side.Name << " side: " << dashed << " of " << seen << " marked";
        }
        // The handles reach 5 canvas pixels past the rectangle; a slanted frame's corners may lie up to half
        // a pixel outside the whole pixels that hold it.
        const int32_t reach = 5 + (slanted ? Window->View().Zoom() / 200 : 0);
        const QRect allowed =
            expected.IsEmpty() ? QRect()
                               : QRect(topLeft, past - QPoint(1, 1)).adjusted(-reach, -reach, reach, reach);
        int32_t debris = 0;
        QPoint first;
        for (int32_t y = visible.top(); y <= visible.bottom(); ++y)
            for (int32_t x = visible.left(); x <= visible.right(); ++x)
                if (marked(x, y) && !allowed.contains(x, y) && debris++ == 0) first = QPoint(x, y);
        EXPECT_EQ(debris, 0) << "drawn outside the selection, first at canvas " << first.x() << "," << first.y();
        if (!slanted) return;
        // The turned frame's sides: along each, away from its ends, the dashes stand (a third at least, as a
        // white stripe does not show on white).
        const TRect frame = Stack().Selection->Bounds;
        const double angle = Stack().Selection->Angle * 3.14159265358979 / 180, zoom = Window->View().Zoom() / 100.0;
        const double cx = (frame.Left + frame.Right) / 2.0, cy = (frame.Top + frame.Bottom) / 2.0;
        auto onCanvas = [&](double x, double y) {
            const double rx = cx + std::cos(angle) * (x - cx) - std::sin(angle) * (y - cy);
            const double ry = cy + std::sin(angle) * (x - cx) + std::cos(angle) * (y - cy);
            return QPointF(At(0, 0)) + QPointF(rx, ry) * zoom;
        };
        const QPointF corners[4] = {onCanvas(frame.Left, frame.Top), onCanvas(frame.Right, frame.Top),
                                    onCanvas(frame.Right, frame.Bottom), onCanvas(frame.Left, frame.Bottom)};
        for (int side = 0; side < 4; ++side) {
            int32_t near = 0, seen = 0;
            for (int i = 0; i <= 30; ++i) {
                const QPointF p = corners[side] + (corners[(side + 1) % 4] - corners[side]) * (0.2 + 0.6 * i / 30);
                const QPoint q = p.toPoint();
                if (!visible.adjusted(1, 1, -1, -1).contains(q)) continue;
                ++seen;
                bool found = false;
                for (int dy = -1; dy <= 1 && !found; ++dy)
                    for (int dx = -1; dx <= 1 && !found; ++dx)
                        found = marked(q.x() + dx, q.y() + dy);
                near += found ? 1 : 0;
            }
            ASSERT_GT(seen, 10) << "side " << side;
            EXPECT_GT(near * 3, seen) << "side " << side << ": " << near << " of " << seen;
        }
    }

    TDocumentWindow* Window = nullptr;
};

TRect Moved(const TRect& r, int32_t dx, int32_t dy) {
    return TRect{r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}

TEST_F(SelectionOutline, FollowsDragsKeysTurnsFlipsUndoAndRedo) {
    SelectRectangle({3, 4}, {20, 21});
    const TRect made = Shown();
    ASSERT_EQ(made.Left, 3);
    ASSERT_EQ(made.Top, 4);
    ExpectOutlineOnly("selected", made);

    // The selection dragged by (+3, +2) with the selection tool.
    Drag({10, 10}, {13, 12});
    TRect now = Moved(made, 3, 2);
    ExpectOutlineOnly("dragged", now);

    // Four steps right and three down with the arrow keys, each step on its own.
    for (int i = 0; i < 4; ++i) {
        Key(Qt::Key_Right);
        now = Moved(now, 1, 0);
        ExpectOutlineOnly("right " + std::to_string(i + 1), now);
    }
    for (int i = 0; i < 3; ++i) {
        Key(Qt::Key_Down);
        now = Moved(now, 0, 1);
        ExpectOutlineOnly("down " + std::to_string(i + 1), now);
    }

    ASSERT_TRUE(Run(TActionId::actImgRotate90));
    ExpectOutlineOnly("turned a quarter", Shown());
    EXPECT_EQ(Stack().Selection->Angle, 90);
    ASSERT_TRUE(Run(TActionId::actImgRotate90));
    ExpectOutlineOnly("turned a half", Shown());
    ASSERT_TRUE(Run(TActionId::actImgFlipH));
    ExpectOutlineOnly("flipped", Shown());

    // Stretched by its bottom right handle: the outline takes the new size.
    const TRect before = Stack().Selection->Bounds;
    const QPoint corner = At(before.Right, before.Bottom);
    Mouse(QEvent::MouseButtonPress, corner, Qt::LeftButton);
    Mouse(QEvent::MouseMove, corner + QPoint(8, 0), Qt::LeftButton);
    Mouse(QEvent::MouseMove, corner + QPoint(16, 24), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, corner + QPoint(16, 24), Qt::NoButton);
    Settle();
    ASSERT_EQ(Stack().Selection->Bounds.Width(), before.Width() + 2);
    ASSERT_EQ(Stack().Selection->Bounds.Height(), before.Height() + 3);
    ExpectOutlineOnly("stretched", Shown());

    // Put down, then back through the steps and forward again: the outline is wherever the selection
    // is, and nothing is drawn without one.
    ASSERT_TRUE(Run(TActionId::actEditDeselect));
    ExpectOutlineOnly("put down", TRect{});
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    ExpectOutlineOnly("undone", Stack().SelectionActive ? Shown() : TRect{});
    if (Stack().SelectionActive) {
        ASSERT_TRUE(Run(TActionId::actEditDeselect));
    }
    ASSERT_TRUE(Run(TActionId::actEditRedo));
    ExpectOutlineOnly("redone", Stack().SelectionActive ? Shown() : TRect{});
}

// A selection wider than tall turned a quarter either way: the handles stand on the turned frame
// (nothing is drawn where the unturned one was), the right-hand handle widens what shows and the bottom
// one lengthens it, and the status line and the keyboard's alignment go by what shows.
TEST_F(SelectionOutline, HandlesAndStatusFollowAQuarterTurn) {
    const QLabel& status = *Form->Status().StatusPanel();
    auto says = [&](const TRect& r) {
        return status.text().contains(
            QStringLiteral("(%1,%2) %3x%4").arg(r.Left).arg(r.Top).arg(r.Width()).arg(r.Height()));
    };
    auto pull = [&](QPoint from, QPoint by) {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        Mouse(QEvent::MouseMove, from + by / 2, Qt::LeftButton);
        Mouse(QEvent::MouseMove, from + by, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
        Settle();
    };
    for (int32_t quarters : {1, 3}) {
        SCOPED_TRACE(quarters);
        SelectRectangle({4, 10}, {24, 18});
        const TRect made = Shown();
        ASSERT_GT(made.Width(), made.Height() + 4);
        for (int32_t i = 0; i < quarters; ++i)
            ASSERT_TRUE(Run(TActionId::actImgRotate90));
        TRect turned = Shown();
        ASSERT_EQ(turned.Width(), made.Height());
        ASSERT_EQ(turned.Height(), made.Width());
        ExpectOutlineOnly("turned", turned);

        // The right-hand handle three pixels right: three pixels wider, nothing else moves.
        pull(At(turned.Right, (turned.Top + turned.Bottom) / 2), QPoint(24, 0));
        turned.Right += 3;
        EXPECT_EQ(Shown(), turned);
        EXPECT_TRUE(says(turned)) << status.text().toStdString();
        ExpectOutlineOnly("widened", turned);
        // The bottom handle two pixels up: two shorter.
        pull(At((turned.Left + turned.Right) / 2, turned.Bottom), QPoint(0, -16));
        turned.Bottom -= 2;
        EXPECT_EQ(Shown(), turned);
        EXPECT_TRUE(says(turned)) << status.text().toStdString();
        ExpectOutlineOnly("shortened", turned);

        // Aligned right by the keyboard's command: what shows ends at the frame's right edge.
        ASSERT_TRUE(Run(TActionId::actEditSelMoveRight));
        turned = Moved(turned, Stack().GetWidth() - turned.Right, 0);
        EXPECT_EQ(Shown(), turned);
        EXPECT_TRUE(says(turned)) << status.text().toStdString();
        ExpectOutlineOnly("aligned right", turned);
        ASSERT_TRUE(Run(TActionId::actEditDeselect));
    }
}

// Turned by 30 degrees, the handles sit on the turned frame's sides: the right-hand one pulled outwards
// along the turned side makes the float longer, and its left-hand side stays where it shows.
TEST_F(SelectionOutline, HandlesOfAFreeTurnPullAlongTheTurnedSides) {
    SelectRectangle({6, 12}, {22, 18});
    test::WhenModal<TFormRotate>([](TFormRotate& form) {
        form.SpinAngle->setValue(30);
        form.accept();
    });
    ASSERT_TRUE(Run(TActionId::actImgRotate));
    ASSERT_EQ(Stack().Selection->Angle, 30);
    TSelectLayer& selection = *Stack().Selection;
    const TRect before = selection.Bounds;
    const int32_t zoom = Window->View().Zoom();
    const TRect visible = Window->View().VisibleRect();
    auto client = [&](TPoint view) { return QPoint(view.X - visible.Left, view.Y - visible.Top); };
    const std::array<TPoint, 8> handles = selection.HandlePoints(zoom);
    const TPoint leftSide = handles[shLeftMiddle - 1], rightSide = handles[shRightMiddle - 1];
    // The handles are the turned frame's, not the upright rectangle's.
    EXPECT_EQ(selection.HitTest(rightSide.X, rightSide.Y, zoom), shRightMiddle);
    EXPECT_NE(
        selection.HitTest(before.Right * zoom / 100, (before.Top + before.Bottom) / 2 * zoom / 100, zoom),
        shRightMiddle);
    const QPoint from = client(rightSide);
    const QPoint by(qRound(4 * 8 * std::cos(std::numbers::pi / 6)),
                    qRound(4 * 8 * std::sin(std::numbers::pi / 6)));
    Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(QEvent::MouseMove, from + by / 2, Qt::LeftButton);
    Mouse(QEvent::MouseMove, from + by, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    Settle();
    EXPECT_EQ(selection.Angle, 30);
    EXPECT_EQ(selection.Bounds.Width(), before.Width() + 4);
    EXPECT_EQ(selection.Bounds.Height(), before.Height());
    const TPoint leftAfter = selection.HandlePoints(zoom)[shLeftMiddle - 1];
    EXPECT_LE(std::abs(leftAfter.X - leftSide.X), zoom / 100) << leftAfter.X << " was " << leftSide.X;
    EXPECT_LE(std::abs(leftAfter.Y - leftSide.Y), zoom / 100) << leftAfter.Y << " was " << leftSide.Y;
    ExpectOutlineOnly("pulled", Shown(), true);
}

TEST_F(SelectionOutline, FollowsAPasteOntoAnotherFrame) {
    SelectRectangle({5, 7}, {26, 28});
    const TRect made = Shown();
    ASSERT_TRUE(Run(TActionId::actEditCopy));
    ASSERT_TRUE(Run(TActionId::actEditDeselect));
    ASSERT_TRUE(Run(TActionId::actFrameAdd));
    Settle();
    ASSERT_EQ(Window->Document()->Count(), 2);
    // The second frame's cell chosen, as a click on it chooses it.
    Window->SetFrameIndex(1);
    Settle();
    Canvas()->setFocus();
    ASSERT_TRUE(Run(TActionId::actEditPaste));
    ASSERT_TRUE(Stack().SelectionActive);
    EXPECT_EQ(Stack().GetFloatRect(), Stack().Selection->Bounds);
    ExpectOutlineOnly("pasted", made);
    Key(Qt::Key_Left);
    ExpectOutlineOnly("pasted and moved", Moved(made, -1, 0));
    // Turned by 30 degrees in the Rotate dialog: the turned frame is drawn, and the square before goes.
    test::WhenModal<TFormRotate>([](TFormRotate& form) {
        form.SpinAngle->setValue(30);
        form.accept();
    });
    ASSERT_TRUE(Run(TActionId::actImgRotate));
    ASSERT_EQ(Stack().Selection->Angle, 30);
    ExpectOutlineOnly("turned 30 degrees", Shown(), true);
}

} // namespace
} // namespace vell
