#pragma once
// What the editor's widget tests share: one application object for the whole test program on the
// offscreen platform, settings, data and runtime folders in a scratch folder of their own (so no test
// touches the user's), the language files of the source tree, and a message seam that records.
#include "widgets/VellApplication.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SettingsStore.h"
#include "TestSupport.h"

#include <QDir>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vell::test {

inline std::string& ScratchRoot() {
    static std::string root;
    return root;
}

inline TVellApplication& EditorApplication() {
    static TVellApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ScratchRoot() = ProcessScratch();
        ::setenv("HOME", ScratchRoot().c_str(), 1);
        static int argc = 1;
        static char name[] = "vell_editor_test";
        static char* argv[] = {name, nullptr};
        return new TVellApplication(argc, argv);
    }();
    return *app;
}

// Removes every value and section of the editor's settings key.
inline void ClearSettings() {
    TSettingsStore store;
    for (const std::string& section : store.SubkeyNames(""))
        store.EraseSection(section);
    for (const std::string& value : store.ValueNames(""))
        store.EraseSection(value);
    store.Flush();
}

// The languages of the source tree; language id 0 or 1.
inline void StartLanguage(int32_t id = LangEnglish) {
    LangManager = std::make_unique<TLangManager>(std::string(VELL_SOURCE_DIR) + "/data/lang/");
    LangManager->LoadLanguage(id);
    LangManager->LoadGlobalTexts();
}

// Where the window tests start: the application, empty settings read back as defaults, the English
// texts. backupFolder, when given, is stored first, which keeps the first-start notice away.
inline void StartFreshEditor(const std::string& backupFolder = {}) {
    EditorApplication();
    ClearSettings();
    if (!backupFolder.empty()) WriteSettingString("Common", "BackupFolder", backupFolder);
    AppSettings = TAppSettings();
    StartLanguage();
}

// An empty folder of this name in the scratch folder; whatever an earlier test left there is removed.
inline std::string FreshScratchFolder(const std::string& name) {
    EditorApplication();
    const std::string dir = ScratchRoot() + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

struct TRecordedMessage {
    std::string Text;
    std::string Caption;
    TMessageIcon Icon;
    TMessageButtons Buttons;
};

// A one-colour picture of the size saved as a PNG file at path: true when it was written.
inline bool WriteColorPicture(const std::string& path, int width, int height, QRgb color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image.save(QString::fromStdString(path), "PNG");
}

// Records every message box and answers with answer.
class RecordingMessages {
public:
    explicit RecordingMessages(int32_t answer = mrOk) : Answer(answer) {
        MessageBoxHandler = [this](const std::string& text, const std::string& caption, TMessageIcon icon,
                                   TMessageButtons buttons) {
            Messages.push_back({text, caption, icon, buttons});
            return Answer;
        };
    }
    ~RecordingMessages() { MessageBoxHandler = nullptr; }
    RecordingMessages(const RecordingMessages&) = delete;
    RecordingMessages& operator=(const RecordingMessages&) = delete;

    int32_t Answer;
    std::vector<TRecordedMessage> Messages;
};

} // namespace vell::test
