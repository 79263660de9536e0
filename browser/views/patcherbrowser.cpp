// The slide-out's class: its life, its notifications, the queries it
// sends, its tabs and what it remembers of them.
#include "browser/views/patcherbrowser_internal.h"

#include <map>
#include <string>
#include <vector>

#include "app/menus.h"
#include "browser/boxes/minimalboxes.h"
#include "browser/categories/categoryowner.h"
#include "browser/db/kivdb.h"
#include "browser/search/browsermodel.h"
#include "data/charset.h"
#include "view/patcherview_slideout.h"
#include "window/jpopupmenu.h"

namespace kiv::browser {

namespace {

// Class handle set by patcherbrowser_initclass once registration is done; pb_new allocates from
// it, so no slide-out can be made before that call.
kivclass *s_class = nullptr;
object *s_model = nullptr;
// Slide-outs keyed by target view, one for each. The pointers are borrowed: an entry must be
// removed before its slide-out's memory goes, or slideout_for would answer a dangling pointer.
std::map<object *, t_patcherbrowser *> s_instances;
// The tab each category showed last: a copy of its query dictionary.
std::map<std::string, _dictionary *> s_tabmemory;
patcherbrowser_menuchooser s_chooser = nullptr;
void *s_chooserdata = nullptr;

// The key holds the category but not the target, so slide-outs of one category beside different
// windows share one memory. Category "audio" gives "patcherbrowser_audio_selectedtab". The
// category must not be null.
std::string memory_key(const t_patcherbrowser *x)
{
    return std::string("patcherbrowser_") + x->category->name + "_selectedtab";
}

// Takes the address of the pointer so that it can null it after freeing; releasing the same slot
// twice, or an empty one, does nothing.
void release(_dictionary **d)
{
    if (*d)
        object_free(reinterpret_cast<object *>(*d));
    *d = nullptr;
}

// Replaces extra with the owner's query dictionary for the tab.
void ask_extra(t_patcherbrowser *x, long tab, long sub)
{
    _dictionary *d = nullptr;
    // Without an owner d stays null, and extra becomes null too. The dictionary the owner fills in
    // is kept as it is, not cloned, and freed by the next release of extra.
    if (x->owner)
        object_method(x->owner, S("ouc_dictionary"), tab, sub, &d);
    release(&x->extra);
    x->extra = d;
}

// Stores a clone of extra plus the search text under the category's key. It must run after
// ask_extra, since it records whatever extra holds at that moment.
void remember_tab(t_patcherbrowser *x)
{
    if (!x->extra || !x->category) {
        cpost("NOGOOD!\n");
        return;
    }
    // The clone is made before the old entry is touched, so a failed clone leaves the earlier
    // memory in place.
    _dictionary *copy = dictionary_clone(x->extra);
    if (!copy)
        return;
    // The search text comes back with the tab.
    dictionary_appendsym(copy, S("filter"), x->searchtext);
    // For a new key the map creates a null slot, which release accepts; for a known key the
    // previous dictionary is freed before being replaced.
    _dictionary *&slot = s_tabmemory[memory_key(x)];
    release(&slot);
    slot = copy;
}

// The tabs of the owner's tab dictionary, or none.
std::vector<_dictionary *> tabs_of(t_patcherbrowser *x)
{
    // The dictionaries in the answer still belong to tabsdict. They must not be freed, nor used
    // after updatefiltertabs has replaced tabsdict.
    std::vector<_dictionary *> out;
    long n = 0;
    atom *av = nullptr;
    if (x->tabsdict && dictionary_getatoms(x->tabsdict, S("tabs"), &n, &av) == 0)
        for (long i = 0; i < n; i++)
            out.push_back(static_cast<_dictionary *>(atom_getobj(av + i)));
    return out;
}

// Symbols rather than dictionaries are collected, so unlike the answer of tabs_of this list does
// not depend on tabsdict staying alive.
std::vector<symbol *> subcategories_of(_dictionary *tab)
{
    std::vector<symbol *> out;
    long n = 0;
    atom *av = nullptr;
    if (tab && dictionary_getatoms(tab, S("subcategories"), &n, &av) == 0)
        for (long i = 0; i < n; i++)
            out.push_back(atom_getsym(av + i));
    return out;
}

void set_selected(object *box, long row)
{
    if (box)
        object_attr_setlong(box, S("selected"), row);
}

void tab_update(t_patcherbrowser *x, long tab, long sub)
{
    // The row is redrawn only when the subcategory differs from the one stored, because its label
    // is the part of the tab that changes.
    if (sub != x->subcategory) {
        x->subcategory = sub;
        if (x->filtertabs)
            object_method(x->filtertabs, S("repaintrow"), tab);
    }
    // Order matters: remember_tab and sendquery both read extra, so the owner must have answered
    // for the new tab first. Otherwise the previous tab would be stored and queried.
    ask_extra(x, tab, sub);
    remember_tab(x);
    sendquery(x);
}

// Brings back the category's last search text, tab and subcategory. True means that a tab was
// selected; on false the caller has to choose one itself. The remembered dictionary stays in the
// map.
bool restore_tab(t_patcherbrowser *x)
{
    auto found = s_tabmemory.find(memory_key(x));
    if (found == s_tabmemory.end() || !found->second)
        return false;
    _dictionary *m = found->second;
    symbol *filter = nullptr;
    // The search text is restored before the tab is looked up, so it remains in force even when
    // the remembered tab no longer exists and false is returned.
    if (dictionary_getsym(m, S("filter"), &filter) == 0 && filter) {
        x->searchtext = filter;
        if (x->searchfield) {
            atom a;
            atom_setsym(&a, filter);
            object_method_typed(x->searchfield, S("set"), 1, &a, nullptr);
        }
    }
    symbol *category = nullptr;
    if (dictionary_getsym(m, S("category"), &category) != 0 || !category)
        return false;
    // The tab is found by its label and not by a stored index, so it is still found when the
    // owner's tabs have changed order. Symbols are compared by pointer.
    const auto tabs = tabs_of(x);
    for (size_t i = 0; i < tabs.size(); i++) {
        symbol *label = nullptr;
        dictionary_getsym(tabs[i], S("label"), &label);
        if (label != category)
            continue;
        // A subcategory that is no longer listed falls back to 0, the first one. With
        // subcategories A, B, C and "C" remembered, sub becomes 2.
        long sub = 0;
        symbol *remembered = nullptr;
        if (dictionary_getsym(m, S("subcategory"), &remembered) == 0 && remembered) {
            const auto subs = subcategories_of(tabs[i]);
            for (size_t k = 0; k < subs.size(); k++)
                if (subs[k] == remembered) {
                    sub = long(k);
                    break;
                }
        }
        // Must be set before the selection changes: filtertab_itemselected receives only the tab
        // number and picks the subcategory up from here, once.
        x->pendingsub = sub;
        set_selected(x->filtertabs, long(i));
        return true;
    }
    return false;
}

void apply_saved_selection(t_patcherbrowser *x)
{
    // Runs at each refresh of the results but acts only after setviewcontrol has saved a
    // selection. The rows are dropped after one use, so later refreshes leave the user's selection
    // alone.
    if (!x->savedcount || !x->savedrows)
        return;
    if (x->results)
        object_attr_setvalueof(x->results, S("selected"), x->savedcount, x->savedrows);
    sysmem_freeptr(x->savedrows);
    x->savedrows = nullptr;
    x->savedcount = 0;
}

// The hand-off to the unified browser, on the low-priority queue.
void openquery_deferred(t_patcherbrowser *x, symbol *, short, atom *)
{
    const std::string text = std::string(owner_sym(x, "omnistring")->name) + " " + x->searchtext->name;
    // Percent encoding turns one byte into at most three, plus the closing zero: a text of 20
    // bytes gets a buffer of 61. The string is then cut back to the length really written.
    std::string encoded(text.size() * 3 + 1, '\0');
    charset_urlencode(text.c_str(), encoded.data());
    encoded.resize(std::strlen(encoded.c_str()));
    atom a[2];
    atom_setsym(a, S(("#browse/" + encoded).c_str()));
    atom_setsym(a + 1, S("file"));
    // The object is wanted only for what its creation does with the two arguments, so it is freed
    // at once.
    if (object *w = static_cast<object *>(object_new_typed(S("nobox"), S("unibrowser"), 2, a)))
        object_free(w);
}

void clear_checkmark(t_patcherbrowser *x)
{
    if (x->category)
        jmenu_command_setstate(x->category, 0);
}

void *pb_new(symbol *, long, atom *)
{
    auto *x = reinterpret_cast<t_patcherbrowser *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->searchtext = S("");
    x->extra = dictionary_new();
    // Zero is a valid subcategory, so "none pending" has to be -1.
    x->pendingsub = -1;
    // The queue element runs the free outside the notification or mouse handler that asked for it;
    // defer_free sets it.
    x->freer = qelem_new(x, kiv::as_method(+[](t_patcherbrowser *b) { object_free(&b->ob); }));
    if ((x->listener = kivdb_getlistener()) != nullptr)
        object_attach_byptr_register(&x->ob, x->listener, S("nobox"));
    if (object *app = static_cast<object *>(S("kiv")->thing))
        object_attach_byptr_register(&x->ob, app, S("nobox"));
    return x;
}

void pb_free(t_patcherbrowser *x)
{
    // The queue element goes first, and its null pointer makes defer_free do nothing, so no second
    // free can be queued while the rest is taken down.
    if (x->freer)
        qelem_free(x->freer);
    x->freer = nullptr;
    if (s_model)
        object_detach_byptr(&x->ob, s_model);
    if (object *app = static_cast<object *>(S("kiv")->thing))
        object_detach_byptr(&x->ob, app);
    if (x->listener)
        object_detach_byptr(&x->ob, x->listener);
    x->listener = nullptr;
    // Skipped when the target went first, since pb_notify has then nulled it. The slide-out is
    // hidden while its view still exists, before the patcher is freed below.
    if (x->target) {
        object_detach_byptr(&x->ob, x->target);
        unregister_slideout(x);
        patcherview_slideout_hide(x->target, x->view);
        x->target = nullptr;
    }
    if (object *p = x->patcher) {
        // Detaching from the patcher and its view comes before freeing the patcher, so their
        // "free" notifications do not come back into this half-dismantled object.
        object_detach_byptr(&x->ob, p);
        if (x->view)
            object_detach_byptr(&x->ob, x->view);
        if (x->owner)
            object_method(x->owner, S("close"));
        clear_checkmark(x);
        // The box pointers are cleared along with the patcher that holds the boxes, and before it
        // is freed, so nothing called during that free can reach a dead box through them.
        x->patcher = x->view = nullptr;
        x->results = x->filtertabs = x->searchfield = x->details = x->title = x->divider = nullptr;
        object_free(p);
    }
    release(&x->resultsdict);
    release(&x->extra);
    release(&x->tabsdict);
    if (x->savedrows)
        sysmem_freeptr(x->savedrows);
    x->savedrows = nullptr;
    forget_draggers(x);
}

void *pb_notify(t_patcherbrowser *x, symbol *, symbol *msg, object *sender, void *data)
{
    // Once a deferred free is pending every message is ignored, so no query or refresh starts for
    // a slide-out about to go.
    if (x->freeing)
        return nullptr;
    if (msg == S("free")) {
        if (sender && sender == x->target) {
            // The frame goes with its view: only the slide-out's own part
            // is left to undo.
            unregister_slideout(x);
            object_detach_byptr(&x->ob, x->target);
            x->target = nullptr;
            // The notifier is still walking its clients here, so the slide-out cannot free itself
            // on the spot. With target already null, pb_free will not touch the dead view.
            defer_free(x);
        } else if (sender && sender == x->patcher) {
            if (x->owner)
                object_method(x->owner, S("close"));
            object_detach_byptr(&x->ob, sender);
            if (x->view)
                object_detach_byptr(&x->ob, x->view);
            // With patcher null, pb_free skips its whole patcher part, so the owner is not closed
            // a second time and the dead patcher is not freed again.
            x->patcher = x->view = nullptr;
            x->results = x->filtertabs = x->searchfield = x->details = x->title = x->divider =
                nullptr;
            clear_checkmark(x);
            x->category = nullptr;
        } else if (sender && sender == x->listener) {
            object_detach_byptr(&x->ob, sender);
            x->listener = nullptr;
        }
        return nullptr;
    }
    if (msg == S("attr_modified")) {
        symbol *attr = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        if (sender == x->view && attr == S("visible")) {
            if (x->view && !object_attr_getlong(x->view, S("visible")))
                clear_checkmark(x);
        } else if (attr == S("activewindow") && sender == static_cast<object *>(S("kiv")->thing)) {
            defer_free(x);
        }
        return nullptr;
    }
    if (msg == S("searchtext") && sender == x->searchfield) {
        // Typing takes effect at once: the new text is stored, remembered for the category and
        // queried, with the tab's current extra dictionary unchanged.
        x->searchtext = data ? static_cast<symbol *>(data) : S("");
        remember_tab(x);
        sendquery(x);
    } else if (msg == S("results") && sender == s_model) {
        // The results are cloned, so the slide-out's copy does not depend on the model's
        // dictionary. It is replaced before "refresh", because the list asks for its rows from it.
        release(&x->resultsdict);
        if (data)
            x->resultsdict = dictionary_clone(static_cast<_dictionary *>(data));
        if (x->results)
            object_method(x->results, S("refresh"));
    } else if (msg == S("openquery") && sender == x->searchfield) {
        defer_low(x, kiv::as_method(openquery_deferred), nullptr, 0, nullptr);
    } else if (msg == S("update") && sender == x->listener && !data) {
        sendquery(x);
    } else if (msg == S("results_refreshed") && sender == x->results) {
        apply_saved_selection(x);
    }
    return nullptr;
}

void *pb_clickinscreen(t_patcherbrowser *x)
{
    // Clicks made while the subcategory menu is open do not close the slide-out, since popupopen
    // is set for as long as the menu runs.
    if (!x->popupopen)
        defer_free(x);
    return nullptr;
}

void setviewcontrol(t_patcherbrowser *x, bool tolist)
{
    if (x->owner) {
        // The class name is set on the owner before the boxes are rebuilt below, so that the new
        // choice is already in place when they are made.
        object_attr_setsym(x->owner, S("results_classname"), S(tolist ? "results" : "photogrid"));
        if (tolist)
            object_method(x->owner, S("close"));
    }
    update_viewcontrol(x);
    if (x->results) {
        long ac = 0;
        atom *av = nullptr;
        // The selection is read before the old box is deleted and reapplied by
        // apply_saved_selection when the new box reports "results_refreshed". The slide-out owns
        // the returned atoms: rows 2 and 5 give savedcount 2, while an empty array is freed at
        // once.
        if (object_attr_getvalueof(x->results, S("selected"), &ac, &av) == 0 && ac > 0 && av) {
            if (x->savedrows)
                sysmem_freeptr(x->savedrows);
            x->savedcount = ac;
            x->savedrows = av;
        } else if (av) {
            sysmem_freeptr(av);
        }
    }
    delete_results_boxes(x);
    make_results_boxes(x);
    relayout(x);
    sendquery(x);
}

void *pb_clickscreen_mousedown(t_patcherbrowser *x, object *area)
{
    // Anything but the list area, null included, chooses the grid. The null test keeps a null area
    // from matching a listarea that was not made.
    setviewcontrol(x, area && area == x->listarea);
    return nullptr;
}

void *pb_detailsaction(t_patcherbrowser *x, long ac, atom *av)
{
    // The first atom names the message and the rest are its arguments: three atoms starting with a
    // symbol send that message with two.
    if (x->owner && ac > 0 && av && atom_gettype(av) == A_SYM)
        object_method_typed(x->owner, atom_getsym(av), short(ac - 1), av + 1, nullptr);
    return nullptr;
}

void *pb_initquery(t_patcherbrowser *x)
{
    initquery(x);
    return nullptr;
}

void *pb_sendquery(t_patcherbrowser *x)
{
    sendquery(x);
    return nullptr;
}

void *pb_updatefiltertabs(t_patcherbrowser *x)
{
    updatefiltertabs(x);
    return nullptr;
}

void *pb_shrink(t_patcherbrowser *x)
{
    if (x->shrunk)
        return nullptr;
    // Narrowing the slide-out instead of freeing it keeps the object alive until the button is
    // released; pb_mouseup then asks for the free.
    x->shrunk = 1;
    patcherview_slideout_setwidth(x->view, 1);
    return nullptr;
}

void *pb_mouseup(t_patcherbrowser *x)
{
    if (x->shrunk)
        defer_free(x);
    return nullptr;
}

// The subcategory menu of tab t under the rectangle.
void *filtertab_itemsubmenupopup(t_patcherbrowser *x, atom_long tab, _jrect *r)
{
    const auto tabs = tabs_of(x);
    if (tab < 0 || tab >= atom_long(tabs.size()))
        return nullptr;
    const auto subs = subcategories_of(tabs[size_t(tab)]);
    // The menu may outlast the slide-out: it looks again once it closes.
    weakref *self = weakref_new(&x->ob);
    // Menu items count from 1 and 0 means nothing chosen, while subcategories count from 0:
    // picking the second item gives chosen 2 and subcategory 1.
    long chosen = 0;
    x->popupopen = 1;
    if (s_chooser) {
        std::vector<const char *> items;
        for (symbol *s : subs)
            items.push_back(s->name);
        chosen = s_chooser(long(items.size()), items.data(), s_chooserdata);
    } else {
        t_jpopupmenu *menu = jpopupmenu_create();
        jpopupmenu_setstandardstyle(menu, 1, 0, 0);
        for (size_t k = 0; k < subs.size(); k++)
            jpopupmenu_additem(menu, int(k + 1), subs[k]->name, nullptr, 0, 0, nullptr);
        chosen = jpopupmenu_popup_belowrect(menu, r ? *r : _jrect{0, 0, 0, 0}, 0);
        jpopupmenu_destroy(menu);
    }
    // The menu can run for a long time, and x may be freed meanwhile. The weak reference is
    // checked before x is touched again, even to clear popupopen.
    const bool alive = weakref_get(self) != nullptr;
    weakref_free(self);
    if (!alive)
        return nullptr;
    x->popupopen = 0;
    // The object can still exist with its free already queued, for example after another window
    // became active; the choice is then dropped.
    if (chosen > 0 && !x->freeing)
        tab_update(x, long(tab), chosen - 1);
    return nullptr;
}

void *filtertab_itemselected(t_patcherbrowser *x, atom_long tab)
{
    // A restored tab brings its remembered subcategory; any other selection starts at the first.
    // The pending value is cleared even for a negative tab, so it cannot leak into a later
    // selection.
    const long sub = x->pendingsub >= 0 ? x->pendingsub : 0;
    x->pendingsub = -1;
    if (tab >= 0)
        tab_update(x, long(tab), sub);
    return nullptr;
}

} // namespace

kivclass *patcherbrowser_class()
{
    return s_class;
}

// One model serves all slide-outs, made on first call. If making it fails, the pointer stays null
// and the next call tries again.
object *shared_model()
{
    if (!s_model)
        s_model = reinterpret_cast<object *>(browsermodel_new());
    return s_model;
}

symbol *controller_name()
{
    return S("__patcherbrowser__");
}

t_patcherbrowser *slideout_for(object *target)
{
    // The lookup uses find, not the index operator, which would add a null entry for every view
    // asked about.
    auto found = s_instances.find(target);
    return found == s_instances.end() ? nullptr : found->second;
}

void register_slideout(t_patcherbrowser *x)
{
    if (x->target)
        s_instances[x->target] = x;
}

void unregister_slideout(t_patcherbrowser *x)
{
    // Searches by slide-out and not by target, so it works whatever x->target holds. Erasing
    // answers the next iterator, which keeps the loop valid.
    for (auto it = s_instances.begin(); it != s_instances.end();)
        it = it->second == x ? s_instances.erase(it) : std::next(it);
}

void defer_free(t_patcherbrowser *x)
{
    if (x->freeing || !x->freer)
        return;
    // The flag makes repeated requests harmless, such as a click outside followed by a window
    // change, and it silences pb_notify from here on.
    x->freeing = 1;
    qelem_set(x->freer);
}

void sendquery(t_patcherbrowser *x)
{
    _dictionary *q = dictionary_new();
    if (!q)
        return;
    if (!x->extra)
        cpost("SENDQUERY NOGOOD\n");
    // The query gets a clone, so extra remains the slide-out's for remember_tab and later queries.
    // Without one, an empty dictionary keeps the "extra" key present.
    _dictionary *copy = x->extra ? dictionary_clone(x->extra) : dictionary_new();
    dictionary_appendsym(q, S("text"), x->searchtext ? x->searchtext : S(""));
    dictionary_appendsym(q, S("category"), x->category ? x->category : S(""));
    dictionary_appendsym(q, S("classnamespace"), x->classnamespace ? x->classnamespace : S(""));
    if (copy)
        dictionary_appenddictionary(q, S("extra"), reinterpret_cast<object *>(copy));
    if (s_model)
        object_method(s_model, S("query"), q);
    object_free(reinterpret_cast<object *>(q));
}

void initquery(t_patcherbrowser *x)
{
    // With tabs no query is sent directly: selecting a tab leads through filtertab_itemselected to
    // tab_update, which sends it. Without tabs the owner is asked for tab 0, subcategory 0.
    if (x->filtertabs) {
        if (!restore_tab(x))
            set_selected(x->filtertabs, 0);
        return;
    }
    ask_extra(x, 0, 0);
    sendquery(x);
}

void updatefiltertabs(t_patcherbrowser *x)
{
    const long before = x->filtertabs ? object_attr_getlong(x->filtertabs, S("selected")) : 0;
    _dictionary *answer = nullptr;
    if (x->owner)
        object_method(x->owner, S("filtertab"), &answer);
    // The owner's answer lasts until its next: the slide-out keeps a copy.
    release(&x->tabsdict);
    x->tabsdict = answer ? dictionary_clone(answer) : nullptr;
    if (!x->filtertabs)
        return;
    object_method(x->filtertabs, S("refresh"));
    // The old selection is kept by position if it still fits the new tabs: with three tabs, 2
    // stays 2, while 3 or -1 becomes 0.
    set_selected(x->filtertabs, before >= 0 && before < long(tabs_of(x).size()) ? before : 0);
}

void add_core_methods(kivclass *c)
{
    struct Row {
        method m;
        const char *name;
    };
    const Row rows[] = {
        {kiv::as_method(pb_notify), "notify"},
        {kiv::as_method(pb_clickscreen_mousedown), "clickscreen_mousedown"},
        {kiv::as_method(pb_clickinscreen), "clickinscreen"},
        {kiv::as_method(pb_detailsaction), "detailsaction"},
        {kiv::as_method(pb_initquery), "initquery"},
        {kiv::as_method(pb_sendquery), "sendquery"},
        {kiv::as_method(pb_updatefiltertabs), "updatefiltertabs"},
        {kiv::as_method(pb_shrink), "shrink"},
        {kiv::as_method(pb_mouseup), "mouseup"},
        {kiv::as_method(filtertab_itemselected), "filtertab_itemselected"},
        {kiv::as_method(filtertab_itemsubmenupopup), "filtertab_itemsubmenupopup"},
    };
    for (const Row &r : rows)
        class_addmethod(c, r.m, r.name, A_CANT, 0);
}

} // namespace kiv::browser

