#pragma once
// Which images an icon or cursor file keeps, and in which order, when an image is added to it: the
// images to keep on the left, those to drop on the right, a preview of the image clicked.
#include <cstdint>
#include <string>
#include <vector>

#include "services/ui/FormLang.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace vell {

class TDIBSurface;
class TDXPaintBox;

struct TIcoImagesParams {
    std::string Caption;
    // One line per image of the file, in file order ("%d x %d  %d bpp", the edited one ending " *").
    std::vector<std::string> Items;
    // The image of each line for the preview (nullptr: none); the caller keeps them alive.
    std::vector<TDIBSurface*> Images;
    // Out: the indexes of the images kept, in the chosen order.
    std::vector<int32_t> Keep;
};

class TFormIco : public TFormLang {
    Q_OBJECT
public:
    explicit TFormIco(QWidget* parent = nullptr);

    void SetParams(const TIcoImagesParams& params);
    TIcoImagesParams GetParams() const;
    // What the preview shows now: the image's index, -1 none.
    int32_t PreviewIndex() const { return FPreviewIndex; }

private:
    void Preview(QListWidgetItem* item);
    void MoveSelected(QListWidget* from, QListWidget* to);
    void MoveCurrent(int delta);
    void UpdateActions();

    QListWidget* ListSave = nullptr;
    QListWidget* ListDel = nullptr;
    QPushButton* BtnDel = nullptr;
    QPushButton* BtnAdd = nullptr;
    QPushButton* BtnUp = nullptr;
    QPushButton* BtnDown = nullptr;
    QPushButton* BtnOk = nullptr;
    TDXPaintBox* PaintBox = nullptr;
    QLabel* LabelInfo = nullptr;
    TIcoImagesParams FParams;
    int32_t FPreviewIndex = -1;
};

// Shows the dialog modally over parent; on OK params.Keep holds the choice and the result is true.
bool ExecuteFormIco(QWidget* parent, TIcoImagesParams& params);

} // namespace vell
