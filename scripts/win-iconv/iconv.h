/* A minimal iconv for the Windows build of poppler-cpp, which only converts between
   UTF-8 and UTF-16 (either byte order). Other encodings are refused with EINVAL. */
#ifndef TAVREL_WIN_ICONV_H
#define TAVREL_WIN_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

iconv_t iconv_open(const char* tocode, const char* fromcode);
size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif
