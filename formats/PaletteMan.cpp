#include "formats/PaletteMan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "document/FileRegistry.h"
#include "document/FrameList.h"
#include "formats/NativeFormat.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/DIB.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/SysUtils.h"

namespace vell {

const uint8_t DpfHeader[] = {
    // "PF", LF, " D-Pixed ver.2.00 for Windows95", LF, " 256 color Palette file", LF,
    // "Copyright(C)1996 QAZinel!", LF
    'P', 'F', 0x0A, ' ', 'D', '-', 'P', 'i', 'x', 'e', 'd', ' ', 'v', 'e', 'r', '.', '2', '.', '0', '0', ' ',
    'f', 'o', 'r', ' ', 'W', 'i', 'n', 'd', 'o', 'w', 's', '9', '5', 0x0A, ' ', '2', '5', '6', ' ', 'c', 'o',
    'l', 'o', 'r', ' ', 'P', 'a', 'l', 'e', 't', 't', 'e', ' ', 'f', 'i', 'l', 'e', 0x0A, 'C', 'o', 'p', 'y',
    'r', 'i', 'g', 'h', 't', '(', 'C', ')', '1', '9', '9', '6', ' ', 'Q', 'A', 'Z', 'i', 'n', 'e', 'l', '!',
    0x0A,
    // Bytes that carry nothing for this program, always written as they are.
    0x00, 0x13, 0x00, 0x08, 0xe4, 0x13, 0x00, 0x18, 0xe4, 0x13, 0x00, 0x01, 0x00, 0x00, 0x00, 0xd2, 0x6a,
    0x00, 0x00, 0xf4, 0xe3, 0x13, 0x00, 0x18, 0xf5, 0x13, 0x00, 0x38, 0xfe, 0x13, 0x00, 0x62, 0x63, 0x30,
    0x76, 0x60, 0x68, 0x30, 0x76, 0xff, 0xff, 0xff, 0xff, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {

constexpr int32_t MaxColors = 256;
constexpr int64_t ActSize = 768;
// 768 bytes of colours, then the number of colours and the transparent index (big-endian words).
constexpr int64_t ActExtendedSize = 772;
constexpr char DpfMagic[] = "D-Pixed";
constexpr int64_t DpfMagicOffset = 4;
constexpr char PaletteClipDIB[] = "CF_DIB";
constexpr char PaletteClipRGB[] = "VellumarRGBClipFormat";
// Only the first lines of a text palette matter; longer lines are cut here while reading.
constexpr size_t MaxKeptLine = 1024;

void ShowPaletteMessage(const char* key, const char* fallback) {
    std::string text;
    if (LangManager) text = LangManager->GetText("Palette", key);
    if (text.empty()) text = fallback;
    ShowMessageBox(text, MainCaption, miInformation);
}

bool EmptyData() {
    ShowPaletteMessage("EmptyData", "This file has no palette data.");
    return false;
}

bool CantLoadFormat() {
    ShowPaletteMessage("CantLoadFormat", "This palette file cannot be read.");
    return false;
}

std::string PaletteText(const char* key, const char* fallback) {
    std::string text = LangManager ? LangManager->GetText("Palette", key) : std::string();
    return text.empty() ? fallback : text;
}

// A palette file that holds only part of the colours its count line declares: the ones it lost are
// unknown, so nothing changes.
bool ColorsMissing(int32_t declared, int32_t held) {
    ShowMessageBox(Format(PaletteText("ColorsMissing", "This palette file declares %d colours but holds only %d: "
                                                       "it is cut short or damaged.")
                              .c_str(),
                          declared, held),
                   MainCaption, miInformation);
    return false;
}

// A D-Pixed palette, which always holds 256 entries, cut short: the entries it lost are unknown.
bool DpfEntriesMissing(int32_t held) {
    ShowMessageBox(Format(PaletteText("DpfEntriesMissing", "This D-Pixed palette holds only %d of the 256 colours "
                                                           "such a file always has: it is cut short or damaged.")
                              .c_str(),
                          held),
                   MainCaption, miInformation);
    return false;
}

// Lower case with its dot, "" without one; only the last path element counts.
std::string ExtensionOf(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return LowerCaseName(fileName.substr(dot));
}

// Up to limit bytes from the start of the file.
std::vector<uint8_t> ReadHead(const std::string& fileName, int64_t limit) {
    TFileStream file(fileName, fmOpenRead);
    const int64_t size = std::min(file.GetSize(), limit);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (!bytes.empty()) file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

// The lines of a text file split at CR, LF or CR LF. The first keep lines are kept (each cut at
// MaxKeptLine bytes); every line is looked at by seen, in full when it is short enough.
struct TTextLines {
    std::vector<std::string> Kept;
    int64_t Total = 0;
    bool HasJascLine = false;
    // The file ends inside its last line (no line break after it).
    bool LastUnended = false;
};

TTextLines ReadTextLines(const std::string& fileName, size_t keep) {
    TTextLines result;
    TFileStream file(fileName, fmOpenRead);
    std::string line;
    bool cut = false;
    bool lastWasCR = false;
    bool pending = false;
    bool first = true;
    auto finish = [&] {
        if (!cut && SameText(line, "JASC-PAL")) result.HasJascLine = true;
        if (result.Kept.size() < keep) result.Kept.push_back(line);
        ++result.Total;
        line.clear();
        cut = false;
        pending = false;
    };
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const int64_t got = file.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
        if (got <= 0) break;
        size_t i = 0;
        // A byte-order mark is no part of the first line.
        if (first) {
            first = false;
            if (got >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0) i = 3;
        }
        for (; i < static_cast<size_t>(got); ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (lastWasCR) {
                    lastWasCR = false;
                    continue;
                }
                finish();
            } else if (c == '\r') {
                finish();
                lastWasCR = true;
                continue;
            } else if (line.size() < MaxKeptLine) {
                line += c;
                pending = true;
            } else {
                cut = true;
            }
            lastWasCR = false;
        }
    }
    if (pending || cut) {
        finish();
        result.LastUnended = true;
    }
    return result;
}

std::string TrimBlanks(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return std::string(s.substr(a, b - a));
}

// The blank-separated fields of a line, runs of blanks counting as one.
std::vector<std::string> SplitBlanks(const std::string& line) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

uint8_t ChannelOf(const std::vector<std::string>& fields, size_t index) {
    if (index >= fields.size()) return 0;
    return static_cast<uint8_t>(std::clamp(StrToIntDef(fields[index], 0), 0, 255));
}

// The first frame of a native document: its palette when the document is indexed.
bool ReadNativePalette(const std::string& fileName, int32_t& count, TColorTable& colors) {
    TFrameList doc;
    TSaveOption options;
    LoadNativeFromFile(doc, fileName, options, {}, true);
    const int32_t depth = doc.GetBpp();
    if (doc.Count() == 0 || depth < 1 || depth > 8) return false;
    colors = doc.GetPalette(0);
    count = 1 << depth;
    return true;
}

struct TPaletteReaderTable {
    std::mutex Lock;
    std::map<std::string, TPaletteReader> Readers{{"vel", ReadNativePalette}};
};

TPaletteReaderTable& PaletteReaders() {
    static TPaletteReaderTable table;
    return table;
}

TPaletteReader FindPaletteReader(const std::string& ext) {
    TPaletteReaderTable& table = PaletteReaders();
    std::lock_guard<std::mutex> guard(table.Lock);
    const auto it = table.Readers.find(NormalizeFileTypeKey(ext));
    return it == table.Readers.end() ? TPaletteReader() : it->second;
}

void WriteText(TStream& stream, const std::string& text) {
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

} // namespace

void RegisterPaletteReader(const std::string& ext, TPaletteReader reader) {
    TPaletteReaderTable& table = PaletteReaders();
    std::lock_guard<std::mutex> guard(table.Lock);
    const std::string key = NormalizeFileTypeKey(ext);
    if (reader)
        table.Readers[key] = std::move(reader);
    else
        table.Readers.erase(key);
}

bool TPaletteMan::LoadFromFile(const std::string& fileName) {
    const std::string ext = ExtensionOf(fileName);
    if (ext == ".pal") return LoadJascPal(fileName);
    if (ext == ".act") return LoadAct(fileName);
    if (ext == ".dpf") return LoadDpf(fileName);
    return LoadFromImageFile(fileName);
}

bool TPaletteMan::SaveToFile(const std::string& fileName) {
    const std::string ext = ExtensionOf(fileName);
    if (ext == ".pal")
        SaveJascPal(fileName);
    else if (ext == ".act")
        SaveAct(fileName);
    else if (ext == ".dpf")
        SaveDpf(fileName);
    else {
        ShowPaletteMessage("CantSaveFormat", "The palette cannot be saved in this format.");
        return false;
    }
    return true;
}

bool TPaletteMan::LoadJascPal(const std::string& fileName) {
    const TTextLines lines = ReadTextLines(fileName, 3 + MaxColors);
    if (!lines.HasJascLine) return CantLoadFormat();
    const int32_t announced = lines.Kept.size() > 2 ? StrToIntDef(TrimBlanks(lines.Kept[2]), 0) : 0;
    if (announced <= 0) return false;
    const int64_t present = std::max<int64_t>(lines.Total - 3, 0);
    const auto n = static_cast<int32_t>(std::min<int64_t>({announced, MaxColors, present}));
    if (n == 0) return CantLoadFormat();
    // The file ends inside the last colour line it gives, short of that line's three values: it was cut
    // there, and that colour is unknown. A line short of values elsewhere reads 0 for each missing one.
    const bool lastCut = n == present && lines.LastUnended &&
                         SplitBlanks(lines.Kept[static_cast<size_t>(n + 2)]).size() < 3;
    const int32_t whole = lastCut ? n - 1 : n;
    // Fewer colour lines than the count says: the file is cut, and the colours it lost are unknown.
    if (whole < std::min(announced, MaxColors)) return ColorsMissing(announced, whole);
    TColorTable colors = Colors;
    for (int32_t i = 0; i < n; ++i) {
        const std::vector<std::string> fields = SplitBlanks(lines.Kept[static_cast<size_t>(i + 3)]);
        colors[static_cast<size_t>(i)] =
            MakeRGBQuad(ChannelOf(fields, 0), ChannelOf(fields, 1), ChannelOf(fields, 2));
    }
    Colors = colors;
    Count = n;
    return true;
}

bool TPaletteMan::LoadAct(const std::string& fileName) {
    const std::vector<uint8_t> bytes = ReadHead(fileName, ActExtendedSize + 1);
    const auto size = static_cast<int64_t>(bytes.size());
    if (size < 3) return CantLoadFormat();
    // The colours that are there: a file of fewer than 256 triplets is a short palette (ours always
    // write 768 bytes, other programs may not); bytes short of a triplet at the end are no colour.
    int64_t n = std::min<int64_t>(size / 3, MaxColors);
    // The longer form says how many of its colours are in use.
    if (size == ActExtendedSize) {
        const int32_t used = (bytes[768] << 8) | bytes[769];
        if (used >= 1 && used <= MaxColors) n = used;
    }
    if (n == 0) return CantLoadFormat();
    for (int64_t i = 0; i < n; ++i)
        Colors[static_cast<size_t>(i)] = MakeRGBQuad(bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]);
    Count = static_cast<int32_t>(n);
    return true;
}

bool TPaletteMan::LoadDpf(const std::string& fileName) {
    const std::vector<uint8_t> bytes = ReadHead(fileName, DpfHeaderSize + 4 * MaxColors);
    const auto size = static_cast<int64_t>(bytes.size());
    constexpr int64_t magicLength = sizeof(DpfMagic) - 1;
    if (size < DpfMagicOffset + magicLength ||
        std::memcmp(bytes.data() + DpfMagicOffset, DpfMagic, magicLength) != 0)
        return CantLoadFormat();
    const int64_t n = std::clamp<int64_t>((size - DpfHeaderSize) / 4, 0, MaxColors);
    if (n == 0) return CantLoadFormat();
    // Every D-Pixed palette holds all 256 entries: a shorter one was cut short.
    if (n < MaxColors) return DpfEntriesMissing(static_cast<int32_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* entry = bytes.data() + DpfHeaderSize + 4 * i;
        Colors[static_cast<size_t>(i)] = MakeRGBQuad(entry[2], entry[1], entry[0]);
    }
    Count = static_cast<int32_t>(n);
    return true;
}

void TPaletteMan::SaveJascPal(const std::string& fileName) {
    const int32_t n = std::clamp(Count, 0, MaxColors);
    TSafeFileStream file(fileName);
    WriteText(file, Format("JASC-PAL\r\n0100\r\n%d\r\n", n));
    for (int32_t i = 0; i < n; ++i) {
        const TRGBQuad& c = Colors[static_cast<size_t>(i)];
        WriteText(file, Format("%d %d %d\r\n", c.rgbRed, c.rgbGreen, c.rgbBlue));
    }
    file.Commit();
}

void TPaletteMan::SaveAct(const std::string& fileName) {
    const int32_t n = std::clamp(Count, 0, MaxColors);
    std::vector<uint8_t> bytes(ActSize, 0);
    for (int32_t i = 0; i < n; ++i) {
        const TRGBQuad& c = Colors[static_cast<size_t>(i)];
        bytes[3 * i] = c.rgbRed;
        bytes[3 * i + 1] = c.rgbGreen;
        bytes[3 * i + 2] = c.rgbBlue;
    }
    TSafeFileStream file(fileName);
    file.WriteBuffer(bytes.data(), ActSize);
    file.Commit();
}

void TPaletteMan::SaveDpf(const std::string& fileName) {
    const int32_t n = std::clamp(Count, 0, MaxColors);
    std::vector<uint8_t> bytes(DpfHeaderSize + 4 * MaxColors, 0);
    std::memcpy(bytes.data(), DpfHeader, DpfHeaderSize);
    for (int32_t i = 0; i < n; ++i) {
        const TRGBQuad& c = Colors[static_cast<size_t>(i)];
        uint8_t* entry = bytes.data() + DpfHeaderSize + 4 * i;
        entry[0] = c.rgbBlue;
        entry[1] = c.rgbGreen;
        entry[2] = c.rgbRed;
    }
    TSafeFileStream file(fileName);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.Commit();
}

bool TPaletteMan::LoadFromImageFile(const std::string& fileName) {
    const std::string type = DetectFileType(fileName);
    if (type.empty()) return EmptyData();
    int32_t count = 0;
    TColorTable colors{};
    if (TPaletteReader reader = FindPaletteReader(type)) {
        if (!reader(fileName, count, colors)) return EmptyData();
    } else {
        bool read = false;
        if (HasDocumentReader(type)) {
            TFrameList doc;
            TSaveOption options;
            try {
                ReadDocumentFile(type, doc, fileName, options, {}, false);
                read = true;
            } catch (const EUnknownFormat&) {
                // The whole-document reader of the type is not there yet; its single images may be.
            }
            if (read) {
                const int32_t depth = doc.GetBpp();
                if (doc.Count() == 0 || depth < 1 || depth > 8) return EmptyData();
                colors = doc.GetPalette(0);
                count = 1 << depth;
            }
        }
        if (!read) {
            if (!HasImageReader(type)) return EmptyData();
            TSaveOption options;
            TLayerImage image;
            try {
                // Of a file with several images the user picks the one whose palette to take.
                image = ReadImageFile(type, fileName, options, true);
            } catch (const EUnknownFormat&) {
                return EmptyData();
            }
            const int32_t depth = image.Surface ? image.Surface->BitCount : 0;
            if (depth < 1 || depth > 8) return EmptyData();
            colors = image.Surface->ColorTable;
            count = 1 << depth;
        }
    }
    count = std::clamp(count, 0, MaxColors);
    if (count == 0) return EmptyData();
    Colors = colors;
    Count = count;
    return true;
}

bool TPaletteMan::LoadFromClipboard(const TClipboardReader& read) {
    if (!read) return false;
    std::vector<uint8_t> data;
    if (read(PaletteClipDIB, data)) return LoadFromClipboardBlocks(&data, nullptr);
    if (read(PaletteClipRGB, data)) return LoadFromClipboardBlocks(nullptr, &data);
    return false;
}

bool TPaletteMan::LoadFromClipboardBlocks(const std::vector<uint8_t>* dib, const std::vector<uint8_t>* rgb) {
    if (dib != nullptr) {
        TDIB surface;
        try {
            surface.LoadFromClipboardFormat(TDIB::CF_DIB, dib->data(), static_cast<int64_t>(dib->size()));
        } catch (const EVellError&) {
            return EmptyData();
        }
        if (surface.BitCount < 1 || surface.BitCount > 8) return EmptyData();
        Colors = surface.ColorTable;
        Count = 1 << surface.BitCount;
        return true;
    }
    if (rgb == nullptr) return false;
    if (rgb->size() < 4) return EmptyData();
    int32_t announced = 0;
    std::memcpy(&announced, rgb->data(), 4);
    // A count beyond the block takes only the colours the block holds.
    const auto present = static_cast<int64_t>((rgb->size() - 4) / 4);
    const auto n =
        static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(announced, present), 0, MaxColors));
    for (int32_t i = 0; i < n; ++i) {
        uint32_t value = 0;
        std::memcpy(&value, rgb->data() + 4 + 4 * static_cast<size_t>(i), 4);
        TRGBQuad& entry = Colors[static_cast<size_t>(i)];
        entry.rgbRed = static_cast<uint8_t>(value);
        entry.rgbGreen = static_cast<uint8_t>(value >> 8);
        entry.rgbBlue = static_cast<uint8_t>(value >> 16);
    }
    Count = n;
    return true;
}

std::vector<uint8_t> TPaletteMan::SaveToClipboardBlock() const {
    const int32_t n = std::clamp(Count, 0, MaxColors);
    std::vector<uint8_t> block(4 + 4 * static_cast<size_t>(n));
    std::memcpy(block.data(), &n, 4);
    for (int32_t i = 0; i < n; ++i) {
        const TRGBQuad& c = Colors[static_cast<size_t>(i)];
        const uint32_t value = c.rgbRed | (uint32_t(c.rgbGreen) << 8) | (uint32_t(c.rgbBlue) << 16);
        std::memcpy(block.data() + 4 + 4 * static_cast<size_t>(i), &value, 4);
    }
    return block;
}

} // namespace vell
