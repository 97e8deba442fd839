/*
 * Turns the errno left by a failed call into an exception.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

namespace vell {

void RaiseLastOSError(const std::string& context) {
    // Read before anything else, since the string work below may change errno.
    int code = errno;
    std::string text = std::strerror(code);
    if (!context.empty()) text = context + ": " + text;
    throw EOSError(code, text);
}

} // namespace vell
