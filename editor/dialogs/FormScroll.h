#pragma once
// Shifting an image with wrap-around, previewed live: every change of an offset scrolls the surfaces
// the dialog is given by the change since the previous one, and tells the opener to redraw.
#include <cstdint>
#include <functional>
#include <vector>

#include "services/ui/FormLang.h"

class QLabel;
class QScrollBar;

namespace vell {

class TDIBSurface;

struct TScrollParams {
    // The image's size: the offsets run from 1 - size to size - 1.
    int32_t ImageWidth = 1;
    int32_t ImageHeight = 1;
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
    // In only: the caption's action key.
    const char* CaptionKey = "ImageScroll";
    // In only: the surfaces to preview on (layer images, alpha planes, masks), kept alive by the caller.
    std::vector<TDIBSurface*> Targets;
};

class TFormScroll : public TFormLang {
    Q_OBJECT
public:
    explicit TFormScroll(QWidget* parent = nullptr);

    // Called after every change of an offset, once the targets show it.
    std::function<void()> OnChange;

    // Ranges and targets; the offsets start at 0 whatever params hold.
    void SetParams(const TScrollParams& params);
    TScrollParams GetParams() const;
    // Scrolls the targets back to where they were given.
    void RestoreTargets();

    QScrollBar* ScrollX = nullptr;
    QScrollBar* ScrollY = nullptr;
    QLabel* LabelX = nullptr;
    QLabel* LabelY = nullptr;

private:
    void Changed();
    void ScrollTargets(int32_t dx, int32_t dy);

    TScrollParams FParams;
    int32_t FPrevX = 0;
    int32_t FPrevY = 0;
};

// Shows the dialog modally over parent, calling onChange (may be empty) after each preview. On OK the
// targets stay scrolled, params take the offsets and the result is true; on Cancel they are restored.
bool ExecuteFormScroll(QWidget* parent, TScrollParams& params, std::function<void()> onChange);

} // namespace vell