extern "C" {

long patcherbrowser_initclass(void)
{
    using namespace kiv::browser;
    minimalboxes_initclass();
    if (s_class)
        return 0;
    kivclass *c = class_new("patcherbrowser", kiv::as_method(pb_new), kiv::as_method(pb_free),
                            long(sizeof(t_patcherbrowser)), nullptr, 0);
    if (!c)
        return -1;
    add_core_methods(c);
    add_protocol_methods(c);
    class_register(S("box"), c);
    // Set only after the methods are added and the class is registered, since a non-null s_class
    // makes later calls return early.
    s_class = c;
    return browserdragger_initclass();
}

object *patcherbrowser_visiblefortarget(object *view)
{
    t_patcherbrowser *x = kiv::browser::slideout_for(view);
    return x ? &x->ob : nullptr;
}

long patcherbrowser_shownfor(object *target, symbol *category)
{
    t_patcherbrowser *x = kiv::browser::slideout_for(target);
    // A slide-out waiting for its deferred free counts as not shown here, although
    // patcherbrowser_visiblefortarget still answers it until it is unregistered.
    return x && !x->freeing && x->category == category ? 1 : 0;
}

void patcherbrowser_setmenuchooser(patcherbrowser_menuchooser chooser, void *data)
{
    // The data pointer is kept and handed back at each pop-up, so it must stay valid until the
    // chooser is replaced.
    kiv::browser::s_chooser = chooser;
    kiv::browser::s_chooserdata = data;
}

object *patcherbrowser_model(void)
{
    return kiv::browser::shared_model();
}

void patcherbrowser_forgettabs(void)
{
    // The map holds raw pointers, so clearing it alone would leak the dictionaries; each is
    // released first.
    for (auto &entry : kiv::browser::s_tabmemory)
        kiv::browser::release(&entry.second);
    kiv::browser::s_tabmemory.clear();
}

} // extern "C"
