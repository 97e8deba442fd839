#pragma once
// Helpers shared by the file codecs of the editing surface.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"

namespace vell {

class TDIB;
class TDIBSurface;
class TStream;

// The fixed text of every refused image file.
extern const char* const CannotLoadImage;
[[noreturn]] void RaiseCannotLoad();

// The codecs' texts: the language layer installs a source giving the text of a key of section "Message"
// (asked when needed); without one, or when it gives nothing, the English text is used.
using TCodecTextSource = std::string (*)(const char* key);
void SetCodecTextSource(TCodecTextSource source);
std::string CodecText(const char* key, const char* english);
// A refused image file with the reason why (key and English text as CodecText takes them).
[[noreturn]] void RaiseCannotLoad(const char* key, const char* english);
// The loss of a reader whose data ended before row firstMissing (counted from the top, 0-based) of
// height rows, for TSaveOption::ReadLoss.
std::string RowsLostText(int32_t firstMissing, int32_t height);
// The loss of rows first to last (0-based, counted from the top as the picture is shown) of height rows.
std::string RowsLostText(int32_t first, int32_t last, int32_t height);

// The loss of an indexed image whose pixels use colour indexes the file's colour table does not give
// (they are shown black): one text for every reader of such images (key "PaletteLacks").
std::string PaletteLacksText();
// True when a pixel of image (1, 4 or 8 bits, uncompressed) holds an index outside first .. end - 1.
bool UsesIndexesOutside(TDIB& image, int32_t first, int32_t end);
// The same over rows of packed indexes (row y at top + y * next).
bool RowsUseIndexesOutside(const uint8_t* top, int64_t next, int32_t width, int32_t height, int32_t bits,
                           int32_t first, int32_t end);
// A BMP file at the stream's position into surface; with useAlpha a 32-bit bitmap comes as 24-bit pixels
// and an alpha plane of its fourth bytes (opaque when they are all 0), read row by row, and true is
// returned. What was lost is in surface.LoadLoss.
bool LoadBmpWithAlpha(TDIBSurface& surface, TStream& stream, bool useAlpha);
// Adds a finding to what a reader lost ("; " between findings).
void AddReadLoss(std::string& loss, const std::string& more);

// The bytes from the stream's position to its end.
std::vector<uint8_t> ReadStreamRest(TStream& stream);

// Raises EInvalidGraphic (an invalid size) unless 1 <= width, height <= 65535 and the pixels fit the load
// limit.
void CheckLoadSize(int64_t width, int64_t height, int32_t bitCount);
// The pixel bytes a load may allocate (4 GiB; the fuzz targets lower it to stay in their memory budget).
int64_t GetLoadPixelLimit();
void SetLoadPixelLimit(int64_t bytes);

// The decompression-bomb rule of every reader: an image may declare pixel memory up to the larger of
// the free allowance ([Common] DecodeLimitMB, 256 MiB unless raised) and MaxExpansionRatio times the
// bytes that encode it. Deflate expands by at most about 1032:1 and RLE runs by 128:1, so data that
// really encodes its pixels passes; only a header over data that skips (RLE end and delta codes, a
// stream cut short) can ask for more, and such an image is refused before anything is allocated.
constexpr int64_t MaxExpansionRatio = 1032;
constexpr int64_t ExpansionSlack = 1024;
// An image whose declared pixels are out of proportion to its data (a decompression bomb).
VELL_DECLARE_ERROR(EImageTooLarge, EInvalidGraphic);
// The highest allowance [Common] DecodeLimitMB can give.
constexpr int64_t MaxDecodeAllowance = int64_t(65536) << 20;
// Raises EImageTooLarge unless pixelBytes fits sourceBytes by the rule above. pixelBytes is everything
// the load will hold, counted once before anything is made, so the setting the message advises opens
// the file: a reader of several pictures gives them all at once (frames of width x height, counted as
// frames in the message), never a running total. Past ceiling (the most the reader takes at all, and
// never more than MaxDecodeAllowance) the message says the file cannot be opened instead.
void CheckDeclaredPixels(int64_t width, int64_t height, int64_t pixelBytes, int64_t sourceBytes,
                         int64_t frames = 0, int64_t ceiling = MaxDecodeAllowance);
int64_t GetDecodeAllowance();
void SetDecodeAllowance(int64_t bytes);
// Where the messages of EImageTooLarge come from: the text of a key of section "Message" (ImageTooLarge,
// FramesTooLarge and their ...AtAll forms), asked when raised; the language layer installs it, and
// without it or when it gives nothing the English text is used.
using TImageTooLargeText = std::string (*)(const char* key);
void SetImageTooLargeTextSource(TImageTooLargeText source);

// A 32-bit surface: its fourth bytes become a new alpha plane and it turns 24 bits. Fourth bytes that
// are all 0 (files whose writers leave the byte unused) give an opaque plane. Returns false then.
bool SplitAlpha32(TDIBSurface& surface);
// True when every fourth byte of a 32-bit surface is 0.
bool FourthBytesAllZero(TDIBSurface& surface);

// Lower-cased extension without its dot ("" when none).
std::string LowerExt(const std::string& fileName);

} // namespace vell
