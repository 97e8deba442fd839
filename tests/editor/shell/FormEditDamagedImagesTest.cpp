// Damaged TGA, BMP and icon files opened in the editor: a file that cannot be read is refused with its
// reason, one read in part opens and says in a box what was lost, a whole one opens without a word.
#include "editor/shell/FormEdit.h"

#include "../../formats/DamagedImagesSupport.h"
#include "../EditorTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormMain.h"
#include "formats/OpenDispatcher.h"
#include "services/Lang.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace vell {
namespace {

TEST(FormEditDamagedImages, ShortColourTablesAndDamagedFootersAndIconEntriesAreNamed) {
    const std::string dir = test::FreshScratchFolder("formeditdamaged");
    test::StartFreshEditor(dir + "/backup");
    RegisterFileReaders();
    TDocumentFile::SetUntitledCounter(1);
    test::RecordingMessages messages;
    TFormMain form;
    form.show();
    int32_t n = 0;
    for (const test::TDamagedImage& c : test::DamagedImages()) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir + "/image" + std::to_string(++n) + "." + c.Ext;
        test::WriteFileBytes(path, c.Bytes);
        messages.Messages.clear();
        const size_t windows = form.EditWindows().size();
        const bool opened = form.OpenImageFile(path);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(opened, c.Error.empty());
        if (c.Error.empty() && c.Loss.empty()) {
            EXPECT_TRUE(messages.Messages.empty());
            continue;
        }
        ASSERT_EQ(messages.Messages.size(), 1u);
        const test::TRecordedMessage& m = messages.Messages[0];
        if (!c.Error.empty()) {
            EXPECT_EQ(m.Text.rfind(path + " cannot be read.\r\n" + c.Error, 0), 0u) << m.Text;
            EXPECT_EQ(form.EditWindows().size(), windows);
            continue;
        }
        EXPECT_EQ(m.Icon, miWarning);
        EXPECT_EQ(m.Text.rfind(path + " could not be read whole: " + c.Loss, 0), 0u) << m.Text;
        ASSERT_EQ(form.EditWindows().size(), windows + 1);
        EXPECT_EQ(TFormEdit::Of(form.EditWindows().back())->CurrentLayers()->GetWidth(), c.Width);
    }
    LangManager.reset();
}

} // namespace
} // namespace vell
