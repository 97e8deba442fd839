#pragma once
// The main window with every command installed, over fresh settings and language texts.
#include "../EditorTestSupport.h"
#include "editor/commands/CommandGroups.h"
#include "editor/shell/FormMain.h"
#include "services/Lang.h"

#include <gtest/gtest.h>

#include <memory>

namespace vell::test {

class EditorWithCommands : public ::testing::Test {
protected:
    void SetUp() override {
        StartFreshEditor();
        InstallEditorCommands();
        Form = std::make_unique<TFormMain>();
    }
    void TearDown() override {
        Form.reset();
        LangManager.reset();
    }
    std::unique_ptr<TFormMain> Form;
};

} // namespace vell::test
