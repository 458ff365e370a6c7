// A reader/writer lock: many readers or one writer at a time.
#ifndef ZAROROVE_SORVO_READWRITEMUTEX_H
#define ZAROROVE_SORVO_READWRITEMUTEX_H

#include "Zarorove/Export.h"

namespace Olvex {
namespace Sorvo {

struct ReadWriteMutexInternal;
struct ReadWriteMutexAccess;

/// Many readers or one writer at a time, in one of two modes chosen at
/// construction:
///
/// - priorityDefault: a writer that enters keeps every new reader and writer
///   out and waits, yielding the processor, until the readers inside have
///   left.
/// - priorityWriteFirst: once a writer waits, new readers wait too; a leaving
///   holder hands the lock to the next waiting writer before any waiting
///   reader, and waiting readers are let in all together.
///
/// The lock is not re-entrant: a thread that holds it must not enter it
/// again, as reader or writer. It never times out. Not copyable.
///
/// The waits of enterReading and enterWriting are cancellation points (see
/// CThread::terminateThread), except a reader's wait for a priorityDefault
/// writer: a thread cancelled while it waits leaves the lock as if it had
/// never asked, and a priorityWriteFirst writer that the lock was already
/// handed to passes it on as its leave would.
class ZAROROVE_API CReadWriteMutex {
public:
    /// Any int value is a valid RWPriority (the type is fixed), so a value
    /// outside the two modes can reach the constructor and be reported.
    enum RWPriority : int {
        priorityDefault = 0,
        priorityWriteFirst = 1,
    };

    /// A lock in priorityDefault mode.
    CReadWriteMutex();
    /// A lock in the given mode; any value but the two above logs a warning
    /// and works as priorityDefault.
    explicit CReadWriteMutex(RWPriority priority);
    /// The lock must not be held by other threads, nor waited on.
    ~CReadWriteMutex();

    /// Waits until the caller may read; true.
    bool enterReading();
    /// Waits until the caller may write; true.
    bool enterWriting();
    /// Gives up the caller's hold, as a reader or as the writer; true, or
    /// false when nobody holds the lock (the lock stays usable; in
    /// priorityDefault mode "No lock, maybe err" is logged at level error).
    ///
    /// leave checks no owner: it takes away a hold whoever called it. Call it
    /// only once for each enterReading or enterWriting, on the thread that
    /// entered. A stray leave while others hold the lock gives up one of
    /// their holds: a reader's count (then a writer may enter while that
    /// reader still reads) or the writer's hold (then others may enter while
    /// the writer still writes). In priorityDefault mode the writer holds an
    /// inner lock that only it may release, so a stray leave from another
    /// thread while a writer holds the lock is undefined behaviour.
    bool leave();

private:
    friend struct ReadWriteMutexAccess; // the library's own diagnostics

    CReadWriteMutex(const CReadWriteMutex&) = delete;
    CReadWriteMutex& operator=(const CReadWriteMutex&) = delete;

    ReadWriteMutexInternal* m_internal;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_READWRITEMUTEX_H
