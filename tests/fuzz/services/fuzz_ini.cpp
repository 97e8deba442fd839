// Reads arbitrary bytes as a settings file, writes what it read and reads that again: nothing may read
// outside the data, and reading what we wrote gives no key that was not read. (Keys can merge: a group
// named "general" is written as the earlier builds write it, under the header of "General".)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/IniFormat.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ini::TMap first;
    ini::Parse(std::string_view(reinterpret_cast<const char*>(data), size), first);
    ini::TMap second;
    ini::Parse(ini::Serialize(first), second);
    if (second.size() > first.size()) __builtin_trap();
    return 0;
}
