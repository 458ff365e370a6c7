// Character-set conversion: every function of Charset.h on arbitrary bytes and
// units, with output buffers of exactly the size the result needs, and
// shorter or longer ones, each allocated to exactly the size the call is
// given, against a model of the documented algorithms. The model's GBK
// tables come from glibc's iconv ("GBK"); the library's one-way entries (a
// unit without a code of its own given the code of a related character) are
// checked against iconv when the tables are built.
#include "Zarorove/Utils/Charset.h"

#include "fuzz/FuzzSupport.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Olvex::Utils;

namespace {

// Runs one conversion function per fuzzer input and compares its return value and output buffer
// with a model written here. The first byte of the input, modulo 11, picks the check, and the
// check draws its lengths, rooms and text from the bytes that follow. The GBK side of the model
// reads two lookup tables, built once and shared by all checks; building them already tests
// uni2char over the units above U+00FF. The UTF-8 side works from a table of sequence forms
// instead. Several checks run the model twice, first with ample room to learn the size needed,
// then with the room really given.
typedef std::basic_string<unsigned short> Units;

// ---- tables ------------------------------------------------------------------------------

struct Tables {
    // Indexed by raw byte values, so any pair can be looked up without a range test; pairs that
    // iconv rejects stay 0.
    unsigned short decode[256][256] = {}; // unit of a two-byte code, 0 for none
    // Units up to U+00FF and the surrogates stay 0; gbkOf handles the former before it looks here.
    unsigned short encode[65536] = {};    // code (lead << 8 | trail) of a unit above U+00FF, 0 for none
};

// Converts one character. outLen is the room on entry and the number of bytes written on return,
// and it changes only on success.
bool iconvOne(iconv_t cd, const char* in, size_t inLen, char* out, size_t& outLen) {
    // The call with null buffers puts the descriptor back in its initial state, so a conversion
    // that failed before cannot affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    char* dst = out;
    size_t left = outLen;
    if (iconv(cd, &src, &inLen, &dst, &left) == static_cast<size_t>(-1) || inLen != 0)
        return false;
    outLen -= left;
    return true;
}

// Asked only when uni2char gives a two-byte code where iconv gives none; such a unit outside these
// ranges stops the run while the tables are built.
bool inOneWayRanges(unsigned u) {
    return (u >= 0x0100 && u <= 0x01DB) || u == 0x203E || u == 0x2218 || u == 0x223C ||
           (u >= 0x3192 && u <= 0x32B0) || (u >= 0xF900 && u <= 0xFA2D);
}

const Tables& tables() {
    // The static initializer runs on the first call only. The tables are never deleted and stay
    // valid for the life of the process.
    static const Tables* t = [] {
        Tables* t = new Tables;
        iconv_t toUnits = iconv_open("UCS-2LE", "GBK");
        iconv_t toGbk = iconv_open("GBK", "UCS-2LE");
        FUZZ_CHECK(toUnits != reinterpret_cast<iconv_t>(-1) && toGbk != reinterpret_cast<iconv_t>(-1),
                   std::string("iconv has no GBK"));
        // This loop has to finish before the next one, which looks up in decode the character that
        // a one-way code belongs to.
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                char out[8];
                size_t n = sizeof out;
                // The unit arrives with its low byte first: the pair B0 A1 gives the bytes 4A 55,
                // stored as U+554A.
                if (iconvOne(toUnits, in, 2, out, n) && n == 2)
                    t->decode[lead][trail] = static_cast<unsigned short>(
                        static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
            }
        for (unsigned u = 0x100; u <= 0xFFFF; ++u) {
            // Surrogates are not characters of their own, so they get no code here; checkUni2char
            // then expects -1 for them.
            if (u >= 0xD800 && u <= 0xDFFF)
                continue;
            const char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
            char out[8];
            size_t n = sizeof out;
            unsigned char mine[2] = {0, 0};
            const int r = uni2char(static_cast<unsigned short>(u), mine, 2);
            // Any result other than two bytes becomes code 0, so an entry that the library lacks
            // fails the comparison with iconv just as a wrong code does.
            const unsigned code = r == 2 ? static_cast<unsigned>(mine[0] << 8 | mine[1]) : 0;
            if (iconvOne(toGbk, in, 2, out, n) && n == 2) {
                const unsigned expected = static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]);
                FUZZ_CHECK(code == expected, "U+" + std::to_string(u) + ": the code iconv gives");
                t->encode[u] = static_cast<unsigned short>(expected);
            } else if (r == 2) {
                // A one-way entry: the code of another character, in the
                // documented ranges, outside the private-use area.
                const unsigned short target = t->decode[mine[0]][mine[1]];
                // The code must decode to some other character, which rules out a code that
                // decodes to nothing, to the unit itself or to the private-use area.
                FUZZ_CHECK(inOneWayRanges(u) && target != 0 && target != u &&
                               !(target >= 0xE000 && target <= 0xF8FF),
                           "unexpected one-way entry U+" + std::to_string(u));
                // For one-way units the model takes over the library's own code, as iconv has none
                // to compare with.
                t->encode[u] = static_cast<unsigned short>(code);
            } else {
                // With no two-byte code from either side, the only accepted answer is -1; a result
                // of 0 or 1 is an error too.
                FUZZ_CHECK(r == -1, "uni2char of U+" + std::to_string(u) + " gave " + std::to_string(r));
            }
        }
        iconv_close(toUnits);
        iconv_close(toGbk);
        return t;
    }();
    return *t;
}

