#pragma once
// How many processors this process may run on: the size of its affinity mask (taskset, cpusets,
// container limits set through affinity), not the number the machine has. Every pool of worker
// threads is sized by it, so a process pinned to two processors starts two workers, not one per core
// of the machine.
#include <cstdint>

namespace vell {

// The processors the calling thread may be scheduled on (threads it starts inherit the mask); at least
// 1. Read afresh each call, so a mask changed while the program runs is followed.
int32_t UsableProcessorCount();

// Puts the calling thread in the background (the lowest scheduling weight of the normal class): it gets
// what the busy processors leave, yet never starves the way an idle-class thread does on a busy
// machine, so a window waiting for it to stop is never held up for long. Cannot be undone.
void RunInBackground();

// Whether the processor runs an x86 extension's instructions (asked once); false on other architectures.
// Code built for such an extension (`__attribute__((target(...)))`) runs only where this says so.
bool HaveSsse3();
bool HaveSse41();
bool HaveAvx2();

} // namespace vell
