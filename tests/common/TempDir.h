// A temporary directory of the test's own under $TMPDIR (or /tmp), removed
// with everything in it at the end.
#ifndef ZAROROVE_TESTS_COMMON_TEMPDIR_H
#define ZAROROVE_TESTS_COMMON_TEMPDIR_H

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace TestCommon {

class TempDir {
public:
    /// `prefix` starts the directory's name; an empty path() tells that no
    /// directory could be made.
    explicit TempDir(const std::string& prefix = "zarorove-test") {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (char* made = mkdtemp(buffer.data()))
            m_path = made;
    }
    ~TempDir() {
        if (!m_path.empty())
            nftw(m_path.c_str(), &removeOne, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    static int removeOne(const char* path, const struct stat*, int, struct FTW*) {
        std::remove(path);
        return 0;
    }
    std::string m_path;
};

} // namespace TestCommon

#endif // ZAROROVE_TESTS_COMMON_TEMPDIR_H