// ---- the model ----------------------------------------------------------------------------

bool isLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
// 0x7F and 0xFF are not trail bytes. gbToUnits uses this to decide how far to move past a pair
// without a mapping.
bool isTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }
// The byte 0x80 alone is the euro sign, and every other byte is the unit of the same value. gbkOf
// does not mirror this: it turns U+0080 into the byte 0x80 and looks U+20AC up in the table.
unsigned short singleByte(unsigned char b) { return b == 0x80 ? 0x20AC : b; }

// Gb2312ToUni with unlimited room: a pair without a mapping gives U+FFFD and
// takes two bytes when its second is a trail byte, else one.
Units gbToUnits(const std::string& gb, size_t len) {
    Units out;
    const size_t n = gb.size();
    // len counts units, not bytes; ~size_t(0) as len converts the whole text.
    for (size_t i = 0; i < n && out.size() < len;) {
        const unsigned char c = static_cast<unsigned char>(gb[i]);
        // A lead byte at the very end has no partner and is taken as a single byte, so a final
        // 0x81 gives U+0081.
        if (isLead(c) && i + 1 < n) {
            const unsigned char t = static_cast<unsigned char>(gb[i + 1]);
            const unsigned short v = tables().decode[c][t];
            out += v ? v : static_cast<unsigned short>(0xFFFD);
            // The condition groups as (v || isTrail(t)). After 81 30 the output is U+FFFD and only
            // 81 is consumed, because 30 is no trail byte; the next round reads it as the digit 0.
            i += v || isTrail(t) ? 2 : 1;
        } else {
            out += singleByte(c);
            ++i;
        }
    }
    return out;
}

