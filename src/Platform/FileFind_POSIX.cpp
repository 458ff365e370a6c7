#include "Platform/FileFind.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace Olvex {
namespace Platform {

namespace {

// The directory is named only when the search opens it: every entry's
// attributes are read relative to the open directory, so a rename of the
// directory or a change of the working directory during the search does not
// redirect them to other entries.
struct Search {
    DIR* dir = nullptr;
    std::string pattern; // the last part
    ~Search() {
        if (dir)
            ::closedir(dir);
    }
};

// The table lives on the heap and is never freed, so that searches still
// running while exit handlers run find it intact.
struct Table {
    std::mutex lock;
    std::map<int, std::unique_ptr<Search>> searches;
    int next = 1;
};

Table& table() {
    static Table* t = new Table;
    return *t;
}

void fill(const Search& search, const char* name, FindEntry* entry) {
    std::memset(entry, 0, sizeof *entry);
    size_t n = std::strlen(name);
    if (n > sizeof entry->name - 1)
        n = sizeof entry->name - 1;
    std::memcpy(entry->name, name, n); // the rest is zero already
    // A link reads as its target; a link whose target is gone, as itself.
    const int at = ::dirfd(search.dir);
    struct stat st;
    bool known = at >= 0 && (::fstatat(at, name, &st, 0) == 0 || ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0);
    uint16_t attrib = 0;
    if (known) {
        if (S_ISDIR(st.st_mode))
            attrib |= findDirectory;
        else if (!S_ISREG(st.st_mode))
            attrib |= findSystem;
        if (!(st.st_mode & S_IWUSR))
            attrib |= findReadOnly;
        entry->accessTime = static_cast<int64_t>(st.st_atime);
        entry->writeTime = static_cast<int64_t>(st.st_mtime);
        entry->createTime = static_cast<int64_t>(st.st_ctime);
        entry->size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    }
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        attrib |= findHidden;
    entry->attrib = attrib;
}

// The next entry of the search that matches its pattern; false at the end.
bool advance(Search& search, FindEntry* entry) {
    for (;;) {
        errno = 0;
        struct dirent* d = ::readdir(search.dir);
        if (!d) {
            if (errno == 0)
                errno = ENOENT;
            return false;
        }
        if (matchesFindPattern(search.pattern.c_str(), d->d_name)) {
            fill(search, d->d_name, entry);
            return true;
        }
    }
}

// The start of the character after the one at `s`: a UTF-8 sequence counts
// as one character (its continuation bytes are skipped), any other byte as
// one. Never passes the terminator.
const char* nextCharacter(const char* s) {
    ++s;
    while ((static_cast<unsigned char>(*s) & 0xC0) == 0x80)
        ++s;
    return s;
}

} // namespace

bool matchesFindPattern(const char* pattern, const char* name) {
    // Greedy walk with one resumption point: the last '*' seen and the name
    // position it was tried at. On a mismatch that '*' takes one more
    // character and the walk resumes after it; an earlier '*' never needs
    // to be revisited, because the later one can absorb whatever it would.
    // Time is at most proportional to the product of the two lengths.
    const char* p = pattern;
    const char* n = name;
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*n) {
        if (*p == '*') {
            while (*p == '*')
                ++p;
            starPattern = p;
            starName = n;
        } else if (*p == '?') {
            ++p;
            n = nextCharacter(n);
        } else if (*p != '\0' && *p == *n) {
            ++p;
            ++n;
        } else if (starPattern) {
            starName = nextCharacter(starName);
            n = starName;
            p = starPattern;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

int findFirst(const char* pattern, FindEntry* entry) {
    if (!pattern || !entry) {
        errno = EFAULT;
        return -1;
    }
    std::unique_ptr<Search> search(new Search);
    std::string directory; // with its trailing '/', or empty for "."
    const char* slash = std::strrchr(pattern, '/');
    if (slash) {
        directory.assign(pattern, slash + 1);
        search->pattern = slash + 1;
    } else {
        search->pattern = pattern;
    }
    if (search->pattern == "*.*")
        search->pattern = "*";
    if (search->pattern.empty()) {
        errno = ENOENT;
        return -1;
    }
    search->dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!search->dir)
        return -1;
    FindEntry found;
    if (!advance(*search, &found))
        return -1;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    int handle = t.next;
    while (t.searches.count(handle))
        handle = handle == INT_MAX ? 1 : handle + 1;
    t.next = handle == INT_MAX ? 1 : handle + 1;
    t.searches[handle] = std::move(search);
    *entry = found;
    return handle;
}

int findNext(int handle, FindEntry* entry) {
    if (!entry) {
        errno = EFAULT;
        return -1;
    }
    Search* search;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.searches.find(handle);
        if (it == t.searches.end()) {
            errno = EINVAL;
            return -1;
        }
        search = it->second.get();
    }
    FindEntry found;
    if (!advance(*search, &found))
        return -1;
    *entry = found;
    return 0;
}

int findClose(int handle) {
    std::unique_ptr<Search> search;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.searches.find(handle);
        if (it == t.searches.end()) {
            errno = EINVAL;
            return -1;
        }
        search = std::move(it->second);
        t.searches.erase(it);
    }
    return 0; // the directory closes as `search` goes
}

int openFindCount() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return static_cast<int>(t.searches.size());
}

} // namespace Platform
} // namespace Olvex
