// Subpatcher inlet and outlet boxes, and the older text's "comlet".
#include "box/jinout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "box/box.h"
#include "box/box_paint.h"
#include "box/box_internal.h"
#include "box/jbox_hit.h"
#include "box/style.h"
#include "data/binbuf.h"
#include "data/dictionary.h"
#include "data/kivstring.h"
#include "files/translation.h"
#include "graphics/jgraphics.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/inlet.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"

using kiv::as_method;
using namespace kiv_box;

// Looks at the first atom alone and accepts it when it holds an object whose class name is the
// symbol "dictionary". Symbols are interned, so comparing pointers is enough. Every other argument
// gives null, on which make_box makes nothing.
_dictionary *kiv_box::dictionary_arg(long argc, atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ)
        return nullptr;
    auto *o = static_cast<object *>(atom_getobj(argv));
    return o && object_classname(o) == gensym("dictionary") ? reinterpret_cast<_dictionary *>(o)
                                                            : nullptr;
}

namespace {

// Null until the matching initclass has registered the class. The pointer is both the guard
// against registering twice and the class the constructor allocates from, so a constructor called
// earlier returns null.
kivclass *s_inlet_class = nullptr;
kivclass *s_outlet_class = nullptr;

// The creation flags of both boxes: no outline, drawn last, grows only in
// height.
constexpr long kInoutFlags = JBOX_NODRAWBOX | JBOX_DRAWINLAST | JBOX_GROWY;

// The assistance text buffer's size, and the longest comment shown in it.
constexpr size_t kAssistSize = 512;
constexpr size_t kAssistCommentMax = 511;

// The pending comment of the older text: "g_inout_binlet" is bound to this
// slot, which holds the buffer while a comment waits.
binbuf *s_pending = nullptr;

// Looked up on first use and then kept, so nothing touches the symbol table during static
// initialization.
symbol *pending_symbol()
{
    static symbol *s = gensym("g_inout_binlet");
    return s;
}

// Binds the address of the slot, not the buffer. Code that finds the symbol can therefore see
// whether a comment waits and put a buffer there itself.
void bind_pending()
{
    pending_symbol()->thing = &s_pending;
}

// The slot "g_inout_binlet" is bound to (ours unless someone rebound it).
binbuf **pending_slot()
{
    auto **slot = static_cast<binbuf **>(pending_symbol()->thing);
    return slot ? slot : &s_pending;
}

// Takes the pending comment as text and drops the buffer; false when none
// was pending.
bool take_pending(std::string &text)
{
    // The text is copied out before the handle is freed, and the slot is emptied with the buffer,
    // so one pending comment goes to one box line and the next line finds none.
    binbuf **slot = pending_slot();
    if (!*slot)
        return false;
    kiv_handle h = sysmem_newhandle(0);
    long len = 0;
    binbuf_totext(*slot, h, &len);
    // The length comes from the conversion, not from a search for a terminator; a negative one
    // counts as 0.
    text.assign(h && *h ? *h : "", static_cast<size_t>(len > 0 ? len : 0));
    sysmem_freehandle(h);
    freeobject(reinterpret_cast<object *>(*slot));
    *slot = nullptr;
    return true;
}

// Null for a patcher that no box holds. Callers take that as "not embedded": the number is 0, a
// double click does nothing and the box frees its port itself.
_jbox *holder_of(object *patcher)
{
    return patcher ? reinterpret_cast<_jbox *>(jpatcher_get_box(patcher)) : nullptr;
}

// Answers "" in place of null, so callers can test the first character or intern the result
// without a check.
const char *comment_text(object *comment)
{
    const char *t = comment ? string_getptr(reinterpret_cast<_string *>(comment)) : nullptr;
    return t ? t : "";
}

// What the two records share, read through each record's own fields.
template <class T> struct Io;

// The records keep j_index and j_tricolor in opposite order and name their ports differently, so
// neither can be read through the other's type. The templates below go through these
// specializations instead.
template <> struct Io<_jinlet> {
    static constexpr const char *kLabel = "i";
    static constexpr const char *kDefaultAssist = "Outputs Incoming Messages to Patcher";
    static void *port(_jinlet *x) { return x->j_inlet; }
    static void forget(_jinlet *x) { x->j_inlet = nullptr; }
    static long index_in(_jbox *holder, _jinlet *x)
    {
        return x->j_inlet ? jbox_getinletindex(holder, x->j_inlet) : 0;
    }
};

template <> struct Io<_joutlet> {
    static constexpr const char *kLabel = "o";
    static constexpr const char *kDefaultAssist = "Sends Messages Out Patcher's Outlet";
    static void *port(_joutlet *x) { return x->j_outlet; }
    static void forget(_joutlet *x) { x->j_outlet = nullptr; }
    static long index_in(_jbox *holder, _joutlet *x)
    {
        return x->j_outlet ? jbox_getoutletindex(holder, x->j_outlet) : 0;
    }
};

// Asked of the holding box at each call, so it follows ports being added, removed or reordered.
// The j_index field is merely what was last painted and can lag behind this.
template <class T> long getindex(T *x)
{
    _jbox *holder = x ? holder_of(x->j_patcher) : nullptr;
    return holder ? Io<T>::index_in(holder, x) : 0;
}

template <class T> void label(T *x, char *buf, size_t size)
{
    if (!buf || size == 0)
        return;
    // An embedded box whose port is third on the holding box shows "3"; one in a patcher nobody
    // holds gets 0 and shows its letter.
    const long n = getindex(x);
    if (n == 0)
        std::snprintf(buf, size, "%s", Io<T>::kLabel);
    else
        std::snprintf(buf, size, "%ld", n);
}

template <class T> void assist(T *x, char *dst)
{
    if (!dst)
        return;
    const char *c = x ? comment_text(x->j_comment) : "";
    if (*c) {
        std::string t(c);
        if (t.size() > kAssistCommentMax)
            t.resize(kAssistCommentMax);
        std::snprintf(dst, kAssistSize, "\"%s\"", t.c_str());
    } else {
        // The built-in text goes through translation; a comment typed by the user is shown as
        // written.
        std::snprintf(dst, kAssistSize, "%s", str_tr(Io<T>::kDefaultAssist));
    }
}

// "jsave": the comment (when the box has its text object) and the number.
template <class T> void jsave(T *x, _dictionary *d)
{
    if (!x || !d)
        return;
    // make_box gives the box an empty string object, so a box without a comment still saves the
    // key, with an empty value. The index written is the current one, not the one last painted.
    if (x->j_comment)
        dictionary_appendsym(d, gensym("comment"), gensym(comment_text(x->j_comment)));
    dictionary_appendlong(d, gensym("index"), getindex(x));
}

template <class T> kiv_err comment_get(T *x, object *, long *ac, atom **av)
{
    // No text object means no value: the count is set to 0 and the caller's atom pointer is left
    // alone.
    if (!x->j_comment) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    return answer_sym(gensym(comment_text(x->j_comment)), ac, av);
}

template <class T> kiv_err comment_set(T *x, object *, long ac, atom *av)
{
    // Setting with no atoms keeps the present comment; an empty symbol is what clears it.
    if (ac < 1 || !av || !x->j_comment)
        return KIV_ERR_NONE;
    symbol *s = atom_getsym(av);
    // The text is replaced inside the string object, so j_comment keeps its pointer and its owner.
    string_replace(reinterpret_cast<_string *>(x->j_comment), s ? s->name : "");
    return KIV_ERR_NONE;
}

// Opening the parent: the patcher around the holding box comes to the
// front and highlights the box in its first view.
template <class T> void dblclick(T *x)
{
    _jbox *holder = holder_of(x->j_patcher);
    if (!holder || !holder->b_patcher)
        return;
    object *parent = holder->b_patcher;
    // Sent before the first view is asked for, so that a view opened by this message can be found.
    object_method(parent, gensym("vis"));
    object *view = jpatcher_get_firstview(parent);
    // The view is asked whether it knows "tinge" first; one that doesn't is brought forward
    // without the highlight.
    if (view && zgetfn(view, gensym("tinge"))) {
        atom a;
        atom_setobj(&a, &holder->b_ob);
        object_method(view, gensym("tinge"), reinterpret_cast<void *>(1), &a, nullptr,
                      reinterpret_cast<void *>(1), reinterpret_cast<void *>(1));
    }
}

void getdrawparams(_jbox *, object *, _jboxdrawparams *params)
{
    if (!params)
        return;
    params->d_cornersize = 16;
    params->d_borderthickness = 0;
}

// The older text's box line: "<x> <y> <size>".
void stdargs(_dictionary *d, long argc, atom *argv)
{
    std::string text;
    // Taken before the dictionary is checked: a line that yields no box still uses up its comment,
    // which would otherwise land on the next inlet or outlet.
    const bool had = take_pending(text);
    if (!d)
        return;
    atom r[4];
    // Missing atoms count as 0. The third serves as both width and height: "100 50 30" becomes the
    // rectangle 100, 50, 30, 30.
    const atom_long x = argc > 0 ? atom_getlong(argv) : 0;
    const atom_long y = argc > 1 ? atom_getlong(argv + 1) : 0;
    const atom_long size = argc > 2 ? atom_getlong(argv + 2) : 0;
    atom_setfloat(r, static_cast<double>(x));
    atom_setfloat(r + 1, static_cast<double>(y));
    atom_setfloat(r + 2, static_cast<double>(size));
    atom_setfloat(r + 3, static_cast<double>(size));
    dictionary_appendatoms(d, syms().patching_rect, 4, r);
    // The key is added when a comment was pending, even an empty one; otherwise it stays absent.
    if (had)
        dictionary_appendsym(d, gensym("comment"), gensym(text.c_str()));
}

// Freeing the box's port: through the holding patcher, which takes the
// cords at that port of the holding box with it and renumbers the rest.
// True when the holding patcher took the port.
bool free_through_holder(object *patcher, void *port)
{
    _jbox *holder = holder_of(patcher);
    // False leaves the port with the caller, which must then free it. This covers a patcher no box
    // holds, a holding box outside any patcher, and a box whose port was not made.
    if (!holder || !holder->b_patcher || !port)
        return false;
    object_method(holder->b_patcher, gensym("freelinesconnectedto"), holder,
                  reinterpret_cast<void *>(1), port);
    return true;
}

template <class T> void add_common_attributes(kivclass *c, const char *letname)
{
    // The inlet or outlet the box adds to its patcher: seen by the holding
    // box, never set.
    auto add_let = [c, letname] {
        const long hidden = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE |
                            ATTR_FLAG_USER_NOT_GETTABLE;
        // The offset is chosen by name because each record has its own port field. A letname that
        // doesn't match T would make the attribute read the wrong field.
        class_addattr(c, attr_offset_new(letname, gensym("object"), hidden, nullptr, nullptr,
                                         std::strcmp(letname, "inlet") == 0
                                             ? static_cast<long>(offsetof(_jinlet, j_inlet))
                                             : static_cast<long>(offsetof(_joutlet, j_outlet))));
        class_attr_addattr_parse(c, letname, "invisible", gensym("long"), 0, "1");
    };
    auto add_comment = [c] {
        // The offset is 0 because the two accessors do the work, through the string object in
        // j_comment.
        class_addattr(c, attr_offset_new("comment", gensym("symbol"), 0,
                                         as_method(comment_get<T>), as_method(comment_set<T>),
                                         0));
        class_attr_addattr_parse(c, "comment", "style", gensym("symbol"), 0, "text_onesymbol");
        class_attr_addattr_parse(c, "comment", "label", gensym("symbol"), 0, "Comment");
        class_attr_addattr_parse(c, "comment", "category", gensym("symbol"), 0, "Behavior");
        // Goes with jsave, which writes the comment itself.
        class_attr_addattr_parse(c, "comment", "selfsave", gensym("long"), 0, "1");
        class_attr_addattr_parse(c, "comment", "basic", gensym("long"), 0, "1");
        class_attr_addattr_parse(c, "comment", "introduced", gensym("symbol"), 0, "7.0.0");
    };
    // The outlet box declares its outlet before the comment.
    if (std::strcmp(letname, "outlet") == 0) {
        add_let();
        add_comment();
    } else {
        add_comment();
        add_let();
    }
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0,
                             "0. 0. 30. 30.");
    // The offset depends on T, since the colour sits at a different place in each record. Setting
    // goes through the colour setter; reading uses the default getter.
    class_addattr(c, attr_offset_array_new("tricolor", gensym("float64"), 4, 0, nullptr,
                                           as_method(jgraphics_attr_setrgba), 0,
                                           offsetof(T, j_tricolor)));
    class_attr_addattr_parse(c, "tricolor", "paint", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "tricolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "tricolor", "label", gensym("symbol"), 0, "\"Triangle Color\"");
    class_attr_addattr_parse(c, "tricolor", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "tricolor", "preview", gensym("symbol"), 0,
                             "triangle_fill_270");
    class_attr_addattr_parse(c, "tricolor", "introduced", gensym("symbol"), 0, "7.0.0");
    // Ties the triangle to the style's "color", so a box without a colour of its own follows its
    // style.
    class_attr_stylemap(c, "tricolor", "color");
    class_attr_setstyle(c, "tricolor");
    if (class_attr_get(c, gensym("style")))
        class_attr_addattr_parse(c, "style", "introduced", gensym("symbol"), 0, "7.0.0");
}

