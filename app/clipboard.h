/*
 * The system clipboard: text as UTF-8 and a change count by which callers
 * notice that it changed. Kiv uses the X11 CLIPBOARD selection through
 * JUCE. Without a display (and in tests that ask for it) an in-memory
 * clipboard stands in behind the same calls.
 *
 * Images are read and served by Kiv itself (app/clipboardimage.h).
 *
 * Main thread only. Limits of the X11 clipboard that callers may notice:
 * JUCE serves other programs at most kiv::app::kClipboardServedMax bytes,
 * so a longer text still pastes inside Kiv but not elsewhere (the put
 * warns once); JUCE reads the PRIMARY selection when CLIPBOARD is empty;
 * and what Kiv put there is gone when Kiv quits, unless a clipboard
 * manager keeps it.
 */
#ifndef KIV_APP_CLIPBOARD_H
#define KIV_APP_CLIPBOARD_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Raised around clipboard use made for a patcher copy or paste; read by
 * nothing here. */
extern int32_t s_system_clipboard_patcher_context;

/* Reads the clipboard's text (the empty text when it holds none). *len,
 * when len is not null, receives its length in bytes without the closing
 * zero. With a handle (a kiv_handle), the handle is resized to length + 1
 * and receives the text and its zero: 0. Without a handle: -1 (the length
 * is still written, so a caller can ask for it first). With neither: -1
 * and nothing is read. -1 when the handle cannot grow. */
long systemclip_gettext(long *len, char **handle);

/* Puts the first len bytes of the UTF-8 text on the clipboard; a null
 * text (or len <= 0) puts the empty text. Always 0. */
long systemclip_puttext(const char *text, long len);
long systemclip_puttext_open(const char *text, long len);

/* The clipboard's image. Without a handle: 0 when the clipboard offers a
 * PNG, JPEG or GIF image, else -1 (nothing is brought over). With a
 * handle: the image, decoded under the graphics limits, becomes a new
 * drawing surface stored in *handle (the caller's, freed with
 * jgraphics_surface_destroy): 0; -1 when there is no image Kiv reads or no
 * surface can be made. Reading waits for the owner at most 2 s without
 * progress (10 s in all), so a stalled program never hangs Kiv. */
long systemclip_getimage(char **handle);

/* Puts the surface's image on the clipboard: Kiv offers it to other
 * programs as "image/png" until one of them (or a text put) takes the
 * clipboard; the change count grows. 0, or -1 for a null or empty
 * surface, or when the clipboard cannot be taken. */
long systemclip_putimage(struct _jsurface *surface);

/* Does nothing: -1. */
long systemclip_clear(void);

/* Add 1 to and subtract 1 from the patcher-context depth. */
void systemclip_beginpatchercontext(void);
void systemclip_endpatchercontext(void);

/* The clipboard's change count: grows with every put of Kiv's and every
 * change of the CLIPBOARD selection's owner (another program copying). */
long systemclip_changenumber(void);
/* Always 0. */
long systemclip_privatechangenumber(void);

/* The same count as systemclip_changenumber. */
long cocoa_utils_pasteboardchangenumber(void);

#ifdef __cplusplus
}

namespace kiv::app {

// JUCE answers other programs' requests only below a million bytes (it
// does not speak the incremental transfer protocol).
constexpr long kClipboardServedMax = 999999;

// Makes the in-memory clipboard stand in (true) or the system's serve
// (false, the default when there is a display). For tests.
void clipboard_use_memory(bool memory);

// How many times the clipboard's text has been read. For tests.
long clipboard_reads();

} // namespace kiv::app
#endif

#endif
