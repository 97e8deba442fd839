// The copies a document window writes of its unsaved work (autosave, and on a quit signal): every copy
// takes a name no file has, so neither another editor nor a later run replaces one; a window rewrites
// only its own copy; a folder that cannot take the copy passes it on to the next.
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"

#include "../EditorTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "formats/OpenDispatcher.h"
#include "services/Folders.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"
#include "tests/support/KillAtRename.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

namespace vell {
namespace {

namespace fs = std::filesystem;

class RescueCopy : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        Dir = test::FreshScratchFolder("rescue_copy");
        SavedUserData = UserDataFolder;
        UserDataFolder = Dir + "/data/";
        RegisterFileReaders();
        TDocumentFile::SetUntitledCounter(1);
    }
    void TearDown() override {
        UserDataFolder = SavedUserData;
        LangManager.reset();
    }
    // A new untitled picture with one change: "Image1" in every editor that starts.
    std::unique_ptr<TFormEdit> ChangedPicture() {
        TDocumentFile::SetUntitledCounter(1);
        auto window = std::make_unique<TFormEdit>(nullptr);
        window->NewImage(8, 8, 24);
        Change(*window);
        return window;
    }
    // A step, and the autosave check that runs once the step is done.
    static void Change(TFormEdit& window) {
        window.Document()->AddDrawUndo({0, 0, 2, 2}, window.CurrentLayers()->GetLayer(0), "Pen");
        QCoreApplication::processEvents();
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // A rewrite puts a new file in place.
    static ino_t Inode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static std::set<std::string> Names(const std::string& folder) {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::string Dir;
    std::string SavedUserData;
    test::RecordingMessages Messages;
};

TEST_F(RescueCopy, EveryCopyTakesAFreeNameAndAWindowRewritesOnlyItsOwn) {
    AppSettings.AutoSaveUntil = 1;
    AppSettings.AutoSaveFolder = Dir + "/auto";
    fs::create_directories(Dir + "/auto");
    // An earlier run's copy, not yet recovered.
    const std::string earlier = Dir + "/auto/Image1.autosave.vel";
    Write(earlier, "earlier run");

    std::unique_ptr<TFormEdit> first = ChangedPicture();
    const std::string firstCopy = Dir + "/auto/Image1.autosave.2.vel";
    ASSERT_TRUE(fs::is_regular_file(firstCopy));
    // The periodic autosave of that window rewrites its own copy, and so does the copy on a quit signal.
    const ino_t written = Inode(firstCopy);
    Change(*first);
    EXPECT_NE(Inode(firstCopy), written);
    std::string error;
    EXPECT_EQ(first->File().WriteRescueCopy(error), firstCopy) << error;
    EXPECT_EQ(Names(Dir + "/auto"), (std::set<std::string>{"Image1.autosave.vel", "Image1.autosave.2.vel"}));

    // Another editor's untitled picture of the same name: a copy of its own.
    std::unique_ptr<TFormEdit> second = ChangedPicture();
    EXPECT_EQ(second->File().WriteRescueCopy(error), Dir + "/auto/Image1.autosave.3.vel") << error;

    // A copy that is no longer the window's own (the user moved it away and another editor took the
    // name) is left alone: the window takes a new name.
    fs::rename(firstCopy, Dir + "/moved.vel");
    Write(firstCopy, "another editor");
    EXPECT_EQ(first->File().WriteRescueCopy(error), Dir + "/auto/Image1.autosave.4.vel") << error;
    EXPECT_EQ(Read(firstCopy), "another editor");
    EXPECT_EQ(Read(earlier), "earlier run");
    // Nothing half-made stays behind, and nothing was asked.
    EXPECT_EQ(Names(Dir + "/auto").size(), 4u);
    EXPECT_TRUE(Messages.Messages.empty());
}

// The copy on a quit signal: the autosave folder, else the backup folder, else "autosave" in the user
// data folder; a folder that cannot be made or written passes the copy on, and where none takes it the
// error names each folder.
TEST_F(RescueCopy, ACopyGoesToTheFirstFolderThatTakesIt) {
    const std::string gone = "/proc/vell-no-such-folder";
    // Failed: the folder that did not take a copy written elsewhere, which standard error names with why.
    const struct {
        std::string AutoSave, Backup, UserData, Expected, Failed;
    } cases[] = {
        {Dir + "/auto", Dir + "/backup", Dir + "/data/", Dir + "/auto", ""},
        {gone + "/auto", Dir + "/backup", Dir + "/data/", Dir + "/backup", gone + "/auto"},
        {"", gone + "/backup", Dir + "/data/", Dir + "/data/autosave", gone + "/backup"},
        {gone + "/auto", "", gone + "/data/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        AppSettings.AutoSaveFolder = c.AutoSave;
        AppSettings.BackupFolder = c.Backup;
        UserDataFolder = c.UserData;
        std::unique_ptr<TFormEdit> window = ChangedPicture();
        std::string error;
        testing::internal::CaptureStderr();
        const std::string copy = window->File().WriteRescueCopy(error);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.Failed.empty())
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.Failed + ": " + std::strerror(ENOENT)), std::string::npos) << said;
        if (c.Expected.empty()) {
            EXPECT_EQ(copy, "");
            EXPECT_NE(error.find(gone + "/auto: "), std::string::npos) << error;
            EXPECT_NE(error.find(gone + "/data/autosave: "), std::string::npos) << error;
        } else {
            EXPECT_EQ(fs::path(copy).parent_path(), fs::path(c.Expected)) << error;
            EXPECT_TRUE(fs::is_regular_file(copy));
            EXPECT_EQ(error, "");
        }
    }
    EXPECT_TRUE(Messages.Messages.empty());
}

