/*
 * Loads plug-in libraries from one permitted folder and turns the memory blocks they return into
 * the program's own bitmaps. InitSusiePlugIns creates the host and hands the file-type code the
 * callbacks that load, unload and make graphics. A picture goes from TSusieGraphic to the host, to
 * a plug-in's GetPicture and then through ConvertBitmap, which rebuilds it as a bitmap file in
 * memory for the ordinary reader. The plug-in list and the filter text share one mutex, which
 * stays held while plug-in functions run.
 */
#include "formats/SusiePlugIn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fnmatch.h>
#include <malloc.h>
#include <unistd.h>

#include "formats/FileTypes.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "services/SettingsStore.h"

namespace vell {

std::unique_ptr<TSusiePlugIn> SusiePlugIns;

namespace {

constexpr int32_t InfoBufferLength = 255;
constexpr int32_t HeadSize = 2048;
// A plug-in announcing more formats than this is not telling the truth.
constexpr int32_t MaxFormats = 256;
constexpr int64_t MaxPixelBytes = int64_t(4) << 30;

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// unaltered.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The buffer has one byte more than the plug-in is told of, so the terminator fits even at the
// limit: a reported length of 300 is cut to 255. Zero or a negative length gives an empty string,
// which ends the format list in LoadPlugIns.
std::string InfoText(TSusieGetPluginInfo info, int index) {
    char buffer[InfoBufferLength + 1] = {};
    const int length = info(index, buffer, InfoBufferLength);
    if (length <= 0) return {};
    buffer[std::min(length, InfoBufferLength)] = '\0';
    return std::string(buffer);
}

// Brings different spellings of a folder to one form for comparison: links and ".." are resolved
// and trailing slashes dropped, but a lone "/" stays. If resolving fails, the text is used as
// given.
std::string Canonical(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::weakly_canonical(folder, ec);
    std::string text = ec ? folder : path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Frees both blocks a plug-in handed back, whatever happens to their contents.
struct TPluginBlocks {
    // Both start as null, so freeing is harmless when a plug-in fails before it sets either.
    void* Info = nullptr;
    void* Bits = nullptr;
    ~TPluginBlocks() {
        std::free(Info);
        std::free(Bits);
    }
};

// The plug-in's bitmap, checked against the blocks' real sizes, into bitmap at the depth the host
// keeps (1, 4, 8, 16 or 24 bits).
bool ConvertBitmap(const TPluginBlocks& blocks, TDIB& bitmap) {
    if (blocks.Info == nullptr || blocks.Bits == nullptr) return false;
    // The sizes come from the allocator, not from the plug-in's header, and the copies below are
    // measured against them. They may be a little larger than what the plug-in asked for.
    const size_t infoSize = malloc_usable_size(blocks.Info);
    const size_t bitsSize = malloc_usable_size(blocks.Bits);
    if (infoSize < sizeof(TSusieBitmapInfoHeader)) return false;
    TSusieBitmapInfoHeader h;
    std::memcpy(&h, blocks.Info, sizeof(h));
    // A negative height marks rows stored top-down. It is widened before the sign is turned, since
    // the lowest 32-bit value has no positive counterpart; h keeps its sign, which the rebuilt
    // header passes on.
    const int64_t width = h.biWidth, height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    if (h.biSize < 40 || h.biSize > infoSize || width < 1 || width > 65535 || height < 1 || height > 65535)
        return false;
    int32_t bits = h.biBitCount == 15 ? 16 : h.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    const bool masks = h.biCompression == 3 && (bits == 16 || bits == 32);
    if (h.biCompression != 0 && !masks) return false;
    // The table's size in bytes: three 4-byte masks, or 4 bytes for each palette colour. A colour
    // count of 0 or one too large means a full palette, so 8 bits with count 0 takes 1024 bytes
    // and with count 16 takes 64.
    size_t table = masks ? 12 : 0;
    if (bits <= 8)
        table = size_t(h.biClrUsed != 0 && h.biClrUsed < (1u << bits) ? h.biClrUsed : 1u << bits) * 4;
    // A table the block does not hold is taken as far as it goes, the rest black.
    const size_t tableHeld = std::min(table, infoSize - h.biSize);
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes.
    const int64_t stride = ((width * bits + 31) / 32) * 4;
    if (stride * height > MaxPixelBytes || size_t(stride * height) > bitsSize) return false;

    TMemoryStream bmp;
    // The pixels start after a 14-byte file header, the 40-byte info header and the table; a full
    // 8-bit palette puts them at 14 + 40 + 1024 = 1078.
    const uint32_t offset = 14 + 40 + static_cast<uint32_t>(table);
    bmp.WriteU16(0x4D42);
    bmp.WriteU32(static_cast<uint32_t>(std::min<int64_t>(offset + stride * height, 0xFFFFFFFFLL)));
    bmp.WriteU32(0);
    bmp.WriteU32(offset);
    // A longer header is cut to its first 40 bytes, so the size field must say 40. The bit count
    // and colour count are replaced by the values worked out above, to agree with the table and
    // rows written next.
    TSusieBitmapInfoHeader normal = h;
    normal.biSize = 40;
    normal.biBitCount = static_cast<uint16_t>(bits);
    normal.biSizeImage = static_cast<uint32_t>(stride * height);
    normal.biClrUsed = static_cast<uint32_t>(bits <= 8 ? table / 4 : 0);
    normal.biClrImportant = 0;
    bmp.WriteBuffer(&normal, sizeof(normal));
    std::vector<uint8_t> colours(table, 0);
    // A header of 52 bytes or more holds the masks inside itself, at byte 40; with a shorter one
    // they follow the header, where a palette would be.
    if (masks && h.biSize >= 52)
        std::memcpy(colours.data(), static_cast<const uint8_t*>(blocks.Info) + 40, 12);
    else if (tableHeld > 0)
        std::memcpy(colours.data(), static_cast<const uint8_t*>(blocks.Info) + h.biSize, tableHeld);
    if (table > 0) bmp.WriteBuffer(colours.data(), int64_t(table));
    bmp.WriteBuffer(blocks.Bits, stride * height);
    bmp.SetPosition(0);

    TDIBSurface image;
    image.SetSwappable(false);
    image.LoadFromStream(bmp);
    // 15 and 16 bits become 16 (5-6-5), 24 and 32 become 24, as the bitmap classes keep them.
    const int32_t depth = GetDIBColorDepth(image);
    if (depth == 15 || depth == 32) {
        TDIBSurface converted;
        converted.SetSwappable(false);
        converted.SetSize(image.Width, image.Height, depth == 15 ? 16 : 24);
        converted.DrawConverted(0, 0, image, -1);
        // The caller's bitmap is first touched by the Assign in either branch, so a refusal or an
        // exception before this point leaves it as it was.
        bitmap.Assign(&converted);
    } else {
        bitmap.Assign(&image);
    }
    return true;
}

} // namespace

// ---- folders

std::string ConfiguredPlugInFolder() {
    std::string folder = TSettingsStore("Susie", "Pellorin").ReadString("Plug-in", "Path", "");
    // A relative folder would mean the working folder, which is never searched.
    if (folder.empty() || folder[0] != '/') return {};
    return folder;
}

// The running program's own folder, as the kernel names it.
std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string PlugInFolder() {
    std::string folder = ConfiguredPlugInFolder();
    if (folder.empty()) folder = ProgramFolder();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// ---- host

TSusiePlugIn::TSusiePlugIn() = default;

// A virtual call made in a destructor reaches this class's own version, not an override in a
// derived class.
TSusiePlugIn::~TSusiePlugIn() {
    UnloadPlugIns();
}

int32_t TSusiePlugIn::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int32_t>(FPlugIns.size());
}

// The copy does not keep the library loaded: its handle and function pointers may be stale once
// UnloadPlugIns has run.
TSusiePlugInRecord TSusiePlugIn::GetPlugIn(int32_t index) const {
    std::lock_guard<std::mutex> guard(FLock);
    if (index < 0 || index >= static_cast<int32_t>(FPlugIns.size())) return {};
    return FPlugIns[size_t(index)];
}

std::string TSusiePlugIn::GetFilter() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FFilter;
}

int32_t TSusiePlugIn::LoadPlugIns(const std::string& mask) {
    const size_t slash = mask.find_last_of('/');
    if (mask.empty() || mask[0] != '/' || slash == std::string::npos) return 0;
    const std::string folder = mask.substr(0, slash);
    const std::string pattern = mask.substr(slash + 1);
    if (Canonical(folder.empty() ? "/" : folder) != Canonical(PlugInFolder())) return 0;

    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "/" : folder, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (!entry.is_regular_file(typeError)) continue;
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            paths.push_back(entry.path().string());
    }
    // Directory order is unspecified. Sorting fixes the order of the filter text and which plug-in
    // LoadFromFile asks first.
    std::sort(paths.begin(), paths.end());

