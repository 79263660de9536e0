// The preset box's records, shared by its files: the box (objects/preset.cpp),
// its painting (preset_paint.cpp) and its saved forms, files and the
// pattrstorage link (preset_data.cpp).
#pragma once

#include "kiv.h"
#include "kernel/weakref.h"
#include "objects/preset.h"

#include <map>
#include <vector>

// One slot ("preobj"). Its data is the concatenation of its records
// [n, object, class, selector, arguments...]. An object atom is only ever
// put there by the box from a live object, and the slot keeps a weak
// reference for it (by the atom's index): a recall reads the object
// through that reference, never through the atom, so a freed target is
// skipped and its memory never read.
struct preobj {
    object ob;
    char stored;
    _atomarray *data;
    std::map<long, weakref *> *refs;
};

using PresetSlots = std::vector<preobj *>;

struct _jpreset {
    _jbox p_box;
    char p_embed;
    char p_busy;
    char p_storepending;
    char p_legacypending;
    char p_reformatpending;
    atom_long p_current;
    atom_long p_pressed;
    atom_long p_modifiers;
    atom_long p_hovered;
    PresetSlots *p_slots; // element i is slot i + 1; owns its slots
    symbol *p_filetype;
    void *p_recalled_out;
    void *p_stored_out;
    void *p_exclude_out;
    int32_t p_spacing;
    int32_t p_bubblesize;
    int32_t p_margin;
    _jrgba p_bgcolor;
    _jrgba p_textcolor;
    _jrgba p_emptycolor;
    _jrgba p_stored1;
    _jrgba p_active1;
    symbol *p_pattrstorage;
    object *p_pattrobj;
    atom_long p_writefilter;
    weakref *p_pattrref; // the linked object, read only through this
    object *p_pattrbox;  // the box attached to while linked
    long p_painted;      // slots drawn by the last paint
};

// The legacy holder ("vpreset"): a slot list waiting for its preset box.
struct vpreset {
    object ob;
    PresetSlots *slots;
};

namespace kiv::preset {

inline symbol *S(const char *name)
{
    return gensym(name);
}

// Slot states of jpreset_getstate.
enum SlotState { kPressed = 0, kCurrent = 1, kStored = 2, kEmpty = 3 };

// The grid shown in a box of that size.
struct Grid {
    long columns;
    long rows;
    double pitch; // bubblesize + spacing
};

// ---- slots (preset.cpp) ----
preobj *preobj_new();
// The slot k (from 1), or null when the list is shorter.
preobj *slot_at(const PresetSlots *slots, atom_long k);
// Appends empty slots until the list holds k.
void expandto(PresetSlots *slots, atom_long k);
// Replaces the slot's data (its references go).
void slot_setatoms(preobj *s, long ac, const atom *av);
// Empties the slot's data and drops its stored mark.
void slot_clear(preobj *s);
// Gives each object atom at a record's position 1 that has none a weak
// reference (the object is live: the box just put it there).
void slot_track(preobj *s);
// The object of the record whose object atom is at index i, or null.
object *slot_target(preobj *s, long i);
// Frees a slot list and its slots.
void slots_free(PresetSlots *slots);

SlotState getstate(_jpreset *x, atom_long k);
Grid grid_for(const _jpreset *x, double width, double height);
_jrect box_rect(_jpreset *x, object *view);

// ---- saved forms, files, link (preset_data.cpp) ----
// Applies a pending legacy conversion or reformat.
void apply_pending(_jpreset *x);
kiv_err setpresetdata(_jpreset *x, void *attr, long ac, atom *av);
void jsave(_jpreset *x, _dictionary *d);
long stdargs(_dictionary *d, symbol *s, long ac, atom *av);
void read(_jpreset *x, symbol *s, long ac, atom *av);
void write(_jpreset *x, symbol *s, long ac, atom *av);
kiv_err setpattrstorage(_jpreset *x, void *attr, long ac, atom *av);
void pattr_detach(_jpreset *x);
// The linked object while it lives, else null.
object *pattr_object(_jpreset *x);
// Handles the notifications the link cares about; true when handled.
bool pattr_notify(_jpreset *x, symbol *msg, void *sender, void *data);
void vpreset_initclass();
// Takes over the slots of a holder bound to "#X"; null when none.
PresetSlots *vpreset_takeover();

// ---- painting (preset_paint.cpp) ----
void paint(_jpreset *x, object *view);

} // namespace kiv::preset

extern "C" {
// "clear", "store" and recall as the messages do them (tests and the
// mouse call them too).
void jpreset_store(_jpreset *x, atom_long k);
void jpreset_clear(_jpreset *x, atom_long k);
void jpreset_execute(_jpreset *x, atom_long k);
// The slot under a point relative to the box, for a box of that size.
atom_long jpreset_pt2index(_jpreset *x, double width, double height, double px, double py);
long jpreset_getstate(_jpreset *x, atom_long k);
// Slots drawn by the box's last paint (a test's view of the clip rule).
long jpreset_paintedcount(object *x);
}
