#pragma once
// The multibyte stepping every layer shares. Narrow strings hold UTF-8: a character is one sequence
// (a lead byte and the continuation bytes it announces); a stray or unannounced continuation byte, or
// a sequence cut short, is a character of its own. Character positions are 1-based.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vell {

// True when b starts a sequence of two or more bytes.
bool MbIsLeadByte(uint8_t b);
// True when b can only continue a sequence.
inline bool MbIsContinuationByte(uint8_t b) {
    return (b & 0xC0) == 0x80;
}
// Number of bytes of the character that starts at 0-based byte offset pos (1 for a stray byte, 0 past
// the end).
int MbCharLen(std::string_view s, size_t pos);
// The code of the character that starts at 0-based byte offset pos: its Unicode code point (a malformed
// sequence gives its first byte); 0 past the end.
uint32_t MbCharCodeAtByte(std::string_view s, size_t pos);
// Number of characters.
int MbLength(std::string_view s);
// The code of character charIndex (as MbCharCodeAtByte); 0 when charIndex is outside 1..MbLength.
uint32_t MbCharCodeAt(std::string_view s, int charIndex);

} // namespace vell
