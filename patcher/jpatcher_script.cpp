// The "script" message: a patcher editing itself by names.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "box/jbox_io.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_arrange.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_names.h"
#include "patcher/jpatcher_script.h"

namespace {

// Edits a patcher from a list of atoms: a subcommand word, usually box names, and numbers.
// jpatcher_script takes off an optional "hidden" prefix, finds the word in kSubCommands and hands
// the remaining atoms to a handler, which checks their types itself before reading them. Handlers
// turn names into boxes through named() and then work through patcher messages, box attributes or
// the jpatcher functions. Messages sent on the way can free boxes or the patcher itself, so the
// creating and replacing paths hold a PatcherWatch and test pointers with linked() before going
// on. Words are compared as symbol pointers, which works because gensym gives one symbol per
// spelling.
symbol *S(const char *s)
{
    return gensym(s);
}

// "sendpatchline" passes on at most this many atoms after the cord's four:
// its selector and arguments.
constexpr long kPatchlineAtomsMax = 252;

// What a handler gets besides its atoms. It lives on the stack of jpatcher_script for one command,
// and x is borrowed, so a handler that may free the patcher has to stop using it afterwards.
struct Script {
    _jpatcher *x;
    bool hidden;
};

using SubCommand = void (*)(Script &, symbol *sub, long ac, atom *av);

// Asks the patcher's index about the address and reads nothing through b itself. A null b, or a
// patcher without an index, counts as not linked.
bool linked(_jpatcher *x, const void *b)
{
    return b && x->p_index && x->p_index->box_linked(static_cast<_jbox *>(const_cast<void *>(b)));
}

// The atom must already have been checked to be a symbol. The callers treat null as "no such box".
_jbox *named(_jpatcher *x, const atom *a)
{
    return jpatcher_getboxfromvarname(x, atom_getsym(a));
}

long as_long(const atom *a)
{
    return static_cast<long>(atom_getlong(a));
}

// ------------------------------------------------------------- creating

// Sends the patcher a box message of the older text with "#P" bound to it
// and the hidden-creation flag set for the prefix; both are put back. The
// message's own result, or null. *gone is set when the message freed x.
void *send_creating(Script &sc, symbol *selector, long ac, atom *av, bool *gone)
{
    _jpatcher *x = sc.x;
    symbol *pound_p = S("#P");
    void *saved_p = pound_p->thing;
    const atom_long saved_hidden = x->p_hiddencreation;
    pound_p->thing = &x->p_ob;
    // Without the prefix the flag keeps the value it had, so a creation nested in a hidden one
    // stays hidden.
    if (sc.hidden)
        x->p_hiddencreation = 1;
    // The watch has to exist before the message goes out, since the message may free x.
    kiv_patcher::PatcherWatch watch(x);
    void *result = typedmess(&x->p_ob, selector, static_cast<short>(ac), av);
    // "#P" is put back even when the patcher is gone, because the symbol outlives it. The flag is
    // stored in the patcher, so it can be written back only while x is alive.
    pound_p->thing = saved_p;
    *gone = watch.gone();
    if (!*gone)
        x->p_hiddencreation = saved_hidden;
    return result;
}

void script_new(Script &sc, symbol *, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 2, A_SYM, A_SYM))
        return;
    symbol *name = atom_getsym(av);
    // Cleared first, so that an object left from an earlier creation can't be given this name.
    g_kiv_newest = nullptr;
    bool gone = false;
    // The name and the selector are taken off: "new foo sel 10 20" sends sel with the two atoms 10
    // and 20.
    void *result = send_creating(sc, atom_getsym(av + 1), ac - 2, av + 2, &gone);
    if (gone)
        return;
    // Nothing is read through what came back unless it is a box of this
    // patcher: a message's result may be a number, and the newest object
    // may be the object inside a box or gone already.
    void *made = result ? result : g_kiv_newest;
    if (!made)
        return;
    // The message's result is tried first. If it is not a box here, for instance a plain number,
    // the newest object is tried, and the error is posted when neither is a box of this patcher.
    if (linked(sc.x, made))
        jpatcher_forceboxname(sc.x, static_cast<_jbox *>(made), name);
    else if (linked(sc.x, g_kiv_newest))
        jpatcher_forceboxname(sc.x, reinterpret_cast<_jbox *>(g_kiv_newest), name);
    else
        error("instantiating object via scripting: name=%s", name->name);
}

