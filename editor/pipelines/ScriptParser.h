#pragma once
// The command-script interpreter: a text file of command lines that create, load, change and save
// images without any window. Results and errors go to script.log, each run's result and errors also to
// standard error.
//
// Lines are split at "," into fields; "=", "to", "step", "++", "+", "-", "*", "/", "%" are tokens of
// their own. Values are text; variables ($v, $v[i]) hold arrays of text. "For"/"Next" loops nest as a
// stack. Arithmetic is done in 64 bits and refuses results outside 32 bits.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "editor/pipelines/ScriptImages.h"

namespace vell {

namespace script {

// The fields of one split line.
class TTabStrings {
public:
    char Delimiter = '\t';
    std::vector<std::string> Fields;

    void Split(const std::string& line);
    int32_t Count() const { return static_cast<int32_t>(Fields.size()); }
    // Empty past the last field.
    const std::string& Get(int32_t index) const;
    std::string Join() const;
};

// Whether the field is one of the tokens ("=", "to", "step", "++", "+", "-", "*", "/", "%"; any case).
bool IsToken(const std::string& field);

} // namespace script

class TVarList;

class TVar {
public:
    explicit TVar(std::string name, TVarList* owner = nullptr) : Name(std::move(name)), Owner(owner) {}
    // With the leading "$"; compared case-insensitively.
    std::string Name;
    std::vector<std::string> Values;

    int32_t Length() const { return static_cast<int32_t>(Values.size()); }
    // Raises "Invalid size" for a length below 1.
    void SetLength(int64_t length);
    // Raise "Invalid index" outside the array.
    const std::string& Get(int64_t index) const;
    // Raises "The script's values exceed ... MB" when the values of all variables would pass
    // TVarList::MaxValueBytes.
    void Set(int64_t index, std::string value);
    // The text's integer value, 0 when it is no number.
    int32_t GetInt(int64_t index) const;
    TVarList* Owner; // not owned; counts the bytes of the values

private:
    void Charge(int64_t bytes);
};

class TVarList {
public:
    // What the values of all variables of a run may hold together (their text and each element's
    // own bookkeeping): a few times the largest script, so that doubling a string in a loop ends with
    // an error instead of taking the machine's memory.
    static constexpr int64_t MaxValueBytes = int64_t(128) << 20;
    // The bytes the values hold now.
    int64_t ValueBytes = 0;
    [[noreturn]] static void RaiseValuesTooLarge();
    TVar* Find(const std::string& name) const;
    TVar* Add(const std::string& name);
    void Clear();

private:
    std::vector<std::unique_ptr<TVar>> FItems;
    // The first variable of each name, by its name in lower case: a script of thousands of variables
    // finds each at once.
    std::unordered_map<std::string, TVar*> FByName;
};

struct TLoopInfo {
    std::string Name;
    int32_t EndValue = 0;
    int32_t Step = 0;
    int32_t Line = -1;
    // A loop with step 0 runs its body once.
    bool Ran = false;
    // One more step would leave 32 bits, so it would pass the end: the loop is finished.
    bool Exhausted = false;
};

class TLoopList {
public:
    void Clear();
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // The name of an entry is not to be changed through this.
    TLoopInfo& Item(int32_t index) { return FItems[static_cast<size_t>(index)]; }
    bool TopIs(const std::string& name) const;
    bool Contains(const std::string& name) const;
    // Name "" and line -1 when absent.
    TLoopInfo Find(const std::string& name) const;
    // The first entry of that name from the bottom.
    TLoopInfo* FindEntry(const std::string& name);
    void Push(const TLoopInfo& info);
    void Pop();

private:
    std::vector<TLoopInfo> FItems;
    // Where each name stands in FItems, bottom first, by its name in lower case: thousands of nested
    // loops are found at once.
    std::unordered_map<std::string, std::vector<int32_t>> FPositions;
};

// Raised while reading values; ends the run with the line number and the message.
class EScriptError : public EVellError {
public:
    using EVellError::EVellError;
};

class TScriptParser {
public:
    TScriptParser();
    ~TScriptParser();
    TScriptParser(const TScriptParser&) = delete;
    TScriptParser& operator=(const TScriptParser&) = delete;

    // Runs one script; 0 after "Succeeded", else 1. logFolder empty: beside the program when that
    // folder is writable, else the user data folder.
    int Run(const std::string& scriptPath, const std::string& logFolder = {});

    // Value readers for the command handlers.
    std::string StrValue(const std::string& field);
    int32_t IntValue(const std::string& field);
    // The variable and element a field ($v or $v[i]) refers to.
    TVar* VarReference(const std::string& field, int64_t& index);
    std::string ResolvePath(const std::string& path) const;
    // How deeply array indexes may nest in one field ($a[$a[...]]).
    static constexpr int32_t MaxIndexDepth = 64;
    // True with the field's text value when the field is a reference.
    bool Reference(const std::string& field, std::string& value);

