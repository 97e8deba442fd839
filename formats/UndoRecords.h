#pragma once
// Fills the document's undo record hooks (document/UndoFiles.h) with the native records: whole
// documents in the current generation, frames and layers as binary records behind the 40-byte header.
namespace vell {

void RegisterUndoRecordIO();
// Fills the multi-frame clipboard's record hooks (document/FrameClipboard.h) with the binary frame
// records, read with every field of the block's header.
void RegisterFrameClipRecordIO();

} // namespace vell
