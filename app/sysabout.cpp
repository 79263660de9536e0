// The About window: the "sysabout" object and the locked patcher it builds.
#include "app/sysabout.h"

#include "app/kivservices.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/command.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher_accessors.h"
#include "window/jdesktop.h"

#include <initializer_list>

namespace {

// Shows the one About window and keeps track of it. sysabout_show registers the class on first
// use, makes the single object held in s_instance, and has make_patcher build the window whenever
// the object has none. The object attaches itself to its patcher, so when the window is closed the
// patcher's free message reaches sysabout_notify, which clears the pointer; the next show then
// builds a fresh one. sysabout_shutdown frees the object, and with it a patcher still open.
struct t_sysabout {
    // Must stay the first member: object pointers are cast straight to t_sysabout and back.
    object ob;
    object *patcher; // owned; null when not made or closed
    object *updater; // no update checker exists: always null
};

kivclass *s_class = nullptr;
t_sysabout *s_instance = nullptr;

// The credits: the rights and acknowledgements, at most 1024 bytes.
constexpr char kCredits[] =
    "Kiv is free software under the GNU General Public License, version 3 or later. "
    "It is built with JUCE, SQLite, libcurl, GoogleTest and the other libraries "
    "listed in its README, with thanks to their authors.";
// sizeof counts the closing null, so the text itself may hold 1023 bytes.
static_assert(sizeof(kCredits) <= 1024, "the credits fit their box");

// Light grey text on the picture's dark ground.
constexpr double kTextGrey = 0.8;

symbol *S(const char *s)
{
    return gensym(s);
}

// Takes at most four values, the size of a; the rectangles and the colours with alpha both fill it
// exactly.
void append_floats(_dictionary *d, const char *key, std::initializer_list<double> values)
{
    atom a[4];
    long n = 0;
    for (double v : values)
        atom_setfloat(a + n++, v);
    dictionary_appendatoms(d, S(key), n, a);
}

// A box made from a dictionary (never from attribute text: a font name with
// a blank or a translated text with "@" stays one value). fill adds the
// box's own entries after its class.
template <typename Fill>
object *make_box(object *patcher, const char *classname, Fill fill)
{
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, S("kivclass"), S(classname));
    fill(d);
    object *b = newobject_fromdictionary(patcher, d);
    object_free(d);
    return b;
}

// Boxes whose classes come later (the text button, the coloured picture)
// are left out until their class exists, rather than shown as placeholders.
bool have_box_class(const char *classname)
{
    return class_findbyname(S("box"), S(classname)) != nullptr;
}

void window_message(object *patcher, std::initializer_list<const char *> words)
{
    atom a[2];
    long n = 0;
    for (const char *w : words)
        atom_setsym(a + n++, S(w));
    object_method_typed(patcher, S("window"), n, a, nullptr);
}

void add_boxes(object *p)
{
    symbol *font = systemfontsym();
    char version[KIV_VERSION_TEXT_SIZE] = {};
    sysabout_getversion(version);
    make_box(p, "comment", [&](_dictionary *d) {
        append_floats(d, "patching_rect", {17, 0, 220, 12});
        dictionary_appendlong(d, S("fixwidth"), 1);
        dictionary_appendsym(d, S("text"), S(version));
        append_floats(d, "textcolor", {kTextGrey, kTextGrey, kTextGrey, 1});
        dictionary_appendfloat(d, S("fontsize"), 11);
        append_floats(d, "bgcolor", {1, 1, 1, 0});
        dictionary_appendsym(d, S("fontname"), font);
    });
    // Asked once, since three steps must agree on it: making the button, hiding the message box
    // and connecting the two.
    const bool button = have_box_class("textbutton");
    if (button)
        make_box(p, "textbutton", [&](_dictionary *d) {
            dictionary_appendsym(d, S("varname"), S("about_tb"));
            append_floats(d, "patching_rect", {240, 0, 227, 20});
            dictionary_appendsym(d, S("text"),
                                 symbol_tr(S("Copy support information to clipboard")));
            append_floats(d, "selectioncolor", {0.55, 0.55, 0.55, 1});
            append_floats(d, "bgcolor", {0, 0, 0, 0});
            append_floats(d, "textcolor", {kTextGrey, kTextGrey, kTextGrey, 1});
            append_floats(d, "color", {0.96, 0.82, 0.15, 1});
            dictionary_appendsym(d, S("fontname"), font);
        });
    make_box(p, "message", [&](_dictionary *d) {
        // Without the button the message box itself is what the user
        // clicks, so it shows.
        dictionary_appendlong(d, S("hidden"), button ? 1 : 0);
        dictionary_appendsym(d, S("varname"), S("about_mm"));
        append_floats(d, "patching_rect", {301, 239, 180, 32});
        dictionary_appendsym(d, S("text"), S(";kiv copysupportinfotoclipboard"));
    });
    // Connects outlet 0 of about_tb to inlet 0 of about_mm with a hidden cord, so that a click on
    // the button triggers the message. The script names both boxes by their varname, so they are
    // made first.
    if (button) {
        atom a[6];
        atom_setsym(a, S("hidden"));
        atom_setsym(a + 1, S("connect"));
        atom_setsym(a + 2, S("about_tb"));
        atom_setlong(a + 3, 0);
        atom_setsym(a + 4, S("about_mm"));
        atom_setlong(a + 5, 0);
        object_method_typed(p, S("script"), 6, a, nullptr);
    }
    make_box(p, "comment", [&](_dictionary *d) {
        append_floats(d, "patching_rect", {24, 364, 464, 60});
        dictionary_appendsym(d, S("text"), S(kCredits));
        dictionary_appendsym(d, S("fontname"), font);
        dictionary_appendfloat(d, S("fontsize"), 11);
        append_floats(d, "textcolor", {kTextGrey, kTextGrey, kTextGrey, 1});
    });
    if (have_box_class("svgcolor"))
        make_box(p, "svgcolor", [&](_dictionary *d) {
            append_floats(d, "patching_rect", {0, 0, SYSABOUT_WIDTH, SYSABOUT_HEIGHT});
            dictionary_appendsym(d, S("filename"), S("aboutbox.svg"));
            dictionary_appendlong(d, S("draggable"), 0);
            dictionary_appendlong(d, S("freesize"), 1);
        });
}

