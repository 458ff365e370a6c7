// The number of threads the test process has, to check that a test leaves
// none behind.
#ifndef ZAROROVE_TESTS_COMMON_THREADCOUNT_H
#define ZAROROVE_TESTS_COMMON_THREADCOUNT_H

#include <filesystem>
#include <iterator>
#include <system_error>

namespace TestCommon {

/// Threads of this process (the entries of /proc/self/task); -1 when the
/// directory cannot be read.
inline int threadCount() {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    return error ? -1 : static_cast<int>(std::distance(tasks, std::filesystem::directory_iterator()));
}

} // namespace TestCommon

#endif // ZAROROVE_TESTS_COMMON_THREADCOUNT_H
