#pragma once
// Waiting for what the event loop brings, in GoogleTest: QTest's QTRY macros return from the enclosing
// function on failure, which GoogleTest does not see as a failure, so tests wait with this and assert.
#include <QElapsedTimer>
#include <QTest>

#include <functional>

#include "platform/Sanitizer.h"

namespace vell::test {

// How much longer a wait may take in a build with the address sanitiser, which runs several times slower
// and, on a busy machine, slower still: a wait's bound only says when to give up, never how fast.
#ifdef VELL_ADDRESS_SANITIZER
constexpr int WaitScale = 6;
#else
constexpr int WaitScale = 1;
#endif

// Runs the event loop until condition holds, at most ms (times WaitScale); whether it came to hold.
inline bool Eventually(const std::function<bool()>& condition, int ms) {
    ms *= WaitScale;
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace vell::test
