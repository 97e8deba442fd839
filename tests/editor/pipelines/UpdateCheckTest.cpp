// The version check against a TLS server on the loopback interface, with a certificate authority made
// for the test (the client keeps its default certificate checks and only learns to trust that one),
// and the help file checks.
#include "editor/pipelines/UpdateCheck.h"
#include "GuiAppSupport.h"
#include "TestSupport.h"
#include "TlsTestServer.h"
#include "editor/pipelines/HelpFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrlQuery>

#include <filesystem>
#include <memory>
#include <optional>

namespace vell {
namespace {

using test::TempDir;

// The table also fixes the lenient cases: leading zeros don't count ("2.9.1" equals "2.09.01"), a
// missing part counts as zero ("2.09" equals "2.09.00"), and so does a part that is no number
// ("2.x.1" equals "2.0.1"). An empty text is older than "0.00.01".
TEST(VersionText, ComparesPartsAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } const cases[] = {
        {"2.09.01", "2.09.02", -1},
        {"2.09.01", "2.09.01", 0},
        {"2.09.02", "2.09.01", 1},
        // Past 99 a part must not be read as digits of the next one.
        {"2.100.00", "2.99.99", 1},
        {"2.09.100", "2.10.00", -1},
        {"10.0.0", "9.99.99", 1},
        {"2.9.1", "2.09.01", 0},
        {"2.09", "2.09.00", 0},
        {"", "0.00.01", -1},
        {"2.x.1", "2.0.1", 0},
        {"1.0", "1.0.1", -1},
    };
    for (const Case& c : cases) {
        const int got = CompareVersionText(c.a, c.b);
        // Reduces the result to its sign, so the comparison is free to return other magnitudes: 7
        // gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    }
}

TEST(VersionText, AnswerNeedsBothKeys) {
    // The text carries a comment line, a section header, CRLF line ends and a blank after 2.10.00;
    // the values below must come out without the blank or the line end.
    const TVersionAnswer good =
        ParseVersionAnswer("; versions\r\n[Shareware]\r\nVellumar=2.10.00 \r\nVellBrowser=1.02.03\r\n");
    EXPECT_TRUE(good.Valid);
    EXPECT_EQ(good.Editor, "2.10.00");
    EXPECT_EQ(good.Browser, "1.02.03");
    EXPECT_FALSE(ParseVersionAnswer("[Shareware]\nVellumar=2.10.00\n").Valid);
    EXPECT_FALSE(ParseVersionAnswer("<html><body>Not found</body></html>").Valid);
    EXPECT_EQ(JudgeVersionAnswer(good, "2.10.00", "1.02.03"), TUpdateOutcome::UpToDate);
    // Equal editor versions are not enough: an empty browser version compares as older than
    // 1.02.03, so the answer still counts as new.
    EXPECT_EQ(JudgeVersionAnswer(good, "2.10.00", ""), TUpdateOutcome::NewVersion);
    EXPECT_EQ(JudgeVersionAnswer(good, "2.09.99", "1.02.03"), TUpdateOutcome::NewVersion);
}

TEST(VersionText, QueryAndDailyStamp) {
    const QDateTime now = QDateTime::fromString("2026-03-04T05:06:07Z", Qt::ISODate);
    // The base ends in a slash and has a folder and a port of its own: the path must join with a
    // single slash, and the port must survive.
    const QUrl url = UpdateQueryUrl("https://updates.test:8443/base/", now);
    EXPECT_EQ(url.path(), "/base/files/version.txt");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(QUrlQuery(url).queryItemValue("t"), "2026-03-04T05:06:07Z");
    // Plain http and local files give an invalid address instead of a query.
    EXPECT_FALSE(UpdateQueryUrl("http://updates.test", now).isValid());
    EXPECT_FALSE(UpdateQueryUrl("file:///etc/passwd", now).isValid());

    const std::string stamp = UpdateCheckStamp(now);
    // Not due after 11 hours, due after 25: the interval lies somewhere between, and the test
    // leaves the exact limit open.
    EXPECT_FALSE(UpdateCheckDue(stamp, now.addSecs(11 * 3600)));
    EXPECT_TRUE(UpdateCheckDue(stamp, now.addSecs(25 * 3600)));
    // A stamp from a clock that was ahead must not stop the checks.
    EXPECT_TRUE(UpdateCheckDue(stamp, now.addSecs(-3600)));
    // A stamp that is empty or in another format counts as due, even when its date is that of now.
    EXPECT_TRUE(UpdateCheckDue("", now));
    EXPECT_TRUE(UpdateCheckDue("2026/03/04 5:06", now));
}

TEST(HelpFile, StaysInsideTheProgramFolderAndIsADocument) {
    TempDir dir;
    // The program folder lies one level below the temporary one, so that outside.html can be a
    // real file beside it: the "../" cases then fail for their place and not because nothing is
    // there.
    const std::string program = dir.File("program");
    std::filesystem::create_directories(program + "/help/english");
    test::WriteFileBytes(program + "/help/english/index.html", "<html></html>");
    // The capital extension checks that the type test ignores case.
    test::WriteFileBytes(program + "/help/manual.PDF", "%PDF");
    test::WriteFileBytes(program + "/Vell", "#!/bin/sh\n");
    test::WriteFileBytes(dir.File("outside.html"), "<html></html>");
    // Both links have an accepted name and lie in the help folder, so they can be told apart from
    // real help files only by following them to their targets.
    std::filesystem::create_symlink(dir.File("outside.html"), program + "/help/link.html");
    std::filesystem::create_symlink("/bin/sh", program + "/help/shell.html");

    struct Case {
        const char* name;
        THelpFileError error;
    } const cases[] = {
        {"help/english/index.html", THelpFileError::None},
        {"help\\english\\index.html", THelpFileError::None},
        {"help/manual.PDF", THelpFileError::None},
        {"", THelpFileError::Empty},
        {"help/english/missing.html", THelpFileError::Missing},
        {"help/english", THelpFileError::Missing},
        {"Vell", THelpFileError::WrongType},
        {"../outside.html", THelpFileError::Outside},
        {"help/../../outside.html", THelpFileError::Outside},
        {"/bin/sh", THelpFileError::Outside},
        {"help/link.html", THelpFileError::Outside},
        {"help/shell.html", THelpFileError::Outside},
    };
    for (const Case& c : cases) {
        const THelpFile help = ResolveHelpFile(program, c.name);
        EXPECT_EQ(help.Error, c.error) << c.name;
        // The path is filled exactly when there is no error, so a caller can't pick up the path of
        // a refused file.
        EXPECT_EQ(help.Path.empty(), c.error != THelpFileError::None) << c.name;
    }
    // A trailing slash on the program folder must make no difference. The expected path is
    // canonical because the temporary folder may itself be reached through a link.
    EXPECT_EQ(ResolveHelpFile(program + "/", "help/english/index.html").Path,
              std::filesystem::canonical(program + "/help/english/index.html").string());
}

// ---- against a server ----------------------------------------------------------------------

// Runs the event loop until done holds or ms pass; whether it held.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so that a condition met during the last round of events counts even if the
    // time has run out.
    return done();
}

class UpdateServer : public ::testing::Test {
protected:
    using TMode = test::TlsTestServer::TMode;

