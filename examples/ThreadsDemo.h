// The threads part of the demo: two named threads with watchdog deadlines in
// the thread listing, a periodic and a one-shot timer on the pooled workers,
// the timer table, and a harmless child process.
// Called from demo.cpp's main: runThreadsDemo().
#ifndef ZAROROVE_EXAMPLES_THREADSDEMO_H
#define ZAROROVE_EXAMPLES_THREADSDEMO_H

#include <atomic>
#include <cstdio>

#include "Zarorove/Sorvo.h"

namespace ThreadsDemo {

using namespace Olvex::Sorvo;

// A worker thread: loops until asked to stop, renewing its own deadline.
class Worker : public CThread {
public:
    Worker(const char* name, int deadlineMs) : CThread(name), m_deadlineMs(deadlineMs) {}
    ~Worker() override {
        if (!isThreadOver())
            destroyThread(); // stop here, while our members still exist
    }

protected:
    void threadProc() override {
        while (looping()) {
            setCurrentTimeout(m_deadlineMs); // a negative deadline shows as "Timeout"
            sleep(10);
        }
    }

private:
    int m_deadlineMs;
};

struct Ticks {
    std::atomic<int> periodic{0};
    std::atomic<int> once{0};
    void onPeriodic(unsigned long) { ++periodic; }
    void onOnce(unsigned long param) { once = static_cast<int>(param); }
};

} // namespace ThreadsDemo

inline void runThreadsDemo() {
    using namespace Olvex::Sorvo;
    std::printf("\n== Threads, timers, child processes ==\n");
    setPrintLogLevel(4); // the listings are written at level info
    CThreadManager::instance()->registerMainThread();

    ThreadsDemo::Worker healthy("healthy", 5000), stalled("stalled", -1000);
    healthy.createThread();
    stalled.createThread();

    ThreadsDemo::Ticks ticks;
    CTimer periodic("heartbeat"), once("one-shot");
    periodic.start(TFunction1<void, unsigned long>(&ThreadsDemo::Ticks::onPeriodic, &ticks), 50, 50, 0, 1000);
    once.start(TFunction1<void, unsigned long>(&ThreadsDemo::Ticks::onOnce, &ticks), 400, 0, 42, 0);
    CThread::sleep(250);

    CThreadManager::instance()->dumpThreads();
    String late;
    if (CThreadManager::instance()->getTimeOutThreads(late))
        std::printf("past their deadline: %s\n", late.c_str());
    CTimerManager::instance()->dumpTimers();

    CThread::sleep(300);
    periodic.stopAndWait();
    std::printf("heartbeat ran %d times; one-shot called with %d (called: %s)\n", ticks.periodic.load(),
                ticks.once.load(), once.isCalled() ? "yes" : "no");

    std::fflush(stdout);
    int rc = systemCall("/bin/echo \"hello from a child process\" (no shell: > stays an argument)");
    std::printf("systemCall returned %d, process id %llu\n", rc,
                static_cast<unsigned long long>(getCurrectProcessID()));
    setPrintLogLevel(3);
}

#endif