object *make_patcher(t_sysabout *x)
{
    _jrect display{};
    jmonitor_getdisplayrect(0, 0, &display);
    // Centres the window: a display that starts at x 1920 and is 1000 wide has its middle at 2420,
    // and left lies half of SYSABOUT_WIDTH before that. Dividing by 2.0 keeps the half of an odd
    // size.
    const double left = display.x + display.width / 2 - SYSABOUT_WIDTH / 2.0;
    const double top = display.y + display.height / 2 - SYSABOUT_HEIGHT / 2.0;
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    append_floats(d, "defrect", {left, top, SYSABOUT_WIDTH, SYSABOUT_HEIGHT});
    dictionary_appendlong(d, S("presentation"), 0);
    dictionary_appendlong(d, S("noedit"), 1);
    dictionary_appendsym(d, S("toolbarid"), S(""));
    atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
    // The atom only points at d, so d has to outlive object_new_typed; releasing it before the
    // null check covers a failed patcher too.
    object_free(d);
    if (!p)
        return nullptr;
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setsym(p, S("title"), symbol_tr(S("About Kiv")));
    object_attr_setlong(p, S("noedit"), 1);
    // The exec message after these three flags applies them to the window, so it has to come last.
    window_message(p, {"flags", "nozoom"});
    window_message(p, {"flags", "nominimize"});
    window_message(p, {"flags", "nogrow"});
    window_message(p, {"exec"});
    // Makes x a client of p, which is what brings p's free message to sysabout_notify.
    object_attach_byptr_register(&x->ob, p, S("nobox"));
    add_boxes(p);
    return p;
}

void *sysabout_new()
{
    auto *x = reinterpret_cast<t_sysabout *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->patcher = nullptr;
    x->updater = nullptr;
    return x;
}

void sysabout_free(t_sysabout *x)
{
    if (x->updater)
        object_free(x->updater);
    if (object *p = x->patcher) {
        // Detached and cleared first, so that freeing the patcher does not send a notification
        // back to an object that is itself being freed.
        object_detach_byptr(&x->ob, p);
        x->patcher = nullptr;
        object_free(p);
    }
    if (s_instance == x)
        s_instance = nullptr;
}

kiv_err sysabout_notify(t_sysabout *x, symbol *, symbol *msg, void *sender, void *)
{
    // Symbols are unique per text, so comparing pointers is enough. Without this reset a closed
    // window would leave a dangling pointer for the next show or sysabout_free to use.
    if (msg == S("free") && sender == x->patcher)
        x->patcher = nullptr;
    return 0;
}

long sysabout_updatecommand(t_sysabout *x, symbol *command, long *enabled)
{
    if (enabled)
        *enabled = 1;
    return object_commandenabled(&x->ob, command);
}

void setup_class()
{
    if (s_class)
        return;
    kivclass *c = class_new("sysabout", kiv::as_method(sysabout_new),
                            kiv::as_method(sysabout_free), sizeof(t_sysabout), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(sysabout_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(sysabout_updatecommand), "updatecommand", A_CANT, 0);
    class_register(S("nobox"), c);
    // Set only after registration, so a failed class_new leaves it null and the next show tries
    // again.
    s_class = c;
}

} // namespace

extern "C" {

// Answers null only when the class or the object cannot be made. When just the patcher fails, the
// object still comes back and the next call tries to build the window again.
object *sysabout_show(void)
{
    setup_class();
    if (!s_class)
        return nullptr;
    if (!s_instance)
        s_instance = static_cast<t_sysabout *>(object_new(S("nobox"), S("sysabout")));
    t_sysabout *x = s_instance;
    if (!x)
        return nullptr;
    if (!x->patcher)
        x->patcher = make_patcher(x);
    if (!x->patcher)
        return &x->ob;
    object_method(x->patcher, S("vis"));
    // A patcher may have no view, as in a run without windows, and then there is nothing to own.
    if (object *v = jpatcher_get_firstview(x->patcher))
        object_attr_setobj(v, S("owner"), &x->ob);
    return &x->ob;
}

// The pointer is borrowed, as the object keeps ownership; it is null before the first show and
// once the window is closed.
object *sysabout_getpatcher(void)
{
    return s_instance ? s_instance->patcher : nullptr;
}

// sysabout_free clears s_instance, so a second call does nothing and a later show starts over with
// a new object.
void sysabout_shutdown(void)
{
    if (s_instance)
        object_free(&s_instance->ob);
}

} // extern "C"
