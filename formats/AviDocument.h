#pragma once
// AVI clips as documents: the video stream of a clip imported as one frame per taken video frame,
// and a document exported as a clip through the compressor the chooser picks
// (platform/AviCodecs.h). The range dialog and the wait window are the pipelines' interfaces
// (formats/PipelineServices.h), windowless by default.
#include <cstdint>
#include <string>
#include <vector>

#include "document/FileRegistry.h"

namespace vell {

class TFrameList;

// Values below 1 count as 1.
int32_t GreatestCommonDivisor(int32_t a, int32_t b);
// a x (b div GreatestCommonDivisor (b, a)), in 64 bits.
int64_t LeastCommonMultiple(int64_t a, int64_t b);
// The delay of one frame of a stream running at rate / scale frames per second:
// round(1000 x scale / rate), at least 1 ms; a stream without a rate gives 100 ms.
int32_t AviFrameDelay(uint32_t scale, uint32_t rate);

// Replaces the document's frames by the frames of the clip's video stream (the one with the lowest
// priority value), by the document's AviImportMode. frameCount receives the stream length + 1 (the
// range dialog's end is inclusive). A file that cannot be opened, has no video stream or no frame
// that decodes leaves the document empty, and failure (when given) receives the reason in the
// interface language; a cancelled range dialog leaves it empty. onFrame is called before each taken
// frame with the source frame index and the range's end.
void LoadFromAvi(TFrameList& doc, const std::string& fileName, int32_t& frameCount,
                 const TFrameLoadedEvent& onFrame, std::string* failure = nullptr);
// Appends one frame made from a packed DIB (header, colour table or masks, rows). The first frame
// sizes the document at the smaller of 24 bits and the image's depth and gives it the image's
// colour table. A 32-bit image whose fourth bytes vary gives layer 0 an alpha plane; constant
// fourth bytes are padding and import opaque.
void AddAviFrame(TFrameList& doc, const std::vector<uint8_t>& packedDib, int32_t delay);
// Writes the document as a clip. Each frame is written once per time unit of its delay (the greatest
// common divisor of the delays; a delay of 0 counts as one unit). The file is written beside the
// target and renamed over it when complete, so an existing clip survives any failure. False when
// nothing was written: a failure (reported in a message box), a cancelled compressor choice (also
// reported) or an abort in the wait window (silent).
bool SaveToAvi(TFrameList& doc, const std::string& fileName);

// The whole-document reader of ".avi" in the file registry.
void RegisterAviFormat();

} // namespace vell
