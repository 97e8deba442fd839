#pragma once
// The fast colour-depth conversion between two TFastDIB buffers: direct packing when the source
// has few enough colours, else a box quantiser on a 5-6-5 colour grid, optionally with serpentine
// Floyd-Steinberg error diffusion; a grey mode maps to evenly spaced grey levels.
#include <cstdint>

#include "raster/FastDIB.h"

namespace vell {

// Converts source's pixels into target, which is already sized at the wanted depth (and at the
// source's size). highestIndex is the number of colours wanted minus one. Unsupported depths leave
// the target unchanged.
void FastQuant(TFastDIB& target, const TFastDIB& source, bool grey, uint8_t highestIndex, bool dither);

// The box quantiser into an 8-bit target (of the source's size) with at most highestIndex + 1
// colours, from 8-bit indexed, 24-bit and 32-bit sources.
void QuantizeFrom8(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither);
void QuantizeFrom24(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither);
void QuantizeFrom32(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither);

// highestIndex + 1 evenly spaced grey levels into an 8-bit target.
void GreyFrom8(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither);
void GreyFrom24(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither);
void GreyFrom32(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither);

// Error-diffused conversion into a 16-bit target.
void Dither24To16(TFastDIB& target, const TFastDIB& source);
void Dither32To16(TFastDIB& target, const TFastDIB& source);

} // namespace vell
