/*
 * Builds frames around a layer stack, expands their name patterns, flattens them to one image and
 * hands them to the file writer. A frame's transparent colour is a raw pixel value, so its meaning
 * rests on the depth and palette its stack has at that moment; rendering and colour conversion
 * both read it against the stack's composite. The display name depends on the frame's place in its
 * owner, so it is worked out on each call and not stored.
 */
#include "document/Frame.h"

#include <algorithm>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "platform/StrFormat.h"
#include "raster/PixelAccess.h"
#include "services/ImageCompare.h"
#include "services/Settings.h"

namespace vell {

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that held the placeholder
    // itself could not loop forever.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

int32_t DecimalDigits(int32_t value) {
    return static_cast<int32_t>(std::to_string(value).size());
}

} // namespace

std::string FormatFrameName(const std::string& pattern, int32_t index, int32_t count) {
    if (pattern.find('%') == std::string::npos) return pattern;
    std::string name = pattern;
    ReplaceAll(name, "%frameindex%", std::to_string(index));
    // Padded to the width of the highest index: with 10 frames that is 9, so index 3 gives "3",
    // while the one-based form below pads to the width of 10 and gives "04".
    ReplaceAll(name, "%frameindex_zero%", Format("%.*d", DecimalDigits(count - 1), index));
    ReplaceAll(name, "%framenumber%", std::to_string(index + 1));
    ReplaceAll(name, "%framenumber_zero%", Format("%.*d", DecimalDigits(count), index + 1));
    return name;
}

TFrame::TFrame(TFrameList* owner, bool fill)
    : Name(AppSettings.DefFrameName), Delay(AppSettings.DefDelay),
      Layers(std::make_unique<TFastLayerList>(owner)), Owner(owner) {
    Layers->OwnerFrame = this;
    Layers->AddLayer(true, fill);
}

TFrame::TFrame(TFrameList* owner, TBare)
    : Name(AppSettings.DefFrameName), Delay(AppSettings.DefDelay),
      Layers(std::make_unique<TFastLayerList>(owner)), Owner(owner) {
    Layers->OwnerFrame = this;
}

// Defined here because the header only forward-declares TFastLayerList, and the unique_ptr needs
// the complete type to delete it.
TFrame::~TFrame() = default;

void TFrame::Assign(TFrame& source) {
    Name = source.Name;
    TransColor = source.TransColor;
    Delay = source.Delay;
    Disposal = source.Disposal;
    Layers->AssignFrom(*source.Layers);
}

int32_t TFrame::GetIndex() const {
    return Owner ? Owner->IndexOf(this) : -1;
}

std::string TFrame::GetDisplayName() const {
    return FormatFrameName(Name, GetIndex(), Owner ? Owner->Count() : 0);
}

void TFrame::RenderTo(TDIBSurface& surface) {
    // A layer with alpha in effect makes its own clear pixels, which the composite (that shows the
    // background beneath it) does not keep: the layers are flattened then, each showing its keys too,
    // and the pixels the composite shows in the frame's key stay clear as the window shows them.
    bool layerAlpha = false;
    for (int32_t i = 0; i < Layers->Count() && !layerAlpha; ++i)
        if (TCustomLayer* layer = Layers->GetLayer(i); layer->Visible && !layer->Temporary)
            layerAlpha = layer->IsPixelLayer() && layer->HasAlpha();
    if (TransColor < 0 || layerAlpha) {
        Layers->FlattenTo(surface);
        TDIBSurface& composite = *Layers->Composite->Surface;
        // The loop below writes surface's alpha rows at the composite's coordinates, so both must
        // have the same size.
        if (TransColor < 0 || !surface.AlphaPlane || composite.Width != surface.Width ||
            composite.Height != surface.Height)
            return;
        const TKeyTest key(TransColor, composite.BitCount);
        DispatchBits(composite.BitCount, [&](auto pix) {
            using P = decltype(pix);
            for (int32_t y = 0; y < composite.Height; ++y) {
                const uint8_t* row = composite.GetScanLineReadOnly(y);
                uint8_t* alpha = surface.AlphaPlane->GetScanLine(y);
                for (int32_t x = 0; x < composite.Width; ++x)
                    if (key.Match(P::Get(row, x))) alpha[x] = 0;
            }
        });
        return;
    }
    surface.CopyFrom(*Layers->Composite->Surface);
    surface.SetAlphaFromColorKey(TransColor);
}

// The stack's present depth and palette decide the result, so toRGB has to run before the stack
// changes depth and the way back after it. toRGB wins when both flags are set.
void TFrame::ConvertTransColor(bool toRGB, bool toGrey) {
    if (TransColor < 0) return;
    TDIBSurface& composite = *Layers->Composite->Surface;
    const int32_t depth = Layers->GetBpp();
    if (toRGB) {
        if (depth <= 8) {
            TransColor = RGBQuadToColor(composite.ColorTable[std::clamp(TransColor, 0, 255)]);
        } else {
            uint8_t red, green, blue;
            composite.PixelToRGB(static_cast<uint32_t>(TransColor), red, green, blue);
            // Red sits in the low byte: red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023.
            TransColor = red | (green << 8) | (blue << 16);
        }
    } else if (toGrey && depth <= 8) {
        TransColor = GreyLevelOf(TransColor);
    } else {
        TransColor = static_cast<int32_t>(composite.ColorToPixel(TransColor));
    }
}

bool TFrame::SaveToFile(const std::string& fileName, const std::string& ext, TFrameSaveParams& params) {
    // A known type without a writer passes this test and is left to WriteFrameFile.
    if (!HasFrameWriter(ext) && !IsFrameSaveType(ext)) return false;
    return WriteFrameFile(*this, fileName, ext, params);
}

} // namespace vell
