/* See iconv.h. Decodes one code point at a time and encodes it, so that a short
   output buffer (E2BIG) or a cut input (EINVAL) leaves both pointers on the last
   whole character, as iconv(3) requires. */
#include "iconv.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* The values start at 1, so that 0 from encoding_of can mean an unknown name, and they stay below
   16, so that iconv_open can pack two of them into one handle. */
enum encoding { UTF8 = 1, UTF16LE, UTF16BE };

static int encoding_of(const char* name) {
    if (!strcasecmp(name, "UTF-8") || !strcasecmp(name, "UTF8")) return UTF8;
    if (!strcasecmp(name, "UTF-16LE") || !strcasecmp(name, "UTF16LE")) return UTF16LE;
    /* Without a byte order mark, UTF-16 is big-endian. */
    if (!strcasecmp(name, "UTF-16BE") || !strcasecmp(name, "UTF16BE") || !strcasecmp(name, "UTF-16"))
        return UTF16BE;
    return 0;
}

/* The handle is not a pointer but the value to * 16 + from. For example, UTF-8 (1) to UTF-16LE (2)
   gives 2 * 16 + 1 = 33, and iconv splits it back with / 16 and % 16. Both codes are at least 1,
   so a handle is at least 17 and never equals the (iconv_t)-1 error value. Nothing is allocated,
   so iconv_close has nothing to free. */
iconv_t iconv_open(const char* tocode, const char* fromcode) {
    int to = encoding_of(tocode), from = encoding_of(fromcode);
    if (!to || !from) {
        errno = EINVAL;
        return (iconv_t)-1;
    }
    return (iconv_t)(intptr_t)(to * 16 + from);
}

int iconv_close(iconv_t cd) {
    (void)cd;
    return 0;
}

/* Returns the bytes used, 0 for a cut input, -1 for an invalid sequence. */
static int decode(int enc, const unsigned char* p, size_t n, uint32_t* cp) {
    if (enc == UTF8) {
        if (n < 1) return 0;
        unsigned c = p[0];
        int len;
        uint32_t min;
        if (c < 0x80) {
            *cp = c;
            return 1;
        } else if ((c & 0xE0) == 0xC0) {
            /* For "é", the bytes C3 A9 work like this: C3 & 1F gives 03, and the loop makes v = 03
               << 6 | 29 = E9. That is at least min (0x80), so 2 bytes are used. The min test
               rejects overlong forms such as C0 80. */
            len = 2, min = 0x80, c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, c &= 0x07;
        } else {
            return -1;
        }
        /* A lead byte whose continuation bytes have not all arrived is a cut input rather than an
           error. iconv then reports EINVAL and keeps the pointers on that lead byte. */
        if (n < (size_t)len) return 0;
        uint32_t v = c;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return -1;
            v = (v << 6) | (p[i] & 0x3F);
        }
        if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
        *cp = v;
        return len;
    }
    if (n < 2) return 0;
    /* Both byte orders build the same 16-bit unit; only the position of the high byte differs. */
    uint32_t u = enc == UTF16LE ? (uint32_t)(p[0] | p[1] << 8) : (uint32_t)(p[0] << 8 | p[1]);
    if (u < 0xD800 || u > 0xDFFF) {
        *cp = u;
        return 2;
    }
    /* A unit in DC00–DFFF with no high surrogate before it is invalid. A unit in D800–DBFF needs a
       second unit, checked next. */
    if (u > 0xDBFF) return -1;
    if (n < 4) return 0;
    /* D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. */
    uint32_t l = enc == UTF16LE ? (uint32_t)(p[2] | p[3] << 8) : (uint32_t)(p[2] << 8 | p[3]);
    if (l < 0xDC00 || l > 0xDFFF) return -1;
    *cp = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
    return 4;
}

static void put16(int enc, unsigned char* q, uint32_t u) {
    if (enc == UTF16LE) {
        q[0] = u & 0xFF, q[1] = u >> 8;
    } else {
        q[0] = u >> 8, q[1] = u & 0xFF;
    }
}

/* Returns the bytes written, or 0 when they do not fit. */
static size_t encode(int enc, uint32_t cp, unsigned char* q, size_t room) {
    if (enc == UTF8) {
        size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (room < len) return 0;
        if (len == 1) {
            q[0] = (unsigned char)cp;
        } else {
            static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
            /* This fills the continuation bytes from the last one back, six bits each. For E9:
               q[1] = 80 | 29 = A9, cp becomes 03, then q[0] = C0 | 03 = C3. */
            for (size_t i = len - 1; i > 0; --i, cp >>= 6) q[i] = 0x80 | (cp & 0x3F);
            q[0] = lead[len] | (unsigned char)cp;
        }
        return len;
    }
    if (cp < 0x10000) {
        if (room < 2) return 0;
        put16(enc, q, cp);
        return 2;
    }
    if (room < 4) return 0;
    /* For 0x1F600: cp becomes 0xF600, the high unit is D800 + 0x3D = D83D, and the low unit is
       DC00 + 0x200 = DE00. */
    cp -= 0x10000;
    put16(enc, q, 0xD800 + (cp >> 10));
    put16(enc, q + 2, 0xDC00 + (cp & 0x3FF));
    return 4;
}

size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
    int code = (int)(intptr_t)cd, to = code / 16, from = code % 16;
    /* A null input is the reset call, and there is nothing to reset. */
    if (!inbuf || !*inbuf) return 0; /* no shift state to reset */
    while (*inbytesleft > 0) {
        uint32_t cp;
        int used = decode(from, (const unsigned char*)*inbuf, *inbytesleft, &cp);
        if (used < 0) {
            errno = EILSEQ;
            return (size_t)-1;
        }
        if (used == 0) {
            errno = EINVAL;
            return (size_t)-1;
        }
        /* The pointers and counts move only after both decode and encode succeed. On any error
           they stay at the start of the failing character, and the characters before it are
           already written. */
        size_t written = encode(to, cp, (unsigned char*)*outbuf, *outbytesleft);
        if (!written) {
            errno = E2BIG;
            return (size_t)-1;
        }
        *inbuf += used, *inbytesleft -= (size_t)used;
        *outbuf += written, *outbytesleft -= written;
    }
    /* Zero irreversible conversions, because every accepted code point has an exact form in the
       other encoding. */
    return 0;
}