    std::lock_guard<std::mutex> guard(FLock);
    int32_t kept = 0;
    for (const std::string& path : paths) {
        // A second call with the same mask adds no duplicate records or filter entries, and these
        // libraries are not counted in the result.
        if (std::any_of(FPlugIns.begin(), FPlugIns.end(), [&](const auto& p) { return p.Path == path; }))
            continue;
        // An absolute path: the loader searches nowhere else.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOW makes a library with unresolved symbols fail here instead of during a later
        // call. Such a file is passed over and the rest still load.
        if (handle == nullptr) continue;
        TSusiePlugInRecord record;
        record.Handle = handle;
        record.Path = path;
        record.GetPluginInfo = reinterpret_cast<TSusieGetPluginInfo>(::dlsym(handle, "GetPluginInfo"));
        std::vector<std::pair<std::string, std::string>> formats;
        if (record.GetPluginInfo != nullptr) {
            record.Version = InfoText(record.GetPluginInfo, 0);
            record.Description = InfoText(record.GetPluginInfo, 1);
            // Format 0 has its mask at number 2 and its name at 3, format 1 at 4 and 5. The first
            // empty mask ends the list.
            for (int32_t k = 0; k < MaxFormats; ++k) {
                std::string formatMask = InfoText(record.GetPluginInfo, 2 * k + 2);
                if (formatMask.empty()) break;
                formats.emplace_back(Upper(formatMask), InfoText(record.GetPluginInfo, 2 * k + 3));
            }
        }
        record.GetPictureInfo = reinterpret_cast<TSusieGetPictureInfo>(::dlsym(handle, "GetPictureInfo"));
        record.IsSupported = reinterpret_cast<TSusieIsSupported>(::dlsym(handle, "IsSupported"));
        record.GetPicture = reinterpret_cast<TSusieGetPicture>(::dlsym(handle, "GetPicture"));
        record.GetPreview = reinterpret_cast<TSusieGetPicture>(::dlsym(handle, "GetPreview"));
        // This test comes before the filter text is extended, so a rejected library leaves nothing
        // behind. One without IsSupported or GetPicture is still kept and listed, but LoadFromFile
        // skips it.
        if (record.GetPluginInfo == nullptr || record.Version != "00IN") {
            ::dlclose(handle);
            continue;
        }
        for (size_t i = 0; i < formats.size(); ++i) {
            if (i > 0) {
                record.Masks += ";";
                record.Names += ";";
            }
            record.Masks += formats[i].first;
            record.Names += formats[i].second;
            if (!FFilter.empty()) FFilter += "|";
            // Formats named A and B with masks *.A and *.B give "A (*.A)|*.A|B (*.B)|*.B".
            FFilter += formats[i].second + " (" + formats[i].first + ")|" + formats[i].first;
        }
        FPlugIns.push_back(std::move(record));
        ++kept;
    }
    return kept;
}

