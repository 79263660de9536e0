// Subpatchers shown on tabs: the tab record, the holder's sorted list, and
// how both follow the patchers' settings, boxes and freeing.
#include "patcher/jpatcher_tabs.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "kernel/attrstate.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_find.h"

namespace {

// Stays null until patchertabimpl_initclass has registered the class, so null means registration
// is still to be done; patchertabimpl_new then does it on demand.
kivclass *s_class = nullptr;

symbol *S(const char *s)
{
    return gensym(s);
}

// A record is a root tab when it shows its own holder and that holder points back at it through
// p_tabrecord. A subpatcher's tab fails the second test, since its patcher and its holder differ.
bool is_root(const t_patchertabimpl *r)
{
    return r->t_holder && r->t_tabpatcher == r->t_holder && r->t_holder->p_tabrecord == r;
}

long tab_count(const _jpatcher *holder)
{
    return holder->p_tabs ? static_cast<long>(linklist_getsize(holder->p_tabs)) : 0;
}

// Copies the list into a vector, so callers can compare, sort and rewrite without walking the list
// they change. A holder without a list gives an empty vector.
std::vector<t_patchertabimpl *> tabs_of(const _jpatcher *holder)
{
    std::vector<t_patchertabimpl *> out;
    for (long i = 0, n = tab_count(holder); i < n; i++)
        out.push_back(static_cast<t_patchertabimpl *>(linklist_getindex(holder->p_tabs, i)));
    return out;
}

// Tab order: no box first, then by x, then by y.
bool before(const t_patchertabimpl *a, const t_patchertabimpl *b)
{
    const _jbox *ba = a->t_tabpatcher ? a->t_tabpatcher->p_box : nullptr;
    const _jbox *bb = b->t_tabpatcher ? b->t_tabpatcher->p_box : nullptr;
    // With a box missing, a goes first only when it alone is boxless. Two boxless tabs give false
    // both ways, as the strict ordering needed by std::stable_sort demands.
    if (!ba || !bb)
        return !ba && bb;
    if (ba->b_patching_rect.x != bb->b_patching_rect.x)
        return ba->b_patching_rect.x < bb->b_patching_rect.x;
    return ba->b_patching_rect.y < bb->b_patching_rect.y;
}

// A null holder is accepted because records outside a list have none, as in
// patchertabimpl_updatename.
void tabs_changed(_jpatcher *holder)
{
    if (holder && !holder->p_beingfreed)
        jpatcher_patchernotify(holder, S("tabschanged"));
}

// Keeps at most one attachment: an unchanged box returns early, so it is not registered twice, and
// a changed one is detached first. Leaving a list does not detach, so a record may stay attached
// while t_holder is null.
void attach(t_patchertabimpl *x)
{
    _jbox *box = x->t_tabpatcher ? x->t_tabpatcher->p_box : nullptr;
    if (box == x->t_box)
        return;
    if (x->t_box)
        object_detach_byptr(&x->t_ob, &x->t_box->b_ob);
    x->t_box = box;
    if (box)
        object_attach_byptr_register(&x->t_ob, &box->b_ob, S("box"));
}

void *tab_new(symbol *, long, atom *)
{
    auto *x = reinterpret_cast<t_patchertabimpl *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->t_show = 0;
    x->t_holder = nullptr;
    x->t_tabpatcher = nullptr;
    x->t_box = nullptr;
    return x;
}

// Leaves the holder's list first, so the list does not keep a pointer to freed memory.
// jpatcher_removetab also clears t_holder.
void tab_free(t_patchertabimpl *x)
{
    if (x->t_holder)
        jpatcher_removetab(x->t_holder, x);
    if (x->t_box) {
        object_detach_byptr(&x->t_ob, &x->t_box->b_ob);
        x->t_box = nullptr;
    }
}

kiv_err tab_notify(t_patchertabimpl *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!x->t_box || sender != &x->t_box->b_ob)
        return 0;
    if (msg == S("free")) {
        // The box's registration goes with it; nothing to detach from.
        x->t_box = nullptr;
    } else if (msg == S("attr_modified") && data && x->t_holder) {
        // The data of "attr_modified" is asked for its name, and symbols are compared by pointer.
        // Other box attributes do not affect tab order and are ignored.
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("patching_rect"))
            jpatcher_resorttabs(x->t_holder);
    }
    return 0;
}

kiv_err get_tabname(t_patchertabimpl *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc))
        return -1;
    atom_setsym(*av, patchertabimpl_gettabname(x));
    return 0;
}

kiv_err get_tabpatcher(t_patchertabimpl *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc))
        return -1;
    atom_setobj(*av, x->t_tabpatcher);
    return 0;
}

