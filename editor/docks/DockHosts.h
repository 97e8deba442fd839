#pragma once
// Every tool window of the main window that is more than the frame's own (the palette's contents, the
// layer panel's and frame strip's observer, the preview, the loupe and the history) is made here, once per
// main window, before the commands that act on them are registered.
namespace vell {

class TFormMain;

// The main window owns what is made.
void BuildDocks(TFormMain& main);

} // namespace vell