// The filter is built from the records, so both are emptied under the same lock.
void TSusiePlugIn::UnloadPlugIns() {
    std::lock_guard<std::mutex> guard(FLock);
    for (TSusiePlugInRecord& record : FPlugIns)
        if (record.Handle != nullptr) ::dlclose(record.Handle);
    FPlugIns.clear();
    FFilter.clear();
}

// data is the host pointer that LoadFromFile passed to GetPicture. The result is always 0, so a
// plug-in is never asked to stop.
int TSusiePlugIn::ProgressCallback(int num, int denom, intptr_t data) {
    auto* host = reinterpret_cast<TSusiePlugIn*>(data);
    if (host != nullptr && host->OnProgress) host->OnProgress(host, num, denom);
    return 0;
}

bool TSusiePlugIn::LoadFromFile(const std::string& fileName, TDIB* bitmap) {
    if (bitmap == nullptr) return false;
    // Zero-filled in advance, so a file shorter than 2048 bytes reads as padded. The inner block
    // closes the file before a plug-in opens it by name.
    std::vector<uint8_t> head(HeadSize, 0);
    {
        TFileStream file(fileName, fmOpenRead);
        file.Read(head.data(), HeadSize);
    }
    std::lock_guard<std::mutex> guard(FLock);
    for (const TSusiePlugInRecord& record : FPlugIns) {
        if (record.IsSupported == nullptr || record.GetPicture == nullptr) continue;
        if (record.IsSupported(fileName.c_str(), head.data()) == 0) continue;
        // Declared inside the loop so that the blocks are freed before the next plug-in is tried,
        // also after a failed GetPicture or a bitmap that ConvertBitmap refuses.
        TPluginBlocks blocks;
        if (record.GetPicture(fileName.c_str(), 0, 0, &blocks.Info, &blocks.Bits, ProgressCallback,
                              reinterpret_cast<intptr_t>(this)) != 0)
            continue;
        if (ConvertBitmap(blocks, *bitmap)) return true;
    }
    return false;
}

// ---- graphic class

TSusieGraphic::TSusieGraphic() {
    SetSwappable(false);
}

// Decodes into a separate bitmap and assigns only on success; without a host the call has no
// effect.
void TSusieGraphic::LoadFromFile(const std::string& fileName) {
    TDIB bitmap;
    bitmap.SetSwappable(false);
    if (SusiePlugIns && SusiePlugIns->LoadFromFile(fileName, &bitmap)) Assign(&bitmap);
}

void InitSusiePlugIns() {
    if (!SusiePlugIns) SusiePlugIns = std::make_unique<TSusiePlugIn>();
    TPlugInHostLink link;
    // The callbacks look up SusiePlugIns on each call instead of keeping a pointer, so they still
    // work when the host is gone. The text returned covers all loaded plug-ins, not just those
    // this call added.
    link.LoadPlugIns = [](const std::string& mask) {
        if (!SusiePlugIns) return std::string();
        SusiePlugIns->LoadPlugIns(mask);
        return SusiePlugIns->GetFilter();
    };
    link.UnloadPlugIns = [] {
        if (SusiePlugIns) SusiePlugIns->UnloadPlugIns();
    };
    link.GraphicFactory = [] { return std::make_unique<TSusieGraphic>(); };
    SetPlugInHostLink(std::move(link));
}

} // namespace vell
