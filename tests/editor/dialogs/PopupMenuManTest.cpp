// The user's canvas menu: popup.ini read into a menu, captions of one's own, what is refused, and when
// the file is written.
#include "editor/dialogs/PopupMenuMan.h"
#include "../EditorTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <fstream>
#include <memory>
#include <sstream>

namespace vell {
namespace {

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

class PopupMenuMan : public ::testing::Test {
protected:
    void SetUp() override {
        test::EditorApplication();
        FileName = test::FreshScratchFolder("popup") + "/popup.ini";
        for (const char* name : {"actEditCut", "actEditCopy", "actEditUndo", "actToolPen", "actToolAnti"}) {
            auto* action = new QAction(QString::fromLatin1(name).mid(3) + "\tCtrl+K", &Owner);
            action->setObjectName(QString::fromLatin1(name));
            Actions.push_back(action);
        }
    }
    QAction* Act(int i) { return Actions[static_cast<size_t>(i)]; }
    std::vector<QString> Texts(const QMenu& menu) {
        std::vector<QString> out;
        for (QAction* a : menu.actions())
            out.push_back(a->isSeparator()       ? QStringLiteral("-")
                          : a->menu() != nullptr ? "[" + a->text() + "]"
                                                 : a->text());
        return out;
    }

    QObject Owner;
    std::vector<QAction*> Actions;
    std::string FileName;
};

TEST_F(PopupMenuMan, MenuFollowsTheUsersFile) {
    // A group of two children, an unknown action (dropped), a quoted caption with a comma and a space,
    // a separator, a line too short, a bad child count, and a group asking for more than is left.
    WriteFile(FileName,
              ",Tools,2\r\nACTTOOLPEN,,0\r\nactNoSuchThing,,0\r\nactEditUndo,\"Back, once\",0\r\n"
              "actEditCut,,0\r\n,-,0\r\nactEditCopy,\r\nactEditCopy,,x\r\n,More,5\r\nactToolAnti,,0\r\n");
    TPopupMenuMan man(Actions, FileName);
    ASSERT_EQ(man.Count(), 8);
    EXPECT_EQ(man.Items(1).Action, Act(3));
    EXPECT_EQ(man.Items(2).Caption, "Back, once");
    EXPECT_EQ(man.Items(5).ChildCount, 0);

    QMenu menu;
    man.BuildMenu(menu);
    EXPECT_EQ(Texts(menu),
              (std::vector<QString>{"[Tools]", "EditCut\tCtrl+K", "-", "EditCopy\tCtrl+K", "[More]"}));
    QMenu* tools = menu.actions()[0]->menu();
    EXPECT_EQ(Texts(*tools), (std::vector<QString>{"ToolPen\tCtrl+K", "Back, once\tCtrl+K"}));
    EXPECT_EQ(tools->actions()[0], Act(3));
    EXPECT_EQ(Texts(*menu.actions()[4]->menu()), (std::vector<QString>{"ToolAnti\tCtrl+K"}));

    // Built again: the old items go, nothing doubles.
    man.BuildMenu(menu);
    EXPECT_EQ(menu.actions().size(), 5);
    EXPECT_EQ(menu.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);

    // The own caption is an action of its own that runs the real one and follows its state; the real
    // action's text is left alone.
    QAction* proxy = menu.actions()[0]->menu()->actions()[1];
    ASSERT_NE(proxy, Act(2));
    int runs = 0;
    QObject::connect(Act(2), &QAction::triggered, [&runs] { ++runs; });
    proxy->trigger();
    EXPECT_EQ(runs, 1);
    Act(2)->setEnabled(false);
    EXPECT_FALSE(proxy->isEnabled());
    Act(2)->setCheckable(true);
    Act(2)->setChecked(true);
    EXPECT_TRUE(proxy->isChecked());
    EXPECT_EQ(Act(2)->text(), "EditUndo\tCtrl+K");
}

TEST_F(PopupMenuMan, WritesOnlyAChangedDefinitionAndKeepsCaptionsWhole) {
    // No file: the built-in list (of the actions that exist here) is written at the end.
    { TPopupMenuMan man(Actions, FileName); }
    EXPECT_EQ(ReadFile(FileName), "actEditCut,,0\r\nactEditCopy,,0\r\n,-,0\r\nactEditUndo,,0\r\n,-,0\r\n"
                                  "actToolPen,,0\r\n,-,0\r\nactToolAnti,,0\r\n");

    // Read and left unchanged: another instance's newer file is not overwritten.
    {
        TPopupMenuMan man(Actions, FileName);
        WriteFile(FileName, "actToolPen,Mine,0\r\n");
    }
    EXPECT_EQ(ReadFile(FileName), "actToolPen,Mine,0\r\n");

    // A caption with a line break would split the line: refused, nothing changes.
    {
        TPopupMenuMan man(Actions, FileName);
        for (const char* bad : {"two\r\nlines", "tab\there", "bell\x07"})
            EXPECT_FALSE(man.SetItems({{Act(0), bad, 0}})) << bad;
        EXPECT_EQ(man.Items(0).Caption, "Mine");
        EXPECT_FALSE(man.Changed());
        ASSERT_TRUE(man.SetItems({{nullptr, "Say \"hi\", you", 1}, {Act(1), "", 0}, {nullptr, "-", 0}}));
    }
    EXPECT_EQ(ReadFile(FileName), ",\"Say \"\"hi\"\", you\",1\r\nactEditCopy,,0\r\n,-,0\r\n");
    TPopupMenuMan again(Actions, FileName);
    ASSERT_EQ(again.Count(), 3);
    EXPECT_EQ(again.Items(0).Caption, "Say \"hi\", you");
    EXPECT_EQ(again.Items(0).ChildCount, 1);
}

TEST_F(PopupMenuMan, TreeNodesCarryTheDefinitionBothWays) {
    WriteFile(FileName,
              ",Tools,2\r\nactToolPen,,0\r\nactEditUndo,\"Back, once\",0\r\n,-,0\r\nactEditCut,,0\r\n");
    TPopupMenuMan man(Actions, FileName);
    const std::vector<TPopupNode> nodes = man.ToTreeNodes();
    const std::vector<TPopupNode> expected = {{-1, "Tools", {{3, "ToolPen", {}}, {2, "Back, once", {}}}},
                                              {-2, TPopupMenuMan::SeparatorText(), {}},
                                              {0, "EditCut", {}}};
    EXPECT_EQ(nodes, expected);

    // Back from the tree, an action entry keeps the caption the tree showed as its own, and a child's
    // own children are not kept.
    std::vector<TPopupNode> edited = nodes;
    edited[0].Children[0].Children = {{1, "Deeper", {}}};
    ASSERT_TRUE(man.FromTreeNodes(edited));
    man.Save();
    EXPECT_EQ(ReadFile(FileName),
              ",Tools,2\r\nactToolPen,ToolPen,0\r\nactEditUndo,\"Back, once\",0\r\n,-,0\r\n"
              "actEditCut,EditCut,0\r\n");
}

} // namespace
} // namespace vell
