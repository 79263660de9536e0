/*
 * What the style, style-attribute and fill sources share. C++ only.
 */
#ifndef KIV_BOX_STYLE_INTERNAL_H
#define KIV_BOX_STYLE_INTERNAL_H

#include <shared_mutex>

#include "box/fill.h"
#include "box/style.h"
#include "kernel/object_internal.h"
#include "kiv.h"

namespace kiv_style {

/* The one lock of the style tables and of the values of styles, and what
 * this thread holds of it. A thread that already holds it takes it again
 * without locking, so that a getter walking a chain may look styles up.
 *
 * Lock order: the style lock before an object's attribute lock, always
 * (AttrLock takes it shared first), and no attribute lock is taken while
 * it is held exclusively. Writes happen on the main thread only, which
 * makes the one upgrade below (shared to exclusive on the same thread)
 * safe: no other writer can come between; it is never done under an
 * attribute lock. */
std::shared_mutex &table_lock();
struct LockState {
    int depth = 0;
    bool write = false;
};
LockState &lock_state();

class ReadGuard {
public:
    ReadGuard() : take_(lock_state().depth++ == 0)
    {
        if (take_)
            table_lock().lock_shared();
    }
    ~ReadGuard()
    {
        if (take_)
            table_lock().unlock_shared();
        --lock_state().depth;
    }
    ReadGuard(const ReadGuard &) = delete;
    ReadGuard &operator=(const ReadGuard &) = delete;

private:
    bool take_;
};

class WriteGuard {
public:
    WriteGuard()
    {
        LockState &st = lock_state();
        take_ = st.depth == 0;
        upgrade_ = st.depth > 0 && !st.write;
        st.depth++;
        if (upgrade_)
            table_lock().unlock_shared();
        if (take_ || upgrade_) {
            table_lock().lock();
            st.write = true;
        }
    }
    ~WriteGuard()
    {
        LockState &st = lock_state();
        st.depth--;
        if (take_ || upgrade_) {
            table_lock().unlock();
            st.write = false;
        }
        if (upgrade_)
            table_lock().lock_shared();
    }
    WriteGuard(const WriteGuard &) = delete;
    WriteGuard &operator=(const WriteGuard &) = delete;

private:
    bool take_;
    bool upgrade_;
};

/* The object's attribute lock, held for a scope, after the style lock
 * (shared). */
class AttrLock {
public:
    explicit AttrLock(object *x) : x_(x) { kiv::attr_lock_hold(x_); }
    ~AttrLock() { kiv::attr_lock_release(x_); }
    AttrLock(const AttrLock &) = delete;
    AttrLock &operator=(const AttrLock &) = delete;

private:
    ReadGuard read_;
    object *x_;
};

struct Syms {
    symbol *empty, *style, *parentstyle, *inheritab, *def, *stylemap, *stylemaptab, *stylealias,
        *aliaslegacy, *setlegacyonly, *defaultattr, *setdefaultattr, *fill, *get, *set,
        *get_default, *set_default, *paint, *save, *selfsave, *invisible, *label, *category,
        *attr_modified, *jpatcher, *global, *type, *color, *color1, *color2, *angle,
        *proportion, *autogradient, *pt1, *pt2, *gradient, *bgfillcolor, *bgcolor,
        *fill_dictentryname, *fill_dictattrname, *style_getparent, *style_attrlookup, *name,
        *multi, *classname, *pointer, *nobox, *P, *D, *PD, *rgba, *jsave, *jsave_internal,
        *dictionary, *styletab, *sym_long, *sym_symbol, *sym_float64, *sym_char, *sym_atom,
        *sym_object, *sym_float32, *filter;
};
const Syms &syms();

/* The attribute object named name of the object, or null. */
inline object *attr_of(object *x, symbol *name)
{
    return x && name ? object_attr_get(x, name) : nullptr;
}

/* The name of an attribute object. */
symbol *attr_name(object *attr);

/* The patcher an object stands in: its "#P" entry, or a box's patcher. */
object *patcher_of(object *x);

/* True when the object is a style / a patcher. */
bool is_style(object *x);
bool is_patcher(object *x);

/* A style's inherited mark, read under the table lock (styles keep their
 * marks in their inheritance record like any object). */
long style_inherited(_style *s, symbol *name);

/* Reads the value of an attribute through the accessor the style
 * accessors replaced ("get" attribute-attribute) or the default getter. */
kiv_err own_get(object *x, object *attr, long *ac, atom **av);

/* Registers "inheritab" (once). */
void inheritab_initclass();

/* True once "inheritab" is registered. */
bool inheritab_ready();

/* The object's inheritance record, or null. Records may be shared among
 * objects: read only. */
_inheritab *inheritab_of(object *x);
/* The object's inheritance record made its own (a shared one copied) for a
 * change of its fills; null when it has none or memory fails. Under the
 * object's attribute lock. */
_inheritab *inheritab_own(object *x);

/* Fills the global style's values. */
void style_initglobal(_style *g);

/* The fill getter and setter used by resolution; the fill key attributes
 * read and write through these. */
long fill_getvalue(object *x, symbol *name, long *ac, atom **av);

/* The current fill dictionary of a fill attribute (own or inherited), not
 * a copy; null when there is none. The caller holds the attribute lock. */
_dictionary *current_fill(object *x, symbol *name);

/* Empties the library, factory and greenroom tables and the rename maps
 * (the styles are freed). For tests, which need tables they filled
 * themselves; Kiv itself never empties them. Main thread. */
void clear_tables();

/* Class name of an object as a style key. */
symbol *class_key(object *x);

} // namespace kiv_style

#endif