void script_newobject(Script &sc, symbol *, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 1, A_SYM))
        return;
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac, av, &size, &text, 0) != KIV_ERR_NONE || !text)
        return;
    // The atoms are joined into one text, first symbol included, so this form gives the box no
    // scripting name.
    newobject_fromboxtext(&sc.x->p_ob, text);
    sysmem_freeptr(text);
}

// The text of the atoms with backslashes and double quotes escaped, to
// stand between double quotes in attribute text.
bool append_quoted_text(std::string &out, long ac, atom *av)
{
    // On failure out is left as it was, since nothing is appended before the text has been
    // obtained.
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac, av, &size, &text, 0) != KIV_ERR_NONE || !text)
        return false;
    out += " @text \"";
    for (const char *p = text; *p; ++p) {
        // A text of a"b is written as a\"b, so the quote inside does not end the attribute value
        // early.
        if (*p == '"' || *p == '\\')
            out += '\\';
        out += *p;
    }
    out += '"';
    sysmem_freeptr(text);
    return true;
}

void script_newdefault(Script &sc, symbol *, long ac, atom *av)
{
    long skip = 0; // atoms before the class
    bool placed = false;
    // A position is taken as two integers or as two floats. The short form can't be confused with
    // these, as its second atom is a symbol.
    if (jpatcher_script_validate_args(ac, av, 4, A_SYM, A_LONG, A_LONG, A_SYM) ||
        jpatcher_script_validate_args(ac, av, 4, A_SYM, A_FLOAT, A_FLOAT, A_SYM)) {
        // In "foo 10 20 button" the name and two coordinates are skipped, and the box text starts
        // at "button". In "foo button" one atom is skipped.
        skip = 3;
        placed = true;
    } else if (jpatcher_script_validate_args(ac, av, 2, A_SYM, A_SYM)) {
        skip = 1;
    } else {
        return;
    }
    // The name as the kernel quotes a symbol, so that one holding a blank
    // or a quote stays one word.
    long size = 0;
    char *name = nullptr;
    if (atom_gettext(1, av, &size, &name, ATOM_GETTEXT_SYM_FORCE_QUOTE) != KIV_ERR_NONE ||
        !name)
        return;
    std::string text = "@kivclass newobj @varname ";
    text += name;
    sysmem_freeptr(name);
    text += sc.hidden ? " @hidden 1" : " @hidden 0";
    if (placed) {
        char point[160];
        // Integers are converted too: 10 and 20 give " @patching_position 10.000000 20.000000".
        std::snprintf(point, sizeof point, " @patching_position %f %f", atom_getfloat(av + 1),
                      atom_getfloat(av + 2));
        text += point;
    }
    if (!append_quoted_text(text, ac - skip, av + skip))
        return;
    // A cut description could name another class or lose its closing
    // quote: nothing is made from one.
    if (text.size() >= CLASSDICT_TEXT_SIZE) {
        error("script newdefault: text too long");
        return;
    }
    // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
    newobject_sprintf(&sc.x->p_ob, "%s", text.c_str());
}

// ------------------------------------------------------------- finding

void script_class(Script &sc, symbol *, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 2, A_SYM, A_SYM))
        return;
    // The name is left out of what is searched for. When no box is found, nothing is renamed and
    // nothing is posted.
    if (_jbox *b = jpatcher_classintobox(sc.x, ac - 1, av + 1))
        jpatcher_forceboxname(sc.x, b, atom_getsym(av));
}

