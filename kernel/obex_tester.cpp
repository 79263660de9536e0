// The kernel's test classes: every message posts what it received, so a
// reader of the console sees dispatch, attributes and super calls at work.
#include "kernel/obex_tester.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <string>

#include "data/dictionary.h"
#include "data/hashtab.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/sched.h"
#include "kernel/subclass.h"
#include "kernel/symbol.h"
#include "kernel/utils.h"

using kiv::as_method;

namespace {

// Sets up two message-posting classes and builds their objects. obex_tester_init makes the base
// class, then a subclass linked to it, and keeps them in these two slots, which the constructors
// read; while a slot is null its constructor returns null. An object starts from fixed field
// values, then takes those in its creation dictionary. Its messages format one line each through
// say, and the subclass's "int" goes on to the base class's handlers.
std::atomic<kivclass *> s_tester_class{nullptr};
std::atomic<kivclass *> s_subclass_class{nullptr};

// The classes' flags: a dictionary constructor (0x4) and bit 0x2, kept as
// the test class has always had it.
constexpr int64_t kTesterClassFlags = 6;

// Where the "task" computation starts.
constexpr double kTaskStart = 0.74;

enum class Sink { console, console_and_log };

// Posts a line for the object and, when asked, the same line ended by a
// new line to the system log.
void say(_obex_tester *x, Sink sink, const char *fmt, ...) KIV_FORMAT_PRINTF(3, 4);
void say(_obex_tester *x, Sink sink, const char *fmt, ...)
{
    char line[KIV_POST_BUFSIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf_zero(line, sizeof line, fmt, ap);
    va_end(ap);
    // The finished line is passed as an argument, not as the format, so a percent sign that came
    // in with a symbol's name is not read as a conversion.
    object_post(&x->ob, "%s", line);
    if (sink == Sink::console_and_log)
        g_kiv_hooks.outputdebugstring((std::string(line) + "\n").c_str());
}

// ------------------------------------------------------------------ messages

void tester_cant(_obex_tester *x)
{
    say(x, Sink::console_and_log, "obex tester CANT");
}

void tester_gimme(_obex_tester *x, symbol *, long ac, atom *)
{
    say(x, Sink::console, "obex tester gimme: ac %ld", ac);
}

// The answer goes out through rv, while the return value is only an error code. An argument of 7
// posts 7 and sets rv to 49; with no arguments it posts 0 and sets rv to -1. A null rv skips the
// answer.
long tester_gimmeback(_obex_tester *x, symbol *, long ac, atom *av, atom *rv)
{
    const atom_long v = ac > 0 && av ? atom_getlong(av) : 0;
    say(x, Sink::console, "obex tester gimmeback av = %lld", static_cast<long long>(v));
    if (rv)
        atom_setlong(rv, ac > 0 && av ? v * v : -1);
    return KIV_ERR_NONE;
}

void tester_bang(_obex_tester *x)
{
    say(x, Sink::console_and_log, "obex tester bang");
}

void tester_int(_obex_tester *x, atom_long n)
{
    // The cast makes the argument match %lld whatever integer type atom_long is.
    say(x, Sink::console_and_log, "obex tester int %lld", static_cast<long long>(n));
}

void tester_float(_obex_tester *x, double f)
{
    say(x, Sink::console_and_log, "obex tester float %f", f);
}

void tester_symbol(_obex_tester *x, symbol *s)
{
    say(x, Sink::console_and_log, "obex tester symbol %s", s && s->name ? s->name : "");
}

// Serves both "anything" and "myhiddenmess"; the posted symbol tells which message arrived.
void tester_anything(_obex_tester *x, symbol *s, long, atom *)
{
    say(x, Sink::console, "obex tester anything: %s", s && s->name ? s->name : "");
}

// A long computation on the calling thread, to watch the console and the
// scheduler while a message keeps its thread busy.
void tester_task(_obex_tester *x, symbol *, long, atom *)
{
    say(x, Sink::console_and_log, "obex tester starting backgroundtask");
    const double start = systimer_gettime();
    // Each pass needs the value of the one before. Since the squares of sine and cosine add up to
    // 1, v is 1 within rounding from the first pass on, and the posted result reads 1.000000.
    double v = kTaskStart;
    for (long i = 0; i < OBEX_TESTER_TASK_ITERATIONS; i++)
        v = std::sqrt(std::sin(v) * std::sin(v) + std::cos(v) * std::cos(v));
    say(x, Sink::console_and_log, "obex tester finished backgroundtask result=%f time=%f", v,
        systimer_gettime() - start);
}

void tester_complete(_obex_tester *x, symbol *, long, atom *)
{
    // Posting comes first because it uses x, which is gone once freeobject returns. The sender
    // must not use the object after this message either.
    say(x, Sink::console_and_log, "obex tester backgroundtask COMPLETE");
    freeobject(x);
}

void tester_notify(_obex_tester *x, symbol *name, symbol *msg, void *sender, void *data)
{
    // object_classname falls back to the empty symbol for a class without a name, so its result is
    // read without the null checks that name and msg need.
    say(x, Sink::console_and_log, "obex tester NOTIFY: sender=%s, msg=%s, class=%s, obj=%p, data=%p",
        name && name->name ? name->name : "", msg && msg->name ? msg->name : "",
        object_classname(sender)->name, sender, data);
}

// Overrides the base "int". Sending 5 posts "SUBCLASS int 5", the super call notice, "obex tester
// int 5", the fakebang notice and "obex tester bang", in that order.
void subclass_int(_obex_tester *x, atom_long n)
{
    say(x, Sink::console_and_log, "SUBCLASS int %lld", static_cast<long long>(n));
    say(x, Sink::console, "SUBCLASS calling super int");
    // The call must go to the superclass: sending "int" to the object itself would find this
    // method again and never end. The number travels as a pointer-size word, as untyped method
    // arguments do.
    object_super_method(&x->ob, gensym("int"), reinterpret_cast<void *>(static_cast<ptr_int>(n)));
    say(x, Sink::console, "SUBCLASS calling fakebang");
    object_this_method(&x->ob, gensym("fakebang"));
}

// --------------------------------------------------------------- attributes

// attrchar has accessors of its own: one integer atom holding the byte.
kiv_err attrchar_get(_obex_tester *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    kiv_err r = atom_alloc(ac, av, &alloc);
    if (r != KIV_ERR_NONE)
        return r;
    // The byte goes out as a number, so a stored 'A' reads as 65.
    atom_setlong(*av, x->attrchar);
    return KIV_ERR_NONE;
}

kiv_err attrchar_set(_obex_tester *x, object *, long ac, atom *av)
{
    // An empty value leaves the byte as it was and still reports success. Only the low byte of a
    // number is kept: 321 is stored as 65.
    if (ac > 0 && av)
        x->attrchar = static_cast<char>(atom_getlong(av));
    return KIV_ERR_NONE;
}

symbol *sticky_key()
{
    return gensym("sticky_attr");
}

void sticky(kivclass *c, const char *name, const char *value)
{
    atom a;
    atom_setsym(&a, gensym(value));
    if (object *attr = attribute_new_atoms(name, gensym("symbol"), 0, 1, &a))
        class_sticky(c, sticky_key(), gensym(name), attr);
}

// The offset counts from the start of the whole object record, so a subclass field's offset
// includes the base record. Null accessors leave reading and writing to the attribute's own offset
// access.
void add_offset_attr(kivclass *c, const char *name, const char *type, size_t offset,
                     method get = nullptr, method set = nullptr)
{
    class_addattr(c, attr_offset_new(name, gensym(type), 0, get, set, static_cast<long>(offset)));
}

void add_array_attr(kivclass *c, const char *name, const char *type, size_t offset)
{
    // No count field: the arrays always hold all their elements.
    class_addattr(c, attr_offset_array_new(name, gensym(type), OBEX_TESTER_ARRAY_SIZE, 0, nullptr,
                                           nullptr, 0, static_cast<long>(offset)));
}

// Null when the class has no "methods" table or the table has no such name; found starts as null
// for both cases.
object *method_object_of(kivclass *c, const char *name)
{
    void *found = nullptr;
    if (void *methods = class_extra_lookup(c, gensym("methods")))
        hashtab_lookup(static_cast<_hashtab *>(methods), gensym(name), &found);
    return static_cast<object *>(found);
}

// Call it after class_addmethod for the message: with no method object to carry the flag, nothing
// is set and nothing is reported.
void method_flag(kivclass *c, const char *message, const char *flag)
{
    if (object *mo = method_object_of(c, message))
        object_addattr_parse(mo, flag, gensym("long"), 0, "1");
}

// Order matters here, since a sticky value goes to the attributes added while it is in force.
// attrchar and attrint get category group1, attrfloat and attrsym get group2, and attrintarray
// gets no category. All five also get "anotherthing".
void declare_attributes(kivclass *c)
{
    symbol *category = gensym("category");
    sticky(c, "category", "group1");
    sticky(c, "anotherthing", "so damn sticky");
    add_offset_attr(c, "attrchar", "char", offsetof(_obex_tester, attrchar),
                    as_method(attrchar_get), as_method(attrchar_set));
    add_offset_attr(c, "attrint", "long", offsetof(_obex_tester, attrint));
    class_sticky_clear(c, sticky_key(), category);
    sticky(c, "category", "group2");
    add_offset_attr(c, "attrfloat", "float32", offsetof(_obex_tester, attrfloat));
    add_offset_attr(c, "attrsym", "symbol", offsetof(_obex_tester, attrsym));
    class_sticky_clear(c, sticky_key(), category);
    add_array_attr(c, "attrintarray", "long", offsetof(_obex_tester, attrintarray));
    // A null name clears every sticky value, not just one, so attratomarray is added with none.
    class_sticky_clear(c, sticky_key(), nullptr);
    add_array_attr(c, "attratomarray", "atom", offsetof(_obex_tester, attratomarray));

    symbol *atom_type = gensym("atom");
    symbol *long_type = gensym("long");
    class_attr_addattr_parse(c, "attrchar", "default", atom_type, 0, "5");
    class_attr_addattr_parse(c, "attrchar", "save", long_type, 0, "1");
    class_attr_addattr_parse(c, "attrint", "save", long_type, 0, "1");
    class_attr_addattr_parse(c, "attrfloat", "default", atom_type, 0, "27.");
    // The text parses into four atoms, a symbol, an integer, a float and a symbol, one for each
    // element of the array.
    class_attr_addattr_parse(c, "attratomarray", "default", atom_type, 0, "wacky 2 39. stuff");
    const double doubles[] = {1., 2., 3., 4.};
    // The format takes a char, a count with an array of doubles, a symbol, and text to parse. The
    // value is nine atoms: 0, the four doubles, five, then 6, seven and 8.
    class_attr_addattr_format(c, "attratomarray", "squigglestuff", atom_type, 0, "cDsp", 0,
                              4, doubles, gensym("five"), "6 seven 8.");
}

kivclass *make_tester_class()
{
    kivclass *c = class_new("obex_tester", as_method(obex_tester_new), nullptr,
                            static_cast<long>(sizeof(_obex_tester)), nullptr, A_GIMME, 0);
    if (!c)
        return nullptr;
    class_addmethod(c, as_method(tester_cant), "cant", A_CANT, 0);
    class_addmethod(c, as_method(tester_gimme), "gimme", A_GIMME, 0);
    class_addmethod(c, as_method(tester_gimmeback), "gimmeback", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(tester_bang), "bang", 0);
    class_addmethod(c, as_method(tester_int), "int", A_DEFLONG, 0);
    class_addmethod(c, as_method(tester_float), "float", A_DEFFLOAT, 0);
    class_addmethod(c, as_method(tester_symbol), "symbol", A_DEFSYM, 0);
    class_addmethod(c, as_method(tester_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(tester_anything), "myhiddenmess", A_GIMME, 0);
    class_addmethod(c, as_method(tester_task), "task", A_GIMME, 0);
    class_addmethod(c, as_method(tester_complete), "complete", A_GIMME, 0);
    class_addmethod(c, as_method(tester_notify), "notify", A_CANT, 0);

    method_flag(c, "myhiddenmess", "undocumented");
    method_flag(c, "myhiddenmess", "obsolete");
    method_flag(c, "cant", "documentable");

    declare_attributes(c);
    // With the dictionary bit set, object_new_typed_flags gathers the creation arguments into a
    // dictionary and hands the constructor that single atom.
    c->flags = kTesterClassFlags;
    // Registered last, so a lookup by name finds the class with its messages and attributes in
    // place.
    class_register(gensym("nobox"), c);
    return c;
}

kivclass *make_subclass(kivclass *base)
{
    kivclass *c = class_new("obex_tester_subclass", as_method(obex_tester_subclass_new), nullptr,
                            static_cast<long>(sizeof(_obex_tester_subclass)), nullptr, A_GIMME, 0);
    if (!c)
        return nullptr;
    // This link is what lets object_alloc see that the subclass descends from base.
    class_subclass(base, c);
    // The base handler can be reused as it stands because the subclass record begins with a whole
    // _obex_tester.
    class_addmethod(c, as_method(tester_bang), "fakebang", 0);
    class_addmethod(c, as_method(subclass_int), "int", A_DEFLONG, 0);
    add_offset_attr(c, "anotherattrint", "long", offsetof(_obex_tester_subclass, anotherattrint));
    class_register(gensym("nobox"), c);
    return c;
}

// Takes the first dictionary at any position, where object_dictionaryarg looks at the first atom
// only. The caller borrows it; nothing here frees it.
object *dictionary_among(long ac, atom *av)
{
    for (long i = 0; av && i < ac; i++) {
        if (atomisdictionary(av + i))
            return av[i].value.obj;
    }
    return nullptr;
}

} // namespace

extern "C" {

kiv_err obex_tester_init(void)
{
    if (s_tester_class.load())
        return KIV_ERR_NONE;
    kivclass *base = make_tester_class();
    if (!base)
        return KIV_ERR_GENERIC;
    s_tester_class.store(base);
    kivclass *sub = make_subclass(base);
    if (!sub)
        return KIV_ERR_GENERIC;
    s_subclass_class.store(sub);
    return KIV_ERR_NONE;
}

void *obex_tester_new(symbol *, long ac, atom *av)
{
    object *d = dictionary_among(ac, av);
    kivclass *c = s_tester_class.load();
    if (!d || !c)
        return nullptr;
    // When the thread's inheritance slot names a class derived from c, object_alloc makes an
    // instance of that class instead, so this constructor can also build the larger subclass
    // record.
    auto *x = reinterpret_cast<_obex_tester *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->attrint = 0;
    x->attrsym = gensym("");
    for (int i = 0; i < OBEX_TESTER_ARRAY_SIZE; i++)
        x->attrintarray[i] = 10 * i;
    // Comes after the starting values, so that those in the dictionary replace them.
    attr_dictionary_process(&x->ob, reinterpret_cast<_dictionary *>(d));
    return x;
}

void *obex_tester_subclass_new(symbol *s, long ac, atom *av)
{
    kivclass *c = s_subclass_class.load();
    if (!c)
        return nullptr;
    // The count is passed as a pointer-size word, like the integer in subclass_int.
    auto *x = static_cast<_obex_tester_subclass *>(
        class_super_construct(c, s, reinterpret_cast<void *>(static_cast<ptr_int>(ac)), av));
    // The base constructor has already applied the dictionary by now, so 93 stands whatever the
    // dictionary held. A null x means the base refused, for instance for want of a dictionary.
    if (x)
        x->anotherattrint = 93;
    return x;
}

} // extern "C"
