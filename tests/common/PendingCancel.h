// Runs code on a thread of its own that can leave a cancellation request
// waiting (asked for while its cancellation is held off, as a destructor of
// the library holds one off), for tests of code that must not let that
// request act inside a destructor: there it would end the process.
#ifndef ZAROROVE_TESTS_COMMON_PENDINGCANCEL_H
#define ZAROROVE_TESTS_COMMON_PENDINGCANCEL_H

#include <pthread.h>

#include <functional>

namespace TestCommon {

/// Asks for the calling thread's cancellation with its cancellation held
/// off, then lets it on again: the request waits for the thread's next
/// cancellation point.
inline void leaveCancellationWaiting() {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_cancel(pthread_self());
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
}

struct CancelledRun {
    bool started = false;   // the thread could be made and joined
    bool returned = false;  // `body` returned
    bool cancelled = false; // the thread then ended by a cancellation
};

namespace Detail {
struct CancelledRunState {
    const std::function<void()>* body;
    bool returned;
};
inline void* runThenTestCancel(void* p) {
    CancelledRunState* state = static_cast<CancelledRunState*>(p);
    (*state->body)();
    state->returned = true;
    pthread_testcancel(); // a request still waiting acts here
    return nullptr;
}
} // namespace Detail

/// Runs `body` on a new thread, then lets a waiting cancellation act.
inline CancelledRun runThenCancelPoint(const std::function<void()>& body) {
    Detail::CancelledRunState state{&body, false};
    CancelledRun run;
    pthread_t thread;
    void* result = nullptr;
    if (pthread_create(&thread, nullptr, &Detail::runThenTestCancel, &state) != 0)
        return run;
    run.started = pthread_join(thread, &result) == 0;
    run.returned = state.returned;
    run.cancelled = result == PTHREAD_CANCELED;
    return run;
}

} // namespace TestCommon

#endif
