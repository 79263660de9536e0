// send, receive and value: talking by name through the kernel's bindings.
#include "objects/sendreceive.h"

#include "data/binbuf.h"
#include "kernel/method_cast.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "objects/objects_internal.h"

#include <cassert>
#include <vector>

using kiv::as_method;
using namespace kiv::objects;

namespace {

symbol *sym(const char *text)
{
    return gensym(text);
}

// The editor offers a double-click on the box under this label.
void label_dblclick(kivclass *c)
{
    // Does nothing unless "dblclick" is already registered on the class, so call it after
    // class_addmethod has added that method.
    if (object *m = class_getmethod_object(c, sym("dblclick")))
        object_addattr_parse(m, "label", sym("symbol"), 0, "\"Show Others\"");
}

// A null symbol, a null text pointer and a zero-length text all count as having no name.
// receive_new and receive_doset both decide by this test whether to bind.
bool is_empty(symbol *s)
{
    return !s || !s->name || !s->name[0];
}

// Gives a printable string even with no binding, because the assist methods pass the result
// straight to a %s format.
const char *name_of(through *b)
{
    return b && b->name && b->name->name ? b->name->name : "";
}

// ---- send --------------------------------------------------------------------

kivclass *s_send_class;

void *send_new(symbol *name)
{
    auto *x = reinterpret_cast<sendobj *>(object_alloc(s_send_class));
    if (!x)
        return nullptr;
    // A null name is replaced by a symbol, so a send that gets built has a binding either way. The
    // message methods below rely on that and use x->binding unchecked.
    x->binding = through_new(name ? name : sym(""));
    if (!x->binding) {
        // The binding is null here, so send_free has nothing to detach.
        freeobject(x);
        return nullptr;
    }
    x->scheduler = scheduler_fromobject(&x->ob);
    // The host-sequencer edition's patchers keep a device that hears every
    // send made inside them.
    if (auto *patcher = static_cast<object *>(sym("#P")->thing)) {
        // Looked up once, at creation. The pointer is kept when the lookup returns 0; with nothing
        // in the #P symbol's thing the lookup is skipped.
        object *device = nullptr;
        if (object_obex_lookup(patcher, sym("##plugdevice##"), &device) == 0)
            x->plugdevice = device;
    }
    return x;
}

void send_free(sendobj *x)
{
    if (x->binding)
        through_detach(x->binding);
    x->binding = nullptr;
}

// Like the int, float, list and anything methods, this hands the binding the scheduler and device
// found in send_new, with flags 0. send_preset differs: it passes THROUGH_FLAG_NOQUEUE because it
// reads the outcome straight after the call.
void send_bang(sendobj *x)
{
    through_scheduler_bang(x->binding, x->scheduler, x->plugdevice, 0);
}

void send_int(sendobj *x, atom_long v)
{
    through_scheduler_int(x->binding, x->scheduler, x->plugdevice, 0, v);
}

void send_float(sendobj *x, double v)
{
    through_scheduler_float(x->binding, x->scheduler, x->plugdevice, 0, v);
}

void send_list(sendobj *x, symbol *s, long ac, atom *av)
{
    through_scheduler_list(x->binding, x->scheduler, x->plugdevice, 0, s, ac, av);
}

void send_anything(sendobj *x, symbol *s, long ac, atom *av)
{
    through_scheduler_anything(x->binding, x->scheduler, x->plugdevice, 0, s, ac, av);
}

// The receivers' objects write their states into a buffer of our own,
// which is then rewritten into the collector's buffer so that recalling
// the preset addresses this send (and through it the name) again.
void send_preset(sendobj *x)
{
    binbuf *mine = binbuf_new();
    if (!mine)
        return;
    symbol *slot = sym("_preset");
    void *was = slot->thing;
    // Fetched before the slot is redirected, while the slot still holds the collector's value.
    binbuf *theirs = preset_buffer();
    slot->thing = mine;
    // Only what is reached now can fill the buffer before it is read.
    through_scheduler_sendit(x->binding, x->scheduler, x->plugdevice, THROUGH_FLAG_NOQUEUE,
                             sym("preset"), 0, nullptr);
    // With no collector buffer the states gathered in ours are simply dropped.
    if (theirs)
        send_substitute(x, mine, theirs);
    // The old value goes back before our buffer is freed, so the slot is never left pointing at
    // freed memory.
    slot->thing = was;
    freeobject(mine);
}

long send_checkin(sendobj *)
{
    return 0;
}

// Empty on purpose: registering it gives label_dblclick a method to attach the label to.
void send_dblclick(sendobj *) {}

void send_assist(sendobj *x, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet && index == 0)
        assist_text(dst, "Message to Send to receive %s", name_of(x->binding));
}

