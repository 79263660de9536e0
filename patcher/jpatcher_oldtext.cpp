// The older message text: a script of "#P" messages that make one box or
// cord each and adjust what was made last. Loaded and pasted text is
// evaluated as it stands: opening such a file is running it.
#include <cstdint>
#include <vector>

#include "box/box.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "data/dictionary.h"
#include "files/loadbang.h"
#include "files/path.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"
#include "kernel/loadargs.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_show.h"

namespace {

// gensym interns its text, so two calls with the same letters give the same pointer. The
// comparisons of selectors with == below rest on that.
symbol *S(const char *s)
{
    return gensym(s);
}

// Binds a symbol for the length of a scope and gives back what it held.
class Binding {
public:
    // The old value is saved before the new one is set. Nested bindings of one symbol unwind in
    // reverse order, so each gives back what the one around it had set. Copying is deleted because
    // a second destructor would write the saved value once more.
    Binding(symbol *s, void *to) : s_(s), saved_(s->thing) { s_->thing = to; }
    ~Binding() { s_->thing = saved_; }
    Binding(const Binding &) = delete;
    Binding &operator=(const Binding &) = delete;

private:
    symbol *s_;
    void *saved_;
};

// The default folder for the length of a scope.
class DefaultPath {
public:
    // The member is initialised before the body runs, so saved_ holds the folder from before the
    // change. Early returns in the functions that use this class restore it too.
    explicit DefaultPath(pathid p) : saved_(path_getdefault()) { path_setdefault(p, 0); }
    ~DefaultPath() { path_setdefault(saved_, 0); }
    DefaultPath(const DefaultPath &) = delete;
    DefaultPath &operator=(const DefaultPath &) = delete;

private:
    pathid saved_;
};

// A patcher with a folder of its own uses that one. Without one, a patcher that is being loaded
// inside another gives 0, and a patcher with no loading parent gives the application's folder.
pathid box_default_path(_jpatcher *x)
{
    if (x->p_path)
        return static_cast<pathid>(x->p_path);
    return jpatcher_get_loadingparent(x) ? 0 : path_getapppath();
}

// A read-only dictionary holding "#P" (not owned by it).
_dictionary *pound_p_dictionary(_jpatcher *x)
{
    // The caller frees the dictionary. The entry carries the no-free flag because the patcher has
    // to outlive it, and the dictionary is made read-only after the entry is in.
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendobject_flags(d, S("#P"), &x->p_ob, DICTIONARY_ENTRY_NOFREE);
    dictionary_readonly(d, 1);
    return d;
}

// ------------------------------------------------------------- box messages

void *patcher_boxmessage(_jpatcher *x, symbol *s, long ac, atom *av)
{
    // When the thread check answers false the method stops here, so a sender on another thread
    // gets null and not the new box. The selector is passed on because jpatcher_newinstance picks
    // the class by it.
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return nullptr;
    return jpatcher_newinstance(x, s, ac, av);
}

// ------------------------------------------------------ adjusting messages

// The message's answer when it has one (a box message: the box).
void *patcher_hidden(_jpatcher *x, symbol *s, long ac, atom *av)
{
    // The first atom is the selector of the message to run and the rest are its arguments: "hidden
    // newex 10 20" sends "newex" with 10 and 20 to this same patcher. Off the main thread the
    // message is dropped, not sent again as the other adjusting messages are.
    if (!systhread_ismainthread() || ac < 1 || !av || atom_gettype(av) != A_SYM)
        return nullptr;
    (void)s;
    // The old value is put back afterwards rather than 0, so a "hidden" inside a "hidden" doesn't
    // end the outer one early. jpatcher_newinstance reads the field to set b_hidden on the box it
    // makes.
    const atom_long saved = x->p_hiddencreation;
    x->p_hiddencreation = 1;
    kiv_patcher::PatcherWatch watch(x);
    atom rv{};
    object_method_typed(&x->p_ob, atom_getsym(av), ac - 1, av + 1, &rv);
    void *result = atom_gettype(&rv) == A_OBJ ? atom_getobj(&rv) : nullptr;
    // The message just run may have freed the patcher, and then the field must not be written.
    if (!watch.gone())
        x->p_hiddencreation = saved;
    return result;
}

// Gives the newest box its scripting name. The box is found through the global symbol and not
// through x, so this message has to follow directly on the one that made the box.
void patcher_objectname(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return;
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return;
    // Cleared by the box when it is freed: never a freed box.
    auto *b = static_cast<_jbox *>(S("g_kiv_newest_box")->thing);
    if (b)
        object_attr_setsym(&b->b_ob, S("varname"), atom_getsym(av));
}

// Makes a cord from the first four atoms, which go to "connect" as they stand, and takes the atoms
// after them as the coordinates of its bends.
void patcher_fasten(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return;
    // The reference to the previous cord goes before anything is tried, so a message that is too
    // short leaves the field null and not on an older cord.
    weakref_free(x->p_lastline);
    x->p_lastline = nullptr;
    if (ac < 4 || jpatcher_connect(x, S("connect"), 4, av) != 0)
        return;
    _jpatchline *l = jpatcher_getlastline(x);
    if (!l)
        return;
    // Coordinates come in pairs and an odd one at the end is dropped: nine atoms leave five after
    // the first four, and four of those are used, which is two bends.
    long n = ac - 4;
    n -= n % 2;
    if (n <= 0)
        return;
    // The array bounds the bends to 128 points. The limit of 256 is even, so cutting there doesn't
    // split a pair.
    atom points[256];
    if (n > 256)
        n = 256;
    for (long i = 0; i < n; i++)
        atom_setlong(points + i, atom_getlong(av + 4 + i));
    object_attr_setvalueof(reinterpret_cast<object *>(l), S("midpoints"), n, points);
}

// Ends the text of a subpatcher: what follows in the script is meant for the patcher around it, so
// the symbols are moved outward before the finished patcher is shown and queued.
void patcher_pop(_jpatcher *x, long show)
{
    if (!systhread_ismainthread())
        return;
    // Step 1: the following lines go to the enclosing patcher and box.
    object *parent = jpatcher_get_loadingparent(x);
    // The creating box is held by a weak reference, so "#B" becomes null when that box was freed
    // in the meantime.
    object *box = x->p_creatingbox ? weakref_get(x->p_creatingbox) : nullptr;
    S("#P")->thing = parent;
    S("#B")->thing = box;
    // Step 2.
    if (show && !g_dont_show_subpatchers && !S("inhibit_subpatcher_vis")->thing)
        jpatcher_vis_imp(x, 1);
    // Step 3.
    x->p_importing = 0;
    // The same reset that jpatcher_pastefrombinbuf makes around its evaluation, so a font number
    // set by this patcher's text doesn't stay behind.
    if (x->p_windowfont)
        x->p_windowfont->number = -1;
    // Steps 4 and 5.
    loadbang_queueobject(&x->p_ob);
    g_kiv_newest = &x->p_ob;
}

// Colours the last cord; without one nothing happens. The index is wrapped in an atom first
// because sending the message again takes an atom list.
void patcher_lcolor(_jpatcher *x, long index)
{
    atom a;
    atom_setlong(&a, index);
    if (!kiv_patcher::main_thread_or_resend(x, S("lcolor"), 1, &a))
        return;
    _jpatchline *l = jpatcher_getlastline(x);
    if (!l)
        return;
    // The starting grey is what index 1 keeps. An index of 0 or less takes the patcher's default
    // cord colour, and 2 or more is looked up by set_jrgba_from_boxcolor_index.
    _jrgba c{0.6667, 0.6667, 0.6667, 1};
    if (index <= 0)
        c = x->p_default_plcolor;
    else if (index >= 2)
        set_jrgba_from_boxcolor_index(index, &c);
    jpatchline_setcolor(l, &c);
}

// jpatcher_pastefrombinbuf sets this count to 0 before it evaluates its text and again after it,
// so a count from the text doesn't outlast the paste.
long patcher_getlinecount(_jpatcher *x)
{
    return static_cast<long>(x->p_windowlinecount);
}

// Works on the box at index 0, whereas "noclick" works on the one remembered as last. An empty
// patcher is left as it is.
void patcher_background(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, S("background"), 0, nullptr))
        return;
    if (_jbox *b = jpatcher_getnthobject(x, 0))
        object_attr_setlong(&b->b_ob, S("background"), 1);
}

