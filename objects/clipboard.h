/*
 * The class "clipboard" (namespace "nobox"): where patcher content meets
 * the system clipboard (app/clipboard.h). Copy and paste make one for each
 * operation, call it directly and free it. It tells which kinds of data
 * the clipboard holds, reads the text as older patcher message text or as
 * a dictionary (plain or compressed JSON), writes either back as text,
 * counts the objects in the content and opens a new patcher from it.
 *
 * The data types and the object count are cached until the clipboard's
 * change count moves. Main thread only.
 */
#ifndef KIV_OBJECTS_CLIPBOARD_H
#define KIV_OBJECTS_CLIPBOARD_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct binbuf;

/* Data-type bits ("datatypes", "hasdatatype", "getdatasize", "getdata",
 * "setdata"). */
enum {
    CLIPBOARD_TEXT = 1,
    CLIPBOARD_PATCHERTEXT = 2, /* older patcher message text */
    CLIPBOARD_PATCHERJSON = 4, /* JSON holding "boxes", or compressed JSON */
    CLIPBOARD_IMAGE = 8,
    CLIPBOARD_ATTRJSON = 16, /* JSON holding "attributes" and not "boxes" */
    CLIPBOARD_OTHER = 256    /* the kind of one text that is none of these */
};

typedef struct _clipboard {
    object ob;
    void *obex;
} _clipboard;

/* Registers the class (once). */
void clipboard_initclass(void);

/* A new clipboard object (object_free it), or null. */
_clipboard *clipboard_new(void);

/* The kind of one text: CLIPBOARD_PATCHERJSON, CLIPBOARD_ATTRJSON,
 * CLIPBOARD_PATCHERTEXT or CLIPBOARD_OTHER; the JSON tests first. */
long clipboard_texttype(const char *text, long length);

/* The messages, as direct calls. */
long clipboard_datatypes(_clipboard *x);
long clipboard_hasdatatype(_clipboard *x, long bits);
/* Parses the clipboard text into the buffer with the older atom reader.
 * *wrap in: wrap text without "kiv v2;" as a patcher; out: 1 when the
 * marker was there. 0, or the text reader's error (nothing changed). */
long clipboard_tobinbuf(_clipboard *x, struct binbuf *b, short *wrap);
long clipboard_frombinbuf(_clipboard *x, struct binbuf *b);
/* A new dictionary (the caller's) from the clipboard JSON, compressed
 * text decoded first. 0; -1 without an out pointer, for a top level that
 * is no object, or when compressed text does not decode; the reader's
 * error (posted as "clipboard JSON conversion" and its text) when it does
 * not parse. */
long clipboard_todictionary(_clipboard *x, struct _dictionary **out);
long clipboard_fromdictionary(_clipboard *x, struct _dictionary *d);
/* JSON text, compressed when flag is set, onto the clipboard. The
 * writer's error or the clipboard's answer. */
long clipboard_fromdictionary_compress(_clipboard *x, struct _dictionary *d, long flag);
/* The copy text carried by patcher message text into the handle (a
 * kiv_handle). 0 when some was copied, else -1. */
long clipboard_getcopytext(_clipboard *x, char **handle);
/* 0, 1 or 2 (two or more) objects in the clipboard content. */
long clipboard_objectcount(_clipboard *x);
/* A new untitled patcher pasted from patcher data; other text goes to a
 * new text window (a stand-in that posts it until the text editor
 * exists). 0, or -1 with nothing on the clipboard. */
long clipboard_newfrom(_clipboard *x);
long clipboard_clear(_clipboard *x);
long clipboard_getdatasize(_clipboard *x, long type);
/* Type CLIPBOARD_IMAGE: the clipboard image as a new drawing surface in
 * *handle (systemclip_getimage); otherwise the text into the handle. */
long clipboard_getdata(_clipboard *x, char **handle, long type);
/* Puts the first length bytes of the text on the clipboard. Type
 * CLIPBOARD_IMAGE: the bytes are an image file (PNG, JPEG or GIF) whose
 * image goes on the clipboard (systemclip_putimage); -1 when they are no
 * image. */
long clipboard_setdata(_clipboard *x, long length, long type, const char *text);
/* The clipboard image as a new drawing surface in *surface; -1 when there
 * is none (or no out pointer). */
long clipboard_getimage(_clipboard *x, void **surface);

#ifdef __cplusplus
}
#endif

#endif