// ---- receive -----------------------------------------------------------------

kivclass *s_receive_class;

// The outlet is taken off the binding while the binding is still held, and only then is the
// binding let go. Clearing the pointer makes a second call return at once, as when receive_free
// runs after an emptying "set".
void receive_detach(receiveobj *x)
{
    if (!x->binding)
        return;
    through_rm(x->binding, x->scheduler, static_cast<object *>(x->out));
    through_detach(x->binding);
    x->binding = nullptr;
}

void *receive_new(symbol *name)
{
    // The flag is the class's, read by the box being made: toggling it is
    // only sound where boxes are made.
    assert(systhread_ismainthread());
    bool named = !is_empty(name);
    auto *x = reinterpret_cast<receiveobj *>(object_alloc(s_receive_class));
    if (!x)
        return nullptr;
    through *binding = nullptr;
    if (named) {
        // Bound before the outlet is made, so a refused name ends construction with nothing else
        // to undo.
        binding = through_new(name);
        if (!binding) {
            freeobject(x);
            return nullptr;
        }
    }
    // A named receive shows no inlet; an unnamed one shows the inlet "set"
    // arrives through.
    s_receive_class->noinlet = named ? 1 : 0;
    x->out = outlet_new(x, nullptr);
    x->binding = binding;
    x->unnamed = named ? 0 : 1;
    if (named) {
        x->scheduler = scheduler_fromobject(&x->ob);
        // Comes after outlet_new because the outlet itself is what gets registered under the name;
        // messages to the name leave through it directly, and this class has no method that
        // forwards them.
        through_add(binding, x->scheduler, static_cast<object *>(x->out));
    }
    return x;
}

void receive_free(receiveobj *x)
{
    receive_detach(x);
}

void receive_doset(receiveobj *x, symbol *, short ac, atom *av)
{
    symbol *name = ac > 0 && av[0].type == A_SYM ? av[0].value.sym : sym("");
    // Symbols are unique per text, so comparing pointers compares names. Setting the current name
    // again returns here without removing and re-adding the outlet.
    if (x->binding && x->binding->name == name)
        return;
    if (is_empty(name)) {
        receive_detach(x);
        return;
    }
    // The new name is taken before the old one is released. Going from "a" to "b", the outlet is
    // removed from "a" only once "b" has been obtained.
    through *binding = through_new(name);
    if (!binding)
        return; // "already exists" was posted; the old name stays
    receive_detach(x);
    x->binding = binding;
    through_add(binding, x->scheduler, static_cast<object *>(x->out));
}

// Rebinding runs on the main thread: directly when already there, otherwise deferred. One argument
// at most is passed on, so "set a b c" acts as "set a", and the count cannot overflow the short.
void receive_set(receiveobj *x, symbol *s, long ac, atom *av)
{
    if (systhread_ismainthread())
        receive_doset(x, s, short(ac > 0 ? 1 : 0), av);
    else
        defer(x, as_method(receive_doset), s, short(ac > 0 ? 1 : 0), av);
}

void receive_dblclick(receiveobj *) {}

void receive_assist(receiveobj *x, void *, long kind, long, char *dst)
{
    if (kind == kAssistInlet)
        assist_text(dst, "set Changes Receive Source (currently %s)",
                    x->binding ? name_of(x->binding) : "not assigned");
    else
        assist_text(dst, "Message Received from send %s", name_of(x->binding));
}

// ---- value -------------------------------------------------------------------

kivclass *s_value_class;