// The copy written as the program ends (its display may be gone) goes past the views: no observer of the
// document (the canvas, the layer panel) and no status bar hears of it, while an autosave copy tells them
// as any save does.
TEST_F(RescueCopy, AnEndingCopyTellsNoViewOfTheDocument) {
    AppSettings.AutoSaveFolder = Dir + "/auto";
    std::unique_ptr<TFormEdit> window = ChangedPicture();
    int heard = 0;
    const int32_t observer =
        window->Document()->Subscribe([&heard](TFrameList&, const TDocumentChange&) { ++heard; });
    int shown = 0;
    OnStatusText = [&shown](void*, const std::string&) { ++shown; };
    OnProgress = [&shown](void*, int32_t) { ++shown; };
    std::string error;
    const std::string copy = window->File().WriteRescueCopy(error);
    EXPECT_FALSE(copy.empty()) << error;
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(shown, 0);
    // The same document copied for autosave is heard: the silence is the ending copy's alone.
    EXPECT_FALSE(window->File().WriteCopy(Dir + "/auto", error).empty()) << error;
    EXPECT_GT(heard, 0);
    window->Document()->Unsubscribe(observer);
    OnStatusText = nullptr;
    OnProgress = nullptr;
}

// An editor killed after a copy was written but before it was named leaves it under its hidden name: the
// next start names it as any copy (after the image it holds), in each folder copies go to, and says so.
// A copy whose editor still runs is its own; a hidden file that holds nothing is no copy.
TEST_F(RescueCopy, HiddenCopiesOfAnEditorThatEndedAreNamedAtTheNextStart) {
    AppSettings.AutoSaveFolder = Dir + "/auto";
    AppSettings.BackupFolder = Dir + "/backup";
    for (const char* folder : {"/auto", "/backup", "/data/autosave"})
        fs::create_directories(Dir + folder);
    // A process that has ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const pid_t running = ::getppid();

    const std::string holiday = TDocumentFile::HiddenCopyPath(Dir + "/auto", "holiday", child, 1);
    const std::string nameless = Dir + "/backup/.vell-copy-" + std::to_string(child) + "-2.vel";
    // This process's own number: an earlier run that had it (this one has written no copy yet).
    const std::string earlierRun = TDocumentFile::HiddenCopyPath(Dir + "/data/autosave", "mine", ::getpid(), 7);
    const std::string theirs = TDocumentFile::HiddenCopyPath(Dir + "/auto", "running", running, 3);
    const std::string empty = TDocumentFile::HiddenCopyPath(Dir + "/auto", "empty", child, 4);
    Write(holiday, "holiday");
    Write(Dir + "/auto/holiday.autosave.vel", "an earlier copy");
    Write(nameless, "nameless");
    Write(earlierRun, "mine");
    Write(theirs, "running");
    Write(empty, "");
    Write(Dir + "/auto/.vell-copy-x-1.vel", "not a copy's name");
    fs::create_directories(TDocumentFile::HiddenCopyPath(Dir + "/auto", "folder", child, 5));

    testing::internal::CaptureStderr();
    const std::vector<std::string> named = TDocumentFile::NameHiddenCopies();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::set<std::string> expected{Dir + "/auto/holiday.autosave.2.vel", Dir + "/backup/NewImage.autosave.vel",
                                         Dir + "/data/autosave/mine.autosave.vel"};
    EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), expected);
    EXPECT_EQ(Read(Dir + "/auto/holiday.autosave.2.vel"), "holiday");
    EXPECT_EQ(Read(Dir + "/auto/holiday.autosave.vel"), "an earlier copy");
    EXPECT_EQ(Read(Dir + "/backup/NewImage.autosave.vel"), "nameless");
    EXPECT_EQ(Read(Dir + "/data/autosave/mine.autosave.vel"), "mine");
    for (const std::string& copy : expected)
        EXPECT_NE(said.find(copy), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(holiday));
    EXPECT_FALSE(fs::exists(nameless));
    EXPECT_FALSE(fs::exists(earlierRun));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_EQ(Read(theirs), "running");
    EXPECT_TRUE(fs::exists(Dir + "/auto/.vell-copy-x-1.vel"));
    EXPECT_TRUE(fs::is_directory(TDocumentFile::HiddenCopyPath(Dir + "/auto", "folder", child, 5)));
    // Nothing left to name the next time.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(TDocumentFile::NameHiddenCopies().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(Messages.Messages.empty());
}

