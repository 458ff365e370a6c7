// Character-set conversion between GBK (code page 936) bytes, 16-bit Unicode
// code units (the Basic Multilingual Plane, no surrogate pairs) and UTF-8.
//
// The one-character functions report failure with -1; the string functions
// report how much they converted. Counts (n, len) are bytes or units as named
// and must not be negative. None of the functions keeps state: any thread may
// call them.
#ifndef ZAROROVE_UTILS_CHARSET_H
#define ZAROROVE_UTILS_CHARSET_H

#include "Zarorove/Export.h"

namespace Olvex {
namespace Utils {

// Decodes one GBK character from s (n bytes available) into *wc.
// Returns the bytes used (1 or 2), or -1: n < 1 (wc untouched), or a lead byte
// whose pair has no mapping (*wc = 0). A lead byte that is the last byte or
// stands before a zero byte decodes alone, to the unit of the same value; the
// byte 0x80 decodes to U+20AC.
ZAROROVE_API int char2uni(const unsigned char* s, int n, unsigned short* wc);

// Encodes the unit wc as GBK into out (n bytes of room). Units U+0001 to
// U+00FF are written as the byte of the same value. Returns the bytes written
// (1 or 2), or -1 for a unit without a code, 0, or too little room.
ZAROROVE_API int uni2char(unsigned short wc, unsigned char* out, int n);

// Decodes the zero-terminated GBK text gb into uni (room for len units,
// zero-filled first). Returns the units written; the text is terminated when
// fewer than len units were written.
ZAROROVE_API int Gb2312ToUni(char* gb, unsigned short* uni, int len);

// Encodes at most count units of the zero-terminated text uni into gb (len
// bytes, zero-filled first; the text always keeps its terminator). Units
// without a code are passed over. Returns the units converted.
ZAROROVE_API int UniTGb2312(unsigned short* uni, int count, char* gb, int len);

// Decodes one UTF-8 character (forms of one to six bytes) from s (n bytes
// available) into *wc; values above U+FFFF come back as their low 16 bits.
// Returns the bytes used, or -1 for an invalid, overlong or cut form.
ZAROROVE_API int utf8_mbtowc(unsigned short* wc, const unsigned char* s, int n);

// Decodes at most n bytes of the zero-terminated UTF-8 text s into out,
// skipping invalid bytes one by one. Writes no terminator; returns the units.
ZAROROVE_API int utf8_mbstowcs(unsigned short* out, const unsigned char* s, int n);

// Encodes wc as UTF-8 into s (n bytes of room). Returns the bytes written
// (1 to 3), 0 for a null s, or -1 when the form does not fit.
ZAROROVE_API int utf8_wctomb(unsigned char* s, unsigned short wc, int n);

// Encodes the zero-terminated units w as UTF-8 into out (n bytes of room);
// a character that does not fit is left out. Writes no terminator; returns
// the bytes written.
ZAROROVE_API int utf8_wcstombs(unsigned char* out, const unsigned short* w, int n);

// Converts the zero-terminated GBK text gb to UTF-8 in utf8 (len bytes,
// zero-filled first). Returns the UTF-8 bytes written.
ZAROROVE_API int Gb2312TUtf8(char* gb, unsigned char* utf8, int len);

// Converts at most inLen bytes of the zero-terminated UTF-8 text utf8 to GBK
// in gb (gbLen bytes, zero-filled first, always terminated). Returns the
// units converted.
ZAROROVE_API int utf8TGb2312(unsigned char* utf8, char* gb, int inLen, int gbLen);

// Decodes the first UTF-8 character (one to three bytes) of s; *len receives
// its length in bytes. Returns the character, or 0 for none.
ZAROROVE_API unsigned short GetUnicodeFromUtf8(const char* s, int* len);

} // namespace Utils
} // namespace Olvex

#endif // ZAROROVE_UTILS_CHARSET_H
