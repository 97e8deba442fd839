#pragma once
// Seeded permutation generator: the order in which randomized native files store rows or blocks.
#include <cstdint>
#include <vector>

namespace vell {

class TQrRandom {
public:
    // Constants of the native file format: never change them.
    static constexpr uint32_t Multiplier = 1664525u;
    static constexpr uint32_t InitialState = 0x2545F491u;

    explicit TQrRandom(uint32_t seed);

    // The pool becomes 0..count-1 in order; the state carries on. Raises EListError for count < 0.
    void Reset(int32_t count);
    // State := State * Multiplier + Seed (mod 2^32); draws and removes pool entry State mod (entries
    // left). Raises EListError when the pool is empty.
    int32_t Next();

    uint32_t GetSeed() const { return FSeed; }
    uint32_t GetState() const { return FState; }
    int32_t Remaining() const { return FLeft; }

private:
    int32_t FindNth(int32_t n) const;

    uint32_t FSeed;
    uint32_t FState = InitialState;
    int32_t FPoolSize = 0;
    int32_t FLeft = 0;
    // Fenwick tree over the pool (1 = not drawn yet), so a draw costs O(log n), not a shift.
    std::vector<int32_t> FTree;
};

} // namespace vell
