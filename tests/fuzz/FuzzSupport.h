// Shared pieces of the fuzz harnesses: reading typed fields from the fuzzer's
// bytes, and the check that ends the process when the library disagrees with
// a harness's model (libFuzzer then keeps the input as a crash).
#ifndef ZAROROVE_TESTS_FUZZ_FUZZSUPPORT_H
#define ZAROROVE_TESTS_FUZZ_FUZZSUPPORT_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace FuzzSupport {

[[noreturn]] inline void fail(const char* file, int line, const char* condition, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: model mismatch: %s\n  %s\n", file, line, condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

/// Printable form of a byte string for the failure report.
inline std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

/// A C string on the heap in exactly its own size (the text and its NUL), so
/// that a read past its end is caught by AddressSanitizer; a std::string's
/// inline buffer would hide a short one.
class HeapText {
public:
    explicit HeapText(const std::string& s) : m_size(s.size() + 1), m_text(new char[s.size() + 1]) {
        std::memcpy(m_text, s.c_str(), m_size);
    }
    ~HeapText() { delete[] m_text; }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;

    char* get() const { return m_text; }
    operator char*() const { return m_text; }

private:
    size_t m_size;
    char* m_text;
};

/// The fuzzer's bytes read field by field; past the end every field reads 0
/// or empty, so that any input, the empty one included, is a valid case.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}

    bool empty() const { return m_p == m_end; }
    size_t left() const { return static_cast<size_t>(m_end - m_p); }

    uint8_t byte() { return m_p < m_end ? *m_p++ : 0; }

    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }

    /// An int that is often one of the values at which arithmetic goes wrong.
    int32_t edgyInt() {
        static const int32_t edges[] = {INT_MIN, INT_MIN + 1, -1000000000, -10000, -9999, -1001, -100, -13, -12,
                                        -10, -1, 0, 1, 9, 10, 11, 12, 13, 23, 24, 59, 60, 99, 100, 999, 1000,
                                        1969, 1970, 2038, 2039, 9999, 10000, 99999, 1000000000, INT_MAX - 1,
                                        INT_MAX};
        const uint8_t pick = byte();
        if (pick < sizeof edges / sizeof edges[0])
            return edges[pick];
        if (pick < 200)
            return static_cast<int32_t>(static_cast<int8_t>(byte()));
        return static_cast<int32_t>(u32());
    }

    /// Bytes up to a NUL (consumed), the end, or `max` bytes.
    std::string text(size_t max) {
        std::string s;
        while (m_p < m_end && s.size() < max) {
            char c = static_cast<char>(*m_p++);
            if (c == '\0')
                break;
            s += c;
        }
        return s;
    }

    /// Every byte left, NULs included.
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(m_p), left());
        m_p = m_end;
        return s;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

} // namespace FuzzSupport

/// Ends the process with a report when `condition` is false; `detail` is an
/// expression giving a std::string, evaluated only then.
#define FUZZ_CHECK(condition, detail)                                                                         \
    do {                                                                                                      \
        if (!(condition))                                                                                     \
            ::FuzzSupport::fail(__FILE__, __LINE__, #condition, (detail));                                   \
    } while (0)

#endif // ZAROROVE_TESTS_FUZZ_FUZZSUPPORT_H
