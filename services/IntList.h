#pragma once
// An ordered list of 32-bit integers.
#include <cstdint>
#include <vector>

namespace vell {

class TIntList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError "Error:TIntList.GetInt" for an index outside 0..Count-1.
    int32_t GetInt(int index) const;
    void SetInt(int index, int32_t value);
    int Add(int32_t value);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    // First index of value, -1 when absent.
    int IndexOf(int32_t value) const;
    const std::vector<int32_t>& Items() const { return FItems; }

private:
    std::vector<int32_t> FItems;
};

} // namespace vell