void script_nth(Script &sc, symbol *, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 3, A_SYM, A_SYM, A_LONG))
        return;
    // In "nth foo button 2" the class is button, the number is 2, and the box found is renamed
    // foo.
    if (_jbox *b = jpatcher_nthintobox(sc.x, atom_getsym(av + 1), as_long(av + 2)))
        jpatcher_forceboxname(sc.x, b, atom_getsym(av));
}

// ------------------------------------------------------------- cords

bool cord_args(long ac, atom *av)
{
    // The shared form is source name, outlet, destination name, inlet. Further atoms are left to
    // the handler.
    return jpatcher_script_validate_args(ac, av, 4, A_SYM, A_LONG, A_SYM, A_LONG);
}

// The four atoms the patcher's cord messages take.
void cord_atoms(atom *out, _jbox *src, long outlet, _jbox *dst, long inlet)
{
    atom_setobj(out, src);
    atom_setlong(out + 1, outlet);
    atom_setobj(out + 2, dst);
    atom_setlong(out + 3, inlet);
}

// Called after a cord has been made or removed, so the outlet can be told of the change. A missing
// outlet is posted when connecting and passed over when disconnecting.
void tell_outlet_owner(_jbox *src, long outlet, bool report)
{
    if (auto *o = static_cast<struct outlet *>(jbox_getoutlet(src, outlet)))
        outlet_notify(o);
    else if (report)
        error("script connect: NULL outlet returned");
}

void script_connect(Script &sc, symbol *sub, long ac, atom *av)
{
    if (!cord_args(ac, av))
        return;
    const bool colour = sub == S("connectcolor");
    _jbox *src = named(sc.x, av);
    _jbox *dst = named(sc.x, av + 2);
    const long outlet = as_long(av + 1);
    const long inlet = as_long(av + 3);
    // Negative numbers are refused before the boxes are asked about them.
    if (outlet < 0 || inlet < 0 || !jbox_outletcanconnecttoinlet(dst, src, outlet, inlet)) {
        // Asked again for a cord that is there: nothing to say.
        if (src && dst && jpatcher_getpatchline(sc.x, src, outlet, dst, inlet))
            return;
        // The names are printed from the message's atoms and not from the boxes, so the line can
        // be made even when a name matched no box.
        error("script connect: can't make connection (%s %ld -> %s %ld)", atom_getsym(av)->name,
              outlet, atom_getsym(av + 2)->name, inlet);
        return;
    }
    atom cord[5];
    cord_atoms(cord, src, outlet, dst, inlet);
    // The cord takes four atoms, with room for a fifth: the colour for "connectcolor", or -1 for a
    // hidden cord. The colour is tested first, so "hidden connectcolor a 0 b 0 3" sends 3 and no
    // -1.
    long n = 4;
    if (colour) {
        if (ac < 5 || atom_gettype(av + 4) != A_LONG)
            return;
        atom_setlong(cord + n++, atom_getlong(av + 4));
    } else if (sc.hidden) {
        atom_setlong(cord + n++, -1);
    }
    // A nonzero answer means no cord was made, so the outlet is not notified.
    if (jpatcher_connect(sc.x, S("connect"), n, cord) != 0)
        return;
    tell_outlet_owner(src, outlet, true);
}

// The patcher's own message's answer (its handlers answer a long).
long patcher_answer(_jpatcher *x, const char *selector, long ac, atom *av)
{
    // typedmess returns a pointer-sized value, which goes through intptr_t because the number is
    // carried in the pointer itself.
    return static_cast<long>(
        reinterpret_cast<intptr_t>(typedmess(&x->p_ob, S(selector), static_cast<short>(ac), av)));
}

