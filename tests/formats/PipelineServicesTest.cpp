/*
 * Checks how pass text is packed into the four-byte scramble code and how the form factories
 * answer with and without an installed form. ScrambleCode and FormWaitFactory are shared state:
 * the tests that change them set them back to 0 and nullptr before they end, so that a later test
 * does not pick the values up.
 */
#include "formats/PipelineServices.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "services/Settings.h"

namespace vell {
namespace {

TEST(ScrambleCodeTest, FourBytesPackBigEndian) {
    struct Case {
        std::string Text;
        bool Ok;
        uint32_t Code;
    } cases[] = {
        {"ABCD", true, 0x41424344u},
        {std::string("\xFF\x00\x01\x7F", 4), true, 0xFF00017Fu},
        {"", false, 0},
        {"ABC", false, 0},
        {"ABCDE", false, 0},
        {"日本", false, 0}, // six bytes
    };
    for (const Case& c : cases) {
        // The 7 marks the output: refused text has to leave it as it was, while "ABCD" turns it
        // into 0x41424344.
        int32_t code = 7;
        EXPECT_EQ(PackScrambleCode(c.Text, code), c.Ok) << c.Text;
        EXPECT_EQ(static_cast<uint32_t>(code), c.Ok ? c.Code : 7u) << c.Text;
    }
}

TEST(ScrambleCodeTest, PassCommandSetsClearsOrRefuses) {
    ASSERT_TRUE(SetScrambleCodeText("WXYZ"));
    EXPECT_EQ(ScrambleCode, 0x5758595A);
    EXPECT_FALSE(SetScrambleCodeText("TOO LONG"));
    EXPECT_EQ(ScrambleCode, 0x5758595A);
    EXPECT_TRUE(SetScrambleCodeText(""));
    EXPECT_EQ(ScrambleCode, 0);
}

TEST(PipelineFormsTest, DefaultsAnswerWithoutAWindow) {
    auto jpeg = CreateFormJpeg();
    EXPECT_EQ(jpeg->ShowModal(), ModalResultOk);
    EXPECT_EQ(jpeg->GetQuality(), std::clamp(AppSettings.JpgQualty, 1, 100));
    EXPECT_FALSE(jpeg->GetProgressive());

    auto avi = CreateFormAVI();
    avi->SetFirstFrame(3);
    avi->SetLastFrame(40);
    EXPECT_EQ(avi->ShowModal(), ModalResultOk);
    EXPECT_EQ(avi->GetStartFrame(), 3);
    EXPECT_EQ(avi->GetEndFrame(), 40);
    EXPECT_FLOAT_EQ(avi->GetRateFactor(), 1.0f);
    // Frames 3 to 40 were set above; the single-frame switch pulls the end back to the start, 3.
    avi->SetSingleFrame(true);
    EXPECT_EQ(avi->GetEndFrame(), 3);

    auto wait = CreateFormWait();
    wait->Show();
    wait->SetProgress(55);
    wait->ProcessEvents();
    EXPECT_EQ(wait->GetProgress(), 55);
    EXPECT_FALSE(wait->Aborted);
}

TEST(PipelineFormsTest, InstalledFactoriesAreUsed) {
    struct TAbortingWait : TFormWait {
        void ProcessEvents() override { Aborted = true; }
    };
    FormWaitFactory = [] { return std::make_unique<TAbortingWait>(); };
    auto wait = CreateFormWait();
    wait->ProcessEvents();
    EXPECT_TRUE(wait->Aborted);
    FormWaitFactory = nullptr;
    // With the factory cleared, CreateFormWait goes back to its default form, whose Aborted starts
    // false.
    EXPECT_FALSE(CreateFormWait()->Aborted);
}

} // namespace
} // namespace vell
