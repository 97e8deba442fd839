// The program in script mode where it meets the world: stopped by SIGTERM or SIGINT while it saves in a
// loop, running out of memory, handed something that is no script file, run eight times at once, and
// killed outright. It says why in the log, leaves neither its work folder nor a save's temporary file,
// and clears the work folders that killed runs left. Without a usable TIFF library only the TIFF files
// fail.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../formats/GifTestSupport.h"
#include "ScriptTestSupport.h"
#include "TestSupport.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The program beside its language files in a folder of its own, so that its script.log is the test's.
void PlaceProgram(const TempDir& dir) {
    std::error_code error;
    fs::create_hard_link(VELL_BIN_DIR "/Vell", dir.File("Vell"), error);
    if (error) fs::copy_file(VELL_BIN_DIR "/Vell", dir.File("Vell"));
    fs::copy(VELL_BIN_DIR "/lang", dir.File("lang"), fs::copy_options::recursive);
}

// The shell's words that start the program in dir without any display, with dir's data and settings;
// before comes in front of the program (a timeout).
std::string Program(const TempDir& dir, const std::string& before = {}) {
    return "cd '" + dir.Path() + "'; env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME='" +
           dir.File("data") + "' XDG_CONFIG_HOME='" + dir.File("config") + "' " + before + "./Vell";
}

// The work folders of the data folder.
int WorkFolderCount(const TempDir& dir) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir.File("data/Orvandel/Vellumar"), error))
        count += entry.path().filename().string().rfind("work_", 0) == 0 ? 1 : 0;
    return count;
}

TEST(ScriptProgram, WhatIsNoScriptFileIsRefusedAtOnce) {
    TempDir dir;
    PlaceProgram(dir);
    ASSERT_EQ(::mkfifo(dir.File("pipe.txt").c_str(), 0600), 0);
    fs::create_directory(dir.File("folder.txt"));
    // Sparse: larger than any script may be, yet it takes no room.
    test::WriteFileBytes(dir.File("huge.txt"), "New,a,2,2,24\n");
    fs::resize_file(dir.File("huge.txt"), uintmax_t(TScriptParser::MaxScriptBytes) + 1);
    const struct {
        std::string Script;
        std::string Reason;
    } cases[] = {
        {dir.File("pipe.txt"), "it is not a regular file"},
        {"/dev/zero", "it is not a regular file"},
        {dir.File("folder.txt"), "it is a folder"},
        {dir.File("huge.txt"), "The script is larger than 64 MB: " + dir.File("huge.txt")},
    };
    for (const auto& c : cases) {
        // A run that waits or reads for ever is stopped by the timeout (and says 124).
        const std::string out =
            test::RunCommand(Program(dir, "timeout 60 ") + " '-c" + c.Script + "' 2>err.txt; echo \"exit $?\"");
        EXPECT_NE(out.find("exit 1\n"), std::string::npos) << c.Script << ": " << out;
        EXPECT_NE(test::LastLogLine(dir.File("script.log")).find(c.Reason), std::string::npos)
            << c.Script << ": " << test::LastLogLine(dir.File("script.log"));
        EXPECT_NE(test::ReadFileBytes(dir.File("err.txt")).find(c.Reason), std::string::npos) << c.Script;
        EXPECT_TRUE(fs::is_fifo(dir.File("pipe.txt")));
    }
    EXPECT_EQ(WorkFolderCount(dir), 0);
}

// A settings or language file that is a FIFO would hold the run at its first read: the run goes on with
// the defaults, says so on standard error, and leaves the FIFO as it was.
TEST(ScriptProgram, SettingsAndLanguageFilesThatAreNoFilesLeaveTheDefaults) {
    TempDir dir;
    PlaceProgram(dir);
    fs::create_directories(dir.File("config/QUARROW"));
    const std::string settings = dir.File("config/QUARROW/Vell.conf");
    const std::string language = dir.File("lang/japanese.ini");
    fs::remove(language);
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(language.c_str(), 0600), 0);
    test::WriteFileBytes(dir.File("job.txt"), "New,a,2,2,24\nSave,a,out.bmp\n");
    const std::string out =
        test::RunCommand(Program(dir, "timeout 60 ") + " -cjob.txt 2>err.txt; echo \"exit $?\"");
    EXPECT_NE(out.find("exit 0\n"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_regular_file(dir.File("out.bmp")));
    EXPECT_NE(test::ReadFileBytes(dir.File("err.txt")).find(settings + ": not a regular file"), std::string::npos)
        << test::ReadFileBytes(dir.File("err.txt"));
    EXPECT_TRUE(fs::is_fifo(settings));
    EXPECT_TRUE(fs::is_fifo(language));
}

