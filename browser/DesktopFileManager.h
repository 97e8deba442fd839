#pragma once
// The desktop's file manager, asked over D-Bus (org.freedesktop.FileManager1): a file's properties,
// a folder with a file selected. Each request runs without blocking the window; when no file manager
// answers (none installed, no session bus) fallback runs on the window's thread instead.
#include <functional>
#include <string>

class QObject;

namespace vell {

enum class TFileManagerRequest { ShowItemProperties, ShowItems, ShowFolders };

// path: the file's bytes, sent as a file URL made from them. context: fallback is dropped when context
// goes first.
void AskFileManager(TFileManagerRequest request, const std::string& path, QObject* context,
                    std::function<void()> fallback);

} // namespace vell