void patcher_noclick(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, S("noclick"), 0, nullptr))
        return;
    if (_jbox *b = jpatcher_getlastobject(x))
        object_attr_setlong(&b->b_ob, S("ignoreclick"), 1);
}

// The method takes its two integers and drops them, so a text that carries "origin" still finds a
// method for it.
void patcher_origin(_jpatcher *, long, long) {}

void patcher_setbglock(_jpatcher *x, long v)
{
    atom a;
    atom_setlong(&a, v);
    if (kiv_patcher::main_thread_or_resend(x, S("setbglock"), 1, &a))
        object_attr_setvalueof(&x->p_ob, S("bglocked"), 1, &a);
}

// Serves two selectors. "brgb" takes integers from 0 to 255 and gives an opaque colour: 255 128 0
// becomes 1.0, about 0.502, 0.0 and alpha 1. "brgba" takes fractions, with alpha 1 when the fourth
// is missing. A missing red, green or blue counts as 0.
void patcher_brgba(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return;
    atom c[4];
    const bool bytes = s == S("brgb");
    for (long i = 0; i < 3; i++)
        atom_setfloat(c + i, i < ac ? (bytes ? static_cast<double>(atom_getlong(av + i)) / 255.0
                                             : atom_getfloat(av + i))
                                    : 0.0);
    atom_setfloat(c + 3, !bytes && ac > 3 ? atom_getfloat(av + 3) : 1.0);
    object_attr_setvalueof(&x->p_ob, S("locked_bgcolor"), 4, c);
}

} // namespace

