// print, error, closebang and active, and the dispatch of posted errors to
// the error objects.
#include "objects/system.h"

#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/qelem.h"
#include "objects/objects_internal.h"
#include "patcher/jpatcher_accessors.h"
#include "view/popup_api.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kiv::as_method;
using namespace kiv::objects;

namespace {

symbol *sym(const char *text)
{
    return gensym(text);
}

// ---- print -------------------------------------------------------------------

kivclass *s_print_class;

// The popup text is replaced by whichever thread prints.
std::mutex s_popup_mutex;

// On the main thread: the last text posted, in a bubble at the box in the
// first view of its patcher.
void print_showpopup(printobj *x)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(s_popup_mutex);
        if (!x->popuptext)
            return;
        text = x->popuptext;
    }
    object *box = nullptr;
    object *patcher = nullptr;
    if (object_obex_lookup(&x->ob, sym("#B"), &box) != 0 || !box ||
        object_obex_lookup(&x->ob, sym("#P"), &patcher) != 0 || !patcher)
        return;
    object *view = jpatcher_get_firstview(patcher);
    if (view)
        popup_show(static_cast<kiv_popup *>(x->popuphandle), box, view, text.c_str());
}

void print_out(printobj *x, const char *text)
{
    object_post(&x->ob, "%s", text);
    if (!x->popup)
        return;
    std::lock_guard<std::mutex> lock(s_popup_mutex);
    size_t n = strnlen(text, PRINT_TEXT_MAX - 1);
    auto *copy = static_cast<char *>(sysmem_newptr(long(n + 1)));
    if (!copy)
        return;
    std::memcpy(copy, text, n);
    copy[n] = 0;
    sysmem_freeptr(x->popuptext);
    x->popuptext = copy;
    if (x->qelem)
        qelem_set(static_cast<kiv_qelem *>(x->qelem));
}

// The atoms as text, symbols unquoted, into dst of size bytes.
void print_atoms(char *dst, long size, long ac, atom *av)
{
    dst[0] = 0;
    if (ac <= 0 || !av || size <= 1)
        return;
    long textsize = size;
    char *text = dst;
    atom_gettext(ac, av, &textsize, &text, ATOM_GETTEXT_SYM_NO_ESCAPE);
}

void *print_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<printobj *>(object_alloc(s_print_class));
    if (!x)
        return nullptr;
    long named = attr_args_offset(short(ac), av);
    if (named > 0)
        x->name = av[0];
    else
        atom_setsym(&x->name, sym("print"));
    attr_args_process(&x->ob, short(ac), av);
    return x;
}

void print_free(printobj *x)
{
    if (x->qelem)
        qelem_free(static_cast<kiv_qelem *>(x->qelem));
    x->qelem = nullptr;
    sysmem_freeptr(x->popuptext);
    x->popuptext = nullptr;
    popup_free(static_cast<kiv_popup *>(x->popuphandle));
    x->popuphandle = nullptr;
}

void print_bang(printobj *x)
{
    print_out(x, "bang");
}

void print_int(printobj *x, atom_long v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    print_out(x, text);
}

void print_float(printobj *x, double v)
{
    char text[PRINT_TEXT_MAX];
    std::snprintf(text, sizeof text, "%f", v);
    print_out(x, text);
}

void print_list(printobj *x, symbol *, long ac, atom *av)
{
    char text[PRINT_TEXT_MAX];
    print_atoms(text, sizeof text, ac, av);
    print_out(x, text);
}

void print_anything(printobj *x, symbol *s, long ac, atom *av)
{
    char text[PRINT_TEXT_MAX];
    const char *selector = s && s->name ? s->name : "";
    size_t n = strnlen(selector, PRINT_TEXT_MAX - 1);
    std::memcpy(text, selector, n);
    text[n] = 0;
    // The selector and its blank count toward the row's length; a selector
    // that fills it is posted alone.
    if (n < PRINT_TEXT_MAX - 1) {
        text[n] = ' ';
        text[n + 1] = 0;
        print_atoms(text + n + 1, long(PRINT_TEXT_MAX - n - 1), ac, av);
    }
    print_out(x, text);
}

void print_dblclick(printobj *)
{
    post_show();
}

// The console asks it for the name to show, handing a place for it; "print"
// itself shows the class name.
void print_postname(printobj *x, symbol **place)
{
    if (!place)
        return;
    if (x->name.type == A_SYM) {
        *place = x->name.value.sym == sym("print") ? sym("") : x->name.value.sym;
        return;
    }
    char text[64];
    atom_text(&x->name, text, sizeof text);
    *place = sym(text);
}

void print_assist(printobj *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet && index == 0)
        assist_text(dst, " Anything to be Printed in Kiv Window");
}

