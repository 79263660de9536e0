/*
 * The class "jsoundfile" (namespace "nobox"): the reader, writer and
 * player of sound files that external objects and the audio engine
 * share. It opens a file through the audio formats (AIFF, WAVE, AU, FLAC,
 * Ogg Vorbis, and the raw format of ".data" and ".raw" files, which takes
 * any data when nothing else does), reads its samples as floats, writes
 * floats to a new file in a chosen format, reports the AIFF instrument and
 * marker data, and plays the file through a transport and a resampler into
 * blocks a caller pulls.
 *
 * Every method is called directly (A_CANT); the functions below are the
 * same calls. Threads: jsoundfile_playsamples runs on the caller's (audio)
 * thread; open, close, start, stop, pause, resume, loop and speed on the
 * main thread. A block holds the object's spin lock, which the main-thread
 * calls take only to swap the playback chain, never across file work.
 * Every other call belongs to one thread at a time.
 */
#ifndef KIV_MIDI_JSOUNDFILE_H
#define KIV_MIDI_JSOUNDFILE_H

#include "files/path.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Format codes ("format", "getformat"). */
#define JSOUNDFILE_FORMAT_FLAC 0x464C4143 /* 'FLAC' */
#define JSOUNDFILE_FORMAT_WAVE 0x57415645 /* 'WAVE' */
#define JSOUNDFILE_FORMAT_AIFF 0x41494646 /* 'AIFF' */
#define JSOUNDFILE_FORMAT_RAW 0x44415441  /* 'DATA' */
#define JSOUNDFILE_FORMAT_OTHER 0x3F3F3F3F /* '????' */

/* A file not on a disk folder is read whole into memory up to this size
 * (1 GB); a larger one is refused. */
#define JSOUNDFILE_MAX_MEMORY_FILE (1LL << 30)

struct jsoundfile_impl;

typedef struct _jsoundfile {
    object ob;
    object *callback_owner;
    void (*callback)(object *owner); /* called once when playback has run out */
    struct jsoundfile_impl *impl;    /* the file, reader and playback chain */
    int32_t sample_rate;             /* for writing and playback */
    int32_t block_size;              /* playback block, 0 until preparetoplay */
    int32_t format;                  /* 'FLAC' at creation; after an open the file's */
    /* The instrument data of an AIFF file (0 for others). */
    int32_t sustain_loop_mode, sustain_loop_start, sustain_loop_end;
    int32_t release_loop_mode, release_loop_start, release_loop_end;
    int32_t base_pitch, detune, low_pitch, high_pitch, low_velocity, high_velocity, gain;
    char playing;   /* set by start, cleared when the end callback is made */
    void *markers;  /* the AIFF marker block (sndfileinfo.h layout), or null */
    char forcefloat; /* attribute: read the 32-bit sample words as floats */
    char is_open;
} t_jsoundfile;

/* Registers the class (once); start-up calls it. */
void jsoundfile_initclass(void);

/* A new object (object_free it), format 'FLAC', nothing open. */
t_jsoundfile *jsoundfile_new(void);

/* Opens the named file of the folder. A disk folder's file is opened by
 * its extension; any other (a collective's volume, the default folder) is
 * read whole into memory and every format tried on it. With a buffer size
 * the playback chain is built, its buffer of that many samples with
 * channels channels (the file's when negative). 0; -1 without a reader or
 * for a memory file over the limit; a path error as it is. */
long jsoundfile_open(t_jsoundfile *x, pathid path, const char *name, long channels, long buffersize);
void jsoundfile_close(t_jsoundfile *x);

/* Reads count frames from frame start into dest: interleaved in channels
 * channels, or, for one channel of a file with more, every frame's
 * channels averaged. Nothing when no file is open; a failed read posts
 * "jsoundfile fail" and leaves dest as it was. */
void jsoundfile_readfloats(t_jsoundfile *x, float *dest, long start, long count, long channels);

/* Writes frames interleaved frames of channels channels to the file the
 * last open named, in the object's format, with bits bits (0: 24), the
 * samples as floats when isfloat. The old file is replaced only by a
 * complete new one. 0, or -1 with the reason posted. */
long jsoundfile_writefloats(t_jsoundfile *x, const float *samples, long frames, long channels,
                            long bits, long isfloat);

void jsoundfile_sr(t_jsoundfile *x, double rate);
double jsoundfile_getsr(t_jsoundfile *x);
void jsoundfile_format(t_jsoundfile *x, long format);
long jsoundfile_getformat(t_jsoundfile *x);
long jsoundfile_getchannelcount(t_jsoundfile *x);
long jsoundfile_getlength(t_jsoundfile *x);

long jsoundfile_getsustainloopmode(t_jsoundfile *x);
long jsoundfile_getsustainloopstart(t_jsoundfile *x);
long jsoundfile_getsustainloopend(t_jsoundfile *x);
long jsoundfile_getreleaseloopmode(t_jsoundfile *x);
long jsoundfile_getreleaseloopstart(t_jsoundfile *x);
long jsoundfile_getreleaseloopend(t_jsoundfile *x);
long jsoundfile_getbasepitch(t_jsoundfile *x);
long jsoundfile_getdetune(t_jsoundfile *x);
long jsoundfile_getlowpitch(t_jsoundfile *x);
long jsoundfile_gethighpitch(t_jsoundfile *x);
long jsoundfile_getlowvelocity(t_jsoundfile *x);
long jsoundfile_gethighvelocity(t_jsoundfile *x);
long jsoundfile_getgain(t_jsoundfile *x);

/* The position of the first marker with the identifier; 0 when none. */
long jsoundfile_searchmarkers(t_jsoundfile *x, long identifier);

void jsoundfile_start(t_jsoundfile *x);
void jsoundfile_stop(t_jsoundfile *x);
void jsoundfile_pause(t_jsoundfile *x);
void jsoundfile_resume(t_jsoundfile *x);
void jsoundfile_loop(t_jsoundfile *x, long flag);
/* A ratio of 0 or more becomes the resampling ratio (source samples per
 * output sample). */
void jsoundfile_speed(t_jsoundfile *x, const double *ratio);
/* *out = the playing position as a fraction of the length (0 to 1). */
void jsoundfile_getposition(t_jsoundfile *x, double *out);
void jsoundfile_preparetoplay(t_jsoundfile *x, long blocksize, const double *rate);
/* Fills frames samples of each of channels outputs: zeros without a
 * prepared playback chain. */
void jsoundfile_playsamples(t_jsoundfile *x, long channels, long frames, double **outputs);
void jsoundfile_setcallback(t_jsoundfile *x, object *owner, void (*callback)(object *owner));

#ifdef __cplusplus
}
#endif

#endif
