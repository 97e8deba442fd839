/*
 * Counts decode memory against a limit found through a thread-local pointer, so charging code
 * needs no budget passed to it. A TDecodeBudget puts its state in that pointer and restores the
 * previous one when destroyed, so nested budgets must end in reverse order on the thread that made
 * them. Charges for pixel stores are also kept in a process-wide map under one mutex. Each entry
 * shares ownership of its budget's state, so a release on another thread or after the
 * TDecodeBudget has gone still reaches the right counter.
 */
#include "raster/DecodeBudget.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vell {

struct TDecodeBudgetState {
    int64_t Limit = 0;
    std::atomic<int64_t> Held{0};
    std::atomic<int64_t> Peak{0};
    std::atomic<bool> Exceeded{false};

    void Refuse() {
        Exceeded.store(true);
        throw EDecodeBudget();
    }
    // Adds first and backs out on failure, so two threads cannot both pass on the same free room.
    // With Limit 100 and Held 80, Take(30) sees 110, returns the 30 and refuses.
    void Take(int64_t bytes) {
        if (Exceeded.load()) Refuse();
        const int64_t before = Held.fetch_add(bytes);
        if (before + bytes > Limit) {
            Held.fetch_sub(bytes);
            Refuse();
        }
        int64_t peak = Peak.load();
        // A failed exchange reloads peak, so the loop ends once another thread has recorded a
        // value at least as high.
        while (before + bytes > peak && !Peak.compare_exchange_weak(peak, before + bytes)) {
        }
    }
};

namespace {

thread_local std::shared_ptr<TDecodeBudgetState> CurrentBudget;

} // namespace

TDecodeBudget::TDecodeBudget(int64_t limit) : FState(std::make_shared<TDecodeBudgetState>()) {
    FState->Limit = limit;
    FOuter = std::move(CurrentBudget);
    CurrentBudget = FState;
}

TDecodeBudget::~TDecodeBudget() {
    CurrentBudget = std::move(FOuter);
}

int64_t TDecodeBudget::Limit() const {
    return FState->Limit;
}

bool TDecodeBudget::Exceeded() const {
    return FState->Exceeded.load();
}

int64_t TDecodeBudget::Peak() const {
    return FState->Peak.load();
}

void CheckDecodeBudget(int64_t bytes) {
    TDecodeBudgetState* state = CurrentBudget.get();
    if (state == nullptr) return;
    if (state->Exceeded.load() || bytes > state->Limit - state->Held.load()) state->Refuse();
}

void ChargeDecodeBudget(int64_t bytes) {
    if (TDecodeBudgetState* state = CurrentBudget.get()) state->Take(bytes);
}

namespace {

// What each store is charged, and to which budget: kept aside from the stores, so that code which
// never decodes under a budget pays one look at an atomic count.
struct TCharge {
    std::shared_ptr<TDecodeBudgetState> Budget;
    int64_t Bytes = 0;
};
std::mutex ChargesLock;
std::unordered_map<const void*, TCharge> Charges;
std::atomic<int64_t> ChargeCount{0};

} // namespace

void ChargeDecodeBudget(const void* store, int64_t size) {
    const std::shared_ptr<TDecodeBudgetState>& current = CurrentBudget;
    if (!current && ChargeCount.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> guard(ChargesLock);
    const auto found = Charges.find(store);
    if (found == Charges.end() && !current) return;
    TCharge before = found != Charges.end() ? found->second : TCharge{};
    if (current) {
        // Growing within the same budget takes only the difference.
        const int64_t already = before.Budget == current ? before.Bytes : 0;
        // Take may throw, so it runs before the map or the older budget changes. A store going
        // from 60 to 100 bytes takes 40.
        if (size > already) current->Take(size - already);
        if (size < already) current->Held.fetch_sub(already - size);
    }
    if (before.Budget && before.Budget != current) before.Budget->Held.fetch_sub(before.Bytes);
    if (current) {
        if (found == Charges.end()) ChargeCount.fetch_add(1);
        Charges[store] = TCharge{current, size};
    } else {
        Charges.erase(found);
        ChargeCount.fetch_sub(1);
    }
}

void GiveBackFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void ReleaseDecodeBudget(const void* store) {
    if (ChargeCount.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> guard(ChargesLock);
    const auto found = Charges.find(store);
    if (found == Charges.end()) return;
    found->second.Budget->Held.fetch_sub(found->second.Bytes);
    Charges.erase(found);
    ChargeCount.fetch_sub(1);
}

} // namespace vell
