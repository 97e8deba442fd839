// The program itself, started as a user would: script mode without any display, and the way out of a
// start without a display.
#include "../EditorTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace vell {
namespace {

struct TRun {
    int Code = -1;
    QString Err;
};

TRun RunVell(const QStringList& args, bool offscreen, const QString& program = QStringLiteral(VELL_BIN_DIR "/Vell")) {
    test::EditorApplication();
    QProcess vell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (offscreen) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    vell.setProcessEnvironment(env);
    vell.start(program, args);
    TRun run;
    if (!vell.waitForFinished(30000)) {
        vell.kill();
        vell.waitForFinished();
        return run;
    }
    run.Code = vell.exitStatus() == QProcess::NormalExit ? vell.exitCode() : -1;
    run.Err = QString::fromUtf8(vell.readAllStandardError());
    return run;
}

QStringList WorkFolders() {
    return QDir(QString::fromStdString(test::ScratchRoot() + "/data/Orvandel/Vellumar"))
        .entryList({QStringLiteral("work_*")}, QDir::Dirs);
}

TEST(Program, ScriptModeRunsWithoutADisplayAndReportsAMissingScript) {
    const TRun run = RunVell({QStringLiteral("-c/tmp/no-such-vell-job.txt")}, false);
    EXPECT_EQ(run.Code, 1);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("Script source file is not found"))) << run.Err.toStdString();
    EXPECT_TRUE(WorkFolders().isEmpty());

    const TRun japanese = RunVell({QStringLiteral("/japanese"), QStringLiteral("-cno-such-vell-job.txt")}, false);
    EXPECT_EQ(japanese.Code, 1);
    EXPECT_TRUE(japanese.Err.contains(QStringLiteral("スクリプトファイル"))) << japanese.Err.toStdString();
}

TEST(Program, WithoutADisplayTheEditorSaysSoInsteadOfCrashing) {
    const TRun run = RunVell({}, false);
    EXPECT_EQ(run.Code, 1);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("DISPLAY"))) << run.Err.toStdString();
    EXPECT_TRUE(WorkFolders().isEmpty());
}

// Vell starts the window program beside it for everything but a script; where that program is missing
// it says so and ends with an error.
TEST(Program, WithoutTheWindowProgramBesideItTheEntrySaysSo) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString alone = folder.filePath(QStringLiteral("Vell"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELL_BIN_DIR "/Vell"), alone));
    std::filesystem::copy(VELL_BIN_DIR "/lang", folder.filePath(QStringLiteral("lang")).toStdString(),
                          std::filesystem::copy_options::recursive);
    const TRun run = RunVell({}, true, alone);
    EXPECT_EQ(run.Code, 1);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("VellWindow"))) << run.Err.toStdString();
    EXPECT_TRUE(WorkFolders().isEmpty());
}

} // namespace
} // namespace vell
