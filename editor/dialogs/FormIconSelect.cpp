/*
 * Lists the images of an icon file and decodes the selected one through the caller's LoadImage,
 * only when it is needed for the preview. Filling the list selects its first row, and the
 * currentRowChanged signal then draws the first preview. The dialog has no cancel: the current row
 * counts as the choice.
 */
#include "editor/dialogs/FormIconSelect.h"

#include <algorithm>
#include <exception>

#include <QFrame>
#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>

#include "editor/dialogs/DialogSupport.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"

namespace vell {

// With CustomizeWindowHint only the hints named are applied, so the title bar gets a caption but
// no close button.
TFormIconSelect::TFormIconSelect(QWidget* parent)
    : TFormLang(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("FormIconSelect");
    setWindowTitle(DialogText("IconSelect", "Caption", "Select One from Multiple Icons"));
    auto* grid = new QGridLayout(this);
    List = new QListWidget(this);
    List->setObjectName("List");
    List->setMinimumSize(150, 154);
    QFrame* white = MakeWhitePanel(this, false);
    white->setFixedSize(100, 100);
    Image = new TDXPaintBox(white);
    Image->setObjectName("Image");
    Image->setGeometry(0, 0, 100, 100);
    Image->SetAutoStretch(true);
    Image->SetCenter(true);
    auto* ok = new QPushButton(DialogText("Common", "Ok", "OK"), this);
    ok->setObjectName("BtnOk");
    ok->setDefault(true);
    grid->addWidget(List, 0, 0, 2, 1);
    grid->addWidget(white, 0, 1, Qt::AlignTop | Qt::AlignHCenter);
    grid->addWidget(ok, 1, 1, Qt::AlignBottom | Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(List, &QListWidget::currentRowChanged, this, &TFormIconSelect::Preview);
}

void TFormIconSelect::SetParams(const TIconSelectParams& params) {
    // This must come before the list is filled: selecting row 0 runs Preview at once, which calls
    // FParams.LoadImage.
    FParams = params;
    List->clear();
    for (const std::string& item : params.Items)
        List->addItem(QString::fromStdString(item));
    if (List->count() > 0) List->setCurrentRow(0);
}

TIconSelectParams TFormIconSelect::GetParams() const {
    TIconSelectParams params = FParams;
    // currentRow is -1 in an empty list, which becomes index 0.
    params.Index = std::max(0, List->currentRow());
    return params;
}

void TFormIconSelect::Preview(int row) {
    TDIBSurface image;
    image.SetSwappable(false);
    bool shown = false;
    try {
        if (row >= 0 && FParams.LoadImage && FParams.LoadImage(row, image)) {
            RenderOverWhite(image, Image->GetDIB());
            shown = true;
        }
    } catch (const std::exception&) {
        // A damaged entry has no preview; choosing it reports the error when it is read.
    }
    // Row -1, a missing loader, a false result and an exception all end here, so the previous
    // image is not left beside another row.
    if (!shown) Image->GetDIB().Clear();
    Image->update();
}

int32_t ExecuteFormIconSelect(QWidget* parent, TIconSelectParams& params) {
    TFormIconSelect form(parent);
    form.SetParams(params);
    // The result of exec is ignored on purpose; Escape also leaves the current row as the answer.
    form.exec();
    params = form.GetParams();
    return params.Index;
}

} // namespace vell
