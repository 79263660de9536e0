// The MIDI manager: making and ending it, its drivers, the port lists and
// their lookups, and the preference files of the drivers.
#include "midi/sysmidi.h"
#include "midi/sysmidi_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>

#include "data/binbuf.h"
#include "data/dictionary.h"
#include "files/external.h"
#include "files/fileops.h"
#include "files/path.h"
#include "files/prefsfolder.h"
#include "files/textprefs.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"

namespace {

// Each port covers a block of 16 channels, so a port's channel offset is a multiple of 16: offsets
// run 0, 16, 32 and so on, up to kOffsetMax.
constexpr long kChannelsPerPort = 16;
// Letters a to z.
constexpr long kAbbrevMax = 26;
// The largest offset a 16-bit field holds that is a multiple of 16.
constexpr long kOffsetMax = 32752;
// The driver tried when "createinport" names none, and the only one whose
// older preference file is read.
constexpr const char *kDefaultDriver = "alsamidi";
constexpr const char *kOlderPrefs = "kivmidiprefs.txt";
constexpr const char *kDriverFolder = "mididrivers";
constexpr filetype kExternalType = 0x6b765854;   // 'kvXT'

// Set once by makeclass and left in place by sysmidi_stop, so a later sysmidi_init uses the same
// registered class again.
kivclass *s_class = nullptr;
// Stored with release order once the lists and state are complete, and set back to null by
// sysmidi_stop before anything is freed. A reader sees either null or a finished manager.
std::atomic<sysmidi *> s_manager{nullptr};
std::atomic<long> s_nextid{1};
// Non-null only while restoreprefs runs. keep_line and "createport" use it to tell a preference
// line from an ordinary message.
object *s_reading = nullptr;   // the driver whose preference file is read

// The name is also the class name: sysmidi_init runs setup and then asks trydriver for an object
// of that class.
struct builtin {
    std::string name;
    void (*setup)(void);
};
// The list is built on the first call, so a driver may register itself during static
// initialization, whatever order the source files are initialized in.
std::vector<builtin> &builtins()
{
    static std::vector<builtin> list;
    return list;
}

symbol *sym(const char *s)
{
    return gensym(s);
}

sysmidi_driver *as_driver(object *o)
{
    return reinterpret_cast<sysmidi_driver *>(o);
}

symbol *driver_name(object *driver)
{
    return driver ? as_driver(driver)->name : nullptr;
}

// Acquire load, paired with the release store in sysmidi_deletemarked, which clears the driver of
// a deleted port. Callers must expect null, because a retired port can still be held by someone.
object *port_driver(sysmidi_port *p)
{
    return std::atomic_ref<object *>(p->driver).load(std::memory_order_acquire);
}

// The elements of a list in order, taken under the list's lock: callers
// then call out (to drivers, to objects) without holding it.
template <typename T>
std::vector<T *> elements(_linklist *list)
{
    // The result is a snapshot that owns nothing. Its pointers stay valid after an element leaves
    // the list, since removed ports are kept in the retired list and drivers are freed only in
    // sysmidi_stop.
    std::vector<T *> out;
    linklist_funall(list, [](void *o, void *arg) -> long {
        static_cast<std::vector<T *> *>(arg)->push_back(static_cast<T *>(o));
        return 0;
    }, &out);
    return out;
}

std::vector<object *> drivers(sysmidi *x)
{
    return elements<object>(x->drivers);
}

bool has_method(object *o, symbol *s)
{
    return o && zgetfn(o, s) != nullptr;
}

// "innum" picks the input list; anything else the output list.
long is_input(symbol *list)
{
    return list == sym("innum") ? 1 : 0;
}

// Runs the test over a snapshot in list order, so when several ports match, the one appended
// earliest wins. Without a manager the answer is null.
template <typename Match>
sysmidi_port *first_port(long isinput, Match match)
{
    sysmidi *x = sysmidi_manager();
    if (!x)
        return nullptr;
    for (sysmidi_port *p : sysmidi_ports(x, isinput))
        if (match(p))
            return p;
    return nullptr;
}

// Defines the numbering behind sysmidi_indextoport and sysmidi_porttoindex: a port marked for
// deletion takes no index, and those after it move down by one.
std::vector<sysmidi_port *> unmarked(sysmidi *x, long isinput)
{
    std::vector<sysmidi_port *> out;
    for (sysmidi_port *p : sysmidi_ports(x, isinput))
        if (!p->marked)
            out.push_back(p);
    return out;
}

// 1 to 26 stand for the letters a to z; 0 is allowed and means no letter, which sysmidi_listinfo
// prints as a dash.
bool abbrev_ok(long v)
{
    return v >= 0 && v <= kAbbrevMax;
}

// 32 passes; 20 fails because it is not a multiple of 16, and 32768 fails because it would not fit
// the port's 16-bit field.
bool offset_ok(long v)
{
    return v >= 0 && v <= kOffsetMax && v % kChannelsPerPort == 0;
}

// ------------------------------------------------------- kept preference lines

void keep_line(sysmidi *x, bool input, symbol *port, symbol *selector, long ac, atom *av)
{
    // Outside a preference read nothing is kept, so an ordinary message naming an unknown port is
    // dropped without a word.
    if (!s_reading || !port)
        return;
    // The driver is recorded by name, which savedriverprefs later compares with the name of the
    // driver it is saving.
    sysmidi_keptline line{driver_name(s_reading), input, port, {}};
    // The selector goes first, then the arguments, so savedriverprefs only has to put #SM in front
    // to get the line back. For example, "portabbrev innum X 3" is kept as those four atoms.
    atom a;
    atom_setsym(&a, selector);
    line.atoms.push_back(a);
    line.atoms.insert(line.atoms.end(), av, av + ac);
    x->state->kept.push_back(std::move(line));
}

// -------------------------------------------------------------- the messages

void set_field(sysmidi *x, symbol *selector, sysmidi_port *p, long value, bool offset)
{
    // A value out of range leaves the port as it was. This test must come before the int16_t casts
    // below, which would otherwise cut a large value down to a wrong one.
    if (offset ? !offset_ok(value) : !abbrev_ok(value)) {
        error("sysmidi: %s: bad arguments", selector->name);
        return;
    }
    if (offset)
        std::atomic_ref<int16_t>(p->channeloffset).store(int16_t(value), std::memory_order_relaxed);
    else
        p->abbrev = int16_t(value);
    (void)x;
}

// "abbrev" / "offset": list, index among unmarked ports, value.
void by_index(sysmidi *x, symbol *selector, symbol *list, long index, long value, bool offset)
{
    if (!sysmidi_hasdriver())
        return;
    // An index past the last unmarked port, or below zero, finds nothing and is ignored silently.
    if (sysmidi_port *p = sysmidi_indextoport(index, is_input(list)))
        set_field(x, selector, p, value, offset);
}

// "portabbrev" / "portoffset": list, exact port name, value.
void by_name(sysmidi *x, symbol *selector, symbol *list, symbol *name, long value, bool offset)
{
    if (!sysmidi_hasdriver())
        return;
    long input = is_input(list);
    if (sysmidi_port *p = sysmidi_nametoport(name, input)) {
        set_field(x, selector, p, value, offset);
        return;
    }
    // The port does not exist now, so the message's arguments are put together again and offered
    // to keep_line. The value is not range-checked here; that happens in set_field when a later
    // read finds the port.
    atom av[3];
    atom_setsym(&av[0], list);
    atom_setsym(&av[1], name);
    atom_setlong(&av[2], value);
    keep_line(x, input != 0, name, selector, 3, av);
}

void sysmidi_abbrev(sysmidi *x, symbol *list, long index, long value)
{
    by_index(x, sym("abbrev"), list, index, value, false);
}

void sysmidi_offset(sysmidi *x, symbol *list, long index, long value)
{
    by_index(x, sym("offset"), list, index, value, true);
}

void sysmidi_portabbrev(sysmidi *x, symbol *list, symbol *name, long value)
{
    by_name(x, sym("portabbrev"), list, name, value, false);
}

void sysmidi_portoffset(sysmidi *x, symbol *list, symbol *name, long value)
{
    by_name(x, sym("portoffset"), list, name, value, true);
}

void sysmidi_portenable_msg(sysmidi *x, symbol *name, long flag, long output)
{
    if (!sysmidi_hasdriver())
        return;
    // The third argument counts the other way from the isinput used elsewhere: 0 is an input and
    // nonzero an output. savedriverprefs writes its portenable lines with the same convention.
    long input = output ? 0 : 1;
    if (sysmidi_port *p = sysmidi_nametoport(name, input)) {
        sysmidi_doportenable(p, flag);
        return;
    }
    atom av[3];
    atom_setsym(&av[0], name);
    atom_setlong(&av[1], flag);
    atom_setlong(&av[2], output);
    keep_line(x, input != 0, name, sym("portenable"), 3, av);
}

void enable_index(long index, long flag, long isinput)
{
    if (!sysmidi_hasdriver())
        return;
    if (sysmidi_port *p = sysmidi_indextoport(index, isinput))
        sysmidi_doportenable(p, flag);
}

void sysmidi_enable(sysmidi *, long index, long flag)
{
    enable_index(index, flag, 1);
}

void sysmidi_outenable(sysmidi *, long index, long flag)
{
    enable_index(index, flag, 0);
}

void sysmidi_autosetup(sysmidi *x)
{
    // Inputs and outputs are numbered apart. There is no setup window to
    // redraw yet.
    for (long input : {1L, 0L}) {
        // The first port gets letter 1 and offset 0, the third letter 3 and offset 32. The port at
        // i = 2047 reaches 16 * 2047 = 32752, and those after it share that offset because of the
        // clamp.
        long i = 0;
        for (sysmidi_port *p : sysmidi_ports(x, input)) {
            p->abbrev = int16_t(std::min(i + 1, long(INT16_MAX)));
            std::atomic_ref<int16_t>(p->channeloffset)
                .store(int16_t(std::min(kChannelsPerPort * i, kOffsetMax)), std::memory_order_relaxed);
            ++i;
        }
    }
}

void sysmidi_revert(sysmidi *)
{
    post("sysmidi: revert");
}

void send_all(sysmidi *x, const char *selector)
{
    // Drivers without the method are passed over, so a driver may leave out any of the messages
    // sent this way. The snapshot lets a driver call back into the manager meanwhile.
    symbol *s = sym(selector);
    for (object *d : drivers(x))
        if (has_method(d, s))
            object_method(d, s);
}

void sysmidi_systemsetup(sysmidi *x)
{
    send_all(x, "setupdialog");
}

void sysmidi_nothing(sysmidi *) {}

long sysmidi_notify(sysmidi *)
{
    return 0;
}

void open_setup(void *, symbol *, short, atom *)
{
    // The MIDI Setup window comes with the MIDI objects; until then there
    // is nothing to open.
}

void sysmidi_open(sysmidi *)
{
    defer_low(nullptr, kiv::as_method(open_setup), nullptr, 0, nullptr);
}

void sysmidi_driverselect(sysmidi *, symbol *) {}

object *find_driver(sysmidi *x, symbol *name)
{
    // The comparison ignores case, and the first driver in list order wins. The name passed in
    // must not be null; a driver without a name is skipped.
    for (object *d : drivers(x))
        if (symbol *n = driver_name(d); n && strcasecmp(n->name, name->name) == 0)
            return d;
    return nullptr;
}

// "createinport" / "createoutport": port name, optional driver name.
void sysmidi_createinport(sysmidi *x, symbol *s, long ac, atom *av)
{
    if (ac < 1) {
        error("sysmidi: %s: missing arguments", s->name);
        return;
    }
    if (av[0].type != A_SYM) {
        error("sysmidi: %s: bad arguments", s->name);
        return;
    }
    symbol *name = av[0].value.sym;
    // Both create messages arrive here, and the selector alone tells the direction. Symbols are
    // unique per string, so comparing pointers is enough.
    long input = s == sym("createinport") ? 1 : 0;
    // Only ports of the same direction are searched, so an input and an output may share a name.
    if (sysmidi_nametoport(name, input)) {
        error("sysmidi: %s: port %s already exists", s->name, name->name);
        return;
    }
    // A missing second argument, or one that is not a symbol, selects the default driver.
    symbol *dname = (ac > 1 && av[1].type == A_SYM) ? av[1].value.sym : sym(kDefaultDriver);
    object *d = find_driver(x, dname);
    if (!d) {
        error("sysmidi: %s: no driver %s", s->name, dname->name);
        return;
    }
    if (!has_method(d, s)) {
        error("sysmidi: %s: %s does not support dynamic port creation", s->name,
              driver_name(d)->name);
        return;
    }
    // The driver gets the same selector with all the atoms, the port name first. Making the port
    // is its job, by way of sysmidi_createport.
    typedmess(d, s, short(ac), av);
}

// "deleteinport" / "deleteoutport": port name.
void sysmidi_deleteinport(sysmidi *, symbol *s, long ac, atom *av)
{
    if (ac < 1) {
        error("sysmidi: %s: missing arguments", s->name);
        return;
    }
    if (av[0].type != A_SYM) {
        error("sysmidi: %s: bad arguments", s->name);
        return;
    }
    long input = s == sym("deleteinport") ? 1 : 0;
    sysmidi_port *p = sysmidi_nametoport(av[0].value.sym, input);
    if (!p) {
        error("sysmidi: %s: no port %s", s->name, av[0].value.sym->name);
        return;
    }
    object *d = port_driver(p);
    if (!has_method(d, s)) {
        error("sysmidi: %s: driver doesn't delete ports", s->name);
        return;
    }
    // The driver replies through this variable: nonzero means the port may go. It starts at 0, so
    // a driver that leaves it alone refuses the deletion.
    int16_t answer = 0;
    object_method(d, s, p, reinterpret_cast<void *>(input), &answer);
    if (!answer) {
        error("sysmidi: %s: port %s cannot be deleted", s->name, p->name->name);
        return;
    }
    // Marking comes first because sysmidi_deletemarked finds its work by the mark. It also removes
    // any other port of this direction that is already marked.
    p->marked = 1;
    sysmidi_deletemarked(input);
}

// "createport": list, port name. Read from a driver's preference file, it
// asks that driver to make the port again.
void sysmidi_createport_msg(sysmidi *x, symbol *list, symbol *name)
{
    // Outside a preference read there is no driver to ask, and the message does nothing.
    object *d = s_reading;
    if (!d)
        return;
    long input = is_input(list);
    if (sysmidi_nametoport(name, input))
        return;
    symbol *s = sym(input ? "createinport" : "createoutport");
    atom a;
    atom_setsym(&a, name);
    if (has_method(d, s))
        typedmess(d, s, 1, &a);
    // The driver returns no result, so success is judged by whether the port now exists. If it
    // does not, the line is kept and written out again at the next save.
    if (!sysmidi_nametoport(name, input)) {
        atom av[2];
        atom_setsym(&av[0], list);
        atom_setsym(&av[1], name);
        keep_line(x, input != 0, name, sym("createport"), 2, av);
    }
}

// Gives typedmess the signature that defer calls, with the driver as the target.
void typed_to_driver(void *target, symbol *s, short ac, atom *av)
{
    typedmess(static_cast<object *>(target), s, ac, av);
}

// "driver": a selector and its atoms for every driver that answers it.
void sysmidi_driver_msg(sysmidi *x, symbol *, long ac, atom *av)
{
    if (ac < 1)
        return;
    if (av[0].type != A_SYM) {
        error("sysmidi_driver: bad message");
        return;
    }
    // Ports are opened before the message is passed on; sysmidi_openports does this only the first
    // time.
    sysmidi_openports();
    symbol *s = av[0].value.sym;
    // The first atom has become the selector, so the driver receives the remaining ac - 1 atoms,
    // starting at av + 1.
    for (object *d : drivers(x))
        if (has_method(d, s))
            defer(d, kiv::as_method(typed_to_driver), s, short(ac - 1), av + 1);
}

// "inportinfo" / "outportinfo": port name, receiver name.
void sysmidi_portinfo(sysmidi *, symbol *s, symbol *name, symbol *receiver)
{
    long input = s == sym("inportinfo") ? 1 : 0;
    sysmidi_port *p = sysmidi_nametoport(name, input);
    if (!p) {
        error("sysmidi: %s: no port %s", s->name, name->name);
        return;
    }
    // The receiver gets one "infolist" message whose order is fixed: port name, driver name, id,
    // letter number, channel offset, enabled, created on request.
    atom av[7];
    symbol *dn = driver_name(port_driver(p));
    atom_setsym(&av[0], p->name);
    atom_setsym(&av[1], dn ? dn : sym(""));
    atom_setlong(&av[2], p->id);
    atom_setlong(&av[3], p->abbrev);
    atom_setlong(&av[4], p->channeloffset);
    atom_setlong(&av[5], p->enabled);
    atom_setlong(&av[6], p->createdonrequest);
    // The receiver is a symbol; when nothing is bound to it, the answer is dropped.
    if (receiver && receiver->thing)
        typedmess(static_cast<object *>(receiver->thing), sym("infolist"), 7, av);
}

// This method is registered with typed arguments and receives no selector, so the wrapper supplies
// the one sysmidi_portinfo uses to choose the direction.
void sysmidi_inportinfo(sysmidi *x, symbol *name, symbol *receiver)
{
    sysmidi_portinfo(x, sym("inportinfo"), name, receiver);
}

void sysmidi_outportinfo(sysmidi *x, symbol *name, symbol *receiver)
{
    sysmidi_portinfo(x, sym("outportinfo"), name, receiver);
}

// Returns the manager's live list, not a copy. It belongs to the manager and goes away in
// sysmidi_stop.
_linklist *sysmidi_getinports(sysmidi *x)
{
    return x->inports;
}

_linklist *sysmidi_getoutports(sysmidi *x)
{
    return x->outports;
}

// ------------------------------------------------------------- the drivers

std::string prefs_name(object *driver)
{
    symbol *n = driver_name(driver);
    return std::string("midi@") + (n ? n->name : "") + ".txt";
}

void restoreprefs(object *driver)
{
    // While the file is read, #MD stands for this driver, so lines addressed to #MD reach it. The
    // earlier binding is put back at the end.
    symbol *md = sym("#MD");
    void *was = md->thing;
    md->thing = driver;
    s_reading = driver;
    std::string name = prefs_name(driver);
    // The older file is tried only when the default driver's own file could not be read, so it
    // never overrides newer settings.
    if (textpreferences_read(name.c_str(), 0, 0) != 0 && driver_name(driver) == sym(kDefaultDriver))
        textpreferences_read(kOlderPrefs, 0, 0);
    s_reading = nullptr;
    md->thing = was;
}

void sysmidi_adddriver(sysmidi *x, symbol *, object *driver)
{
    if (!driver)
        return;
    // The order matters. Setup lets the driver make its ports first, so that preference lines can
    // find them. The driver must be in the list before restoreprefs, because the port messages do
    // nothing while sysmidi_hasdriver reports no driver. From the append on, the manager owns the
    // driver and frees it in sysmidi_stop.
    object_method(driver, sym("setup"), x);
    linklist_append(x->drivers, driver);
    restoreprefs(driver);
}

// Makes one driver of the class (loaded first by the caller); keeps it
// when it says it can run.
bool trydriver(sysmidi *x, symbol *classname)
{
    // #SM_DI points at the manager only while the object is being made, so that the driver's
    // constructor can find it.
    symbol *di = sym("#SM_DI");
    di->thing = x;
    auto *d = static_cast<object *>(object_new(sym("nobox"), classname));
    di->thing = nullptr;
    if (!d)
        return false;
    symbol *info = sym("mididriverinfo");
    if (!has_method(d, info)) {
        object_free(d);
        return false;
    }
    // This call lets the driver fill in its available field, which is read straight afterwards. A
    // driver that reports itself unavailable is freed before it is ever set up or listed.
    object_method(d, info);
    if (!as_driver(d)->available) {
        object_free(d);
        return false;
    }
    sysmidi_adddriver(x, nullptr, d);
    return true;
}

// The shared objects of the application's own "mididrivers" folder, never
// the search path's user folders.
void load_driver_folder(sysmidi *x)
{
    pathid folder = 0;
    pathid app = path_getapppath();
    if (!app || preferences_subpath(kDriverFolder, app, 0, &folder) != 0)
        return;
    folderstate *fs = path_openfolder(folder);
    if (!fs)
        return;
    // The names are collected and the folder closed before anything is loaded, so no driver code
    // runs in the middle of the folder walk.
    std::vector<std::string> files;
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (path_foldernextfile(fs, &type, name, 0))
        if (type == kExternalType)
            files.emplace_back(name);
    path_closefolder(fs);
    for (const std::string &file : files) {
        // The class name is the file name up to its last dot: "foo.so" gives "foo". A name without
        // a dot is used whole.
        std::string cls = file.substr(0, file.rfind('.'));
        if (external_load(file.c_str(), folder, sym(cls.c_str())) == 0)
            trydriver(x, sym(cls.c_str()));
    }
}

// --------------------------------------------------------- preference files

void add_line(binbuf *b, std::initializer_list<atom> atoms)
{
    std::vector<atom> v(atoms);
    binbuf_insert(b, nullptr, long(v.size()), v.data());
}

atom A(symbol *s)
{
    atom a;
    atom_setsym(&a, s);
    return a;
}

atom A(long v)
{
    atom a;
    atom_setlong(&a, v);
    return a;
}

// Filled by sysmidi_deletemarked. Without this test, a port whose old lines were kept, and which
// then appeared and was deleted, would come back through those lines. Direction is part of the
// key, since an input and an output may share a name.
bool deleted_this_run(sysmidi *x, bool input, symbol *name)
{
    auto &d = x->state->deleted;
    return std::find(d.begin(), d.end(), std::make_pair(input, name)) != d.end();
}

void savedriverprefs(sysmidi *x, object *driver)
{
    pathid prefs = 0;
    // Without a preferences folder nothing is saved; the folder found here serves only as that
    // test.
    if (preferences_path(nullptr, 0, &prefs) != 0)
        return;
    binbuf *b = textpreferences_open();
    if (!b)
        return;
    symbol *sm = sym("#SM");
    add_line(b, {A(sym("kiv")), A(sym("midi")), A(sym("driverselect")), A(sym(""))});
    for (long input : {1L, 0L}) {
        symbol *list = sym(input ? "innum" : "outnum");
        for (sysmidi_port *p : sysmidi_ports(x, input)) {
            // Each driver has its own file, so ports of other drivers are skipped, as are those
            // made without SYSMIDI_PORT_SAVED.
            if (port_driver(p) != driver || !p->saveprefs)
                continue;
            // This line must come before the port's settings: on reading, "createport" makes the
            // port, and the lines after it can then find it by name.
            if (p->createdonrequest)
                add_line(b, {A(sm), A(sym("createport")), A(list), A(p->name)});
            add_line(b, {A(sm), A(sym("portabbrev")), A(list), A(p->name), A(long(p->abbrev))});
            add_line(b, {A(sm), A(sym("portoffset")), A(list), A(p->name), A(long(p->channeloffset))});
            // The last atom is the output flag, 0 for an input and 1 for an output, as
            // sysmidi_portenable_msg expects.
            add_line(b, {A(sm), A(sym("portenable")), A(p->name), A(long(p->enabled)), A(input ? 0L : 1L)});
        }
        // Settings of ports this run never saw, as they were read.
        for (const sysmidi_keptline &k : x->state->kept) {
            // A kept line is written only for its own driver and direction, and only while the
            // port is absent. A port that exists has just had its current settings written above.
            if (k.driver != driver_name(driver) || k.input != (input != 0) ||
                sysmidi_nametoport(k.port, input) || deleted_this_run(x, k.input, k.port))
                continue;
            std::vector<atom> line{A(sm)};
            line.insert(line.end(), k.atoms.begin(), k.atoms.end());
            binbuf_insert(b, nullptr, long(line.size()), line.data());
        }
    }
    // The driver adds its own lines to the same buffer. It is given #MD as the name to address
    // them to, which restoreprefs binds to the driver on reading.
    if (has_method(driver, sym("saveprefs")))
        object_method(driver, sym("saveprefs"), sym("#MD"), b);
    std::string name = prefs_name(driver);
    textpreferences_close(b, name.c_str(), 0);
}

void free_port(sysmidi_port *p)
{
    sysmem_freeptr(p);
}

void makeclass()
{
    if (s_class)
        return;
    kivclass *c = class_new("sysmidi", nullptr, nullptr, long(sizeof(sysmidi)), nullptr, 0);
    if (!c)
        return;
    // Wraps as_method so that each handler's own function type is deduced.
    auto M = [](auto f) { return kiv::as_method(f); };
    class_addmethod(c, M(sysmidi_notify), "notify", A_CANT, 0);
    class_addmethod(c, M(sysmidi_autosetup), "autosetup", 0);
    class_addmethod(c, M(sysmidi_revert), "revert", 0);
    class_addmethod(c, M(sysmidi_systemsetup), "systemsetup", 0);
    class_addmethod(c, M(sysmidi_nothing), "pclose", A_CANT, 0);
    class_addmethod(c, M(sysmidi_open), "open", 0);
    class_addmethod(c, M(sysmidi_abbrev), "abbrev", A_SYM, A_LONG, A_LONG, 0);
    class_addmethod(c, M(sysmidi_offset), "offset", A_SYM, A_LONG, A_LONG, 0);
    class_addmethod(c, M(sysmidi_portabbrev), "portabbrev", A_SYM, A_SYM, A_LONG, 0);
    class_addmethod(c, M(sysmidi_portoffset), "portoffset", A_SYM, A_SYM, A_LONG, 0);
    class_addmethod(c, M(sysmidi_portenable_msg), "portenable", A_SYM, A_LONG, A_DEFLONG, 0);
    class_addmethod(c, M(sysmidi_enable), "enable", A_LONG, A_LONG, 0);
    class_addmethod(c, M(sysmidi_outenable), "outenable", A_LONG, A_LONG, 0);
    class_addmethod(c, M(sysmidi_driverselect), "driverselect", A_DEFSYM, 0);
    class_addmethod(c, M(sysmidi_createinport), "createinport", A_GIMME, 0);
    class_addmethod(c, M(sysmidi_createinport), "createoutport", A_GIMME, 0);
    class_addmethod(c, M(sysmidi_deleteinport), "deleteinport", A_GIMME, 0);
    class_addmethod(c, M(sysmidi_deleteinport), "deleteoutport", A_GIMME, 0);
    class_addmethod(c, M(sysmidi_createport_msg), "createport", A_SYM, A_SYM, 0);
    class_addmethod(c, M(sysmidi_driver_msg), "driver", A_GIMME, 0);
    class_addmethod(c, M(sysmidi_inportinfo), "inportinfo", A_SYM, A_SYM, 0);
    class_addmethod(c, M(sysmidi_outportinfo), "outportinfo", A_SYM, A_SYM, 0);
    class_addmethod(c, M(sysmidi_getinports), "getinports", A_CANT, 0);
    class_addmethod(c, M(sysmidi_getoutports), "getoutports", A_CANT, 0);
    class_addmethod(c, M(sysmidi_adddriver), "adddriver", A_CANT, 0);
    class_register(sym("nobox"), c);
    s_class = c;
}

// Walks the boxes of one patcher (subpatchers come through the walk
// itself) and tells each object that has the message.
struct deleted_port {
    symbol *selector;
    sysmidi_port *port;
    // Everyone already notified in the patcher walk. sysmidi_deletemarked checks it so that no
    // client hears of the same port twice.
    std::vector<object *> told;
};

// Guards the client list. It must not be held while an object is being told: the object may free
// itself or another and call sysmidi_removeclient, which would deadlock on this non-recursive
// mutex.
std::mutex s_clients_mutex;
std::vector<object *> &clients()
{
    static std::vector<object *> list;
    return list;
}

bool is_client(object *x)
{
    std::lock_guard lock(s_clients_mutex);
    return std::find(clients().begin(), clients().end(), x) != clients().end();
}

long tell_object(void *arg, object *obj)
{
    auto *d = static_cast<deleted_port *>(arg);
    if (has_method(obj, d->selector)) {
        // Recorded before the call, since the object might not survive it. Afterwards the pointer
        // is only compared, not followed.
        d->told.push_back(obj);
        object_method(obj, d->selector, d->port);
    }
    return 0;
}

long tell_patcher(void *patcher, void *arg)
{
    jpatcher_iterate(static_cast<object *>(patcher), tell_object, arg, JPATCHER_ITERATE_NOEMPTY,
                     nullptr);
    return 0;
}

} // namespace

