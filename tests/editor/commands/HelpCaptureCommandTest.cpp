// The Help commands on the main window with the version check against a loopback HTTPS server, and the
// Capture commands where there is no X11 display.
#include "CommandTestSupport.h"
#include "Eventually.h"
#include "TlsTestServer.h"
#include "editor/pipelines/UpdateCheck.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

#include <QAction>
#include <QDateTime>

namespace vell {
namespace {

class HelpCommands : public test::EditorWithCommands {
protected:
    void SetUp() override {
        test::EditorWithCommands::SetUp();
        // Only the check's own messages count; a later main window finds a backup folder set.
        Messages.Messages.clear();
        WriteSettingString("Common", "BackupFolder", test::FreshScratchFolder("help_backup"));
        if (const std::string why = Server.Start(); !why.empty()) GTEST_SKIP() << why;
        WriteSettingString("Common", UpdateServerKey, Server.Address().toStdString());
        // The test program has no browser beside it: its version counts as none, which "0" equals.
        Answer(GetAppVersionText());
    }
    void Answer(const std::string& editor) {
        Server.Body =
            QByteArray::fromStdString("[Shareware]\r\nVellumar=" + editor + "\r\nVellBrowser=0\r\n");
    }
    std::string Stamp() { return ReadSettingString("Common", "LastCheckUpdate", ""); }

    test::TlsTestServer Server;
    test::RecordingMessages Messages{mrNo};
};

TEST_F(HelpCommands, CheckForUpdateSaysUpToDateOrAsks) {
    Form->show();
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actHelpCheckUpdate));
    ASSERT_TRUE(test::Eventually([&] { return !Messages.Messages.empty(); }, 10000));
    EXPECT_EQ(Messages.Messages[0].Text, "Your version is up to date.");
    const QDateTime stamped = QDateTime::fromString(QString::fromStdString(Stamp()), Qt::ISODate);
    ASSERT_TRUE(stamped.isValid()) << Stamp();
    EXPECT_LT(std::abs(stamped.secsTo(QDateTime::currentDateTime())), 60);

    Messages.Messages.clear();
    Answer("999.0.0");
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actHelpCheckUpdate));
    ASSERT_TRUE(test::Eventually([&] { return !Messages.Messages.empty(); }, 10000));
    EXPECT_EQ(Messages.Messages[0].Buttons, mbYesNo);
    EXPECT_EQ(Messages.Messages[0].Text, LangString("Message", "NewVersionIsAvailable"));

    // Not the version text: said, and the last check keeps its time.
    Messages.Messages.clear();
    WriteSettingString("Common", "LastCheckUpdate", "2020-01-01T00:00:00Z");
    Server.Mode = test::TlsTestServer::TMode::NotFound;
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actHelpCheckUpdate));
    ASSERT_TRUE(test::Eventually([&] { return !Messages.Messages.empty(); }, 10000));
    EXPECT_EQ(Messages.Messages[0].Text, LangString("Message", "DownloadFailed"));
    EXPECT_EQ(Stamp(), "2020-01-01T00:00:00Z");
}

TEST_F(HelpCommands, StartUpCheckRunsOnceADayAndSilently) {
    AppSettings.CheckUpdate = true;
    const QDateTime now = QDateTime::currentDateTime();
    WriteSettingString("Common", "LastCheckUpdate", UpdateCheckStamp(now.addSecs(-11 * 3600)));
    Form->show();
    QTest::qWait(300);
    EXPECT_EQ(Server.Requests, 0);

    // A day later a second main window checks, says nothing about an equal version, and stamps the time.
    Form.reset();
    WriteSettingString("Common", "LastCheckUpdate", UpdateCheckStamp(now.addSecs(-25 * 3600)));
    Form = std::make_unique<TFormMain>();
    Form->show();
    ASSERT_TRUE(
        test::Eventually([&] { return Stamp() != UpdateCheckStamp(now.addSecs(-25 * 3600)); }, 10000));
    EXPECT_EQ(Server.Requests, 1);
    EXPECT_TRUE(Messages.Messages.empty());
}

TEST_F(HelpCommands, AMissingHelpFileIsSaid) {
    // The source tree's language names a help file the test program's folder does not have.
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actHelpCont));
    ASSERT_EQ(Messages.Messages.size(), 1u);
    EXPECT_NE(Messages.Messages[0].Text.find(LangString("Lang", "Help")), std::string::npos);
}

using CaptureCommands = test::EditorWithCommands;

TEST_F(CaptureCommands, NeedAnX11Display) {
    // The offscreen platform, like Wayland, has neither a screen to take nor a global key.
    Form->ActionListUpdate();
    for (TActionId id : {TActionId::actCapScreen, TActionId::actCapWindow, TActionId::actCapHotkey}) {
        ASSERT_TRUE(Form->Commands().IsRegistered(id));
        EXPECT_FALSE(Form->Action(id)->isEnabled());
    }
    EXPECT_TRUE(Form->Action(TActionId::actHelpAbout)->isEnabled());
}

} // namespace
} // namespace vell
