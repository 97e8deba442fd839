/*
 * Drag and drop events made by hand are sent to a widget that a TFileDrop has hooked, and the
 * OnFileDrop calls that follow are recorded. Dropping has two stages: the events are accepted or
 * refused at once, and the handler runs later from the event loop. A check on the handler
 * therefore needs processEvents first. The tests cover which files are reported, what happens when
 * the window or control goes away in between, and how errors are shown.
 */
#include "widgets/FileDrop.h"

#include "../editor/EditorTestSupport.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

namespace vell {
namespace {

// What one OnFileDrop call passed on, kept so that a test can check it afterwards.
struct TDrop {
    int Num = 0;
    std::vector<std::string> Files;
    QPoint At;
};

// Sends a drag-enter and a drop of urls to target; true when the enter was accepted.
bool Drop(QWidget& target, const QList<QUrl>& urls, QPoint at = QPoint(7, 9)) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    // Sent even when the enter was refused, which a real drag would not do. The tests can so check
    // that a refused drop reports no files either.
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    // The files are reported from the event loop, after the drop's own handling.
    QCoreApplication::processEvents();
    return enter.isAccepted();
}

TEST(FileDrop, OneEventWithEveryLocalFileInOrderAndNamesKeptWhole) {
    test::EditorApplication();
    QWidget window;
    TFileDrop drop(&window);
    std::vector<TDrop> seen;
    drop.OnFileDrop = [&](QObject*, int num, const std::vector<std::string>& files, int x, int y) {
        seen.push_back({num, files, QPoint(x, y)});
    };
    // The constructor alone hooks the window and turns its drops on.
    EXPECT_EQ(drop.HookedWindow(), &window);
    EXPECT_TRUE(window.acceptDrops());

    // Longer than the 255 bytes a file name may have on common Linux file systems, so the path has
    // to be passed on without the file being there.
    const std::string longName = "/tmp/" + std::string(300, 'n') + ".png";
    // A name that is not UTF-8 comes as the desktop's file managers send it, its bytes percent-encoded.
    const std::string odd = "/tmp/d\xe9j\xe0 \xff.png";
    // Five addresses, of which the web one is left out, so four files in the order given. In the
    // percent-encoded one %E9 must come back as the single byte E9. Such bytes are not valid UTF-8
    // and would be lost on a way through QString.
    EXPECT_TRUE(Drop(window, {QUrl::fromLocalFile(QStringLiteral("/tmp/a b.png")),
                              QUrl(QStringLiteral("https://example.invalid/x.png")),
                              QUrl::fromLocalFile(QString::fromStdString(longName)),
                              QUrl(QStringLiteral("file:///tmp/d%E9j%E0%20%FF.png")),
                              QUrl::fromLocalFile(QStringLiteral("/tmp/c.vel"))}));
    // Stops the test here if no call came, as seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Num, 4);
    EXPECT_EQ(seen[0].Files, (std::vector<std::string>{"/tmp/a b.png", longName, odd, "/tmp/c.vel"}));
    EXPECT_EQ(seen[0].At, QPoint(7, 9));

    // Only web addresses: nothing to open, the drop is refused.
    EXPECT_FALSE(Drop(window, {QUrl(QStringLiteral("https://example.invalid/y.png"))}));
    EXPECT_EQ(seen.size(), 1u);

    // Accept off stops drops without unhooking.
    drop.SetAccept(false);
    EXPECT_FALSE(Drop(window, {QUrl::fromLocalFile(QStringLiteral("/tmp/d.png"))}));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(drop.HookedWindow(), &window);
    drop.SetAccept(true);
    Drop(window, {QUrl::fromLocalFile(QStringLiteral("/tmp/d.png"))});
    EXPECT_EQ(seen.size(), 2u);
}

// The drop is answered first; the files follow from the event loop, so a box the handler raises is not
// inside the drop's handling, and a window gone by then gets nothing.
TEST(FileDrop, TheFilesFollowOnceTheDropIsOver) {
    test::EditorApplication();
    int count = 0;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/g.png"))});
    // Unlike Drop above, this leaves the event loop alone and returns whether the drop itself was
    // accepted, so a test can look between the two stages.
    const auto drop = [&data](QWidget& target) {
        QDragEnterEvent enter(QPoint(3, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &enter);
        QDropEvent event(QPointF(3, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &event);
        return event.isAccepted();
    };
    QWidget window;
    TFileDrop files(&window);
    files.OnFileDrop = [&](QObject*, int, const std::vector<std::string>&, int, int) { ++count; };
    EXPECT_TRUE(drop(window));
    // The drop has been accepted but the handler has not run yet.
    EXPECT_EQ(count, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(count, 1);

    // On the heap, so that it can be deleted while its files are still waiting to be reported.
    auto* gone = new QWidget;
    auto* goneFiles = new TFileDrop(gone);
    goneFiles->OnFileDrop = [&](QObject*, int, const std::vector<std::string>&, int, int) { ++count; };
    EXPECT_TRUE(drop(*gone));
    delete gone;
    QCoreApplication::processEvents();
    // Still the 1 from the first window: the waiting report went with the deleted one.
    EXPECT_EQ(count, 1);
}

TEST(FileDrop, AControlTakesTheDropsAndTakesThemAwayWhenItGoes) {
    test::EditorApplication();
    QWidget window;
    TFileDrop drop(&window);
    int count = 0;
    drop.OnFileDrop = [&](QObject*, int, const std::vector<std::string>&, int, int) { ++count; };
    auto* control = new QWidget(&window);
    drop.SetControl(control);
    EXPECT_EQ(drop.HookedWindow(), control);
    // The hook moves rather than doubles, so the window itself stops taking drops.
    EXPECT_FALSE(window.acceptDrops());
    Drop(*control, {QUrl::fromLocalFile(QStringLiteral("/tmp/e.png"))});
    EXPECT_EQ(count, 1);
    // Deleting a child also takes it out of its parent, so window does not delete it again. The
    // drop object must notice and keep no dangling pointer.
    delete control;
    EXPECT_EQ(drop.GetControl(), nullptr);
    EXPECT_FALSE(drop.GetAccept());
}

TEST(FileDrop, ErrorsOfTheHandlerAreShownAndNoWindowToHookIsAnError) {
    test::EditorApplication();
    test::RecordingMessages messages;
    QWidget window;
    TFileDrop drop(&window);
    drop.OnFileDrop = [](QObject*, int, const std::vector<std::string>&, int, int) {
        // The handler is called from the event loop, and Qt does not support exceptions passing
        // through that. The error has to be caught on the way and shown as a message.
        throw EVellError("cannot open");
    };
    Drop(window, {QUrl::fromLocalFile(QStringLiteral("/tmp/f.png"))});
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].Text, "cannot open");
    EXPECT_EQ(messages.Messages[0].Caption, "Vellumar");

    QWidget child(&window);
    TFileDrop orphan(&child);
    // With a child widget as its owner the constructor hooks nothing and does not throw. Only the
    // explicit HookWindow call below reports the error.
    EXPECT_EQ(orphan.HookedWindow(), nullptr);
    try {
        orphan.HookWindow();
        // Reached only if nothing was thrown. An exception of another type passes the catch and
        // fails the test as well.
        FAIL();
    } catch (const EFileDropError& e) {
        EXPECT_STREQ(e.what(), "Invalidate Window Handle in FileDrop");
    }
}

} // namespace
} // namespace vell
