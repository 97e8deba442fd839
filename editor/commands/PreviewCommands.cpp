// The play and pause commands and the Preview commands (zoom, speed, sequence, repeat section, tile,
// background), all acting on the preview tool window (made with the other tool windows, DockHosts.h).
#include "document/AnimePlay.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormRepeatSection.h"
#include "editor/docks/AnimeBox.h"
#include "editor/docks/FrameChooser.h"
#include "editor/docks/PreviewDock.h"
#include "editor/shell/FormMain.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"

namespace vell {

namespace {

void actPreviewRepeatSectionExecute(const TCommandContext& c) {
    TFrameList& doc = *c.Frames;
    TRepeatSectionParams params;
    params.Document = &doc;
    params.Start = doc.RepeatStart;
    params.End = doc.RepeatEnd;
    params.MakeChooser = MakeFrameStripChooser;
    // The preview plays the section as it is being chosen.
    params.OnChange = [&doc](int32_t start, int32_t end) {
        doc.RepeatStart = start;
        doc.RepeatEnd = end;
    };
    if (!ExecuteFormRepeatSection(c.Main, params)) return;
    doc.RepeatStart = params.Start;
    doc.RepeatEnd = params.End;
}

// The zoom, speed and sequence items show their own value checked (asked also without a document).
void AddValueCommands(TCommandRegistry& registry, std::initializer_list<TActionId> ids,
                      const TCommandHandler& execute,
                      const std::function<int32_t(const TCommandContext&)>& value) {
    // The check mark compares the current value with the item's tag, so with a zoom of 200 the
    // item tagged 200 shows checked. value is captured by copy because the registry calls the
    // query long after this function has returned.
    registry.Add(ids, cnWindow, execute, {}, [value](const TCommandContext& c) { return value(c) == c.Tag; });
}

} // namespace

void RegisterPreviewCommands(TFormMain& main, TCommandRegistry& registry) {
    // The main window owns the window; the commands live as long as the main window does.
    TPreviewDock* preview = TPreviewDock::Of(main);
    // Without the preview window none of the commands below is registered, since their handlers
    // capture the pointer and use it unchecked.
    if (preview == nullptr) return;
    TAnimePlay& player = preview->Player();

    registry.Add(
        TActionId::actFramePlay, cnWindow, [preview](const TCommandContext&) { preview->Play(); },
        [&player](const TCommandContext& c) {
            // Play stays available while another document is playing: with A in the player and B
            // active, the frame lists differ and the command can start B.
            return player.GetStopped() || player.GetFrameList() != c.Frames;
        });
    // Pausing and both restart commands share this test, so they are enabled as long as the player
    // is not stopped, whichever document it plays.
    const TCommandQuery playing = [&player](const TCommandContext&) { return !player.GetStopped(); };
    registry.Add(
        TActionId::actFrameStop, cnWindow, [preview](const TCommandContext&) { preview->TogglePause(); },
        playing);
    registry.Add(
        TActionId::actFramePlayFromFirstFrame, cnWindow,
        [preview](const TCommandContext&) { preview->PlayFrom(1); }, playing);
    registry.Add(
        TActionId::actFramePlayFromCurrentFrame, cnWindow,
        [preview](const TCommandContext&) { preview->PlayFrom(2); }, playing);

    AddValueCommands(
        registry,
        {TActionId::actPreviewZoom25, TActionId::actPreviewZoom50, TActionId::actPreviewZoom100,
         TActionId::actPreviewZoom200, TActionId::actPreviewZoom300, TActionId::actPreviewZoom400,
         TActionId::actPreviewZoom800},
        [preview](const TCommandContext& c) { preview->SetPreviewZoom(c.Tag); },
        [preview](const TCommandContext&) { return preview->GetPreviewZoom(); });
    // The speed is one value for the whole program and not part of a document, so these handlers
    // leave the context's frames alone.
    AddValueCommands(
        registry,
        {TActionId::actPreviewSpeedSlowest, TActionId::actPreviewSpeedSlower,
         TActionId::actPreviewSpeedActual, TActionId::actPreviewSpeedFaster,
         TActionId::actPreviewSpeedFastest},
        [](const TCommandContext& c) { PreviewSpeed = c.Tag; },
        [](const TCommandContext&) { return PreviewSpeed.load(); });
    // The sequence belongs to the document. Without one the value is -1, which a uint8_t mode
    // cannot hold, so it matches no stored mode.
    AddValueCommands(
        registry,
        {TActionId::actPreviewSequenceForward, TActionId::actPreviewSequenceReverse,
         TActionId::actPreviewSequenceForwardAndReverse},
        [](const TCommandContext& c) { c.Frames->RepeatMode = static_cast<uint8_t>(c.Tag); },
        [](const TCommandContext& c) { return c.Frames != nullptr ? int32_t(c.Frames->RepeatMode) : -1; });

    registry.Add(TActionId::actPreviewRepeatSection, cnWindow, actPreviewRepeatSectionExecute);
    registry.Add(
        TActionId::actPreviewDeleteRepeatSection, cnWindow,
        [](const TCommandContext& c) {
            // A start of 0 with an end of -1 stands for no section. The enabled test below mirrors
            // this: 0 and -1 disable the command, while 0 and 0 already count as a section.
            c.Frames->RepeatStart = 0;
            c.Frames->RepeatEnd = -1;
        },
        [](const TCommandContext& c) { return c.Frames->RepeatStart > 0 || c.Frames->RepeatEnd >= 0; });
    registry.Add(
        TActionId::actPreviewTile, cnWindow,
        [preview](const TCommandContext&) { preview->SetPreviewTile(!preview->GetPreviewTile()); }, {},
        [preview](const TCommandContext&) { return preview->GetPreviewTile(); });
    // Both the toggle and the check mark read the setting, while the change itself goes through
    // the preview window.
    registry.Add(
        TActionId::actPreviewFillBGColor, cnWindow,
        [preview](const TCommandContext&) { preview->SetFillWithBGColor(!AppSettings.PrevFillWithBGColor); },
        {}, [](const TCommandContext&) { return AppSettings.PrevFillWithBGColor; });
}

} // namespace vell
