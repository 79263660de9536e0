// Kiv's configuration of the JUCE modules, injected into every JUCE
// translation unit through JUCE_APP_CONFIG_HEADER (no generated JuceHeader.h).
#pragma once

#define JUCE_STANDALONE_APPLICATION 1
#define JUCE_DISPLAY_SPLASH_SCREEN 0
#define JUCE_USE_CURL 1 // http and https, libcurl opened at first use (platform/syslibs)
#define JUCE_WEB_BROWSER 0
#define JUCE_INCLUDE_ZLIB_CODE 0
#define JUCE_USE_XRANDR 1
#define JUCE_USE_XINERAMA 1
#define JUCE_USE_XCURSOR 1
#define JUCE_CHECK_MEMORY_LEAKS 1
#define JUCE_LOAD_CURL_SYMBOLS_LAZILY 0 // Kiv's own loader names the missing package
// The application's nested dispatch loop ("run"), its alerts and its popups
// run the message loop from inside a callback.
#define JUCE_MODAL_LOOPS_PERMITTED 1
// Modules compiled in after the first ones (their availability is not a
// compile definition, see CMakeLists.txt).
#define JUCE_MODULE_AVAILABLE_juce_audio_basics 1
#define JUCE_MODULE_AVAILABLE_juce_audio_formats 1
#define JUCE_MODULE_AVAILABLE_juce_audio_devices 1
// Debian removes the bundled FLAC and Ogg Vorbis codecs: the two formats
// compile against the system's headers and libraries instead.
#define JUCE_INCLUDE_FLAC_CODE 0
#define JUCE_INCLUDE_OGGVORBIS_CODE 0
#define JUCE_USE_FLAC 1
#define JUCE_USE_OGGVORBIS 1
#define JUCE_USE_MP3AUDIOFORMAT 0
// Audio devices through ALSA and JACK; the CD reader and burner stay out.
#define JUCE_ALSA 1
#define JUCE_JACK 1
#define JUCE_USE_CDREADER 0
#define JUCE_USE_CDBURNER 0