// An editor killed on a quit signal between linking its copy's file and naming it leaves the whole copy
// under the writer's temporary name, in the autosave folder or, where that cannot take it, the backup
// folder: the next start names it as any copy of that image and says so.
TEST_F(RescueCopy, ACopyKilledBeforeItWasNamedIsNamedAtTheNextStart) {
    const std::string gone = "/proc/vell-no-such-folder";
    AppSettings.AutoSaveUntil = 0;
    for (const bool autosave : {true, false}) {
        SCOPED_TRACE(autosave ? "autosave folder" : "backup folder");
        const std::string folder = Dir + (autosave ? "/auto1" : "/backup1");
        AppSettings.AutoSaveFolder = autosave ? folder : gone;
        AppSettings.BackupFolder = autosave ? Dir + "/backup1" : folder;
        fs::create_directories(folder);
        std::unique_ptr<TFormEdit> window = ChangedPicture();
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!test::KillAtNextRename()) ::_exit(2);
            std::string error;
            window->File().WriteRescueCopy(error);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
        const std::set<std::string> left = Names(folder);
        ASSERT_EQ(left.size(), 1u);
        const std::string temp = folder + "/" + *left.begin();
        EXPECT_EQ(left.begin()->rfind(".vell-" + std::to_string(child) + "-", 0), 0u) << *left.begin();
        const std::string picture = Read(temp);

        testing::internal::CaptureStderr();
        const std::vector<std::string> named = TDocumentFile::NameHiddenCopies();
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string copy = folder + "/Image1.autosave.vel";
        EXPECT_EQ(named, std::vector<std::string>{copy});
        EXPECT_NE(said.find(copy), std::string::npos) << said;
        EXPECT_EQ(Names(folder), std::set<std::string>{"Image1.autosave.vel"});
        // The whole picture, as the editor reads it.
        EXPECT_EQ(Read(copy), picture);
        auto reopened = std::make_unique<TFormEdit>(nullptr);
        EXPECT_TRUE(reopened->LoadFromFile(copy));
        EXPECT_EQ(reopened->Document()->GetFrameRaw(0)->Layers->GetWidth(), 8);
        window->Document()->MarkSaved();
        reopened.reset();
    }
    EXPECT_TRUE(Messages.Messages.empty());
}

// A save of the user's own file cut short at its rename leaves the whole new picture beside it: the next
// time that folder is saved to or opened from, it is kept under a visible name (the file it was to replace
// is older) and the status bar and standard error say so.
TEST_F(RescueCopy, ASaveKilledAtItsRenameIsKeptBesideTheFile) {
    const std::string folder = Dir + "/pictures";
    fs::create_directories(folder);
    const std::string file = folder + "/walk.vel";
    // No backup: its own rename would come first.
    AppSettings.BackupGenerations = 0;
    AppSettings.AutoSaveUntil = 0;
    std::unique_ptr<TFormEdit> window = ChangedPicture();
    ASSERT_TRUE(window->File().SaveToFile(file, "vel", false));
    const std::string before = Read(file);
    Change(*window);
    // The file's date a moment before the new picture's.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!test::KillAtNextRename()) ::_exit(2);
        window->File().SaveToFile(file, "vel", false);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
    EXPECT_EQ(Read(file), before);
    ASSERT_EQ(Names(folder).size(), 2u);

    // Opened from that folder again.
    testing::internal::CaptureStderr();
    auto reopened = std::make_unique<TFormEdit>(nullptr);
    ASSERT_TRUE(reopened->LoadFromFile(file));
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string kept = folder + "/walk.recovered.vel";
    EXPECT_EQ(Names(folder), (std::set<std::string>{"walk.vel", "walk.recovered.vel"}));
    EXPECT_NE(said.find(kept), std::string::npos) << said;
    // The whole picture the killed save wrote (the step recorded changes no pixel: the same bytes).
    EXPECT_EQ(Read(kept), before);
    window->Document()->MarkSaved();
    EXPECT_TRUE(Messages.Messages.empty());
}

} // namespace
} // namespace vell
