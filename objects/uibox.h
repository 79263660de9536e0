/*
 * What the least interface boxes ("button", "toggle", "number", "flonum",
 * "attrui") share: a box without a text field, one inlet and one outlet,
 * that keeps every saved entry it does not know and writes it back
 * unchanged. Each class's record begins with _juibox. Main thread.
 */
#ifndef KIV_OBJECTS_UIBOX_H
#define KIV_OBJECTS_UIBOX_H

#include "box/box.h"
#include "box/jbox.h"
#include "graphics/jgraphics.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _juibox {
    _jbox u_box;
    void *u_outlet;             /* the one outlet */
    struct _dictionary *u_kept; /* owns the values of the kept entries */
} _juibox;

/* Sets up "button", "toggle", "number", "flonum" and "attrui" in the "box"
 * namespace
 * (once; later calls do nothing). At start-up, through the objects'
 * start-up table. */
void uiboxes_initclass(void);

#ifdef __cplusplus
}

namespace kiv::objects {

// Makes the box from its dictionary (the constructor's first atom):
// inlet, outlet, attributes, kept entries. False when argv holds no
// dictionary (nothing made then).
bool uibox_new(_juibox *x, long argc, atom *argv);
void uibox_free(_juibox *x);

// A box class of these: the box's attributes, saving what it keeps (and
// then calling the class's own "uibox_saveextra" with the box dictionary,
// when it has one), then registered in "box" once the caller has added
// its own methods.
void uibox_setupclass(kivclass *c);
void uibox_register(kivclass *c);

// The view's graphics and the box's rectangle in it; null when the view
// draws nothing now.
t_jgraphics *uibox_graphics(_juibox *x, object *view, _jrect *r);

// Fills the box's rectangle r (from uibox_graphics) with its ground.
void uibox_paintground(t_jgraphics *g, const _jrect &r);

// True when the view is locked (clicks play the box instead of editing).
bool uibox_locked(object *view);

// Typing a value in place: what a key does to the text typed so far (a
// terminated buffer of size bytes). Return asks for the text to be taken,
// Escape for it to be dropped; Backspace or Delete takes off the last
// character (a whole UTF-8 one); a character `typable` accepts is added
// (UTF-8) when it fits. Any other key leaves the text as it is.
enum class EntryKey { commit, cancel, edited, ignored };
EntryKey uibox_entry_key(char *text, size_t size, long keycode, long textchar,
                         bool (*typable)(long textchar));

// A key typed into a box's entry (its `edit` buffer): the box's own
// commit or cancel, or the box redrawn with the mended text.
template <class Box>
void uibox_entry_type(Box *x, long keycode, long textchar, bool (*typable)(long),
                      void (*commit)(Box *), void (*cancel)(Box *))
{
    switch (uibox_entry_key(x->edit, sizeof x->edit, keycode, textchar, typable)) {
    case EntryKey::commit:
        commit(x);
        break;
    case EntryKey::cancel:
        cancel(x);
        break;
    case EntryKey::edited:
        jbox_redraw(&x->b.u_box);
        break;
    case EntryKey::ignored:
        break;
    }
}

// The classes, set up by uiboxes_initclass.
void button_initclass();
void toggle_initclass();
void number_initclass();
void attrui_initclass();

} // namespace kiv::objects
#endif

#endif
