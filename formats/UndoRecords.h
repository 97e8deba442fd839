#pragma once
// Fills the document's undo record hooks (document/UndoFiles.h) with the native records: whole
// documents in the current generation, frames and layers as binary records behind the 40-byte header.
namespace vell {

void RegisterUndoRecordIO();

} // namespace vell
