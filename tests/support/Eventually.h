#pragma once
// Waiting for what the event loop brings, in GoogleTest: QTest's QTRY macros return from the enclosing
// function on failure, which GoogleTest does not see as a failure, so tests wait with this and assert.
#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace vell::test {

// Runs the event loop until condition holds, at most ms; whether it came to hold.
inline bool Eventually(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace vell::test
