#pragma once
// What the browser's tests share: the editor's test application and scratch folders, the readers
// registered once, and small image files made on the spot.
#include "../editor/EditorTestSupport.h"
#include "../formats/GifTestSupport.h"
#include "Eventually.h"
#include "TestSupport.h"
#include "browser/FormBrowse.h"
#include "browser/ThumbPaint.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/GraphicClasses.h"
#include "formats/NativeFormat.h"
#include "formats/OpenDispatcher.h"
#include "raster/DIBSurface.h"
#include "services/Folders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vell::test {

inline void BrowserEnvironment() {
    EditorApplication();
    static const bool ready = [] {
        InitGraphicClasses();
        RegisterFileReaders();
        // The window keeps its bookmarks here, never in the user's folder.
        UserDataFolder = FreshScratchFolder("userdata") + "/";
        return true;
    }();
    (void)ready;
}

// A 24-bit BMP of w x h in one colour (0xRRGGBB).
inline void WriteBmp(const std::string& path, int32_t w, int32_t h, uint32_t rgb = 0x3366CC) {
    TDIBSurface surface;
    surface.SetSize(w, h, 24);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            surface.SetPixel(x, y, rgb); // 24-bit values are 0xRRGGBB
    surface.SaveToFile(path);
}

// A GIF of three frames of w x h pixels (w x h at most 400; indexes 1, 2, 1, 2, ... of a bluish table)
// with delays of 100 ms; damaged: frame 2's image data lacks its block terminator, so that it runs on over
// frame 3 (the reader keeps frames 1 and 2 and says so).
inline std::string ThreeFrameGif(int32_t w, int32_t h, bool damaged) {
    // A clear code before every second pixel keeps the codes at 3 bits.
    std::vector<std::pair<int32_t, int32_t>> codes;
    for (int32_t i = 0; i < w * h; ++i) {
        if (i % 2 == 0) codes.emplace_back(4, 3);
        codes.emplace_back(1 + i % 2, 3);
    }
    codes.emplace_back(5, 3);
    std::vector<uint8_t> body;
    for (int32_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t> control = {'!', 0xF9, 4, 0, 10, 0, 0, 0};
        body.insert(body.end(), control.begin(), control.end());
        const std::vector<uint8_t> image = ImageBlock(w, h, 2, PackCodes(codes), !(damaged && i == 1));
        body.insert(body.end(), image.begin(), image.end());
    }
    const std::vector<uint8_t> file = GifFile(w, h, 2, body);
    return std::string(file.begin(), file.end());
}

// A native document of frames frames of w x h with the given delays (ms).
inline void WriteNative(const std::string& path, int32_t w, int32_t h, const std::vector<int32_t>& delays) {
    TFrameList doc;
    for (size_t f = 0; f < delays.size(); ++f) {
        TFrame* frame = doc.AddFrame(false);
        if (f == 0) frame->Layers->SetSize(w, h, 24);
        frame->Delay = delays[f];
        TDIBSurface& s = *static_cast<TFastLayer&>(*frame->Layers->GetLayer(0)).Surface;
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x)
                s.SetPixel(x, y, static_cast<uint32_t>(0x100000 * (f + 1) + x));
    }
    SaveNativeToFile(doc, path, 0, 0, 0);
}

// Loads as the program does and writes down what it was asked for.
struct TRecordingLoader {
    std::mutex Lock;
    std::vector<std::pair<std::string, int32_t>> Loads;
    std::function<void(TThumbnail&)> Extra;

    TThumbLoader Loader() {
        return [this](TThumbnail& thumb, const TThumbLoadParams& params) {
            LoadThumbnail(thumb, params);
            if (Extra) Extra(thumb);
            std::lock_guard<std::mutex> guard(Lock);
            Loads.emplace_back(std::filesystem::path(thumb.Path).filename().string(), params.Size);
        };
    }
    std::vector<std::pair<std::string, int32_t>> Take() {
        std::lock_guard<std::mutex> guard(Lock);
        return std::exchange(Loads, {});
    }
};

// A test of the browser window: the environment, fresh settings, English, and the program-wide options
// at their defaults before and after. Form is gone before the derived fixture's members.
class TBrowseWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserEnvironment();
        ClearSettings();
        StartLanguage();
        BrowseOptions = TBrowseOptions{};
    }
    void TearDown() override {
        Form.reset();
        BrowseOptions = TBrowseOptions{};
    }
    void WaitIdle() {
        ASSERT_TRUE(Eventually([&] { return Form->Loader().Idle(); }, 10000));
        QCoreApplication::processEvents();
    }

    TempDir Dir;
    std::unique_ptr<TFormBrowse> Form;
};

} // namespace vell::test
