/*
 * Drives objects through real outlets and inlets and turns whatever they send into rows of text
 * that tests can compare. Recorders connected to an object's outlets append to one shared log,
 * which take empties, while a new sender object carries each message in. The fixture keeps the
 * objects it made and the senders, and at teardown disconnects all of them before freeing any.
 * Special receivers free the object that feeds them, to test output after deletion. GuardedPatcher
 * replaces some global hooks for its lifetime, so that an object can seem to sit in a patcher.
 */
#include "objects_fixture.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "kernel/method_cast.h"

using namespace kivtest::atoms;

namespace objtest {

// Shared by all recorders and freers, so the order of its rows is the order of output across all
// outlets of an object.
Log g_log;

namespace {

// The object header has to stay the first member, because pointers are cast between object and Rx.
// The name is the prefix of each row this recorder writes.
struct Rx {
    object ob;
    char name[16];
};

void record(Rx *x, const std::string &what)
{
    g_log.push_back(std::string(x->name) + " " + what);
}

// Seventeen significant digits are enough to tell any two different doubles apart, so equal text
// means equal values: 0.1 becomes "0.10000000000000001" and 2.0 becomes "2".
std::string fl(double v)
{
    if (std::isnan(v))
        return "nan"; // the sign of a NaN is not part of any result
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

kivclass *rx_class()
{
    // The static local builds the class at the first call and returns the same pointer afterwards.
    // The plus sign before each lambda turns it into a plain function pointer, which works only
    // while the lambdas capture nothing.
    static kivclass *c = [] {
        kivclass *k = class_new("objects_test_rx", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Rx *x) { record(x, "bang"); }), "bang", 0);
        class_addmethod(
            k, kivtest::M(+[](Rx *x, atom_long v) { record(x, "int " + std::to_string(v)); }),
            "int", A_LONG, 0);
        class_addmethod(k, kivtest::M(+[](Rx *x, double v) { record(x, "float " + fl(v)); }),
                        "float", A_FLOAT, 0);
        class_addmethod(k, kivtest::M(+[](Rx *x, symbol *, long ac, atom *av) {
                            record(x, "list" + args_text(ac, av));
                        }),
                        "list", A_GIMME, 0);
        // Catches any selector without a method of its own and writes it in brackets, so an
        // unexpected message shows up in the log instead of being lost.
        class_addmethod(k, kivtest::M(+[](Rx *x, symbol *s, long ac, atom *av) {
                            record(x, std::string("msg[") + s->name + "]" + args_text(ac, av));
                        }),
                        "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A sender: one untyped outlet per inlet it feeds.
kivclass *tx_class()
{
    // The class has no methods and no outlets of its own; sender_out adds an outlet to each
    // instance.
    static kivclass *c = [] {
        kivclass *k = class_new("objects_test_tx", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The header comes first for the same cast as in Rx. The victim is normally the object whose
// outlet feeds this one, so it is in the middle of sending when it is freed.
struct Freer {
    object ob;
    object *victim;
};

void free_victim(Freer *x)
{
    // Once the victim is gone, further messages neither free it again nor log a second "freed".
    if (!x->victim)
        return;
    object *v = x->victim;
    // Cleared before the free, so a message that arrives here while the victim is being freed
    // finds nothing left to free.
    x->victim = nullptr;
    freeobject(v);
    g_log.push_back("freed");
}

// All message kinds lead to the same action, so whatever type the first output has, it frees the
// victim.
kivclass *freer_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("objects_test_sendfreer", nullptr, nullptr, sizeof(Freer), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Freer *x) { free_victim(x); }), "bang", 0);
        class_addmethod(k, kivtest::M(+[](Freer *x, atom_long) { free_victim(x); }), "int", A_LONG,
                        0);
        class_addmethod(k, kivtest::M(+[](Freer *x, double) { free_victim(x); }), "float", A_FLOAT,
                        0);
        class_addmethod(k, kivtest::M(+[](Freer *x, symbol *, long, atom *) { free_victim(x); }),
                        "list", A_GIMME, 0);
        class_addmethod(k, kivtest::M(+[](Freer *x, symbol *, long, atom *) { free_victim(x); }),
                        "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace

// Imitates a table's data object with two methods that answer by writing through the caller's
// pointer. The handle given out is the stored one, not a copy of the table, so reader and test
// work on the same data.
kivclass *fake_tabledata()
{
    static kivclass *c = [] {
        kivclass *k = class_new("tabledata", nullptr, nullptr, sizeof(FakeTable), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](FakeTable *x, kiv_handle *h) { *h = x->data; }),
                        "gettabhandle", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](FakeTable *x, long *n) { *n = x->size; }), "getsize",
                        A_CANT, 0);
        class_register(gensym("objects_test_tables"), k);
        return k;
    }();
    return c;
}

object *freer(object *victim)
{
    auto *x = reinterpret_cast<Freer *>(object_alloc(freer_class()));
    x->victim = victim;
    return &x->ob;
}

// SetUp calls this before every test, so within one process the functions below run many times and
// have to tolerate repeated calls.
void init_classes()
{
    obj2_init();
    absval_initclass();
    accum_initclass();
    bag_initclass();
    change_initclass();
    integer_initclass();
    random_initclass();
    trigger_initclass();
    pack_initclass();
    unpack_initclass();
    bangbang_initclass();
    route_initclass();
    gate_initclass();
    switch_initclass();
    grab_initclass();
    send_initclass();
    receive_initclass();
    value_initclass();
    print_initclass();
    error_initclass();
    closebang_initclass();
    active_initclass();
    key_initclass();
    keyup_initclass();
    pvar_initclass();
    thispatcher_initclass();
    pcontrol_initclass();
    expr_initclass();
    ifthen_initclass();
    dictobj_initclass();
}

object *recorder(const char *name)
{
    auto *x = reinterpret_cast<Rx *>(object_alloc(rx_class()));
    // Names longer than 15 characters are cut, and the result is always terminated.
    std::snprintf(x->name, sizeof x->name, "%s", name);
    return &x->ob;
}

void Objects::SetUp()
{
    init_classes();
    g_log.clear();
}

void Objects::TearDown()
{
    // The cords go first, as a patcher removes them before its boxes.
    auto unplug = [](object *x) {
        for (outlet *o = x->outlets; o; o = o->next)
            while (object *r = outlet_get(o))
                outlet_rm(o, r);
    };
    // Both lists are disconnected completely before the first object is freed. Otherwise an outlet
    // could still refer to a receiver that no longer exists.
    for (object *x : senders_)
        unplug(x);
    for (object *x : made_)
        unplug(x);
    for (object *x : senders_)
        freeobject(x);
    // Goes backwards, so the recorders that watch added after an object are freed before it.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        freeobject(*it);
    g_log.clear();
}

object *Objects::make(const char *name, std::vector<atom> args)
{
    auto *x = static_cast<object *>(
        object_new_typed(gensym("box"), gensym(name), long(args.size()), args.data()));
    // A refused creation is not stored but is still returned, so a test can check for null.
    if (x)
        made_.push_back(x);
    return x;
}

// Hands an object over to the fixture, which frees it in TearDown; the test must not free it as
// well.
object *Objects::keep(void *x)
{
    if (x)
        made_.push_back(static_cast<object *>(x));
    return static_cast<object *>(x);
}

// Connects a new recorder to each outlet, named "o0", "o1" and so on in the order of the outlet
// list. Null passes through, so calls can be nested around a maker and checked afterwards.
object *Objects::watch(object *x)
{
    if (!x)
        return x;
    long i = 0;
    for (outlet *o = x->outlets; o; o = o->next, i++) {
        object *r = recorder(("o" + std::to_string(i)).c_str());
        made_.push_back(r);
        outlet_add(o, r);
    }
    return x;
}

// Creates a separate sender for every message and connects it to the object itself for inlet 0, or
// to the inlet record for a later one. The connection stays until TearDown, so an object used this
// way must not be freed earlier.
void *Objects::sender_out(object *x, long n)
{
    object *tx = object_alloc(tx_class());
    senders_.push_back(tx);
    outlet *o = outlet_new(tx, nullptr);
    object *to = n == 0 ? x : static_cast<object *>(inlet_nth(x, n));
    // A missing inlet fails the test but does not stop it: the outlet is returned unconnected and
    // the message goes nowhere.
    EXPECT_NE(to, nullptr) << "no inlet " << n;
    if (to)
        outlet_add(o, to);
    return o;
}

void Objects::send_int(object *x, atom_long v, long n)
{
    outlet_int(sender_out(x, n), v);
}
void Objects::send_float(object *x, double v, long n)
{
    outlet_float(sender_out(x, n), v);
}
void Objects::send_bang(object *x, long n)
{
    outlet_bang(sender_out(x, n));
}

void Objects::send_list(object *x, std::vector<atom> av, long n)
{
    // The count is passed as a short, so a list must stay within 32767 atoms.
    outlet_list(sender_out(x, n), gensym("list"), short(av.size()), av.data());
}

void Objects::send(object *x, const char *selector, std::vector<atom> av, long n)
{
    outlet_anything(sender_out(x, n), gensym(selector), short(av.size()), av.data());
}

void Objects::deliver(object *x, const Msg &m)
{
    std::string sel = m.selector;
    // Int and float go through their typed outlet calls. at(0) throws if the message has no atom,
    // and the value is read without checking the atom's type.
    if (sel == "int")
        send_int(x, m.av.at(0).value.integer, m.inlet);
    else if (sel == "float")
        send_float(x, m.av.at(0).value.real, m.inlet);
    else if (sel == "bang")
        send_bang(x, m.inlet);
    else if (sel == "list")
        send_list(x, m.av, m.inlet);
    else
        send(x, m.selector, m.av, m.inlet);
}

void Objects::run(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        std::string what = c.name + std::string(args_text(long(c.args.size()), c.args.data()));
        object *x = made(c.name, c.args);
        // A failed creation leaves the function, so the remaining cases are not run. A wrong log
        // further down is only reported, and the next case follows.
        ASSERT_NE(x, nullptr) << what;
        // Drops rows written during creation, so that the comparison covers the messages alone.
        take();
        for (const Msg &m : c.msgs)
            deliver(x, m);
        EXPECT_EQ(take(), c.expect) << what;
    }
}

void Objects::run_freed(const std::vector<FreeCase> &cases)
{
    for (const FreeCase &c : cases) {
        std::string what = c.name + std::string(args_text(long(c.args.size()), c.args.data()));
        // Copied because the makers take a pointer to non-const atoms, while the case itself is
        // const.
        std::vector<atom> args = c.args;
        void *made = c.maker ? c.maker(gensym(c.name), long(args.size()), args.data())
                             : object_new_typed(gensym("box"), gensym(c.name), long(args.size()),
                                                args.data());
        auto *x = static_cast<object *>(made);
        ASSERT_NE(x, nullptr) << what;
        // Taken before any message is sent. Afterwards it is the only way to ask whether the
        // object still exists without touching memory that may have been freed.
        weakref *alive = weakref_new(x);
        long i = 0;
        for (outlet *o = x->outlets; o; o = o->next, i++) {
            // Only the chosen outlet gets the freer. The others keep recorders, so any output
            // after the deletion adds a row and breaks the comparison.
            object *r = i == c.freer_at ? freer(x) : recorder(("o" + std::to_string(i)).c_str());
            made_.push_back(r);
            outlet_add(o, r);
        }
        take();
        // Straight to the object, or into the inlet record of a later
        // inlet (which goes with it): a cord from a sender would outlive
        // it, as only a patcher removes the cords of the boxes it frees.
        for (const Msg &m : c.msgs) {
            // The messages left over must not be sent once the object has been freed.
            if (!weakref_get(alive))
                break;
            auto *to = m.inlet > 0 ? static_cast<object *>(inlet_nth(x, m.inlet)) : x;
            ASSERT_NE(to, nullptr) << what << ": no inlet " << m.inlet;
            std::vector<atom> av = m.av;
            typedmess(to, gensym(m.selector), short(av.size()), av.data());
        }
        EXPECT_EQ(take(), c.expect) << what;
        // The object was never put in made_, so a survivor has to be freed here, after the failure
        // is reported.
        if (weakref_get(alive)) {
            ADD_FAILURE() << what << " outlived its output";
            freeobject(x);
        }
        weakref_free(alive);
    }
}

Log Objects::take()
{
    Log out;
    // The swap returns the rows and leaves the shared log empty in one step.
    out.swap(g_log);
    return out;
}

std::string Objects::assist(object *x, long kind, long index)
{
    // Starts out empty, so an object that writes no text yields an empty string. The two numbers
    // travel as pointer-sized arguments.
    char text[512] = "";
    object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(kind),
                  reinterpret_cast<void *>(index), text);
    return text;
}

