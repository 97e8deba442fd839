// Closing the program with several windows, and opening several files in one request, through the
// program's own wiring: File > Exit as the menu runs it, a second start's hand-over through the local
// socket, the command line and a drop; the boxes are recorded and answered by the message seam.
#include "../../support/Eventually.h"
#include "../../support/TestSupport.h"
#include "CommandTestSupport.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/ProgramMain.h"
#include "formats/OpenDispatcher.h"
#include "services/MessageSeam.h"
#include "services/SingleInstance.h"

#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>

#include <cstdlib>
#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vell {
namespace {

class ExitAndOpenRequests : public test::EditorWithCommands {
protected:
    void SetUp() override {
        EditorWithCommands::SetUp();
        Dir = test::FreshScratchFolder("exit_and_open");
        RegisterFileReaders();
        MessageBoxHandler = [this](const std::string& text, const std::string&, TMessageIcon, TMessageButtons) {
            Box box{text, Form->EditWindows().size(), ActiveName()};
            Boxes.push_back(box);
            const int32_t answer = Answers.empty() ? mrNo : Answers.front();
            if (!Answers.empty()) Answers.erase(Answers.begin());
            return answer;
        };
        Form->show();
    }
    void TearDown() override {
        MessageBoxHandler = nullptr;
        TDocumentFile::SetCloseCancelled(false);
        UnregisterFileReaders();
        EditorWithCommands::TearDown();
    }
    std::string Picture(const std::string& name, QRgb color = qRgb(10, 20, 30)) {
        const std::string path = Dir + "/" + name;
        EXPECT_TRUE(test::WriteColorPicture(path, 8, 6, color));
        return path;
    }
    std::string ActiveName() const {
        TDocumentWindow* window = Form->ActiveImageWindow();
        return window == nullptr ? std::string() : std::filesystem::path(window->File().FileName()).filename().string();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (TDocumentWindow* window : Form->EditWindows())
            names.push_back(std::filesystem::path(window->File().FileName()).filename().string());
        return names;
    }
    TDocumentWindow* Window(const std::string& name) const {
        for (TDocumentWindow* window : Form->EditWindows())
            if (std::filesystem::path(window->File().FileName()).filename() == name) return window;
        return nullptr;
    }
    void Activate(TDocumentWindow* window) {
        Form->MdiArea()->setActiveSubWindow(window->SubWindow());
        Form->ActionListUpdate();
    }
    // A change the close question asks about.
    void Change(const std::string& name) {
        Activate(Window(name));
        ASSERT_TRUE(Form->ExecuteAction(TActionId::actImgFlipH));
        ASSERT_TRUE(Window(name)->Document()->NeedsSaving());
    }
    bool Run(TActionId id) {
        Form->ActionListUpdate();
        return Form->ExecuteAction(id);
    }
    static void Settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static std::string Question(const std::string& name) {
        return name + "\r\nThe image has been changed. Save the changes?";
    }

    struct Box {
        std::string Text;
        size_t Windows;   // document windows open while it was up
        std::string Active; // the window in front
    };
    std::vector<Box> Boxes;
    std::vector<int32_t> Answers;
    std::string Dir;
};

// File > Exit asks every changed window, each brought to the front first, before any window closes; a
// Cancel keeps the whole workspace, a No before it included.
TEST_F(ExitAndOpenRequests, ExitAsksEveryWindowBeforeAnyClosesAndCancelKeepsThemAll) {
    for (const char* name : {"a.png", "b.png", "c.png"})
        ASSERT_TRUE(Form->OpenImageFile(Picture(name)));
    Change("a.png");
    Activate(Window("c.png"));

    // One changed picture, Cancel: nothing closed before the question or after it.
    Answers = {mrCancel};
    ASSERT_TRUE(Run(TActionId::actFileExit));
    Settle();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, Question(Window("a.png")->File().FileName()));
    EXPECT_EQ(Boxes[0].Windows, 3u);
    EXPECT_EQ(Boxes[0].Active, "a.png");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    EXPECT_TRUE(Form->isVisible());

    // Two changed, No for the newer and Cancel for the older: the first keeps its drawing too.
    Change("c.png");
    Boxes.clear();
    Answers = {mrNo, mrCancel};
    ASSERT_TRUE(Run(TActionId::actFileExit));
    Settle();
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[0].Active, "c.png");
    EXPECT_EQ(Boxes[1].Active, "a.png");
    EXPECT_EQ(Boxes[1].Windows, 3u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    EXPECT_TRUE(Window("c.png")->Document()->NeedsSaving());

    // The answer No counted only for that close: the next Exit asks again, and No to both ends it.
    Boxes.clear();
    Answers = {mrNo, mrNo};
    ASSERT_TRUE(Run(TActionId::actFileExit));
    Settle();
    EXPECT_EQ(Boxes.size(), 2u);
    EXPECT_TRUE(Form->EditWindows().empty());
    EXPECT_FALSE(Form->isVisible());
}

