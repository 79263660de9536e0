// The clue window and its table: the one "jclue" object, its patcher of two
// comment boxes, the texts written into it, the table of clues per class
// and the two preferences that keep the window across runs.
#include "window/clue.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/interface.h"
#include "app/kivobj.h"
#include "box/box.h"
#include "box/jbox_geometry.h"
#include "data/charset.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/fileops.h"
#include "files/packages.h"
#include "files/preferences.h"
#include "files/searchpath.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_show.h"
#include "view/patcherview.h"

// Set to 1 when the window shows and to 0 when it is hidden outside of quitting; stored as the
// "cluewindow_startup" preference.
char g_clue_startupwind = 0;

namespace {

// Either end can go first: freeing this object frees the patcher, and a patcher freed from
// elsewhere makes jclue_notify free this object.
struct t_jclue {
    object ob;
    object *patcher;   // owned
    _jbox *text;       // the text comment box
    _jbox *headline;   // the headline comment box
    object *view;      // the patcher's first view once listened to
    int64_t imbedded;  // 1 once the views heard "imbed"
    int16_t listening; // 1 once attached to the view
    char usertext;     // 1 while a user text shows
};

// read_text turns a missing or empty value into the empty symbol, so a clue with just a headline
// or just a text is still an entry.
struct Entry {
    symbol *head;
    symbol *text;
    bool builtin; // from Kiv's own folder: a package's file keeps off it
};

using EntryTable = std::unordered_map<symbol *, Entry>;

// Headline rows and the gap below them, in the patcher's units.
constexpr double kHeadlineHeight = 18, kHeadlineGap = 2;
// The font size of both boxes.
constexpr double kFontSize = 12.76;
// The smallest stored window width or height.
constexpr double kMinRectSide = 50;

kivclass *s_class = nullptr;
// The object jclue_show made, or null; jclue_free clears it, after which the next jclue_show makes
// a new one.
t_jclue *s_instance = nullptr;
// The texts and kind last written. They are kept without a window too, so that jclue_show can fill
// a new one with them.
std::string s_lasthead, s_lasttext;
long s_lastkind = 0;
// Clues by class name, then by the id within the class.
std::unordered_map<symbol *, EntryTable> s_table;
// x, y, width and height for the next patcher made. Taken from the view when the window hides, or
// from the preference through rect_set.
double s_defrect[4] = {200, 200, 140, 300};
_jrgba s_systembg{250 / 255.0, 1.0, 206 / 255.0, 1.0};
_jrgba s_userbg{1.0, 227 / 255.0, 167 / 255.0, 1.0};
_jrgba s_textcolor{0, 0, 0, 1};
std::function<void(long, const char *, const char *)> s_observer;

symbol *S(const char *s)
{
    return gensym(s);
}

t_kivobject *app()
{
    return static_cast<t_kivobject *>(S("kiv")->thing);
}

// ---- the table ----

// A file's text value, cut to JCLUE_TEXT_MAX bytes; *cut set when it was.
symbol *read_text(_dictionary *d, const char *key, bool translate, bool *cut)
{
    const char *raw = nullptr;
    if (!dictionary_hasentry(d, S(key)) || dictionary_getstring(d, S(key), &raw) != 0 || !raw)
        return S("");
    std::string t(raw);
    // The cut comes before the translation, so symbol_tr is given the shortened text.
    const long fit = charset_utf8_fit(t.c_str(), long(t.size()), JCLUE_TEXT_MAX);
    if (fit < long(t.size())) {
        t.resize(size_t(fit));
        *cut = true;
    }
    if (t.empty())
        return S("");
    return translate ? symbol_tr(S(t.c_str())) : S(t.c_str());
}

bool is_dictionary(const atom *a)
{
    // The type is checked before the atom is read as an object, and a null object is refused, so
    // callers can cast the result to _dictionary.
    if (atom_gettype(a) != A_OBJ)
        return false;
    auto *o = static_cast<object *>(atom_getobj(a));
    return o && object_classname(o) == S("dictionary");
}

enum class Source { Builtin, Package };

// Collects the class's clues in a table of its own first, then merges by source. A built-in class
// replaces whatever was there, even with an empty list; a package only adds ids still absent. With
// ids a and b present, a package file holding b and c adds c and leaves b alone.
void read_class(_dictionary *cls, Source source, const char *file, bool *cut)
{
    symbol *name = nullptr;
    if (dictionary_getsym(cls, S("class"), &name) != 0 || !name->name[0]) {
        object_warn(nullptr, "%s: a clue class without a \"class\" name is skipped", file);
        return;
    }
    EntryTable fresh;
    atom_long n = 0;
    atom *elements = nullptr;
    if (dictionary_getatoms(cls, S("elements"), &n, &elements) == 0) {
        for (atom_long i = 0; i < n; i++) {
            if (!is_dictionary(elements + i)) {
                object_warn(nullptr, "%s: a clue of %s that is not an object is skipped", file,
                            name->name);
                continue;
            }
            auto *e = static_cast<_dictionary *>(atom_getobj(elements + i));
            symbol *id = nullptr;
            // A clue without an id could not be looked up, so it is dropped, here without a
            // warning.
            if (dictionary_getsym(e, S("id"), &id) != 0 || !id->name[0])
                continue;
            // An id that occurs twice in one class keeps its last clue.
            fresh[id] = Entry{read_text(e, "head", true, cut), read_text(e, "text", true, cut),
                              source == Source::Builtin};
        }
    }
    EntryTable &table = s_table[name];
    if (source == Source::Builtin) {
        // A later class of the same name replaces the earlier one.
        table = std::move(fresh);
        return;
    }
    // Because ids already present are kept, the first package read wins over later ones for the
    // same class and id.
    for (auto &[id, entry] : fresh)
        if (!table.count(id))
            table[id] = entry;
}

// Returns -1 for a null or overlong name or a file that isn't found, and 0 once a file was found,
// even if its content was skipped with a warning.
long read_file(const char *name, pathid path, Source source)
{
    if (!name || std::strlen(name) > JCLUE_FILENAME_MAX)
        return -1;
    fileinfo info{};
    // A missing file gives no warning, so read_tables can try every folder whether or not it holds
    // a clue table.
    if (path_fileinfo(name, path, &info) != 0)
        return -1;
    _dictionary *d = nullptr;
    if (dictionary_read(name, short(path), &d) != 0 || !d) {
        object_warn(nullptr, "%s: not a clue table, skipped", name);
        return 0;
    }
    atom_long n = 0;
    atom *classes = nullptr;
    // One flag for the whole file: read_text sets it and does not reset it, so many cut texts give
    // a single warning.
    bool cut = false;
    if (dictionary_getatoms(d, S("clues"), &n, &classes) != 0) {
        object_warn(nullptr, "%s: no \"clues\" list, skipped", name);
        // Goes on with an empty list rather than returning, so that the dictionary is still freed
        // below.
        n = 0;
    }
    for (atom_long i = 0; i < n; i++) {
        if (!is_dictionary(classes + i)) {
            object_warn(nullptr, "%s: a clue class that is not an object is skipped", name);
            continue;
        }
        read_class(static_cast<_dictionary *>(atom_getobj(classes + i)), source, name, &cut);
    }
    if (cut)
        object_warn(nullptr, "%s: clue texts longer than %d bytes were cut", name,
                    JCLUE_TEXT_MAX);
    // The entries hold symbols and no pointers into the dictionary, so it can go now.
    object_free(d);
    return 0;
}

// Kiv's own folder first, then each package's.
void read_tables()
{
    _linklist *folders = packages_createsubpathlist("interfaces", 1);
    pathid own = 0;
    // own means something only when this succeeds, hence the hasown test in the loop. The loop
    // passes over Kiv's own folder if the package list contains it, so it isn't read a second time
    // as a package.
    const bool hasown = path_sysnameinpath("interfaces", &own) == 0;
    if (hasown)
        read_file(JCLUE_FILENAME, own, Source::Builtin);
    for (long i = 0; folders && i < linklist_getsize(folders); i++) {
        const pathid p = packages_subpathlist_getpath(folders, i);
        if (!hasown || p != own)
            read_file(JCLUE_FILENAME, p, Source::Package);
    }
    if (folders)
        object_free(folders);
}

// The result points into s_table: it holds until the table is cleared or the class is read again
// from a built-in file. Null for a null argument or an unknown class or id.
const Entry *find_entry(const char *classname, const char *id)
{
    if (!classname || !id)
        return nullptr;
    auto c = s_table.find(S(classname));
    if (c == s_table.end())
        return nullptr;
    auto e = c->second.find(S(id));
    return e == c->second.end() ? nullptr : &e->second;
}

// ---- the object ----

object *first_view(t_jclue *x)
{
    return x->patcher ? jpatcher_get_firstview(x->patcher) : nullptr;
}

symbol *box_text(_jbox *b)
{
    // The text is read from the box's own text field, not from s_lasthead or s_lasttext. Without a
    // box or a field it is the empty symbol.
    if (!b || !b->b_textfield)
        return S("");
    char *ptr = nullptr;
    object_method(b->b_textfield, S("gettextptr"), &ptr, nullptr);
    return ptr ? S(ptr) : S("");
}

void set_rgba(object *o, const char *attr, const _jrgba &c)
{
    atom a[4];
    atom_setfloat(a, c.red);
    atom_setfloat(a + 1, c.green);
    atom_setfloat(a + 2, c.blue);
    atom_setfloat(a + 3, c.alpha);
    object_attr_setvalueof(o, S(attr), 4, a);
}

// Fits both boxes to the view's width, the text below the headline. It does nothing until
// attach_view has set the view, or if a box could not be made.
void resize_text(t_jclue *x)
{
    if (!x->view || !x->headline || !x->text)
        return;
    _jrect r{};
    patcherview_get_rect(x->view, &r);
    _jrect head{0, 0, r.width, kHeadlineHeight};
    jbox_set_rect_for_view(&x->headline->b_ob, x->view, &head);
    // The rect is read back because the text is placed below the height the headline really has.
    // In a view of 140 x 300 with the headline at 18, the text starts at 0 + 18 + 2 = 20 and is
    // 140 wide and 300 high.
    jbox_get_rect_for_view(&x->headline->b_ob, x->view, &head);
    _jrect text{0, head.y + head.height + kHeadlineGap, r.width, r.height};
    jbox_set_rect_for_view(&x->text->b_ob, x->view, &text);
}

void show_texts(t_jclue *x)
{
    // A kind above 0 is a user text, with its own background; 0 is a system text.
    x->usertext = s_lastkind > 0 ? 1 : 0;
    if (x->patcher)
        set_rgba(x->patcher, "bgcolor", x->usertext ? s_userbg : s_systembg);
    if (x->headline)
        jbox_settext(x->headline, s_lasthead.c_str());
    if (x->text)
        jbox_settext(x->text, s_lasttext.c_str());
    // The texts changed without passing through an attribute setter, so those who watch "headline"
    // and "text" are told here.
    object_notify(&x->ob, S("attr_modified"), object_attr_get(&x->ob, S("headline")));
    object_notify(&x->ob, S("attr_modified"), object_attr_get(&x->ob, S("text")));
    // Before the view is attached there is nothing to measure; attach_view does the first resize.
    if (x->listening)
        resize_text(x);
}

// A comment box of the clue patcher, made from a dictionary: a font name
// with a blank stays one value.
_jbox *make_box(object *patcher, const _jrect &r, bool bold)
{
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    atom rect[4];
    atom_setfloat(rect, r.x);
    atom_setfloat(rect + 1, r.y);
    atom_setfloat(rect + 2, r.width);
    atom_setfloat(rect + 3, r.height);
    dictionary_appendsym(d, S("kivclass"), S("comment"));
    dictionary_appendatoms(d, S("patching_rect"), 4, rect);
    dictionary_appendsym(d, S("fontname"), systemfontsym());
    dictionary_appendfloat(d, S("fontsize"), kFontSize);
    if (bold)
        dictionary_appendlong(d, S("fontface"), 1);
    // White with alpha 0: the box's background is transparent, so the patcher's colour, which
    // tells user texts from system texts, shows through.
    atom bg[4];
    for (int i = 0; i < 3; i++)
        atom_setfloat(bg + i, 1.0);
    atom_setfloat(bg + 3, 0.0);
    dictionary_appendatoms(d, S("bgcolor"), 4, bg);
    object *b = newobject_fromdictionary(patcher, d);
    // newobject_fromdictionary leaves the dictionary to this function, so it is freed whether or
    // not a box was made.
    object_free(d);
    if (!b)
        return nullptr;
    set_rgba(b, "textcolor", s_textcolor);
    return reinterpret_cast<_jbox *>(b);
}

void *jclue_new()
{
    auto *x = reinterpret_cast<t_jclue *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // All fields are set before the first early exit, because object_free below runs jclue_free,
    // which reads them.
    x->patcher = nullptr;
    x->text = x->headline = nullptr;
    x->view = nullptr;
    x->imbedded = 0;
    x->listening = 0;
    x->usertext = 0;
    _dictionary *d = dictionary_new();
    if (!d) {
        object_free(&x->ob);
        return nullptr;
    }
    atom rect[4], bg[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(rect + i, s_defrect[i]);
    atom_setfloat(bg, s_systembg.red);
    atom_setfloat(bg + 1, s_systembg.green);
    atom_setfloat(bg + 2, s_systembg.blue);
    atom_setfloat(bg + 3, s_systembg.alpha);
    // The last stored window place and size go into the patcher's dictionary, so a window made
    // anew opens where the former one was.
    dictionary_appendatoms(d, S("defrect"), 4, rect);
    dictionary_appendsym(d, S("title"), symbol_tr(S("Clue")));
    dictionary_appendatoms(d, S("bgcolor"), 4, bg);
    dictionary_appendlong(d, S("presentation"), 0);
    dictionary_appendlong(d, S("noedit"), 1);
    dictionary_appendsym(d, S("toolbarid"), S(""));
    atom a;
    atom_setobj(&a, d);
    x->patcher = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
    object_free(d);
    if (!x->patcher) {
        // The patcher is still null here, so jclue_free has nothing to detach from or free.
        object_free(&x->ob);
        return nullptr;
    }
    object *p = x->patcher;
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setlong(p, S("enablehscroll"), 0);
    object_attr_setlong(p, S("enablevscroll"), 0);
    // This attachment is what brings the patcher's "free" message to jclue_notify.
    object_attach_byptr_register(&x->ob, p, S("nobox"));
    atom w[2];
    atom_setsym(w, S("flags"));
    atom_setsym(w + 1, S("float"));
    object_method_typed(p, S("window"), 2, w, nullptr);
    atom_setsym(w, S("exec"));
    object_method_typed(p, S("window"), 1, w, nullptr);
    object_method_typed(p, S("noedit"), 0, nullptr, nullptr);
    const double width = s_defrect[2], height = s_defrect[3];
    x->headline = make_box(p, {0, 0, width, kHeadlineHeight}, true);
    // With the starting size of 140 x 300 the text box begins at y = 20 and is 300 - 18 = 282
    // high; resize_text sets both boxes again once the view is attached. Either box may be null,
    // which the code using them checks.
    x->text = make_box(p, {0, kHeadlineHeight + kHeadlineGap, width, height - kHeadlineHeight},
                       false);
    return x;
}

// Ends the notifications from the view and the patcher but leaves the patcher pointer to the
// caller. Calling it with neither present does no harm, as happens when jclue_notify has already
// detached and then frees the object.
void detach(t_jclue *x)
{
    if (x->view) {
        object_detach_byptr(&x->ob, x->view);
        x->view = nullptr;
    }
    x->listening = 0;
    if (x->patcher)
        object_detach_byptr(&x->ob, x->patcher);
}

void jclue_free(t_jclue *x)
{
    // Detaching comes first, so that freeing the patcher sends no "free" or "visible" message back
    // to an object that is being destroyed.
    detach(x);
    if (object *p = x->patcher) {
        x->patcher = nullptr;
        x->text = x->headline = nullptr;
        object_free(p);
    }
    // Another object of this class may be freed without the shown one being forgotten.
    if (s_instance == x)
        s_instance = nullptr;
}

// Runs from the queue after jclue_show. The pointer is compared before x is read, so a call for an
// object that is no longer the instance ends at once; the listening test stops a second queued
// call from attaching twice.
void attach_view(t_jclue *x, symbol *, short, atom *)
{
    if (x != s_instance || x->listening)
        return;
    object *v = first_view(x);
    if (!v)
        return;
    object_attach_byptr(&x->ob, v);
    x->view = v;
    x->listening = 1;
    resize_text(x);
}

kiv_err jclue_notify(t_jclue *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == S("free") && sender == x->patcher) {
        // The patcher is going by itself. Its pointer is cleared before object_free, or jclue_free
        // would free it a second time.
        detach(x);
        x->patcher = nullptr;
        x->text = x->headline = nullptr;
        object_free(&x->ob);
        return 0;
    }
    if (msg != S("attr_modified") || !x->view || sender != x->view || !data)
        return 0;
    // data is the attribute that changed; its name decides what to do.
    auto *name = static_cast<symbol *>(object_method(static_cast<object *>(data), S("getname")));
    if (name == S("rect")) {
        resize_text(x);
    } else if (name == S("visible")) {
        if (patcherview_get_visible(x->view)) {
            g_clue_startupwind = 1;
        } else {
            // Hiding stores the place for the next window. A side below 50 is raised: 30 x 400 is
            // kept as 50 x 400.
            _jrect r{};
            patcherview_get_rect(x->view, &r);
            s_defrect[0] = r.x;
            s_defrect[1] = r.y;
            s_defrect[2] = std::max(r.width, kMinRectSide);
            s_defrect[3] = std::max(r.height, kMinRectSide);
            // A window the user closed stays closed at the next start; one
            // open at quit comes back.
            t_kivobject *a = app();
            if (!a || !a->quitting)
                g_clue_startupwind = 0;
        }
    }
    return 0;
}

void jclue_updatelookandfeel(t_jclue *x)
{
    // The boxes got the system font's name when they were made, so a change of it has to be set on
    // them again.
    for (_jbox *b : {x->headline, x->text})
        if (b)
            object_attr_setsym(&b->b_ob, S("fontname"), systemfontsym());
}

kiv_err get_headline(t_jclue *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setsym(*av, box_text(x->headline));
    return 0;
}

kiv_err get_text(t_jclue *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setsym(*av, box_text(x->text));
    return 0;
}

// Setter of both read-only attributes: it refuses every value, so the texts change through
// jclue_writetext.
kiv_err set_readonly(t_jclue *, object *, long, atom *)
{
    return -1;
}

// ---- the preferences ----

kiv_err rect_get(object *, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != 0)
        return -1;
    double r[4] = {s_defrect[0], s_defrect[1], s_defrect[2], s_defrect[3]};
    // A live window's rect is preferred to the stored one, so moving an open window is reported
    // before it is hidden. If there is no view or its rect can't be had, the stored values stand.
    if (object *v = s_instance ? first_view(s_instance) : nullptr) {
        _jrect vr{};
        if (patcherview_get_rect(v, &vr) == 0) {
            r[0] = vr.x;
            r[1] = vr.y;
            r[2] = vr.width;
            r[3] = vr.height;
        }
    }
    for (int i = 0; i < 4; i++)
        atom_setfloat(*av + i, r[i]);
    *ac = 4;
    return 0;
}

