/*
 * Wraps a vector of 32-bit integers with bounds checks: reading, writing or deleting outside
 * 0..Count-1 raises EListError before the vector is touched, while a search reports a miss as -1.
 */
#include "services/IntList.h"

#include "platform/Exceptions.h"
#include "platform/StrFormat.h"

#include <algorithm>

namespace vell {

int32_t TIntList::GetInt(int index) const {
    if (index < 0 || index >= Count()) throw EListError("Error:TIntList.GetInt");
    return FItems[static_cast<size_t>(index)];
}

void TIntList::SetInt(int index, int32_t value) {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    FItems[static_cast<size_t>(index)] = value;
}

int TIntList::Add(int32_t value) {
    FItems.push_back(value);
    // The new item's index: adding to a list of three returns 3.
    return Count() - 1;
}

void TIntList::Delete(int index) {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    // Later items move down one, so indexes held past this one go stale.
    FItems.erase(FItems.begin() + index);
}

int TIntList::IndexOf(int32_t value) const {
    const auto it = std::find(FItems.begin(), FItems.end(), value);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

} // namespace vell