sysmidi *sysmidi_manager()
{
    return s_manager.load(std::memory_order_acquire);
}

std::vector<sysmidi_port *> sysmidi_ports(sysmidi *x, long isinput)
{
    return x ? elements<sysmidi_port>(sysmidi_list(x, isinput)) : std::vector<sysmidi_port *>{};
}

object *sysmidi_reading_driver()
{
    return s_reading;
}

void sysmidi_addclient(object *x)
{
    std::lock_guard lock(s_clients_mutex);
    // Duplicates are not checked for; sysmidi_removeclient drops every copy. A client must remove
    // itself before it is freed, or sysmidi_deletemarked would call a dead object.
    clients().push_back(x);
}

void sysmidi_removeclient(object *x)
{
    std::lock_guard lock(s_clients_mutex);
    auto &v = clients();
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

void sysmidi_countdrop()
{
    if (sysmidi *x = sysmidi_manager())
        x->drops.fetch_add(1);
}

extern "C" {

void sysmidi_register_builtin(const char *name, void (*setup)(void))
{
    if (!name || !setup)
        return;
    // Registering a name again replaces its setup function and keeps its place in the order.
    // Drivers are made from this list only in sysmidi_init, so a later registration waits for the
    // next one.
    for (builtin &b : builtins())
        if (b.name == name) {
            b.setup = setup;
            return;
        }
    builtins().push_back({name, setup});
}

void sysmidi_clear_builtins(void)
{
    builtins().clear();
}

void sysmidi_init(void)
{
    if (sysmidi_manager())
        return;
    for (const char *s : {"sysmidi", "#SM", "#MD", "#SM_DI", "mididriverinfo", "innum", "createinport"})
        gensym(s);
    makeclass();
    if (!s_class)
        return;
    auto *x = reinterpret_cast<sysmidi *>(object_alloc(s_class));
    if (!x)
        return;
    // object_alloc gives raw memory and runs no C++ constructors, so the atomics are constructed
    // in place before anyone uses them.
    new (&x->readpos) std::atomic<long>(0);
    new (&x->writepos) std::atomic<long>(0);
    new (&x->drops) std::atomic<long>(0);
    x->inchans = x->outchans = int16_t(kChannelsPerPort);
    x->drivers = linklist_new();
    x->inports = linklist_new();
    x->outports = linklist_new();
    x->state = new (std::nothrow) sysmidi_state;
    // The tests stop at the first failure, so any of the pieces may be missing in the cleanup
    // below. That is why each list is checked there, and sysmidi_ring_free may run for a ring that
    // was never made.
    if (!x->drivers || !x->inports || !x->outports || !x->state || !sysmidi_ring_make(x)) {
        for (_linklist *l : {x->drivers, x->inports, x->outports})
            if (l)
                linklist_chuck(l);
        delete x->state;
        sysmidi_ring_free(x);
        object_free(x);
        error("sysmidi: out of memory");
        return;
    }
    // The lists hold their elements as plain data and do not manage them; sysmidi_stop frees the
    // ports and drivers itself.
    linklist_flags(x->drivers, LINKLIST_FLAG_DATA);
    linklist_flags(x->inports, LINKLIST_FLAG_DATA);
    linklist_flags(x->outports, LINKLIST_FLAG_DATA);
    s_nextid.store(1);
    // Both #SM and s_manager must be set before any driver is made: preference lines are addressed
    // to #SM, and sysmidi_createport returns null without a manager.
    sym("#SM")->thing = x;
    s_manager.store(x, std::memory_order_release);

    // Loops over a copy, because a setup function may register another driver and so reallocate
    // the original vector.
    for (const builtin &b : std::vector<builtin>(builtins())) {
        b.setup();
        trydriver(x, sym(b.name.c_str()));
    }
    load_driver_folder(x);
    if (linklist_getsize(x->drivers) == 0) {
        error("No midi driver folder or default driver");
        return;
    }
    // Sixteen channels per port, so three inputs give 48. The sum is capped to fit the 16-bit
    // field.
    x->inchans = int16_t(std::min(sysmidi_inchans(), long(INT16_MAX)));
    x->outchans = int16_t(std::min(sysmidi_outchans(), long(INT16_MAX)));
}

void sysmidi_stop(void)
{
    sysmidi *x = sysmidi_manager();
    if (!x)
        return;
    // This snapshot is used to the end of the function, so the same drivers that are saved are
    // also freed.
    std::vector<object *> list = drivers(x);
    // Saving comes first, while the ports exist and the manager is still published:
    // savedriverprefs looks ports up through sysmidi_manager.
    for (object *d : list)
        savedriverprefs(x, d);
    send_all(x, "stop");
    // From here on the lookups find no manager and return empty answers, so nothing new can reach
    // the ports about to be freed. The code below works through x alone.
    s_manager.store(nullptr, std::memory_order_release);
    if (sym("#SM")->thing == x)
        sym("#SM")->thing = nullptr;
    for (long input : {1L, 0L})
        for (sysmidi_port *p : sysmidi_ports(x, input))
            free_port(p);
    // Ports deleted during the run were kept for holders of old pointers; this is where their
    // memory finally goes.
    for (sysmidi_port *p : x->state->retired)
        free_port(p);
    // Drivers are freed after their ports, so a driver's free method must not touch a port any
    // more.
    for (object *d : list)
        object_free(d);
    for (_linklist *l : {x->drivers, x->inports, x->outports})
        linklist_chuck(l);
    delete x->state;
    sysmidi_ring_free(x);
    object_free(x);
}

object *sysmidi_getinstance(void)
{
    return reinterpret_cast<object *>(sysmidi_manager());
}

long sysmidi_hasdriver(void)
{
    sysmidi *x = sysmidi_manager();
    return x && linklist_getsize(x->drivers) > 0 ? 1 : 0;
}

long sysmidi_usingdriver(void)
{
    return sysmidi_hasdriver();
}

void sysmidi_openports(void)
{
    sysmidi *x = sysmidi_manager();
    if (!x || x->portsopened)
        return;
    // Set before the drivers are called, so a driver that comes back here during "openports" does
    // not start a second round.
    x->portsopened = 1;
    send_all(x, "openports");
}

sysmidi_port *sysmidi_createport(long id, void *refnum, symbol *name, object *driver, long isinput,
                                 long flags)
{
    sysmidi *x = sysmidi_manager();
    if (!x)
        return nullptr;
    // The memory is cleared, so the letter, channel offset, mark and data1 all start at zero. The
    // name is not checked for duplicates; callers that care must look it up first.
    auto *p = static_cast<sysmidi_port *>(sysmem_newptrclear(long(sizeof(sysmidi_port))));
    if (!p)
        return nullptr;
    p->name = name;
    p->driver = driver;
    p->refnum = refnum;
    p->id = id;
    p->enabled = (flags & SYSMIDI_PORT_ENABLED) ? 1 : 0;
    p->createdonrequest = (flags & SYSMIDI_PORT_ONREQUEST) ? 1 : 0;
    p->saveprefs = (flags & SYSMIDI_PORT_SAVED) ? 1 : 0;
    // Appended last, when the fields are filled in, because another thread may take a snapshot of
    // the list at any moment. The manager owns the port from here.
    linklist_append(sysmidi_list(x, isinput), p);
    return p;
}

void sysmidi_deletemarked(long isinput)
{
    sysmidi *x = sysmidi_manager();
    if (!x)
        return;
    // The search starts afresh after each port, since the objects told may mark or delete further
    // ports. Marks set along the way are therefore handled too.
    for (;;) {
        sysmidi_port *p = first_port(isinput, [](sysmidi_port *q) { return q->marked != 0; });
        if (!p)
            return;
        // Taken off the list before anyone is told, so an object that looks for a replacement port
        // cannot find this one again. The port itself is not freed here.
        linklist_chuckobject(sysmidi_list(x, isinput), p);
        x->state->deleted.emplace_back(isinput != 0, p->name);
        deleted_port d{sym(isinput ? "inportdeleted" : "outportdeleted"), p, {}};
        patcher_eachdo(tell_patcher, &d);
        // Then the MIDI boxes the windows did not reach (patchers loaded
        // without one); one told may free another, so each is looked up
        // again before it is told.
        std::vector<object *> rest;
        {
            std::lock_guard lock(s_clients_mutex);
            rest = clients();
        }
        for (object *o : rest)
            if (std::find(d.told.begin(), d.told.end(), o) == d.told.end() && is_client(o))
                tell_object(&d, o);
        // The driver is cleared only after everyone has been told, so they can still ask which
        // driver it was. After this, sysmidi_sendbytes on an old pointer does nothing.
        std::atomic_ref<object *>(p->driver).store(nullptr, std::memory_order_release);
        // Another thread or a snapshot may still hold the pointer, so the memory is kept until
        // sysmidi_stop.
        x->state->retired.push_back(p);
    }
}

sysmidi_port *sysmidi_idtoport(long id, long isinput)
{
    return first_port(isinput, [id](sysmidi_port *p) { return p->id == id; });
}

sysmidi_port *sysmidi_data1toport(void *data1, long isinput)
{
    return first_port(isinput, [data1](sysmidi_port *p) { return p->data1 == data1; });
}

sysmidi_port *sysmidi_nametoport(symbol *name, long isinput)
{
    return sysmidi_nametoport_flags(name, isinput, 0);
}

sysmidi_port *sysmidi_nametoport_flags(symbol *name, long isinput, long substring)
{
    if (!name)
        return nullptr;
    // The exact search compares symbol pointers and also sees marked ports. The substring search
    // below is case-sensitive and skips marked ones.
    if (!substring)
        return first_port(isinput, [name](sysmidi_port *p) { return p->name == name; });
    return first_port(isinput, [name](sysmidi_port *p) {
        return !p->marked && p->name && std::strstr(p->name->name, name->name);
    });
}

sysmidi_port *sysmidi_abbrevtoport(long abbrev, long isinput)
{
    return first_port(isinput, [abbrev](sysmidi_port *p) { return p->abbrev == abbrev; });
}

sysmidi_port *sysmidi_offsettoport(long offset, long isinput)
{
    return first_port(isinput, [offset](sysmidi_port *p) { return p->channeloffset == offset; });
}

sysmidi_port *sysmidi_indextoport(long index, long isinput)
{
    std::vector<sysmidi_port *> v = unmarked(sysmidi_manager(), isinput);
    return index >= 0 && index < long(v.size()) ? v[size_t(index)] : nullptr;
}

long sysmidi_porttoindex(sysmidi_port *port, long isinput)
{
    std::vector<sysmidi_port *> v = unmarked(sysmidi_manager(), isinput);
    auto it = std::find(v.begin(), v.end(), port);
    // The inverse of sysmidi_indextoport; -1 means the port is marked, no longer listed, or of the
    // other direction.
    return it == v.end() ? -1 : long(it - v.begin());
}

symbol *sysmidi_indextoname(long index, long isinput)
{
    std::vector<sysmidi_port *> v = sysmidi_ports(sysmidi_manager(), isinput);
    return index >= 0 && index < long(v.size()) ? v[size_t(index)]->name : nullptr;
}

long sysmidi_idtooffset(long id, long isinput)
{
    sysmidi_port *p = sysmidi_idtoport(id, isinput);
    // 0 is also the offset of a real first port, so this answer cannot tell an unknown id from
    // offset 0.
    return p ? p->channeloffset : 0;
}

long sysmidi_parseport(symbol *name, long isinput, long *abbrev, long *found)
{
    long a = 0, f = 0, result = 0;
    sysmidi *x = sysmidi_manager();
    if (x && name) {
        std::vector<sysmidi_port *> v = sysmidi_ports(x, isinput);
        // An exact port name wins over a letter, so a port actually named "c" is found by its name
        // first. Otherwise "c" becomes 99 - 96 = 3 and picks the port with that abbreviation.
        if (sysmidi_port *p = sysmidi_nametoport(name, isinput)) {
            a = p->abbrev;
            f = 1;
            result = p->id;
        } else if (std::strlen(name->name) == 1 &&
                   (p = sysmidi_abbrevtoport((unsigned char)name->name[0] - 96, isinput))) {
            a = (unsigned char)name->name[0] - 96;
            f = 1;
            result = p->id;
        } else {
            // Falls back to the first port's id, or -1 when there are no ports. The found flag
            // stays 0, which is how a caller tells this default from a real match.
            result = v.empty() ? -1 : v.front()->id;
        }
    }
    if (abbrev)
        *abbrev = a;
    if (found)
        *found = f;
    return result;
}

long sysmidi_uniqueid(void)
{
    // Numbering starts at 1 again with each sysmidi_init; the atomic add gives two threads
    // different ids.
    return s_nextid.fetch_add(1);
}

void sysmidi_iterate(void (*fn)(sysmidi_port *port, void *arg), void *arg, long isinput)
{
    if (!fn)
        return;
    // Works on a snapshot, so fn may create or delete ports; one deleted meanwhile is still
    // passed, since its memory is kept.
    for (sysmidi_port *p : sysmidi_ports(sysmidi_manager(), isinput))
        fn(p, arg);
}

long sysmidi_numinports(void)
{
    sysmidi *x = sysmidi_manager();
    // Without a manager the count is 1, so sysmidi_inchans still reports 16 channels, never zero.
    return x ? long(linklist_getsize(x->inports)) : 1;
}

long sysmidi_numoutports(void)
{
    sysmidi *x = sysmidi_manager();
    return x ? long(linklist_getsize(x->outports)) : 1;
}

long sysmidi_inchans(void)
{
    return kChannelsPerPort * sysmidi_numinports();
}

long sysmidi_outchans(void)
{
    return kChannelsPerPort * sysmidi_numoutports();
}

void sysmidi_doportenable(sysmidi_port *port, long flag)
{
    if (!port)
        return;
    // The exchange sets the new state and fetches the old one in a single step. The driver is then
    // called with the port already changed and the former state as the argument, so it can see
    // whether anything really changed.
    unsigned char was = std::atomic_ref<unsigned char>(port->enabled)
                            .exchange(flag ? 1 : 0, std::memory_order_relaxed);
    object *d = port_driver(port);
    if (has_method(d, sym("portenable")))
        object_method(d, sym("portenable"), port, reinterpret_cast<void *>(long(was)));
}

symbol *sysmidi_getportname_decorated(sysmidi_port *port)
{
    if (!port || !port->name)
        return sym("");
    if (std::atomic_ref<unsigned char>(port->enabled).load(std::memory_order_relaxed))
        return port->name;
    // The decorated text is for display: the exact name lookup will not find a port by it.
    return sym((std::string(port->name->name) + " (disabled)").c_str());
}

void sysmidi_sendbytes(sysmidi_port *port, long count, long status, long data1, long data2)
{
    if (!sysmidi_manager() || !port)
        return;
    // The driver is read once into a local, so the pointer tested is the pointer called, even if
    // the port is deleted on another thread in between.
    object *d = port_driver(port);
    if (d && as_driver(d)->send)
        as_driver(d)->send(d, port, count, status, data1, data2);
}

void sysmidi_listinfo(void)
{
    sysmidi *x = sysmidi_manager();
    for (long input : {1L, 0L}) {
        post(input ? "input ports" : "output ports");
        long i = 1;
        for (sysmidi_port *p : sysmidi_ports(x, input)) {
            symbol *dn = driver_name(port_driver(p));
            // Abbreviation 3 prints as 'c'; 0 or anything above 26 prints as a dash.
            char letter = p->abbrev >= 1 && p->abbrev <= kAbbrevMax ? char('a' + p->abbrev - 1) : '-';
            post(" %ld -- %s (%s) %c %ld %ld %ld", i++, p->name ? p->name->name : "",
                 dn ? dn->name : "", letter, long(reinterpret_cast<intptr_t>(p->refnum)), p->id,
                 long(p->channeloffset));
        }
    }
    if (long drops = sysmidi_getdrops())
        post("%ld packets dropped", drops);
}

} // extern "C"
