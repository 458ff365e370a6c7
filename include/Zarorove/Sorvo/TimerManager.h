// The timer manager: the engine behind every CTimer. It comes into being with
// the first timer operation (or the first instance() call) and starts the
// "TimerManager" thread, which ticks every 10 ms for the life of the process;
// callbacks run on pooled "[Pooled]" workers, created on demand. At library
// unload the tick and the idle workers end; timer operations after that
// return false.
#ifndef ZAROROVE_SORVO_TIMERMANAGER_H
#define ZAROROVE_SORVO_TIMERMANAGER_H

#include "Zarorove/Export.h"

namespace Olvex {
namespace Sorvo {

struct TimerManagerInternal;
enum class SingletonExit;
template <class T, SingletonExit Exit>
class LazySingleton;

class ZAROROVE_API CTimerManager {
public:
    /// The process-wide timer manager, created (with its thread) on first use.
    static CTimerManager* instance();

    /// Writes the table of started timers through logInfo: taken under the
    /// manager's lock, written after it (so a log printer may use timers).
    void dumpTimers();
    /// Keeps at most `count` idle pooled workers (0 or less: all of them, the
    /// default); takes effect when the next worker returns to the pool.
    bool limitIdlePooled(int count);

private:
    template <class T, SingletonExit Exit>
    friend class LazySingleton;
    CTimerManager();
    ~CTimerManager();
    void onPublished();
    CTimerManager(const CTimerManager&) = delete;
    CTimerManager& operator=(const CTimerManager&) = delete;

    TimerManagerInternal* m_internal;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_TIMERMANAGER_H
