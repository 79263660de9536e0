/*
 * What the box layer's source files share: the common symbols, the entries
 * through which the box reaches parts of its own layer that come later
 * (geometry, styles, box views), and small helpers. C++ only.
 */
#ifndef KIV_BOX_BOX_INTERNAL_H
#define KIV_BOX_BOX_INTERNAL_H

#include <string>
#include <vector>

#include "box/box.h"
#include "kernel/dispatch.h"
#include "kiv.h"

namespace kiv_box {

/* Entries filled by the parts of the box layer that come later; each
 * default does nothing (no styles, nothing inherited, no box views). */
struct Entries {
    /* Initialises the box's styles from its dictionary. */
    void (*style_init)(_jbox *b, object *d);
    /* True when the object's attribute takes its value from a style. */
    long (*attr_getinherited)(object *x, symbol *name);
    /* Called after a rectangle of the box changed (which: the attribute
     * name); the geometry part fits the box and moves its cords. */
    void (*rect_changed)(_jbox *b, symbol *which);
    /* Called after the font name, size or face changed. */
    void (*font_changed)(_jbox *b);
    /* Mirrors the inlets and outlets of the box's object. */
    void (*iosetup)(_jbox *b);
    /* Frees the box's view (a box showing a patcher view). */
    void (*boxview_free)(_jbox *b);
    /* Called once by jbox_ready: when the box can show a contained view,
     * applies the box-view attributes its dictionary held (cached while
     * the box was made), frees that cache, and enables or disables those
     * attributes by the view's visibility. Main thread. */
    void (*boxview_restore)(_jbox *b);
};
Entries &entries();

/* Interned symbols. */
struct Syms {
    symbol *empty, *B, *P, *PD, *newest, *newest_box, *nobox, *box, *textfield, *newobj, *message,
        *comment, *bpatcher, *arguments, *imprint, *save_frozen_text, *textjustification, *frozen,
        *autofrozen, *freezevalue, *save, *def, *instanceattr, *bogus, *jboxattr, *frozen_text,
        *frozen_pendingattrs, *saved_attribute_attributes, *replaced_args, *kivclass, *realclass,
        *visible, *boxnotify, *ready, *isediting, *dontsave, *zorder, *free, *redraw,
        *redrawcontents, *attr_modified, *getname, *jspainter, *jspainterfile, *filename, *resetbox,
        *annotation, *ignoreclick, *background, *hidden, *color, *id, *varname, *varname_set,
        *varname_unset, *newobject, *text, *patching_rect, *presentation_rect, *presentation,
        *paint, *textcolor, *valueof, *instance_attributes, *frozen_box_attributes, *rect;
};
const Syms &syms();

/* Swaps a process-wide slot (a symbol's bound object, or g_kiv_newest)
 * and puts the old value back on every return path. */
class SymbolSlot {
public:
    explicit SymbolSlot(symbol *s) : s_(s), old_(s->thing) {}
    SymbolSlot(symbol *s, void *value) : s_(s), old_(s->thing) { s->thing = value; }
    ~SymbolSlot() { s_->thing = old_; }
    SymbolSlot(const SymbolSlot &) = delete;
    SymbolSlot &operator=(const SymbolSlot &) = delete;

private:
    symbol *s_;
    void *old_;
};

class NewestSlot {
public:
    NewestSlot() : old_(g_kiv_newest) {}
    ~NewestSlot() { g_kiv_newest = old_; }
    NewestSlot(const NewestSlot &) = delete;
    NewestSlot &operator=(const NewestSlot &) = delete;

private:
    object *old_;
};

/* Atoms fetched with the count-and-array convention, freed on leaving. */
struct Atoms {
    long ac = 0;
    atom *av = nullptr;
    ~Atoms() { sysmem_freeptr(av); }
    Atoms() = default;
    Atoms(const Atoms &) = delete;
    Atoms &operator=(const Atoms &) = delete;
};

/* The owning patcher as a patcher record, or null. */
inline _jpatcher *patcher_of(_jbox *b)
{
    return b ? reinterpret_cast<_jpatcher *>(b->b_patcher) : nullptr;
}

/* Reads the text into the box's text buffer (which must exist). A text of
 * more atoms than the buffer holds (ATOMBUF_TEXT_MAX) is kept whole beside
 * it, so that saving the box and editing its text lose none of it; the
 * object is made from what the buffer holds. A whole text kept before is
 * dropped. The number of atoms of a text that was cut, else 0. */
long box_settext(_jbox *b, const char *text);

/* The whole text the box keeps beside a buffer that cut it, or null. */
const char *box_wholetext(_jbox *b);

/* Says in the console which box's text was cut, and to how many atoms. */
void box_reportcut(_jbox *b, long total);

/* The saved text layout a box reads at its first paint ("boxtextinfo":
 * fix-width flag, patching and presentation line counts). A box keeps it
 * as its hidden own attribute "boxtextinfo", made only when something
 * reaches the box's own attributes before the first paint (until then the
 * values wait beside the box). box_textinfo_keep records a new box's
 * values; box_textinfo_take answers them and forgets them (the attribute
 * is then never made): false when they were not waiting (already made,
 * or taken); box_textinfo_forget drops them, for a box being freed. */
void box_textinfo_keep(_jbox *b, const atom_long values[3]);
bool box_textinfo_take(_jbox *b, atom_long values[3]);
void box_textinfo_forget(_jbox *b);

/* A long attribute of the patcher, or def when it has none. */
atom_long patcher_long(object *p, symbol *name, atom_long def);

/* The patcher's arguments (empty when none). */
std::vector<atom> patcher_arguments(object *p);

/* Replaces "#N" placeholders among the atoms by the arguments; true when
 * one was replaced. */
bool replace_args(std::vector<atom> &atoms, const std::vector<atom> &args);

/* The names of the object's attributes (class and instance), sorted by
 * bytes read as signed characters, each once. */
std::vector<symbol *> attribute_names(object *o);

/* Applies saved attribute-attributes: for each attribute of o named in
 * saa, each entry of its sub-dictionary becomes the attribute-attribute of
 * that name. Without add_missing only existing attribute-attributes are
 * set; with it, missing ones are added as plain atom attributes. Entries
 * that are not dictionaries, or hold no atoms, are passed over. */
void apply_attribute_attributes(object *o, _dictionary *saa, bool add_missing);

/* The index of the box in its patcher's list, -1 when not in it; the
 * number of background boxes. */
long box_index(_jbox *b);
long patcher_bgcount(_jpatcher *p);

/* Sets a rectangle field and tells the geometry part and the views. */
void set_rect(_jbox *b, _jrect *field, const _jrect &r, symbol *which);

/* Points the iosetup and rect_changed entries at the inlet and outlet
 * placement, so that records learn their positions when a box gets ready
 * and whenever its rectangles change. */
void io_install();

/* Adds "iosetup" and the "dynlet_" messages, the text-box messages
 * ("reline", "settext", "bfont", "fontchanged", "measuretext",
 * "fontfixwidth"; "bfixwidth" with JBOX_CLASS_FIXWIDTH) and, for classes
 * without text, "bfixwidth" as the reset to the default size to a class
 * set up with the class flags. */
void geometry_addmessages(kivclass *c, long flags);

/* Attribute getters' answers: n atoms allocated in the getter convention
 * (none for 0), then filled with one symbol (null: the empty symbol), one
 * object, one integer or n floats. 0, or KIV_ERR_GENERIC when memory
 * fails. */
kiv_err answer(long n, long *ac, atom **av);
kiv_err answer_sym(symbol *s, long *ac, atom **av);
kiv_err answer_obj(void *o, long *ac, atom **av);
kiv_err answer_long(atom_long v, long *ac, atom **av);
kiv_err answer_doubles(const double *v, long n, long *ac, atom **av);
inline kiv_err answer_doubles(const std::vector<double> &v, long *ac, atom **av)
{
    return answer_doubles(v.data(), static_cast<long>(v.size()), ac, av);
}

/* The box an object is or stands in (its "#B" entry): for an inlet's
 * owner or target, a destination object, an outlet's feeding inlet's
 * owner; for an outlet record, its owner's box. Null when there is none
 * or o is null. */
_jbox *box_of(object *o);

/* The dictionary a dictionary constructor is given as its first atom, or
 * null when the first atom is not a dictionary. */
_dictionary *dictionary_arg(long argc, atom *argv);

/* True when the patcher dictionary being loaded ("#PD") is of the older
 * interface ("modernui" not set in its "appversion"); with none bound the
 * file counts as modern. */
bool loading_legacy();

/* The text field's justification bits for the box's "textjustification"
 * index (0 left, 1 centred, 2 right; others count as left), and back. */
inline long textfield_justification_of(long index)
{
    return index == 1 ? JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED
           : index == 2 ? JGRAPHICS_TEXT_JUSTIFICATION_RIGHT
                        : JGRAPHICS_TEXT_JUSTIFICATION_LEFT;
}
inline char textfield_index_of(long bits)
{
    return (bits & JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED) ? 1
           : (bits & JGRAPHICS_TEXT_JUSTIFICATION_RIGHT)  ? 2
                                                          : 0;
}

/* The fixed pixel metrics of the text-field stand-in. */
struct TextLayout {
    double width, height, minwidth, minheight;
    long lines;
};

} // namespace kiv_box

#endif
