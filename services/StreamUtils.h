#pragma once
// zlib compression of a memory stream in place (native documents, undo files, clipboard blocks).
#include "platform/Exceptions.h"
#include "platform/Stream.h"

#include <cstdint>

namespace vell {

VELL_DECLARE_ERROR(EZCompressionError, EStreamError);
VELL_DECLARE_ERROR(EZDecompressionError, EStreamError);

// Largest output DecompressStream accepts when the caller gives no bound (the pixel-memory limit).
constexpr int64_t MaxDecompressedSize = int64_t(4) << 30;

// Replaces the whole content of stream by its zlib compression (header and checksum, fastest level).
// The position is 0 afterwards.
void CompressStream(TMemoryStream& stream);

// Replaces the content of stream, read from its start, by the decompressed bytes; the position is 0
// afterwards. Raises EZDecompressionError for damaged or truncated data and when the output would
// exceed maxSize bytes (pass the expected size where the caller knows it); the stream is left
// unchanged then. Bytes after the end of the compressed data are ignored.
void DecompressStream(TMemoryStream& stream, int64_t maxSize = MaxDecompressedSize);

} // namespace vell
