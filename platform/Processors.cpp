#include "platform/Processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

namespace vell {

int32_t UsableProcessorCount() {
    // The mask may be wider than cpu_set_t on machines of many processors: grow it until it fits.
    for (size_t cpus = CPU_SETSIZE; cpus <= (size_t(1) << 20); cpus *= 2) {
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        std::vector<unsigned long> mask((bytes + sizeof(unsigned long) - 1) / sizeof(unsigned long));
        auto* set = reinterpret_cast<cpu_set_t*>(mask.data());
        if (::sched_getaffinity(0, bytes, set) == 0) return std::max(1, CPU_COUNT_S(bytes, set));
        if (errno != EINVAL) break;
    }
    // No mask to be had: the machine's count.
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

void RunInBackground() {
    // Per thread on Linux; best effort (a failure leaves the thread as it was).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

} // namespace vell
