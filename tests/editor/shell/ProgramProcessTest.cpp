// The program itself, started as a user would: script mode without any display, the way out of a
// start without a display, and a quit signal while a box is open.
#include "../EditorTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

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

// Shell text that goes to dir and makes it the home, data, settings and runtime folders of an editor
// without a display.
std::string InScratchUser(const test::TempDir& dir) {
    return "cd '" + dir.Path() + "'; unset DISPLAY WAYLAND_DISPLAY; export QT_QPA_PLATFORM=offscreen HOME='" +
           dir.Path() + "' XDG_DATA_HOME='" + dir.File("data") + "' XDG_CONFIG_HOME='" + dir.File("config") +
           "' XDG_RUNTIME_DIR='" + dir.File("run") + "'\n";
}

// Shell text that ends the editor started as $pid by SIGTERM, says "hung" when it does not end, then
// "exit" and its code.
constexpr const char* EndBySignal = "kill -TERM $pid\n"
                                    "for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done\n"
                                    "kill -KILL $pid 2>/dev/null && echo hung\nwait $pid; echo \"exit $?\"\n";

// The editor closed on the signal as File > Exit closes it, then ended by the signal: 128 + SIGTERM, as the
// shell reports a program the signal ended.
void ExpectEndedBySignal(const std::string& out) {
    EXPECT_EQ(out.find("hung"), std::string::npos) << out;
    EXPECT_NE(out.find("exit 143"), std::string::npos) << out;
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
    // A file under a folder beginning with "c" is a file to open, not a script "drom/...".
    const TRun file = RunVell({QStringLiteral("/cdrom/no-such-vell-image.png")}, false);
    EXPECT_EQ(file.Code, 1);
    EXPECT_TRUE(file.Err.contains(QStringLiteral("DISPLAY"))) << file.Err.toStdString();
    EXPECT_FALSE(file.Err.contains(QStringLiteral("Script"))) << file.Err.toStdString();
}

// SIGTERM while a box waits for an answer (what a logout or a service manager sends): the program
// closes as File > Exit does, leaves no work folder and ends by the signal within seconds. The boxes: the
// first start's notice of the backup folder (a fresh user), and a file on the command line that cannot
// be opened (as the browser's "Open with" hands one over).
TEST(Program, AQuitSignalWhileABoxWaitsEndsTheProgramByTheSignal) {
    const struct {
        const char* Name;
        bool FirstStart;
        const char* Args;
    } cases[] = {{"first start", true, ""}, {"file that cannot be opened", false, " missing.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir dir;
        std::filesystem::create_directories(dir.File("run"));
        std::filesystem::permissions(dir.File("run"), std::filesystem::perms::owner_all);
        if (!c.FirstStart) {
            std::filesystem::create_directories(dir.File("config/QUARROW"));
            std::ofstream(dir.File("config/QUARROW/Vell.conf"))
                << "[Common]\nBackupFolder=" << dir.File("backup") << "\n";
        }
        const std::string out = test::RunCommand(
            InScratchUser(dir) + VELL_BIN_DIR "/Vell" + c.Args + " 2>/dev/null & pid=$!\n"
            "for i in $(seq 600); do ls -d data/Orvandel/Vellumar/work_* >/dev/null 2>&1 && break; sleep 0.05; done\n"
            "ls -d data/Orvandel/Vellumar/work_* >/dev/null 2>&1 && echo working\n"
            // Most likely the box is up by now; earlier, the signal ends it all the same.
            "sleep 1; " + EndBySignal);
        EXPECT_NE(out.find("working"), std::string::npos) << out;
        ExpectEndedBySignal(out);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("data/Orvandel/Vellumar"), error))
            EXPECT_NE(entry.path().filename().string().rfind("work_", 0), 0u) << entry.path();
        // Closed as File > Exit closes it: the settings (on a first start with the backup folder the box
        // named) are kept.
        EXPECT_NE(test::RunCommand("grep -rl BackupFolder '" + dir.File("config") + "'"), "");
        if (c.FirstStart) {
            EXPECT_NE(test::RunCommand("grep -rl VellBackup '" + dir.File("config") + "'"), "");
        }
    }
}