namespace kiv_patcher {

void declare_oldtext_messages(kivclass *c)
{
    using kiv::as_method;
    // One method stands behind these selectors. It can tell them apart because A_GIMME passes the
    // selector along with the atoms.
    for (const char *sel : {"button", "toggle", "slider", "message", "newobj", "newex", "comment",
                            "number", "flonum", "inlet", "outlet", "user", "bpatcher",
                            "vpicture", "preset"})
        class_addmethod(c, as_method(patcher_boxmessage), sel, A_GIMME, 0);
    class_addmethod(c, as_method(patcher_hidden), "hidden", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_objectname), "objectname", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_fasten), "fasten", A_GIMME, 0);
    // A_DEFLONG gives 0 for a missing argument, so a plain "pop" doesn't ask for the window to be
    // shown.
    class_addmethod(c, as_method(patcher_pop), "pop", A_DEFLONG, 0);
    class_addmethod(c, as_method(patcher_lcolor), "lcolor", A_LONG, 0);
    class_addmethod(c, as_method(patcher_getlinecount), "getlinecount", 0);
    class_addmethod(c, as_method(patcher_background), "background", 0);
    class_addmethod(c, as_method(patcher_noclick), "noclick", 0);
    class_addmethod(c, as_method(patcher_origin), "origin", A_LONG, A_LONG, 0);
    class_addmethod(c, as_method(patcher_setbglock), "setbglock", A_LONG, 0);
    class_addmethod(c, as_method(patcher_brgba), "brgb", A_GIMME, 0);
    class_addmethod(c, as_method(patcher_brgba), "brgba", A_GIMME, 0);
}

} // namespace kiv_patcher

