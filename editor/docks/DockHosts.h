#pragma once
// Every tool window of the main window (the palette, the layer panel and the frame strip with their
// observer, the preview, the loupe and the history) is made here with its host, once per main window,
// before the commands that act on them are registered; the main window keeps the hosts it is handed.
namespace vell {

class TFormMain;

// The main window owns what is made.
void BuildDocks(TFormMain& main);

} // namespace vell