namespace {

// The flag's address is what the hook gives out, so an object can change it directly and
// disabled() sees the result.
struct StandInPatcher {
    object ob;
    char disabled;
};

// Lives outside the class because the hooks are plain functions without access to a
// GuardedPatcher. Two instances alive at once would therefore share one list.
std::vector<GuardedPatcher::Banner> g_banners;

bool is_stand_in(object *p)
{
    return p && object_classname(p) == gensym("objects_test_patcher");
}

} // namespace

// The hook table is copied before any entry is replaced, so the destructor can put back the whole
// table.
GuardedPatcher::GuardedPatcher() : saved_(g_kiv_hooks)
{
    static kivclass *c = [] {
        kivclass *k = class_new("objects_test_patcher", nullptr, nullptr, sizeof(StandInPatcher),
                                nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    patcher_ = static_cast<object *>(object_alloc(c));
    g_kiv_hooks.jpatcher_get_toppatcher = [](object *p) { return is_stand_in(p) ? p : nullptr; };
    g_kiv_hooks.jpatcher_outletsdisabled = [](object *p) -> char * {
        return is_stand_in(p) ? &reinterpret_cast<StandInPatcher *>(p)->disabled : nullptr;
    };
    g_kiv_hooks.jpatcher_error_obtrusive_owner = [](object *, object *, const char *text,
                                                    object *listener, void *param, const char *,
                                                    const char *, long) {
        g_banners.push_back({text, listener, param});
    };
    g_banners.clear();
}

GuardedPatcher::~GuardedPatcher()
{
    // Runs before the hooks are restored, so listeners hear of the dismissal while the replaced
    // hooks are still in force.
    clear_banners();
    g_kiv_hooks = saved_;
}

object *GuardedPatcher::patcher() const
{
    return patcher_;
}

void GuardedPatcher::hold(object *x) const
{
    object_obex_store(x, gensym("#P"), patcher_);
}

bool GuardedPatcher::disabled() const
{
    return reinterpret_cast<StandInPatcher *>(patcher_)->disabled != 0;
}

const std::vector<GuardedPatcher::Banner> &GuardedPatcher::banners() const
{
    return g_banners;
}

void GuardedPatcher::clear_banners()
{
    std::vector<Banner> shown;
    // Moves the list aside first. A listener that raises a new banner while being told then adds
    // to the empty global list and does not disturb the loop.
    shown.swap(g_banners);
    for (const Banner &b : shown)
        object_method(b.listener, gensym("errordismissed"), b.param);
}

} // namespace objtest
