// A clip opened in the editor: the range asked through the AVI window's factory, and the wait window
// letting events run while the frames come in, with the document held busy so that no timer or update
// pass reads it half-made; Abort keeps what was read and leaves a usable editor.
#include "editor/shell/FormEdit.h"

#include "../../document/FrameTestSupport.h"
#include "../EditorTestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/shell/FormMain.h"
#include "formats/AviDocument.h"
#include "formats/OpenDispatcher.h"
#include "formats/PipelineServices.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

class FormEditAviTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = test::FreshScratchFolder("formedit_avi");
        test::StartFreshEditor(Dir + "/backup");
        RegisterFileReaders();
    }
    void TearDown() override {
        FormAVIFactory = nullptr;
        FormWaitFactory = nullptr;
        LangManager.reset();
    }
    std::string Dir;
    test::RecordingMessages Messages;
};

// Frames 1 to 3 of the clip at full rate.
class TRangeForm : public TFormAVI {
public:
    int32_t ShowModal() override {
        FStart = 1;
        FEnd = 3;
        FRatePercent = 100;
        return ModalResultOk;
    }
};

// What the wait window saw at each step (it goes with the read, so the test keeps the record).
struct TWaitRecord {
    int32_t Steps = 0;
    bool AlwaysBusy = true;
    bool ColourRefreshWaited = true;
};

class TWatchingWait : public TFormWait {
public:
    TWatchingWait(TFormMain& main, TWaitRecord& record, int32_t abortAtStep)
        : FMain(main), FRecord(record), FAbortAtStep(abortAtStep) {}
    void ProcessEvents() override {
        ++FRecord.Steps;
        FRecord.AlwaysBusy = FRecord.AlwaysBusy && FMain.Busy;
        // A colour edit's refresh falling due now waits for the document.
        for (TFormEdit* window : FMain.EditWindows()) {
            window->SetTimerColorTag(1);
            window->TimerColorTimer();
            FRecord.ColourRefreshWaited = FRecord.ColourRefreshWaited && window->TimerColorTag() == 1;
            window->SetTimerColorTag(0);
        }
        if (FRecord.Steps == FAbortAtStep) Aborted = true;
    }

private:
    TFormMain& FMain;
    TWaitRecord& FRecord;
    int32_t FAbortAtStep;
};

TEST_F(FormEditAviTest, AClipAsksItsRangeAndStaysBusyWhileItLoads) {
    auto clip = test::MakeDocument(5, 16, 16, 24);
    for (int32_t i = 0; i < 5; ++i) {
        test::FillFrame(*clip->GetFrameRaw(i), 0x202020u * uint32_t(i + 1));
        clip->GetFrameRaw(i)->Delay = 100;
    }
    const std::string file = Dir + "/clip.avi";
    ASSERT_TRUE(SaveToAvi(*clip, file));

    TFormMain form;
    form.show();
    FormAVIFactory = [] { return std::make_unique<TRangeForm>(); };
    // 0: read to the end; 1: Abort after the first frame.
    for (int32_t abortAt : {0, 1}) {
        SCOPED_TRACE(abortAt);
        TWaitRecord record;
        FormWaitFactory = [&] { return std::make_unique<TWatchingWait>(form, record, abortAt); };
        const size_t before = form.EditWindows().size();
        ASSERT_TRUE(form.OpenImageFile(file));
        ASSERT_EQ(form.EditWindows().size(), before + 1);
        TFormEdit* window = form.EditWindows().back();
        EXPECT_EQ(window->Document()->Count(), abortAt == 0 ? 3 : 1);
        EXPECT_EQ(record.Steps, abortAt == 0 ? 3 : 1);
        EXPECT_TRUE(record.AlwaysBusy);
        EXPECT_TRUE(record.ColourRefreshWaited);
        // Afterwards the editor is free again and the refresh runs.
        EXPECT_FALSE(form.Busy);
        window->SetTimerColorTag(1);
        window->TimerColorTimer();
        EXPECT_EQ(window->TimerColorTag(), 0);
    }
    EXPECT_TRUE(Messages.Messages.empty());
}

} // namespace
} // namespace vell
