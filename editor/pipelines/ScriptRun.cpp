// Running a script file: its log, its lines and loops, the commands in turn.
#include "editor/pipelines/ScriptParser.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "editor/pipelines/ScriptText.h"
#include "platform/Exceptions.h"
#include "platform/QuitSignals.h"
#include "platform/Stream.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

namespace vell {

using namespace scripttext;

int TScriptParser::Run(const std::string& scriptPath, const std::string& logFolder) {
    namespace fs = std::filesystem;
    Vars.Clear();
    Loops.Clear();
    Images.Clear();
    Images.MaxPixelBytes =
        int64_t(std::clamp(ReadSettingInteger("Common", "ScriptImageLimitMB", 4096), 1, 1 << 20)) << 20;
    {
        fs::path folder = fs::path(scriptPath).parent_path();
        std::error_code ec;
        if (folder.empty())
            folder = fs::current_path(ec);
        else
            folder = fs::absolute(folder, ec);
        BaseFolder = IncludeTrailingPathDelimiter(folder.string());
    }

    // The log starts whole: a new file holding the run's first line takes the name script.log before
    // anything runs, and the run's lines are added to that file. A run killed at any point leaves its
    // own log, never the last one's verdict; runs at the same time never mix their lines (the name goes
    // to the run that started last). Beside the program when that folder takes the file, else in the
    // user data folder.
    std::vector<std::string> folders;
    if (!logFolder.empty()) {
        folders.push_back(logFolder);
    } else {
        if (const std::string program = ProgramFolder(); !program.empty()) folders.push_back(program);
        if (!UserDataFolder.empty()) folders.push_back(UserDataFolder);
    }
    const std::string firstLine = NowText() + " " + scriptPath + "\n";
    std::string cantWrite = Text("CantWriteLog", "Cannot write the script log");
    // The file stays open past its rename, through a second descriptor: the rename closes the first.
    struct TLogFile {
        int Handle = -1;
        ~TLogFile() {
            if (Handle >= 0) ::close(Handle);
        }
    } log;
    for (size_t i = 0; i < folders.size() && log.Handle < 0; ++i) {
        LogPath = IncludeTrailingPathDelimiter(folders[i]) + "script.log";
        cantWrite = Text("CantWriteLog", "Cannot write the script log") + ": " + LogPath;
        try {
            TSafeFileStream opened(LogPath);
            opened.WriteBuffer(firstLine.data(), static_cast<int64_t>(firstLine.size()));
            const int handle = ::fcntl(opened.Handle(), F_DUPFD_CLOEXEC, 0);
            if (handle < 0) RaiseLastOSError(cantWrite);
            // A record of the run: not worth a wait for the disk.
            try {
                opened.Commit(false);
            } catch (...) {
                ::close(handle);
                throw;
            }
            log.Handle = handle;
        } catch (const EVellError& e) {
            if (i + 1 == folders.size()) throw EVellError(cantWrite + ": " + e.what());
        }
    }
    if (log.Handle < 0) throw EVellError(cantWrite);
    auto write = [&](const std::string& text, bool toStandardError) {
        const std::string line = text + "\n";
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(log.Handle, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw EVellError(cantWrite + ": " + std::strerror(n < 0 ? errno : ENOSPC));
            done += static_cast<size_t>(n);
        }
        if (toStandardError) std::fputs(line.c_str(), stderr);
    };
    return RunLines(scriptPath, write);
}

int TScriptParser::RunLines(const std::string& scriptPath,
                            const std::function<void(const std::string&, bool)>& write) {
    std::string text;
    {
        std::error_code ec;
        if (!std::filesystem::exists(scriptPath, ec)) {
            write(Text("SourceNotFound", "Script source file is not found"), true);
            return 1;
        }
        try {
            text = ReadScriptFile(scriptPath);
        } catch (const std::bad_alloc&) {
            write(Text("OutOfMemory", "Out of memory"), true);
            return 1;
        } catch (const std::exception& e) {
            write(e.what(), true);
            return 1;
        }
    }

    // Every "For" gets its loop test as the following line, which reports the For's line number.
    // Split as the runner splits, so "For,$i = 1 to 3" gets its test too (without it Next would jump
    // back into the body for ever). Each "Next" is noted by its variable, so that a finished loop finds
    // its Next at once.
    Lines.clear();
    FNextLines.clear();
    Source = std::move(text);
    // Loop tests go after the file's text, each ended by a line break.
    std::string loopTests;
    const size_t textSize = Source.size();
    script::TTabStrings fields;
    fields.Delimiter = ',';
    size_t lineIndex = 0;
    ForEachScriptLine(Source, [&](size_t start, size_t length) {
        const int32_t number = static_cast<int32_t>(std::min<size_t>(++lineIndex, INT32_MAX));
        size_t a = start, b = start + length;
        while (a < b && IsBlank(Source[a]))
            ++a;
        if (a == b) return;
        const std::string_view view(Source.data() + a, b - a);
        const bool isFor = view.size() >= 3 && SameText(view.substr(0, 3), "For");
        const bool isNext = !isFor && view.size() >= 4 && SameText(view.substr(0, 4), "Next");
        Lines.push_back({static_cast<uint32_t>(start), number});
        if (!isFor && !isNext) return;
        fields.Split(std::string(view));
        if (isNext && SameText(fields.Get(0), "Next")) {
            FNextLines[LowerCaseName(fields.Get(1))].push_back(static_cast<int32_t>(Lines.size() - 1));
        } else if (isFor && SameText(fields.Get(0), "For")) {
            fields.Fields[0] = "ForLoop";
            Lines.push_back({static_cast<uint32_t>(textSize + loopTests.size()), number});
            loopTests += fields.Join();
            loopTests += '\n';
        }
    });
    Source += loopTests;
    Lines.shrink_to_fit();

    for (CurrentLine = 0; CurrentLine < static_cast<int32_t>(Lines.size()); ++CurrentLine) {
        const int32_t number = Lines[static_cast<size_t>(CurrentLine)].Source;
        // A quit signal stops the run between two lines: what a line writes is whole, and the caller's
        // clean-up (the work folder) runs.
        if (const int sig = QuitSignalNumber(); sig != 0) {
            write(FormatLine(Text("Stopped", "Stopped before line %d"), number) + ": " + ::strsignal(sig),
                  true);
            return 128 + sig;
        }
        const std::string line = TrimText(LineText(static_cast<size_t>(CurrentLine)));
        if (line.empty()) continue;
        try {
            fields.Split(line);
            if (!fields.Get(0).empty() && fields.Get(0)[0] == ';') continue;
            bool found = false;
            Notes.clear();
            const bool ok = Execute(fields, found);
            for (const std::string& note : Notes)
                write(FormatLine(Text("OpenNoteAtLine", "Note at line %d"), number) + ": " + note, false);
            // Commands that make or grow images are checked once they are done; the cheap ones that cannot
            // are skipped, so a long loop over many images is not slowed.
            if (ok && found && !IsImageNeutral(fields.Get(0)) && Images.PixelBytes() > Images.MaxPixelBytes)
                RaiseImagesTooLarge();
            Images.EndCommand();
            if (!found) {
                write(FormatLine(Text("InvalidCommand", "Invalid command at line %d"), number), true);
                return 1;
            }
            if (!ok) {
                std::string text = FormatLine(Text("CommandError", "Command Error at line %d"), number);
                if (!Reason.empty()) text += ": " + Reason;
                write(text, true);
                return 1;
            }
        } catch (const std::bad_alloc&) {
            write(FormatLine(Text("ErrorAtLine", "Error at line %d"), number) + ": " +
                      Text("OutOfMemory", "Out of memory"),
                  true);
            return 1;
        } catch (const std::exception& e) {
            write(FormatLine(Text("ErrorAtLine", "Error at line %d"), number) + ": " + e.what(), true);
            return 1;
        }
    }
    // A loop still open at the end had no Next: its body ran once and nothing said so.
    if (Loops.Count() > 0) {
        const TLoopInfo& open = Loops.Item(Loops.Count() - 1);
        const size_t at = std::min(static_cast<size_t>(std::max(open.Line, 0)), Lines.size() - 1);
        write(FormatLine(Text("CommandError", "Command Error at line %d"), Lines[at].Source) + ": " +
                  Text("NoNext", "The loop has no Next") + ": " + open.Name,
              true);
        return 1;
    }
    write(Text("Succeeded", "Succeeded"), true);
    return 0;
}

std::string ReadScriptFile(const std::string& path) {
    TFileStream file(path, fmOpenRead);
    std::string text;
    text.reserve(static_cast<size_t>(std::clamp<int64_t>(file.GetSize(), 0, TScriptParser::MaxScriptBytes)));
    // Read to the end rather than to the size given: a file of /proc says 0, a growing one more later.
    // Left uninitialised: clearing 64 KiB costs a small script's run more than reading it.
    constexpr size_t BufferSize = size_t(1) << 16;
    const std::unique_ptr<char[]> buffer(new char[BufferSize]);
    for (;;) {
        const int64_t n = file.Read(buffer.get(), static_cast<int64_t>(BufferSize));
        if (n <= 0) break;
        if (static_cast<int64_t>(text.size()) + n > TScriptParser::MaxScriptBytes)
            throw EScriptError(
                FormatLine(Text("ScriptTooLarge", "The script is larger than %d MB"),
                           static_cast<int32_t>(TScriptParser::MaxScriptBytes >> 20)) +
                ": " + path);
        text.append(buffer.get(), static_cast<size_t>(n));
    }
    return text;
}

void ForEachScriptLine(const std::string& text,
                       const std::function<void(size_t start, size_t length)>& visit) {
    size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        visit(start, end - start);
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
}

std::string TScriptParser::LineText(size_t i) const {
    const size_t start = Lines[i].Start;
    const size_t end = std::min(Source.find_first_of("\r\n", start), Source.size());
    return Source.substr(start, end - start);
}

bool ScriptNeedsGui(const std::string& path) {
    std::string text;
    try {
        text = ReadScriptFile(path);
    } catch (const std::exception&) {
        return false; // the run says why it cannot read it
    }
    script::TTabStrings fields;
    fields.Delimiter = ',';
    bool needs = false;
    ForEachScriptLine(text, [&](size_t start, size_t length) {
        if (needs) return;
        const std::string line = text.substr(start, length);
        if (!BeginsWithWord(line, "DrawText") && !BeginsWithWord(line, "PasteNew")) return;
        fields.Split(line);
        const std::string& command = fields.Get(0);
        if (SameText(command, "DrawText") || SameText(command, "PasteNew")) needs = true;
    });
    return needs;
}

int RunScriptFile(const std::string& path) {
    // Script mode skips the main window, which would load the settings; they are only read here.
    LoadSettings();
    // A script killed outright leaves its work folder; each run removes those whose process is gone.
    ClearStaleWorkFolders();
    TScriptParser parser;
    return parser.Run(path);
}

} // namespace vell
