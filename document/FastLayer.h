#pragma once
// TFastLayer: the pixel layer. Owns a TDIBSurface with the pixels and, optionally, an 8-bit alpha
// plane (0 transparent, 255 opaque), a transparent colour of its own (raw value of the depth, -1 none;
// document/LayerOwnKey.h) and an opacity.
#include "document/CustomLayer.h"

namespace vell {

class TFastLayer : public TCustomLayer {
public:
    explicit TFastLayer(TFastLayerList* owner);
    ~TFastLayer() override;

    std::unique_ptr<TDIBSurface> Surface;
    int32_t Alpha = 255;
    // The size a stretched float is drawn at; 0 the natural size.
    int32_t ScaledWidth = 0;
    int32_t ScaledHeight = 0;

    bool IsPixelLayer() const override { return true; }
    TDIBSurface* GetSurface() override { return Surface.get(); }
    int32_t GetAlpha() override { return Alpha; }
    void SetAlpha(int32_t value) override;
    int32_t GetScaledHeight() override;
    int32_t GetScaledWidth() override;
    void SetScaledHeight(int32_t value) override;
    void SetScaledWidth(int32_t value) override;

    void Render(bool plain, TDIBSurface* target) override;
    void DrawTo(const TRect& rect, bool plain, TDIBSurface* target) override;
    // Keeps the layer's depth; raises for unreadable or unknown files.
    void LoadFromFile(const std::string& fileName, int32_t& transColor) override;
    void RemapFromPalette(const TColorTable& filePalette) override;
    void Assign(TCustomLayer& source) override;
    void DrawWithAlpha(TDIBSurface& target) override;

private:
    int32_t OwnKey() override { return FOwnKey; }
    void SetOwnKey(int32_t value) override;
    int32_t FOwnKey = -1;
};

// A float's pixels drawn as DrawRotated draws them (no alpha, opacity 255): source scaled to
// destWidth x destHeight and turned by angle into destRect, through mask, skipping key. Unturned and
// unscaled it is a keyed masked copy, which gives the same pixels at a fraction of the cost.
void DrawFloatPixels(TDIBSurface& target, const TRect& destRect, int32_t destWidth, int32_t destHeight,
                     TDIBSurface& source, TDIB* mask, int32_t key, double angle, bool smooth);

// Top bytes that are all 0 (files from programs that leave them unused) carry no alpha: such a plane
// becomes opaque; any other plane is kept.
void KeepAlphaOrOpaque(TDIBSurface& surface);

} // namespace vell
