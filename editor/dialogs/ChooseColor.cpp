/*
 * Asks for a colour through Qt's dialog, or through the hook when one is set, and converts between
 * QColor and integers with red in the low byte.
 */
#include "editor/dialogs/ChooseColor.h"

#include <QColor>
#include <QColorDialog>

namespace vell {

namespace {

TChooseColorHook& Hook() {
    static TChooseColorHook hook;
    return hook;
}

} // namespace

void SetChooseColorHook(TChooseColorHook hook) {
    Hook() = std::move(hook);
}

const TChooseColorHook& GetChooseColorHook() {
    return Hook();
}

bool ChooseColor(QWidget* parent, int32_t& color) {
    if (Hook()) return Hook()(color);
    const int32_t start = color < 0 ? 0 : color;
    const QColor initial(start & 0xFF, (start >> 8) & 0xFF, (start >> 16) & 0xFF);
    // Qt keeps the custom colours of its dialog for the whole run.
    const QColor picked = QColorDialog::getColor(initial, parent);
    // On Cancel color keeps its value.
    if (!picked.isValid()) return false;
    // Red 255, green 128, blue 0 gives 0x0080FF.
    color = picked.red() | (picked.green() << 8) | (picked.blue() << 16);
    return true;
}

} // namespace vell
