#pragma once
// 1-bit masks made from a colour key, and the difference search of two images.
#include <cstdint>

#include "platform/Geometry.h"

namespace vell {

class TDIB;

// Over rect cut to source's (and mask's) bounds, same coordinates in both: with markKey 1 where the
// source pixel equals key, else 1 where it differs. A key below 0 matches nothing; at 24 and 32 bits
// keys compare on the low 24 bits.
void MakeKeyMask(TDIB& source, TDIB& mask, const TRect& rect, int32_t key, bool markKey);
// mask becomes a 1-bit black-and-white surface of source's size: 1 where the pixel differs from key.
void MakeOpaqueMask(TDIB& source, TDIB& mask, int32_t key);
// The smallest rectangle where a and b differ, a pixel equal to its image's key counting as
// transparent; empty when equal. Images of other sizes or depths differ everywhere.
TRect GetDifferenceBounds(TDIB& a, TDIB& b, int32_t keyA, int32_t keyB);

} // namespace vell