// Replaces the storage only when the count changes, as every value object
// of the name shares it.
void value_store(valueobj *x, long ac, const atom *av)
{
    // The storage count is 16-bit.
    constexpr long kValueAtomsMax = 32767;
    // A longer list is cut rather than refused: 40000 atoms store the first 32767.
    if (ac > kValueAtomsMax)
        ac = kValueAtomsMax;
    through *b = x->binding;
    // With 2 atoms stored, a list of 3 replaces the storage, and another list of 3 overwrites it
    // in place. The ac > 0 test lets an empty store ignore the result of through_newdata, since
    // there is nothing to copy.
    if (b->valuecount != ac && !through_newdata(b, short(ac)) && ac > 0)
        return; // no memory: the storage is empty now, not half-written
    for (long i = 0; i < ac; i++)
        b->value[i] = av[i];
}

void *value_new(symbol *, long ac, atom *av)
{
    if (ac <= 0 || !av || av[0].type != A_SYM) {
        object_error(static_cast<object *>(sym("#B")->thing),
                     "value: new: missing or bad arguments");
        return nullptr;
    }
    auto *x = reinterpret_cast<valueobj *>(object_alloc(s_value_class));
    if (!x)
        return nullptr;
    x->binding = through_new(av[0].value.sym);
    if (!x->binding) {
        freeobject(x);
        return nullptr;
    }
    x->out = outlet_new(x, nullptr);
    // With a name alone, what other objects stored under it stays untouched. "value foo 1 2"
    // stores 1 and 2 for every value object named foo.
    if (ac > 1)
        value_store(x, ac - 1, av + 1);
    return x;
}

// Lets go of the binding and leaves the stored atoms alone, as they belong to the binding and
// other objects may share them.
void value_free(valueobj *x)
{
    if (x->binding)
        through_detach(x->binding);
    x->binding = nullptr;
}

void value_bang(valueobj *x)
{
    through *b = x->binding;
    // Nothing stored yet, or an empty store, gives no output.
    if (!b->value || b->valuecount <= 0)
        return;
    // A receiver may store a new value while this one goes out.
    std::vector<atom> v(b->value, b->value + b->valuecount);
    long n = long(v.size());
    if (n == 1) {
        // A single atom goes out as its own message type; a lone symbol becomes a message with no
        // arguments. Other atom types send nothing.
        switch (v[0].type) {
        case A_LONG:
            outlet_int(x->out, v[0].value.integer);
            break;
        case A_FLOAT:
            outlet_float(x->out, v[0].value.real);
            break;
        case A_SYM:
            outlet_anything(x->out, v[0].value.sym, 0, nullptr);
            break;
        default:
            break;
        }
        return;
    }
    // A leading symbol becomes the message name and the rest its arguments: foo 1 2 goes out as
    // foo with two arguments, while 1 2 3 goes out as a list.
    if (v[0].type == A_SYM)
        outlet_anything(x->out, v[0].value.sym, short(n - 1), v.data() + 1);
    else
        outlet_list(x->out, sym("list"), short(n), v.data());
}

void value_int(valueobj *x, atom_long n)
{
    atom a;
    atom_setlong(&a, n);
    value_store(x, 1, &a);
}

void value_float(valueobj *x, double f)
{
    atom a;
    atom_setfloat(&a, f);
    value_store(x, 1, &a);
}

// Keeps the word "symbol" in front, so value_bang sends "symbol foo". Storing foo alone would send
// it as a message named foo.
void value_symbol(valueobj *x, symbol *s)
{
    atom a[2];
    atom_setsym(&a[0], sym("symbol"));
    atom_setsym(&a[1], s ? s : sym(""));
    value_store(x, 2, a);
}

void value_list(valueobj *x, symbol *, long ac, atom *av)
{
    value_store(x, ac, av);
}

// Puts the message name back in front of its arguments, the layout value_bang splits again: foo 1
// 2 is stored as three atoms.
void value_anything(valueobj *x, symbol *s, long ac, atom *av)
{
    std::vector<atom> v(size_t(ac > 0 ? ac : 0) + 1);
    atom_setsym(&v[0], s);
    for (long i = 0; i < ac; i++)
        v[size_t(i) + 1] = av[i];
    value_store(x, long(v.size()), v.data());
}

