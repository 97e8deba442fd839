/*
 * Loads cursor images from the Qt resources into a table indexed by slot number and hands out
 * cursors from it. LoadScreenCursors needs a running QGuiApplication, since it builds QPixmaps. A
 * slot whose image fails to load keeps its default-constructed QCursor, the arrow.
 */
#include "editor/shell/Cursors.h"

#include <QPixmap>

#include <array>
#include <cstring>

namespace vell {

namespace {

struct THotSpot {
    const char* Name;
    int X;
    int Y;
};

const THotSpot HotSpots[] = {
#include "editor/shell/CursorHotSpots.inc"
};

// Resource names of slots 5..19.
const char* const SlotNames[] = {"ZOOM",      "HAND",       "SELECT",        "MAGIC",      "FILL",
                                 "COPY",      "SWAP",       "PICK",          "PEN",        "SELADD",
                                 "SELREMOVE", "SELPOLYADD", "SELPOLYREMOVE", "SELWANDADD", "SELWANDREMOVE"};

std::array<QCursor, CursorSlotCount>& SlotTable() {
    static std::array<QCursor, CursorSlotCount> table;
    return table;
}

} // namespace

void LoadScreenCursors() {
    for (int i = 0; i < static_cast<int>(std::size(SlotNames)); ++i) {
        const char* name = SlotNames[i];
        int hx = 0, hy = 0;
        for (const THotSpot& spot : HotSpots)
            if (std::strcmp(spot.Name, name) == 0) {
                hx = spot.X;
                hy = spot.Y;
            }
        const QPixmap pixmap(QStringLiteral(":/cursor/") + QString::fromLatin1(name) +
                             QStringLiteral(".png"));
        // The index is added to crZoom, so SlotNames must stay in the order of TCursorSlot: index
        // 2, SELECT, lands in slot 7, crSelect.
        if (!pixmap.isNull()) SlotTable()[static_cast<size_t>(crZoom + i)] = QCursor(pixmap, hx, hy);
    }
}

QCursor ScreenCursor(int slot) {
    if (slot < 0 || slot >= CursorSlotCount) return QCursor(Qt::ArrowCursor);
    return SlotTable()[static_cast<size_t>(slot)];
}

} // namespace vell
