// Helpers of the CMutex tests.
#ifndef ZAROROVE_TESTS_SORVO_MUTEXTESTSUPPORT_H
#define ZAROROVE_TESTS_SORVO_MUTEXTESTSUPPORT_H

#include "Zarorove/Sorvo/Mutex.h"

#include "common/Eventually.h"

#include <atomic>
#include <thread>

namespace MutexTestSupport {

/// Whether another thread's tryEnter() takes `m` (it leaves it again).
inline bool tryFromOtherThread(Olvex::Sorvo::CMutex& m) {
    bool got = false;
    std::thread([&] {
        got = m.tryEnter();
        if (got)
            m.leave();
    }).join();
    return got;
}

/// Waits up to 20 s for `flag`; the machine may be loaded and sanitized.
inline bool eventually(const std::atomic<bool>& flag) {
    return TestCommon::eventually([&] { return flag.load(); }, 2000);
}

} // namespace MutexTestSupport

#endif // ZAROROVE_TESTS_SORVO_MUTEXTESTSUPPORT_H