TEST(ScriptProgram, RunsAtTheSameTimeEachLeaveAWholeLog) {
    TempDir dir;
    PlaceProgram(dir);
    constexpr int Runs = 8;
    std::string command = Program(dir);
    std::string start;
    for (int i = 0; i < Runs; ++i) {
        // Odd runs fail on their last line, even ones succeed; each draws and saves a little first.
        std::string script = "New,img,400,400,24\nFill,img," + std::to_string(i) + "\nSave,img,out" +
                             std::to_string(i) + ".bmp\n";
        if (i % 2) script += "Bogus," + std::to_string(i) + "\n";
        test::WriteFileBytes(dir.File("job" + std::to_string(i) + ".txt"), script);
        start += command + " -cjob" + std::to_string(i) + ".txt 2>err" + std::to_string(i) + ".txt &\n";
    }
    test::RunCommand(start + "wait\n");
    for (int i = 0; i < Runs; ++i) {
        const std::string result = i % 2 ? "Invalid command at line 4" : "Succeeded";
        EXPECT_EQ(test::ReadFileBytes(dir.File("err" + std::to_string(i) + ".txt")), result + "\n") << i;
    }
    // One run's log, first line to last.
    const std::string log = test::ReadFileBytes(dir.File("script.log"));
    const size_t named = log.find(" job");
    ASSERT_NE(named, std::string::npos) << log;
    const int run = log[named + 4] - '0';
    ASSERT_TRUE(run >= 0 && run < Runs) << log;
    const std::string tail = "job" + std::to_string(run) + ".txt\n" +
                             (run % 2 ? "Invalid command at line 4" : "Succeeded") + "\n";
    EXPECT_EQ(log.find('\n'), log.size() - tail.size() + tail.find('\n')) << log;
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), tail.size())), tail) << log;
    EXPECT_EQ(log.find('\0'), std::string::npos);
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename().string().find("script.log."), std::string::npos) << entry.path();
}

TEST(ScriptProgram, WorkFoldersOfKilledRunsGoWithTheNextRun) {
    TempDir dir;
    PlaceProgram(dir);
    // The long run marks when it is past its start-up (which clears the folders of earlier runs, and a
    // run killed in the middle of that may leave a lock too young to judge), then loops until killed.
    test::WriteFileBytes(dir.File("long.txt"),
                         "New,img,2,2,24\nSave,img,looping.bmp\nDim $i\nFor $i = 1 to 2000000000\nNext $i\n");
    test::WriteFileBytes(dir.File("short.txt"), "Dim $i\n");
    constexpr int Killed = 3;
    for (int i = 0; i < Killed; ++i) {
        const std::string out = test::RunCommand(
            Program(dir) + " -clong.txt 2>/dev/null & pid=$!\n"
                           "work=data/Orvandel/Vellumar/$(printf 'work_%X' $pid)\n"
                           "for i in $(seq 600); do [ -s looping.bmp ] && break; sleep 0.05; done\n"
                           "[ -s looping.bmp ] && [ -s $work/work.lock ] && echo started\n"
                           "kill -KILL $pid; wait $pid 2>/dev/null; rm -f looping.bmp\n");
        ASSERT_NE(out.find("started"), std::string::npos) << i;
    }
    // Each run clears what the runs before it left, so at least the last killed run's folder is there.
    EXPECT_GE(WorkFolderCount(dir), 1);
    const std::string out = test::RunCommand(Program(dir) + " -cshort.txt 2>/dev/null; echo \"exit $?\"");
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
    EXPECT_EQ(WorkFolderCount(dir), 0);
}

