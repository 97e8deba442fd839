#pragma once
// The editor's command groups. Each registers its commands (and the private messages it handles) with
// the main window's registry; InstallEditorCommands makes the shell call them all for every main window.
#include "editor/shell/CommandRegistry.h"

namespace vell {

class TFormMain;

void RegisterFileCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterEditCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterViewCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterLayerCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterFrameCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterPreviewCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterWindowCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterToolCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterPaletteCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterExportCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterAlphaCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterImageCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterImageAdjustCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterFormatCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterClipboardCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterPanelCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterPopupCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterCaptureCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterHelpCommands(TFormMain& main, TCommandRegistry& registry);
void RegisterConfigCommands(TFormMain& main, TCommandRegistry& registry);

// Sets the shell's installer seam to register every group above.
void InstallEditorCommands();

// Actions of the table that no group registers yet: their commands come with later work, and until
// then they stay disabled. Every other action must be registered.
bool IsPendingAction(TActionId id);

} // namespace vell
