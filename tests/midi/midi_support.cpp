/*
 * Gives the MIDI tests fake drivers to put under the manager and receivers to catch what it passes
 * on. The driver methods write a line to a shared log or record what they were asked to send, and
 * a test reads copies of both under a lock. What a driver offers comes from a plan, which a test
 * fills after SetUp has cleared the old ones and before start registers the drivers and starts the
 * manager. Receivers attaches one object to each input binding and gathers their messages in one
 * list. SetUp and TearDown stop the manager and remove the preference files, so no test inherits
 * another's ports.
 */
#include "midi_support.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "kernel/through.h"

namespace miditest {
namespace {

// The driver structure must stay the first member: the same address is used as the allocated
// object, as the t_testdriver and as the sysmidi_driver inside it.
struct t_testdriver {
    sysmidi_driver d;
};

// Guards g_log and g_sent. The plans are read and written without it, so a test should change them
// only while no driver is using them.
std::mutex g_mutex;
std::vector<std::string> g_log;
std::vector<Sent> g_sent;
std::map<std::string, DriverPlan> g_plans;
// Both classes are kept once made. Clearing the manager's builtins does not reset these pointers,
// so a later test registers the same setup function and finds the class already there.
kivclass *g_testmidi = nullptr;
kivclass *g_default = nullptr;

// Takes g_mutex, which is not recursive, so it must not be called with that lock held.
void log(const std::string &line)
{
    std::lock_guard lock(g_mutex);
    g_log.push_back(line);
}

std::string name_of(t_testdriver *x)
{
    return x->d.name ? x->d.name->name : "";
}

void driver_send(object *, sysmidi_port *port, long count, long status, long data1, long data2)
{
    std::lock_guard lock(g_mutex);
    g_sent.push_back({port, count, status, data1, data2});
}

void *driver_new(symbol *s)
{
    kivclass *c = s == gensym("testmidi") ? g_testmidi : g_default;
    auto *x = reinterpret_cast<t_testdriver *>(object_alloc(c));
    if (!x)
        return nullptr;
    // The name has to be set here because driver_info and driver_setup look up their plan by it.
    // Without it name_of gives an empty string and they would find the wrong plan.
    x->d.name = s;
    x->d.send = driver_send;
    // A driver finds the manager through "#SM_DI" while it is made.
    log(gensym("#SM_DI")->thing ? "made with the manager" : "made without the manager");
    return x;
}

void *testmidi_new()
{
    return driver_new(gensym("testmidi"));
}

void *default_new()
{
    return driver_new(gensym("alsamidi"));
}

void driver_info(t_testdriver *x)
{
    // Indexing the map adds a default plan when the test set none, so an unplanned driver is no
    // error.
    x->d.available = g_plans[name_of(x)].available ? 1 : 0;
}

void driver_setup(t_testdriver *x, object *)
{
    log("setup");
    const DriverPlan &p = g_plans[name_of(x)];
    // Input ports are made before output ports, each group in the order of the plan. Every port
    // gets a fresh unique id.
    for (long input : {1L, 0L})
        for (const std::string &n : input ? p.inports : p.outports)
            sysmidi_createport(sysmidi_uniqueid(), nullptr, gensym(n.c_str()), &x->d.ob, input,
                               SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
}

void driver_openports(t_testdriver *)
{
    log("openports");
}

void driver_stop(t_testdriver *)
{
    log("stop");
}

void driver_portenable(t_testdriver *, sysmidi_port *port, long was)
{
    log("portenable " + std::string(port->name->name) + " " + std::to_string(was));
}

// Adds two symbols, the address md and the word "remember". When that line is later run as a
// message it reaches driver_remember, whose log entry shows that the saved text came back.
void driver_saveprefs(t_testdriver *, symbol *md, binbuf *b)
{
    // A driver's own line, addressed to itself.
    atom av[2];
    atom_setsym(&av[0], md);
    atom_setsym(&av[1], gensym("remember"));
    binbuf_insert(b, nullptr, 2, av);
}

void driver_remember(t_testdriver *)
{
    log("remember");
}

// Serves both createinport and createoutport, and the selector s decides the direction. The log
// line is written before the argument is checked, so a call without a name still leaves a trace,
// "createinport " with nothing after the space.
void driver_create(t_testdriver *x, symbol *s, long ac, atom *av)
{
    log(std::string(s->name) + " " + (ac > 0 && av[0].type == A_SYM ? av[0].value.sym->name : ""));
    if (ac < 1 || av[0].type != A_SYM)
        return;
    sysmidi_createport(sysmidi_uniqueid(), nullptr, av[0].value.sym, &x->d.ob,
                       s == gensym("createinport") ? 1 : 0, 7);
}

// The verdict goes back through the pointer: 1 lets the port be deleted and 0 refuses.
void driver_delete(t_testdriver *, sysmidi_port *port, long, int16_t *answer)
{
    log("delete " + std::string(port->name->name));
    // "keep" names a port that may not go.
    *answer = std::string(port->name->name) == "keep" ? 0 : 1;
}

void driver_hello(t_testdriver *, symbol *s, long ac, atom *)
{
    log(std::string(s->name) + " " + std::to_string(ac));
}

// Only a dynamic class gets the create and delete methods. Here "testmidi" has them and "alsamidi"
// does not, so tests can meet both kinds of driver.
kivclass *make_class(const char *name, method mnew, bool dynamic)
{
    kivclass *c = class_new(name, mnew, nullptr, long(sizeof(t_testdriver)), nullptr, 0);
    using kivtest::M;
    class_addmethod(c, M(driver_info), "mididriverinfo", A_CANT, 0);
    class_addmethod(c, M(driver_setup), "setup", A_CANT, 0);
    class_addmethod(c, M(driver_openports), "openports", 0);
    class_addmethod(c, M(driver_stop), "stop", 0);
    class_addmethod(c, M(driver_portenable), "portenable", A_CANT, 0);
    class_addmethod(c, M(driver_saveprefs), "saveprefs", A_CANT, 0);
    class_addmethod(c, M(driver_remember), "remember", 0);
    class_addmethod(c, M(driver_hello), "hello", A_GIMME, 0);
    if (dynamic) {
        class_addmethod(c, M(driver_create), "createinport", A_GIMME, 0);
        class_addmethod(c, M(driver_create), "createoutport", A_GIMME, 0);
        class_addmethod(c, M(driver_delete), "deleteinport", A_CANT, 0);
        class_addmethod(c, M(driver_delete), "deleteoutport", A_CANT, 0);
    }
    class_register(gensym("nobox"), c);
    return c;
}

void setup_testmidi()
{
    if (!g_testmidi)
        g_testmidi = make_class("testmidi", kivtest::M(testmidi_new), true);
}

void setup_default()
{
    if (!g_default)
        g_default = make_class("alsamidi", kivtest::M(default_new), false);
}

// ------------------------------------------------------------- receivers

struct t_receiver {
    // Must stay first: the bindings are given the address of ob, and receiver_input takes that
    // same address as the whole t_receiver.
    object ob;
    const char *binding;
    std::vector<Heard> *heard;
    std::mutex *mutex;
};

kivclass *g_receiver = nullptr;

// The first atom is the port. On a "##midiin_" binding three atoms mean port, pointer and length,
// and the bytes are copied out during the call. In any other case the atoms after the port become
// values, so port, 60, 100 is stored as {60, 100}.
void receiver_input(t_receiver *x, symbol *, long ac, atom *av)
{
    Heard h{x->binding, nullptr, {}, {}, 0.0};
    clock_getftime(&h.time);
    if (ac > 0 && av[0].type == A_OBJ)
        h.port = reinterpret_cast<sysmidi_port *>(av[0].value.obj);
    bool raw = std::string(x->binding).rfind("##midiin_", 0) == 0;
    if (raw && ac == 3 && av[1].type == A_OBJ && av[2].type == A_LONG) {
        auto *b = reinterpret_cast<unsigned char *>(av[1].value.obj);
        h.bytes.assign(b, b + av[2].value.integer);
    } else {
        for (long i = 1; i < ac; ++i)
            h.values.push_back(long(atom_getlong(&av[i])));
    }
    // The entry is built first and the lock held only for the append.
    std::lock_guard lock(*x->mutex);
    x->heard->push_back(std::move(h));
}

constexpr const char *kBindings[] = {
    "##stdin_notein##", "##stdin_polyin##", "##stdin_ctlin##",  "##stdin_pgmin##",
    "##stdin_touchin##", "##stdin_bendin##", "##midiin_rtin##", "##midiin_midiin##",
    "##midiin_sysexin##"};

std::vector<Heard> g_heard;
std::mutex g_heard_mutex;

} // namespace

// Creates the plan on first use. The reference stays good as more plans are added, until SetUp
// clears the map.
DriverPlan &plan(const std::string &driver)
{
    return g_plans[driver];
}

std::vector<std::string> driver_log()
{
    std::lock_guard lock(g_mutex);
    return g_log;
}

std::vector<Sent> sent()
{
    std::lock_guard lock(g_mutex);
    return g_sent;
}

void clear_driver_log()
{
    std::lock_guard lock(g_mutex);
    g_log.clear();
    g_sent.clear();
}

void register_drivers(bool with_default)
{
    sysmidi_register_builtin("testmidi", setup_testmidi);
    if (with_default)
        sysmidi_register_builtin("alsamidi", setup_default);
}

Receivers::Receivers(object *scheduler) : scheduler_(scheduler)
{
    if (!g_receiver) {
        g_receiver = class_new("miditest_receiver", nullptr, nullptr, long(sizeof(t_receiver)),
                               nullptr, 0);
        class_addmethod(g_receiver, kivtest::M(receiver_input), "input", A_GIMME, 0);
    }
    // The list is shared by all Receivers, so it is emptied before the first object is attached; a
    // message that arrives during the loop is kept.
    clear();
    for (const char *name : kBindings) {
        through *b = through_new(gensym(name));
        auto *r = reinterpret_cast<t_receiver *>(object_alloc(g_receiver));
        r->binding = name;
        r->heard = &g_heard;
        r->mutex = &g_heard_mutex;
        through_add(b, scheduler_, &r->ob);
        // The two vectors run in step: the destructor pairs binding i with receiver i.
        bindings_.push_back(b);
        receivers_.push_back(&r->ob);
    }
}

Receivers::~Receivers()
{
    for (size_t i = 0; i < bindings_.size(); ++i) {
        // The receiver leaves its binding before it is freed, so the binding cannot pass a message
        // to a dead object.
        through_rm(bindings_[i], scheduler_, receivers_[i]);
        through_detach(bindings_[i]);
        freeobject(receivers_[i]);
    }
}

std::vector<Heard> Receivers::heard() const
{
    std::lock_guard lock(g_heard_mutex);
    return g_heard;
}

// Filters a copy taken under the lock, so messages may keep arriving meanwhile.
std::vector<Heard> Receivers::heard(const std::string &binding) const
{
    std::vector<Heard> out;
    for (Heard &h : heard())
        if (h.binding == binding)
            out.push_back(h);
    return out;
}

void Receivers::clear()
{
    std::lock_guard lock(g_heard_mutex);
    g_heard.clear();
}

size_t Receivers::count() const
{
    std::lock_guard lock(g_heard_mutex);
    return g_heard.size();
}

std::string prefs_file(const std::string &driver)
{
    pathid prefs = 0;
    preferences_path(nullptr, 1, &prefs);
    char full[KIV_PATH_BUFSIZE] = "";
    path_toabsolutesystempath(prefs, ("midi@" + driver + ".txt").c_str(), full);
    return full;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

void MidiTest::SetUp()
{
    kivtest::start_kernel();
    // Stopping comes first because it may still call the drivers, and driver_stop writes to the
    // log. The log is cleared after that, and the preference files are removed last.
    sysmidi_stop();
    sysmidi_clear_builtins();
    g_plans.clear();
    clear_driver_log();
    for (const char *d : {"testmidi", "alsamidi"})
        std::remove(prefs_file(d).c_str());
}

void MidiTest::TearDown()
{
    sysmidi_stop();
    sysmidi_clear_builtins();
    for (const char *d : {"testmidi", "alsamidi"})
        std::remove(prefs_file(d).c_str());
}

// The plans must be filled before this call, since starting the manager can already ask the
// drivers about them.
void MidiTest::start(bool with_default)
{
    register_drivers(with_default);
    sysmidi_init();
}

// Polls until no packet is waiting. The bound of 10000 turns a queue that never empties into a
// failed check instead of a hang.
void poll_all(double time)
{
    for (int i = 0; i < 10000 && sysmidi_haspacket(); ++i)
        sched_takepoll(1, &time);
}

} // namespace miditest
