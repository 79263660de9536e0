/*
 * Sound-file headers: what the header of an AIFF, AIFC, AU or WAVE file
 * says about its sample data (rate, channels, sample size and coding,
 * where the samples begin), read without decoding a sample; and the
 * headers written in front of sample data a caller writes itself.
 *
 * Every read is checked against the bytes left in the file and in the
 * chunk that holds it, so a damaged or hostile header gives -1 and never
 * reads outside the file. External objects reach sndfile_info and
 * sndfile_writeheader by name. Any thread; a record belongs to its caller.
 *
 * Codes are four-character codes, the first character in the most
 * significant byte ('AIFF' is 0x41494646).
 */
#ifndef KIV_MIDI_SNDFILEINFO_H
#define KIV_MIDI_SNDFILEINFO_H

#include <stdint.h>

#include "files/path.h"
#include "files/sysfile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compression codes of the record and the writers. */
#define SNDFILE_COMP_NONE 0x4E4F4E45u    /* 'NONE' integers in the file's byte order */
#define SNDFILE_COMP_UNSIGNED 0x554E534Eu /* 'UNSN' unsigned 8-bit integers */
#define SNDFILE_COMP_FLOAT32 0x464C3332u /* 'FL32' */
#define SNDFILE_COMP_FLOAT64 0x464C3634u /* 'FL64' */
#define SNDFILE_COMP_ALAW 0x414C4157u    /* 'ALAW' one byte a sample */
#define SNDFILE_COMP_ULAW 0x554C4157u    /* 'ULAW' one byte a sample */
#define SNDFILE_COMP_UNKNOWN 0x3F3F3F3Fu /* '????' */

/* File types: 'AIFF' and 'AIFC' parse as AIFF, 'WAVE' and '.WAV' as WAVE,
 * 'ULAW' and 'NxTS' as AU. */
#define SNDFILE_TYPE_AIFF 0x41494646u
#define SNDFILE_TYPE_AIFC 0x41494643u
#define SNDFILE_TYPE_WAVE 0x57415645u
#define SNDFILE_TYPE_DOTWAV 0x2E574156u
#define SNDFILE_TYPE_ULAW 0x554C4157u
#define SNDFILE_TYPE_NEXT 0x4E785453u

/* Smallest sizes of the copied instrument and marker blocks. */
#define SNDFILE_INSTRUMENT_MIN_BYTES 28
#define SNDFILE_MARKERS_MIN_BYTES 272

/* What a header says. */
typedef struct sndfile_info_record {
    int32_t samplerate;     /* samples per second, whole, 1 to 2^31 - 1 */
    unsigned long datasize; /* bytes of sample data */
    long samplebytes;       /* bytes of one sample of one channel */
    int32_t filetype;       /* the type used to parse */
    int32_t compression;    /* SNDFILE_COMP_ code */
    char filename[128];     /* the name asked for, cut to 127 bytes */
    int32_t bigendian;      /* 1: integer samples are big-endian (AIFF, AIFC but 'sowt', AU) */
    int32_t channels;
    long frames;            /* datasize / framebytes */
    /* In: non-null asks for a copy of the AIFF instrument (marker) chunk.
     * Out: a new block (sysmem_freeptr, the caller's) or null. */
    void *instrument;
    void *markers;
    long framebytes;        /* samplebytes * channels */
    long dataoffset;        /* file position of the first sample */
} sndfile_info_record;

/* The instrument block: the INST chunk as in the file with its size and
 * its 16-bit fields in host byte order, zero where the chunk is short. */
typedef struct sndfile_instrument {
    char id[4]; /* "INST" */
    int32_t size;
    uint8_t basenote;
    int8_t detune;
    uint8_t lownote;
    uint8_t highnote;
    uint8_t lowvelocity;
    uint8_t highvelocity;
    int16_t gain;
    int16_t sustainmode;
    int16_t sustainbegin;
    int16_t sustainend;
    int16_t releasemode;
    int16_t releasebegin;
    int16_t releaseend;
} sndfile_instrument;