// The GBK bytes of one unit ("" for none); units up to U+00FF are one byte.
std::string gbkOf(unsigned short u) {
    // Unit 0 is left out and ends up with the empty string, since its code below is 0 as well.
    if (u >= 1 && u <= 0xFF)
        return std::string(1, static_cast<char>(u));
    const unsigned short code = u > 0xFF ? tables().encode[u] : 0;
    if (!code)
        return std::string();
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// UniTGb2312: the bytes and the units converted.
std::string unitsToGb(const Units& units, long long count, long long len, int& converted) {
    std::string out;
    converted = 0;
    // Three things end the conversion: a zero unit, the count, or lack of room, which is tested
    // further down.
    for (size_t i = 0; i < units.size() && units[i] != 0 && converted < count; ++i) {
        const std::string b = gbkOf(units[i]);
        if (b.empty()) { // passed over, and counted
            ++converted;
            continue;
        }
        // One byte is kept for the terminator, and a character is never split. With len 4 and two
        // double-byte characters the first fits in the 3 usable bytes, the second would need 4,
        // and converted stays 1. The signed comparison also covers a len of 0 or less.
        if (static_cast<long long>(out.size() + b.size()) > len - 1)
            break;
        out += b;
        ++converted;
    }
    return out;
}

// One UTF-8 sequence length. A first byte c has this form when (c & mask) == lead; shift is how
// far the bits of the first byte lie above the low end of the value. largest serves both as the
// upper bound and as the mask that strips the lead marker, and smallest is the least value that
// needs this length.
struct Form {
    uint32_t mask, lead, shift, largest, smallest;
};
// The row index is the sequence length minus one. The five- and six-byte forms are included, so
// mbtowc accepts them as well.
const Form kForms[6] = {{0x80, 0x00, 0, 0x7F, 0},
                        {0xE0, 0xC0, 6, 0x7FF, 0x80},
                        {0xF0, 0xE0, 12, 0xFFFF, 0x800},
                        {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
                        {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000},
                        {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000}};

// Returns the number of bytes used, or -1 with wc left alone. The lead byte goes into value whole,
// and its marker bits are masked off once the form is known: C3 A9 gives 30E9, and masking with
// 7FF leaves E9. s[0] is read whatever n is, so the caller must supply at least one byte.
int mbtowc(const unsigned char* s, long long n, unsigned short& wc) {
    const uint32_t c = s[0];
    uint32_t value = c;
    for (int k = 1; k <= 6; ++k) {
        const Form& f = kForms[k - 1];
        if ((c & f.mask) == f.lead) {
            value &= f.largest;
            // Rejects a value written in more bytes than it needs: C0 80 masks to 0, which is
            // below 80.
            if (value < f.smallest)
                return -1;
            // Only the low 16 bits are kept, so F0 9F 98 80, the character U+1F600, gives the unit
            // F600 and still counts as 4 bytes.
            wc = static_cast<unsigned short>(value);
            return k;
        }
        // Form k needs k bytes, so the next byte is read only when k is below n. An ASCII first
        // byte has already matched by then, and gives 1 even for n == 0.
        if (n <= k)
            return -1;
        const uint32_t b = s[k];
        if (b < 0x80 || b > 0xBF)
            return -1;
        value = value << 6 | (b - 0x80);
    }
    // Reached when the first byte starts no form, as with 0xFE, and six continuation bytes follow
    // it.
    return -1;
}

Units mbstowcs(const std::string& text, long long n) {
    Units out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.c_str());
    // n may exceed the text: the terminator stops this loop, and inside a sequence mbtowc rejects
    // it as a continuation byte.
    while (*s != 0 && n >= 1) {
        unsigned short wc = 0;
        const int used = *s < 0x80 ? (wc = *s, 1) : mbtowc(s, n, wc);
        if (used < 0) {
            // An invalid sequence costs only its first byte, and decoding resumes at the next one:
            // C3 41 drops C3 and yields the letter A.
            ++s;
            --n;
        } else {
            out += wc;
            s += used;
            n -= used;
        }
    }
    return out;
}

std::string wctomb(unsigned short wc, long long n, int& result) {
    // n falls by one with each longer form, so it reaches 0 exactly when form k needs more bytes
    // than there are. For U+20AC with n 2 that happens at k 3 and the result is -1; with n 3 the
    // bytes are E2 82 AC. n must not be negative, because only 0 is tested.
    for (int k = 1; k <= 6; ++k, --n) {
        if (n == 0) {
            result = -1;
            return std::string();
        }
        const Form& f = kForms[k - 1];
        if (wc <= f.largest) {
            std::string out(1, static_cast<char>(f.lead | (wc >> f.shift)));
            for (int shift = static_cast<int>(f.shift) - 6; shift >= 0; shift -= 6)
                out += static_cast<char>(0x80 | ((wc >> shift) & 0x3F));
            result = k;
            return out;
        }
    }
    // A 16-bit unit fits the third form at the latest, so the loop has always returned before this
    // point.
    result = -1;
    return std::string();
}

std::string wcstombs(const Units& w, long long n) {
    std::string out;
    for (size_t i = 0; i < w.size() && w[i] != 0 && n >= 1; ++i) {
        int r = 0;
        const std::string b = wctomb(w[i], n, r);
        if (r < 0) {
            // A unit that does not fit writes nothing but still uses up one byte of room, and the
            // next unit is tried. With n 2, U+20AC fails, n becomes 1, and a following letter A is
            // still written.
            --n;
        } else {
            out += b;
            n -= r;
        }
    }
    return out;
}

// GetUnicodeFromUtf8 by the forms of its first byte: an ASCII byte is itself;
// a two- or three-byte lead gathers the continuation bytes that follow, and
// anything else after it (an ASCII byte, a lead, a byte from 0xF0) ends the
// character with the bits gathered so far, while the terminator gives 0.
unsigned short getUnicode(const std::string& text, int& len) {
    // Reading past the end gives 0, the same as the terminator of the library's text.
    auto at = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = at(0);
    len = 0;
    if (lead == 0 || (lead >= 0x80 && lead < 0xC0) || lead >= 0xF0)
        return 0;
    if (lead < 0x80) {
        len = 1;
        return static_cast<unsigned short>(lead);
    }
    const int continuations = lead >= 0xE0 ? 2 : 1;
    // The length comes from the lead byte alone, before any continuation is looked at. A lone E4
    // therefore gives the value 0 with a length of 3.
    len = continuations + 1;
    unsigned value = continuations == 2 ? (lead & 0x0F) << 12 : (lead & 0x1F) << 6;
    for (int k = 1; k <= continuations; ++k) {
        const unsigned b = at(static_cast<size_t>(k));
        if (b == 0)
            return 0;
        // The bits gathered so far stay in value: E4 41 gives 0x4000, again with a length of 3.
        if (b < 0x80 || b >= 0xC0)
            break;
        value |= (b & 0x3F) << (6 * (continuations - k));
    }
    return static_cast<unsigned short>(value);
}

// ---- helpers ------------------------------------------------------------------------------

template <typename T> std::unique_ptr<T[]> exactly(long long n) {
    // A size of 0 or less gives an array of no elements, in which any access is out of bounds. The
    // elements are not initialized, so a check that compares bytes the library may leave alone has
    // to fill them first.
    return std::unique_ptr<T[]>(new T[n > 0 ? static_cast<size_t>(n) : 0]);
}

// Used for failure messages only; a unit prints as four digits and a blank, which fits the 8-byte
// buffer.
std::string hexUnits(const Units& u) {
    std::string s;
    char b[8];
    for (unsigned short c : u) {
        std::snprintf(b, sizeof b, "%04X ", c);
        s += b;
    }
    return s;
}

// A room near `needed`, chosen by `r`: exactly it, a little less, a little
// more, or a small one.
long long roomNear(uint8_t r, long long needed) {
    // The low two bits choose the kind of room and the upper six the distance. For r 13 the kind
    // is 1 and the distance 3, so the result is needed - 4. It can be negative; the checks pass
    // such a length on to the library, and exactly() then allocates nothing.
    switch (r & 3) {
    case 0:
        return needed;
    case 1:
        return needed - 1 - (r >> 2) % 4;
    case 2:
        return needed + 1 + (r >> 2) % 3;
    default:
        return (r >> 2) % 8;
    }
}

Units unitsOf(const std::string& bytes) {
    Units u;
    // High byte first, so 4E 2D becomes U+4E2D; an odd last byte is dropped. Zero units may turn
    // up anywhere and end the text early for the conversions.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        u += static_cast<unsigned short>(static_cast<unsigned char>(bytes[i]) << 8 |
                                         static_cast<unsigned char>(bytes[i + 1]));
    return u;
}

