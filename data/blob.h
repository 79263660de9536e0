/*
 * Binary blobs: bytes stored in a dictionary as printable text. A blob is
 * an atom array of three atoms: the byte count (integer), a type chosen by
 * the caller (symbol) and a string object holding the encoded text.
 *
 * The text has one character per 6 bits of data, ceil(8n / 6) characters
 * for n bytes, from the alphabet
 *     .ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+
 * (value 0 is '.', 63 is '+'). The bytes are read as one little-endian bit
 * stream (bit j is bit j mod 8 of byte j div 8, bit 0 the least
 * significant); character i holds stream bits 6i .. 6i+5, bit 6i as its
 * least significant bit, bits past the data reading as 0. This is not the
 * published base64 alphabet or bit order: texts are stored in documents
 * and must stay readable.
 *
 * All functions may be called from any thread.
 */
#ifndef KIV_DATA_BLOB_H
#define KIV_DATA_BLOB_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _atomarray;

/* Encodes the n bytes of data, makes a "string" object holding the text
 * and an "atomarray" of the three blob atoms (both through object_new in
 * "nobox"; the array owns the string) and stores the array under the key
 * by sending the dictionary the message "appendatomarray", which takes
 * ownership of it. 0; -1 when the text block or either object cannot be
 * made, for a negative n, null data with n above 0, a null key, type or
 * dictionary, or a dictionary that refuses the array (which is then
 * freed). A count of 0 is stored, but cannot be decoded. */
kiv_err binarydata_appendtodictionary(const void *data, long n, symbol *key, symbol *type,
                                      object *dictionary);

/* Decodes a blob array (asked for its atoms with the message "getatoms";
 * its atom 2 asked for its text with "getptr"). On success *data is a new
 * block of *n bytes (free it with sysmem_freeptr), *type the blob's type
 * symbol, and the answer 0. Bits of the count's last byte that the text
 * lacks are 0; bits of a last character beyond the count are dropped.
 * -1 (outs null and 0) for a null argument, fewer than three atoms, a
 * count (atom 0) that is not above 0 or names a byte the text holds no
 * bit of (checked before allocating), no object in atom 2, no text, a
 * character outside the alphabet, or no memory. */
kiv_err atomarray_decodebinarydata(struct _atomarray *x, void **data, long *n, symbol **type);

/* Builds, once, the table from character to 6-bit value used in decoding
 * (255 for characters outside the alphabet). Decoding calls it itself. */
void atomarray_initdecodingtable(void);

/* Reads bitcount bits (at most 32) starting at bit offset of the bytes
 * buffer, in the bit order above (the bit at offset becomes bit 0 of the
 * answer). Bits past the buffer's end (or before its start) read as 0. */
uint32_t getBitRange(const unsigned char *buffer, long bytes, long offset, long bitcount);

/* Writes the low bitcount bits (at most 32) of value at bit offset of the
 * bytes buffer, in the same order. Bits that fall past the buffer's end
 * (or before its start) are dropped. */
void setBitRange(unsigned char *buffer, long bytes, long offset, long bitcount, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
