/*
 * Compressed JSON text: a patcher's JSON deflated (zlib, level 9), encoded
 * in the printable 64-character alphabet of binary blobs (data/blob.h) and
 * written between two marker lines, so it survives mail, forums and the
 * clipboard. Pasting the text back finds the markers and inflates it.
 *
 * The full form, every line ended by a carriage return (0x0D):
 *     <pre><code>
 *     ----------begin_kiv5_patcher----------
 *     <encoded data in lines of 60 characters>
 *     -----------end_kiv5_patcher-----------
 *     </code></pre>
 * Encoded data: the decimal byte count m of the zlib stream, ".", then
 * ceil(8m / 6) alphabet characters in the bit order of binary blobs. The
 * headless form is the encoded data alone, on one line.
 *
 * Output handles are kiv_handle (kernel/sysmem.h) made by the caller; they
 * are resized here and hold zero-terminated text. All functions may be
 * called from any thread.
 */
#ifndef KIV_DATA_COMPRESSION_H
#define KIV_DATA_COMPRESSION_H

#include "kernel/kivtypes.h"
#include "kernel/sysmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both marker lines are this long, line break not counted. */
#define COMPRESSION_MARKER_LENGTH 38

/* Encoded lines of the full form are cut at this many characters. */
#define COMPRESSION_LINE_LENGTH 60

/* What a compressed text may expand to unless the caller says otherwise:
 * far above any patcher, and low enough that a small hostile text cannot
 * make the process ask for gigabytes. */
#define COMPRESSION_DEFAULT_MAX_EXPANSION (256L * 1024 * 1024)

/* Writes the full compressed JSON text of the length bytes into the handle
 * (sized first to n + (n + 12) / 60 + 115 bytes for n encoded characters,
 * so it may be longer than the text). 0; -1 for a null handle, null bytes
 * with a length above 0, a negative length or a failed compression; -4
 * when the handle cannot grow. On failure the handle is unchanged. */
kiv_err compression_compressjson(const char *bytes, long length, kiv_handle out);

/* The same, writing only the encoded data (zero-terminated). */
kiv_err compression_compressjson_headless(const char *bytes, long length, kiv_handle out);

/* Finds the begin marker in the first length bytes of text (the scan also
 * stops at a zero byte), collects the alphabet characters after it up to
 * the end marker (skipping line breaks, blanks, tags and quoting), decodes
 * and inflates them. On success the handle holds the inflated bytes and a
 * zero byte (its size is their count plus one) and the answer is 0.
 * Answers -1, leaving the handle as it was, when there is no marker, the
 * encoded data or the zlib stream is damaged or cut short, memory cannot
 * be had, or the bytes would pass COMPRESSION_DEFAULT_MAX_EXPANSION (this
 * last case also posts an error). Callers then read the text as it is. */
kiv_err compression_decompressjson(const char *text, long length, kiv_handle out);

/* compression_decompressjson with the expansion bound given: maxbytes (at
 * least 0) is the largest inflated size accepted. */
kiv_err compression_decompressjson_max(const char *text, long length, kiv_handle out,
                                       long maxbytes);

/* Decodes and inflates a headless text (the whole length, or up to a zero
 * byte; no markers looked for). Results as compression_decompressjson. */
kiv_err compression_decompressjson_headless(const char *text, long length, kiv_handle out);
kiv_err compression_decompressjson_headless_max(const char *text, long length, kiv_handle out,
                                                long maxbytes);

/* 1 when the begin marker starts at a position below length - 38 (the
 * scan stops at a zero byte), else 0; 0 for null text. */
long compression_istextcompressedjson(const char *text, long length);

#ifdef __cplusplus
}
#endif

#endif
