// Character-set conversion between GBK (code page 936) bytes, 16-bit Unicode
// code units (the Basic Multilingual Plane, no surrogate pairs) and UTF-8.
//
// The one-character functions report failure with -1; the string functions
// report how much they converted. Counts (n, len) are bytes or units as named
// and must not be negative; pointers must not be null unless a function says
// what it does with a null one. None of the functions keeps state: any thread
// may call them.
//
// Input texts are only read, also where a parameter is a pointer to non-const
// (gb of Gb2312ToUni and Gb2312TUtf8, uni of UniTGb2312, utf8 of utf8TGb2312).
// Each function says the most it writes to its output: no function writes
// beyond the room it is given, and only the functions that say so write a
// terminator.
//
// Characters without a mapping: a GBK pair without a mapping becomes U+FFFD
// in a text (Gb2312ToUni, Gb2312TUtf8); a unit without a GBK code is passed
// over, writing nothing (UniTGb2312, utf8TGb2312); invalid UTF-8 bytes are
// skipped one at a time (utf8_mbstowcs, utf8TGb2312).
#ifndef ZAROROVE_UTILS_CHARSET_H
#define ZAROROVE_UTILS_CHARSET_H

#include "Zarorove/Export.h"

namespace Olvex {
namespace Utils {

// Decodes one GBK character from s (n bytes available; s is only read) into
// *wc, the only unit it writes. Returns the bytes used (1 or 2), or -1: n < 1
// (*wc untouched), or a lead byte whose pair has no mapping (*wc = 0). A lead
// byte that is the last byte or stands before a zero byte decodes alone, to
// the unit of the same value; the byte 0x80 decodes to U+20AC.
ZAROROVE_API int char2uni(const unsigned char* s, int n, unsigned short* wc);

// Encodes the unit wc as GBK into out (n bytes of room): at most 2 bytes and
// never more than n, without a terminator. Units U+0001 to U+00FF are written
// as the byte of the same value. Returns the bytes written (1 or 2), or -1
// for a unit without a code (U+20AC among them), 0, or too little room; for a
// unit without a code, the bytes out[0] and (with n >= 2) out[1] may have
// been set to 0.
ZAROROVE_API int uni2char(unsigned short wc, unsigned char* out, int n);

// Decodes the zero-terminated GBK text gb into uni (room for len units,
// zero-filled first): at most len units, the terminator included, which is
// there only when fewer than len units were written (give len = the text's
// length + 1 for a terminated result). A pair without a mapping becomes
// U+FFFD, taking two bytes when its second byte is a GBK trail byte, else
// one. Returns the units written, not counting the terminator; 0 when gb or
// uni is null (nothing written).
ZAROROVE_API int Gb2312ToUni(char* gb, unsigned short* uni, int len);

// Encodes at most count units of the zero-terminated text uni into gb (len
// bytes, zero-filled first): at most len - 1 bytes of text and the
// terminator, always inside the buffer; the conversion stops before a
// character that does not fit whole. Units without a code are passed over,
// writing nothing, and count as converted. Returns the units converted (not
// bytes).
ZAROROVE_API int UniTGb2312(unsigned short* uni, int count, char* gb, int len);

// Decodes one UTF-8 character (forms of one to six bytes) from s (n bytes
// available; only read) into *wc, the only unit it writes; values above
// U+FFFF come back as their low 16 bits. Returns the bytes used, or -1 for an
// invalid, overlong or cut form (*wc untouched).
ZAROROVE_API int utf8_mbtowc(unsigned short* wc, const unsigned char* s, int n);

// Decodes at most n bytes of the zero-terminated UTF-8 text s (only read)
// into out, skipping invalid bytes one by one: at most n units, without a
// terminator. Returns the units written.
ZAROROVE_API int utf8_mbstowcs(unsigned short* out, const unsigned char* s, int n);

// Encodes wc as UTF-8 into s (n bytes of room): at most 3 bytes and never
// more than n, without a terminator. Returns the bytes written (1 to 3), 0
// for a null s, or -1 when the form does not fit (nothing written).
ZAROROVE_API int utf8_wctomb(unsigned char* s, unsigned short wc, int n);

// Encodes the zero-terminated units w (only read) as UTF-8 into out: at most
// n bytes, without a terminator. A character whose form does not fit in the
// room left is left out and uses up one byte of the room, so that a later,
// shorter one may still fit. Returns the bytes written.
ZAROROVE_API int utf8_wcstombs(unsigned char* out, const unsigned short* w, int n);

// Converts the zero-terminated GBK text gb to UTF-8 in utf8 (len bytes,
// zero-filled first): at most len bytes, the terminator included, which is
// there only when fewer than len bytes were written. One GBK byte gives at
// most 3 UTF-8 bytes, so len = 3 * the text's length + 1 always leaves room
// for the terminator. Characters that do not fit are handled as by
// utf8_wcstombs; a pair without a mapping becomes U+FFFD (EF BF BD). Returns
// the UTF-8 bytes written; 0 when gb or utf8 is null or gb is empty (nothing
// written, not even the zero-fill).
ZAROROVE_API int Gb2312TUtf8(char* gb, unsigned char* utf8, int len);

// Converts at most inLen bytes of the zero-terminated UTF-8 text utf8 to GBK
// in gb (gbLen bytes, zero-filled first): at most gbLen - 1 bytes of text and
// the terminator, always inside the buffer. Invalid UTF-8 bytes are skipped,
// forms above U+FFFF decode to their low 16 bits, and units without a GBK
// code are passed over, as by utf8_mbstowcs and UniTGb2312. Returns the units
// converted; 0 when utf8 or gb is null or utf8 is empty (nothing written,
// not even the terminator).
ZAROROVE_API int utf8TGb2312(unsigned char* utf8, char* gb, int inLen, int gbLen);

// Decodes the first UTF-8 character (one to three bytes) of s (only read);
// *len, the only value it writes, receives its length in bytes. Returns the
// character, or 0 for none (an empty text, a continuation byte or a lead byte
// from 0xF0 on: *len 0; a text that ends inside the character: *len 2 or 3).
ZAROROVE_API unsigned short GetUnicodeFromUtf8(const char* s, int* len);

} // namespace Utils
} // namespace Olvex

#endif // ZAROROVE_UTILS_CHARSET_H
