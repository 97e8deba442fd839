/*
 * Steps through UTF-8 by character: the length found at a byte offset drives counting, indexing
 * and decoding alike, so they agree on where characters begin even in malformed text.
 */
#include "platform/MbString.h"

namespace vell {

namespace {

// Bytes a lead byte announces (1 for ASCII, stray continuation bytes and invalid leads).
int AnnouncedLength(uint8_t b) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 1;
}

} // namespace

bool MbIsLeadByte(uint8_t b) {
    return AnnouncedLength(b) > 1;
}

int MbCharLen(std::string_view s, size_t pos) {
    if (pos >= s.size()) return 0;
    const int announced = AnnouncedLength(static_cast<uint8_t>(s[pos]));
    // At least 1 inside the string, so the loops that advance by this length always end.
    int len = 1;
    // A truncated sequence ends at the first byte that does not continue it.
    while (len < announced && pos + len < s.size() &&
           MbIsContinuationByte(static_cast<uint8_t>(s[pos + len])))
        ++len;
    return len;
}

uint32_t MbCharCodeAtByte(std::string_view s, size_t pos) {
    if (pos >= s.size()) return 0;
    const int len = MbCharLen(s, pos);
    const auto lead = static_cast<uint8_t>(s[pos]);
    // E2 82 followed by 'A' has length 2 where 3 was announced, so the result is E2.
    if (len == 1 || len != AnnouncedLength(lead)) return lead;
    static constexpr uint8_t LeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t code = lead & LeadMask[len];
    // E2 82 AC gives 0x02, then 0x82, then 0x20AC.
    for (int i = 1; i < len; ++i)
        code = (code << 6) | (static_cast<uint8_t>(s[pos + i]) & 0x3F);
    return code;
}

int MbLength(std::string_view s) {
    int count = 0;
    for (size_t pos = 0; pos < s.size(); pos += MbCharLen(s, pos))
        ++count;
    return count;
}

uint32_t MbCharCodeAt(std::string_view s, int charIndex) {
    if (charIndex < 1) return 0;
    size_t pos = 0;
    // Walks from the start each call; an index too large stops at s.size(), which decodes to 0.
    for (int i = 1; i < charIndex && pos < s.size(); ++i)
        pos += MbCharLen(s, pos);
    return MbCharCodeAtByte(s, pos);
}

} // namespace vell
