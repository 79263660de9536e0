// The slide-out's answers to its results list and its tab list, and the
// drag items its results become.
#include "browser/views/patcherbrowser_internal.h"

#include <cstring>
#include <vector>

#include "view/jdrag.h"
#include "view/patcherview_slideout.h"

namespace kiv::browser {

namespace {

// ------------------------------------------------------------- dragger

struct BrowserDragger {
    // Has to stay the first member, because pointers to the dragger are cast to object pointers
    // and back.
    object ob;
    // Weak, because a dragger can outlive its slide-out. dragger_getname fetches the slide-out
    // through it at the time of the call.
    weakref *browser;
    const void *from;  // the slide-out it came from, for identity only
    object *owner;
    atom_long row;
    symbol *kind;      // "dragrole"
    symbol *filename;
};

// Null until browserdragger_initclass has run, which new_dragger depends on for its allocation.
kivclass *s_dragger = nullptr;

// Draggers handed to a results list for a drag it describes: the list does
// not own them, so they are kept here until the next drag's description
// starts, when the earlier drag is over.
std::vector<object *> s_listdraggers;
// True from the first item of a drag until the message loop next runs. It tells results_getdrag
// whether a row belongs to the drag being described or starts a new one.
bool s_describing = false;

// The owner may supply the name, working from the slide-out, the row and the filename. Without an
// owner or a getname method, or when the method leaves name null, the stored filename is used.
symbol *dragger_getname(BrowserDragger *x)
{
    using getname_fn = void *(*)(object *, object *, atom_long, symbol *, symbol **);
    if (x->owner)
        if (auto fn = kiv::fn_cast<getname_fn>(zgetfn(x->owner, S("getname")))) {
            symbol *name = nullptr;
            fn(x->owner, weakref_get(x->browser), x->row, x->filename, &name);
            if (name)
                return name;
        }
    return x->filename;
}

void dragger_free(BrowserDragger *x)
{
    // The weak reference is what the dragger has to release. The owner pointer and the symbols are
    // borrowed.
    if (x->browser)
        weakref_free(x->browser);
    x->browser = nullptr;
}

object *new_dragger(t_patcherbrowser *x, atom_long row, symbol *kind, symbol *filename)
{
    auto *d = reinterpret_cast<BrowserDragger *>(object_alloc(s_dragger));
    if (!d)
        return nullptr;
    // The class has no constructor, so the fields are filled in here. A null filename becomes the
    // empty symbol, which lets dragger_getname fall back on it without a check.
    d->browser = weakref_new(&x->ob);
    d->from = x;
    d->owner = x->owner;
    d->row = row;
    d->kind = kind;
    d->filename = filename ? filename : S("");
    return &d->ob;
}

// --------------------------------------------------------------- results

using Browser = t_patcherbrowser;

_dictionary *nthresult(Browser *x, atom_long index)
{
    long n = 0;
    atom *av = nullptr;
    if (!x->resultsdict || dictionary_getatoms(x->resultsdict, S("results"), &n, &av) != 0)
        return nullptr;
    // With three results, rows 0 to 2 are accepted, while -1 and 3 give null. Callers pass rows on
    // unchecked and rely on this.
    if (index < 0 || index >= n)
        return nullptr;
    return static_cast<_dictionary *>(atom_getobj(av + index));
}

// Accepts a null dictionary and answers with the empty symbol, so callers can chain it onto
// nthresult or tab_at and read the name directly.
symbol *result_sym(_dictionary *r, const char *key)
{
    symbol *s = nullptr;
    if (!r || dictionary_getsym(r, S(key), &s) != 0 || !s)
        return S("");
    return s;
}

void *results_getrowheight(Browser *, atom_long *h)
{
    if (h)
        *h = 22;
    return nullptr;
}

void *results_count(Browser *x, atom_long *count)
{
    long n = 0;
    atom *av = nullptr;
    // A dictionary without a readable "results" entry counts as an empty list, the same as no
    // dictionary.
    if (x->resultsdict && dictionary_getatoms(x->resultsdict, S("results"), &n, &av) != 0)
        n = 0;
    if (count)
        *count = n;
    return nullptr;
}

void *getnthresult(Browser *x, atom_long index)
{
    return nthresult(x, index);
}

void *results_getitem(Browser *x, atom_long row, atom_long, char **text, char **filename,
                      char **info, char *mustfree)
{
    _dictionary *r = nthresult(x, row);
    // Text and filename point at the symbols' own characters, which the caller must not free, so
    // mustfree is set to 0 below. A row out of range gives empty strings.
    if (text)
        *text = const_cast<char *>(result_sym(r, "displayname")->name);
    if (filename)
        *filename = const_cast<char *>(result_sym(r, "filename")->name);
    if (info) {
        *info = nullptr;
        if (x->owner)
            object_method(x->owner, S("getresultinfo"), row, r, info);
    }
    if (mustfree)
        *mustfree = 0;
    return nullptr;
}

void *results_itemcolors(Browser *, atom_long row, atom_long selected, _jrgba *bg, _jrgba *frame,
                         _jrgba *text)
{
    // Rows alternate from light at row 0 to dark at row 1. Selection shows in the frame, which is
    // fully transparent for other rows.
    if (bg)
        *bg = named_colour(row % 2 ? "patcherbrowser_results_darkrowbg"
                                   : "patcherbrowser_results_lightrowbg",
                           row % 2 ? _jrgba{0.16, 0.16, 0.16, 1} : _jrgba{0.2, 0.2, 0.2, 1});
    if (frame)
        *frame = selected ? named_colour("patcher_box_selection", {0.4, 0.6, 0.9, 1})
                          : _jrgba{0, 0, 0, 0};
    if (text)
        *text = named_colour("patcherbrowser_results_textcolor", {0.85, 0.85, 0.85, 1});
    return nullptr;
}

void show_details(Browser *x, atom_long row)
{
    if (!x->details)
        return;
    // A negative row means nothing is selected, and the details are emptied without asking the
    // owner.
    if (row < 0) {
        object_attr_setsym(x->details, S("text"), S(""));
        return;
    }
    char *text = nullptr;
    char mustfree = 0;
    if (x->owner)
        object_method(x->owner, S("makedetails"), nthresult(x, row), &text, &mustfree);
    // The old text is cleared first because the new text is added with prepend2, which would
    // otherwise go in front of it.
    object_attr_setsym(x->details, S("text"), S(""));
    if (text)
        object_method(x->details, S("prepend2"), text);
    // Freed after prepend2 has read it, and then only if the owner set mustfree to hand the buffer
    // over.
    if (text && mustfree)
        sysmem_freeptr(text);
}

// Also registered as results_displayinfo, so both messages fill the details in the same way.
void *results_itemselected(Browser *x, atom_long row)
{
    show_details(x, row);
    return nullptr;
}

void *results_itemdblclick(Browser *x, atom_long row)
{
    _dictionary *r = nthresult(x, row);
    // A double click inserts the result as if it had been dropped on the target, so it needs a
    // target view and a "kind" entry, which becomes the item's drag role.
    if (!r || !dictionary_hasentry(r, S("kind")) || !x->target)
        return nullptr;
    object *d = new_dragger(x, row, result_sym(r, "kind"), result_sym(r, "filename"));
    if (!d)
        return nullptr;
    _jdrag *drag = jdrag_new();
    // The drag owns the item: it goes with the drag's next emptying.
    kiv::view::jdrag_addowned(drag, d);
    if (object *patcher = patcherview_get_patcher(x->target))
        object_method(patcher, S("insertdrag"), drag, x->target);
    return nullptr;
}

void *results_getdrag(Browser *x, atom_long row, object **out)
{
    _dictionary *r = nthresult(x, row);
    // A row without a kind cannot be dragged. It returns before the earlier drag's items are
    // touched and leaves *out as it was.
    if (!out || !r || !dictionary_hasentry(r, S("kind")))
        return nullptr;
    // Dragging rows 2, 3 and 4 asks three times within one message. Row 2 frees the old items and
    // sets the flag, and rows 3 and 4 are added to the same list. The queued call then clears the
    // flag, so the next drag starts afresh.
    if (!s_describing) {
        // A new drag: the earlier one's items are no longer in use.
        for (object *o : s_listdraggers)
            object_free(o);
        s_listdraggers.clear();
        s_describing = true;
        juce::MessageManager::callAsync([] { s_describing = false; });
    }
    *out = new_dragger(x, row, result_sym(r, "kind"), result_sym(r, "filename"));
    if (*out)
        s_listdraggers.push_back(*out);
    // A drag out must reach the canvas under the slide-out.
    if (x->target)
        patcherview_slideout_dropscreen(x->target);
    return nullptr;
}

void *results_previewcomponent(Browser *x, atom_long, void **component)
{
    // Set to null before the owner is asked, so the list gets a defined answer when there is no
    // owner or it provides no preview.
    if (component) {
        *component = nullptr;
        if (x->owner)
            object_method(x->owner, S("createpreviewcomponent"), x, component);
    }
    return nullptr;
}

void *results_rowfilename(Browser *x, atom_long row, char **name)
{
    if (name)
        *name = const_cast<char *>(result_sym(nthresult(x, row), "filename")->name);
    return nullptr;
}

void *results_addmetadata(Browser *x, atom_long row, _dictionary *into)
{
    object *meta = nullptr;
    _dictionary *r = nthresult(x, row);
    // into is written to only when the row exists and holds a metadata dictionary.
    if (r && into && dictionary_getdictionary(r, S("metadata"), &meta) == 0 && meta)
        dictionary_clone_to_existing(reinterpret_cast<_dictionary *>(meta), into);
    return nullptr;
}

void *results_getcontextmenu(Browser *x, atom_long row, atom_long *count, symbol ***items)
{
    // The owner builds the menu, and results_contextmenu later sends it the chosen item. Without
    // an owner count and items are left as the caller set them.
    if (x->owner)
        object_method(x->owner, S("getcontextmenu"), x, row, count, items);
    return nullptr;
}

void *results_contextmenu(Browser *x, atom_long row, atom_long item)
{
    if (x->owner)
        object_method(x->owner, S("contextmenu"), x, row, item);
    return nullptr;
}

// ------------------------------------------------------------ filter tabs

_dictionary *tab_at(Browser *x, atom_long row)
{
    // The same range rule as nthresult, applied to the "tabs" array of tabsdict.
    long n = 0;
    atom *av = nullptr;
    if (!x->tabsdict || dictionary_getatoms(x->tabsdict, S("tabs"), &n, &av) != 0 || row < 0 ||
        row >= n)
        return nullptr;
    return static_cast<_dictionary *>(atom_getobj(av + row));
}

void *filtertab_getrowheight(Browser *x, atom_long *h)
{
    // The owner sets this height, unlike the fixed 22 of the results rows, and it is 0 without an
    // owner.
    if (h)
        *h = owner_long(x, "rowheight");
    return nullptr;
}

void *filtertab_count(Browser *x, atom_long *count)
{
    long n = 0;
    atom *av = nullptr;
    if (x->tabsdict && dictionary_getatoms(x->tabsdict, S("tabs"), &n, &av) != 0)
        n = 0;
    if (count)
        *count = n;
    return nullptr;
}

void *filtertab_getitem(Browser *x, atom_long row, atom_long selected, char **text, char **,
                        char **, char *mustfree)
{
    _dictionary *tab = tab_at(x, row);
    symbol *label = result_sym(tab, "label");
    if (mustfree)
        *mustfree = 0;
    if (!text)
        return nullptr;
    *text = const_cast<char *>(label->name);
    long n = 0;
    atom *av = nullptr;
    // The plain label stays unless the tab is selected and a subcategory other than 0 is chosen
    // and in range. A null mustfree also keeps the label, as the caller could not be told to free
    // a copy.
    if (!selected || x->subcategory == 0 || !tab ||
        dictionary_getatoms(tab, S("subcategories"), &n, &av) != 0 || n == 0 ||
        x->subcategory >= n || !mustfree)
        return nullptr;
    // With label "Audio", subcategory 2 and the list All, Filters, Delays, the row reads "Audio
    // Delays". That is 12 characters, so 13 bytes are allocated with the terminator.
    const std::string shown = std::string(label->name) + " " + atom_getsym(av + x->subcategory)->name;
    char *copy = static_cast<char *>(sysmem_newptr(long(shown.size() + 1)));
    if (!copy)
        return nullptr;
    // The joined text lives in a local string, so the list gets a copy of its own and mustfree set
    // to 1.
    std::memcpy(copy, shown.c_str(), shown.size() + 1);
    *text = copy;
    *mustfree = 1;
    return nullptr;
}

void *filtertab_itemcolors(Browser *, atom_long, atom_long selected, _jrgba *bg, _jrgba *frame,
                           _jrgba *text)
{
    if (bg)
        *bg = named_colour("browser_background", {0.12, 0.12, 0.12, 1});
    if (frame)
        *frame = {0, 0, 0, 0};
    // Selection shows in the text colour alone, since the background and the transparent frame are
    // the same for all tabs.
    if (text)
        *text = selected ? named_colour("patcher_outlet", {0.6, 0.8, 1, 1})
                         : named_colour("patcherbrowser_results_textcolor", {0.85, 0.85, 0.85, 1});
    return nullptr;
}

// Answers the tab list's message on purpose without an action, as tabs have nothing to insert.
void *filtertab_itemdblclick(Browser *, atom_long)
{
    return nullptr;
}

void *filtertab_itemsubmenucount(Browser *x, atom_long row, atom_long *count)
{
    if (!count)
        return nullptr;
    *count = 0;
    // The owner writes through a pointer to long, while count points to an atom_long, so the value
    // goes through a local. It stays 0 without an owner.
    long c = 0;
    if (x->owner)
        object_method(x->owner, S("submenucount"), long(row), &c);
    *count = c;
    return nullptr;
}

} // namespace

void forget_draggers(t_patcherbrowser *x)
{
    for (auto it = s_listdraggers.begin(); it != s_listdraggers.end();) {
        // Compares addresses without following from. Items of other slide-outs stay in the list,
        // as their drag may still be running.
        if (reinterpret_cast<BrowserDragger *>(*it)->from == x) {
            object_free(*it);
            // erase returns the next position, so the iterator is advanced in the other branch
            // only.
            it = s_listdraggers.erase(it);
        } else {
            ++it;
        }
    }
}

// The names are what the two lists call, so a renamed entry would no longer be found. A_CANT marks
// the methods as taking raw C arguments, which keeps them from being called with ordinary message
// atoms.
void add_protocol_methods(kivclass *c)
{
    struct Row {
        method m;
        const char *name;
    };
    const Row rows[] = {
        {kiv::as_method(results_getrowheight), "results_getrowheight"},
        {kiv::as_method(results_count), "results_count"},
        {kiv::as_method(getnthresult), "getnthresult"},
        {kiv::as_method(results_getitem), "results_getitem"},
        {kiv::as_method(results_itemcolors), "results_itemcolors"},
        {kiv::as_method(results_itemselected), "results_itemselected"},
        {kiv::as_method(results_itemselected), "results_displayinfo"},
        {kiv::as_method(results_itemdblclick), "results_itemdblclick"},
        {kiv::as_method(results_getdrag), "results_getdrag"},
        {kiv::as_method(results_previewcomponent), "results_previewcomponent"},
        {kiv::as_method(results_rowfilename), "results_rowfilename"},
        {kiv::as_method(results_addmetadata), "results_addmetadata"},
        {kiv::as_method(results_getcontextmenu), "results_getcontextmenu"},
        {kiv::as_method(results_contextmenu), "results_contextmenu"},
        {kiv::as_method(filtertab_getrowheight), "filtertab_getrowheight"},
        {kiv::as_method(filtertab_count), "filtertab_count"},
        {kiv::as_method(filtertab_getitem), "filtertab_getitem"},
        {kiv::as_method(filtertab_itemcolors), "filtertab_itemcolors"},
        {kiv::as_method(filtertab_itemdblclick), "filtertab_itemdblclick"},
        {kiv::as_method(filtertab_itemsubmenucount), "filtertab_itemsubmenucount"},
    };
    for (const Row &r : rows)
        class_addmethod(c, r.m, r.name, A_CANT, 0);
}

long browserdragger_initclass()
{
    // A second call returns 0 at once. s_dragger is set after the class is registered, so it never
    // points at a half-built class.
    if (s_dragger)
        return 0;
    kivclass *c = class_new("browserdragger", nullptr, kiv::as_method(dragger_free),
                            long(sizeof(BrowserDragger)), nullptr, 0);
    if (!c)
        return -1;
    class_addmethod(c, kiv::as_method(dragger_getname), "getname", A_CANT, 0);
    // Exposes the kind field as the attribute "dragrole", so code that knows just the object can
    // read it.
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(BrowserDragger, kind))));
    class_register(S("nobox"), c);
    s_dragger = c;
    return 0;
}

} // namespace kiv::browser
