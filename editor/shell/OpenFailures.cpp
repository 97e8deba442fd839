#include "editor/shell/OpenFailures.h"

#include "formats/FileTypes.h"
#include "platform/StrFormat.h"
#include "services/Lang.h"

#include <filesystem>

namespace vell {

namespace {

// A reason of several lines (a reader's, or a name and a cause) on one line of the list.
std::string OneLine(const std::string& text) {
    std::string line;
    bool gap = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            gap = !line.empty();
            continue;
        }
        if (gap) line += ' ';
        gap = false;
        line += c;
    }
    return line;
}

// The box stays within the screen however many files a request names and however long their names and
// reasons are (a box wraps its lines at about half the screen's width): so many files are listed, the
// rest counted, and a line is cut to what wraps onto two or three (a name cannot wrap: it has no blanks).
constexpr size_t MaxListed = 8;
constexpr size_t MaxListedNameBytes = 100;
constexpr size_t MaxListedReasonBytes = 80;
// One file alone: its name and at most so many lines of its reason.
constexpr size_t MaxNameBytes = 160;
constexpr size_t MaxReasonLines = 8;
constexpr size_t MaxReasonBytes = 160;

bool Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// text cut to about limit bytes by leaving out its middle (a name's folder and its file name both stay),
// never inside a character.
std::string Shortened(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t head = limit * 2 / 3;
    size_t tail = text.size() - (limit - head);
    while (head > 0 && Continuation(text[head])) --head;
    while (tail < text.size() && Continuation(text[tail])) ++tail;
    return text.substr(0, head) + "\xE2\x80\xA6" + text.substr(tail);
}

// A reader's reason of several lines: at most MaxListed of them, each cut.
std::string ShortReason(const std::string& reason) {
    std::string text;
    size_t lines = 0;
    size_t start = 0;
    while (start < reason.size() || lines == 0) {
        size_t end = reason.find_first_of("\r\n", start);
        if (end == std::string::npos) end = reason.size();
        if (lines == MaxReasonLines) {
            text += "\r\n\xE2\x80\xA6";
            break;
        }
        if (lines++ > 0) text += "\r\n";
        text += Shortened(reason.substr(start, end - start), MaxReasonBytes);
        if (end + 1 < reason.size() && reason[end] == '\r' && reason[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return text;
}

} // namespace

std::string OpenFailureText(const std::vector<TOpenFailure>& failures) {
    if (failures.empty()) return {};
    if (failures.size() == 1) {
        const TOpenFailure& failure = failures.front();
        return FillText(LangOr("Message", "CannotReadFile", "%s cannot be read."),
                        {Shortened(failure.File, MaxNameBytes)}) +
               "\r\n" + ShortReason(failure.Reason);
    }
    const auto withCount = [](std::string text, size_t count) {
        if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(count));
        return text;
    };
    std::string text = withCount(LangOr("Message", "CannotReadFiles", "%d files cannot be read:"), failures.size());
    for (size_t i = 0; i < failures.size() && i < MaxListed; ++i) {
        const std::string& file = failures[i].File;
        std::string reason = OneLine(failures[i].Reason);
        // A reader's reason that names the file by its whole path again: by its name alone here.
        const std::string name = std::filesystem::path(file).filename().string();
        for (size_t at = file.empty() ? std::string::npos : reason.find(file); at != std::string::npos;
             at = reason.find(file, at + name.size()))
            reason.replace(at, file.size(), name);
        text += "\r\n" + Shortened(file, MaxListedNameBytes) + ": " + Shortened(reason, MaxListedReasonBytes);
    }
    if (failures.size() > MaxListed)
        text += "\r\n" + withCount(LangOr("Message", "CannotReadFilesMore", "... and %d more."),
                                    failures.size() - MaxListed);
    return text;
}

std::string OpenRefusal(const std::string& fileName) {
    return EmptyFileRefusal(fileName);
}

} // namespace vell