TEST(ScriptProgram, QuitSignalsStopTheScriptAndLeaveNothingBehind) {
    const struct {
        const char* Signal;
        int Number;
    } cases[] = {{"TERM", 15}, {"INT", 2}};
    for (const auto& c : cases) {
        TempDir dir;
        PlaceProgram(dir);
        test::WriteFileBytes(dir.File("job.txt"), "New,img,1500,1500,24\nFill,img,0x336699\nDim $i\n"
                                                  "For $i = 1 to 100000\nSave,img,out.bmp\nNext $i\n");
        // Signalled once the first file is there, so most likely in the middle of another save.
        const std::string command =
            Program(dir) + " -cjob.txt 2>err.txt & pid=$!\n"
            "for i in $(seq 600); do [ -e out.bmp ] && break; sleep 0.05; done\n"
            "ls -d data/Orvandel/Vellumar/work_* >/dev/null 2>&1 && echo working\n"
            "kill -" +
            std::string(c.Signal) + " $pid; wait $pid; echo \"exit $?\"\n";
        const std::string out = test::RunCommand(command);
        EXPECT_NE(out.find("working"), std::string::npos) << c.Signal << ": " << out;
        EXPECT_NE(out.find("exit " + std::to_string(128 + c.Number)), std::string::npos)
            << c.Signal << ": " << out;
        const std::string log = test::LastLogLine(dir.File("script.log"));
        EXPECT_EQ(log.rfind("Stopped before line ", 0), 0u) << c.Signal << ": " << log;
        EXPECT_EQ(WorkFolderCount(dir), 0) << c.Signal;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << c.Signal << ": " << entry.path();
        EXPECT_GT(fs::file_size(dir.File("out.bmp")), 1500u * 1500u * 3u) << c.Signal;
    }
}

TEST(ScriptProgram, OutOfMemoryIsSaidInWords) {
#ifdef VELL_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    TempDir dir;
    PlaceProgram(dir);
    // The text doubles until the process's address space is used up.
    test::WriteFileBytes(dir.File("job.txt"),
                         "Dim $s\n$s = x\nDim $i\nFor $i = 1 to 40\n$s = $s ++ $s\nNext $i\n");
    const std::string out =
        test::RunCommand("ulimit -v 400000; " + Program(dir) + " -cjob.txt 2>err.txt; echo \"exit $?\"");
    EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
    EXPECT_EQ(test::LastLogLine(dir.File("script.log")), "Error at line 5: Out of memory");
    EXPECT_EQ(WorkFolderCount(dir), 0);
}

// A run speaks the language it is set to (switch, then setting, then the system's locale), in the
// script's own texts and in the file readers' messages alike.
TEST(ScriptProgram, ARunSpeaksTheLanguageItIsSetTo) {
    TempDir dir;
    PlaceProgram(dir);
    test::WriteFileBytes(dir.File("bad.bmp"), "BMgarbage");
    test::WriteFileBytes(dir.File("ok.txt"), "New,a,2,2,24\n");
    test::WriteFileBytes(dir.File("bogus.txt"), "New,a,2,2,24\nBogus\n");
    test::WriteFileBytes(dir.File("broken.txt"), "Load,b,bad.bmp\n");
    const std::string bad = dir.File("bad.bmp");
    const struct {
        const char* Setting; // Common/Lang, none when empty
        const char* Locale;
        const char* Switch;
        const char* Script;
        std::string Last;
    } cases[] = {
        {"", "C.UTF-8", "", "ok.txt", "Succeeded"},
        {"", "C.UTF-8", "", "bogus.txt", "Invalid command at line 2"},
        {"", "C.UTF-8", "", "broken.txt", "Command Error at line 1: " + bad + ": The file is not a valid bitmap"},
        {"1", "C.UTF-8", "", "ok.txt", "成功しました"},
        {"1", "C.UTF-8", "", "bogus.txt", "2 行目: 無効なコマンドです"},
        {"1", "C.UTF-8", "", "broken.txt", "1 行目: コマンドエラー: " + bad + ": 不正な DIB です"},
        {"1", "C.UTF-8", "/english", "bogus.txt", "Invalid command at line 2"},
        {"", "ja_JP.UTF-8", "", "bogus.txt", "2 行目: 無効なコマンドです"},
        {"0", "ja_JP.UTF-8", "", "bogus.txt", "Invalid command at line 2"},
    };
    fs::create_directories(dir.File("config/QUARROW"));
    for (const auto& c : cases) {
        const std::string where = std::string(c.Setting) + " " + c.Locale + " " + c.Switch + " " + c.Script;
        if (*c.Setting != '\0')
            test::WriteFileBytes(dir.File("config/QUARROW/Vell.conf"), std::string("[Common]\nLang=") + c.Setting + "\n");
        else
            fs::remove(dir.File("config/QUARROW/Vell.conf"));
        const std::string out = test::RunCommand("unset LC_ALL LC_MESSAGES LC_NUMERIC LANGUAGE; " +
                                                 Program(dir, std::string("LANG=") + c.Locale + " ") + " " +
                                                 c.Switch + " -c" + c.Script + " 2>err.txt; echo \"exit $?\"");
        EXPECT_NE(out.find(c.Last == "Succeeded" || c.Last == "成功しました" ? "exit 0" : "exit 1"), std::string::npos)
            << where << ": " << out;
        EXPECT_EQ(test::LastLogLine(dir.File("script.log")), c.Last) << where;
        EXPECT_NE(test::ReadFileBytes(dir.File("err.txt")).find(c.Last), std::string::npos) << where;
    }
}

