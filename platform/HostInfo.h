#pragma once
// The ids of this machine and of its current boot, read as Qt's system information reads them, so that
// lock files written by Qt-based programs and by ours name the same host.
#include <cstdint>
#include <string>

namespace vell {

// The host's node name (uname); empty when it cannot be had. Read afresh: the name may change.
std::string MachineHostName();
// The machine id (systemd's /etc/machine-id, else D-Bus's copy): 32 hex digits, empty when unknown.
std::string MachineUniqueId();
// The id of the current boot (the kernel's random boot_id): 36 characters, empty when unknown.
std::string BootUniqueId();
// The file name of the program process pid runs (without " (deleted)"); "/ERROR/" when the process
// cannot be looked at (gone, or another user's), empty where /proc is not mounted.
std::string ProcessNameByPid(int64_t pid);

} // namespace vell
