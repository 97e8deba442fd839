#pragma once
// The undo history of a document. Its state and operations are members of TFrameList (AddUndo, Undo,
// Redo, their grouped forms, CancelLastUndo, ClearUndo, MarkSaved); this header adds what callers
// need besides.
//
// Modified follows the cursor: it is off exactly when the cursor stands where the document was last
// saved (or loaded). A state that fell off the history (length limit, dropped redo tail) can never be
// reached again, so the document then stays modified until it is saved.
#include <cstdint>

#include "document/CustomUndo.h"
#include "document/FrameList.h"

namespace vell {

// The length limit of every history: the UndoMax setting, at least 1.
int32_t EffectiveUndoMax();

} // namespace vell