t_patchertabimpl *record_of(_jpatcher *x)
{
    return static_cast<t_patchertabimpl *>(x->p_tabrecord);
}

// The patcher's record, made with the flag on first use, else given it.
t_patchertabimpl *record_with(_jpatcher *x, long on)
{
    if (t_patchertabimpl *r = record_of(x)) {
        patchertabimpl_setshowontab(r, on);
        return r;
    }
    t_patchertabimpl *r = patchertabimpl_new(x, on);
    x->p_tabrecord = r;
    return r;
}

// Null when the patcher sits in no box or the box's owner is not a patcher; the callers then add
// the record to no list.
_jpatcher *box_patcher(_jpatcher *x)
{
    object *po = x->p_box ? x->p_box->b_patcher : nullptr;
    return po && jpatcher_is(po) ? reinterpret_cast<_jpatcher *>(po) : nullptr;
}

} // namespace

extern "C" {

long patchertabimpl_initclass(void)
{
    if (s_class)
        return 0;
    kivclass *c = class_new("patchertabimpl", kiv::as_method(tab_new), kiv::as_method(tab_free),
                            sizeof(t_patchertabimpl), nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    class_obexoffset_set(c, offsetof(t_patchertabimpl, t_obex));
    const long readonly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    class_addattr(c, attribute_new("tabpatcher", S("object"), readonly,
                                   kiv::as_method(get_tabpatcher), nullptr));
    class_addattr(c, attribute_new("tabname", S("symbol"), readonly,
                                   kiv::as_method(get_tabname), nullptr));
    class_addmethod(c, kiv::as_method(tab_notify), "notify", A_CANT, 0);
    class_register(S("nobox"), c);
    // Set last, so a failed class_new leaves it null and a later call tries again.
    s_class = c;
    return 0;
}

t_patchertabimpl *patchertabimpl_new(_jpatcher *tabpatcher, long show)
{
    if (!s_class && patchertabimpl_initclass() != 0)
        return nullptr;
    auto *x = static_cast<t_patchertabimpl *>(tab_new(nullptr, 0, nullptr));
    if (x) {
        x->t_tabpatcher = tabpatcher;
        x->t_show = show ? 1 : 0;
    }
    return x;
}

void patchertabimpl_setshowontab(t_patchertabimpl *x, long show)
{
    show = show ? 1 : 0;
    if (!x || x->t_show == show)
        return;
    // Kept in a local because jpatcher_removetab clears t_holder. With the flag now 0,
    // patchertabimpl_addtab returns early and the record ends up without a holder.
    _jpatcher *holder = x->t_holder;
    if (holder)
        jpatcher_removetab(holder, x);
    x->t_show = show;
    if (holder)
        patchertabimpl_addtab(x, holder);
}

void patchertabimpl_addtab(t_patchertabimpl *x, _jpatcher *holder)
{
    if (!x)
        return;
    if (x->t_holder)
        jpatcher_removetab(x->t_holder, x);
    if (!x->t_show || !holder)
        return;
    attach(x);
    // Set before the record enters the list: jpatcher_addtab notifies the views, and the caption
    // depends on t_holder through is_root.
    x->t_holder = holder;
    jpatcher_addtab(holder, x);
}

void patchertabimpl_updatename(t_patchertabimpl *x)
{
    if (x)
        tabs_changed(x->t_holder);
}

// A title "Mixer" gives "Mixer", or "Mixer (root)" on a root tab. A null record or an empty title
// gives "unnamed".
symbol *patchertabimpl_gettabname(t_patchertabimpl *x)
{
    symbol *title = x && x->t_tabpatcher ? jpatcher_get_windowtitle(x->t_tabpatcher, nullptr)
                                         : nullptr;
    const char *name = title && title->name[0] ? title->name : "unnamed";
    if (!x || !is_root(x))
        return S(name);
    return S((std::string(name) + " (root)").c_str());
}

void jpatcher_addtab(_jpatcher *holder, t_patchertabimpl *record)
{
    if (!holder || !record)
        return;
    if (!holder->p_tabs) {
        holder->p_tabs = linklist_new();
        if (!holder->p_tabs)
            return;
        linklist_flags(holder->p_tabs, LINKLIST_FLAG_NOFREE);
        // Runs once p_tabs exists, because it comes back into jpatcher_addtab with the root record
        // and must then skip this block. When the record being added is already the holder's own,
        // no second root is asked for.
        if (record != record_of(holder))
            jpatcher_setshowrootpatcherontab(holder, holder->p_showrootpatcherontab);
        object_attr_setdisabled(&holder->p_ob, S("showontab"), 1);
    }
    if (linklist_objptr2index(holder->p_tabs, record) >= 0)
        return;
    // After every tab it does not come before: equal places keep the
    // order they were added in.
    long at = 0;
    // With tabs at x 10, 40 and 40 and equal y, a new one at x 40 passes all three and goes in at
    // index 3; one at x 20 stops at index 1.
    const auto tabs = tabs_of(holder);
    while (at < static_cast<long>(tabs.size()) && !before(record, tabs[static_cast<size_t>(at)]))
        at++;
    linklist_insertindex(holder->p_tabs, record, at);
    tabs_changed(holder);
}

void jpatcher_removetab(_jpatcher *holder, t_patchertabimpl *record)
{
    if (!holder || !record)
        return;
    // Cleared only when it names this holder, so a call with another patcher leaves the record's
    // real holder in place.
    if (record->t_holder == holder)
        record->t_holder = nullptr;
    if (!holder->p_tabs || linklist_chuckobject(holder->p_tabs, record) != 0)
        return;
    t_patchertabimpl *root = record_of(holder);
    // A list of root and A reaches this when A leaves: one entry remains and it is the root. Its
    // t_holder is cleared before object_free, otherwise tab_free would call back into this
    // function.
    if (root && tab_count(holder) == 1 && linklist_getindex(holder->p_tabs, 0) == root) {
        linklist_chuckobject(holder->p_tabs, root);
        root->t_holder = nullptr;
        holder->p_tabrecord = nullptr;
        object_free(&root->t_ob);
        object_free(holder->p_tabs);
        holder->p_tabs = nullptr;
    }
    tabs_changed(holder);
}

void jpatcher_resorttabs(_jpatcher *holder)
{
    if (!holder || !holder->p_tabs)
        return;
    auto tabs = tabs_of(holder);
    auto later = [](const t_patchertabimpl *a, const t_patchertabimpl *b) { return before(a, b); };
    // Moving a box often leaves the order as it was; returning here spares the views a
    // notification. Equal neighbours count as sorted.
    if (std::is_sorted(tabs.begin(), tabs.end(), later))
        return;
    std::stable_sort(tabs.begin(), tabs.end(), later);
    // The list was made with LINKLIST_FLAG_NOFREE, so clearing it drops the pointers and the
    // records live on in the vector.
    linklist_clear(holder->p_tabs);
    for (t_patchertabimpl *t : tabs)
        linklist_append(holder->p_tabs, t);
    tabs_changed(holder);
}

long jpatcher_getshowontab(_jpatcher *x)
{
    t_patchertabimpl *r = x ? record_of(x) : nullptr;
    return r && !x->p_tabs ? r->t_show : 0;
}

void jpatcher_setshowontab(_jpatcher *x, long on)
{
    if (!x || x->p_tabs)
        return;
    t_patchertabimpl *r = record_with(x, on);
    // Adding also serves the off case: patchertabimpl_addtab first takes the record out of its old
    // list and then stops at the zero flag.
    if (_jpatcher *parent = box_patcher(x))
        patchertabimpl_addtab(r, parent);
}

void jpatcher_setshowrootpatcherontab(_jpatcher *x, long on)
{
    if (!x)
        return;
    // Stored even without a list, because jpatcher_addtab reads it when the first tab arrives.
    x->p_showrootpatcherontab = on ? 1 : 0;
    if (!x->p_tabs)
        return;
    patchertabimpl_addtab(record_with(x, x->p_showrootpatcherontab), x);
}

void jpatcher_tabs_imbed(_jpatcher *x)
{
    t_patchertabimpl *r = x ? record_of(x) : nullptr;
    _jpatcher *parent = r && !x->p_tabs ? box_patcher(x) : nullptr;
    if (parent)
        patchertabimpl_addtab(r, parent);
}

void jpatcher_freetabrecord(_jpatcher *x)
{
    if (t_patchertabimpl *r = x ? record_of(x) : nullptr) {
        // Forgotten before it is freed, so jpatcher_removetab, reached through tab_free, cannot
        // find it again as the holder's root record.
        x->p_tabrecord = nullptr;
        object_free(&r->t_ob);
    }
}

void jpatcher_freetablist(_jpatcher *x)
{
    if (!x || !x->p_tabs)
        return;
    // Records can outlive this list. Clearing their t_holder keeps a later tab_free from reaching
    // into a holder that is going away.
    for (t_patchertabimpl *t : tabs_of(x))
        if (t && t->t_holder == x)
            t->t_holder = nullptr;
    object_free(x->p_tabs);
    x->p_tabs = nullptr;
}

} // extern "C"
