#pragma once
// The TIFF codec's pieces shared inside raster/ (TiffCodec.cpp and its readers; not for other callers):
// libtiff's stream over the caller's bytes, its messages and the warnings that say pixels were lost.
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/TiffDeflateCheck.h"
#include "raster/TiffLibrary.h"

namespace vell::tiff {

// The loaded library; the entry points have loaded it (or raised) before anything below runs.
const TTiffLibrary& Tiff();

// The bytes libtiff reads from or writes to, with the last message it reported.
struct TTiffMemory {
    std::vector<uint8_t> Data;
    uint64_t Position = 0;
    bool Writable = false;
    std::string Message;
    // Errors libtiff reported so far; a read that reports one lost pixels even when it says it succeeded.
    uint32_t Errors = 0;
    // Warnings of a decoder that it had to make up or zero pixels (corrupt JPEG data, a fax strip that
    // ends early), and the last one's words.
    uint32_t DamageWarnings = 0;
    std::string DamageWarning;
    // libtiff dropped a damaged colour table (and would make a palette page grey in its place).
    bool ColorMapDropped = false;
    // libtiff dropped a damaged tag that decides the pixels: its name.
    std::string TagDropped;
    // The page's colour type does not fit its samples (libtiff made some of them extra samples).
    bool SamplesMismatch = false;
    // libtiff took the strips' sizes from the picture's, not from the file (its words).
    std::string CountsGuessed;
    // The page's size and its JPEG data disagree (libtiff's words): read, it would be the wrong size.
    std::string WrongSize;
    // An exception a callback caught: nothing may unwind through libtiff's C frames, so it is kept and
    // raised again once libtiff has returned (RaisePending).
    std::exception_ptr Pending;
    // The last read of the stream, from LastReadStart on: libtiff decodes the strip or tile it read last.
    uint64_t LastReadStart = 0;
    uint64_t LastReadSize = 0;
    // A writer's destination, when given: the file goes there as libtiff writes it, at offsets from Start,
    // instead of into Data; Written is how far it reaches.
    TStream* Target = nullptr;
    int64_t Start = 0;
    uint64_t Written = 0;

    uint64_t Size() const { return Target != nullptr ? Written : Data.size(); }

    // Held over every read of Target: the Deflate check's workers read it beside libtiff.
    std::mutex TargetLock;
    // count bytes of Target at offset (from Start) into buffer, under TargetLock: how many were read.
    int64_t ReadAt(uint64_t offset, void* buffer, int64_t count) {
        const std::lock_guard lock(TargetLock);
        Target->Seek(Start + int64_t(offset), soBeginning);
        return Target->Read(buffer, count);
    }
    // A strip or tile inflated here in libtiff's place (InflateUnit) failed its checksum.
    bool InflatedUnitFailed = false;
    // The check of a Deflate page's strips or tiles to their checksum, which libtiff stops short of: their
    // rows, as the file stores them, in bands of DeflateBandRows. Made last, so that it is gone (its
    // workers stopped) before anything they use.
    uint32_t DeflateBandRows = 1;
    std::unique_ptr<TDeflateCheck> Deflate;

    // After the check has finished: whether any of rows first to last lie in a strip or tile whose Deflate
    // data fail their checksum or never end.
    bool ChecksumFailedIn(uint32_t first, uint32_t last) const {
        return Deflate && Deflate->FailedIn(first / DeflateBandRows, last / DeflateBandRows);
    }
    // Waits for the check and names its failure, unless a decoder named damage of its own.
    void FinishDeflateCheck() {
        bool failed = InflatedUnitFailed;
        if (Deflate) {
            Deflate->Finish();
            failed |= Deflate->AnyFailed();
        }
        if (failed && DamageWarning.empty())
            DamageWarning =
                CodecText("TiffDeflateChecksum", "its compressed data fail their checksum, are cut short or "
                                                 "run past their strip or tile");
    }
};

// After a call into libtiff: the exception a callback kept is raised now, and a page whose size and data
// disagree is refused.
void RaisePending(TTiffMemory& m);

// Whether libtiff reported an error or a decoder's damage warning since it was made: the pixels read in
// between are not all the file's own.
class TDamageWatch {
public:
    explicit TDamageWatch(const TTiffMemory& memory)
        : FMemory(memory), FErrors(memory.Errors), FWarnings(memory.DamageWarnings) {}
    bool Hit() const { return FMemory.Errors != FErrors || FMemory.DamageWarnings != FWarnings; }

private:
    const TTiffMemory& FMemory;
    uint32_t FErrors, FWarnings;
};

// What libtiff said of a page's tags when it was opened: kept over opening it again.
struct TSavedNotes {
    explicit TSavedNotes(const TTiffMemory& m)
        : ColorMapDropped(m.ColorMapDropped), TagDropped(m.TagDropped), SamplesMismatch(m.SamplesMismatch),
          CountsGuessed(m.CountsGuessed) {}
    void Restore(TTiffMemory& m) const {
        m.ColorMapDropped = ColorMapDropped;
        m.TagDropped = TagDropped;
        m.SamplesMismatch = SamplesMismatch;
        m.CountsGuessed = CountsGuessed;
    }
    bool ColorMapDropped;
    std::string TagDropped;
    bool SamplesMismatch;
    std::string CountsGuessed;
};

struct TTiffCloser {
    void operator()(TIFF* tif) const { Tiff().Close(tif); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

// A handle on memory's bytes, its messages and warnings going to memory (mode as libtiff takes it).
TTiffHandle OpenTiff(TTiffMemory& memory, const char* mode);

} // namespace vell::tiff