// Close All keeps going newest first and stops at a Cancel: what had nothing to lose is closed, but a
// window answered No before the Cancel stays with its changes.
TEST_F(ExitAndOpenRequests, CloseAllKeepsAWindowAnsweredNoBeforeALaterCancel) {
    for (const char* name : {"a.png", "b.png", "c.png"})
        ASSERT_TRUE(Form->OpenImageFile(Picture(name)));
    Change("a.png");
    Change("c.png");
    Answers = {mrNo, mrCancel};
    ASSERT_TRUE(Run(TActionId::actWinClose));
    Settle();
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[0].Active, "c.png");
    EXPECT_EQ(Boxes[1].Active, "a.png");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.png", "c.png"}));
    EXPECT_TRUE(Window("c.png")->Document()->NeedsSaving());

    // Asked again next time; No to both closes everything.
    Boxes.clear();
    Answers = {mrNo, mrNo};
    ASSERT_TRUE(Run(TActionId::actWinClose));
    Settle();
    EXPECT_EQ(Boxes.size(), 2u);
    EXPECT_TRUE(Form->EditWindows().empty());
}

// Files that cannot be read, among others that can, in one request by each way files come: one box
// names them all, each with its reason in a sentence of ours first; an empty file is called empty.
TEST_F(ExitAndOpenRequests, BadFilesOfOneRequestAreNamedInOneBox) {
    const std::string empty = Dir + "/empty.png";
    test::WriteFileBytes(empty, "");
    const std::string junk = Dir + "/junk.gif";
    test::WriteFileBytes(junk, "not a picture at all");
    const std::string missing = Dir + "/missing.png";
    const std::string good = Picture("good.png");
    const std::vector<std::string> files = {empty, good, junk, missing};
    const std::vector<std::pair<const char*, std::function<void()>>> routes = {
        {"command line", [&] { Form->OpenCommandLineFiles(files); }},
        {"second start", [&] { Form->ReceiveCommandLine(files); }},
        {"drop", [&] { Form->OpenDroppedFiles(files); }},
    };
    for (const auto& [route, open] : routes) {
        SCOPED_TRACE(route);
        Boxes.clear();
        open();
        Settle();
        ASSERT_EQ(Boxes.size(), 1u);
        const std::string& text = Boxes[0].Text;
        EXPECT_EQ(text.rfind("3 files cannot be read:\r\n" + empty + ": The file is empty.\r\n" + junk + ": ", 0), 0u)
            << text;
        EXPECT_NE(text.find("\r\n" + missing + ": "), std::string::npos) << text;
        EXPECT_EQ(Names(), std::vector<std::string>{"good.png"});
        Answers = {mrNo};
        ASSERT_TRUE(Run(TActionId::actWinClose));
        Settle();
        ASSERT_TRUE(Form->EditWindows().empty());
    }
    // One file alone: its name in our sentence first, then the reason.
    Boxes.clear();
    Form->ReceiveCommandLine({empty});
    Settle();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, empty + " cannot be read.\r\nThe file is empty.");
}

// A second start hands files over while the running editor is busy loading those of an earlier one: the
// server answers at once (here while the interface thread is held inside the load), and the late files
// open after the earlier ones.
TEST_F(ExitAndOpenRequests, AHandOverDuringALoadIsAnsweredAndOpensAfterTheFilesBefore) {
    const std::string runtime = test::FreshScratchFolder("exit_and_open_runtime");
    const std::optional<std::string> savedRuntime =
        std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::chmod(runtime.c_str(), 0700);
    const std::string first = Picture("first.png"), second = Picture("second.png"), late = Picture("late.png");
    {
        TInstanceServer server;
        ASSERT_TRUE(ListenForHandOvers(server, *Form));
        std::optional<THandOverResult> duringLoad;
        const QMetaObject::Connection hook = QObject::connect(Form.get(), &TFormMain::BusyChanged, [&](bool busy) {
            if (busy && !duringLoad) duringLoad = SendHandOver({late});
        });
        ASSERT_EQ(SendHandOver({first, second}), hoSent);
        EXPECT_TRUE(test::Eventually([&] { return Form->EditWindows().size() == 3; }, 20000));
        QObject::disconnect(hook);
        ASSERT_TRUE(duringLoad.has_value());
        EXPECT_EQ(*duringLoad, hoSent);
        EXPECT_EQ(Names(), (std::vector<std::string>{"first.png", "second.png", "late.png"}));
        EXPECT_TRUE(Boxes.empty());
        server.Close();
    }
    if (savedRuntime)
        ::setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace vell
