// The lazy singleton of the library's process-wide services (thread registry,
// timer manager, packet manager, error-message table, default file system,
// client list, ...): one object, created by the first call of instance() and
// dealt with by an exit handler when the library unloads.
//
// Use:
//
//   class CThing {
//   public:
//       static CThing* instance() {
//           // The source name, function text and line go into the message
//           // that reports a failed exit-handler registration.
//           return LazySingleton<CThing>::instance("Src/Sorvo3/Thing", "Olvex::Sorvo::CThing::instance", 42);
//       }
//   private:
//       // when the constructor is private; name the mode too when it is not
//       // the default, e.g. LazySingleton<CThing, SingletonExit::keepObject>
//       friend class LazySingleton<CThing>;
//       CThing();
//       ~CThing();
//   };
//
// instance():
//   1. Returns the object when it exists (one acquire load, no lock).
//   2. Otherwise takes the creation lock, tests again, creates the object with
//      `new T` under the lock (the constructor may call the instance() of
//      other singletons, never its own), publishes it (release store) and
//      registers the exit handler with atexit. A failed registration logs
//      "%s:%s atexit failed, line : %d\n" at level info with the given file,
//      function and line; the object then lives until the process ends.
//
// The creation lock and the holder are constant-initialised (std::mutex and
// atomics), so instance() works from any static constructor, in whatever
// order the static constructors run, and they are never destroyed, so a call
// during exit finds them intact.
//
// At exit (the handler registered in step 2), by the mode:
//   SingletonExit::deleteObject (default): the holder is emptied and marked
//     dead, then the object is deleted. From then on instance() returns null
//     and never creates the object again. Use this for services whose
//     destructor must run at exit (e.g. it stops threads of its own) and that
//     nothing still running reaches afterwards; callers that may run during
//     exit test the result for null.
//   SingletonExit::keepObject: the holder is marked as exited and the object
//     is kept: instance() goes on returning it, threads that still run while
//     exit handlers run (other threads are not stopped first on this
//     platform) may go on using it, and its memory goes with the process.
//     Use this for passive tables that running threads may still read.
//   In both modes instance() called after the exit handler never creates a
//   new object; it returns null when none exists.
//
// exitHandler() is what atexit runs; tests may call it to act out the exit.
#ifndef ZAROROVE_SRC_SORVO_SINGLETON_H
#define ZAROROVE_SRC_SORVO_SINGLETON_H

#include "Zarorove/Sorvo/Log.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <type_traits>

namespace Olvex {
namespace Sorvo {

enum class SingletonExit { deleteObject, keepObject };

template <class T, SingletonExit Exit = SingletonExit::deleteObject>
class LazySingleton {
public:
    /// The one object; null only during or after exit (see above).
    static T* instance(const char* file, const char* function, int line) {
        T* object = s_object.load(std::memory_order_acquire);
        if (object)
            return object;
        if (s_exited.load(std::memory_order_acquire))
            return nullptr;
        std::lock_guard<std::mutex> guard(s_lock);
        object = s_object.load(std::memory_order_relaxed);
        if (object || s_exited.load(std::memory_order_relaxed))
            return object;
        object = new T;
        s_object.store(object, std::memory_order_release);
        if (std::atexit(&LazySingleton::exitHandler) != 0)
            logInfo("%s:%s atexit failed, line : %d\n", file, function, line);
        return object;
    }

    /// True once the exit handler has run.
    static bool exited() { return s_exited.load(std::memory_order_acquire); }

    /// The exit handler: marks the exit and, in deleteObject mode, deletes the
    /// object (outside the creation lock, so its destructor may call
    /// instance() and get null).
    static void exitHandler() {
        T* object = nullptr;
        {
            std::lock_guard<std::mutex> guard(s_lock); // waits for a creation under way
            s_exited.store(true, std::memory_order_release);
            if (Exit == SingletonExit::deleteObject)
                object = s_object.exchange(nullptr, std::memory_order_acq_rel);
        }
        delete object;
    }

private:
    static std::mutex s_lock;
    static std::atomic<T*> s_object;
    static std::atomic<bool> s_exited;
};

// Constant initialisation: ready before any static constructor runs, never
// destroyed (std::mutex and atomics have trivial destructors here).
static_assert(std::is_trivially_destructible<std::mutex>::value,
              "the creation lock must survive the exit handlers");
template <class T, SingletonExit Exit>
std::mutex LazySingleton<T, Exit>::s_lock;
template <class T, SingletonExit Exit>
std::atomic<T*> LazySingleton<T, Exit>::s_object{nullptr};
template <class T, SingletonExit Exit>
std::atomic<bool> LazySingleton<T, Exit>::s_exited{false};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SRC_SORVO_SINGLETON_H
