#pragma once
// The frames of a GIF file as batch conversion reads them: each sub-image on its own logical screen,
// not composed over the frames before it. Kept apart so that one shared frame composer can take its
// place.
#include <string>

namespace vell {

class TBatchDIBList;

// Appends one frame per sub-image: the screen's size, 1 bit for 1-bit sub-images, 4 for 2 to 4 bits,
// else 8, with the sub-image's colour table, filled with the running fill index (the background index,
// then the last transparent index) and the sub-image's pixels placed at its position, clipped to the
// screen. The transparent colour is the local table's entry at the transparent index, else the global
// table's; an index outside both tables gives none. The delay is the control extension's x 10 ms.
// Raises for an unreadable file, an empty screen and frames x screen pixels above the codec's limit.
void ReadBatchGif(const std::string& fileName, TBatchDIBList& list);

} // namespace vell