kiv_err print_setpopup(printobj *x, object *, long ac, atom *av)
{
    bool on = ac > 0 && av && atom_getlong(av) != 0;
    if (on && !x->popup) {
        x->popup = 1;
        if (!x->popuphandle)
            x->popuphandle = popup_new();
        if (!x->qelem)
            x->qelem = qelem_new(x, as_method(print_showpopup));
    } else if (!on && x->popup) {
        x->popup = 0;
        if (x->qelem)
            qelem_free(static_cast<kiv_qelem *>(x->qelem));
        x->qelem = nullptr;
        popup_free(static_cast<kiv_popup *>(x->popuphandle));
        x->popuphandle = nullptr;
    }
    return 0;
}

// ---- error -------------------------------------------------------------------

kivclass *s_error_class;

// The listeners, newest first. Changes copy the list under the mutex;
// a dispatch takes the current copy and reads it without the lock, so a
// listener may be turned on or off (or post) while errors go out.
using Listeners = std::vector<errorobj *>;
std::mutex s_listeners_mutex;
std::shared_ptr<const Listeners> s_listeners;
// Dispatches under way on any thread: an error object being freed waits
// until none may still call it.
std::atomic<long> s_inflight{0};
// Set while this thread dispatches: a listener whose output posts an
// error would otherwise dispatch again without end.
thread_local bool t_dispatching = false;

void error_listen(errorobj *x, bool on)
{
    std::lock_guard<std::mutex> lock(s_listeners_mutex);
    auto next = std::make_shared<Listeners>();
    if (on)
        next->push_back(x);
    if (s_listeners)
        for (errorobj *l : *s_listeners)
            if (l != x)
                next->push_back(l);
    std::atomic_ref<long>(x->listening).store(on ? 1 : 0);
    s_listeners = std::move(next);
}

