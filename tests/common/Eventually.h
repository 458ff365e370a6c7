// Waiting for a condition with wide margins: the machine may be loaded and
// the tests may run under sanitizers, so a wait gives up only after tens of
// seconds, while a condition that holds ends it at once.
#ifndef ZAROROVE_TESTS_COMMON_EVENTUALLY_H
#define ZAROROVE_TESTS_COMMON_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace TestCommon {

/// Polls `done` every `stepMs` milliseconds, `tries` times at most (3000
/// steps of 10 ms: about 30 s), and gives the result of a last look.
template <class Done>
bool eventually(Done&& done, int tries = 3000, int stepMs = 10) {
    for (int i = 0; i < tries; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return done();
}

} // namespace TestCommon

#endif // ZAROROVE_TESTS_COMMON_EVENTUALLY_H
