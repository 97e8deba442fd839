#pragma once
// The frames of a GIF file as batch conversion reads them: composed as viewers show them, by the shared
// frame composer.
#include <string>

namespace vell {

class TBatchDIBList;

// Appends one frame per frame of the file, each the picture of the screen's size after that frame, with
// its transparent colour and its delay. Raises for an unreadable file, an empty screen and frames x screen
// pixels above the limit; a file damaged part-way keeps what could be read, and the result says what was
// lost (empty when the file was read whole).
std::string ReadBatchGif(const std::string& fileName, TBatchDIBList& list);

} // namespace vell