// The number shown is the box's place among its kind on the holding box;
// when it changed since the last paint the box's other views draw it too.
template <class T> void paint(T *x, object *view)
{
    // The new number is stored before the other views are told. If a box goes from 2 to 1, the
    // first view to paint stores 1 and asks for the redraw; the others then find 1 equal to 1 and
    // ask for nothing, which ends the chain.
    const long number = getindex(x);
    if (number != x->j_index) {
        x->j_index = number;
        jbox_redrawpeers(&x->j_box);
    }
    jinoutlet_paint(&x->j_box, view, number, std::is_same_v<T, _jinlet> ? 1 : 0);
}

template <class T> kivclass *make_class(const char *name, method mnew, method mfree)
{
    kivclass *c = class_new(name, mnew, mfree, sizeof(T), nullptr, A_GIMME, 0);
    if (!c)
        return nullptr;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    // Must come before the attributes below, which refine "patching_rect" and "style" and so need
    // them on the class already. Registering is left to the caller, which first adds the methods
    // that differ between the two classes.
    jbox_initclass(c, JBOX_CLASS_FIXWIDTH);
    add_common_attributes<T>(c, std::is_same_v<T, _jinlet> ? "inlet" : "outlet");
    class_addmethod(c, as_method(jsave<T>), "jsave", A_CANT, 0);
    class_addmethod(c, as_method(getdrawparams), "getdrawparams", A_CANT, 0);
    // One function serves both messages: it reads nothing but the box, so the view and point sent
    // with a mouse click are ignored.
    class_addmethod(c, as_method(dblclick<T>), "mousedoubleclick", A_CANT, 0);
    class_addmethod(c, as_method(dblclick<T>), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(getindex<T>), "getindex", A_CANT, 0);
    class_addmethod(c, as_method(paint<T>), "paint", A_CANT, 0);
    return c;
}

