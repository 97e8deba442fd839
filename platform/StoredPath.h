#pragma once
// A path kept in a text value (settings, bookmark files): a UTF-8 path as it is, so older files read as
// before; any other (or one beginning with "file:") as a file URL of its bytes. Without Qt, so that the
// script program, which loads no Qt, stores its settings' folders the same way.
#include <string>
#include <string_view>

namespace vell {

// Well-formed UTF-8 of code points a text keeps: no overlong forms, surrogates or values past U+10FFFF.
bool IsUtf8Text(std::string_view s);
// The text a path is kept as ("file:///abs" for an absolute path that is not text; "file:rel" keeps a
// relative one relative).
std::string StoredPathText(const std::string& path);
// The path of such a text; a text that is no file URL (or not a well-formed one) is the path itself.
std::string PathOfStoredText(const std::string& text);

} // namespace vell
