#pragma once
// A ceiling on the pixel memory that one decode may hold at once on its thread. While a TDecodeBudget
// stands, every pixel store made on that thread (raster/DIBSharedImage.h) is charged to it before its
// memory is taken and given back when freed, whatever reader or codec asks for it; a store past the
// ceiling raises EDecodeBudget instead of allocating. Callers that know a size from a header check it
// first with CheckDecodeBudget.
#include <cstdint>
#include <memory>
#include <new>

namespace vell {

// A decode asked for more pixel memory than its budget. A bad_alloc, so that readers which turn other
// errors into their own let it through as they let real memory failures through.
class EDecodeBudget : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "Past the decode's memory budget"; }
};

struct TDecodeBudgetState;

class TDecodeBudget {
public:
    // Installs a budget of limit bytes on this thread (nesting: the inner one counts, the outer resumes).
    explicit TDecodeBudget(int64_t limit);
    ~TDecodeBudget();
    TDecodeBudget(const TDecodeBudget&) = delete;
    TDecodeBudget& operator=(const TDecodeBudget&) = delete;

    int64_t Limit() const;
    // True once anything was refused: later requests are refused too, so a reader that swallows the
    // error cannot go on building what the budget stopped.
    bool Exceeded() const;
    // The most bytes held at once.
    int64_t Peak() const;

private:
    std::shared_ptr<TDecodeBudgetState> FState;
    std::shared_ptr<TDecodeBudgetState> FOuter;
};

// Raises EDecodeBudget (and marks the budget exceeded) when bytes more would not fit the budget of this
// thread; nothing when none stands.
void CheckDecodeBudget(int64_t bytes);

// Charges bytes that the decode keeps until it ends (what it hands over, outside the pixel store) to the
// budget of this thread; raises EDecodeBudget when they do not fit. Nothing when none stands.
void ChargeDecodeBudget(int64_t bytes);

// Decodes that held this much at once free enough for the heap to be worth trimming after them.
constexpr int64_t TrimAfterDecodeBytes = int64_t(32) << 20;
// Hands the heap's free memory back to the system: glibc keeps what many blocks below its mapping
// threshold freed (a document of thousands of frames) for the process until asked.
void GiveBackFreedMemory();

// For the pixel store: the memory of store (any address that names it) becomes size bytes charged to this
// thread's budget, and what it was charged before is given back. Raises EDecodeBudget, with nothing
// changed, when size does not fit.
void ChargeDecodeBudget(const void* store, int64_t size);
// Gives back what store was charged.
void ReleaseDecodeBudget(const void* store);

} // namespace vell