// The first editor lets the instance lock go as its window begins to close (so that a start meanwhile is
// the running editor), and still clears, as it ends, the work folder that an instance now gone left.
TEST(Program, TheFirstEditorClearsAGoneInstancesWorkFolderAsItEnds) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.File("run"));
    std::filesystem::permissions(dir.File("run"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir.File("config/QUARROW"));
    test::WriteFileBytes(dir.File("config/QUARROW/Vell.conf"), "[Common]\nBackupFolder=" + dir.File("backup") + "\n");
    std::filesystem::create_directories(dir.File("data/Orvandel/Vellumar/work_GONE"));
    test::WriteFileBytes(dir.File("data/Orvandel/Vellumar/work_GONE/old.und"), "a day old");
    const std::string out = test::RunCommand(
        InScratchUser(dir) + "touch -d '2 days ago' data/Orvandel/Vellumar/work_GONE/old.und\n" VELL_BIN_DIR
        "/Vell 2>/dev/null & pid=$!\n"
        "for i in $(seq 600); do [ -S run/Vellumar/VellumarApp ] && break; sleep 0.05; done\n" + EndBySignal);
    ExpectEndedBySignal(out);
    EXPECT_FALSE(std::filesystem::exists(dir.File("data/Orvandel/Vellumar/work_GONE")));
}

// Names are bytes from the command line to the recent files: with one editor allowed, a first start opens
// its file and a second hands its own over (relative, made absolute), neither name being UTF-8; closing on
// a signal stores both, as file URLs of their bytes.
TEST(Program, NamesThatAreNotUtf8OpenFromTheCommandLineAndFromASecondStart) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.File("run"));
    std::filesystem::permissions(dir.File("run"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir.File("config/QUARROW"));
    test::WriteFileBytes(dir.File("config/QUARROW/Vell.conf"),
                         "[Common]\nAllowMultiInst=0\nBackupFolder=" + dir.File("backup") + "\n");
    const std::string out = test::RunCommand(
        InScratchUser(dir) + "V=" VELL_BIN_DIR "/Vell\n"
        "printf 'New,a,4,4,24\\nSave,a,first\\376.png\\nSave,a,sec\\377ond.png\\n' > make.txt\n"
        "\"$V\" -cmake.txt >/dev/null 2>&1 || echo unmade\n"
        "\"$V\" \"$PWD/$(printf 'first\\376.png')\" 2>/dev/null & pid=$!\n"
        "for i in $(seq 600); do [ -S run/Vellumar/VellumarApp ] && break; sleep 0.05; done\n"
        "\"$V\" \"$(printf 'sec\\377ond.png')\"; echo \"second $?\"\n"
        // The running editor opens what it was handed from its loop, at once.
        "sleep 1; " + EndBySignal);
    EXPECT_EQ(out.find("unmade"), std::string::npos) << out;
    EXPECT_NE(out.find("second 0"), std::string::npos) << out;
    ExpectEndedBySignal(out);
    const std::string settings = test::ReadFileBytes(dir.File("config/QUARROW/Vell.conf"));
    for (const char* name : {"first%FE.png", "sec%FFond.png"})
        EXPECT_NE(settings.find("=file://" + dir.File(name) + "\n"), std::string::npos) << settings;
}