/* The marker block: "MARK", the 32-bit size, the 16-bit count, then the
 * markers (16-bit identifier, 32-bit position, counted name padded to an
 * even total), numbers in host byte order. At least
 * SNDFILE_MARKERS_MIN_BYTES long; walk it with sndfile_markers_find. */

/* Reads the header of the named file of the folder into the record. A
 * file type of 0 is found with getfiletype (its error is answered). The
 * file is opened with path_opensysfile (its error is answered) and closed
 * again in every case. 0 when the header parses and names channels and a
 * sample size: then frames, framebytes and filename are set too; else -1,
 * and no block is left in instrument or markers. */
long soundfile_info(const char *name, pathid path, filetype type, sndfile_info_record *record);

/* The same, for external objects. */
long sndfile_info(const char *name, pathid path, filetype type, sndfile_info_record *record);

/* Writes the header for 'AIFF' (AIFF for compression 'NONE', else AIFC),
 * 'ULAW' (AU) or 'WAVE' at the current position of the caller's open file;
 * the caller writes the sample data after it. 0, or -1 for another type,
 * channels or sample bytes below 1, sizes a header cannot hold, or a
 * failed write. */
long sndfile_writeheader(sysfile *file, filetype type, unsigned long datasize, long channels,
                         long samplebytes, long samplerate, long compression);

/* ---- the parts, for the sound-file object and the tests ---------------- */

/* Parse the open file into the record (filetype set by the caller): the
 * fields each format gives; 0 or -1. The *_getinfo forms also check that
 * channels and sample bytes were found. */
long aiff_getinfo(sysfile *file, sndfile_info_record *record);
long au_getinfo(sysfile *file, sndfile_info_record *record);
long wave_getinfo(sysfile *file, sndfile_info_record *record);
long aiff_parse(sysfile *file, sndfile_info_record *record);
long au_parse(sysfile *file, sndfile_info_record *record);
long wave_parse(sysfile *file, sndfile_info_record *record);

/* The 24 bytes that open an AU file, in a file of length bytes, into the
 * record. 0 or -1. */
long au_parseheader(const unsigned char *header, int64_t length, sndfile_info_record *record);

/* The 80-bit extended number (big-endian, 10 bytes) as a double; an
 * exponent of 0x7FFF reads as 1 (-1 with the sign). */
double aiff_extended80ToDouble(const unsigned char *bytes);

/* 1 when the two 16-byte identifiers are equal. */
long sf_guid_equal(const void *a, const void *b);

/* The writers of sndfile_writeheader. */
long sf_aiff_writeheader(sysfile *file, unsigned long datasize, long channels, long samplebytes,
                         long samplerate, long compression);
long sf_au_writeheader(sysfile *file, unsigned long datasize, long channels, long samplebytes,
                       long samplerate, long compression);
long sf_wave_writeheader(sysfile *file, unsigned long datasize, long channels, long samplebytes,
                         long samplerate, long compression);

/* The largest header any writer makes. */
#define SNDFILE_MAX_HEADER_BYTES 72

/* The AIFC header of sf_aiff_writeheader with the COMM sample size in bits
 * given (sf_aiff_writeheader writes 16 whatever the coding; a reader of
 * 32-bit floats wants 32) into out (SNDFILE_MAX_HEADER_BYTES bytes). Its
 * length, or 0 when the sizes do not fit the header. */
long sf_aifc_headerbytes(unsigned char *out, unsigned long datasize, long channels,
                         long samplebits, long samplebytes, long samplerate, long compression);

/* The position of the first marker with the identifier in a marker block
 * of length bytes: 1 with *position set, or 0 when there is none. */
long sndfile_markers_find(const void *block, long length, long identifier, long *position);

#ifdef __cplusplus
}
#endif

#endif
