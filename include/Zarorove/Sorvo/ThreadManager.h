// The thread registry: every CThread whose body runs is listed here, newest
// first, so a program can print the library's threads, find a name by id and
// collect the threads whose watchdog deadline has passed.
#ifndef ZAROROVE_SORVO_THREADMANAGER_H
#define ZAROROVE_SORVO_THREADMANAGER_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/FlexString.h"

namespace Olvex {
namespace Sorvo {

struct ThreadManagerInternal;
enum class SingletonExit;
template <class T, SingletonExit Exit>
class LazySingleton;

class ZAROROVE_API CThreadManager {
public:
    /// The process-wide registry, created on first use.
    static CThreadManager* instance();

    /// Records the calling thread as the main thread listed first by dumpThreads().
    void registerMainThread();
    /// Writes the thread table through logInfo.
    void dumpThreads();
    /// The name of the listed thread with that id; false (out unchanged) when none.
    bool getThreadNameByID(int id, String& out);
    /// out = "name(id)" for each listed thread whose deadline has passed,
    /// without separators; true when there is at least one.
    bool getTimeOutThreads(String& out);
    /// A listed thread has that id.
    bool hasThread(int id);

private:
    template <class T, SingletonExit Exit>
    friend class LazySingleton;
    CThreadManager();
    ~CThreadManager();
    CThreadManager(const CThreadManager&) = delete;
    CThreadManager& operator=(const CThreadManager&) = delete;

    ThreadManagerInternal* m_internal;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_THREADMANAGER_H
