#pragma once
// The exception family of the whole system. Every error the programs raise derives from
// EVellError; out of memory is std::bad_alloc.
#include <exception>
#include <string>

namespace vell {

class EVellError : public std::exception {
public:
    explicit EVellError(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

#define VELL_DECLARE_ERROR(Name, Base)                                                                      \
    class Name : public Base {                                                                              \
    public:                                                                                                 \
        using Base::Base;                                                                                   \
    }

// Graphic errors of the raster core.
VELL_DECLARE_ERROR(EInvalidGraphic, EVellError);
VELL_DECLARE_ERROR(EInvalidGraphicOperation, EVellError);
VELL_DECLARE_ERROR(EOutOfResources, EVellError);
// A value that cannot be converted (a text that is not a number, an unsupported assignment).
VELL_DECLARE_ERROR(EConvertError, EVellError);
// Stream and file errors.
VELL_DECLARE_ERROR(EStreamError, EVellError);
VELL_DECLARE_ERROR(EReadError, EStreamError);
VELL_DECLARE_ERROR(EWriteError, EStreamError);
VELL_DECLARE_ERROR(EFOpenError, EStreamError);
VELL_DECLARE_ERROR(EFCreateError, EStreamError);
// Index out of range in a list.
VELL_DECLARE_ERROR(EListError, EVellError);

// An operating-system call failed; carries errno and the system's message.
class EOSError : public EVellError {
public:
    EOSError(int errorCode, const std::string& message) : EVellError(message), ErrorCode(errorCode) {}
    int ErrorCode;
};

// Raises EOSError for the current errno ("the last OS error"), with an optional context prefix.
[[noreturn]] void RaiseLastOSError(const std::string& context = {});

} // namespace vell
