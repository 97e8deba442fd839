// The File menu's own parts: the recent files listed above Exit, the browser, and printer set-up. The
// printer names are asked of the system only when the File menu opens, never by the update pass
// (a print system that does not answer would stall every update).
#include "editor/commands/CommandGroups.h"
#include "editor/commands/ExportCommands.h"
#include "editor/commands/FileCommandParts.h"
#include "editor/shell/FormMain.h"
#include "platform/PathBytes.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPrinterInfo>
#include <QProcess>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <vector>

namespace vell {

namespace {

struct TFileMenuState {
    QMenu* Menu = nullptr;
    // The recent-file entries and the separator after them, rebuilt each time the menu opens.
    std::vector<QAction*> RecentActions;
    QStringList PrinterNames;
};

QStringList PrinterNames() {
    return filecmd::PrinterNamesHook ? filecmd::PrinterNamesHook() : QPrinterInfo::availablePrinterNames();
}

// A menu text shows '&' only doubled.
QString RecentCaption(int index, const std::string& path) {
    QString shown = PathText(path);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return QStringLiteral("&%1 %2").arg(index + 1).arg(shown);
}

void RebuildRecentFiles(TFormMain& main, TFileMenuState& state) {
    for (QAction* action : state.RecentActions)
        delete action;
    state.RecentActions.clear();
    const std::vector<std::string>& items = main.RecentFiles().Items();
    if (items.empty()) return;
    QAction* exit = main.Action(TActionId::actFileExit);
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string path = items[i];
        auto* action = new QAction(RecentCaption(static_cast<int>(i), path), state.Menu);
        action->setObjectName(QStringLiteral("MRUList%1").arg(i));
        QObject::connect(action, &QAction::triggered, &main, [&main, path] {
            // A file that has gone is passed over without a word and stays listed. It opens from the
            // loop: the menu rebuilds these entries when it opens again, as it may while a load reports.
            std::error_code error;
            if (std::filesystem::exists(path, error))
                QTimer::singleShot(0, &main, [&main, path] { main.OpenImageFile(path); });
        });
        state.Menu->insertAction(exit, action);
        state.RecentActions.push_back(action);
    }
    state.RecentActions.push_back(state.Menu->insertSeparator(exit));
}

// The page set-up of the main window's one printer, which Print uses too.
void actFilePrinterExecute(TFormMain& main) {
    QPageSetupDialog dialog(&MainPrinter(main), &main);
    dialog.exec();
}

// The browser beside the editor's program, started with an argument list (no shell) when it is there.
void StartBrowser() {
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/VellBrowse");
    // A browser that is not installed beside the editor is no error.
    if (!QFileInfo(program).isExecutable()) return;
    if (filecmd::StartProgramHook)
        filecmd::StartProgramHook(program, {});
    else
        QProcess::startDetached(program, {});
}

} // namespace

void RegisterFileMenuCommands(TFormMain& main, TCommandRegistry& registry) {
    auto state = std::make_shared<TFileMenuState>();
    state->Menu = main.menuBar()->findChild<QMenu*>(QStringLiteral("menuFile"));
    state->PrinterNames = PrinterNames();
    if (state->Menu != nullptr)
        QObject::connect(state->Menu, &QMenu::aboutToShow, &main, [&main, state] {
            state->PrinterNames = PrinterNames();
            RebuildRecentFiles(main, *state);
            main.UpdateActions();
        });
    registry.Add(TActionId::actFileBrowse, cnNone, [](const TCommandContext&) { StartBrowser(); });
    registry.Add(
        TActionId::actFilePrinter, cnNone,
        [&main](const TCommandContext&) { actFilePrinterExecute(main); },
        [state](const TCommandContext&) { return !state->PrinterNames.isEmpty(); });
}

} // namespace vell
