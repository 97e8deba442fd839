// The desktop calls on a desktop that has nothing to offer (no session bus, no helper programs): every
// call ends in a box naming what could not be opened, never in silence.
#include "browser/DesktopCalls.h"

#include "BrowseTestSupport.h"
#include "TestSupport.h"

#include <QObject>

#include <gtest/gtest.h>

#include <filesystem>

using namespace vell;
using namespace vell::test;

namespace {

class DesktopCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserEnvironment();
        StartLanguage();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("PATH", QByteArray::fromStdString(NoPrograms.Path()));
        WriteBmp(Dir.File("pic.bmp"), 4, 4);
    }
    void TearDown() override { qputenv("PATH", SavedPath); }

    QByteArray SavedPath = qgetenv("PATH");
    TempDir NoPrograms;
    TempDir Dir;
    RecordingMessages Messages;
};

TEST_F(DesktopCallsTest, ShowInFolderFallsBackToOpeningTheFolder) {
    // A file is shown in its folder; a folder is opened itself.
    const std::string sub = Dir.File("sub");
    std::filesystem::create_directory(sub);
    // A name that is not UTF-8 is shown in its folder all the same.
    WriteBmp(Dir.File("bad\xFF\xFE.bmp"), 4, 4);
    for (const auto& [path, opened] : {std::pair{Dir.File("pic.bmp"), Dir.Path()}, std::pair{sub, sub},
                                       std::pair{Dir.File("bad\xFF\xFE.bmp"), Dir.Path()}}) {
        Messages.Messages.clear();
        QObject context;
        ShowInFolder(path, &context);
        ASSERT_TRUE(Eventually([&] { return !Messages.Messages.empty(); }, 5000)) << path;
        const std::string& text = Messages.Messages[0].Text;
        EXPECT_NE(text.find("No program"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.find('\n') + 1), opened);
    }
}

TEST_F(DesktopCallsTest, AFileThatIsGoneIsNeitherOpenedNorHandedToTheEditor) {
    const std::string gone = Dir.File("gone.bmp");
    EXPECT_FALSE(OpenWithDesktop(gone));
    EXPECT_FALSE(StartEditor(gone));
    ASSERT_EQ(Messages.Messages.size(), 2u);
    for (const TRecordedMessage& message : Messages.Messages)
        EXPECT_EQ(message.Text, "The file no longer exists:\n" + gone);
    // One that is there but has no program says that instead.
    Messages.Messages.clear();
    EXPECT_FALSE(OpenWithDesktop(Dir.File("pic.bmp")));
    ASSERT_EQ(Messages.Messages.size(), 1u);
    EXPECT_EQ(Messages.Messages[0].Text, "No program is set up to open this:\n" + Dir.File("pic.bmp"));
}

} // namespace
