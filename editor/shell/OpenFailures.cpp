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

// The box stays within the screen however many files a request names and however long their names are
// (a box wraps its lines at blanks, at about half the screen's width): so many files are listed, the rest
// counted, and a name, which has no blanks to wrap at, loses its middle. A reason is the point of the box
// (the setting to raise, the frame that was lost): it is never cut, only wrapped.
constexpr size_t MaxListed = 8;
constexpr size_t MaxListedNameBytes = 100;
// One file alone: its name.
constexpr size_t MaxNameBytes = 160;
// A run of a reason without blanks (a path, a long word) breaks into lines of about so many bytes, so that
// the box can wrap it.
constexpr size_t MaxRunBytes = 72;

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

// A reason whole, with every mention of file by its whole path given as shown (a name shortened), and each
// run without blanks longer than MaxRunBytes broken into lines, never inside a character.
std::string WrappedReason(std::string reason, const std::string& file, const std::string& shown) {
    if (!file.empty() && shown != file)
        for (size_t at = reason.find(file); at != std::string::npos;
             at = reason.find(file, at + shown.size()))
            reason.replace(at, file.size(), shown);
    std::string text;
    size_t run = 0;
    for (size_t i = 0; i < reason.size(); ++i) {
        const char c = reason[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            run = 0;
        } else if (run >= MaxRunBytes && !Continuation(c)) {
            text += "\r\n";
            run = 0;
        }
        text += c;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') ++run;
    }
    return text;
}

} // namespace

std::string OpenFailureText(const std::vector<TOpenFailure>& failures) {
    if (failures.empty()) return {};
    if (failures.size() == 1) {
        const TOpenFailure& failure = failures.front();
        const std::string shown = Shortened(failure.File, MaxNameBytes);
        return FillText(LangOr("Message", "CannotReadFile", "%s cannot be read."), {shown}) + "\r\n" +
               WrappedReason(failure.Reason, failure.File, shown);
    }
    const auto withCount = [](std::string text, size_t count) {
        if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(count));
        return text;
    };
    std::string text = withCount(LangOr("Message", "CannotReadFiles", "%d files cannot be read:"), failures.size());
    for (size_t i = 0; i < failures.size() && i < MaxListed; ++i) {
        const std::string& file = failures[i].File;
        // A reader's reason that names the file by its whole path again: by its name alone here.
        const std::string name = Shortened(std::filesystem::path(file).filename().string(), MaxListedNameBytes);
        text += "\r\n" + Shortened(file, MaxListedNameBytes) + ": " +
                WrappedReason(OneLine(failures[i].Reason), file, name);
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
