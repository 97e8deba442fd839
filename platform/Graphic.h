#pragma once
// The base of every graphic class: something with a size that draws itself on a canvas and
// reads and writes itself from and to streams.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Geometry.h"

namespace vell {

class TCanvas;
class TStream;

class TGraphic {
public:
    TGraphic() = default;
    virtual ~TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    // Makes this graphic a copy of source (nullptr clears where the class allows it). The base
    // raises EConvertError: the classes do not know each other.
    virtual void Assign(TGraphic* source);
    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;

    virtual bool GetEmpty() = 0;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetWidth(int32_t value) = 0;
    virtual void SetHeight(int32_t value) = 0;
    virtual bool GetTransparent() { return FTransparent; }
    virtual void SetTransparent(bool value) { FTransparent = value; }

    // Stream forms; the base raises EInvalidGraphicOperation.
    virtual void LoadFromStream(TStream& stream);
    virtual void SaveToStream(TStream& stream);
    virtual void LoadFromFile(const std::string& fileName);
    // Writes through a temporary file renamed over the target.
    virtual void SaveToFile(const std::string& fileName);

    bool Modified = false;
    bool PaletteModified = false;
    std::function<void(TGraphic&)> OnChange;

protected:
    virtual void Changed();

private:
    bool FTransparent = false;
};

} // namespace vell
