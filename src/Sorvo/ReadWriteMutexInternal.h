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
};

struct ReadWriteMutexAccess {
    static ReadWriteMutexState state(CReadWriteMutex& mutex);
};

} // namespace Sorvo
} // namespace Olvex

#endif