    static void SetUpTestSuite() { test::EnsureGuiApp(); }

    void SetUp() override {
        // Start returns an empty text on success and otherwise the reason; a skip here keeps the
        // test body from running.
        if (const std::string why = Server.Start(); !why.empty()) GTEST_SKIP() << why;
        Server.Body = "[Shareware]\r\nVellumar=2.09.01\r\nVellBrowser=1.00.00\r\n";
    }

    // Runs one check to its end. The installed versions passed are those in the body set by SetUp,
    // so an unchanged server means UpToDate. Without a callback within 10 seconds the result stays
    // empty, which equals no outcome and fails the caller's comparison.
    std::optional<TUpdateOutcome> Check(TUpdateCheck& check, const char* host = "localhost") {
        std::optional<TUpdateOutcome> outcome;
        const QUrl url = UpdateQueryUrl(Server.Address(host), QDateTime::currentDateTime());
        EXPECT_TRUE(check.Start(url, "2.09.01", "1.00.00",
                                [&outcome](TUpdateOutcome o, const TVersionAnswer&) { outcome = o; }));
        WaitFor([&] { return outcome.has_value(); }, 10000);
        return outcome;
    }

    test::TlsTestServer Server;
};

TEST_F(UpdateServer, EqualVersionIsUpToDateAndNewerAsks) {
    TUpdateCheck check;
    EXPECT_EQ(Check(check), TUpdateOutcome::UpToDate);
    EXPECT_TRUE(Server.Target.startsWith("/files/version.txt?t=")) << Server.Target.constData();
    EXPECT_FALSE(check.Busy());

    Server.Body = "[Shareware]\r\nVellumar=2.09.02\r\nVellBrowser=1.00.00\r\n";
    EXPECT_EQ(Check(check), TUpdateOutcome::NewVersion);

    // The server was reached but gave no version text, so this is BadAnswer and not NoConnection.
    Server.Mode = TMode::NotFound;
    EXPECT_EQ(Check(check), TUpdateOutcome::BadAnswer);
}

TEST_F(UpdateServer, CertificateForAnotherNameIsNoConnection) {
    // The certificate names only localhost: the default checks refuse it for the same server by address.
    TUpdateCheck check;
    EXPECT_EQ(Check(check, "127.0.0.1"), TUpdateOutcome::NoConnection);
    // The connection must fail before the request is sent, so the server has seen no target.
    EXPECT_TRUE(Server.Target.isEmpty());
}

TEST_F(UpdateServer, SilentServerTimesOutWhileTheLoopRuns) {
    Server.Mode = TMode::Silent;
    TUpdateCheck check;
    // Far below the 10 seconds Check waits, so the outcome comes from the check's own timeout. At
    // 20 ms a tick, an idle machine would see about 20 ticks in that time.
    check.SetTimeout(400);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(Check(check), TUpdateOutcome::NoConnection);
    EXPECT_LT(timer.elapsed(), 8000);
    // The loop kept running all along (a blocked loop would see at most one tick; a busy machine may
    // let it see only a few).
    EXPECT_GE(ticks, 3);
}

TEST_F(UpdateServer, OversizedAnswerIsCapped) {
    Server.Mode = TMode::Huge;
    TUpdateCheck check;
    EXPECT_EQ(Check(check), TUpdateOutcome::BadAnswer);
}

// Needs no server and so doesn't use the fixture, which is why it sets up the application itself.
TEST(UpdateCheck, InvalidAddressFinishesFromTheLoop) {
    ASSERT_TRUE(test::EnsureGuiApp());
    TUpdateCheck check;
    std::optional<TUpdateOutcome> outcome;
    ASSERT_TRUE(check.Start(QUrl(), "1", "1", [&](TUpdateOutcome o, const TVersionAnswer&) { outcome = o; }));
    // Start accepts the invalid address but must not call back from inside itself: the caller
    // hears of the failure once the event loop runs.
    EXPECT_FALSE(outcome.has_value());
    // The first check is still pending, so a second start is refused.
    EXPECT_FALSE(check.Start(QUrl(), "1", "1", {}));
    ASSERT_TRUE(WaitFor([&] { return outcome.has_value(); }, 2000));
    EXPECT_EQ(*outcome, TUpdateOutcome::NoConnection);
}

} // namespace
} // namespace vell
