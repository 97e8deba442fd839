#include "services/QrRandom.h"

#include "platform/Exceptions.h"

#include <bit>

namespace vell {

TQrRandom::TQrRandom(uint32_t seed) : FSeed(seed) {}

void TQrRandom::Reset(int32_t count) {
    if (count < 0) throw EListError("TQrRandom: negative pool size");
    FPoolSize = count;
    FLeft = count;
    // Every entry present: node i covers (i & -i) entries.
    FTree.assign(static_cast<size_t>(count) + 1, 0);
    for (int32_t i = 1; i <= count; ++i)
        FTree[static_cast<size_t>(i)] = i & -i;
}

int32_t TQrRandom::FindNth(int32_t n) const {
    // Smallest position whose prefix count exceeds n, by binary lifting over the tree.
    int32_t pos = 0;
    for (int32_t step = static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(FPoolSize))); step > 0;
         step >>= 1) {
        const int32_t next = pos + step;
        if (next <= FPoolSize && FTree[static_cast<size_t>(next)] <= n) {
            pos = next;
            n -= FTree[static_cast<size_t>(next)];
        }
    }
    return pos; // 0-based entry
}

int32_t TQrRandom::Next() {
    if (FLeft <= 0) throw EListError("TQrRandom: the pool is empty");
    FState = FState * Multiplier + FSeed;
    const auto index = static_cast<int32_t>(FState % static_cast<uint32_t>(FLeft));
    const int32_t value = FindNth(index);
    for (int32_t i = value + 1; i <= FPoolSize; i += i & -i)
        --FTree[static_cast<size_t>(i)];
    --FLeft;
    return value;
}

} // namespace vell
