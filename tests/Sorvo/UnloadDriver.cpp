// Loads the shared library with dlopen, uses its locks and its last-error
// code on threads that outlive the unload, unloads it with dlclose and then
// lets those threads end: 300 times over, in a process whose static TLS
// surplus is used up before the first load.
//
// The threads' exit path must not reach into code that is gone, loading
// again must not take further pthread keys from the process (the program's
// own pthread_key_create must still succeed afterwards, and the last-error
// code must still round-trip), and the library must load although no room is
// left for thread-locals of the initial-exec model.
//
// Usage: Sorvo.UnloadDriver <library> <canary> <eater>...
//        Sorvo.UnloadDriver <library> -     (the same without using up the
//                                            static TLS surplus)
// Each eater is a small module with an initial-exec thread-local block; they
// are loaded, largest first, as long as they fit. The canary is one more
// such module that must then no longer fit, which shows that the surplus is
// used up.
#include <dlfcn.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

// The library's functions, found by their exported names. Member functions
// take the object as their first argument; objects are made in storage of
// ours (each class holds one pointer).
struct Library {
    void* handle = nullptr;
    void (*setLastError)(int) = nullptr;
    int (*getLastError)() = nullptr;
    void (*mutexMake)(void*) = nullptr;
    void (*mutexDrop)(void*) = nullptr;
    bool (*mutexEnter)(void*) = nullptr;
    bool (*mutexTry)(void*) = nullptr;
    bool (*mutexLeave)(void*) = nullptr;
    void (*recursiveMake)(void*) = nullptr;
    void (*recursiveDrop)(void*) = nullptr;
    bool (*recursiveEnter)(void*) = nullptr;
    bool (*recursiveLeave)(void*) = nullptr;
    void (*legacyMake)(void*, int) = nullptr;
    void (*legacyDrop)(void*) = nullptr;
    bool (*legacyEnter)(void*) = nullptr;
    bool (*legacyLeave)(void*) = nullptr;
};

template <class F>
bool find(void* handle, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(handle, name));
    return *out != nullptr;
}

bool open(const char* path, Library* lib) {
    lib->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle) {
        std::fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
        return false;
    }
    void* h = lib->handle;
    bool all = find(h, "_ZN5Olvex5Sorvo12setLastErrorEi", &lib->setLastError) &&
               find(h, "_ZN5Olvex5Sorvo12getLastErrorEv", &lib->getLastError) &&
               find(h, "_ZN5Olvex5Sorvo6CMutexC1Ev", &lib->mutexMake) &&
               find(h, "_ZN5Olvex5Sorvo6CMutexD1Ev", &lib->mutexDrop) &&
               find(h, "_ZN5Olvex5Sorvo6CMutex5enterEv", &lib->mutexEnter) &&
               find(h, "_ZN5Olvex5Sorvo6CMutex8tryEnterEv", &lib->mutexTry) &&
               find(h, "_ZN5Olvex5Sorvo6CMutex5leaveEv", &lib->mutexLeave) &&
               find(h, "_ZN5Olvex5Sorvo15CRecursiveMutexC1Ev", &lib->recursiveMake) &&
               find(h, "_ZN5Olvex5Sorvo15CRecursiveMutexD1Ev", &lib->recursiveDrop) &&
               find(h, "_ZN5Olvex5Sorvo15CRecursiveMutex5enterEv", &lib->recursiveEnter) &&
               find(h, "_ZN5Olvex5Sorvo15CRecursiveMutex5leaveEv", &lib->recursiveLeave) &&
               find(h, "_ZN6CMutexC1ENS_4TypeE", &lib->legacyMake) && find(h, "_ZN6CMutexD1Ev", &lib->legacyDrop) &&
               find(h, "_ZN6CMutex5EnterEv", &lib->legacyEnter) && find(h, "_ZN6CMutex5LeaveEv", &lib->legacyLeave);
    if (!all)
        std::fprintf(stderr, "dlsym in %s: a function is missing\n", path);
    return all;
}

// Uses every lock of the library once, nested, and the last-error code; true
// when each answered as it should. Leaves nothing held and nothing behind.
bool useLocks(const Library& lib, int code) {
    void* mutex[1];
    void* recursive[1];
    void* legacy[1];
    lib.mutexMake(mutex);
    lib.recursiveMake(recursive);
    lib.legacyMake(legacy, 0);
    bool ok = lib.mutexEnter(mutex) && lib.mutexTry(mutex) && lib.mutexLeave(mutex) && lib.mutexLeave(mutex) &&
              !lib.mutexLeave(mutex);
    ok = lib.recursiveEnter(recursive) && lib.recursiveEnter(recursive) && lib.recursiveLeave(recursive) &&
         lib.recursiveLeave(recursive) && ok;
    ok = lib.legacyEnter(legacy) && lib.legacyLeave(legacy) && !lib.legacyLeave(legacy) && ok;
    lib.legacyDrop(legacy);
    lib.recursiveDrop(recursive);
    lib.mutexDrop(mutex);
    lib.setLastError(code);
    return lib.getLastError() == code && ok;
}

