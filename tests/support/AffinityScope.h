#pragma once
// The calling thread held to at most count of the processors it may use (the first ones of its mask),
// its mask restored afterwards; threads it starts meanwhile inherit the narrow mask. Count() is the
// number held to (fewer when the process has fewer).
#include <sched.h>

#include <cstdint>
#include <vector>

namespace vell::test {

class TAffinityScope {
public:
    explicit TAffinityScope(int32_t count) {
        FOld.assign(Words, 0);
        auto* old = reinterpret_cast<cpu_set_t*>(FOld.data());
        if (::sched_getaffinity(0, Bytes, old) != 0) {
            FOld.clear();
            return;
        }
        std::vector<unsigned long> narrow(Words, 0);
        auto* set = reinterpret_cast<cpu_set_t*>(narrow.data());
        for (size_t cpu = 0; cpu < MaskCpus && FCount < count; ++cpu)
            if (CPU_ISSET_S(cpu, Bytes, old)) {
                CPU_SET_S(cpu, Bytes, set);
                ++FCount;
            }
        if (::sched_setaffinity(0, Bytes, set) != 0) FCount = 0;
    }
    ~TAffinityScope() {
        if (!FOld.empty()) ::sched_setaffinity(0, Bytes, reinterpret_cast<cpu_set_t*>(FOld.data()));
    }
    TAffinityScope(const TAffinityScope&) = delete;
    TAffinityScope& operator=(const TAffinityScope&) = delete;
    int32_t Count() const { return FCount; }

private:
    // Masks of this many processors cover any machine the tests run on.
    static constexpr size_t MaskCpus = 4096;
    static constexpr size_t Bytes = CPU_ALLOC_SIZE(MaskCpus);
    static constexpr size_t Words = (Bytes + sizeof(unsigned long) - 1) / sizeof(unsigned long);
    std::vector<unsigned long> FOld;
    int32_t FCount = 0;
};

} // namespace vell::test
