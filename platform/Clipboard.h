#pragma once
// The system clipboard as the programs use it: whole byte blocks under named formats. The private
// formats travel under the MIME name application/x-qt-windows-mime;value="<name>" (so a Windows build
// lands on the registered format); the device-independent bitmap is the BMP-without-file-header block
// under the name "CF_DIB", with the picture as a plain image beside it for other programs.
//
// Without a GUI application (command scripts, the browser's loader, plain tests) a clipboard of this
// process stands in; the system clipboard is reached through the GUI layer (platform/GuiLayer.h).
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vell {

// The registered names of the private formats.
constexpr char ClipFormatFrames[] = "VellumarClipFormat";
constexpr char ClipFormatRGB[] = "VellumarRGBClipFormat";
constexpr char ClipFormatLayer[] = "VellumarDIBClipFormat";
// The device-independent bitmap.
constexpr char ClipFormatDIB[] = "CF_DIB";
// Plain text (UTF-8, no terminating zero) as every other program reads it.
constexpr char ClipFormatText[] = "CF_TEXT";

// The MIME name a format travels under.
std::string ClipboardMimeName(const std::string& format);

struct TClipboardItem {
    TClipboardItem() = default;
    TClipboardItem(std::string format, std::vector<uint8_t> data)
        : Format(std::move(format)), Data(std::move(data)) {}
    // An item that is length bytes from offset of the item of format whole, which holds its own bytes:
    // a block that holds another (the bitmap inside the layer block) is kept once.
    static TClipboardItem PartOf(std::string format, std::string whole, size_t offset, size_t length) {
        TClipboardItem item(std::move(format), {});
        item.Whole = std::move(whole);
        item.Offset = offset;
        item.Length = length;
        return item;
    }

    std::string Format;
    std::vector<uint8_t> Data;
    // Set for a part (Data stays empty).
    std::string Whole;
    size_t Offset = 0;
    size_t Length = 0;
};

// The bytes of item among items: its own, or the part of the whole item it names; false (and nothing)
// when that part is not there.
bool ClipboardItemBytes(const std::vector<TClipboardItem>& items, const TClipboardItem& item,
                        const uint8_t*& data, size_t& size);

// True when the clipboard holds data of the format. For CF_DIB any image another program put there
// counts too.
bool ClipboardHasFormat(const std::string& format);
// The whole block of the format; false when there is none. A foreign image asked for as CF_DIB comes
// as a 32-bit bitmap (alpha in the top bytes).
bool ClipboardGetData(const std::string& format, std::vector<uint8_t>& data);
// Empties the clipboard and puts the items there together. A CF_DIB item that is a readable bitmap is
// also offered as an image to other programs. The blocks are kept as they are given: pass them with
// std::move to spare a copy of a large one.
void ClipboardSetData(std::vector<TClipboardItem> items);
void ClipboardClear();

// Checks that run often (the enabling rules of the commands) answer from a cache that is emptied
// when the clipboard changes (QClipboard::dataChanged) and by our own writes above: under X11 every
// live question asks the clipboard's owner, and an owner that hangs blocks for seconds each time.
//
// ClipboardHasFormat, answered from the cache.
bool ClipboardHasFormatCached(const std::string& format);
// A check of the caller's own over the clipboard's contents (say, "the text is a list of colours"),
// run once per change of the clipboard and kept under key until the next one.
bool ClipboardCachedCheck(const std::string& key, const std::function<bool()>& check);
// How many changes of the clipboard were seen: a caller that keeps results of its own compares it.
uint64_t ClipboardChangeCount();

} // namespace vell