// ---- the checks -------------------------------------------------------------------------

void checkChar2uni(FuzzSupport::Input& in) {
    const int n = static_cast<int>(in.byte() % 5) - 1; // -1 to 3
    std::string bytes = in.rest().substr(0, 3);
    // The function may read n bytes; with fewer given, the rest are 0.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    // At least one byte is allocated even for n below 1, because s[0] is read further down.
    auto s = exactly<unsigned char>(static_cast<long long>(bytes.size()));
    std::memcpy(s.get(), bytes.data(), bytes.size());
    // A marker value that shows whether wc was written: it must survive when n is below 1.
    unsigned short wc = 0x1234;
    const int r = char2uni(s.get(), n, &wc);
    const unsigned char c = s[0];
    if (n < 1) {
        FUZZ_CHECK(r == -1 && wc == 0x1234, "char2uni with n < 1");
    } else if (n >= 2 && isLead(c) && s[1] != 0) {
        // A pair without a mapping must return -1 and also set wc to 0, which is why wc is
        // compared with v in both cases.
        const unsigned short v = tables().decode[c][s[1]];
        FUZZ_CHECK(r == (v ? 2 : -1) && wc == v, "char2uni of a pair");
    } else {
        FUZZ_CHECK(r == 1 && wc == singleByte(c), "char2uni of one byte");
    }
}

