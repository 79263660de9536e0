/*
 * Small encoders other subsystems call: the MD5 digest of a block of bytes
 * and standard base64 (RFC 4648, "=" padding) through the crypto library's
 * base64 filter, and that library's start-up.
 *
 * Blocks handed out come from sysmem_newptr; the caller frees them with
 * sysmem_freeptr. All functions may be called from any thread once
 * syscrypto_init has run.
 */
#ifndef KIV_DATA_CRYPTO_H
#define KIV_DATA_CRYPTO_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Characters of an MD5 digest in hexadecimal. */
#define MD5_HEX_LENGTH 32

/* The MD5 digest (RFC 1321) of the length bytes as 32 lower-case
 * hexadecimal digits in a new zero-terminated block, put in *out. 0; -1
 * when bytes or out is null or length is not above 0 (*out untouched), -4
 * when the block cannot be had. */
kiv_err md5_hash(const void *bytes, long length, char **out);

/* Base64 of the length bytes: with breaks 0 one line, otherwise the
 * library's lines of 64 characters each ended by a line feed. *out is a
 * new zero-filled block one byte longer than the text, *outsize the text
 * length plus one. 0; -1 for a null out argument, a negative length or
 * null bytes with a length above 0; -4 without memory. */
kiv_err b64_doencode(const void *bytes, long length, char **out, long *outsize, long breaks);

/* b64_doencode with breaks 0. */
kiv_err b64_encode_nonl(const void *bytes, long length, char **out, long *outsize);

/* Decodes length characters of base64. With breaks 0 the text must be one
 * line; otherwise line feeds and carriage returns between characters are
 * allowed. *out is a new zero-filled block of max(length, 1) bytes and
 * *outsize the number of bytes decoded. 0 (an empty text gives 0 bytes);
 * -1, outs null and 0, for a null argument, a negative length, a character
 * outside the alphabet, a character count that is not a multiple of 4, or
 * "=" anywhere but in the last one or two places; -4 without memory. */
kiv_err b64_dounencode(const char *text, long length, char **out, long *outsize, long breaks);

/* b64_dounencode with breaks 0. */
kiv_err b64_unencode_nonl(const char *text, long length, char **out, long *outsize);

/* Start-up step: seeds srand with the current time and loads the crypto
 * library's error strings and algorithms. 0. Main thread. */
long syscrypto_init(void);

#ifdef __cplusplus
}
#endif

#endif
