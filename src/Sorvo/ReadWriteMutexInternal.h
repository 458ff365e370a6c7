// Diagnostics of CReadWriteMutex for the library's tests: the lock's counters
// as they are at one moment.
#ifndef ZAROROVE_SORVO_READWRITEMUTEXINTERNAL_H
#define ZAROROVE_SORVO_READWRITEMUTEXINTERNAL_H

#include "Zarorove/Sorvo/ReadWriteMutex.h"

#include <cstdint>

namespace Olvex {
namespace Sorvo {

struct ReadWriteMutexState {
    int priority;            // as given to the constructor
    bool writeFirst;         // the mode the lock works in
    // priorityDefault
    int32_t readerCount;
    uint32_t writerHeld;
    // priorityWriteFirst (read under the lock's guard)
    int32_t numWritersWaiting;
    int32_t numReadersWaiting;
    uint32_t activeWriterReaders;
    int readersInEventWait; // threads inside the wait on the readers' event
    int writerUnits;        // hand-offs posted to writers and not yet taken
};

struct ReadWriteMutexAccess {
    static ReadWriteMutexState state(CReadWriteMutex& mutex);

    /// Test seam: called by a thread that waits for a lock in
    /// priorityWriteFirst mode after it has left the lock's guard and before
    /// it waits (`writer`: in enterWriting, else in enterReading); null (the
    /// default) calls nothing. Set it while no thread waits.
    typedef void (*WaitHook)(bool writer);
    static void setWaitHook(WaitHook hook);
};

} // namespace Sorvo
} // namespace Olvex

#endif