kiv_err rect_set(object *, object *, long ac, atom *av)
{
    // A list of fewer than four values is ignored without an error.
    if (ac < 4 || !av)
        return 0;
    // Only the stored rect changes; an open window isn't moved. A list of 10 20 30 400 is stored
    // as 10 20 50 400.
    for (int i = 0; i < 4; i++)
        s_defrect[i] = atom_getfloat(av + i);
    s_defrect[2] = std::max(s_defrect[2], kMinRectSide);
    s_defrect[3] = std::max(s_defrect[3], kMinRectSide);
    return 0;
}

void read_colour(const char *name, _jrgba *c)
{
    // The lookup writes to a copy, so a failed one leaves the built-in colour as it was.
    _jrgba found = *c;
    if (jcolor_getcolor(S(name), &found, nullptr) == 0)
        *c = found;
}

} // namespace

extern "C" {

void jclue_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("jclue", kiv::as_method(jclue_new), kiv::as_method(jclue_free),
                            sizeof(t_jclue), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(jclue_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(jclue_updatelookandfeel), "updatelookandfeel", A_CANT, 0);
    const long readonly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    class_addattr(c, attribute_new("headline", S("symbol"), readonly,
                                   kiv::as_method(get_headline), kiv::as_method(set_readonly)));
    class_addattr(c, attribute_new("text", S("symbol"), readonly, kiv::as_method(get_text),
                                   kiv::as_method(set_readonly)));
    class_register(S("nobox"), c);
    // Set before anything makes a "jclue", since jclue_new allocates from it, and also what turns
    // a second call into a no-op.
    s_class = c;
    read_tables();
    preferences_define("cluewindow_rect", "atom", "Clue Window Location", "rect", "Clue", 0,
                       kiv::as_method(rect_get), kiv::as_method(rect_set),
                       PREFERENCES_FLAG_INVISIBLE);
    preferences_defineoption("cluewindow_startup", "Clue Window at Startup", "Clue",
                             &g_clue_startupwind, nullptr, PREFERENCES_FLAG_INVISIBLE);
    read_colour("clue_system_background", &s_systembg);
    read_colour("clue_user_background", &s_userbg);
    read_colour("clue_text", &s_textcolor);
}

object *jclue_getinstance(void)
{
    return s_instance ? &s_instance->ob : nullptr;
}

void jclue_show(void)
{
    if (!s_class)
        jclue_initclass();
    // Later calls use the same object again, until it is freed.
    if (!s_instance)
        s_instance = static_cast<t_jclue *>(object_new(S("nobox"), S("jclue")));
    t_jclue *x = s_instance;
    if (!x || !x->patcher)
        return;
    auto *p = reinterpret_cast<_jpatcher *>(x->patcher);
    if (!x->imbedded) {
        // The window is made here, before its first showing, so that it is
        // marked as never taking the focus before the manager first maps it.
        object *view = jpatcher_get_firstview(x->patcher);
        if (!view)
            view = jpatcher_makeview(p, nullptr);
        if (view)
            if (object *w = reinterpret_cast<_patcherview *>(view)->pv_window)
                object_attr_setlong(w, S("noactivate"), 1);
    }
    object_method(x->patcher, S("vis"));
    // Showing the patcher runs code that can free the object, so the instance is compared again
    // before x is read.
    if (x != s_instance)
        return;
    // Sent once for each object, after its first showing.
    if (!x->imbedded) {
        jpatcher_patchernotify(p, S("imbed"));
        x->imbedded = 1;
    }
    if (object *v = first_view(x)) {
        object_attr_setobj(v, S("owner"), &x->ob);
        object_attr_setlong(v, S("listwindow"), 0);
    }
    // Until the queued call runs, jclue_notify ignores the view, so the startup flag is set
    // directly at the end of this function.
    if (!x->listening)
        defer_low(&x->ob, kiv::as_method(attach_view), nullptr, 0, nullptr);
    // Fills the boxes with whatever was written last, including texts that came while there was no
    // window.
    jclue_writetext(s_lastkind, s_lasthead.c_str(), s_lasttext.c_str());
    g_clue_startupwind = 1;
}

// The one way in for texts: it stores them, tells the observer, then updates the window if there
// is one. Null counts as empty. A negative kind keeps the last one: after a user text of kind 1,
// jclue_clear passes -1, so s_lastkind stays 1 and the user background remains, while the observer
// gets the -1.
void jclue_writetext(long kind, const char *headline, const char *text)
{
    if (!headline)
        headline = "";
    if (!text)
        text = "";
    // This compares pointers, not contents: jclue_show passes the stored strings' own buffers,
    // which need no copying.
    if (headline != s_lasthead.c_str())
        s_lasthead = headline;
    if (text != s_lasttext.c_str())
        s_lasttext = text;
    if (kind >= 0)
        s_lastkind = kind;
    if (s_observer)
        s_observer(kind, s_lasthead.c_str(), s_lasttext.c_str());
    if (s_instance)
        show_texts(s_instance);
}

void jclue_writemessage(const char *classname, const char *id)
{
    // An unknown class or id writes nothing, so the former text stays.
    if (const Entry *e = find_entry(classname, id))
        jclue_writetext(0, e->head->name, e->text->name);
}

long jclue_getmessage(const char *classname, const char *id, char *headline, long headlinesize,
                      char *text, long textsize)
{
    const Entry *e = find_entry(classname, id);
    // On -1 the caller's buffers are left untouched. Either buffer may be null to skip that part.
    if (!e)
        return -1;
    if (headline)
        charset_utf8_copycut(e->head->name, headline, headlinesize);
    if (text)
        charset_utf8_copycut(e->text->name, text, textsize);
    return 0;
}

void jclue_clear(void)
{
    jclue_writetext(-1, "", "");
}

void jclue_shutdown(void)
{
    // jclue_free detaches from the view before the patcher goes, so closing the window this way
    // isn't taken for the user's doing and the startup flag is kept.
    if (s_instance)
        object_free(&s_instance->ob);
    s_instance = nullptr;
}

long jclue_interface_fromfile(const char *name, pathid path)
{
    // Read as built-in: each class in the file replaces the one of that name in the table.
    return read_file(name, path, Source::Builtin);
}

} // extern "C"

namespace kiv::window {

void clue_setobserver(std::function<void(long, const char *, const char *)> observer)
{
    // An empty function removes the observer.
    s_observer = std::move(observer);
}

long clue_readpackagefile(const char *name, pathid path)
{
    return read_file(name, path, Source::Package);
}

void clue_cleartable()
{
    // A text already showing stays, as s_lasthead and s_lasttext are copies.
    s_table.clear();
}

object *clue_patcher()
{
    return s_instance ? s_instance->patcher : nullptr;
}

long clue_listening()
{
    // Still 0 right after the first jclue_show; it becomes 1 once the queued attach_view has found
    // a view.
    return s_instance && s_instance->listening ? 1 : 0;
}

} // namespace kiv::window
