#pragma once
// What the editor's command benchmarks share: an offscreen application with the editor's commands, the
// English texts, and settings, data and the user data folder in a scratch folder of their own; then a
// shown main window.
#include "editor/commands/CommandGroups.h"
#include "editor/shell/FormMain.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace vell::bench {

struct TBenchEditor {
    QTemporaryDir Scratch;
    std::unique_ptr<QApplication> App;
    std::unique_ptr<TFormMain> Form;

    explicit TBenchEditor(char* programName) {
        ::setenv("XDG_CONFIG_HOME", Scratch.filePath(QStringLiteral("config")).toUtf8().constData(), 1);
        ::setenv("XDG_DATA_HOME", Scratch.filePath(QStringLiteral("data")).toUtf8().constData(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char* argv[] = {programName, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
        InstallEditorCommands();
        LangManager = std::make_unique<TLangManager>();
        LangManager->LoadGlobalTexts();
        WriteSettingString("Common", "BackupFolder",
                           Scratch.filePath(QStringLiteral("backup")).toStdString());
        // The pen folder and the work folder live in the scratch folder, never beside the working directory.
        UserDataFolder = Scratch.filePath(QStringLiteral("user")).toStdString() + "/";
        Form = std::make_unique<TFormMain>();
    }
    ~TBenchEditor() {
        Form.reset();
        LangManager.reset();
    }
    TBenchEditor(const TBenchEditor&) = delete;
    TBenchEditor& operator=(const TBenchEditor&) = delete;
};

} // namespace vell::bench
