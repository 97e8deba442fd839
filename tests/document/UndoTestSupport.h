#pragma once
// Undo tests: a stand-in for the native record writer (the real one lives in the formats layer), a
// work folder of their own, documents with distinct content, and a byte snapshot of a whole document.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/UndoFiles.h"
#include "document/LayerOwnKey.h"
#include "services/Folders.h"
#include "services/Settings.h"

namespace vell::test {

inline void PutString(TStream& s, const std::string& text) {
    s.WriteI32(static_cast<int32_t>(text.size()));
    s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

inline std::string GetString(TStream& s) {
    const int32_t size = s.ReadI32();
    if (size < 0 || size > 1 << 20) throw EReadError("bad string");
    std::string text(static_cast<size_t>(size), '\0');
    s.ReadBuffer(text.data(), size);
    return text;
}

inline void PutSurface(TStream& s, TDIBSurface& surface) {
    s.WriteI32(GetDIBColorDepth(surface));
    s.WriteI32(surface.Width);
    s.WriteI32(surface.Height);
    s.WriteBuffer(surface.ColorTable.data(), sizeof(surface.ColorTable));
    // Pixel by pixel: row padding and unused low bits carry no meaning.
    for (int32_t y = 0; y < surface.Height; ++y)
        for (int32_t x = 0; x < surface.Width; ++x)
            s.WriteU32(surface.GetPixel(x, y));
}

inline void GetSurface(TStream& s, TDIBSurface& surface) {
    const int32_t depth = s.ReadI32();
    const int32_t width = s.ReadI32();
    const int32_t height = s.ReadI32();
    surface.SetSize(width, height, depth);
    s.ReadBuffer(surface.ColorTable.data(), sizeof(surface.ColorTable));
    surface.UpdatePalette();
    for (int32_t y = 0; y < surface.Height; ++y)
        for (int32_t x = 0; x < surface.Width; ++x)
            surface.SetPixel(x, y, s.ReadU32());
}

inline void PutLayer(TCustomLayer& layer, TStream& s) {
    PutString(s, layer.Name);
    s.WriteU8(layer.Visible);
    s.WriteU8(layer.AlphaOn);
    s.WriteU8(layer.Lock);
    s.WriteI32(TLayerOwnKey::Get(layer));
    s.WriteI32(layer.GetAlpha());
    TDIBSurface& surface = *layer.GetSurface();
    PutSurface(s, surface);
    s.WriteU8(surface.AlphaPlane != nullptr);
    if (surface.AlphaPlane) PutSurface(s, *surface.AlphaPlane);
}

inline void GetLayer(TCustomLayer& layer, TStream& s) {
    layer.Name = GetString(s);
    layer.Visible = s.ReadU8();
    layer.AlphaOn = s.ReadU8();
    layer.Lock = static_cast<TQrLayerLock>(s.ReadU8());
    TLayerOwnKey::Set(layer, s.ReadI32());
    layer.SetAlpha(s.ReadI32());
    TDIBSurface& surface = *layer.GetSurface();
    GetSurface(s, surface);
    if (s.ReadU8()) {
        surface.CreateAlpha();
        GetSurface(s, *surface.AlphaPlane);
    } else {
        surface.FreeAlpha();
    }
}

inline void PutFrame(TFrame& frame, TStream& s) {
    PutString(s, frame.Name);
    s.WriteI32(frame.TransColor);
    s.WriteI32(frame.Delay);
    s.WriteU8(frame.Disposal);
    TFastLayerList& stack = *frame.Layers;
    PutSurface(s, *stack.Composite->Surface); // size, depth and palette of the frame
    s.WriteI32(stack.Count());
    for (int32_t i = 0; i < stack.Count(); ++i)
        PutLayer(*stack.GetLayer(i), s);
}

inline void GetFrame(TFrame& frame, TStream& s) {
    frame.Name = GetString(s);
    frame.TransColor = s.ReadI32();
    frame.Delay = s.ReadI32();
    frame.Disposal = s.ReadU8();
    TFastLayerList& stack = *frame.Layers;
    TDIBSurface composite;
    GetSurface(s, composite);
    stack.SetSize(composite.Width, composite.Height, GetDIBColorDepth(composite));
    stack.Composite->Surface->ColorTable = composite.ColorTable;
    stack.Composite->Surface->UpdatePalette();
    stack.Clear();
    const int32_t count = s.ReadI32();
    for (int32_t i = 0; i < count; ++i) {
        auto layer = stack.NewLayer(true, composite.Width, composite.Height, true);
        GetLayer(*layer, s);
        stack.Add(std::move(layer));
    }
    stack.Refresh();
}

inline void PutDocument(TFrameList& doc, TStream& s) {
    s.WriteI32(doc.Count());
    s.WriteU8(doc.SyncPal);
    s.WriteI32(doc.BGColor);
    s.WriteU8(doc.NotFillBG);
    for (int32_t i = 0; i < doc.Count(); ++i)
        PutFrame(*doc.GetFrameRaw(i), s);
}

inline void GetDocument(TFrameList& doc, TStream& s) {
    doc.Clear();
    const int32_t count = s.ReadI32();
    doc.SyncPal = s.ReadU8();
    doc.BGColor = s.ReadI32();
    doc.NotFillBG = s.ReadU8();
    for (int32_t i = 0; i < count; ++i)
        GetFrame(*doc.AddFrame(false), s);
}

inline void InstallStandInRecords() {
    UndoRecordIO.SaveDocument = PutDocument;
    UndoRecordIO.LoadDocument = GetDocument;
    UndoRecordIO.WriteFrame = [](TFrame& f, TStream& s, const TUndoRecordHeader&) { PutFrame(f, s); };
    UndoRecordIO.ReadFrame = [](TFrame& f, TStream& s, const TUndoRecordHeader&) { GetFrame(f, s); };
    UndoRecordIO.WriteLayer = [](TCustomLayer& l, TStream& s, const TUndoRecordHeader&) { PutLayer(l, s); };
    UndoRecordIO.ReadLayer = [](TCustomLayer& l, TStream& s, const TUndoRecordHeader&) { GetLayer(l, s); };
}

// Every value, name, palette and pixel (alpha included) of the document, and the composites.
inline std::string Snapshot(TFrameList& doc) {
    TMemoryStream s;
    PutDocument(doc, s);
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

// Equal snapshots, or where they first differ (the bytes themselves are unreadable).
inline ::testing::AssertionResult SameSnapshot(const std::string& a, const std::string& b) {
    if (a == b) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return ::testing::AssertionFailure()
           << "sizes " << a.size() << " / " << b.size() << ", first difference at " << i;
}

// Composites are rebuilt first, so the snapshot compares what the user sees as well.
inline std::string Seen(TFrameList& doc) {
    doc.RefreshAll();
    return Snapshot(doc);
}

// command pushes a step and makes its change; then Undo, Redo and Undo must each give back the state
// before or after it bit for bit, with the step's refresh bits.
inline void ExpectUndoRedo(TFrameList& doc, const std::function<void(TFrameList&)>& command,
                           UndoRefreshFlags expectedFlags) {
    const std::string before = Seen(doc);
    command(doc);
    const std::string after = Seen(doc);
    ASSERT_FALSE(SameSnapshot(before, after));
    UndoRefreshFlags flags = 0;
    doc.Undo(flags);
    EXPECT_EQ(flags, expectedFlags);
    EXPECT_TRUE(SameSnapshot(Seen(doc), before));
    doc.Redo(flags);
    EXPECT_TRUE(SameSnapshot(Seen(doc), after));
    doc.Undo(flags);
    EXPECT_TRUE(SameSnapshot(Seen(doc), before));
}

inline int CountUndoFiles(const std::string& folder) {
    int count = 0;
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".und") ++count;
    return count;
}

// A document of frames x layers at depth; every layer has its own name, values and pixel pattern, so
// that any mix-up shows in the snapshot.
inline std::unique_ptr<TFrameList> MakeUndoDocument(int32_t frames, int32_t layers, int32_t width,
                                                    int32_t height, int32_t depth) {
    auto doc = std::make_unique<TFrameList>();
    doc->SyncPal = false;
    for (int32_t f = 0; f < frames; ++f) {
        TFrame& frame = *doc->AddFrame(false);
        if (f == 0) frame.Layers->SetSize(width, height, depth);
        frame.Name = "F" + std::to_string(f);
        frame.Delay = 10 * (f + 1);
        for (int32_t l = 1; l < layers; ++l)
            frame.Layers->AddLayer(true, false);
        for (int32_t l = 0; l < layers; ++l) {
            auto& layer = static_cast<TFastLayer&>(*frame.Layers->GetLayer(l));
            layer.Name = "L" + std::to_string(l);
            TDIBSurface& surface = *layer.Surface;
            const uint32_t range = depth <= 8 ? (1u << depth) : 0x1000000u;
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    surface.SetPixel(
                        x, y, static_cast<uint32_t>((x * 7 + y * 13 + f * 31 + l * 5) * 2654435761u) % range);
        }
        frame.Layers->Refresh();
    }
    return doc;
}

// Installs the stand-in records and a work folder of the test's own; restores both afterwards.
class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        FSavedFolder = WorkFolder;
        FSavedIO = UndoRecordIO;
        FSavedSettings = AppSettings;
        WorkFolder = FTemp.Path() + "/work/";
        InstallStandInRecords();
    }
    void TearDown() override {
        WorkFolder = FSavedFolder;
        UndoRecordIO = FSavedIO;
        AppSettings = FSavedSettings;
    }
    int UndoFiles() const { return CountUndoFiles(WorkFolder); }

    TempDir FTemp;

private:
    std::string FSavedFolder;
    TUndoRecordIO FSavedIO;
    TAppSettings FSavedSettings;
};

} // namespace vell::test
