// The help pages name commands by the way the user reaches them ("View > Grid", "Layer > Add Layer"):
// each such path, marked <b class="menu"> on the page, leads through the menus of the main window as it
// is built in the page's own language, from the menu bar or from the drop-down buttons of the frame and
// layer tool bars and the palette window.
#include "editor/shell/FormMain.h"
#include "../EditorTestSupport.h"
#include "TestSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

namespace vell {
namespace {

// A caption as the user reads it: without its accelerator ("&File", "ファイル(&F)"), its "..." and
// the shortcut after a tab.
QString Plain(QString text) {
    text = text.section(QLatin1Char('\t'), 0, 0);
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    text.remove(QLatin1Char('&'));
    if (text.endsWith(QStringLiteral("..."))) text.chop(3);
    return text.trimmed();
}

QString Unescape(QString text) {
    return text.replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// The menus a path may start from, by caption.
std::map<QString, QMenu*> TopMenus(TFormMain& form) {
    std::map<QString, QMenu*> tops;
    for (QAction* action : form.menuBar()->actions())
        if (action->menu() != nullptr) tops[Plain(action->text())] = action->menu();
    for (const char* name : {"BtnFrameEdit", "BtnLayerEdit", "btnPaletEdit"}) {
        auto* button = form.findChild<QToolButton*>(QString::fromLatin1(name));
        if (button != nullptr && button->menu() != nullptr) tops[Plain(button->text())] = button->menu();
    }
    return tops;
}

// Empty when the path leads to a command or a submenu; else what was not found.
QString Follow(const std::map<QString, QMenu*>& tops, const QStringList& parts) {
    const auto top = tops.find(parts.front());
    if (top == tops.end()) return QStringLiteral("no menu ") + parts.front();
    QMenu* menu = top->second;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (menu == nullptr) return parts[i - 1] + QStringLiteral(" is no menu");
        QAction* found = nullptr;
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && Plain(action->text()) == parts[i]) found = action;
        if (found == nullptr) return QStringLiteral("no item ") + parts[i];
        menu = found->menu();
    }
    return {};
}

TEST(HelpMenuPaths, EveryMenuPathOfEachPageIsInThatLanguagesMenus) {
    const struct {
        const char* Page;
        int32_t Language;
    } pages[] = {{"english", LangEnglish}, {"japanese", LangJapanese}};
    for (const auto& page : pages) {
        test::EditorApplication();
        test::StartFreshEditor(test::ScratchRoot() + "/backup");
        test::StartLanguage(page.Language);
        TFormMain form;
        const std::map<QString, QMenu*> tops = TopMenus(form);
        const QString html = QString::fromStdString(test::ReadFileBytes(
            std::string(VELL_SOURCE_DIR) + "/data/help/" + page.Page + "/index.html"));
        static const QRegularExpression marked(QStringLiteral("<b class=\"menu\">(.*?)</b>"),
                                               QRegularExpression::DotMatchesEverythingOption);
        int paths = 0;
        for (auto it = marked.globalMatch(html); it.hasNext(); ++paths) {
            const QString path = Unescape(it.next().captured(1)).simplified();
            QStringList parts = path.split(QStringLiteral(" > "));
            for (QString& part : parts)
                part = part.trimmed();
            EXPECT_EQ(Follow(tops, parts).toStdString(), "") << page.Page << ": " << path.toStdString();
        }
        // The pages do quote menus; a lost class attribute would check nothing.
        EXPECT_GT(paths, 0) << page.Page;
        LangManager.reset();
    }
}

} // namespace
} // namespace vell
