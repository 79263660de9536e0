/*
 * Copy, cut, paste and duplicate through the editing controller, and the
 * steps that place what is pasted: the cascading paste offset, pasting at
 * a point, moving new boxes clear of others and connecting a new box to
 * the box or cord that was selected. The clipboard is reached through a
 * "clipboard" object (objects/clipboard.h) made for each operation.
 *
 * Main thread only.
 */
#ifndef KIV_PATCHER_JPATCHERCONTROLLER_CLIPBOARD_H
#define KIV_PATCHER_JPATCHERCONTROLLER_CLIPBOARD_H

#include "data/binbuf.h"
#include "data/dictionary.h"
#include "patcher/jpatchercontroller.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ("copy" / "copycompressed": boxes) Puts the boxes and the cords among
 * them on the clipboard (compressed JSON for "copycompressed") and sets
 * the paste offset to 15, 15. 0; -1 with no boxes (the clipboard is left
 * alone) or the error of writing the cords. */
long jpatchercontroller_copyboxes_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_copyboxes(_jpatchercontroller *x, long count, atom *boxes,
                                  long compressed);

/* ("cut": boxes) Copy, paste offset 0, 0, then removal, in one
 * transaction. -1, with the clipboard as it was, when the debugger holds
 * one of the boxes; else the close of the transaction. */
long jpatchercontroller_cutboxes_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
long jpatchercontroller_cutboxes(_jpatchercontroller *x, long count, atom *boxes);

/* ("paste": [flags]) Pastes the clipboard's patcher dictionary or patcher
 * message text; the paste offset rises by 15, 15 when boxes were made. The
 * clipboard's answer; -1 when it holds no patcher data or no clipboard
 * object can be made. */
long jpatchercontroller_paste_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv);
/* Flags 0x53. */
long jpatchercontroller_paste(_jpatchercontroller *x);
/* Flags 0x17 with the boxes' corner at the point. */
long jpatchercontroller_pasteat(_jpatchercontroller *x, double px, double py);

/* ("pastereplace": boxes) Replaces the boxes by the clipboard's patcher
 * dictionary. The replacement's answer, or -1. */
long jpatchercontroller_pastereplaceboxes_imp(_jpatchercontroller *x, symbol *s, long argc,
                                              atom *argv);

/* ("duplicate": boxes) Copies of the boxes 15, 15 lower right, selected;
 * one box with Shift held and "patchingmechanics" on is connected to its
 * copy. The paste's answer or the copy's error. */
long jpatchercontroller_duplicateboxes_imp(_jpatchercontroller *x, symbol *s, long argc,
                                           atom *argv);
long jpatchercontroller_duplicateboxes(_jpatchercontroller *x, long count, atom *boxes);

/* A new dictionary (the caller's, in *out) with "boxes", "lines" among
 * them, "appversion" and the patcher's "styles". 0; -1 with no boxes or
 * a null out pointer; or the error of writing the cords. */
long jpatchercontroller_copytodictionary(_jpatchercontroller *x, long count, atom *boxes,
                                         _dictionary **out);

/* Pastes a patcher dictionary ("group" entries pasted as their contents)
 * or message text and processes the new boxes with the flags, offset by
 * the paste offset unless offsets are disabled. 0, or -1 for null
 * arguments. */
long jpatchercontroller_pastefromdictionary(_jpatchercontroller *x, _dictionary *d, long flags);
long jpatchercontroller_pastefrombinbuf(_jpatchercontroller *x, binbuf *b, long arg,
                                        long flags);

/* Pastes a patcher file (JSON, snippet or message text) found on the
 * search path with its corner at the point. A file not found pastes
 * nothing; a JSON file without a "patcher" dictionary posts "%s: no
 * patcher to paste". 0. */
long jpatchercontroller_pastefileat(_jpatchercontroller *x, const char *filename, long ignored,
                                    double px, double py);
/* Pastes the file into every subpatcher of the object at 0, 0. Null. */
void *jpatchercontroller_pastefileintoobject(void *ignored, object *box, const char *filename,
                                             long ignored2);
/* Pastes the dictionary's "boxes" and "lines" at the point. 0. */
long jpatchercontroller_pastedictobjat(_jpatchercontroller *x, _dictionary *d, double px,
                                       double py);
/* The same for the dictionary registered under the name. 0, or -1 with
 * "no dict for %s" when none is. */
long jpatchercontroller_pastedictionaryat(_jpatchercontroller *x, symbol *name, long ignored,
                                          double px, double py);

/* Steps of the processing of new objects: placing by the paste offset
 * (0x040), moving clear of other boxes (0x020, never more than 500 to
 * the right) and connecting to the saved selection (0x400). */
void jpatchercontroller_placebypasteoffset(_jpatchercontroller *x, long count, atom *boxes,
                                           object *view);
void jpatchercontroller_movetoavoidcollision(_jpatchercontroller *x, long count, atom *boxes,
                                             object *view);
void jpatchercontroller_autoconnectnewobjects(_jpatchercontroller *x);

/* The method of the controller's message of that name built here, or
 * null. */
method jpatchercontroller_clipboardmethod(const char *name);

#ifdef __cplusplus
}
#endif

#endif