// The names reach the files the system means: "ln/../target.png" from the command line is the file next to
// the link's target, not the one beside the link, and a second start hands over a name with a line break
// whole. Both land in the recent files (written as the signal closes the editor) under those names.
TEST(Program, NamesReachTheFilesTheSystemMeansFromTheCommandLineAndASecondStart) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.File("run"));
    std::filesystem::permissions(dir.File("run"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir.File("config/QUARROW"));
    test::WriteFileBytes(dir.File("config/QUARROW/Vell.conf"),
                         "[Common]\nAllowMultiInst=0\nBackupFolder=" + dir.File("backup") + "\n");
    const std::string out = test::RunCommand(
        InScratchUser(dir) + "V=" VELL_BIN_DIR "/Vell\n"
        "mkdir -p files far/sub && ln -s ../far/sub files/ln\n"
        "printf 'New,a,4,4,24\\nSave,a,\"far/target.png\"\\nSave,a,\"files/target.png\"\\n"
        "Save,a,\"files/b.png\"\\nSave,a,\"files/lf.png\"\\n' > make.txt\n"
        "\"$V\" -cmake.txt >/dev/null 2>&1 || echo unmade\n"
        "mv files/lf.png \"files/$(printf 'a\\nb.png')\"\n"
        "cd files\n"
        "\"$V\" ln/../target.png 2>/dev/null & pid=$!\n"
        "for i in $(seq 600); do [ -S ../run/Vellumar/VellumarApp ] && break; sleep 0.05; done\n"
        // Handed over from another folder: the names are absolute before they leave.
        "(cd .. && \"$V\" \"files/$(printf 'a\\nb.png')\"; echo \"second $?\")\n"
        "sleep 1; " + EndBySignal);
    EXPECT_EQ(out.find("unmade"), std::string::npos) << out;
    EXPECT_NE(out.find("second 0"), std::string::npos) << out;
    ExpectEndedBySignal(out);
    const std::string real = std::filesystem::canonical(dir.Path()).string();
    const std::string settings = test::ReadFileBytes(dir.File("config/QUARROW/Vell.conf"));
    EXPECT_NE(settings.find("=" + real + "/far/target.png\n"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("files/target.png"), std::string::npos) << settings;
    EXPECT_NE(settings.find("=" + real + "/files/a\\nb.png\n"), std::string::npos) << settings; // written escaped
    EXPECT_EQ(settings.find(real + "/files/b.png"), std::string::npos) << "another b.png opened";
}

// A second start with one editor allowed ends on a quit signal with 128 + the signal whatever it waits
// on: a running editor that does not answer (stopped), or the box that says the files were not taken.
TEST(Program, ASecondStartWaitingOnAStoppedEditorEndsByTheSignal) {
    for (const char* wait : {"1", "8"}) {
        SCOPED_TRACE(wait);
        test::TempDir dir;
        std::filesystem::create_directories(dir.File("run"));
        std::filesystem::permissions(dir.File("run"), std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir.File("config/QUARROW"));
        test::WriteFileBytes(dir.File("config/QUARROW/Vell.conf"),
                             "[Common]\nAllowMultiInst=0\nBackupFolder=" + dir.File("backup") + "\n");
        const std::string out = test::RunCommand(
            InScratchUser(dir) + "V=" VELL_BIN_DIR "/Vell\n"
            "\"$V\" 2>/dev/null & first=$!\n"
            "for i in $(seq 600); do [ -S run/Vellumar/VellumarApp ] && break; sleep 0.05; done\n"
            "kill -STOP $first\n"
            // Stopped once each of its threads has come to the signal (later on a loaded machine).
            "stopped() { for t in /proc/$first/task/*/stat; do [ \"$(sed 's/.*) //' \"$t\" | cut -c1)\" = T ] || return 1; done; }\n"
            "for i in $(seq 600); do stopped && break; sleep 0.05; done\n"
            "\"$V\" x.png 2>second.err & pid=$!\n"
            // After 1 s it waits on the socket; after 8 s the box is up (offscreen; its text goes nowhere).
            "sleep " + std::string(wait) + "\n" + EndBySignal +
            "kill -CONT $first; kill -TERM $first; wait $first\n");
        ExpectEndedBySignal(out);
    }
}

// Vell starts the window program beside it for everything but a script, and for a script that draws
// text or pastes; where that program is missing it says so and ends with an error, having run nothing.
TEST(Program, WithoutTheWindowProgramBesideItTheEntrySaysSo) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString alone = folder.filePath(QStringLiteral("Vell"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELL_BIN_DIR "/Vell"), alone));
    std::filesystem::copy(VELL_BIN_DIR "/lang", folder.filePath(QStringLiteral("lang")).toStdString(),
                          std::filesystem::copy_options::recursive);
    const QString text = folder.filePath(QStringLiteral("text.txt"));
    const QString saved = folder.filePath(QStringLiteral("a.bmp"));
    test::WriteFileBytes(text.toStdString(), "New,a,4,4,24\nSave,a," + saved.toStdString() + "\nPasteNew,b\n");
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("-c") + text}}) {
        const TRun run = RunVell(args, true, alone);
        EXPECT_EQ(run.Code, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(run.Err.contains(QStringLiteral("VellWindow"))) << run.Err.toStdString();
        EXPECT_TRUE(WorkFolders().isEmpty());
    }
    EXPECT_FALSE(QFile::exists(saved)) << "no line ran";
    // The message is in the language chosen, read without any application object.
    for (const auto& [language, message] :
         {std::pair{"/english", "The editor's window program cannot be started"},
          std::pair{"/japanese", "\xE3\x82\xA8\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xBF\xE3\x83\xBC"}}) {
        const TRun run = RunVell({QString::fromLatin1(language)}, true, alone);
        EXPECT_EQ(run.Code, 1);
        EXPECT_TRUE(run.Err.contains(QString::fromUtf8(message))) << run.Err.toStdString();
    }
}