// The log takes its name when the run starts, with the run's first line: a run killed outright or
// crashing leaves its own lines, never the verdict of the run before it.
TEST(ScriptProgram, AKilledRunLeavesItsOwnLogNotTheRunBefore) {
    TempDir dir;
    PlaceProgram(dir);
    test::WriteFileBytes(dir.File("short.txt"), "Dim $i\n");
    test::WriteFileBytes(dir.File("long.txt"),
                         "New,img,2,2,24\nSave,img,looping.bmp\nDim $i\nFor $i = 1 to 2000000000\nNext $i\n");
    // (The shell starts background programs with SIGQUIT ignored, so an abort stands for it here.)
    for (const char* signal : {"KILL", "ABRT", "SEGV"}) {
        test::RunCommand(Program(dir) + " -cshort.txt 2>/dev/null");
        ASSERT_EQ(test::LastLogLine(dir.File("script.log")), "Succeeded") << signal;
        const std::string out = test::RunCommand(
            "ulimit -c 0; " + Program(dir) + " -clong.txt 2>/dev/null & pid=$!\n" +
            "for i in $(seq 600); do [ -s looping.bmp ] && break; sleep 0.05; done\n"
            "[ -s looping.bmp ] && echo started\n"
            "kill -" + signal + " $pid; wait $pid 2>/dev/null; rm -f looping.bmp\n");
        ASSERT_NE(out.find("started"), std::string::npos) << signal;
        const std::string log = test::ReadFileBytes(dir.File("script.log"));
        EXPECT_NE(log.find(" long.txt\n"), std::string::npos) << signal << ": " << log;
        EXPECT_EQ(log.find("short.txt"), std::string::npos) << signal << ": " << log;
        EXPECT_EQ(log.find("Succeeded"), std::string::npos) << signal << ": " << log;
    }
}

