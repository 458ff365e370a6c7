// Loads the shared library into a fresh process and checks that loading it
// runs only its static constructors: no thread starts, no descriptor opens
// and nothing is printed.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int countEntries(const char* dir) {
    DIR* d = opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

int failures = 0;

void check(bool ok, const char* what) {
    std::fprintf(stderr, "%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

} // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : ZAROROVE_LIBRARY_PATH;

    // Standard output and error go to one temporary file while the library loads.
    char capture[] = "/tmp/zarorove-load-XXXXXX";
    int cap = mkstemp(capture);
    if (cap < 0)
        return 2;
    unlink(capture);
    std::fflush(stdout);
    std::fflush(stderr);
    int savedOut = dup(1), savedErr = dup(2);

    // Count threads and descriptors with everything of our own already open.
    int threadsBefore = countEntries("/proc/self/task");
    int fdsBefore = countEntries("/proc/self/fd");
    dup2(cap, 1);
    dup2(cap, 2);

    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    std::fflush(stdout);
    std::fflush(stderr);
    int threadsAfter = countEntries("/proc/self/task");
    int fdsAfter = countEntries("/proc/self/fd");

    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);

    if (!handle) {
        std::fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
        return 1;
    }
    off_t printed = lseek(cap, 0, SEEK_END);
    close(cap);

    check(threadsAfter == threadsBefore, "loading the library starts no thread");
    check(fdsAfter == fdsBefore, "loading the library opens no descriptor");
    check(printed == 0, "loading the library prints nothing");
    check(dlsym(handle, "_ZN5Olvex5Sorvo7logInfoEPKcz") != nullptr, "the library exports its log functions");
    // The library is never unloaded: its exit handlers run at process exit.
    std::printf("%d passed, %d failed\n", 4 - failures, failures);
    return failures == 0 ? 0 : 1;
}
