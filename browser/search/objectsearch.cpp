/*
 * Feeds a results list box with fixed placeholder rows and refreshes it when the search text
 * changes. Serving a box attaches the provider to it, so the box's "free" notification arrives
 * here and the pointers to it are dropped in time. A "searchtext" notification stores the new
 * symbol and sends "refresh" to the box, and the row text is built from that symbol whenever an
 * item is asked for. A shared table maps keys to providers; it is made with the class, so
 * registration has to come before serving or lookup.
 */
#include "browser/search/objectsearch.h"

#include "app/interface.h"
#include "data/hashtab.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"

#include <string>

namespace {

kivclass *s_objectsearch = nullptr;
// Borrowed pointers by key: each provider takes its own entry out when it is freed, or a lookup
// would return a dead object.
_hashtab *s_instances = nullptr;
// The last row text: a controller's answer stays its own until the next
// "results_getitem", and the list copies it at once.
std::string s_rowtext;

symbol *S(const char *s)
{
    return gensym(s);
}

// The last word stands for every row outside 0 to 2.
const char *const kWords[] = {"alpha", "beta", "gamma", "other"};

// Writes the named interface colour, or the fallback when the lookup fails; a null out means the
// caller does not want this colour.
void colour_of(const char *name, _jrgba fallback, _jrgba *out)
{
    if (!out)
        return;
    if (jcolor_getcolor(S(name), out, nullptr) != 0)
        *out = fallback;
}

// Clears the refresh target together with the box, since serve sets both to the same object and a
// leftover target would be sent "refresh" after its death. Harmless when no box is served.
void objectsearch_letgo(t_objectsearch *x)
{
    if (x->resultsbox)
        object_detach_byptr(&x->ob, x->resultsbox);
    x->resultsbox = nullptr;
    x->resultscount = 0;
    x->refreshtarget = nullptr;
}

void *objectsearch_new(void)
{
    auto *x = reinterpret_cast<t_objectsearch *>(object_alloc(s_objectsearch));
    if (!x)
        return nullptr;
    x->resultsbox = nullptr;
    x->resultscount = 0;
    x->instancekey = nullptr;
    x->refreshtarget = nullptr;
    x->searchtext = S("");
    return x;
}

void objectsearch_free(t_objectsearch *x)
{
    if (x->instancekey && s_instances)
        hashtab_chuckkey(s_instances, x->instancekey);
    // Let go of the box rather than free it: its patcher owns it.
    objectsearch_letgo(x);
}

kiv_err objectsearch_notify(t_objectsearch *x, symbol *, symbol *msg, void *sender, void *data)
{
    // The sender is compared as well, because a "free" from another object must not drop the box.
    if (msg == S("free") && sender && sender == x->resultsbox) {
        objectsearch_letgo(x);
    } else if (msg == S("searchtext")) {
        // The data is taken as a symbol without a check, so the sender has to pass one; null means
        // an empty search. The text is stored before "refresh", as the box may ask for its rows
        // during that call.
        x->searchtext = data ? static_cast<symbol *>(data) : S("");
        if (x->refreshtarget)
            object_method(x->refreshtarget, S("refresh"));
    }
    return 0;
}

void objectsearch_rowheight(t_objectsearch *, atom_long *h)
{
    if (h)
        *h = 22;
}

void objectsearch_nothing(t_objectsearch *, atom_long) {}

void objectsearch_getitem(t_objectsearch *x, atom_long row, atom_long, char **text, char **second,
                          char **third)
{
    // With the text "osc", row 1 reads "beta_osc", while rows 3 and -1 both read "other_osc".
    const char *word = row >= 0 && row < 3 ? kWords[row] : kWords[3];
    s_rowtext = std::string(word) + "_" + (x->searchtext && x->searchtext->name ? x->searchtext->name : "");
    if (text)
        *text = const_cast<char *>(s_rowtext.c_str());
    // The other two texts are handed out as writable pointers, so they point to a static buffer
    // and not to a literal.
    static char empty[1] = "";
    if (second)
        *second = empty;
    if (third)
        *third = empty;
}

void objectsearch_count(t_objectsearch *, atom_long *n)
{
    if (n)
        *n = 3;
}

void objectsearch_itemcolors(t_objectsearch *, atom_long row, atom_long selected, _jrgba *bg, _jrgba *sel,
                             _jrgba *text)
{
    // Row 0 is light, row 1 dark. Testing against 0 rather than 1 also makes row -1 dark, as its
    // remainder in C++ is -1.
    if (row % 2 != 0)
        colour_of("objectsearch_results_darkrowbg", {0.82, 0.82, 0.82, 1}, bg);
    else
        colour_of("objectsearch_results_lightrowbg", {0.9, 0.9, 0.9, 1}, bg);
    if (sel) {
        if (selected)
            colour_of("patcher_box_selection", {0.9, 0.9, 0.9, 1}, sel);
        else
            *sel = {0, 0, 0, 0};
    }
    colour_of("objectsearch_results_textcolor", {0, 0, 0, 1}, text);
}

void objectsearch_getdrag(t_objectsearch *, atom_long, object **drag)
{
    if (drag)
        *drag = nullptr;
}

void objectsearch_previewcomponent(t_objectsearch *, atom_long, void **component)
{
    if (component)
        *component = nullptr;
}

void objectsearch_rowfilename(t_objectsearch *, atom_long, char **name)
{
    static char empty[1] = "";
    if (name)
        *name = empty;
}

} // namespace

