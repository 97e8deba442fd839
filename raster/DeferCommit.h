#pragma once
// Pixels that may never be written take no memory: a composite about to share its bottom layer's pixels,
// or one letting go of them before the layer is written. Large images made while a TDeferCommitScope
// lives on the thread are not mapped ahead as fresh images are; the first write through a surface's
// write accessors (GetScanLine, GetPBits, GetTopPBits) maps them in one go, as making them would have,
// and anything else that writes them has its pages fault in as it goes.
#include <cstdint>

namespace vell {

class TDIB;
class TSwapStream;

class TDeferCommitScope {
public:
    TDeferCommitScope();
    ~TDeferCommitScope();
    TDeferCommitScope(const TDeferCommitScope&) = delete;
    TDeferCommitScope& operator=(const TDeferCommitScope&) = delete;

    // Whether a scope lives on this thread.
    static bool Active();
};

// Lets the surface go of its image for a fresh one of the same size, depth, format and colour table (its
// own table included) whose pixels are undefined and take memory only when written, without copying any:
// for a surface that shares pixels about to be overwritten and that is drawn again before it is used.
// Nothing for an empty or compressed surface.
void RenewImage(TDIB& dib);

// The swap storage's side (raster/SwapStream.cpp): a stream made for a deferred image is not mapped
// ahead until CommitDeferredStream, which maps a stream held in memory in one go (a file's pages fault
// in as they are written). Both cost one atomic load while nothing is deferred.
void DeferStreamPrefault(const TSwapStream& stream);
bool IsStreamDeferred(const TSwapStream& stream);
void CommitDeferredStream(TSwapStream& stream);

} // namespace vell
