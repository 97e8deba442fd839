#include "editor/pipelines/ImportFiles.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "editor/pipelines/BatchSupport.h"
#include "editor/pipelines/FrameFill.h"
#include "raster/DIBSurface.h"
#include "raster/KeyedPixels.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"

namespace vell {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

int Sign(int64_t v) {
    return (v > 0) - (v < 0);
}

// Texts compared byte by byte after ASCII folding; a prefix comes first.
int CompareFolded(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (const char x = Fold(a[i]), y = Fold(b[i]); x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    return Sign(int64_t(a.size()) - int64_t(b.size()));
}

// Digit runs by value at any length: leading zeros dropped, then the longer is larger.
int CompareNumbers(std::string_view a, std::string_view b) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return Sign(a.compare(b));
}

// Run by run; a digit run comes before a text run at the same place, and fewer runs come first.
int CompareRuns(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitsA = IsDigit(a[i]), digitsB = IsDigit(b[j]);
        if (digitsA != digitsB) return digitsA ? -1 : 1;
        size_t endA = i, endB = j;
        while (endA < a.size() && IsDigit(a[endA]) == digitsA)
            ++endA;
        while (endB < b.size() && IsDigit(b[endB]) == digitsB)
            ++endB;
        const std::string_view runA = a.substr(i, endA - i), runB = b.substr(j, endB - j);
        if (const int c = digitsA ? CompareNumbers(runA, runB) : CompareFolded(runA, runB); c != 0) return c;
        i = endA;
        j = endB;
    }
    return Sign(int64_t(i < a.size()) - int64_t(j < b.size()));
}

struct TNameParts {
    std::string_view Name, Stem, Ext;
};

TNameParts PartsOf(const std::string& path) {
    TNameParts parts;
    const size_t slash = path.rfind('/');
    parts.Name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = parts.Name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    const size_t cut = dot == std::string_view::npos || dot == 0 ? parts.Name.size() : dot;
    parts.Stem = parts.Name.substr(0, cut);
    parts.Ext = parts.Name.substr(cut);
    return parts;
}

std::string ImportFailure(const std::string& name, const std::string& reason) {
    return FillText(LangOr("ImportMultiple", "CannotImport", "Cannot import \"%s\": %s"),
                               {name, reason});
}

std::string CannotLoadText() {
    return LangOr("Message", "CannotLoadImage", "Cannot load image");
}

// The AVI range a file was first read with, so the second read takes the same frames unasked.
struct TAviRead {
    uint8_t Mode = 0;
    int32_t Start = 0, End = 0;
    float Rate = 1.0f;
};

// Reads one file of the list; every failure becomes an EImportError that names it.
void ReadListedFile(TFrameList& source, const std::string& name, TSaveOption& options, TAviRead& avi) {
    source.AviImportMode = avi.Mode;
    source.AviStartFrame = avi.Start;
    source.AviEndFrame = avi.End;
    source.AviRateFactor = avi.Rate;
    try {
        source.LoadFromFile(name, options, nullptr, false, true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        const std::string reason = e.what();
        throw EImportError(ImportFailure(name, reason.empty() ? CannotLoadText() : reason));
    }
    if (source.Count() == 0) throw EImportError(ImportFailure(name, CannotLoadText()));
    avi = {3, source.AviStartFrame, source.AviEndFrame, source.AviRateFactor};
}

// One source frame into the target frame, every layer placed at its offset in the common size.
void PlaceFrame(TFrameList& doc, TFrame& from, TFrame& to, int32_t width, int32_t height, TPlaceAlign hAlign,
                TPlaceAlign vAlign) {
    TFastLayerList& target = *to.Layers;
    const std::vector<TFastLayer*> sourceLayers = KeptLayers(*from.Layers);
    const std::vector<TFastLayer*> targetLayers = GrowLayers(target, sourceLayers.size());
    const int32_t depth = target.GetBpp();
    // Layers of a shallower file are raised to the document's depth first, following which pixels are
    // transparent rather than their colour (a transparent entry may share its colour with a drawn one).
    std::vector<std::unique_ptr<TDIBSurface>> raised(sourceLayers.size());
    TKeyedPixels keyed;
    for (size_t k = 0; k < sourceLayers.size(); ++k) {
        TDIBSurface& ss = *sourceLayers[k]->Surface;
        if (GetDIBColorDepth(ss) == depth || ss.GetEmpty()) continue;
        raised[k] = std::make_unique<TDIBSurface>();
        raised[k]->SetSwappable(false);
        raised[k]->CopyFrom(ss);
        raised[k]->FreeAlpha();
        keyed.Hold(*raised[k], {TLayerOwnKey::Get(*sourceLayers[k]), from.TransColor});
    }
    for (auto& r : raised)
        if (r)
            r->ChangeColorDepth(0, depth, keyed.ReducedHighest((1 << std::min(depth, 24)) - 1, depth), false);
    keyed.Place();
    const TDIBSurface* firstRaised = nullptr;
    for (auto& r : raised)
        if (r && !firstRaised) firstRaised = r.get();
    TakeColorTable(target,
                   depth <= 8 && firstRaised != nullptr ? *firstRaised : *from.Layers->Composite->Surface);
    for (size_t k = 0; k < sourceLayers.size(); ++k) {
        TFastLayer& sl = *sourceLayers[k];
        TDIBSurface& ss = *sl.Surface;
        TDIBSurface& ts = *targetLayers[k]->Surface;
        TDIBSurface& pixels = raised[k] ? *raised[k] : ss;
        const int32_t dx = hAlign == paRight    ? width - ss.Width
                           : hAlign == paCenter ? (width - ss.Width) / 2
                                                : 0;
        const int32_t dy = vAlign == paBottom   ? height - ss.Height
                           : vAlign == paCenter ? (height - ss.Height) / 2
                                                : 0;
        const int32_t trans =
            raised[k] ? keyed.NewKey(TLayerOwnKey::Get(sl)) : ConvertRawValue(TLayerOwnKey::Get(sl), ss, ts);
        // What the smaller image leaves uncovered stays transparent or background.
        ts.FillRect(ts.GetBounds(), trans >= 0 ? uint32_t(trans) : ts.ColorToPixel(doc.BGColor));
        if (GetDIBColorDepth(pixels) == GetDIBColorDepth(ts))
            ts.DrawWhole(dx, dy, pixels);
        else
            ts.DrawConverted(dx, dy, pixels, -1);
        // A key that found no free value left its pixels in the raised copy's alpha plane.
        TDIBSurface* alpha = ss.AlphaPlane ? ss.AlphaPlane.get() : pixels.AlphaPlane.get();
        if (alpha != nullptr) {
            ts.CreateAlpha();
            ts.FillAlphaRect(ts.GetBounds(), 0);
            ts.AlphaPlane->DrawWhole(dx, dy, *alpha);
        } else {
            ts.FreeAlpha();
        }
        CopyLayerValues(*targetLayers[k], sl, ss);
        if (raised[k]) {
            TLayerOwnKey::Set(*targetLayers[k], trans);
            if (alpha != nullptr) targetLayers[k]->AlphaOn = true;
        }
    }
    to.Name = from.Name;
    to.Delay = from.Delay;
    to.Disposal = from.Disposal;
    to.TransColor =
        firstRaised != nullptr && from.TransColor >= 0
            ? keyed.NewKey(from.TransColor)
            : ConvertRawValue(from.TransColor, *from.Layers->Composite->Surface, *target.Composite->Surface);
    target.Invalidate();
    target.Refresh();
}

} // namespace