void value_dblclick(valueobj *) {}

void value_assist(valueobj *x, void *, long kind, long, char *dst)
{
    if (kind == kAssistInlet)
        assist_text(dst, "int or float Sets Value, bang Causes Output");
    else
        assist_text(dst, "Value Shared by All value %s Objects", name_of(x->binding));
}

} // namespace

extern "C" {

// Copies the messages of src to dst, replacing the first two atoms of each with this object and
// "send". For example, "a b set 5 ;" becomes "x send set 5 ;", where x is the object. A null
// buffer makes it do nothing.
void send_substitute(sendobj *x, void *src, void *dst)
{
    auto *from = static_cast<binbuf *>(src);
    auto *to = static_cast<binbuf *>(dst);
    if (!from || !to)
        return;
    atom msg[SEND_PRESET_ATOMS_MAX];
    long n = 0;
    auto flush = [&] {
        if (n > 0)
            binbuf_insq(to, short(n), msg, 1, 0);
        // Restarting the count makes the next atom the first of a new message, so it is replaced
        // by the object in turn.
        n = 0;
    };
    long tp = 0, vp = 0;
    atom a;
    while (!binbuf_getatom(from, &tp, &vp, &a)) {
        // Tested before the replacement below, so a semicolon is never overwritten, even as the
        // first atom of a message.
        if (a.type == A_SEMI) {
            // The end of a message always fits: one slot is kept for it.
            msg[n++] = a;
            flush();
            continue;
        }
        // Atoms beyond the limit are skipped, but reading goes on to the semicolon, so the message
        // is shortened and the next one still starts in the right place.
        if (n >= SEND_PRESET_ATOMS_MAX - 1)
            continue;
        if (n == 0)
            atom_setobj(&a, x);
        else if (n == 1)
            atom_setsym(&a, sym("send"));
        msg[n++] = a;
    }
    // Writes out a last message that ended without a semicolon.
    flush();
}

void send_initclass(void)
{
    if (s_send_class)
        return;
    kivclass *c = class_new("send", as_method(send_new), as_method(send_free), sizeof(sendobj),
                            nullptr, A_DEFSYM, 0);
    class_addmethod(c, as_method(send_bang), "bang", 0);
    class_addmethod(c, as_method(send_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(send_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(send_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(send_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(send_preset), "preset", 0);
    class_addmethod(c, as_method(send_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(send_checkin), "checkin", A_CANT, 0);
    class_addmethod(c, as_method(send_assist), "assist", A_CANT, 0);
    class_register(sym("box"), c);
    // Has to follow the "dblclick" registration above, or no label is added.
    label_dblclick(c);
    class_alias(c, sym("s"));
    // Set last; a non-null pointer marks the class as built, and send_new allocates from it.
    s_send_class = c;
}

void receive_initclass(void)
{
    if (s_receive_class)
        return;
    kivclass *c = class_new("receive", as_method(receive_new), as_method(receive_free),
                            sizeof(receiveobj), nullptr, A_DEFSYM, 0);
    class_addmethod(c, as_method(receive_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(receive_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(receive_assist), "assist", A_CANT, 0);
    class_register(sym("box"), c);
    label_dblclick(c);
    class_alias(c, sym("r"));
    s_receive_class = c;
}

void value_initclass(void)
{
    if (s_value_class)
        return;
    kivclass *c = class_new("value", as_method(value_new), as_method(value_free), sizeof(valueobj),
                            nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(value_bang), "bang", 0);
    class_addmethod(c, as_method(value_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(value_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(value_symbol), "symbol", A_DEFSYM, 0);
    class_addmethod(c, as_method(value_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(value_anything), "anything", A_GIMME, 0);
    // Unlike send and receive, this class gets no label for its double-click.
    class_addmethod(c, as_method(value_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(value_assist), "assist", A_CANT, 0);
    class_register(sym("box"), c);
    class_alias(c, sym("v"));
    s_value_class = c;
}

} // extern "C"