void script_disconnect(Script &sc, symbol *, long ac, atom *av)
{
    if (!cord_args(ac, av))
        return;
    _jbox *src = named(sc.x, av);
    _jbox *dst = named(sc.x, av + 2);
    const long outlet = as_long(av + 1);
    atom cord[4];
    cord_atoms(cord, src, outlet, dst, as_long(av + 3));
    // The message is sent only when both boxes were found. A missing box and a nonzero answer end
    // in the same error.
    if (!src || !dst || patcher_answer(sc.x, "disconnect", 4, cord) != 0) {
        error("script disconnect: connection not found");
        return;
    }
    tell_outlet_owner(src, outlet, false);
}

void script_sendpatchline(Script &sc, symbol *, long ac, atom *av)
{
    if (!cord_args(ac, av) || !jpatcher_script_validate_args(ac - 4, av + 4, 1, A_SYM))
        return;
    _jbox *src = named(sc.x, av);
    _jbox *dst = named(sc.x, av + 2);
    if (!src || !dst)
        return;
    // With 300 atoms after the cord's four, 252 are kept and the message has 256; the rest are
    // dropped.
    const long rest = std::min(ac - 4, kPatchlineAtomsMax);
    std::vector<atom> args(static_cast<size_t>(4 + rest));
    cord_atoms(args.data(), src, as_long(av + 1), dst, as_long(av + 3));
    for (long i = 0; i < rest; i++)
        args[static_cast<size_t>(4 + i)] = av[4 + i];
    patcher_answer(sc.x, "sendpatchline", static_cast<long>(args.size()), args.data());
}

// ------------------------------------------------------------- boxes

void script_delete(Script &sc, symbol *, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 1, A_SYM))
        return;
    _jbox *b = named(sc.x, av);
    if (!b)
        return;
    // The name is taken off while the box still exists, before the patcher is told of the removal.
    object_attr_setsym(&b->b_ob, S("varname"), kiv_patcher::empty());
    // The notification passes the box pointer, so it must come before object_free.
    jpatcher_boxnotify(sc.x, b, S("free"));
    object_free(&b->b_ob);
}

void script_send(Script &sc, symbol *sub, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 1, A_SYM))
        return;
    _jbox *b = named(sc.x, av);
    if (!b)
        return;
    // "send" reaches the object inside the box and "sendbox" the box itself. A box without an
    // inner object gets the message in both cases.
    object *target = sub == S("send") ? jbox_get_object(&b->b_ob) : &b->b_ob;
    jpatcher_sendmessage(target ? target : &b->b_ob, ac - 1, av + 1);
}

bool patching_rect(_jbox *b, double *r)
{
    // True only when four values were read, so callers never use a partly filled array.
    return object_attr_getdouble_array(&b->b_ob, S("patching_rect"), 4, r) == 4;
}

void set_patching_rect(_jbox *b, const double *r)
{
    object_attr_setdouble_array(&b->b_ob, S("patching_rect"), 4, const_cast<double *>(r));
}

// "move", "offset" and "size": a name and two integers.
void script_geometry(Script &sc, symbol *sub, long ac, atom *av)
{
    // The rectangle is read, changed in two places and written back whole. From 10 20 100 22,
    // "move" 50 60 gives 50 60 100 22, "offset" 5 -5 gives 15 15 100 22, and "size" 80 30 gives 10
    // 20 80 30.
    if (!jpatcher_script_validate_args(ac, av, 3, A_SYM, A_LONG, A_LONG))
        return;
    _jbox *b = named(sc.x, av);
    double r[4];
    if (!b || !patching_rect(b, r))
        return;
    const double a = atom_getfloat(av + 1);
    const double c = atom_getfloat(av + 2);
    if (sub == S("move")) {
        r[0] = a;
        r[1] = c;
    } else if (sub == S("offset")) {
        r[0] += a;
        r[1] += c;
    } else {
        r[2] = a;
        r[3] = c;
    }
    set_patching_rect(b, r);
}

