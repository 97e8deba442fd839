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
#include <QProcess>
#include <QStandardPaths>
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

// The language text key with its two %s filled in.
std::string FormatTwo(const char* key, const char* fallback, const QString& first, const QString& second) {
    QString text = QString::fromStdString(LangOr("Message", key, fallback));
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0) text.replace(at, 2, first);
    const qsizetype next = text.indexOf(QLatin1String("%s"), at < 0 ? 0 : at + first.size());
    if (next >= 0) text.replace(next, 2, second);
    return text.toStdString();
}

// The message with the file's full path, so that the user can open it by hand, and why it did not open.
void ShowHelpFailure(QString path, const std::string& name, const std::string& reason) {
    if (path.isEmpty())
        path = QDir::cleanPath(QString::fromStdString(ProgramShareFolder()) +
                               QString::fromStdString(name).replace(QLatin1Char('\\'), QLatin1Char('/')));
    ShowMessageBox(FormatTwo("HelpNotFound", "The help file cannot be opened:\r\n%s\r\n%s", path,
                             QString::fromStdString(reason)),
                   MainCaption, miWarning);
}

void ShowHelpContents(QObject& owner) {
    const std::string name = LangString("Lang", "Help");
    const THelpFile help = ResolveHelpFile(ProgramShareFolder(), name);
    if (help.Error != THelpFileError::None) {
        ShowHelpFailure(QString::fromStdString(help.Path), name, HelpFailureReason(help.Error));
        return;
    }
    // Only a document inside the program's shared files, opened as a file: never a program or an address.
    const QString path = QString::fromStdString(help.Path);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            ShowHelpFailure(path, name, HelpFailureReason(help.Error));
        return;
    }
    // The opener says by its exit status whether anything could open the file. It is waited for through
    // the event loop, never on this thread; it lives on its own, as a browser it starts may outlive the
    // editor.
    auto* process = new QProcess();
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // What it says about a failure goes where the editor's own messages go.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(process, &QProcess::finished, &owner,
                     [process, path, name, opener](int code, QProcess::ExitStatus status) {
                         if (status == QProcess::NormalExit && code == 0) return;
                         const QString why = status == QProcess::NormalExit ? QString::number(code)
                                                                            : process->errorString();
                         ShowHelpFailure(path, name,
                                         status == QProcess::NormalExit
                                             ? FormatTwo("HelpOpenerExit",
                                                         "The program that opens documents (%s) could not "
                                                         "open it: it ended with code %s.",
                                                         opener, why)
                                             : FormatTwo("HelpOpenerNotRun",
                                                         "The program that opens documents (%s) could not be "
                                                         "run: %s",
                                                         opener, why));
                     });
    QObject::connect(process, &QProcess::errorOccurred, &owner,
                     [process, path, name, opener](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         ShowHelpFailure(path, name,
                                         FormatTwo("HelpOpenerNotRun",
                                                   "The program that opens documents (%s) could not be run: %s",
                                                   opener, process->errorString()));
                     });
    // The process object goes when it ends, whether or not a window is left to tell.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) process->deleteLater();
    });
    process->start();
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
    registry.Add(TActionId::actHelpCont, cnNone, [](const TCommandContext& c) { ShowHelpContents(*c.Main); });
    registry.Add(TActionId::actHelpAbout, cnNone, [](const TCommandContext& c) { ExecuteFormAbout(c.Main); });
    registry.Add(
        TActionId::actHelpCheckUpdate, cnNone,
        [check](const TCommandContext&) { check->CheckForUpdate(false); },
        [check](const TCommandContext&) { return !check->Busy(); });
}

} // namespace vell
