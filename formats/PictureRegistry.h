#pragma once
// The picture registry: which graphic class reads a file of a given extension, so that any code
// loading a picture by its extension (the open dialog's preview, the thumbnail loader) also reads
// the program's own formats. Thread-safe.
#include <functional>
#include <memory>
#include <string>

#include "platform/Graphic.h"

namespace vell {

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

// ext with or without its dot, any case. A later registration of the same extension replaces the
// earlier one.
void RegisterFileFormat(const std::string& ext, const std::string& description, TGraphicFactory factory);
void UnregisterFileFormat(const std::string& ext);
bool FileFormatRegistered(const std::string& ext);
// "" when the extension is not registered.
std::string FileFormatDescription(const std::string& ext);
// nullptr when the extension is not registered.
std::unique_ptr<TGraphic> CreateGraphicForExt(const std::string& ext);
// A new graphic of the class registered for the file name's extension, loaded from the file. Raises
// EUnknownFormat when no class is registered for it.
std::unique_ptr<TGraphic> LoadPictureFromFile(const std::string& fileName);

} // namespace vell
