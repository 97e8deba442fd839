#pragma once
// The program's own mouse cursors, kept in numbered screen slots as the tools ask for them: slots 5
// to 19 hold, in order, zoom, hand, select, magic wand, fill, copy, swap, pick, pen, and the add and
// remove forms of the rectangle, lasso and wand selections.
#include <QCursor>

namespace vell {

enum TCursorSlot : int {
    crZoom = 5,
    crHand,
    crSelect,
    crMagic,
    crFill,
    crCopy,
    crSwap,
    crPick,
    crPen,
    crSelAdd,
    crSelRemove,
    crSelPolyAdd,
    crSelPolyRemove,
    crSelWandAdd,
    crSelWandRemove,
    CursorSlotCount
};

// Loads the 15 cursors into their slots (once is enough; again does no harm).
void LoadScreenCursors();
// The cursor of a slot; the arrow for a slot that holds none.
QCursor ScreenCursor(int slot);

} // namespace vell
