#pragma once
// libjpeg in memory for the codecs: its error exit, which would end the process, jumps back to the phase
// that called in (setjmp(error.Jump) there; those phases hold no C++ objects, so the jump skips no
// destructor), warnings stay quiet, and the decode and encode phases run on rows at any stride.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, whose configuration says which codes exist.
#include <jerror.h>

namespace vell {

struct TJpegError {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
    // The row a decode had reached when the data ended early (libjpeg then makes up the rest and only
    // warns); -1 while it has not.
    int64_t DataEndRow;
    // The row a decode had reached when libjpeg first warned that the data is corrupt (a bad code, a
    // segment that ends early, a lost restart marker): it goes on with zeros in place of what it could
    // not decode, so pixels from there on are lost or wrong. -1 while it has not. A multi-scan file
    // reads all its data before its first row, so there it stays at 0. DamageText is libjpeg's words.
    int64_t DamageRow;
    char DamageText[JMSG_LENGTH_MAX];
    // The file spreads its data over several scans (progressive, or sequential one component at a time):
    // set by DecodeRows.
    bool MultiScan;
    // Past the header: set by DecodeRows before it decodes.
    bool Decoding;
    // The damage was found at a scan's end, so the row where it starts is not known.
    bool DamageRowUnknown;
    // The damage is in the header's segments (their lengths and contents disagree): the tables or the
    // colour transform they give may be wrong, so the whole picture may be.
    bool DamageInHeader;
    // The file's bytes (set by DecodeHeader): stray bytes are looked at there.
    const uint8_t* Data;
    int64_t DataSize;
    // The bytes the decoder reads: the file's own, or for an arithmetic-coded file a copy with TailAdded
    // zeros put in before the marker that ends its last scan (at TailMarkerAt in the file), after the
    // zeros already there (from TailAt on). An arithmetic decoder that meets a marker goes on with zero
    // bits, and its encoder leaves out the zero bytes a scan ends with, so a whole scan takes a few of
    // them; one cut short takes them all. How many it took is what the stray bytes before the marker
    // leave over: more than TailAllowed, and the rows from where the data end are made up.
    const uint8_t* Decoded;
    int64_t DecodedSize;
    int64_t TailAt;
    int64_t TailMarkerAt;
    unsigned TailAdded;
    unsigned TailAllowed;
    // The decoder got to the marker after the zeros with some left over (else it took them all).
    bool TailSeen;
    // The first output row of the part the decoder read from the zeros; -1 while it has not.
    int64_t TailRow;
    // The decoder took more of the zeros than a whole scan ends with: the rest of the scan is made up.
    bool TailMadeUp;
    // The data end (no marker after them) with a last scan that holds nothing but zeros, if anything: it
    // was cut at its start, and all of it is made up however few zeros the decoder took.
    bool TailOnly;
    // The data end with no marker after them (the end marker is gone), and the decoder asked for bytes
    // past them: it had not all of the picture. What it made them up as (zeros) is what an encoder that
    // leaves out the zero bytes a scan ends with would have left out, so the rows from there may be
    // right; nothing in the bytes tells which.
    bool NoEndMarker;
    bool TailPast;
    // The data ended inside the header (the last scan's header cut short): libjpeg read its own end
    // marker in place of the missing fields and decodes nothing of the file; an arithmetic decoder then
    // makes every pixel up without a word.
    bool HeaderCut;
    // Scans the picture needs are missing: a component that no scan holds, or, where the data ran out
    // (no end marker), coefficient bits a progressive file had not sent yet. A file that ends with its
    // end marker may leave bits unsent (its scan script stops at a coarser step, or sends no AC of some
    // component): it is whole. Set by DecodeRows.
    bool ScansMissing;
    // The data ran out after a whole scan (no end marker) while some component's coefficients were never
    // sent in full (part of its spectral range never coded, or its last successive-approximation bit
    // never sent): the file may have been cut between two scans, or its scan script may stop there and
    // only its end marker be lost; nothing in the bytes tells which. Set by DecodeRows.
    bool ScansMaybeMissing;
    // The row a decode had reached when libjpeg took a restart marker of another number for the one it
    // wanted (harmless by itself); -1 while it has not.
    int64_t ResyncRow;
};

// What a warning of libjpeg means for the pixels.
enum class TJpegWarningKind {
    Harmless, // a version number it does not know, a bad colour profile: the picture is whole
    DataEnd,  // the data ended early: libjpeg makes up the rest
    Damage,   // corrupt data: libjpeg went on with zeros, pixels are lost or wrong
    // Stray bytes before a marker: damage, in every JPEG decode (files, Motion-JPEG frames, JPEG in TIFF),
    // as libjpeg's own tools call them corrupt data. Among the header's segments a segment's length and
    // its content disagree, so the tables or the colour transform read from it may be wrong; inside or
    // after the image data a decoder in step takes every byte of a whole scan, so they are coded data it
    // went out of step with, or bytes that are no part of the picture (zeros too: no writer pads before a
    // marker). 0xFF fill before a marker is allowed and libjpeg counts none of it; the few bytes after the
    // last code that the decoder takes into its bit buffer pass unseen, here as in those tools. Only the
    // zeros put in after an arithmetic-coded scan (TJpegError::TailAdded) are counted apart.
    Stray,
};
// params are the warning's two numbers (libjpeg's msg_parm.i): a restart marker out of sequence is
// damage only where libjpeg's resynchronisation changes what it decodes.
TJpegWarningKind JpegWarningKind(int code, const int params[2]);
// libjpeg met restart marker (a marker code) where it wanted restart number desired: it then drops or
// empties a restart interval, except where the marker is too far from the wanted one to be taken for a
// neighbour (or is the wanted one): it takes it as the wanted one and decodes exactly as though it were.
bool JpegResyncKeepsPixels(int marker, int desired);

// A frame header that gives the height as 0 and a DNL marker after it: the height comes in that marker,
// after the first scan, which libjpeg does not read (it refuses the header). A height of 0 without one is
// damage.
bool JpegHeightInDnl(const uint8_t* data, int64_t size);
// The lossless kind of JPEG (a frame header SOF3, SOF7, SOF11 or SOF15), which libjpeg does not read.
bool JpegIsLossless(const uint8_t* data, int64_t size);
// The sample precision the frame header gives (8, or 12 for the extended kinds, which this libjpeg does
// not read); -1 when no frame header comes before the first scan.
int JpegPrecision(const uint8_t* data, int64_t size);

// libjpeg's words of a warning back to its code and its two numbers, through libjpeg's own message table
// (libraries such as libtiff hand on only the words). -1 when they are no libjpeg warning this reader
// weighs.
int JpegWarningCode(const char* text, int params[2]);

void InitJpegError(TJpegError& error);

// One decode: set up with the quiet error handler, and released when it goes out of scope (also
// after an error or before the header was read).
struct TDecodeJob {
    jpeg_decompress_struct Info;
    TJpegError Error;
    // The arithmetic-coded file's bytes with zeros put in (TJpegError::Decoded).
    std::vector<uint8_t> Padded;

