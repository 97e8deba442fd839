#pragma once
// Picks the one image of an icon or cursor file with several that is opened: a list of the images
// and a preview of the one selected.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/ui/FormLang.h"

class QListWidget;

namespace vell {

class TDIBSurface;
class TDXPaintBox;

struct TIconSelectParams {
    // One line per image ("001 : 32 x 32  8 bpp").
    std::vector<std::string> Items;
    // Decodes image index (with its alpha plane) for the preview; false when it cannot.
    std::function<bool(int32_t index, TDIBSurface& image)> LoadImage;
    // Out: the image chosen, 0-based.
    int32_t Index = 0;
};

class TFormIconSelect : public TFormLang {
    Q_OBJECT
public:
    explicit TFormIconSelect(QWidget* parent = nullptr);

    void SetParams(const TIconSelectParams& params);
    TIconSelectParams GetParams() const;

private:
    void Preview(int row);

    QListWidget* List = nullptr;
    TDXPaintBox* Image = nullptr;
    TIconSelectParams FParams;
};

// Shows the dialog modally over parent. However it is closed, the image selected is taken.
int32_t ExecuteFormIconSelect(QWidget* parent, TIconSelectParams& params);

} // namespace vell