void checkUni2char(FuzzSupport::Input& in) {
    const int n = in.byte() % 4 - 1; // -1 to 2
    const unsigned short wc = static_cast<unsigned short>(in.u32() >> 16);
    auto out = exactly<unsigned char>(n);
    const int r = uni2char(wc, out.get(), n);
    const std::string expected = gbkOf(wc);
    // Failure is expected for no room, for a unit without a code, and for a two-byte code with
    // room for one byte.
    if (n < 1 || expected.empty() || static_cast<int>(expected.size()) > n)
        FUZZ_CHECK(r == -1, "uni2char(" + std::to_string(wc) + ", " + std::to_string(n) + ") gave " + std::to_string(r));
    else
        FUZZ_CHECK(r == static_cast<int>(expected.size()) && std::memcmp(out.get(), expected.data(), expected.size()) == 0,
                   "uni2char(" + std::to_string(wc) + ")");
}

void checkGb2312ToUni(FuzzSupport::Input& in) {
    const uint8_t roomByte = in.byte();
    std::string gb = in.rest();
    gb = gb.substr(0, gb.find('\0'));
    // The first model run has no limit and only measures; the second, below, uses the room that
    // the library is given.
    const long long len = roomNear(roomByte, static_cast<long long>(gbToUnits(gb, ~size_t(0)).size()));
    auto uni = exactly<unsigned short>(len);
    const FuzzSupport::HeapText heap(gb);
    const int r = Gb2312ToUni(heap, uni.get(), static_cast<int>(len));
    const Units expected = gbToUnits(gb, len > 0 ? static_cast<size_t>(len) : 0);
    FUZZ_CHECK(r == static_cast<int>(expected.size()), "Gb2312ToUni count " + std::to_string(r));
    // The whole buffer is compared: the units after the converted ones must be 0 up to len.
    for (long long i = 0; i < len; ++i) {
        const unsigned short want = i < static_cast<long long>(expected.size()) ? expected[static_cast<size_t>(i)] : 0;
        FUZZ_CHECK(uni[static_cast<size_t>(i)] == want, "Gb2312ToUni of " + FuzzSupport::quoted(gb) + " gave " +
                                                            hexUnits(Units(uni.get(), static_cast<size_t>(len))) +
                                                            ", expected " + hexUnits(expected));
    }
    unsigned short unit = 0;
    FUZZ_CHECK(Gb2312ToUni(nullptr, &unit, 1) == 0 && Gb2312ToUni(heap, nullptr, 1) == 0, "null arguments");
}