// What a script run does to the data folder before and after its lines: the files it lacks are seeded
// (the program's first, then the previous edition's; a user's file in another case counts as present)
// and the previous edition's settings taken over,
// the work folders of instances that are gone are cleared of day-old undo files and removed when empty,
// a running instance's is left alone, and the run's own folder goes at its end, its files and log written.
TEST(Program, AScriptRunSeedsTheDataFolderClearsDeadInstancesWorkFoldersAndLeavesItsFilesWhole) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const std::string program = dir.File("program/");
    fs::create_directories(program);
    fs::copy_file(VELL_BIN_DIR "/Vell", program + "Vell");
    fs::copy(VELL_BIN_DIR "/lang", program + "lang", fs::copy_options::recursive);
    const std::string user = dir.File("data/Orvandel/Vellumar/");
    const std::string previous = dir.File("data/Orvandel/VellumarFree/");
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {program + "data/ColorSet.ini", "program colours"},
             {program + "data/Fonts.ini", "program fonts"},
             {program + "data/bookmark.ini", "program marks"},
             {program + "data/popup.ini", "program popup"},
             {previous + "size.ini", "previous sizes"},
             {previous + "popup.ini", "previous popup"},
             {previous + "pen/a.bmp", "previous pen"},
             {user + "POPUP.INI", "the user's popup"},
             {user + "work_DEAD/old.und", "a day old"},
             {user + "work_DEAD/fresh.und", "fresh"},
             {user + "work_GONE/old.und", "a day old"},
             {user + "work_LIVE/old.und", "a day old"},
             {dir.File("config/QUARROW/VellFree.conf"), "[Recent]\nMarker=from the free edition\n"},
         }) {
        fs::create_directories(fs::path(path).parent_path());
        test::WriteFileBytes(path, text);
    }
    QLockFile live(QString::fromStdString(user + "work_LIVE/work.lock"));
    ASSERT_TRUE(live.tryLock(0));
    // The run ends without the exit handlers: what it wrote must be whole by then.
    test::WriteFileBytes(dir.File("job.txt"), "New,a,4,4,24\nSave,a,out.bmp\n");
    fs::create_directories(dir.File("run"));
    fs::permissions(dir.File("run"), fs::perms::owner_all);
    int status = -1;
    const std::string out = test::RunCommand(
        "cd '" + dir.Path() + "' && touch -d '2 days ago' '" + user + "work_DEAD/old.und' '" + user +
            "work_GONE/old.und' '" + user + "work_LIVE/old.und' && env -u DISPLAY -u WAYLAND_DISPLAY "
            "QT_QPA_PLATFORM=offscreen HOME='" + dir.Path() + "' XDG_DATA_HOME='" + dir.File("data") +
            "' XDG_CONFIG_HOME='" + dir.File("config") + "' XDG_RUNTIME_DIR='" + dir.File("run") + "' '" +
            program + "Vell' -c job.txt 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Succeeded"), std::string::npos) << out;
    EXPECT_EQ(test::ReadFileBytes(dir.File("out.bmp")).size(), 54u + 4 * 12) << "a 4 x 4 BMP of 24 bits";
    const std::string log = test::ReadFileBytes(program + "script.log");
    EXPECT_NE(log.find("job.txt\nSucceeded\n"), std::string::npos) << log;
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"ColorSet.ini", "program colours"},
             {"fonts.ini", "program fonts"},
             {"bookmark.ini", "program marks"},
             {"size.ini", "previous sizes"},
             {"POPUP.INI", "the user's popup"},
             {"pen/a.bmp", "previous pen"},
         })
        EXPECT_EQ(test::ReadFileBytes(user + name), text) << name;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(user)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"ColorSet.ini", "POPUP.INI", "bookmark.ini", "fonts.ini", "pen",
                                              "size.ini", "work_DEAD", "work_LIVE"}));
    EXPECT_FALSE(fs::exists(user + "work_DEAD/old.und"));
    EXPECT_TRUE(fs::exists(user + "work_DEAD/fresh.und"));
    EXPECT_TRUE(fs::exists(user + "work_LIVE/old.und"));
    // The free edition's settings are taken over on the first start.
    const std::string settings = test::ReadFileBytes(dir.File("config/QUARROW/Vell.conf"));
    EXPECT_NE(settings.find("Marker=from the free edition"), std::string::npos) << settings;
}

} // namespace
} // namespace vell
