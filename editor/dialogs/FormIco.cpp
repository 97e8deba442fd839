/*
 * Divides the images of an icon file between a keep list and a drop list and lets the user order
 * the kept ones. Each list item carries its image's index under IndexRole, so it still names the
 * right image after any move, and GetParams reads those indexes back in list order. Selection
 * changes and moves end in UpdateActions, which derives the state of the buttons from the lists.
 */
#include "editor/dialogs/FormIco.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"

namespace vell {

namespace {

constexpr int IndexRole = Qt::UserRole;

// Walks the rows from the top, so items come back in list order whatever order they were clicked
// in: rows 4 and 1 give 1, then 4. Callers hold item pointers, which stay valid while rows shift.
std::vector<QListWidgetItem*> SelectedInOrder(QListWidget* list) {
    std::vector<QListWidgetItem*> items;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected()) items.push_back(list->item(i));
    return items;
}

} // namespace

TFormIco::TFormIco(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormIco");
    setWindowTitle("Icon");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* labelSave = new QLabel(DialogLabel("Common", "Save", 'S', "Save"), this);
    auto* labelDel = new QLabel(DialogLabel("Common", "Delete", 'D', "Delete"), this);
    auto* labelPrev = new QLabel(DialogColon("Common", "Preview", "Preview"), this);
    ListSave = new QListWidget(this);
    ListSave->setObjectName("ListSave");
    ListDel = new QListWidget(this);
    ListDel->setObjectName("ListDel");
    for (QListWidget* list : {ListSave, ListDel}) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setMinimumSize(157, 105);
    }
    labelSave->setBuddy(ListSave);
    labelDel->setBuddy(ListDel);
    BtnDel = new QPushButton(">>", this);
    BtnDel->setObjectName("btnDel");
    BtnAdd = new QPushButton("<<", this);
    BtnAdd->setObjectName("btnAdd");
    for (QPushButton* b : {BtnDel, BtnAdd})
        b->setFixedSize(25, 25);
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(BtnDel);
    middle->addWidget(BtnAdd);
    middle->addStretch();
    BtnUp = new QPushButton(DialogAccel("Common", "MoveUp", 'U', "Move Up"), this);
    BtnUp->setObjectName("btnUp");
    BtnDown = new QPushButton(DialogAccel("Common", "MoveDown", 'O', "Move Down"), this);
    BtnDown->setObjectName("btnDown");
    auto* upDown = new QHBoxLayout;
    upDown->addWidget(BtnUp);
    upDown->addWidget(BtnDown);

    QFrame* bevel = MakeWhitePanel(this, true);
    auto* bevelLayout = new QVBoxLayout(bevel);
    bevelLayout->setContentsMargins(2, 2, 2, 2);
    PaintBox = new TDXPaintBox(bevel);
    PaintBox->setObjectName("PaintBox");
    PaintBox->setFixedSize(93, 93);
    PaintBox->SetAutoStretch(true);
    PaintBox->SetCenter(true);
    bevelLayout->addWidget(PaintBox);
    LabelInfo = new QLabel(this);
    LabelInfo->setObjectName("LabelInfo");
    LabelInfo->setFixedWidth(97);

    grid->addWidget(labelSave, 0, 0);
    grid->addWidget(labelDel, 0, 2);
    grid->addWidget(labelPrev, 0, 3);
    grid->addWidget(ListSave, 1, 0);
    grid->addLayout(middle, 1, 1);
    grid->addWidget(ListDel, 1, 2);
    grid->addWidget(bevel, 1, 3, Qt::AlignTop);
    grid->addLayout(upDown, 2, 0);
    grid->addWidget(LabelInfo, 2, 3);
    layout->addLayout(grid);
    QDialogButtonBox* buttons = MakeOkCancel(this);
    BtnOk = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);

    connect(BtnDel, &QPushButton::clicked, this, [this] { MoveSelected(ListSave, ListDel); });
    connect(BtnAdd, &QPushButton::clicked, this, [this] { MoveSelected(ListDel, ListSave); });
    connect(BtnUp, &QPushButton::clicked, this, [this] { MoveCurrent(-1); });
    connect(BtnDown, &QPushButton::clicked, this, [this] { MoveCurrent(1); });
    for (QListWidget* list : {ListSave, ListDel}) {
        connect(list, &QListWidget::itemSelectionChanged, this, &TFormIco::UpdateActions);
        // The preview follows clicks in either list, so an image on the drop side can be looked at
        // too; the selection alone only updates the buttons.
        connect(list, &QListWidget::itemClicked, this, &TFormIco::Preview);
    }
    // Both lists are still empty here, so every button it handles, OK included, starts disabled.
    UpdateActions();
}