// Makes one box for a box message. A class that can't be found or refuses to build yields a
// placeholder box instead, so the text keeps a box at that position. Null comes back for bad
// arguments, a refused "preset", or a placeholder that couldn't be made either.
extern "C" _jbox *jpatcher_newinstance(_jpatcher *x, symbol *s, long argc, atom *argv)
{
    if (!x || !s)
        return nullptr;
    if (argc < 0 || (argc > 0 && !argv))
        return nullptr;
    // Step 1.
    symbol *classname = s;
    bool twobyte = false;
    // "user" names its class in the first atom, which is taken off the list: "user jsui 10 20"
    // makes a jsui with 10 and 20. "com" stands for a comment and is remembered so that an extra
    // atom can be added below.
    if (s == S("user")) {
        if (argc < 1 || atom_gettype(argv) != A_SYM)
            return nullptr;
        classname = atom_getsym(argv);
        argv++;
        argc--;
        if (classname == S("com")) {
            classname = S("comment");
            twobyte = true;
        }
    } else if (s == S("preset") && S("_preset")->thing) {
        // While the symbol "_preset" holds something, no preset box is made and the caller gets
        // null without a placeholder.
        return nullptr;
    } else if (s == S("vpicture")) {
        classname = S("fpic");
    }
    // Step 2.
    Binding bind_p(S("#P"), x);
    DefaultPath path(box_default_path(x));
    // Step 3: the patcher, then the arguments.
    std::vector<atom> args(static_cast<size_t>(argc) + 2);
    long n = 0;
    atom_setobj(&args[n++], x);
    if (twobyte)
        atom_setsym(&args[n++], S("twobytecomment"));
    for (long i = 0; i < argc; i++)
        args[n++] = argv[i];
    // Step 4.
    symbol *ns = x->p_classnamespace ? x->p_classnamespace : S("box");
    kivclass *c = class_findbyname_casefree(ns, classname);
    _dictionary *d = nullptr;
    // A class with this flag expects a dictionary in place of the patcher as its first atom. The
    // patcher is then reached through the dictionary's "#P" entry.
    if (c && (c->flags & CLASS_FLAG_NEWDICTIONARY)) {
        d = pound_p_dictionary(x);
        if (d) {
            // For these two selectors jnewobj_stdargs writes the arguments into the dictionary, so
            // n drops to 1 and they aren't passed a second time as atoms. The read-only mark is
            // lifted just for that.
            if (s == S("newex") || s == S("newobj")) {
                dictionary_readonly(d, 0);
                jnewobj_stdargs(d, s, argc, argv);
                dictionary_readonly(d, 1);
                n = 1;
            }
            atom_setobj(&args[0], d);
        }
    }
    // Step 5.
    auto *b = c ? static_cast<_jbox *>(object_new_typed_flags(ns, c->name, n, args.data(), 1))
                : nullptr;
    // Step 6.
    if (!b) {
        // The dictionary of the failed attempt goes first because d is used again for the
        // placeholder, and the free at the end releases just one.
        if (d)
            object_free(d);
        d = dictionary_new();
        if (d) {
            atom r[4];
            // The first two atoms give the placeholder's position, 0 where missing, with a fixed
            // size of 100 by 20.
            atom_setfloat(r, argc > 0 ? atom_getfloat(argv) : 0);
            atom_setfloat(r + 1, argc > 1 ? atom_getfloat(argv + 1) : 0);
            atom_setfloat(r + 2, 100);
            atom_setfloat(r + 3, 20);
            dictionary_appendatoms(d, S("patching_rect"), 4, r);
            b = jpatcher_makejuibogus(x, classname, d);
        }
    } else {
        // Step 7.
        jpatcher_offsetobject(x, b);
        jpatcher_setlastobject(x, b);
        if (x->p_newobjlog)
            jpatcher_appendnewobject(x, b);
        if (x->p_hiddencreation)
            b->b_hidden = 1;
    }
    // Step 8.
    if (d)
        object_free(d);
    return b;
}

// Evaluates a text with this patcher as the target of its "#P" messages. The answer is 0 in every
// case, so a caller can't tell from it whether the text ran well.
extern "C" long jpatcher_pastefrombinbuf(_jpatcher *x, binbuf *b, long flag)
{
    if (!x || !b)
        return 0;
    // The patcher's folder is used as it stands, even when it is 0. box_default_path with its
    // fallbacks serves single boxes, not this function.
    DefaultPath path(static_cast<pathid>(x->p_path));
    // "$n" of the text becomes "#n".
    atom args[LOADARGS_COUNT];
    crosshatch(args);
    Binding bind_patcher(S("patcher"), x);
    Binding bind_p(S("#P"), x);
    // Run before the text so that it starts from no font and a count of 0, and after it so that
    // later messages don't inherit what the text set.
    auto reset_font = [x] {
        if (x->p_windowfont)
            x->p_windowfont->number = -1;
        x->p_windowlinecount = 0;
    };
    reset_font();
    // The text can free the patcher it is fed to. The watch is set up before the evaluation so
    // that the reset afterwards can be skipped.
    kiv_patcher::PatcherWatch watch(x);
    if (flag) {
        // The binding lives in its own block, so "#PO" has its old value back as soon as the
        // evaluation ends.
        Binding bind_po(S("#PO"), x);
        binbuf_make(b, LOADARGS_COUNT - 1, args, nullptr);
    } else {
        binbuf_make(b, LOADARGS_COUNT - 1, args, nullptr);
    }
    if (!watch.gone())
        reset_font();
    return 0;
}
