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

#if defined(__x86_64__) || defined(__i386__)
bool HaveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

bool HaveSse41() {
    static const bool have = __builtin_cpu_supports("sse4.1");
    return have;
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#else
bool HaveSsse3() { return false; }
bool HaveSse41() { return false; }
bool HaveAvx2() { return false; }
#endif

} // namespace vell
