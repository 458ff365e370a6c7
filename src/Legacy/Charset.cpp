#include "Legacy/Charset.h"

#include "Zarorove/Utils/Charset.h"

int Gb2312TUtf8(char* gb, unsigned char* utf8, int len) { return Olvex::Utils::Gb2312TUtf8(gb, utf8, len); }

int utf8TGb2312(unsigned char* utf8, char* gb, int inLen, int gbLen) {
    return Olvex::Utils::utf8TGb2312(utf8, gb, inLen, gbLen);
}

int Gb2312ToUni(char* gb, unsigned short* uni, int len) { return Olvex::Utils::Gb2312ToUni(gb, uni, len); }

int UniTGb2312(unsigned short* uni, int count, char* gb, int len) {
    return Olvex::Utils::UniTGb2312(uni, count, gb, len);
}

int uni2char(unsigned short wc, unsigned char* out, int n) { return Olvex::Utils::uni2char(wc, out, n); }

int char2uni(const unsigned char* s, int n, unsigned short* wc) { return Olvex::Utils::char2uni(s, n, wc); }

int utf8_mbtowc(unsigned short* wc, const unsigned char* s, int n) { return Olvex::Utils::utf8_mbtowc(wc, s, n); }

int utf8_mbstowcs(unsigned short* out, const unsigned char* s, int n) {
    return Olvex::Utils::utf8_mbstowcs(out, s, n);
}

int utf8_wctomb(unsigned char* s, unsigned short wc, int n) { return Olvex::Utils::utf8_wctomb(s, wc, n); }

int utf8_wcstombs(unsigned char* out, const unsigned short* w, int n) {
    return Olvex::Utils::utf8_wcstombs(out, w, n);
}

unsigned short GetUnicodeFromUtf8(const char* s, int* len) { return Olvex::Utils::GetUnicodeFromUtf8(s, len); }