// The box's own port and the kernel port it adds to its patcher: an inlet
// box's outlet fed by an inlet on the patcher, an outlet box's inlet
// feeding an outlet on the patcher.
void wire(_jinlet *x)
{
    // Made before the patcher is checked, so the box has its outlet even when there is no patcher
    // to add an inlet to.
    outlet *out = outlet_new(x, nullptr);
    if (!x->j_patcher || !out)
        return;
    // The patcher owns the inlet but its target is the box's outlet, so a message arriving at the
    // patcher leaves from this box directly.
    x->j_inlet = inlet_append(x->j_patcher, reinterpret_cast<object *>(out), nullptr, nullptr);
    inlet_chain(x->j_inlet);
}

void wire(_joutlet *x)
{
    if (!x->j_patcher)
        return;
    // The reverse order of the inlet box: the patcher's outlet has to exist first, because the
    // box's own inlet is made to point at it.
    x->j_outlet = outlet_append(x->j_patcher, nullptr, nullptr);
    if (!x->j_outlet)
        return;
    inlet *in = inlet_append(&x->j_box.b_ob, reinterpret_cast<object *>(x->j_outlet), nullptr,
                             nullptr);
    inlet_chain(in);
}

void imbed(_jinlet *x, _jbox *holder)
{
    jinlet_imbed(x, holder);
}