void checkUniTGb2312(FuzzSupport::Input& in) {
    const uint8_t roomByte = in.byte();
    const uint8_t countByte = in.byte();
    Units units = unitsOf(in.rest());
    units += static_cast<unsigned short>(0);
    // An odd byte passes the full number of units, terminator included; otherwise the count is 0
    // to 15 and may exceed the text, which then ends at the appended zero unit.
    const long long count = countByte & 1 ? static_cast<long long>(units.size()) : countByte >> 4;
    int all = 0;
    const std::string full = unitsToGb(units, count, 1LL << 40, all);
    // The added byte is for the terminator that unitsToGb keeps room for, so the exact room is
    // just enough for the full text.
    const long long len = roomNear(roomByte, static_cast<long long>(full.size()) + 1);
    auto gb = exactly<char>(len);
    const int r = UniTGb2312(&units[0], static_cast<int>(count), gb.get(), static_cast<int>(len));
    int converted = 0;
    const std::string expected = unitsToGb(units, count, len, converted);
    FUZZ_CHECK(r == converted, "UniTGb2312 converted " + std::to_string(r) + ", expected " + std::to_string(converted));
    for (long long i = 0; i < len; ++i) {
        const char want = i < static_cast<long long>(expected.size()) ? expected[static_cast<size_t>(i)] : '\0';
        FUZZ_CHECK(gb[static_cast<size_t>(i)] == want, "UniTGb2312 of " + hexUnits(units) + " into " +
                                                           std::to_string(len) + " bytes");
    }
}

void checkMbtowc(FuzzSupport::Input& in) {
    const long long n = in.byte() % 8;
    std::string bytes = in.rest();
    // The buffer holds n bytes, or one for n == 0, since the first byte is read even then.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    auto s = exactly<unsigned char>(static_cast<long long>(bytes.size()));
    std::memcpy(s.get(), bytes.data(), bytes.size());
    // Both units start with the same marker, so their equality also proves that a failed call
    // leaves the unit untouched.
    unsigned short wc = 0x1234, want = 0x1234;
    const int r = utf8_mbtowc(&wc, s.get(), static_cast<int>(n));
    const int expected = mbtowc(s.get(), n, want);
    FUZZ_CHECK(r == expected && wc == want, "utf8_mbtowc of " + FuzzSupport::quoted(bytes) + " gave " +
                                                std::to_string(r) + ", expected " + std::to_string(expected));
}

void checkMbstowcs(FuzzSupport::Input& in) {
    const uint8_t shape = in.byte();
    std::string text = in.rest();
    text = text.substr(0, text.find('\0'));
    // The length is the whole text or up to 7 bytes less, which can cut a sequence in two or go
    // below 0 for a short text.
    const long long n = shape & 1 ? static_cast<long long>(text.size()) : static_cast<long long>(text.size()) - (shape >> 1) % 8;
    const Units expected = mbstowcs(text, n);
    // Room for exactly the units it must write.
    auto out = exactly<unsigned short>(static_cast<long long>(expected.size()));
    const FuzzSupport::HeapText heap(text);
    const int r = utf8_mbstowcs(out.get(), reinterpret_cast<const unsigned char*>(heap.get()), static_cast<int>(n));
    FUZZ_CHECK(r == static_cast<int>(expected.size()) && Units(out.get(), expected.size()) == expected,
               "utf8_mbstowcs of " + FuzzSupport::quoted(text) + " gave " + std::to_string(r) + " units, expected " +
                   hexUnits(expected));
}

