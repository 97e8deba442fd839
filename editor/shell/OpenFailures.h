#pragma once
// The box that says which files could not be opened: one box for every file of one request (a command
// line, a second start, a drop, File > Open of several files), each with its reason.
#include <string>
#include <vector>

namespace vell {

struct TOpenFailure {
    std::string File;
    // The reader's own words, or ours (an empty file).
    std::string Reason;
};

// The box's text. Its first line is a sentence of ours that names the file (or, for several, says how many
// follow); the readers' reasons come after it, one line for each file. So that the box stays within the
// screen, only the first files are listed and the rest counted, and a long name loses its middle; a reason
// is kept whole (it says what to do), its runs without blanks broken into lines so that the box wraps it.
std::string OpenFailureText(const std::vector<TOpenFailure>& failures);

// Why a file cannot be opened before any reader looks at it (it is empty); empty when nothing is known.
std::string OpenRefusal(const std::string& fileName);

} // namespace vell
