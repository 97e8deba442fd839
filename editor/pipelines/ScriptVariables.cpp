// The script interpreter's variables and loops: Dim, assignments, For, ForLoop and Next.
#include <algorithm>
#include <climits>
#include <string>

#include "editor/pipelines/ScriptParser.h"
#include "editor/pipelines/ScriptText.h"
#include "services/SysUtils.h"

namespace vell {

using namespace scripttext;

namespace {

constexpr int64_t MaxVarLength = 1 << 20;

} // namespace

// Accepts "$a", "$a[5]" and "$a[]". Size and name are checked before Vars.Add, so a refused name
// or size creates no variable.
bool TScriptParser::DoDim(const script::TTabStrings& f) {
    const std::string field = TrimText(f.Get(1));
    std::string name = field;
    int64_t count = 1;
    const size_t bracket = field.find('[');
    if (bracket != std::string::npos) {
        if (field.back() != ']') return Fail("BadVariable", "Invalid variable");
        name = field.substr(0, bracket);
        const std::string inner = TrimText(field.substr(bracket + 1, field.size() - bracket - 2));
        // Empty brackets take the length from the values: "Dim $a[] = 5 6 7" has six fields, so
        // the count is 3. Without values the count is 0 or less and is refused below.
        if (inner.empty())
            count = f.Count() - 3;
        else {
            int32_t n = 0;
            // A size that is no number becomes 0, which the test on count refuses.
            count = TryStrToInt(inner, n) ? n : 0;
        }
    }
    if (name.empty() || name[0] != '$' || count <= 0 || Vars.Find(name))
        return Fail("BadVariable", "Invalid variable");
    if (count > MaxVarLength) return Fail("TooLarge", "The variable is too large");
    TVar* var = Vars.Add(name);
    var->SetLength(count);
    if (f.Get(2) != "=") return f.Count() <= 2 ? true : Fail("BadVariable", "Invalid variable");
    // Stops at the shorter of the two: surplus values are ignored, and elements without a value
    // stay as SetLength left them.
    for (int32_t i = 0; i < var->Length() && 3 + i < f.Count(); ++i)
        var->Set(i, StrValue(f.Get(3 + i)));
    return true;
}

// Only sets the variable and records the loop; whether the body runs is decided by DoForLoop. A
// name already in Loops is refused, so nested loops need different variables.
bool TScriptParser::DoFor(const script::TTabStrings& f) {
    if (f.Get(2) != "=" || !SameText(f.Get(4), "to")) return Fail("BadFor", "Invalid loop");
    const std::string name = f.Get(1);
    TVar* var = Vars.Find(name);
    if (!var || Loops.Contains(name)) return Fail("BadFor", "Invalid loop");
    const int32_t start = IntValue(f.Get(3));
    const int32_t end = IntValue(f.Get(5));
    int32_t step = 1;
    // Seven fields would be a "step" without its value, so eight are needed.
    if (f.Count() >= 7) {
        if (!SameText(f.Get(6), "step") || f.Count() < 8) return Fail("BadFor", "Invalid loop");
        step = IntValue(f.Get(7));
    }
    var->Set(0, std::to_string(start));
    // Equal start and end pass with any step, even 0, which DoForLoop handles on its own.
    if ((end > start && step <= 0) || (end < start && step >= 0))
        return Fail("BadStep", "The loop never ends");
    TLoopInfo info;
    info.Name = var->Name;
    info.EndValue = end;
    info.Step = step;
    // DoNext goes back to one line before this one, the line of the For itself.
    info.Line = CurrentLine + 1;
    Loops.Push(info);
    return true;
}

bool TScriptParser::DoForLoop(const script::TTabStrings& f) {
    const std::string name = f.Get(1);
    TVar* var = Vars.Find(name);
    TLoopInfo* loop = Loops.FindEntry(name);
    if (!var || !loop) return Fail("BadFor", "Invalid loop");
    const int32_t value = var->GetInt(0);
    // The end value is included: 1 to 10 step 4 runs for 1, 5 and 9, and ends when the variable
    // holds 13.
    bool finished = loop->Exhausted || (loop->Step < 0 && value < loop->EndValue) ||
                    (loop->Step > 0 && loop->EndValue < value);
    // A step of 0 would never end: its body runs once.
    if (loop->Step == 0) finished = loop->Ran;
    // Set after the step 0 test has read it, so the first pass finds false and the second true.
    loop->Ran = true;
    if (!finished) return true;
    // The first Next of this variable below; the lines were split as the runner splits them, so
    // "Next,$i" ends the loop as "Next $i" does.
    const auto next = FNextLines.find(LowerCaseName(name));
    if (next != FNextLines.end()) {
        const auto at = std::upper_bound(next->second.begin(), next->second.end(), CurrentLine);
        if (at != next->second.end()) {
            // Leaving the loop takes it off the stack, which lets a later For use the same
            // variable again.
            Loops.Pop();
            CurrentLine = *at;
            return true;
        }
    }
    // Without its Next the rest of the script would be skipped unseen.
    return Fail("NoNext", "The loop has no Next", name);
}

bool TScriptParser::DoNext(const script::TTabStrings& f) {
    const std::string name = f.Get(1);
    TVar* var = Vars.Find(name);
    if (!var || !Loops.TopIs(name)) return Fail("BadNext", "Next does not match the innermost loop");
    TLoopInfo& loop = Loops.Item(Loops.Count() - 1);
    // Added in 64 bits, so 2147483647 plus a step of 1 gives 2147483648 and can be recognised as
    // out of range.
    const int64_t value = int64_t(var->GetInt(0)) + loop.Step;
    // The end lies within 32 bits, so a step that leaves them has passed it: the loop test ends the loop
    // and the variable keeps the last value the body saw.
    if (value < INT32_MIN || value > INT32_MAX)
        loop.Exhausted = true;
    else
        var->Set(0, std::to_string(value));
    // Goes back even when Exhausted was set, because only DoForLoop ends a loop and finds the line
    // to continue from.
    CurrentLine = loop.Line - 1;
    return true;
}

// Takes "$a = x" (three fields) or "$a = x op y" (five fields).
bool TScriptParser::DoAssign(const script::TTabStrings& f) {
    if (f.Get(0).empty() || f.Get(0)[0] != '$' || (f.Count() != 3 && f.Count() != 5))
        return Fail("BadAssign", "Invalid assignment");
    int64_t index = 0;
    TVar* var = VarReference(f.Get(0), index);
    if (f.Count() == 3) {
        var->Set(index, StrValue(f.Get(2)));
        return true;
    }
    // Operands stay text until the operator is known: 1 ++ 2 gives 12, while 1 + 2 gives 3.
    const std::string left = StrValue(f.Get(2));
    const std::string right = StrValue(f.Get(4));
    const std::string op = f.Get(3);
    if (op == "++") {
        // Refused before the joined text is made.
        if (static_cast<int64_t>(left.size() + right.size()) > TVarList::MaxValueBytes)
            TVarList::RaiseValuesTooLarge();
        var->Set(index, left + right);
        return true;
    }
    int32_t a = 0, b = 0;
    if (!TryStrToInt(left, a) || !TryStrToInt(right, b))
        return Fail("NotNumber", "The value is not a number");
    // 64 bits hold the result of each operator on two 32-bit numbers, even -2147483648 / -1, so
    // the range test below sees the true value.
    int64_t result = 0;
    if (op == "+")
        result = int64_t(a) + b;
    else if (op == "-")
        result = int64_t(a) - b;
    else if (op == "*")
        result = int64_t(a) * b;
    else if (op == "/" || op == "%") {
        if (b == 0) return Fail("DivByZero", "Division by zero");
        // C++ division cuts towards zero: -7 / 2 is -3 and -7 % 2 is -1.
        result = op == "/" ? int64_t(a) / b : int64_t(a) % b;
    } else
        return Fail("BadOperator", "Unknown operator");
    if (result < INT32_MIN || result > INT32_MAX) return Fail("Overflow", "The result is outside 32 bits");
    var->Set(index, std::to_string(result));
    return true;
}

} // namespace vell
