/*
 * What the header of a sound file says, read through the windowing
 * library's audio formats (WAV, AIFF, FLAC and Ogg Vorbis).
 */
#ifndef KIV_APP_SOUNDFILEINFO_H
#define KIV_APP_SOUNDFILEINFO_H

#ifdef __cplusplus
extern "C" {
#endif

/* The number of channels of the sound file at the absolute path, or 0
 * when it cannot be opened or is no sound file of a known format. Any
 * thread. */
long kiv_soundfile_channels(const char *path);

#ifdef __cplusplus
}
#endif

#endif
