// The Help commands on the main window with the version check against a loopback HTTPS server, and the
// Capture commands where there is no X11 display.
#include "CommandTestSupport.h"
#include "Eventually.h"
#include "TestSupport.h"
#include "TlsTestServer.h"
#include "editor/pipelines/ScriptParser.h"
#include "editor/pipelines/UpdateCheck.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

#include <QAction>
#include <QDateTime>
#include <QDir>

#include <filesystem>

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

class HelpContents : public test::EditorWithCommands {
protected:
    void SetUp() override {
        test::EditorWithCommands::SetUp();
        // Only the command's own messages count, not the first start's notice.
        Messages.Messages.clear();
    }
    test::RecordingMessages Messages{mrOk};
};

// A stand-in for the desktop's opener on the PATH: it notes the file it is asked to open and ends with
// the exit code given.
class TFakeOpener {
public:
    explicit TFakeOpener(int code) : FFolder(test::FreshScratchFolder("help_opener")), FPath(qgetenv("PATH")) {
        FRecord = FFolder + "/opened.txt";
        const std::string script = FFolder + "/xdg-open";
        test::WriteFileBytes(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + FRecord + "'\nexit " +
                                         std::to_string(code) + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString(FFolder) + ":" + FPath);
    }
    ~TFakeOpener() { qputenv("PATH", FPath); }
    TFakeOpener(const TFakeOpener&) = delete;
    TFakeOpener& operator=(const TFakeOpener&) = delete;
    std::string Opened() const {
        return std::filesystem::exists(FRecord) ? test::ReadFileBytes(FRecord) : std::string();
    }
    void Forget() const { std::filesystem::remove(FRecord); }

private:
    std::string FFolder;
    QByteArray FPath;
    std::string FRecord;
};

// Help > Contents opens the help file the language names from the program's shared files, a page that
// describes every script command; a language naming a file that is not there says so.
TEST_F(HelpContents, OpensTheLanguagesHelpFile) {
    const TFakeOpener opener(0);
    for (int32_t language : {LangEnglish, LangJapanese}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(LangManager->LoadLanguage(language));
        opener.Forget();
        ASSERT_TRUE(Form->ExecuteAction(TActionId::actHelpCont));
        ASSERT_TRUE(test::Eventually([&] { return !opener.Opened().empty(); }, 5000));
        const std::filesystem::path expected = ProgramShareFolder() + LangString("Lang", "Help");
        ASSERT_TRUE(std::filesystem::is_regular_file(expected)) << expected;
        EXPECT_EQ(opener.Opened(), std::filesystem::canonical(expected).string());
        const std::string page = test::ReadFileBytes(opener.Opened());
        for (const std::string& command : ScriptCommandNames())
            EXPECT_NE(page.find(command), std::string::npos) << command;
    }
    // The opener said it could: nothing to tell.
    QTest::qWait(200);
    EXPECT_TRUE(Messages.Messages.empty());

    const std::string langFolder = test::FreshScratchFolder("help_lang");
    std::string english = test::ReadFileBytes(std::string(VELL_SOURCE_DIR) + "/data/lang/english.ini");
    const size_t at = english.find("Help=help/english/index.html");
    ASSERT_NE(at, std::string::npos);
    english.replace(at, 28, "Help=help/english/gone.html");
    test::WriteFileBytes(langFolder + "/english.ini", english);
    LangManager = std::make_unique<TLangManager>(langFolder);
    LangManager->LoadLanguage(LangEnglish);
    opener.Forget();
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actHelpCont));
    ASSERT_EQ(Messages.Messages.size(), 1u);
    // The full path and why, so that the user can look for the file by hand.
    const std::string gone =
        QDir::cleanPath(QString::fromStdString(ProgramShareFolder() + "help/english/gone.html"))
            .toStdString();
    EXPECT_EQ(Messages.Messages[0].Text,
              "The help file cannot be opened:\r\n" + gone + "\r\nThe file does not exist.");
    QTest::qWait(200);
    EXPECT_TRUE(opener.Opened().empty()); // nothing else opened
}

// An opener that is there but cannot open the file (a desktop without a browser) ends with an error:
// the message names the file's full path and why, and the interface never waited for it.
TEST_F(HelpContents, AnOpenerThatFailsIsReportedWithThePathAndItsExitCode) {
    const TFakeOpener opener(3);
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actHelpCont));
    ASSERT_TRUE(test::Eventually([&] { return !Messages.Messages.empty(); }, 5000));
    ASSERT_EQ(Messages.Messages.size(), 1u);
    const std::string file = std::filesystem::canonical(ProgramShareFolder() + LangString("Lang", "Help")).string();
    EXPECT_EQ(opener.Opened(), file);
    const std::string& text = Messages.Messages[0].Text;
    EXPECT_EQ(text.rfind("The help file cannot be opened:\r\n" + file + "\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("/xdg-open) could not open it: it ended with code 3."), std::string::npos) << text;
    EXPECT_EQ(Messages.Messages[0].Icon, miWarning);
}

// Without a program that opens HTML, the message names the file's full path and the reason, in the
// interface language.
TEST_F(HelpContents, WithoutAViewerNamesTheFullPathAndWhy) {
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    struct TRestore {
        QByteArray Path, Browser;
        ~TRestore() {
            qputenv("PATH", Path);
            if (Browser.isEmpty())
                qunsetenv("BROWSER");
            else
                qputenv("BROWSER", Browser);
        }
    } restore{path, browser};
    qputenv("PATH", QByteArray::fromStdString(test::FreshScratchFolder("help_no_programs")));
    qunsetenv("BROWSER");
    for (int32_t language : {LangEnglish, LangJapanese}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(LangManager->LoadLanguage(language));
        Messages.Messages.clear();
        ASSERT_TRUE(Form->ExecuteAction(TActionId::actHelpCont));
        ASSERT_EQ(Messages.Messages.size(), 1u);
        const std::string file =
            std::filesystem::canonical(ProgramShareFolder() + LangString("Lang", "Help")).string();
        std::string expected = LangString("Message", "HelpNotFound");
        expected.replace(expected.find("%s"), 2, file);
        expected.replace(expected.find("%s"), 2, LangString("Message", "HelpNoViewer"));
        EXPECT_EQ(Messages.Messages[0].Text, expected);
    }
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
