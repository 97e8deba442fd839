#pragma once
// Text helpers that the script parser and the script run share.
#include <cstdint>
#include <string>

namespace vell::scripttext {

bool IsBlank(char c);
// Commands that never make or grow an image (assignments start with "$").
bool IsImageNeutral(const std::string& command);
std::string TrimText(const std::string& s);
// Whether the line, past its leading blanks, begins with word in any case.
bool BeginsWithWord(const std::string& line, const char* word);
// The [Script] language text of key, or fallback.
std::string Text(const char* key, const char* fallback);
// pattern with its "%d" replaced by line (or line appended).
std::string FormatLine(const std::string& pattern, int32_t line);
std::string ProgramFolder();
std::string NowText();

} // namespace vell::scripttext
