/*
 * Lays out one label pair per property and an OK button, all in the constructor, from the values
 * the caller has already gathered. Each value label gets an object name with its row number, and
 * Value later finds it by that name.
 */
#include "browser/FormFileProp.h"

#include "browser/BrowseText.h"
#include "services/SysUtils.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace vell {

TFormFileProp::TFormFileProp(const TFilePropInfo& info, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormFileProp"));
    setWindowTitle(Text("Common", "Properties"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const QFileInfo file(info.Path);
    const QString unknown = QStringLiteral("-");
    // The row count is read before addRow, so the first value is named Value0 and the seventh
    // Value6. The text can be selected with the mouse for copying.
    const auto add = [&](const QString& label, const QString& value) {
        auto* shown = new QLabel(value, this);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        shown->setObjectName(QStringLiteral("Value%1").arg(form->rowCount()));
        form->addRow(label + QStringLiteral(":"), shown);
    };
    add(Text("Common", "Name"), file.fileName());
    add(Text("Common", "Folder"), file.absolutePath());
    add(Text("Common", "Size"), ByteCountText(info.FileSize));
    add(Text("Browser", "Modified"),
        info.Date != 0 ? QLocale().toString(QDateTime::fromMSecsSinceEpoch(info.Date), QLocale::LongFormat)
                       : unknown);
    // Width alone decides whether the size is known; the height is then shown as given.
    add(Text("Browser", "ImageSize"),
        info.Width > 0 ? QStringLiteral("%1 x %2").arg(info.Width).arg(info.Height) : unknown);
    add(QStringLiteral("bpp"), info.Bpp > 0 ? QString::number(info.Bpp) : unknown);
    add(Text("Common", "Frames"), info.Frames > 0 ? QString::number(info.Frames) : unknown);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Text("Common", "Ok"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

// A row without a label, such as 7, gives an empty string, while an unknown property gives the
// dash.
QString TFormFileProp::Value(int32_t row) const {
    const auto* label = findChild<QLabel*>(QStringLiteral("Value%1").arg(row));
    return label ? label->text() : QString();
}

} // namespace vell