void checkWctomb(FuzzSupport::Input& in) {
    const long long n = in.byte() % 5;
    const unsigned short wc = static_cast<unsigned short>(in.u32() >> 16);
    auto s = exactly<unsigned char>(n);
    int expected = 0;
    const std::string bytes = wctomb(wc, n, expected);
    const int r = utf8_wctomb(s.get(), wc, static_cast<int>(n));
    // On failure the buffer is not compared, as it may be shorter than the character needs.
    FUZZ_CHECK(r == expected && (r < 0 || std::memcmp(s.get(), bytes.data(), bytes.size()) == 0),
               "utf8_wctomb(" + std::to_string(wc) + ", " + std::to_string(n) + ") gave " + std::to_string(r));
    FUZZ_CHECK(utf8_wctomb(nullptr, wc, 3) == 0, "utf8_wctomb of a null buffer");
}

void checkWcstombs(FuzzSupport::Input& in) {
    const uint8_t roomByte = in.byte();
    Units units = unitsOf(in.rest());
    units += static_cast<unsigned short>(0);
    const long long n = roomNear(roomByte, static_cast<long long>(wcstombs(units, 1LL << 40).size()));
    const std::string expected = wcstombs(units, n);
    auto out = exactly<unsigned char>(n);
    // A heap copy of exactly the units and their terminator, so that a read beyond the terminator
    // leaves the allocation.
    std::unique_ptr<unsigned short[]> w(new unsigned short[units.size()]);
    std::copy(units.begin(), units.end(), w.get());
    const int r = utf8_wcstombs(out.get(), w.get(), static_cast<int>(n));
    // Only the bytes counted in the result are compared; nothing is asserted about the rest of the
    // buffer.
    FUZZ_CHECK(r == static_cast<int>(expected.size()) && std::memcmp(out.get(), expected.data(), expected.size()) == 0,
               "utf8_wcstombs of " + hexUnits(units) + " into " + std::to_string(n) + " bytes gave " +
                   std::to_string(r) + ", expected " + std::to_string(expected.size()));
}

void checkGb2312TUtf8(FuzzSupport::Input& in) {
    const uint8_t roomByte = in.byte();
    std::string gb = in.rest();
    gb = gb.substr(0, gb.find('\0'));
    // Each unit takes at least one byte of text, so this limit never cuts the conversion short.
    const Units units = gbToUnits(gb, gb.size() + 1);
    const long long len = roomNear(roomByte, static_cast<long long>(wcstombs(units, 1LL << 40).size()));
    const std::string expected = gb.empty() ? std::string() : wcstombs(units, len);
    auto out = exactly<unsigned char>(len);
    // The test is needed because len can be negative, which as a size_t would be a huge count. The
    // filler tells bytes left alone from bytes set to zero.
    if (len > 0)
        std::memset(out.get(), 0x55, static_cast<size_t>(len));
    const FuzzSupport::HeapText heap(gb);
    const int r = Gb2312TUtf8(heap, out.get(), static_cast<int>(len));
    FUZZ_CHECK(r == static_cast<int>(expected.size()), "Gb2312TUtf8 of " + FuzzSupport::quoted(gb) + " into " +
                                                           std::to_string(len) + " bytes gave " + std::to_string(r) +
                                                           ", expected " + std::to_string(expected.size()));
    for (long long i = 0; i < len; ++i) {
        // An empty text writes nothing; otherwise the rest is zero-filled.
        const unsigned char want = gb.empty()                                   ? 0x55
                                   : i < static_cast<long long>(expected.size()) ? static_cast<unsigned char>(expected[static_cast<size_t>(i)])
                                                                                : 0;
        FUZZ_CHECK(out[static_cast<size_t>(i)] == want, "Gb2312TUtf8 of " + FuzzSupport::quoted(gb) + " byte " +
                                                            std::to_string(i));
    }
    FUZZ_CHECK(Gb2312TUtf8(nullptr, out.get(), static_cast<int>(len)) == 0 && Gb2312TUtf8(heap, nullptr, 5) == 0,
               "Gb2312TUtf8 with a null text");
}