void imbed(_joutlet *x, _jbox *holder)
{
    joutlet_imbed(x, holder);
}

template <class T> void *make_box(kivclass *c, long argc, atom *argv)
{
    _dictionary *d = dictionary_arg(argc, argv);
    if (!d || !c)
        return nullptr;
    auto *x = reinterpret_cast<T *>(object_alloc(c));
    if (!x)
        return nullptr;
    _jbox *b = &x->j_box;
    // Has to run before b_patcher is read on the next line.
    jbox_new(b, kInoutFlags, argc, argv);
    x->j_patcher = b->b_patcher;
    x->j_index = 0;
    // Created before the dictionary is applied: comment_set ignores a value while there is no
    // string object, and the saved comment would be lost.
    x->j_comment = reinterpret_cast<object *>(string_new(""));
    // The port must exist before the box is embedded, because embedding does nothing without one.
    // A patcher with no holding box skips that step here; the "imbed" message can still do it
    // later.
    wire(x);
    if (_jbox *holder = holder_of(x->j_patcher))
        imbed(x, holder);
    attr_dictionary_process(&b->b_ob, d);
    jbox_ready(b);
    return x;
}

template <class T> void free_box(T *x)
{
    void *port = Io<T>::port(x);
    // Exactly one side frees the port. When the holding patcher took it, freeing it here too would
    // free it twice.
    if (!free_through_holder(x->j_patcher, port) && port)
        freeobject(static_cast<object *>(port));
    // Cleared before the redraw request and jbox_free, so a number asked for from here on is 0 and
    // not a lookup with a freed port.
    Io<T>::forget(x);
    jbox_redrawpeers(&x->j_box);
    jbox_free(&x->j_box);
    if (x->j_comment)
        freeobject(x->j_comment);
    x->j_comment = nullptr;
}

} // namespace

