/*
 * Checks that forms take their font from the loaded language while they are constructed, and that
 * a child label follows its form. The language file is written and loaded into the global
 * LangManager first, because the forms read it when they are made.
 */
#include "services/ui/FormLang.h"
#include "services/Lang.h"

#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

namespace vell {
namespace {

TEST(FormLang, FormsTakeTheLanguageFontScaledToTheScreen) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test_services_ui";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    test::TempDir dir;
    test::WriteFileBytes(dir.File("english.ini"),
                         "[Lang]\nID=0\nCaption=English\nProportionalFont=DejaVu Sans\n"
                         "FontSize=12\n");
    LangManager = std::make_unique<TLangManager>(dir.Path());
    LangManager->PixelsPerInch = 120;
    LangManager->LoadGlobalTexts();

    TFormLang dialog;
    QLabel* label = new QLabel(QStringLiteral("x"), &dialog);
    EXPECT_EQ(dialog.font().family(), QStringLiteral("DejaVu Sans"));
    // The size 12 is scaled from 96 to 120 pixels per inch: 12 * 120 / 96 = 15.
    EXPECT_EQ(dialog.font().pixelSize(), 15);
    EXPECT_EQ(label->font().pixelSize(), 15);

    TLangFormOf<QMainWindow> window;
    EXPECT_EQ(window.font().pixelSize(), 15);

    // From here on LangManager is null, and constructing a form must still work.
    LangManager.reset();
    TFormLang plain; // no language yet: left alone
    EXPECT_NE(plain.font().pixelSize(), 15);
}

} // namespace
} // namespace vell
