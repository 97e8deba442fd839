#pragma once
// TCustomLayer: the base of every layer kind (pixel, selection, overlay, floating and text layers).
// It carries position, name, visibility and lock state; the pixel work runs on GetSurface, which for a
// bare layer is the owner's composite.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/LayerShapes.h"
#include "platform/Geometry.h"
#include "raster/DIBSurface.h"

namespace vell {

class TFastLayerList;
struct TFillParams;

// A layer's lock state, one byte.
enum TQrLayerLock : uint8_t {
    lkNone = 0,
    lkLocked = 1,     // no editing
    lkTransLocked = 2 // painting changes only pixels that are already opaque
};

class TCustomLayer {
public:
    explicit TCustomLayer(TFastLayerList* owner);
    virtual ~TCustomLayer();
    TCustomLayer(const TCustomLayer&) = delete;
    TCustomLayer& operator=(const TCustomLayer&) = delete;

    TFastLayerList* Owner = nullptr; // not owned; nullptr for scratch layers
    int32_t Left = 0;
    int32_t Top = 0;
    // 1 bit, the layer's size; bit 1 marks the pixels of a float. Entries 0 black, 1 white.
    std::unique_ptr<TDIBSurface> Mask;
    std::string Name;
    bool Visible = true;
    // Floating and text layers: drawn, but not counted, saved or copied as layers.
    bool Temporary = false;
    bool AlphaOn = false;
    TQrLayerLock Lock = lkNone;

    // The layer kinds other code must tell apart without knowing their classes.
    virtual bool IsTextLayer() const { return false; }
    virtual bool IsPixelLayer() const { return false; }

    virtual int32_t GetHeight();
    virtual int32_t GetWidth();
    // The owner's composite surface (nullptr without owner); pixel layers: their own surface.
    virtual TDIBSurface* GetSurface();
    virtual int32_t GetAlpha() { return 255; }
    virtual void SetAlpha(int32_t value) { (void)value; }
    virtual int32_t GetScaledHeight() { return GetHeight(); }
    virtual int32_t GetScaledWidth() { return GetWidth(); }
    virtual void SetScaledHeight(int32_t value) { (void)value; }
    virtual void SetScaledWidth(int32_t value) { (void)value; }

    // plain: copy without transparency (first layer of a composite that filled no background).
    // target nullptr: the owner's composite surface.
    virtual void Render(bool plain, TDIBSurface* target) { (void)plain, (void)target; }
    virtual void DrawTo(const TRect& rect, bool plain, TDIBSurface* target) {
        (void)rect, (void)plain, (void)target;
    }
    // transColor receives the image's transparent colour as a raw value of the layer's depth, -1 none.
    virtual void LoadFromFile(const std::string& fileName, int32_t& transColor) {
        (void)fileName;
        transColor = -1;
    }
    // Nothing when unchanged; a depth change clears the layer to its own key.
    virtual void SetSize(int32_t width, int32_t height, int32_t depth);
    // value masked to 24 bits.
    virtual void FillRect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t value);
    // The ellipse inscribed in the rectangle, pen and brush of the colour value color & $FFFFFF.
    virtual void FillEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color);
    // After a read of pixels stored as indexes into filePalette (8 bits and below): the pixels and the
    // transparent colour are redrawn into the layer's own colour table by nearest colour.
    virtual void RemapFromPalette(const TColorTable& filePalette) { (void)filePalette; }
    virtual void FlipH(bool withAlpha);
    virtual void FlipV(bool withAlpha);
    // Rotates inside the layer's size; the rotated box's top-left lands on (x, y).
    virtual void Rotate(double angle, bool smooth, int32_t x, int32_t y, bool useFill, uint32_t fill);
    // The surface first takes newWidth x newHeight; background is the alpha blend's backdrop.
    virtual void RotateResize(double angle, bool smooth, int32_t newWidth, int32_t newHeight, bool useFill,
                              uint32_t fill, TDIBSurface* background);
    virtual void Assign(TCustomLayer& source);
    virtual void DrawWithAlpha(TDIBSurface& target) { (void)target; }
    // The text tool's layer overrides these: whether it holds text to commit, whether its font is
    // smoothed (the composite below it must be current then), and the commit itself: the text drawn
    // into target at Left, Top over background, and its font settings made the tool's current ones.
    virtual bool HasTextToCommit() { return false; }
    virtual bool SmoothText() { return false; }
    virtual void CommitTextTo(TCustomLayer& target, TDIBSurface& background) {
        (void)target, (void)background;
    }

    void SetLeft(int32_t value);
    void SetTop(int32_t value);
    void SetVisible(bool value);
    int32_t GetIndex() const;
    TRect GetBoundsRect();
    int32_t GetBpp();
    // $00RRGGBB of palette entry i (8 bits and below) or of raw value i (channels expanded).
    int32_t GetPaletteColor(int32_t i);
    bool HasAlpha();
    void SetAlphaOn(bool value);
    bool NeedsBackground();
    // 15 bits and more: a fully transparent alpha plane, AlphaOn on.
    void AddClearAlpha();
    // The alpha plane edited as a whole; each tells the stack, whose composite and rows follow. The plane
    // from values (one byte per pixel, rows top down, maybe inverted), AlphaOn on; an opaque plane, AlphaOn
    // on; the plane gone (AlphaOn stays: without a plane the layer has no alpha in effect); inverted.
    void SetAlphaPlane(const std::vector<uint8_t>& values, bool invert);
    void AddOpaqueAlpha();
    void DeleteAlpha();
    void InvertAlpha();
    void CreateMask(bool swappable);
    // Inverts the colours. At 8 bits and below the colour table stays and each pixel takes the entry
    // nearest to its inverted colour. keepTransparent: pixels that were transparent (by alpha with
    // useAlpha, else equal to transColor) keep their values. Pixels of a key (the layer's, its frame's
    // and transColor) stay so and the keys keep their values (document/LayerKeys.h).
    void Negate(bool keepTransparent, bool useAlpha, int32_t transColor);
    // The layer's pixels changed over area (layer pixels; empty: all of it) or its place in the
    // composite did: the owner's composite is stale there (nothing without owner).
    void SetChanged(const TRect& area = TRect{});