void script_offsetfrom(Script &sc, symbol *, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 5, A_SYM, A_SYM, A_LONG, A_LONG, A_LONG))
        return;
    _jbox *b = named(sc.x, av);
    _jbox *ref = named(sc.x, av + 1);
    double r[4], from[4];
    if (!b || !ref || !patching_rect(b, r) || !patching_rect(ref, from))
        return;
    // Nonzero measures from the reference box's far corner, zero from its origin. With a reference
    // of 100 50 60 20 and offsets 10 5, the box goes to 170 75 or to 110 55. Its own size is kept.
    const bool corner = atom_getlong(av + 2) != 0;
    r[0] = from[0] + (corner ? from[2] : 0) + atom_getfloat(av + 3);
    r[1] = from[1] + (corner ? from[3] : 0) + atom_getfloat(av + 4);
    set_patching_rect(b, r);
}

// "hide", "show", "ignoreclick", "respondtoclick": a flag attribute.
void script_flag(Script &sc, symbol *sub, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 1, A_SYM))
        return;
    _jbox *b = named(sc.x, av);
    if (!b)
        return;
    // Two choices cover four words: "hide" and "show" set "hidden" to 1 and 0, "ignoreclick" and
    // "respondtoclick" set "ignoreclick" to 1 and 0.
    const bool hide = sub == S("hide") || sub == S("show");
    const long on = sub == S("hide") || sub == S("ignoreclick") ? 1 : 0;
    object_attr_setlong(&b->b_ob, S(hide ? "hidden" : "ignoreclick"), on);
}

void script_stack(Script &sc, symbol *sub, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 1, A_SYM))
        return;
    _jbox *b = named(sc.x, av);
    if (!b)
        return;
    atom one;
    atom_setobj(&one, b);
    // The subcommand is handed on as it is, so "bringtofront" and "sendtoback" are told apart by
    // the callee. The box goes as a list of one.
    jpatcher_stackboxes(sc.x, sub, 1, &one);
}

void script_background(Script &sc, symbol *, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 2, A_SYM, A_LONG))
        return;
    if (_jbox *b = named(sc.x, av))
        object_attr_setlong(&b->b_ob, S("background"), atom_getlong(av + 1) != 0 ? 1 : 0);
}

// ------------------------------------------------------------- replacing

// The boxes as the entry "boxes" of a new dictionary, written as a save
// writes them; null when none could be written.
_dictionary *boxes_dictionary(_jpatcher *x, long n, atom *boxes)
{
    // The caller owns the dictionary that is returned and has to free it.
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    jpatcher_box_pushtemp(x);
    for (long i = 0; i < n; i++)
        jpatcher_box_settemp(x, static_cast<_jbox *>(atom_getobj(boxes + i)), 1);
    const long err = jpatcher_doappendboxestodictionary(x, d, 1);
    // The marks come off and the pushed state is popped before err is looked at, so a failed write
    // leaves neither behind.
    for (long i = 0; i < n; i++)
        jpatcher_box_settemp(x, static_cast<_jbox *>(atom_getobj(boxes + i)), 0);
    jpatcher_box_poptemp(x);
    if (err != 0) {
        object_free(d);
        return nullptr;
    }
    return d;
}