// One cycle's threads wait for these steps, in order.
struct Cycle {
    std::mutex lock;
    std::condition_variable changed;
    bool loaded = false;
    bool loadFailed = false;
    int used = 0; // threads that are done with the library
    int usedWell = 0;
    bool unloaded = false;
    Library lib;

    void waitFor(bool Cycle::*flag) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return this->*flag || loadFailed; });
    }
    void set(bool Cycle::*flag) {
        std::lock_guard<std::mutex> hold(lock);
        this->*flag = true;
        changed.notify_all();
    }
    void reportUse(bool ok) {
        std::lock_guard<std::mutex> hold(lock);
        ++used;
        usedWell += ok ? 1 : 0;
        changed.notify_all();
    }
};

// A thread that uses the library, waits for its unload and only then ends.
void user(Cycle* cycle, int code) {
    cycle->waitFor(&Cycle::loaded);
    if (cycle->loadFailed)
        return;
    cycle->reportUse(useLocks(cycle->lib, code));
    cycle->waitFor(&Cycle::unloaded);
}

// Loads the library on a thread of its own (loading takes locks), uses it,
// and ends after the unload as well.
void loader(Cycle* cycle, const char* path, int code) {
    if (!open(path, &cycle->lib)) {
        std::lock_guard<std::mutex> hold(cycle->lock);
        cycle->loadFailed = true;
        cycle->changed.notify_all();
        return;
    }
    cycle->set(&Cycle::loaded);
    cycle->reportUse(useLocks(cycle->lib, code));
    cycle->waitFor(&Cycle::unloaded);
}

// Loads each eater that still fits, in the given order; how many did.
int eatStaticTlsSurplus(int count, char** eaters) {
    int loaded = 0;
    for (int i = 0; i < count; ++i) {
        if (dlopen(eaters[i], RTLD_NOW | RTLD_LOCAL))
            ++loaded;
        else
            dlerror();
    }
    return loaded;
}

} // namespace

int main(int argc, char** argv) {
    bool eat = argc > 2 && std::strcmp(argv[2], "-") != 0;
    if (argc < 3 || (eat && argc < 4)) {
        std::fprintf(stderr, "usage: %s <library> <canary> <eater>... | %s <library> -\n", argv[0], argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const int cycles = 300;
    const int usersPerCycle = 2;

    if (eat) {
        int eaten = eatStaticTlsSurplus(argc - 3, argv + 3);
        void* canary = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        check(eaten > 0 && canary == nullptr, "the static TLS surplus is used up before the library loads");
    }

    for (int c = 0; c < cycles && failures == 0; ++c) {
        Cycle cycle;
        std::thread load(loader, &cycle, path, c + 1);
        std::vector<std::thread> users;
        for (int u = 0; u < usersPerCycle; ++u)
            users.emplace_back(user, &cycle, (c + 1) * 10 + u);
        bool loaded;
        {
            std::unique_lock<std::mutex> hold(cycle.lock);
            cycle.changed.wait(hold, [&] { return cycle.used == usersPerCycle + 1 || cycle.loadFailed; });
            loaded = !cycle.loadFailed;
        }
        if (loaded) {
            check(cycle.usedWell == usersPerCycle + 1, "the locks and the last-error code work on every thread");
            check(dlclose(cycle.lib.handle) == 0, "dlclose succeeds");
            cycle.set(&Cycle::unloaded);
        } else {
            check(false, "the library loads");
        }
        // The threads end after the unload: their exit runs now.
        load.join();
        for (std::thread& t : users)
            t.join();
    }

    // The process still has pthread keys of its own, and the library, loaded
    // once more, still keeps each thread's last-error code.
    pthread_key_t key;
    int made = pthread_key_create(&key, nullptr);
    check(made == 0, "the program's own pthread_key_create succeeds after the load/unload cycles");
    if (made == 0)
        pthread_key_delete(key);
    Library again;
    if (open(path, &again)) {
        again.setLastError(1234);
        check(again.getLastError() == 1234, "getLastError() returns what setLastError(1234) stored");
        std::thread([&] {
            check(again.getLastError() == 0, "another thread reads 0");
            check(useLocks(again, 5678), "the locks work after the load/unload cycles");
        }).join();
        check(dlclose(again.handle) == 0, "dlclose succeeds");
    } else {
        check(false, "the library loads again after the load/unload cycles");
    }

    if (failures == 0)
        std::printf("%d load/unload cycles passed\n", cycles);
    return failures == 0 ? 0 : 1;
}