extern "C" long objectsearch_initclass(void)
{
    if (s_objectsearch)
        return 0;
    kivclass *c = class_new("objectsearch", kiv::as_method(objectsearch_new), kiv::as_method(objectsearch_free),
                            sizeof(t_objectsearch), nullptr, 0);
    if (!c)
        return -1;
    class_addmethod(c, kiv::as_method(objectsearch_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(objectsearch_rowheight), "results_getrowheight", A_CANT, 0);
    class_addmethod(c, kiv::as_method(objectsearch_nothing), "results_itemdblclick", A_CANT, 0);
    class_addmethod(c, kiv::as_method(objectsearch_getitem), "results_getitem", A_CANT, 0);
    class_addmethod(c, kiv::as_method(objectsearch_count), "results_count", A_CANT, 0);
    class_addmethod(c, kiv::as_method(objectsearch_itemcolors), "results_itemcolors", A_CANT, 0);
    class_addmethod(c, kiv::as_method(objectsearch_nothing), "results_itemselected", A_CANT, 0);
    class_addmethod(c, kiv::as_method(objectsearch_getdrag), "results_getdrag", A_CANT, 0);
    class_addmethod(c, kiv::as_method(objectsearch_previewcomponent), "results_previewcomponent", A_CANT, 0);
    class_addmethod(c, kiv::as_method(objectsearch_rowfilename), "results_rowfilename", A_CANT, 0);
    // The class pointer is set only after this point, so a call that failed at class_new can be
    // repeated.
    class_register(S("nobox"), c);
    s_instances = hashtab_new(0);
    s_objectsearch = c;
    return 0;
}

extern "C" kiv_err objectsearch_serve(t_objectsearch *x, object *box, symbol *key)
{
    if (!x)
        return -1;
    // Letting go first also covers serving the same box again: it is detached and attached anew,
    // not attached twice. A null box simply leaves the provider without one.
    objectsearch_letgo(x);
    if (box) {
        object_attach_byptr(&x->ob, box);
        x->resultsbox = box;
        x->refreshtarget = box;
    }
    // The old entry goes before the new one is stored, so a provider has one key at a time; with
    // the order reversed, serving under an unchanged key would remove the fresh entry.
    if (x->instancekey && s_instances)
        hashtab_chuckkey(s_instances, x->instancekey);
    x->instancekey = key;
    if (key && s_instances)
        hashtab_storeflags(s_instances, key, &x->ob, 2); // the table never frees a provider
    return 0;
}

extern "C" t_objectsearch *objectsearch_lookup(symbol *key)
{
    void *found = nullptr;
    if (!key || !s_instances || hashtab_lookup(s_instances, key, &found) != 0)
        return nullptr;
    return static_cast<t_objectsearch *>(found);
}
