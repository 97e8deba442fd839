// The Help menu: the help file, the about box and the check for a newer version, which also runs once a
// day at the first showing of the main window when the user asked for it. The check never waits on the
// interface thread: its answer arrives through the event loop.
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormAbout.h"
#include "editor/pipelines/HelpFile.h"
#include "editor/pipelines/UpdateCheck.h"
#include "editor/shell/FormMain.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

namespace vell {

namespace {

// Why the help file did not open, for the user who opens it by hand.
std::string HelpFailureReason(THelpFileError error) {
    switch (error) {
    case THelpFileError::None:
        return LangOr("Message", "HelpNoViewer",
                      "No program is set up to open it. Open the file by hand in a web browser.");
    case THelpFileError::Empty:
        return LangOr("Message", "HelpNotNamed", "The language file names no help file.");
    case THelpFileError::Outside:
        return LangOr("Message", "HelpOutside", "The file lies outside the program's folder.");
    case THelpFileError::Missing:
        return LangOr("Message", "HelpMissing", "The file does not exist.");
    case THelpFileError::WrongType:
        return LangOr("Message", "HelpWrongType", "The file is not an HTML, PDF or text document.");
    }
    return {};
}

void ShowHelpContents() {
    const std::string name = LangString("Lang", "Help");
    const THelpFile help = ResolveHelpFile(ProgramShareFolder(), name);
    // Only a document inside the program's shared files, opened as a file: never a program or an address.
    if (help.Error == THelpFileError::None &&
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(help.Path))))
        return;
    // The full path, so that the user can open the file by hand.
    QString path = QString::fromStdString(help.Path);
    if (path.isEmpty())
        path = QDir::cleanPath(QString::fromStdString(ProgramShareFolder()) +
                               QString::fromStdString(name).replace(QLatin1Char('\\'), QLatin1Char('/')));
    QString text = QString::fromStdString(
        LangOr("Message", "HelpNotFound", "The help file cannot be opened:\r\n%s\r\n%s"));
    const qsizetype first = text.indexOf(QLatin1String("%s"));
    if (first >= 0) text.replace(first, 2, path);
    const qsizetype second = text.indexOf(QLatin1String("%s"), first < 0 ? 0 : first + path.size());
    if (second >= 0) text.replace(second, 2, QString::fromStdString(HelpFailureReason(help.Error)));
    ShowMessageBox(text.toStdString(), MainCaption, miWarning);
}

class TVersionCheck : public QObject {
public:
    explicit TVersionCheck(TFormMain& main) : QObject(&main), FMain(main) {
        // The first showing of the main window starts the daily check, from the event loop.
        main.installEventFilter(this);
    }

    void CheckForUpdate(bool silent) {
        const QDateTime now = QDateTime::currentDateTime();
        if (silent && !UpdateCheckDue(ReadSettingString("Common", "LastCheckUpdate", ""), now)) return;
        if (FCheck.Busy()) return;
        const QUrl url = UpdateQueryUrl(
            QString::fromStdString(ReadSettingString("Common", UpdateServerKey, DefaultUpdateServer)), now);
        // The browser's version is the editor's when it sits beside it; without it, any version is newer.
        const bool browser =
            QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/VellBrowse")).isFile();
        if (!silent) QApplication::setOverrideCursor(Qt::BusyCursor);
        FCheck.Start(url, GetAppVersionText(), browser ? GetAppVersionText() : std::string(),
                     [this, silent](TUpdateOutcome outcome, const TVersionAnswer&) {
                         if (!silent) QApplication::restoreOverrideCursor();
                         Report(outcome, silent);
                     });
    }

    bool Busy() const { return FCheck.Busy(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &FMain && event->type() == QEvent::Show && !FShown) {
            FShown = true;
            if (AppSettings.CheckUpdate) QTimer::singleShot(0, this, [this] { CheckForUpdate(true); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Report(TUpdateOutcome outcome, bool silent) {
        switch (outcome) {
        case TUpdateOutcome::NoConnection:
            // Tried again at the next start; the menu command says why nothing came.
            if (!silent)
                ShowMessageBox(
                    LangOr("Message", "UpdateServerUnreachable", "The update server could not be reached."),
                    MainCaption, miWarning);
            return;
        case TUpdateOutcome::BadAnswer:
            if (!silent)
                ShowMessageBox(LangOr("Message", "DownloadFailed",
                                      "The version information could not be read from the update server."),
                               MainCaption, miWarning);
            return;
        case TUpdateOutcome::UpToDate:
            WriteSettingString("Common", "LastCheckUpdate", UpdateCheckStamp(QDateTime::currentDateTime()));
            if (!silent)
                ShowMessageBox(LangOr("Message", "YourVersionIsUpToDate", "Your version is up to date."),
                               MainCaption, miInformation);
            return;
        case TUpdateOutcome::NewVersion:
            WriteSettingString("Common", "LastCheckUpdate", UpdateCheckStamp(QDateTime::currentDateTime()));
            if (ShowMessageBox(LangOr("Message", "NewVersionIsAvailable",
                                      "A new version is available. Open the download page?"),
                               MainCaption, miInformation, mbYesNo) == mrYes)
                OpenDownloadPage();
            return;
        }
    }

    // The page of the settings, never an address from the server's answer.
    static void OpenDownloadPage() {
        const bool japanese = LangManager && LangManager->GetLanguageID() == LangJapanese;
        const QUrl page(QString::fromStdString(
            japanese ? ReadSettingString("Common", DownloadPageJapaneseKey, DefaultDownloadPageJapanese)
                     : ReadSettingString("Common", DownloadPageKey, DefaultDownloadPage)));
        if (page.isValid() &&
            (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http")))
            QDesktopServices::openUrl(page);
    }

    TFormMain& FMain;
    TUpdateCheck FCheck;
    bool FShown = false;
};

} // namespace

void RegisterHelpCommands(TFormMain& main, TCommandRegistry& registry) {
    auto* check = new TVersionCheck(main);
    registry.Add(TActionId::actHelpCont, cnNone, [](const TCommandContext&) { ShowHelpContents(); });
    registry.Add(TActionId::actHelpAbout, cnNone, [](const TCommandContext& c) { ExecuteFormAbout(c.Main); });
    registry.Add(
        TActionId::actHelpCheckUpdate, cnNone,
        [check](const TCommandContext&) { check->CheckForUpdate(false); },
        [check](const TCommandContext&) { return !check->Busy(); });
}

} // namespace vell
