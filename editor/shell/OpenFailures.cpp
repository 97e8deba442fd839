#include "editor/shell/OpenFailures.h"

#include "formats/FileTypes.h"
#include "platform/StrFormat.h"
#include "services/Lang.h"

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

} // namespace

std::string OpenFailureText(const std::vector<TOpenFailure>& failures) {
    if (failures.empty()) return {};
    if (failures.size() == 1) {
        const TOpenFailure& failure = failures.front();
        return FillText(LangOr("Message", "CannotReadFile", "%s cannot be read."), {failure.File}) + "\r\n" +
               failure.Reason;
    }
    std::string text = LangOr("Message", "CannotReadFiles", "%d files cannot be read:");
    if (const size_t at = text.find("%d"); at != std::string::npos)
        text.replace(at, 2, std::to_string(failures.size()));
    for (const TOpenFailure& failure : failures)
        text += "\r\n" + failure.File + ": " + OneLine(failure.Reason);
    return text;
}

std::string OpenRefusal(const std::string& fileName) {
    return EmptyFileRefusal(fileName);
}

} // namespace vell
