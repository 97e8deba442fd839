/*
 * Builds and shows the about box: picture, title, version, notice and web link in one column above
 * a single OK button. The constructor does all the setup, and ExecuteFormAbout makes a new window
 * for each call and returns once it is closed.
 */
#include "editor/dialogs/FormAbout.h"

#include "editor/dialogs/DialogSupport.h"
#include "services/Lang.h"
#include "services/SysUtils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vell {

namespace {

// Takes the built-in picture, else the application's icon. With neither, the result is a null
// pixmap, which the caller has to check before scaling.
QPixmap ProgramPicture() {
    QPixmap picture(QStringLiteral(":/btn/32/Vell.png"));
    if (picture.isNull()) picture = QApplication::windowIcon().pixmap(32, 32);
    return picture;
}

} // namespace

TFormAbout::TFormAbout(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormAbout");
    setWindowTitle(DialogPlain("About", "Caption", "About Vellumar"));
    auto* layout = new QVBoxLayout(this);

    Picture = new QLabel(this);
    Picture->setObjectName("Picture");
    QPixmap picture = ProgramPicture();
    if (!picture.isNull()) {
        // Its natural size at the screen's pixels per inch.
        picture = picture.scaled(ScaleByDpi(picture.width()), ScaleByDpi(picture.height()),
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation);
        Picture->setPixmap(picture);
    }
    Picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(Picture);

    LabelTitle = new QLabel(QStringLiteral("Vellumar"), this);
    LabelTitle->setObjectName("LabelTitle");
    // Starts from the label's current font to keep its family. A font set in pixels reports a
    // point size of -1 and takes the second branch, which multiplies first to stay in whole
    // numbers: 15 * 8 / 5 = 24, while 8 / 5 alone would be 1.
    QFont big = LabelTitle->font();
    // The language's font may be set in pixels, which leaves no point size to scale.
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() * 1.6);
    else if (big.pixelSize() > 0)
        big.setPixelSize(big.pixelSize() * 8 / 5);
    big.setBold(true);
    LabelTitle->setFont(big);
    LabelTitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(LabelTitle);

    LabelVersion = new QLabel(QStringLiteral("version ") + QString::fromStdString(GetAppVersionText()), this);
    LabelVersion->setObjectName("LabelVersion");
    LabelVersion->setAlignment(Qt::AlignCenter);
    layout->addWidget(LabelVersion);

    LabelCopy =
        new QLabel(DialogText("About", "Notice", "Copyright (C) Orvandel. All rights reserved."), this);
    LabelCopy->setObjectName("LabelCopy");
    LabelCopy->setAlignment(Qt::AlignCenter);
    layout->addWidget(LabelCopy);

    // LangManager may be null, and then AboutSiteAddress is used.
    const bool japanese = LangManager && LangManager->GetLanguageID() == LangJapanese;
    FAddress = QString::fromLatin1(japanese ? AboutSiteShortAddress : AboutSiteAddress);
    // One arg call fills both places of %1, so the address is link target and visible text alike.
    LabelLink = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(FAddress.toHtmlEscaped()), this);
    LabelLink->setObjectName("LabelLink");
    LabelLink->setAlignment(Qt::AlignCenter);
    // These flags make the link work by mouse and keyboard, but the label only emits linkActivated
    // and opens nothing itself.
    LabelLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Only the fixed address opens, whatever the label's text.
    connect(LabelLink, &QLabel::linkActivated, this, [this] { QDesktopServices::openUrl(QUrl(FAddress)); });
    layout->addWidget(LabelLink);

    // One button, both the default and the cancel button.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(DialogText("Common", "Ok", "OK"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // The window follows the layout's size hint and cannot be resized by hand, so longer texts or
    // a larger font widen it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ExecuteFormAbout(QWidget* parent) {
    // exec blocks until the window closes, so a local object lives long enough, and its destructor
    // detaches it from parent.
    TFormAbout form(parent);
    form.exec();
}

} // namespace vell