int NaturalFileCompare(const std::string& a, const std::string& b) {
    const TNameParts pa = PartsOf(a), pb = PartsOf(b);
    if (const int c = CompareRuns(pa.Stem, pb.Stem); c != 0) return c;
    if (const int c = CompareFolded(pa.Ext, pb.Ext); c != 0) return c;
    if (const int c = Sign(pa.Name.compare(pb.Name)); c != 0) return c;
    return Sign(a.compare(b));
}

void SortFilesNaturally(std::vector<std::string>& paths) {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return NaturalFileCompare(a, b) < 0; });
}

void ReadFilesAsFrames(TFrameList& doc, const std::vector<std::string>& names, TPlaceAlign hAlign,
                       TPlaceAlign vAlign, const TImportProgress& progress) {
    const auto report = [&](size_t step) {
        if (progress && !names.empty()) progress(int32_t(step * 100 / (names.size() * 2)));
    };
    try {
        if (names.empty()) throw EVellError(CannotLoadText());
        // Every read sees the same options.
        TSaveOption options;
        std::vector<TAviRead> avi(names.size());
        TFrameList settings;
        int32_t maxWidth = 0, maxHeight = 0, maxDepth = 0;
        int64_t totalFrames = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            report(i);
            TFrameList source;
            ReadListedFile(source, names[i], options, avi[i]);
            TFastLayerList& first = *source.GetFrameRaw(0)->Layers;
            maxWidth = std::max(maxWidth, first.GetWidth());
            maxHeight = std::max(maxHeight, first.GetHeight());
            maxDepth = std::max(maxDepth, source.GetBpp());
            totalFrames += source.Count();
            if (i == 0) settings.AssignFrom(source, false);
        }
        // Every frame takes the largest size, with its composite beside its layers.
        if (int64_t(maxWidth) * maxHeight * std::max(maxDepth, 8) / 8 * 2 * totalFrames >
            MaxImportPixelMemory)
            throw EVellError(LangOr("Message", "InvalidImageSize", "Invalid image size"));

        doc.AssignFrom(settings, false);
        doc.AddFrame(false)->Layers->SetSize(maxWidth, maxHeight, maxDepth);
        doc.SetSyncPal(false);
        int32_t frameCount = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            report(names.size() + i);
            TFrameList source;
            // The file may have changed since the first pass: the same message as there.
            ReadListedFile(source, names[i], options, avi[i]);
            for (int32_t f = 0; f < source.Count(); ++f) {
                TFrame& to = frameCount == 0 ? *doc.GetFrameRaw(0) : *doc.AddFrame(false);
                ++frameCount;
                PlaceFrame(doc, *source.GetFrameRaw(f), to, maxWidth, maxHeight, hAlign, vAlign);
            }
        }
        if (progress) progress(100);
    } catch (...) {
        doc.Clear();
        throw;
    }
}

} // namespace vell
