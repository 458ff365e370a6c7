// An interval recorder: marks points of a run with tags and prints the
// microseconds between successive marks. Internal; nothing in the library
// uses it.
#ifndef ZAROROVE_LEGACY_TIMERECORDER_H
#define ZAROROVE_LEGACY_TIMERECORDER_H

#include <cstdint>

class CTimeRecorder {
public:
    struct Entry {
        const char* tag;       ///< borrowed; null for the closing mark
        uint64_t microSecond;  ///< ::CTime::getCurrentMicroSecond() at the mark
    };

    /// A recorder named `name` (borrowed) with room for `capacity` marks.
    explicit CTimeRecorder(const char* name, int capacity = 64);
    ~CTimeRecorder();
    CTimeRecorder(const CTimeRecorder&) = delete;
    CTimeRecorder& operator=(const CTimeRecorder&) = delete;

    /// Records `tag` with the current microsecond reading. A full recorder
    /// keeps its last place for the closing mark of print() and drops
    /// further marks.
    void mark(const char* tag);

    /// Closes the last interval (a mark with a null tag) and, unless the
    /// whole run took less than `threshold` microseconds (a threshold of 0
    /// prints always), writes "<name>-<opening tag> : <n> us" for every
    /// interval to standard output.
    void print(uint32_t threshold);

    int count() const { return m_count; }

private:
    Entry* m_entries;
    const char* m_name;
    uint32_t m_reserved;
    int m_count;
    int m_capacity;
};

#endif
