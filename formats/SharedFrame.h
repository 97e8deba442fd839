#pragma once
// Frames a reader makes again for a picture an earlier frame already shows (a step of an animated cursor
// that shows the same image, a clip frame that repeats a chunk).
namespace vell {

class TFrame;
class TFrameList;

// Appends a frame showing what same shows: its one pixel layer (name, key, alpha switch) and its composite
// share same's pixels until either side changes, and it has a selection mask of its own; the transparent
// colour is same's, the name, delay and disposal the caller's. nullptr, with nothing added, where same is
// not one pixel layer whose composite is up to date.
TFrame* AddFrameSharing(TFrameList& doc, TFrame& same);

} // namespace vell
