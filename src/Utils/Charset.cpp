// Character-set conversion: GBK (code page 936), 16-bit Unicode, UTF-8.
#include "Zarorove/Utils/Charset.h"

#include "Utils/GbkTables.h"

#include <cstdint>
#include <cstring>

namespace Olvex {
namespace Utils {

namespace {

// Single bytes: the unit of the same value, except 0x80, the euro sign.
inline unsigned short singleByteUnit(unsigned char b)
{
    return b == 0x80 ? 0x20AC : b;
}

inline bool isLead(unsigned char b)
{
    return b >= Gbk::firstLead && b <= Gbk::lastLead;
}

inline bool isTrail(unsigned char b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

inline unsigned short decodePair(unsigned char lead, unsigned char trail)
{
    return Gbk::decodeRows[lead - Gbk::firstLead][trail];
}

inline unsigned short encodeUnit(unsigned short wc)
{
    return Gbk::encodeRows[Gbk::encodeRowOf[static_cast<unsigned char>(wc >> 8)]]
                          [static_cast<unsigned char>(wc)];
}

// What a pair without a mapping decodes to in a text: the replacement
// character, so that the reader sees that something was there.
constexpr unsigned short replacementUnit = 0xFFFD;

// The forms of UTF-8 (RFC 2279), walked in order; the last row ends the table.
struct Utf8Form {
    uint32_t leadMask;
    uint32_t leadValue;
    uint32_t shift;
    uint32_t largest;
    uint32_t smallest;
};
static_assert(sizeof(Utf8Form) == 20, "five 32-bit values a row");

const Utf8Form utf8Forms[7] = {
    {0x80, 0x00, 0, 0x7F, 0},
    {0xE0, 0xC0, 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 12, 0xFFFF, 0x800},
    {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
    {0, 0, 0, 0, 0},
};

// Decodes one GBK character of the text at s with `remaining` bytes left
// before its terminator (at least 1). Stores the unit and returns the bytes
// used, always at least one, so that a walk through the text moves on. A pair
// without a mapping gives the replacement character: two bytes when the
// second is a trail byte (an unassigned or user-defined code), else one.
inline size_t decodeInText(const unsigned char* s, size_t remaining, unsigned short* wc)
{
    unsigned char c = s[0];
    if (remaining >= 2 && isLead(c)) {
        unsigned short v = decodePair(c, s[1]);
        if (v != 0) {
            *wc = v;
            return 2;
        }
        *wc = replacementUnit;
        return isTrail(s[1]) ? 2 : 1;
    }
    *wc = singleByteUnit(c);
    return 1;
}

// The walk of Gb2312ToUni: at most len units, each step at least one byte.
size_t gbToUnits(const char* gb, unsigned short* uni, size_t len)
{
    if (len > 0)
        std::memset(uni, 0, len * sizeof(unsigned short));
    const unsigned char* s = reinterpret_cast<const unsigned char*>(gb);
    size_t remaining = std::strlen(gb);
    size_t written = 0;
    while (remaining > 0 && written < len) {
        unsigned char c = *s;
        if (c < 0x80) {
            uni[written++] = c;
            ++s;
            --remaining;
            continue;
        }
        size_t used = decodeInText(s, remaining, &uni[written++]);
        s += used;
        remaining -= used;
    }
    return written;
}

} // namespace

int char2uni(const unsigned char* s, int n, unsigned short* wc)
{
    if (n < 1)
        return -1;
    if (n == 1) {
        *wc = singleByteUnit(s[0]);
        return 1;
    }
    if (isLead(s[0]) && s[1] != 0) {
        *wc = decodePair(s[0], s[1]);
        return *wc != 0 ? 2 : -1;
    }
    *wc = singleByteUnit(s[0]);
    return 1;
}

int uni2char(unsigned short wc, unsigned char* out, int n)
{
    if (n < 1)
        return -1;
    if (wc >= 0x0001 && wc <= 0x00FF) {
        out[0] = static_cast<unsigned char>(wc);
        return 1;
    }
    unsigned char row = Gbk::encodeRowOf[static_cast<unsigned char>(wc >> 8)];
    if (row != 0) {
        unsigned short code = Gbk::encodeRows[row][static_cast<unsigned char>(wc)];
        if (code != 0) {
            if (n < 2)
                return -1;
            out[0] = static_cast<unsigned char>(code >> 8);
            out[1] = static_cast<unsigned char>(code);
            return 2;
        }
        // No code: clear what the room allows, never more.
        out[0] = 0;
        if (n >= 2)
            out[1] = 0;
    }
    return -1;
}

int Gb2312ToUni(char* gb, unsigned short* uni, int len)
{
    if (gb == nullptr || uni == nullptr)
        return 0;
    return static_cast<int>(gbToUnits(gb, uni, len > 0 ? static_cast<size_t>(len) : 0));
}

int UniTGb2312(unsigned short* uni, int count, char* gb, int len)
{
    if (len > 0)
        std::memset(gb, 0, static_cast<size_t>(len));
    // Bytes may be written up to, not including, the last byte of the buffer,
    // which keeps the terminator. The write position runs along: the bytes
    // written are never zero, so it is always the end of the text.
    const long long limit = static_cast<long long>(len) - 1;
    long long pos = 0;
    int converted = 0;
    while (converted < count && uni[converted] != 0) {
        unsigned short wc = uni[converted];
        if (wc <= 0x00FF) {
            if (pos + 1 > limit)
                break;
            gb[pos++] = static_cast<char>(wc);
        } else {
            unsigned short code = encodeUnit(wc);
            if (code != 0) {
                if (pos + 2 > limit)
                    break;
                gb[pos] = static_cast<char>(code >> 8);
                gb[pos + 1] = static_cast<char>(code & 0xFF);
                pos += 2;
            }
        }
        ++converted;
    }
    return converted;
}

int utf8_mbtowc(unsigned short* wc, const unsigned char* s, int n)
{
    const uint32_t c = s[0];
    uint32_t value = c;
    int k = 0;
    for (const Utf8Form* t = utf8Forms; t->leadMask != 0; ++t) {
        ++k;
        if ((c & t->leadMask) == t->leadValue) {
            value &= t->largest;
            if (value < t->smallest)
                return -1;
            *wc = static_cast<unsigned short>(value);
            return k;
        }
        if (n <= k)
            return -1;
        uint32_t b = s[k] ^ 0x80u;
        if (b & 0xC0u)
            return -1;
        value = (value << 6) | b;
    }
    return -1;
}

int utf8_mbstowcs(unsigned short* out, const unsigned char* s, int n)
{
    unsigned short* o = out;
    while (*s != 0 && n >= 1) {
        uint32_t c = *s;
        if (c < 0x80) {
            *o++ = static_cast<unsigned short>(c);
            ++s;
            --n;
            continue;
        }
        // The common forms inline; everything else through utf8_mbtowc.
        if ((c & 0xF0) == 0xE0 && n >= 3 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
            uint32_t v = ((c & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3Fu);
            if (v >= 0x800) {
                *o++ = static_cast<unsigned short>(v);
                s += 3;
                n -= 3;
                continue;
            }
        }
        int used = utf8_mbtowc(o, s, n);
        if (used == -1) {
            ++s;
            --n;
        } else {
            ++o;
            s += used;
            n -= used;
        }
    }
    return static_cast<int>(o - out);
}

int utf8_wctomb(unsigned char* s, unsigned short wc, int n)
{
    if (s == nullptr)
        return 0;
    const uint32_t value = wc;
    int k = 0;
    for (const Utf8Form* t = utf8Forms; t->leadMask != 0 && n != 0; ++t, --n) {
        ++k;
        if (value <= t->largest) {
            uint32_t shift = t->shift;
            *s = static_cast<unsigned char>(t->leadValue | (value >> shift));
            while (shift > 0) {
                shift -= 6;
                *++s = static_cast<unsigned char>(0x80 | ((value >> shift) & 0x3F));
            }
            return k;
        }
    }
    return -1;
}

namespace {

// utf8_wcstombs with the forms of a 16-bit unit written out: a form that
// does not fit in the room left writes nothing and takes one byte of the room,
// so that a later shorter character may still fit.
inline size_t unitsToUtf8(unsigned char* out, const unsigned short* w, long long n)
{
    unsigned char* o = out;
    for (; *w != 0 && n >= 1; ++w) {
        uint32_t u = *w;
        if (u < 0x80) {
            *o++ = static_cast<unsigned char>(u);
            n -= 1;
        } else if (u < 0x800) {
            if (n >= 2) {
                o[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
                o[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                o += 2;
                n -= 2;
            } else {
                n -= 1;
            }
        } else {
            if (n >= 3) {
                o[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
                o[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
                o[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                o += 3;
                n -= 3;
            } else {
                n -= 1;
            }
        }
    }
    return static_cast<size_t>(o - out);
}

} // namespace

int utf8_wcstombs(unsigned char* out, const unsigned short* w, int n)
{
    return static_cast<int>(unitsToUtf8(out, w, n));
}

// Gb2312TUtf8 is Gb2312ToUni followed by utf8_wcstombs; utf8TGb2312 is
// utf8_mbstowcs followed by UniTGb2312. Both run in one pass here, without the
// buffer of units between the two steps, and give the same results.

int Gb2312TUtf8(char* gb, unsigned char* utf8, int len)
{
    if (utf8 == nullptr || gb == nullptr)
        return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(gb);
    if (*s == 0)
        return 0;
    unsigned char* o = utf8;
    long long n = len;
    // While there is room for the longest form, every character fits.
    while (n >= 3) {
        uint32_t c = s[0];
        if (c < 0x80) {
            if (c == 0)
                break;
            *o++ = static_cast<unsigned char>(c);
            ++s;
            --n;
            continue;
        }
        unsigned short wc;
        s += decodeInText(s, s[1] != 0 ? 2 : 1, &wc);
        uint32_t u = wc;
        if (u < 0x800) {
            o[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
            o[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            o += 2;
            n -= 2;
        } else {
            o[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
            o[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            o[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            o += 3;
            n -= 3;
        }
    }
    // The last bytes of room: a character that does not fit writes nothing
    // and takes one byte of the room.
    while (n >= 1 && *s != 0) {
        unsigned short wc[2] = {0, 0};
        s += decodeInText(s, s[1] != 0 ? 2 : 1, &wc[0]);
        size_t k = unitsToUtf8(o, wc, n);
        o += k;
        n -= k != 0 ? static_cast<long long>(k) : 1;
    }
    size_t written = static_cast<size_t>(o - utf8);
    // The rest of the buffer is zero, which ends the text when it is shorter
    // than the buffer.
    if (static_cast<long long>(written) < len)
        std::memset(o, 0, static_cast<size_t>(len) - written);
    return static_cast<int>(written);
}

int utf8TGb2312(unsigned char* utf8, char* gb, int inLen, int gbLen)
{
    if (utf8 == nullptr || gb == nullptr)
        return 0;
    const unsigned char* s = utf8;
    if (*s == 0)
        return 0;
    if (gbLen > 0)
        std::memset(gb, 0, static_cast<size_t>(gbLen));
    const long long limit = static_cast<long long>(gbLen) - 1;
    long long pos = 0;
    int converted = 0;
    long long n = inLen;
    while (*s != 0 && n >= 1) {
        // Decode one unit as utf8_mbstowcs does: invalid bytes are skipped
        // one by one.
        uint32_t c = *s;
        uint32_t u;
        if (c < 0x80) {
            u = c;
            ++s;
            --n;
        } else if ((c & 0xF0) == 0xE0 && n >= 3 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 &&
                   (((c & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6)) >= 0x800) {
            u = ((c & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3Fu);
            s += 3;
            n -= 3;
        } else {
            unsigned short wc;
            int used = utf8_mbtowc(&wc, s, n > 6 ? 6 : static_cast<int>(n));
            if (used == -1) {
                ++s;
                --n;
                continue;
            }
            u = wc;
            s += used;
            n -= used;
        }
        // Encode it as UniTGb2312 does: a zero unit ends the text, a unit
        // without a code is passed over, and the terminator keeps its byte.
        if (u == 0)
            break;
        if (u <= 0xFF) {
            if (pos + 1 > limit)
                break;
            gb[pos++] = static_cast<char>(u);
        } else {
            unsigned short code = encodeUnit(static_cast<unsigned short>(u));
            if (code != 0) {
                if (pos + 2 > limit)
                    break;
                gb[pos] = static_cast<char>(code >> 8);
                gb[pos + 1] = static_cast<char>(code & 0xFF);
                pos += 2;
            }
        }
        ++converted;
    }
    return converted;
}

unsigned short GetUnicodeFromUtf8(const char* s, int* len)
{
    *len = 0;
    unsigned value = 0;
    int pending = 0;
    unsigned char b;
    for (;; ++s) {
        b = static_cast<unsigned char>(*s);
        if (b == 0)
            break;
        if (b < 0x80) {
            if (pending == 0) {
                *len = 1;
                value = b;
            }
            break;
        }
        if (b >= 0xF0)
            break;
        if (b >= 0xE0) {
            if (pending != 0)
                break;
            *len = 3;
            value |= (b & 0x0Fu) << 12;
            pending = 2;
        } else if (b >= 0xC0) {
            if (pending != 0)
                break;
            *len = 2;
            value |= (b & 0x1Fu) << 6;
            pending = 1;
        } else {
            if (pending == 0)
                break;
            if (pending == 1) {
                value |= b & 0x3Fu;
                break;
            }
            value |= (b & 0x3Fu) << 6;
            pending = 1;
        }
    }
    return b == 0 ? 0 : static_cast<unsigned short>(value);
}

} // namespace Utils
} // namespace Olvex
