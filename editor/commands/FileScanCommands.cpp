// Scanners: choosing the device and acquiring pages, each page a new image. Listing the devices and
// acquiring run on a thread of their own (the back-ends may take seconds even to find nothing); the
// interface only learns the outcome, posted back, and the two commands stay disabled meanwhile.
#include "editor/commands/CommandGroups.h"
#include "editor/commands/FileCommandParts.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "platform/QuitSignals.h"
#include "platform/Scanner.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

#include <QInputDialog>

#include <memory>

namespace vell {

namespace {

// The device chosen last; empty: the first one found.
const char* const ScanSection = "Scanner";
const char* const ScanDeviceKey = "Device";

// One instance is shared by both commands and by the callbacks of a running task. Begin sets Busy,
// End clears it, and the commands' idle query reads it.
struct TScanState {
    bool Busy = false;
};

// What went wrong, in the user's language: the text of each kind of failure.
struct TScanFailureText {
    TScanFailure Reason;
    // Looked up in the "Scanner" language section; English is the fallback text handed to LangOr
    // with it.
    const char* Key;
    const char* English;
};
constexpr TScanFailureText ScanFailureTexts[] = {
    {TScanFailure::NoDevice, "NoDevice", "No scanner was found."},
    {TScanFailure::NotFound, "NotFound",
     "The chosen scanner is not connected. Choose it again with Select Source."},
    {TScanFailure::Busy, "Busy", "The scanner is busy."},
    {TScanFailure::Jammed, "Jammed", "The paper is jammed in the document feeder."},
    {TScanFailure::NoDocuments, "NoDocuments", "The document feeder is empty."},
    {TScanFailure::CoverOpen, "CoverOpen", "The scanner's cover is open."},
    {TScanFailure::IOError, "IOError", "The scanner did not answer."},
    {TScanFailure::AccessDenied, "AccessDenied", "You are not allowed to use this scanner."},
    {TScanFailure::Cancelled, "Cancelled", "The scan was cancelled."},
    {TScanFailure::BadPage, "BadPage", "The scanner sent a page that cannot be read."},
};

// Searches the table from the top for the reason. A kind without a row there gets the general
// "Other" text, so a new TScanFailure value still yields a message.
std::string ScanFailureText(TScanFailure reason) {
    for (const TScanFailureText& text : ScanFailureTexts)
        if (text.Reason == reason) return LangOr("Scanner", text.Key, text.English);
    return LangOr("Scanner", "Other", "The scanner reported an error.");
}

// The outcome's failure in a box; false when there was one.
bool ReportScanFailure(const TScanOutcome& outcome) {
    // True lets the caller go on to use the outcome's devices or pages.
    if (!outcome.Failed()) return true;
    // Memory shortage is tested first and shown alone. Other failures get two lines: the general
    // sentence, then the text for the reason.
    const std::string text = outcome.OutOfMemory
                                 ? LangOr("Message", "OutOfMemory", "There is not enough memory.")
                                 : LangOr("Scanner", "Failed", "The scanner could not be used.") + "\r\n" +
                                       ScanFailureText(outcome.Reason);
    ShowMessageBox(text, MainCaption, miError);
    return false;
}

// Busy has to be set before UpdateActions, since that pass is what asks the idle query again and
// greys the commands.
void Begin(TFormMain& main, TScanState& state, const char* key, const char* fallback) {
    state.Busy = true;
    main.Status().SetHintText(QString::fromStdString(LangOr("Scanner", key, fallback)));
    main.UpdateActions();
}

// Undoes Begin. Each completion callback calls it before anything that can return early; skipping
// it on some path would leave both commands disabled.
void End(TFormMain& main, TScanState& state) {
    state.Busy = false;
    main.Status().SetHintText(QString());
    main.UpdateActions();
}

void actFileSourceExecute(TFormMain& main, const std::shared_ptr<TScanState>& state) {
    Begin(main, *state, "Searching", "Looking for scanners...");
    // The first function does the slow listing and touches nothing but the outcome; windows,
    // settings and state are left to the second.
    RunScannerTask(
        &main, [](TScanOutcome& outcome) { outcome.Devices = ListScanDevices(); },
        [&main, state](TScanOutcome& outcome) {
            End(main, *state);
            if (!ReportScanFailure(outcome)) return;
            // Finding no device can also come back without a failure, as an empty list, and is
            // then told as information instead of an error.
            if (outcome.Devices.empty()) {
                ShowMessageBox(LangOr("Scanner", "NoDevice", "No scanner was found."), MainCaption,
                               miInformation);
                return;
            }
            const std::string current = ReadSettingString(ScanSection, ScanDeviceKey, "");
            QStringList items;
            // Stays 0, the first device, when no choice is saved or the saved device is not in the
            // list.
            int selected = 0;
            for (const TScanDevice& device : outcome.Devices) {
                if (device.Name == current) selected = static_cast<int>(items.size());
                // One caption per device in the same order, so a caption's position is also the
                // device's index. Label "Desk" with name "scan0" shows as "Desk (scan0)"; without
                // a label the name stands alone.
                items << QString::fromStdString(
                    device.Label.empty() ? device.Name : device.Label + " (" + device.Name + ")");
            }
            bool ok = false;
            const QString chosen = QInputDialog::getItem(
                &main, QString::fromStdString(LangOr("ActionName", "FileSelectSource", "Select Source")),
                QString::fromStdString(LangOr("Scanner", "Device", "Scanner:")), items, selected, false, &ok);
            // On Cancel getItem still returns the text of the initial item, so ok must be tested
            // too. The test for index >= 0 comes before the cast to size_t, where -1 would turn
            // into a huge index. The device's Name is saved, not its caption, because the name is
            // what scanning reads back.
            const qsizetype index = items.indexOf(chosen);
            if (ok && index >= 0)
                WriteSettingString(ScanSection, ScanDeviceKey,
                                   outcome.Devices[static_cast<size_t>(index)].Name);
        });
}

void actFileScanExecute(TFormMain& main, const std::shared_ptr<TScanState>& state) {
    // Read before the task starts and copied into it, so the task itself does not touch the
    // settings.
    const std::string device = ReadSettingString(ScanSection, ScanDeviceKey, "");
    Begin(main, *state, "Scanning", "Scanning...");
    RunScannerTask(
        &main, [device](TScanOutcome& outcome) { outcome.Pages = AcquireScanPages(device); },
        [&main, state](TScanOutcome& outcome) {
            End(main, *state);
            if (!ReportScanFailure(outcome)) return;
            for (const QImage& page : outcome.Pages) {
                // Asked to end meanwhile: the rest is not opened.
                if (QuitSignalNumber() != 0) break;
                RunGuarded([&main, &page] {
                    main.OpenInNewWindow([&page](TDocumentWindow* window) {
                        TDIBSurface surface;
                        surface.Assign(page);
                        window->LoadFromSurface(surface);
                        return true;
                    });
                });
            }
        });
}

} // namespace

// The shared pointer is copied into the query, the handlers and the task callbacks, so the state
// outlives this function for as long as one of them remains.
void RegisterScanCommands(TFormMain& main, TCommandRegistry& registry) {
    auto state = std::make_shared<TScanState>();
    // Both commands use this one query, so a search also blocks scanning and a scan also blocks
    // choosing the device.
    const TCommandQuery idle = [state](const TCommandContext&) { return !state->Busy; };
    registry.Add(
        TActionId::actFileSource, cnNone,
        [&main, state](const TCommandContext&) { actFileSourceExecute(main, state); }, idle);
    registry.Add(
        TActionId::actFileScan, cnNoSpline,
        [&main, state](const TCommandContext&) { actFileScanExecute(main, state); }, idle);
}

} // namespace vell