void *error_new(atom_long on)
{
    auto *x = reinterpret_cast<errorobj *>(object_alloc(s_error_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    if (on)
        error_listen(x, true);
    return x;
}

void error_free(errorobj *x)
{
    if (std::atomic_ref<long>(x->listening).load())
        error_listen(x, false);
    // A dispatch that took the list before the change may still call us.
    long own = t_dispatching ? 1 : 0;
    while (s_inflight.load() > own)
        std::this_thread::yield();
}

// Whether x is still a listener. A listener's output may free another
// listener on the dispatching thread, whose free cannot wait for the
// dispatch it runs inside: a dispatch's snapshot may then hold a freed
// listener, which only this comparison may touch.
bool still_listening(const errorobj *x)
{
    std::lock_guard<std::mutex> lock(s_listeners_mutex);
    return s_listeners &&
           std::find(s_listeners->begin(), s_listeners->end(), x) != s_listeners->end();
}

void error_int(errorobj *x, atom_long n)
{
    bool on = n != 0;
    if (on != (std::atomic_ref<long>(x->listening).load() != 0))
        error_listen(x, on);
}

void error_error(errorobj *x, symbol *s, long ac, atom *av)
{
    outlet_anything(x->out, s, short(ac), av);
}

void error_assist(errorobj *, void *, long kind, long, char *dst)
{
    if (kind == kAssistInlet)
        assist_text(dst, " 1 Turns Error Listening On, 0 Turns It Off");
    else
        assist_text(dst, " Error Message Output");
}

// The name an object is shown under in the console ("postname" answers
// through a place handed to it), as the console shows it.
symbol *refname(object *x)
{
    symbol *postname = sym("postname");
    if (zgetfn(x, postname)) {
        symbol *s = nullptr;
        object_method(x, postname, &s);
        if (s && s->name && *s->name)
            return s;
    }
    return object_classname(x);
}

// ---- closebang, freebang and active ---------------------------------------------

kivclass *s_closebang_class;
kivclass *s_freebang_class;
kivclass *s_active_class;

void *closebang_new()
{
    auto *x = object_alloc(s_closebang_class);
    if (x)
        outlet_new(x, "bang");
    return x;
}

void closebang_bang(object *x)
{
    outlet_bang(x->outlets);
}

void closebang_assist(object *, void *, long, long index, char *dst)
{
    if (index == 0)
        assist_text(dst, " Sends bang When Patcher Window Is Closed");
}

void *freebang_new()
{
    auto *x = object_alloc(s_freebang_class);
    if (x)
        outlet_new(x, "bang");
    return x;
}

void freebang_freebang(object *x)
{
    outlet_bang(x->outlets);
}

void freebang_assist(object *, void *, long, long index, char *dst)
{
    if (index == 0)
        assist_text(dst, " Sends bang When Patcher Is Freed");
}

void *active_new()
{
    auto *x = object_alloc(s_active_class);
    if (x)
        outlet_new(x, "int");
    return x;
}

void active_int(object *x, atom_long n)
{
    outlet_int(x->outlets, n ? 1 : 0);
}

void active_assist(object *, void *, long, long index, char *dst)
{
    if (index == 0)
        assist_text(dst, " 1 When Window Active, O When Window Inactive");
}

} // namespace

extern "C" {

void error_dispatch(object *x, const char *text)
{
    if (t_dispatching || !text)
        return;
    t_dispatching = true;
    s_inflight.fetch_add(1);
    std::shared_ptr<const Listeners> listeners;
    {
        std::lock_guard<std::mutex> lock(s_listeners_mutex);
        listeners = s_listeners;
    }
    if (listeners && !listeners->empty()) {
        atom av[ERROR_DISPATCH_ATOMS_MAX];
        short ac = 0;
        if (x) {
            char prefix[ERROR_DISPATCH_PREFIX_MAX];
            symbol *name = refname(x);
            std::snprintf(prefix, sizeof prefix, "%s:", name && name->name ? name->name : "");
            atom_setsym(&av[ac++], sym(prefix));
        }
        short words = 0;
        text_toatoms_n(text, &words, av + ac, ERROR_DISPATCH_ATOMS_MAX - ac);
        ac = short(ac + words);
        symbol *selector = sym("error");
        for (errorobj *l : *listeners)
            if (still_listening(l))
                object_method_typed(l, selector, ac, av, nullptr);
    }
    s_inflight.fetch_sub(1);
    t_dispatching = false;
}

void print_initclass(void)
{
    if (s_print_class)
        return;
    kivclass *c = class_new("print", as_method(print_new), as_method(print_free), sizeof(printobj),
                            nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(print_bang), "bang", 0);
    class_addmethod(c, as_method(print_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(print_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(print_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(print_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(print_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(print_postname), "postname", A_CANT, 0);
    class_addmethod(c, as_method(print_assist), "assist", A_CANT, 0);
    if (object *a = attr_offset_new("popup", sym("char"), 0, nullptr, as_method(print_setpopup),
                                    long(offsetof(printobj, popup)))) {
        class_addattr(c, a);
        class_attr_addattr_parse(c, "popup", "default", sym("symbol"), 0, "0");
        class_attr_addattr_parse(c, "popup", "style", sym("symbol"), 0, "onoff");
        class_attr_addattr_parse(c, "popup", "label", sym("symbol"), 0,
                                 "\"Popup When Message Received\"");
        class_attr_addattr_parse(c, "popup", "basic", sym("long"), 0, "1");
        class_attr_addattr_parse(c, "popup", "category", sym("symbol"), 0, "Behavior");
    }
    class_register(sym("box"), c);
    s_print_class = c;
}

void error_initclass(void)
{
    // The hook is installed on every call: tests put the hook table back
    // between cases.
    g_kiv_hooks.error_dispatch = error_dispatch;
    if (s_error_class)
        return;
    kivclass *c = class_new("error", as_method(error_new), as_method(error_free), sizeof(errorobj),
                            nullptr, A_DEFLONG, 0);
    class_addmethod(c, as_method(error_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(stdfloat), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(error_error), "error", A_GIMME, 0);
    class_addmethod(c, as_method(error_assist), "assist", A_CANT, 0);
    class_register(sym("box"), c);
    s_error_class = c;
}

void closebang_initclass(void)
{
    if (s_closebang_class)
        return;
    kivclass *c =
        class_new("closebang", as_method(closebang_new), nullptr, sizeof(object), nullptr, 0);
    class_addmethod(c, as_method(closebang_bang), "bang", 0);
    class_addmethod(c, as_method(closebang_bang), "closebang", 0);
    class_addmethod(c, as_method(closebang_assist), "assist", A_CANT, 0);
    class_register(sym("box"), c);
    s_closebang_class = c;
}

void freebang_initclass(void)
{
    if (s_freebang_class)
        return;
    kivclass *c =
        class_new("freebang", as_method(freebang_new), nullptr, sizeof(object), nullptr, 0);
    class_addmethod(c, as_method(freebang_freebang), "freebang", A_CANT, 0);
    class_addmethod(c, as_method(freebang_assist), "assist", A_CANT, 0);
    class_register(sym("box"), c);
    s_freebang_class = c;
}

void active_initclass(void)
{
    if (s_active_class)
        return;
    kivclass *c = class_new("active", as_method(active_new), nullptr, sizeof(object), nullptr, 0);
    class_addmethod(c, as_method(active_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(active_assist), "assist", A_CANT, 0);
    class_register(sym("box"), c);
    s_active_class = c;
}

} // extern "C"
