/*
 * Registers two small box classes, one plain and one whose outlets carry the signal type, and
 * builds boxes and cords from them for tests. A box is described as JSON and reaches make through
 * its class's constructor; a cord comes from the typed object maker, given an atom list. SetUp has
 * to run first, since it initialises the cord class and registers both box classes. The class
 * pointers and the probe log are process-wide, so log entries pile up until a test clears them.
 */
#include "box/cord_fixture.h"

#include <vector>

#include "kernel/inlet.h"
#include "kernel/outlet.h"
#include "support/kernel_fixture.h"

namespace ctest {
namespace {

// The _jbox has to stay the first member, because the allocated object is cast to LetBox and later
// used as the box itself.
struct LetBox {
    _jbox box;
};

kivclass *s_plain = nullptr;
kivclass *s_signal = nullptr;

void *make(kivclass *c, long argc, atom *argv, const char *type)
{
    auto *x = reinterpret_cast<LetBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv);
    inlet_append(&x->box.b_ob, &x->box.b_ob, nullptr, nullptr);
    for (int i = 0; i < 2; i++)
        outlet_append(&x->box.b_ob, nullptr, type ? gensym(type) : nullptr);
    jbox_ready(&x->box);
    return x;
}

void *plain_new(symbol *, long argc, atom *argv)
{
    return make(s_plain, argc, argv, nullptr);
}

void *signal_new(symbol *, long argc, atom *argv)
{
    return make(s_signal, argc, argv, "signal");
}

// The probe methods of a signal source.
void probe_start(LetBox *)
{
    probe_log().push_back("start");
}

void probe_end(LetBox *)
{
    probe_log().push_back("end");
}

void probe_value(LetBox *, long, long index, long *status, long *count, atom **atoms)
{
    probe_log().push_back("value " + std::to_string(index));
    *status = 0;
    *count = 1;
    // An atom is allocated just when the caller passes an empty pointer; one it already holds is
    // overwritten, and a null atoms skips the value.
    if (atoms && !*atoms)
        *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
    if (atoms && *atoms)
        atom_setfloat(*atoms, 0.5);
}

// Every box takes signals, so that signal cords plug.
void letbox_signal(LetBox *) {}

void letbox_free(LetBox *x)
{
    jbox_free(&x->box);
}

kivclass *let_class(const char *name, method mnew)
{
    return box_class(name, mnew, kivtest::M(letbox_free), sizeof(LetBox), [](kivclass *c) {
        class_addmethod(c, kivtest::M(letbox_signal), "signal", A_CANT, 0);
    });
}

} // namespace

kivclass *box_class(const char *name, method mnew, method mfree, long size,
                    void (*more)(kivclass *))
{
    kivclass *c = class_new(name, mnew, mfree, size, nullptr, A_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // The extra methods go in before class_register, so they are in place once the class can be
    // looked up.
    if (more)
        more(c);
    class_register(gensym("box"), c);
    return c;
}

_jpatchline *make_cord(_jpatcher *p, _jbox *b1, long o, _jbox *b2, long i)
{
    atom av[5];
    atom_setobj(av, p);
    atom_setobj(av + 1, b1);
    atom_setlong(av + 2, o);
    atom_setobj(av + 3, b2);
    atom_setlong(av + 4, i);
    return static_cast<_jpatchline *>(
        object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
}

_jpatchline *make_cord(_jpatcher *p, const char *json)
{
    _dictionary *d = btest::parse(json);
    if (!d)
        return nullptr;
    atom av[2];
    atom_setobj(av, p);
    atom_setobj(av + 1, d);
    auto *l = static_cast<_jpatchline *>(
        object_new_typed(gensym("nobox"), gensym("jpatchline"), 2, av));
    object_free(d);
    return l;
}

std::vector<std::string> &probe_log()
{
    static std::vector<std::string> v;
    return v;
}

void CordFixture::SetUp()
{
    BoxTest::SetUp();
    ASSERT_EQ(jpatchline_initclass(), 0);
    // Testing the first pointer is enough because both are set together; without this each test
    // would register the names again.
    if (!s_plain) {
        s_plain = let_class("kivletbox", kivtest::M(plain_new));
        s_signal = let_class("kivletsignal", kivtest::M(signal_new));
        class_addmethod(s_signal, kivtest::M(probe_start), "signal_startprobe", A_CANT, 0);
        class_addmethod(s_signal, kivtest::M(probe_end), "signal_endprobe", A_CANT, 0);
        class_addmethod(s_signal, kivtest::M(probe_value), "signal_probevalue", A_CANT, 0);
    }
}

_jbox *CordFixture::box(const char *id, double x, double y, bool signal, double w, double h)
{
    // The id goes into the JSON unescaped, so it must hold no quote or backslash. std::to_string
    // writes 10 as 10.000000.
    const std::string json = std::string(R"({"id": ")") + id + R"(", "patching_rect": [)" +
                             std::to_string(x) + ", " + std::to_string(y) + ", " +
                             std::to_string(w) + ", " + std::to_string(h) + "]}";
    return make(json.c_str(), nullptr, signal ? "kivletsignal" : "kivletbox");
}

_jpatchline *CordFixture::cord(_jbox *b1, long o, _jbox *b2, long i)
{
    return make_cord(patcher_, b1, o, b2, i);
}

_jpatchline *CordFixture::cord(const char *json)
{
    return make_cord(patcher_, json);
}

std::vector<double> CordFixture::bends(_jpatchline *l)
{
    long n = 0;
    // A null buffer asks for the count alone; n counts bends, so two bends need room for four
    // doubles.
    jpatchline_getmidpoints(l, &n, nullptr);
    std::vector<double> v(static_cast<size_t>(2 * n));
    jpatchline_getmidpoints(l, &n, v.data());
    return v;
}

} // namespace ctest