void script_replace(Script &sc, symbol *, long ac, atom *av)
{
    if (!jpatcher_script_validate_args(ac, av, 2, A_SYM, A_SYM))
        return;
    _jpatcher *x = sc.x;
    _jbox *old = named(x, av);
    if (!old)
        return;
    // A log that is already running belongs to someone else: it is neither restarted here nor
    // ended below.
    const bool logging = x->p_newobjlog != nullptr;
    if (!logging)
        jpatcher_beginlognewobjects(x);
    kiv_patcher::PatcherWatch watch(x);
    atom rv{};
    // The second atom is the message that makes the replacement, with the atoms after it as
    // arguments. It can do anything, including free the patcher, hence the test that follows.
    object_method_typed(&x->p_ob, atom_getsym(av + 1), ac - 2, av + 2, &rv);
    if (watch.gone())
        return;
    long n = 0;
    atom *made = nullptr;
    if (jpatcher_getnewobjects(x, &n, &made) == 0 && n > 0) {
        // Only the first box is written: "replace" pastes every box of the
        // description. Every box the message made goes (each would
        // otherwise stay beside the one pasted). The old box keeps its
        // name: "replace" carries it to the new box.
        _dictionary *d = boxes_dictionary(x, 1, made);
        // The description was written above, while the boxes still existed. Freeing one may take
        // others with it, or even the patcher, so both are tested on every round.
        for (long i = 0; i < n; i++) {
            auto *b = static_cast<_jbox *>(atom_getobj(made + i));
            if (linked(x, b))
                object_free(&b->b_ob);
            if (watch.gone())
                break;
        }
        // The old box may have gone during the message or the frees, so its pointer is tested
        // again before use.
        if (d && !watch.gone() && linked(x, old)) {
            atom args[2];
            atom_setobj(args, d);
            atom_setobj(args + 1, old);
            jpatcher_replace(x, 2, args);
        }
        // The dictionary is freed here whether or not the replacement was carried out.
        if (d)
            object_free(d);
    }
    if (made)
        sysmem_freeptr(made);
    if (!watch.gone() && !logging)
        jpatcher_endlognewobjects(x);
}

// Plain text is kept, not a symbol, because the table is constexpr and symbols come from gensym at
// run time.
struct Entry {
    const char *name;
    SubCommand fn;
};

// Several words share a handler that looks at the word again. A word added to a shared handler
// needs its own case there: script_geometry, for one, treats whatever is not "move" or "offset" as
// "size".
constexpr Entry kSubCommands[] = {
    {"new", script_new},
    {"newobject", script_newobject},
    {"newdefault", script_newdefault},
    {"class", script_class},
    {"nth", script_nth},
    {"connect", script_connect},
    {"connectcolor", script_connect},
    {"disconnect", script_disconnect},
    {"sendpatchline", script_sendpatchline},
    {"delete", script_delete},
    {"send", script_send},
    {"sendbox", script_send},
    {"move", script_geometry},
    {"offset", script_geometry},
    {"size", script_geometry},
    {"offsetfrom", script_offsetfrom},
    {"hide", script_flag},
    {"show", script_flag},
    {"ignoreclick", script_flag},
    {"respondtoclick", script_flag},
    {"bringtofront", script_stack},
    {"sendtoback", script_stack},
    {"background", script_background},
    {"replace", script_replace},
};

void patcher_script(_jpatcher *x, symbol *s, long ac, atom *av)
{
    // When this answers false, nothing more is done in this call.
    if (!kiv_patcher::main_thread_or_resend(x, s, ac, av))
        return;
    jpatcher_script(x, s, ac, av);
}

} // namespace

namespace kiv_patcher {

void declare_script_message(kivclass *c)
{
    // A_GIMME delivers the atoms unchecked, so type and count checks are left to jpatcher_script
    // and the handlers.
    class_addmethod(c, kiv::as_method(patcher_script), "script", A_GIMME, 0);
}

} // namespace kiv_patcher

// The entry for callers in C or C++. It does no thread check of its own; patcher_script does that
// for the message before coming here.
extern "C" void jpatcher_script(_jpatcher *x, symbol *, long ac, atom *av)
{
    if (!x || ac < 1 || !av || atom_gettype(av) != A_SYM)
        return;
    Script sc{x, false};
    if (atom_getsym(av) == S("hidden")) {
        if (ac < 2 || atom_gettype(av + 1) != A_SYM)
            return;
        sc.hidden = true;
        // The prefix is stepped over: "hidden connect a 0 b 0" goes from six atoms to five, and
        // script_connect then gets the four after its word.
        ac--;
        av++;
    }
    symbol *sub = atom_getsym(av);
    // The first match ends the search. An unknown word falls out of the loop without an error.
    for (const Entry &e : kSubCommands)
        if (sub == S(e.name)) {
            e.fn(sc, sub, ac - 1, av + 1);
            return;
        }
}
