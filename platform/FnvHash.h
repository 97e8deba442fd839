#pragma once
// FNV hashes: each step XORs one value into the hash and multiplies by the FNV prime.
//
// - Fnv1a32 / Fnv1a64: FNV-1a of bytes with its standard offset bases (2166136261 and
//   14695981039346656037). Use these wherever a value outlives the process: TextHash names backup
//   folders with the 32-bit one, and the native benchmark prints it to compare the files of two builds.
// - TTableHash: the key hash of in-memory hash tables (the native writer's repeated blocks, the cursor
//   steps and GIF coverage of the saves). It starts from TableHashBasis, 1469598103934665603: FNV-1a's
//   64-bit basis with its last digit dropped, which these tables have always used. It is an odd value
//   like any basis, so it spreads keys as well; it is not FNV-1a, and nothing stored or compared between
//   runs depends on it, so it may change freely.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vell {

constexpr uint32_t Fnv32Prime = 16777619u;
constexpr uint32_t Fnv1a32Basis = 2166136261u;
constexpr uint64_t Fnv64Prime = 1099511628211ull;
constexpr uint64_t Fnv1a64Basis = 14695981039346656037ull;
constexpr uint64_t TableHashBasis = 1469598103934665603ull;

constexpr uint32_t FnvStep32(uint32_t hash, uint32_t value) {
    return (hash ^ value) * Fnv32Prime;
}

constexpr uint64_t FnvStep64(uint64_t hash, uint64_t value) {
    return (hash ^ value) * Fnv64Prime;
}

// FNV-1a of size bytes, continuing from hash.
inline uint32_t Fnv1a32(const void* data, size_t size, uint32_t hash = Fnv1a32Basis) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        hash = FnvStep32(hash, p[i]);
    return hash;
}

inline uint32_t Fnv1a32(std::string_view text, uint32_t hash = Fnv1a32Basis) {
    return Fnv1a32(text.data(), text.size(), hash);
}

inline uint64_t Fnv1a64(const void* data, size_t size, uint64_t hash = Fnv1a64Basis) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        hash = FnvStep64(hash, p[i]);
    return hash;
}

// The key hash of in-memory tables: whole 64-bit parts (pointers, numbers) or bytes, one step each.
class TTableHash {
public:
    TTableHash& Add(uint64_t part) {
        FValue = FnvStep64(FValue, part);
        return *this;
    }
    TTableHash& AddBytes(const void* data, size_t size) {
        FValue = Fnv1a64(data, size, FValue);
        return *this;
    }
    uint64_t Value() const { return FValue; }

private:
    uint64_t FValue = TableHashBasis;
};

} // namespace vell
