/*
 * Checks that cached clipboard answers are reused while the clipboard stays the same and dropped
 * once it changes. The changes come from two sides: the program's own ClipboardSetData and
 * ClipboardClear, and writes made directly through QClipboard, which stand for other programs. The
 * fixture clears the clipboard before and after a test, so that no content carries over.
 */
#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "GuiAppSupport.h"

namespace vell {
namespace {

class ClipboardCache : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::EnsureGuiApp()) GTEST_SKIP() << "no GUI application";
        ClipboardClear();
    }
    void TearDown() override { ClipboardClear(); }

    // Another program takes the clipboard: only dataChanged tells us.
    static void ForeignWrite(const QString& mime, const QByteArray& data) {
        // Not deleted here: QClipboard takes ownership of the data it is given.
        auto* mimeData = new QMimeData;
        mimeData->setData(mime, data);
        QGuiApplication::clipboard()->setMimeData(mimeData);
    }
};

TEST_F(ClipboardCache, ChecksRunOncePerChangeOfTheClipboard) {
    // Counts real evaluations, which shows whether an answer came from the cache. A negative
    // answer must be kept too: the second call below leaves the count at 1.
    int asked = 0;
    auto check = [&asked] {
        ++asked;
        return ClipboardHasFormat(ClipFormatRGB);
    };
    EXPECT_FALSE(ClipboardCachedCheck("colours", check));
    EXPECT_FALSE(ClipboardCachedCheck("colours", check));
    EXPECT_EQ(asked, 1);

    // Our own write.
    ClipboardSetData({{ClipFormatRGB, {1, 2, 3}}});
    EXPECT_TRUE(ClipboardCachedCheck("colours", check));
    EXPECT_TRUE(ClipboardCachedCheck("colours", check));
    EXPECT_EQ(asked, 2);

    // Another program's write.
    ForeignWrite("text/plain", "hello");
    EXPECT_FALSE(ClipboardCachedCheck("colours", check));
    EXPECT_EQ(asked, 3);

    ClipboardClear();
    EXPECT_FALSE(ClipboardCachedCheck("colours", check));
    EXPECT_EQ(asked, 4);
}

TEST_F(ClipboardCache, FormatAnswersFollowEveryWriter) {
    const uint64_t changes = ClipboardChangeCount();
    EXPECT_FALSE(ClipboardHasFormatCached(ClipFormatFrames));
    EXPECT_FALSE(ClipboardHasFormatCached(ClipFormatDIB));

    // Uses the MIME name the program gives this format, so the block is recognised though it was
    // written from outside.
    ForeignWrite(QString::fromStdString(ClipboardMimeName(ClipFormatFrames)), "block");
    EXPECT_TRUE(ClipboardHasFormatCached(ClipFormatFrames));
    EXPECT_FALSE(ClipboardHasFormatCached(ClipFormatDIB));
    // Only growth is required, not a certain number of steps per write.
    EXPECT_GT(ClipboardChangeCount(), changes);

    // A foreign picture counts as a bitmap.
    auto* picture = new QMimeData;
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(picture);
    EXPECT_FALSE(ClipboardHasFormatCached(ClipFormatFrames));
    EXPECT_TRUE(ClipboardHasFormatCached(ClipFormatDIB));

    // A write replaces the whole content, so the picture's bitmap answer must turn false as well.
    ClipboardSetData({{ClipFormatLayer, {7}}});
    EXPECT_TRUE(ClipboardHasFormatCached(ClipFormatLayer));
    EXPECT_FALSE(ClipboardHasFormatCached(ClipFormatDIB));
}

} // namespace
} // namespace vell