    // Why the last handler failed, for the log.
    std::string Reason;
    // What the last handler has to say beside its success (images of a file a Load left behind), a line
    // of the log each.
    std::vector<std::string> Notes;
    TScriptImageManager Images;
    TVarList Vars;
    TLoopList Loops;
    // The lines that run, kept compactly so that a script costs memory of the order of its size: the
    // script's text (loop tests appended) and, for each line, where it starts in that text and the line
    // of the file (1-based) it came from (a loop test has its For's). Blank lines do nothing and are left
    // out.
    struct TLine {
        uint32_t Start;
        int32_t Source;
    };
    std::string Source;
    std::vector<TLine> Lines;
    // The text of Lines[i], up to its line break.
    std::string LineText(size_t i) const;
    int32_t CurrentLine = 0;
    // Always ends with "/".
    std::string BaseFolder;
    // Where script.log went in the last run.
    std::string LogPath;

    // Runs one line's handler; false is a command error (Reason tells why).
    bool Execute(const script::TTabStrings& fields, bool& found);

    // The largest script file read, in bytes.
    static constexpr int64_t MaxScriptBytes = int64_t(64) << 20;

private:
    // Runs the lines of the script, writing to the log through write (true: also to standard error).
    int RunLines(const std::string& scriptPath, const std::function<void(const std::string&, bool)>& write);
    // The lines of every "Next" by the variable they name (in lower case), in order.
    std::unordered_map<std::string, std::vector<int32_t>> FNextLines;
    bool Fail(const std::string& key, const std::string& fallback, const std::string& detail = {});
    // Raises "The script's images exceed ... MB" (TScriptImageManager::MaxPixelBytes).
    [[noreturn]] void RaiseImagesTooLarge() const;
    TScriptImage* ImageOf(const std::string& field);
    TCustomLayer* CurrentLayerOf(TScriptImage& image);
    // Array indexes being read inside one another.
    int32_t FIndexDepth = 0;

    bool DoPass(const script::TTabStrings& f);
    bool DoPath(const script::TTabStrings& f);
    bool DoNew(const script::TTabStrings& f);
    bool DoDelete(const script::TTabStrings& f);
    bool DoLoad(const script::TTabStrings& f);
    bool DoSave(const script::TTabStrings& f);
    bool DoTrim(const script::TTabStrings& f);
    bool DoTransfer(const script::TTabStrings& f, bool stretch, bool alpha, bool whole);
    bool DoFillAlpha(const script::TTabStrings& f);
    bool DoDeleteAlpha(const script::TTabStrings& f);
    bool DoDrawText(const script::TTabStrings& f);
    bool DoDim(const script::TTabStrings& f);
    bool DoFor(const script::TTabStrings& f);
    bool DoForLoop(const script::TTabStrings& f);
    bool DoNext(const script::TTabStrings& f);
    bool DoAssign(const script::TTabStrings& f);
    bool DoColorDepth(const script::TTabStrings& f);
    bool DoFill(const script::TTabStrings& f);
    bool DoFit(const script::TTabStrings& f);
    bool DoLoadPal(const script::TTabStrings& f);
    bool DoSetIndex(const script::TTabStrings& f, bool frame);
    bool DoMerge(const script::TTabStrings& f);
    bool DoSetBGColor(const script::TTabStrings& f);
    bool DoRemoveEdge(const script::TTabStrings& f);
    bool DoGreyscale(const script::TTabStrings& f);
    bool DoPasteNew(const script::TTabStrings& f);
    bool NotAvailable(const script::TTabStrings& f);
};

// The command names in table order.
const std::vector<std::string>& ScriptCommandNames();

// The shell's runner: one parser, one run.
int RunScriptFile(const std::string& path);

// Whether the script at path uses a command that needs the GUI layer: drawing text (fonts) or pasting
// from the system clipboard. A script that cannot be read needs nothing (its run reports it).
bool ScriptNeedsGui(const std::string& path);

// Reads a script file as documents are opened: only a regular file (a FIFO or a device is refused at
// once, without waiting) and at most TScriptParser::MaxScriptBytes; raises with the reason otherwise.
std::string ReadScriptFile(const std::string& path);

// Hands each line of script text to visit(start, length): CR LF, LF and CR alone each end a line; a byte
// order mark is dropped.
void ForEachScriptLine(const std::string& text,
                       const std::function<void(size_t start, size_t length)>& visit);

} // namespace vell