// A program folder that cannot take the log (here: full) sends it to the user data folder, and the
// script runs.
TEST(ScriptProgram, AFullProgramFolderPutsTheLogInTheDataFolder) {
    TempDir dir;
    fs::create_directory(dir.File("bin"));
    test::WriteFileBytes(dir.File("job.txt"), "New,img,3,2,24\nSave,img,out.bmp\n");
    // The program copied into a file system of its own that is then filled up: a mount namespace of
    // this command's own, so nothing is left mounted whatever happens.
    const uintmax_t room = fs::file_size(VELL_BIN_DIR "/Vell") + (uintmax_t(4) << 20);
    const std::string out = test::RunCommand(
        "unshare -m sh -c \"mount --make-rprivate / && mount -t tmpfs -o size=" + std::to_string(room) +
        " tmpfs '" + dir.File("bin") + "'\" 2>/dev/null || { echo nomount; exit 0; }\n"
        "unshare -m sh -c \"mount --make-rprivate / && mount -t tmpfs -o size=" + std::to_string(room) + " tmpfs '" +
        dir.File("bin") + "' && cp '" VELL_BIN_DIR "/Vell' '" + dir.File("bin") + "/' && cp -r '" VELL_BIN_DIR
        "/lang' '" + dir.File("bin") + "/' && { dd if=/dev/zero of='" + dir.File("bin") +
        "/fill' bs=4096 2>/dev/null; true; } && cd '" + dir.Path() +
        "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME='" + dir.File("data") +
        "' XDG_CONFIG_HOME='" + dir.File("config") + "' bin/Vell -cjob.txt 2>err.txt; echo \\\"exit \\$?\\\"; "
        "ls bin\"\n");
    if (out.find("nomount") != std::string::npos) GTEST_SKIP() << "no file system can be mounted here";
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out << test::ReadFileBytes(dir.File("err.txt"));
    EXPECT_EQ(out.find("script.log"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir.File("out.bmp")));
    const std::string log = test::ReadFileBytes(dir.File("data/Orvandel/Vellumar/script.log"));
    EXPECT_NE(log.find(" job.txt\n"), std::string::npos) << log;
    EXPECT_EQ(test::LastLogLine(dir.File("data/Orvandel/Vellumar/script.log")), "Succeeded");
}