void checkUtf8TGb2312(FuzzSupport::Input& in) {
    const uint8_t roomByte = in.byte();
    const uint8_t inShape = in.byte();
    std::string text = in.rest();
    text = text.substr(0, text.find('\0'));
    // The shorter choice ranges from 0 to 15 and may lie beyond the end of the text, where the
    // terminator stops both conversions.
    const long long inLen = inShape & 1 ? static_cast<long long>(text.size()) : (inShape >> 1) % 16;
    const Units units = mbstowcs(text, inLen);
    int all = 0;
    const long long count = static_cast<long long>(units.size());
    const long long gbLen = roomNear(roomByte, static_cast<long long>(unitsToGb(units, count, 1LL << 40, all).size()) + 1);
    int converted = 0;
    // For an empty text converted keeps its 0, and the loop below expects the filler to be
    // untouched.
    const std::string expected = text.empty() ? std::string() : unitsToGb(units, count, gbLen, converted);
    auto gb = exactly<char>(gbLen);
    if (gbLen > 0)
        std::memset(gb.get(), 0x55, static_cast<size_t>(gbLen));
    const FuzzSupport::HeapText heap(text);
    const int r = utf8TGb2312(reinterpret_cast<unsigned char*>(heap.get()), gb.get(), static_cast<int>(inLen),
                              static_cast<int>(gbLen));
    FUZZ_CHECK(r == converted, "utf8TGb2312 of " + FuzzSupport::quoted(text) + " (" + std::to_string(inLen) +
                                   " bytes) into " + std::to_string(gbLen) + " gave " + std::to_string(r) +
                                   ", expected " + std::to_string(converted));
    for (long long i = 0; i < gbLen; ++i) {
        const char want = text.empty()                                   ? '\x55'
                          : i < static_cast<long long>(expected.size()) ? expected[static_cast<size_t>(i)]
                                                                       : '\0';
        FUZZ_CHECK(gb[static_cast<size_t>(i)] == want, "utf8TGb2312 of " + FuzzSupport::quoted(text) + " byte " +
                                                           std::to_string(i));
    }
}

void checkGetUnicode(FuzzSupport::Input& in) {
    std::string text = in.rest();
    text = text.substr(0, text.find('\0'));
    // -7 is a length the model never gives, so a call that fails to set len is noticed even where
    // the expected length is 0.
    int len = -7, wantLen = 0;
    const FuzzSupport::HeapText heap(text);
    const unsigned short r = GetUnicodeFromUtf8(heap, &len);
    const unsigned short want = getUnicode(text, wantLen);
    FUZZ_CHECK(r == want && len == wantLen, "GetUnicodeFromUtf8 of " + FuzzSupport::quoted(text) + " gave " +
                                                std::to_string(r) + "/" + std::to_string(len) + ", expected " +
                                                std::to_string(want) + "/" + std::to_string(wantLen));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Called ahead of the choice so that the table checks run for every input, even one that picks
    // a check of UTF-8 alone.
    tables();
    FuzzSupport::Input in(data, size);
    switch (in.byte() % 11) {
    case 0: checkChar2uni(in); break;
    case 1: checkUni2char(in); break;
    case 2: checkGb2312ToUni(in); break;
    case 3: checkUniTGb2312(in); break;
    case 4: checkMbtowc(in); break;
    case 5: checkMbstowcs(in); break;
    case 6: checkWctomb(in); break;
    case 7: checkWcstombs(in); break;
    case 8: checkGb2312TUtf8(in); break;
    case 9: checkUtf8TGb2312(in); break;
    default: checkGetUnicode(in); break;
    }
    return 0;
}
