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
//      other singletons), publishes it (release store), registers the exit
//      handler with atexit and leaves the lock. A failed registration then
//      logs "%s:%s atexit failed, line : %d\n" at level info with the given
//      file, function and line; the object lives until the process ends.
//   3. When T has a member `void onPublished()`, the creating thread calls it
//      next, once, with no creation lock held: the object is published by
//      then, so whatever it logs or calls out to (a log printer or print
//      hook that uses this same service, a delegate of the program's) finds
//      the object through instance(). Set-up lines and call-outs that need
//      not run before publication belong there rather than in the
//      constructor. Other threads may use the object before it has run.
//      (It must be accessible to LazySingleton, like the constructor: a
//      private one that the singleton cannot reach is silently not called.)
//
// A call on the thread that is building the object (from its constructor, or
// from a log printer, hook or delegate that the constructor calls) neither
// waits nor builds a second object: the creation lock lets its owner enter
// again, and that call returns null, since the object cannot be handed out
// half-built. Code that may be reached from a singleton's own construction
// tests the result for null.
//
// The creation lock and the holder are constant-initialised (a recursive
// mutex, a flag and atomics), so instance() works from any static
// constructor, in whatever order the static constructors run, and they are
// never destroyed, so a call during exit finds them intact.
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
    /// The one object; null during or after exit, and on the thread that is
    /// building it while it is being built (see above).
    static T* instance(const char* file, const char* function, int line) {
        T* object = s_object.load(std::memory_order_acquire);
        if (object)
            return object;
        return create(file, function, line);
    }

    /// The object when it exists, without creating it (one acquire load).
    static T* existing() { return s_object.load(std::memory_order_acquire); }

    /// True once the exit handler has run.
    static bool exited() { return s_exited.load(std::memory_order_acquire); }

    /// The exit handler: marks the exit and, in deleteObject mode, deletes the
    /// object (outside the creation lock, so its destructor may call
    /// instance() and get null).
    static void exitHandler() {
        T* object = nullptr;
        {
            // Waits for a creation under way on another thread; on the
            // building thread itself (an exit from inside the construction)
            // it enters again and finds nothing published yet.
            std::lock_guard<std::recursive_mutex> guard(s_lock);
            s_exited.store(true, std::memory_order_release);
            if (Exit == SingletonExit::deleteObject)
                object = s_object.exchange(nullptr, std::memory_order_acq_rel);
        }
        delete object;
    }

private:
    static T* create(const char* file, const char* function, int line) {
        if (s_exited.load(std::memory_order_acquire))
            return nullptr;
        T* object;
        bool registered;
        {
            std::lock_guard<std::recursive_mutex> guard(s_lock);
            object = s_object.load(std::memory_order_relaxed);
            // Only the thread that holds the lock sees s_building set: this
            // call came back from inside the construction.
            if (object || s_exited.load(std::memory_order_relaxed) || s_building)
                return object;
            {
                Building building;
                object = new T;
            }
            s_object.store(object, std::memory_order_release);
            registered = std::atexit(&LazySingleton::exitHandler) == 0;
        }
        // Published by now: a log printer that uses this service finds it.
        if (!registered)
            logInfo("%s:%s atexit failed, line : %d\n", file, function, line);
        announce(object, 0);
        return object;
    }

    // Marks the construction under way, and clears the mark however it ends.
    struct Building {
        Building() { s_building = true; }
        ~Building() { s_building = false; }
        Building(const Building&) = delete;
        Building& operator=(const Building&) = delete;
    };

    // T::onPublished() when T has one.
    template <class U>
    static auto announce(U* object, int) -> decltype(object->onPublished(), void()) {
        object->onPublished();
    }
    template <class U>
    static void announce(U*, long) {}

    static std::recursive_mutex s_lock;
    static bool s_building; // under s_lock
    static std::atomic<T*> s_object;
    static std::atomic<bool> s_exited;
};

// Constant initialisation: ready before any static constructor runs, never
// destroyed (the platform's recursive mutex is a statically initialised
// pthread mutex with a trivial destructor, like the atomics).
static_assert(std::is_trivially_destructible<std::recursive_mutex>::value,
              "the creation lock must survive the exit handlers");
template <class T, SingletonExit Exit>
std::recursive_mutex LazySingleton<T, Exit>::s_lock;
template <class T, SingletonExit Exit>
bool LazySingleton<T, Exit>::s_building = false;
template <class T, SingletonExit Exit>
std::atomic<T*> LazySingleton<T, Exit>::s_object{nullptr};
template <class T, SingletonExit Exit>
std::atomic<bool> LazySingleton<T, Exit>::s_exited{false};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SRC_SORVO_SINGLETON_H