    TDecodeJob() {
        std::memset(&Info, 0, sizeof(Info));
        std::memset(&Error, 0, sizeof(Error));
        InitJpegError(Error);
        Info.err = &Error.Base;
    }
    ~TDecodeJob() { jpeg_destroy_decompress(&Info); }
    TDecodeJob(const TDecodeJob&) = delete;
    TDecodeJob& operator=(const TDecodeJob&) = delete;
};

// After DecodeRows: true when libjpeg made up or zeroed pixels, or may have: corrupt data, data that end
// before the decoder has what it needs, or scans missing or possibly missing. A file that lacks only its
// end marker is whole when every coefficient was sent, unless it is arithmetic-coded and its decoder
// asked for bytes past its end (TailPast).
inline bool JpegPixelsLost(const TDecodeJob& job) {
    return job.Error.DamageRow >= 0 || job.Error.TailMadeUp || job.Error.TailPast || job.Error.ScansMissing ||
           job.Error.ScansMaybeMissing || job.Error.HeaderCut;
}

// Reads the header; CMYK and YCCK files come out as CMYK, everything else as BGR. False on an error.
// scaleDenom 2, 4 or 8 has libjpeg decode at that fraction of the size (output_width and output_height
// tell the result), far faster than a whole decode when only a small picture is wanted.
bool DecodeHeader(TDecodeJob& job, const uint8_t* data, int64_t size, int32_t scaleDenom = 1);
// The largest of 1, 2, 4 and 8 that still decodes width x height to at least wantWidth x wantHeight.
int32_t JpegScaleDenom(int64_t width, int64_t height, int64_t wantWidth, int64_t wantHeight);
// Rows from top (the first row) on, nextLine bytes apart (negative for bottom-up). cmyk: a row buffer
// of 4 x width bytes when the output is CMYK, else nullptr. False on an error.
bool DecodeRows(TDecodeJob& job, uint8_t* top, int64_t nextLine, uint8_t* cmyk);

struct TEncodeJob {
    jpeg_compress_struct Info;
    TJpegError Error;
    unsigned char* Buffer;
    unsigned long Size;
};

// 24-bit BGR rows from top on, nextLine bytes apart, into job.Buffer (freed with free). False on an error.
bool EncodeRows(TEncodeJob& job, const uint8_t* top, int64_t nextLine, int32_t width, int32_t height,
                int32_t quality, bool progressive);

} // namespace vell