void TFormIco::SetParams(const TIcoImagesParams& params) {
    FParams = params;
    setWindowTitle(QString::fromStdString(params.Caption));
    ListSave->clear();
    ListDel->clear();
    for (size_t i = 0; i < params.Items.size(); ++i) {
        // Passing ListSave as parent appends the item to it. All images start on the keep side, so
        // three images accepted unchanged give Keep 0, 1, 2.
        auto* item = new QListWidgetItem(QString::fromStdString(params.Items[i]), ListSave);
        item->setData(IndexRole, static_cast<int>(i));
    }
    if (ListSave->count() > 0) {
        ListSave->item(0)->setSelected(true);
        // Selecting an item in code raises no itemClicked, so the first preview has to be asked
        // for directly.
        Preview(ListSave->item(0));
    }
    UpdateActions();
}

TIcoImagesParams TFormIco::GetParams() const {
    TIcoImagesParams params = FParams;
    // FParams is the caller's copy and may bring an old Keep; without the clear the new indexes
    // would be added behind it.
    params.Keep.clear();
    for (int i = 0; i < ListSave->count(); ++i)
        params.Keep.push_back(ListSave->item(i)->data(IndexRole).toInt());
    return params;
}

void TFormIco::Preview(QListWidgetItem* item) {
    if (item == nullptr) return;
    const int index = item->data(IndexRole).toInt();
    FPreviewIndex = index;
    LabelInfo->setText(item->text());
    // Images may be shorter than Items or hold nullptr. Either way the text and FPreviewIndex
    // still change, and the picture is cleared instead of showing the image clicked before.
    TDIBSurface* image =
        index >= 0 && size_t(index) < FParams.Images.size() ? FParams.Images[size_t(index)] : nullptr;
    if (image != nullptr)
        RenderOverWhite(*image, PaintBox->GetDIB());
    else
        PaintBox->GetDIB().Clear();
    PaintBox->update();
}

void TFormIco::MoveSelected(QListWidget* from, QListWidget* to) {
    // The items are collected before the first is taken, because each takeItem shifts the rows
    // below it. With A, B, C and A and C selected, C is at row 1 once A is gone, so its row is
    // asked for again in the loop.
    const std::vector<QListWidgetItem*> items = SelectedInOrder(from);
    to->clearSelection();
    for (QListWidgetItem* item : items) {
        // takeItem gives up the list's ownership and addItem passes it to the other list. Items
        // are appended, so an image brought back to the keep side becomes the last one.
        from->takeItem(from->row(item));
        to->addItem(item);
        item->setSelected(false);
    }
    UpdateActions();
}

void TFormIco::MoveCurrent(int delta) {
    const std::vector<QListWidgetItem*> items = SelectedInOrder(ListSave);
    if (items.size() != 1) return;
    const int row = ListSave->row(items[0]);
    const int target = row + delta;
    // The first item cannot go up nor the last one down: row 0 with delta -1 gives -1 and is
    // ignored.
    if (target < 0 || target >= ListSave->count()) return;
    QListWidgetItem* item = ListSave->takeItem(row);
    // target counts in the list without the item, which is right for both directions. In A, B, C,
    // moving A down takes it from row 0, leaves B, C and inserts at 1, giving B, A, C.
    ListSave->insertItem(target, item);
    ListSave->clearSelection();
    // Taking the item out lost its selection; restoring it lets the same button be pressed again
    // to move it further.
    item->setSelected(true);
    ListSave->setCurrentItem(item);
    UpdateActions();
}

void TFormIco::UpdateActions() {
    const std::vector<QListWidgetItem*> kept = SelectedInOrder(ListSave);
    const bool one = kept.size() == 1;
    // one is tested first, as kept[0] does not exist when nothing is selected. Of three kept
    // images, row 1 enables both directions and row 2 only Up; with two selected, neither is
    // enabled, but both can still be moved to the drop list.
    BtnUp->setEnabled(one && ListSave->row(kept[0]) > 0);
    BtnDown->setEnabled(one && ListSave->row(kept[0]) < ListSave->count() - 1);
    BtnDel->setEnabled(!kept.empty());
    BtnAdd->setEnabled(!SelectedInOrder(ListDel).empty());
    // Keeping no image at all is not a choice that can be confirmed.
    BtnOk->setEnabled(ListSave->count() > 0);
}

bool ExecuteFormIco(QWidget* parent, TIcoImagesParams& params) {
    return ExecuteForm<TFormIco>(parent, params);
}

} // namespace vell