// A GIF without any colour table (which once ended the run with SIGSEGV) loads as other readers take it
// and saves; one whose second frame lies wholly off the screen with data that ends early stops the run at
// the Load with what the file lacks, before the Save could make the loss permanent.
TEST(ScriptProgram, GifsWithoutTablesLoadAndShortFramesOffTheScreenStopTheRunWithTheirLoss) {
    TempDir dir;
    PlaceProgram(dir);
    const std::vector<uint8_t> noTable = test::NoTableGif(), offScreen = test::ShortSecondFrameGif(20, 0);
    test::WriteFileBytes(dir.File("notable.gif"), std::string(noTable.begin(), noTable.end()));
    test::WriteFileBytes(dir.File("offscreen.gif"), std::string(offScreen.begin(), offScreen.end()));
    const struct {
        const char* File;
        std::string Loss;
    } cases[] = {
        {"notable.gif", ""},
        {"offscreen.gif", "the image data of frame 2 ends before all its pixels are given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        fs::remove(dir.File("out.png"));
        test::WriteFileBytes(dir.File("load.txt"), std::string("Load,a,") + c.File + "\nSave,a,out.png\n");
        const std::string out =
            test::RunCommand(Program(dir, "timeout 60 ") + " -cload.txt 2>err.txt; echo \"exit $?\"");
        if (c.Loss.empty()) {
            EXPECT_NE(out.find("exit 0\n"), std::string::npos) << out;
            EXPECT_EQ(test::LastLogLine(dir.File("script.log")), "Succeeded");
            EXPECT_TRUE(fs::exists(dir.File("out.png")));
        } else {
            EXPECT_NE(out.find("exit 1\n"), std::string::npos) << out;
            EXPECT_EQ(test::LastLogLine(dir.File("script.log")),
                      "Command Error at line 1: " + dir.File(c.File) + ": " + c.Loss);
            EXPECT_FALSE(fs::exists(dir.File("out.png")));
        }
    }
    EXPECT_EQ(WorkFolderCount(dir), 0);
}

// libtiff is loaded by its soname when a TIFF is first read or written: the program reads and writes TIFF
// without linking it, and where the name finds no library, or a library without libtiff's functions, that
// file's command fails with the reason in the run's language; nothing is written and nothing else fails.
TEST(ScriptProgram, TiffFilesFailInWordsWhenTheTiffLibraryCannotBeLoaded) {
    TempDir dir;
    PlaceProgram(dir);
    test::WriteFileBytes(dir.File("save.txt"),
                         "New,a,3,2,24\nSave,a,first.bmp\nSave,a,out.tif\nSave,a,last.png\n");
    test::WriteFileBytes(dir.File("load.txt"), "Load,b,in.tif\nSave,b,back.bmp\n");
    // Something under the library's name that is no library, and a library without its functions.
    fs::create_directories(dir.File("notelf"));
    fs::create_directories(dir.File("other"));
    Dl_info zlib{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
    test::WriteFileBytes(dir.File("notelf/" VELL_TIFF_SONAME), "not a library\n");
    fs::copy_file(zlib.dli_fname, dir.File("other/" VELL_TIFF_SONAME));
    const std::string english =
        "TIFF images cannot be read or written here: the TIFF library cannot be loaded";
    const std::string japanese = "ここでは TIFF 画像を読み書きできません: TIFF ライブラリを読み込めません";
    const struct {
        const char* Library; // the folder searched first, none when empty
        const char* Lang;    // Common/Lang
        const char* Script;
        std::string Error; // empty: the run succeeds
        const char* Why;   // the loader's words
    } cases[] = {
        {"", "0", "save.txt", "", ""},
        {"", "0", "load.txt", "", ""},
        {"notelf", "0", "save.txt", "Command Error at line 3: " + dir.File("out.tif") + ": " + english,
         "notelf/" VELL_TIFF_SONAME},
        {"notelf", "0", "load.txt", "Command Error at line 1: " + dir.File("in.tif") + ": " + english,
         "notelf/" VELL_TIFF_SONAME},
        {"other", "0", "save.txt", "Command Error at line 3: " + dir.File("out.tif") + ": " + english,
         ": no TIFF"},
        {"other", "1", "load.txt", "1 行目: コマンドエラー: " + dir.File("in.tif") + ": " + japanese,
         ": no TIFF"},
    };
    fs::create_directories(dir.File("config/QUARROW"));
    for (const auto& c : cases) {
        const std::string where = std::string(c.Library) + " " + c.Lang + " " + c.Script;
        for (const char* made : {"first.bmp", "out.tif", "last.png", "back.bmp"})
            fs::remove(dir.File(made));
        test::WriteFileBytes(dir.File("config/QUARROW/Vell.conf"),
                             std::string("[Common]\nLang=") + c.Lang + "\n");
        const std::string library =
            *c.Library != '\0' ? "LD_LIBRARY_PATH='" + dir.File(c.Library) + "' " : "";
        const std::string out =
            test::RunCommand(Program(dir, library) + " -c" + c.Script + " 2>err.txt; echo \"exit $?\"");
        const std::string last = test::LastLogLine(dir.File("script.log"));
        if (c.Error.empty()) {
            EXPECT_NE(out.find("exit 0"), std::string::npos) << where << ": " << out << last;
            EXPECT_EQ(last, "Succeeded") << where;
            // The file the next rows load.
            if (fs::exists(dir.File("out.tif")))
                fs::copy_file(dir.File("out.tif"), dir.File("in.tif"), fs::copy_options::overwrite_existing);
            continue;
        }
        EXPECT_NE(out.find("exit 1"), std::string::npos) << where << ": " << out;
        EXPECT_EQ(last.rfind(c.Error, 0), 0u) << where << ": " << last;
        EXPECT_NE(last.find(c.Why), std::string::npos) << where << ": " << last;
        EXPECT_NE(test::ReadFileBytes(dir.File("err.txt")).find(c.Error), std::string::npos) << where;
        // What came before the TIFF is done, the TIFF is not written and the script stops there.
        if (std::string(c.Script) == "save.txt") {
            EXPECT_TRUE(fs::exists(dir.File("first.bmp"))) << where;
        }
        for (const char* made : {"out.tif", "last.png", "back.bmp"})
            EXPECT_FALSE(fs::exists(dir.File(made))) << where << " " << made;
    }
    ASSERT_TRUE(fs::exists(dir.File("in.tif")));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected{"Vell",     "config", "data",  "err.txt",  "in.tif",    "lang",
                                            "load.txt", "notelf", "other", "save.txt", "script.log"};
    EXPECT_EQ(left, expected);
    EXPECT_EQ(WorkFolderCount(dir), 0);
}

} // namespace
} // namespace vell