#include "document/CustomLayerShapes.inc"
    // Colour operations and the layer clipboard (LayerColorOps.cpp, LayerClipboard.cpp).
    // Turns the pixels grey; at 8 bits and below the colour table stays and each pixel takes the entry
    // nearest to its grey. keepTransparent as for Negate.
    void Greyscale(bool keepTransparent, bool useAlpha, int32_t transColor);
    // The layer's own transparent colour (-1 none) converted: toColor a raw value to a colour value $00BBGGRR;
    // else toGrey (8 bits and below) its grey level; else a colour value to this layer's raw value.
    int32_t ConvertTransColor(bool toColor, bool toGrey);
    // Replaces a set transparent colour by ConvertTransColor.
    void RemapTransColor(bool toColor, bool toGrey);
    // The layer as a bitmap on the clipboard; 32 bits with alpha when the layer has alpha in effect, or
    // with the transparent colour as alpha when transparentAsAlpha.
    void CopyToClipboard(bool transparentAsAlpha);
    // rect of the layer (cut to it) with every pixel outside the 1-bit selection mask set to fill, a raw
    // value (transparent black at 32 bits when the layer has alpha in effect).
    void CopySelectionToClipboard(const TRect& rect, uint32_t fill, TDIB& selectionMask);
    // The clipboard bitmap drawn into the layer at its own depth (24 bits when it has none), the layer
    // taking its size. False when the clipboard holds no bitmap.
    bool PasteDIB();
    // Reads the private layer block: image, alpha image (into alphaTarget when given) and properties.
    // False when the clipboard holds no such block or the block is malformed; the layer is then
    // unchanged. A broken bitmap inside raises, also leaving the layer unchanged.
    bool PasteFromLayerClipboard(TDIB* alphaTarget);

    // The fill engine (FillEngine.cpp). No history: the caller records the change.
    void FillSelection(const TFillParams& params);
    // Paints pattern (tiled from 0, 0) into the whole layer where the 1-bit areaMask is set. alphaMode
    // on a layer with alpha in effect: 0 stamps the pattern at opacity, 1 lowers the alpha by opacity,
    // 2 sets it to opacity. Without alpha in effect the pattern is copied.
    void PaintThroughMask(TDIB& pattern, bool preserveTransparency, uint8_t alphaMode, int32_t opacity,
                          TDIB* doneMask, TDIB& areaMask);

protected:
    // The layer directly below this one in the owner, nullptr when none.
    TCustomLayer* LayerBelow() const;
    void Flip(bool horizontal, bool withAlpha);
    // Rotation shared by Rotate and RotateResize: copy is the old image, drawn into destRect.
    void DrawRotatedCopy(TDIBSurface& surface, TDIBSurface& copy, const TRect& destRect, double angle,
                         bool smooth, TDIBSurface* background);

private:
    // The key the layer stores as its own ($FFFFFF for a bare layer). Which pixels of a layer are
    // transparent is asked of document/LayerKeys.h, which adds its frame's key; the few that store or
    // edit this one reach it through TLayerOwnKey (document/LayerOwnKey.h).
    friend class TLayerOwnKey;
    virtual int32_t OwnKey() { return 0xFFFFFF; }
    virtual void SetOwnKey(int32_t value) { (void)value; }
};

// Gives the pixels of target that were transparent in saved (the same image before an effect) their
// old values back: with useAlpha and alpha planes on both, the pixels of alpha 0 (alpha 0 again);
// otherwise those equal to transColor, a raw value (-1 none). Surfaces of other sizes are left alone.
void RestoreTransparentPixels(TDIBSurface& target, TDIBSurface& saved, bool useAlpha, int32_t transColor);

// A raw value of surface's depth (a key) as a colour value $00BBGGRR; -1 for none (below 0).
int32_t KeyColorOf(TDIBSurface& surface, int32_t key);

// The grey level 0..255 the 8-bit greyscale conversion gives a colour value.
int32_t GreyLevelOf(int32_t color);

// Fills a new layer with the default background of its depth and, as the settings say, makes that
// value its transparent colour. An empty surface is left alone.
void InitLayerBackground(TCustomLayer& layer);

} // namespace vell
