/*
 * The audio-device classes the audio engine drives (namespace "nobox"):
 * "jaw_typelist" names the device types the machine offers ("ALSA", then
 * "JACK"), and "jaudiowrapper" holds one device of a type, answers its
 * devices, channels, rates and buffer sizes, opens it with every channel
 * and relays its audio blocks and its device-list changes to functions the
 * engine installs.
 *
 * Every message is called directly (A_CANT); the functions below are the
 * same calls. Lists handed out are blocks of sysmem_newptr that the caller
 * frees with sysmem_freeptr, except the shared type names of "gettypes".
 *
 * Threads: every message on the main thread. The engine's io function runs
 * on the device's audio thread, its hardware function on the main thread
 * (the device types report list changes through the message loop). Both
 * functions may be replaced while the device plays: the next block (the
 * next change) calls the new one; none is ever called half-replaced.
 */
#ifndef KIV_MIDI_JAUDIOWRAPPER_H
#define KIV_MIDI_JAUDIOWRAPPER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called for every audio block with the device's channel buffers: inputs
 * to read, outputs to fill, frames samples each. */
typedef void (*jaudiowrapper_iofn)(object *owner, const float *const *inputs, long numinputs,
                                   float *const *outputs, long numoutputs, long frames);
/* Called when the device list of the wrapper's type changes. */
typedef void (*jaudiowrapper_hardwarefn)(object *owner);

typedef struct _jaudiowrapper {
    object ob;
    object *owner;                     /* first argument of both functions */
    void *type;                        /* the device type (juce::AudioIODeviceType) */
    void *device;                      /* its device (juce::AudioIODevice), or null */
    jaudiowrapper_iofn iocallback;     /* read and written atomically */
    jaudiowrapper_hardwarefn hardwarecallback; /* read and written atomically */
    void *callback;                    /* the relay the device and type call */
    double samplerate;                 /* to open with; 0 (the device's choice) at first */
    long vectorsize;                   /* to open with; 0 (the device's choice) at first */
    symbol *inputname;                 /* of the last "createdevice"; null before */
    symbol *outputname;
} t_jaudiowrapper;

/* Makes the process-wide device types and their names (once); the class
 * set-up calls it. Main thread. */
void jaudiowrapper_setup(void);

/* Registers "jaw_typelist" and "jaudiowrapper" in "nobox" (once), after
 * jaudiowrapper_setup. Main thread. */
void jaudiowrapper_initclass(void);

/* "gettypes" of "jaw_typelist": the shared array of type names (not a copy,
 * never to be freed) and its length. */
void jaw_typelist_gettypes(object *x, symbol ***names, long *count);

/* A wrapper for the engine object owner, of the type named type_name (the
 * first type for the empty symbol or null): the type rescanned, its
 * default output and input made into a device that is not opened. Null
 * after posting "unknown audio device type %s" when there is no such type.
 * Free it with object_free. */
t_jaudiowrapper *jaudiowrapper_new(object *owner, symbol *type_name);

/* The device's rates and buffer sizes, new lists; outputs unchanged
 * without a device. */
void jaudiowrapper_getsamplerates(t_jaudiowrapper *x, double **rates, long *count);
void jaudiowrapper_getvectorsizes(t_jaudiowrapper *x, long **sizes, long *count);

/* The type's output devices (output nonzero) or input devices after a
 * rescan, as a new list. */
void jaudiowrapper_getdevicenames(t_jaudiowrapper *x, long output, symbol ***names, long *count);

/* Channel counts and names of the device; outputs unchanged without one. */
void jaudiowrapper_getnuminputchannels(t_jaudiowrapper *x, long *count);
void jaudiowrapper_getnumoutputchannels(t_jaudiowrapper *x, long *count);
void jaudiowrapper_getinputchannelnames(t_jaudiowrapper *x, symbol ***names, long *count);
void jaudiowrapper_getoutputchannelnames(t_jaudiowrapper *x, symbol ***names, long *count);

/* The type's default output (output nonzero) or input device index. */
void jaudiowrapper_getdefaultdeviceindex(t_jaudiowrapper *x, long output, long *index);

/* The index of the last "createdevice" names among the type's devices; 0
 * when the name is not there, before any "createdevice" and without a
 * device. */
void jaudiowrapper_getcurrentinputdeviceindex(t_jaudiowrapper *x, long *index);
void jaudiowrapper_getcurrentoutputdeviceindex(t_jaudiowrapper *x, long *index);

/* The device's default buffer size, and its default rate: 44100 when it
 * offers it, else its first rate. Unchanged without a device (or, for the
 * rate, when the device offers none). */
void jaudiowrapper_getdefaultvectorsize(t_jaudiowrapper *x, long *size);
void jaudiowrapper_getdefaultsamplerate(t_jaudiowrapper *x, double *rate);

/* A new rate or buffer size: nothing when it is the one stored; else it is
 * stored and an open device is reopened with it (a playing one is stopped,
 * reopened and started again). */
void jaudiowrapper_setsamplerate(t_jaudiowrapper *x, long rate);
void jaudiowrapper_setvectorsize(t_jaudiowrapper *x, long size);

/* Replaces the device by a closed one made from the named input and
 * output devices of the type, logging "jaudiowrapper_createdevice %s %s".
 * No device (and an error posted) when the type has neither name. */
void jaudiowrapper_createdevice(t_jaudiowrapper *x, symbol *input, symbol *output);

/* Installs the engine's functions (null: none is called). Any time. */
void jaudiowrapper_setiocallback(t_jaudiowrapper *x, jaudiowrapper_iofn fn);
void jaudiowrapper_sethardwarecallback(t_jaudiowrapper *x, jaudiowrapper_hardwarefn fn);

/* Opens the device when it is closed, with every channel, and starts it.
 * A device that fails to open posts its error once and stays closed and
 * stopped. Nothing without a device. */
void jaudiowrapper_start(t_jaudiowrapper *x);

/* Stops the device; it stays open. Nothing without a device. */
void jaudiowrapper_stop(t_jaudiowrapper *x);

#ifdef __cplusplus
}
#endif

#endif /* KIV_MIDI_JAUDIOWRAPPER_H */