extern "C" {

void *jinlet_new(symbol *, long argc, atom *argv)
{
    return make_box<_jinlet>(s_inlet_class, argc, argv);
}

void *joutlet_new(symbol *, long argc, atom *argv)
{
    return make_box<_joutlet>(s_outlet_class, argc, argv);
}

void jinlet_free(_jinlet *x)
{
    free_box(x);
}

void joutlet_free(_joutlet *x)
{
    free_box(x);
}

void jinlet_imbed(_jinlet *x, _jbox *holder)
{
    object *skip = nullptr;
    // A lookup result of 0 means the key was found, so its mere presence on the holding box stops
    // the embedding, whatever its value.
    if (!x || !holder || !x->j_inlet ||
        object_obex_lookup(holder, gensym("##noimbedinoutlets##"), &skip) == 0)
        return;
    jbox_inlet(holder, x->j_inlet);
}

void joutlet_imbed(_joutlet *x, _jbox *holder)
{
    object *skip = nullptr;
    if (!x || !holder || !x->j_outlet ||
        object_obex_lookup(holder, gensym("##noimbedinoutlets##"), &skip) == 0)
        return;
    jbox_outlet(holder, x->j_outlet);
}

long jinlet_getindex(_jinlet *x)
{
    return getindex(x);
}

long joutlet_getindex(_joutlet *x)
{
    return getindex(x);
}

void jinlet_label(_jinlet *x, char *buf, size_t size)
{
    label(x, buf, size);
}

void joutlet_label(_joutlet *x, char *buf, size_t size)
{
    label(x, buf, size);
}

void jinlet_assist(_jinlet *x, void *, long, long, char *dst)
{
    assist(x, dst);
}

void joutlet_assist(_joutlet *x, void *, long, long, char *dst)
{
    assist(x, dst);
}

void jinlet_stdargs(_dictionary *d, symbol *, long argc, atom *argv)
{
    stdargs(d, argc, argv);
}

void joutlet_stdargs(_dictionary *d, symbol *, long argc, atom *argv)
{
    stdargs(d, argc, argv);
}

void *comlet_new(symbol *, long argc, atom *argv)
{
    // Binds the symbol just when nothing is bound, so a slot someone else put there is respected
    // and used.
    if (!pending_symbol()->thing)
        bind_pending();
    binbuf **slot = pending_slot();
    if (!*slot)
        *slot = binbuf_new();
    if (!*slot)
        return nullptr;
    // Two comments in a row leave the second. One without atoms leaves an empty buffer, which
    // still counts as pending and gives the next box an empty comment.
    binbuf_clear(*slot);
    // The atoms as they came: no message end, no conversion.
    if (argc > 0 && argv) {
        // Works on a copy cut to the longest message a buffer takes, so the caller's atoms stay as
        // they are and the count passed on is bounded.
        std::vector<atom> copy(argv, argv + std::min<long>(argc, BINBUF_MESSAGE_MAX));
        binbuf_insq(*slot, static_cast<short>(copy.size()), copy.data(), 0, 0);
    }
    // Null on success as well, so a caller can't read failure from it.
    return nullptr;
}

void jinlet_initclass(void)
{
    // Done before the guard, so a repeated call points the symbol back at this file's slot even
    // though the class is registered once. Both initclass functions do it, so either may run
    // first.
    bind_pending();
    if (s_inlet_class)
        return;
    jbox_init();
    kivclass *c = make_class<_jinlet>("inlet", as_method(jinlet_new), as_method(jinlet_free));
    if (!c)
        return;
    class_addmethod(c, as_method(jinlet_imbed), "imbed", A_CANT, 0);
    class_addmethod(c, as_method(jinlet_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(jinlet_stdargs), "stdargs", A_CANT, 0);
    class_register(gensym("box"), c);
    // Set last: if the class could not be made, the pointer stays null and a later call tries
    // again.
    s_inlet_class = c;
}

void joutlet_initclass(void)
{
    bind_pending();
    if (s_outlet_class)
        return;
    jbox_init();
    kivclass *c =
        make_class<_joutlet>("outlet", as_method(joutlet_new), as_method(joutlet_free));
    if (!c)
        return;
    class_addmethod(c, as_method(joutlet_imbed), "imbed", A_CANT, 0);
    class_addmethod(c, as_method(joutlet_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(joutlet_stdargs), "stdargs", A_CANT, 0);
    class_register(gensym("box"), c);
    s_outlet_class = c;
}

} // extern "C"
