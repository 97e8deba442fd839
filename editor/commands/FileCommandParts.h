#pragma once
// The parts of the File command group that live in files of their own, and the seams their tests use.
#include <functional>
#include <string>

#include <QString>
#include <QStringList>

namespace vell {

class TFormMain;
class TCommandRegistry;

// The recent files at the end of the File menu, the browser, and printer set-up with its cached
// printer names.
void RegisterFileMenuCommands(TFormMain& main, TCommandRegistry& registry);
// Choosing a scanner and acquiring pages as new images.
void RegisterScanCommands(TFormMain& main, TCommandRegistry& registry);
// Many files as the frames of one image, and one image cut into frames.
void RegisterFileImportCommands(TFormMain& main, TCommandRegistry& registry);
// The image open dialogs' filter: every type the program reads.
std::string ImageOpenFilter();

// The sprite window.
void RegisterSpriteCommands(TFormMain& main, TCommandRegistry& registry);

namespace filecmd {
// Tests answer here in place of the system: starting a program (with its argument list, never a
// shell) and the printer names.
inline std::function<bool(const QString& program, const QStringList& arguments)> StartProgramHook;
inline std::function<QStringList()> PrinterNamesHook;
} // namespace filecmd

} // namespace vell
