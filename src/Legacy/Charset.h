// The previous generation's character-set functions: each forwards to the
// Olvex::Utils function of the same name (see Zarorove/Utils/Charset.h) with
// the same arguments and gives its result. Internal.
#ifndef ZAROROVE_SRC_LEGACY_CHARSET_H
#define ZAROROVE_SRC_LEGACY_CHARSET_H

int Gb2312TUtf8(char* gb, unsigned char* utf8, int len);
int utf8TGb2312(unsigned char* utf8, char* gb, int inLen, int gbLen);
int Gb2312ToUni(char* gb, unsigned short* uni, int len);
int UniTGb2312(unsigned short* uni, int count, char* gb, int len);
int uni2char(unsigned short wc, unsigned char* out, int n);
int char2uni(const unsigned char* s, int n, unsigned short* wc);
int utf8_mbtowc(unsigned short* wc, const unsigned char* s, int n);
int utf8_mbstowcs(unsigned short* out, const unsigned char* s, int n);
int utf8_wctomb(unsigned char* s, unsigned short wc, int n);
int utf8_wcstombs(unsigned char* out, const unsigned short* w, int n);
unsigned short GetUnicodeFromUtf8(const char* s, int* len);

#endif // ZAROROVE_SRC_LEGACY_CHARSET_H
