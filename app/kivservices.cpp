// The application object's settings and service messages.
#include "app/kivservices.h"

#include "app/clipboard.h"
#include "box/style.h"
#include "app/dialogs.h"
#include "app/kivmessages.h"
#include "app/kivobj.h"
#include "app/menus.h"
#include "app/sysqueries.h"
#include "app/windowmenu.h"
#include "data/dictionary.h"
#include "data/jsonwriter.h"
#include "files/locatefile.h"
#include "files/path.h"
#include "files/packages.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "files/version.h"
#include "objects/clipboard.h"
#include "window/clue.h"
#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "kernel/through.h"
#include "kernel/utils.h"
#include "platform/spawn.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef KIV_REVISION_TEXT
// Carries out the application object's service messages: options, refresh rate, box colours,
// jargon texts, support information, the server, messages to named objects, and web or reference
// pages. Handlers read their atoms, ignore input that does not fit and mostly answer null. Work
// that opens windows or starts programs is queued through the defer calls and done by the *_work
// functions, which check the atoms again themselves. State lives in a few file-level pointers and
// in the t_kivobject, which many handlers look up through the symbol "kiv" when they get no
// object.
#define KIV_REVISION_TEXT "unknown"
#endif

extern "C" {
char g_kiv_nopclose = 0;
char g_kiv_nolbdisable = 0;
// Milliseconds between two refreshes, not a rate: 33.333333 is 1000 / 30, so 30 per second.
// kiv_refreshrate and kiv_getrefreshrate convert in each direction.
double g_kiv_flushrate = 33.333333;
}

namespace {

using T = t_kivobject;

// The legacy box palette: 16 entries, of which the messages set 1 to 15
// (entry 0 is the fixed default) and read 0 to 15.
constexpr long kBoxColorFirstSet = 1;
constexpr long kBoxColorLast = 15;
// "boxcolor" takes bytes and stores 16-bit channels: a byte times 256.
constexpr long kChannelScale = 256;
// Kiv's web site: the one host of the download, support, community and
// release-notes pages (a reserved example domain until Kiv has its own).
constexpr const char *kWebHost = "https://kiv.example.org";

// Holds the same value as g_kiv_nolbdisable, in a form that can be read from another thread;
// noloadbangdisable_set writes both, so set the option only through it.
std::atomic<char> s_nolbdisable{0};
// Null until the first definition is stored, and again after kiv_killjargon.
_dictionary *s_jargon = nullptr;
// The symbol "#kiv:supportinfo" points to this same dictionary, so keys added later show there
// too, and freeing it would leave the symbol dangling.
_dictionary *s_supportinfo = nullptr;
// Non-null means a server was created; this is what keeps a second start from making another.
object *s_server = nullptr;

symbol *sym(const char *s)
{
    return gensym(s);
}

// Null until the start-up step has bound the object, so callers test the result.
T *appobject()
{
    return static_cast<T *>(sym("kiv")->thing);
}

// Handlers that open windows run on the main thread; from another thread
// they queue themselves there.
bool on_main_or_defer(T *x, method fn, symbol *s, long ac, atom *av)
{
    // True tells the caller to do the work itself now; false means fn has been queued with the
    // same atoms and the caller should just return.
    if (systhread_ismainthread())
        return true;
    defer_low(x, fn, s, short(ac), av);
    return false;
}

// The deferred half of kiv_launchbrowser. The argument checks sit here because the message handler
// queues its atoms unseen.
void launch_work(T *, symbol *, short ac, atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return;
    const char *url = atom_getsym(av)->name;
    // Refuses text without an accepted scheme before it reaches xdg-open, so a bare file name or
    // an option starting with a dash is not passed on.
    if (!kiv::app::url_allowed(url)) {
        error("launchbrowser: refused to open %s", url);
        return;
    }
    // An argument vector and no shell: nothing in the URL is run.
    if (kiv::platform::spawn_process({"xdg-open", url}, true) < 0)
        error("Kiv could not launch URL. err = %d", errno);
}

// The deferred half of kiv_htmlref: turns a class name into a file name ("cycle~" gives
// "cycle~.kivref.xml"), finds it in the search path, makes a full path and sends that to the
// application object as "showdoc". A failed search is posted; a failed path conversion ends
// silently.
void htmlref_work(T *x, symbol *, short ac, atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return;
    const char *classname = atom_getsym(av)->name;
    char name[KIV_PATH_BUFSIZE];
    std::snprintf(name, sizeof name, "%s.kivref.xml", classname);
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
        post("Kiv could not locate %s.kivref.xml", classname);
        post("Please make sure that the xml object ");
        post("reference is in the Kiv search path.");
        return;
    }
    char full[KIV_PATH_BUFSIZE];
    if (path_topathname(path, name, full) != 0)
        return;
    // The message may arrive without an object, so the bound one stands in.
    T *app = x ? x : appobject();
    if (!app)
        return;
    atom a;
    atom_setsym(&a, sym(full));
    typedmess(&app->ob, sym("showdoc"), 1, &a);
}

void testdialog_work(T *, symbol *, short ac, atom *av)
{
    const char *message = ac > 0 ? atom_getsym(av)->name : "";
    const char *text = ac > 1 ? atom_getsym(av + 1)->name : "";
    char *out = nullptr;
    long result = jdialog_showtext(message, text, nullptr, &out);
    post("result is %d", int(result));
    // The dialog hands over the text it allocated, so it is freed here; out stays null when there
    // is none.
    if (out) {
        post("and text is %s", out);
        sysmem_freeptr(out);
    }
}

double flushrate_hook()
{
    return g_kiv_flushrate;
}

long nolbdisable_hook()
{
    return noloadbangdisable_get();
}

const char *on_off(long v)
{
    return v ? "on" : "off";
}

} // namespace

namespace kiv::app {

bool url_allowed(const std::string &url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string scheme;
    for (size_t i = 0; i < colon; i++) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for bytes above 127.
        unsigned char c = static_cast<unsigned char>(url[i]);
        // The first character has to be a letter; digits, plus, minus and dot count only after it.
        bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' ||
                                                c == '.'));
        // isalpha depends on the locale and may accept bytes from 0x80 up, hence the separate
        // test.
        if (!ok || c >= 0x80)
            return false;
        scheme.push_back(char(std::tolower(c)));
    }
    return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "file" ||
           scheme == "mailto";
}

} // namespace kiv::app

extern "C" {

// Keeps the low byte only, so 256 is stored as 0.
void noloadbangdisable_set(long value)
{
    s_nolbdisable.store(char(value & 0xff), std::memory_order_relaxed);
    g_kiv_nolbdisable = char(value & 0xff);
}

long noloadbangdisable_get(void)
{
    return s_nolbdisable.load(std::memory_order_relaxed);
}

// The buffer has to hold KIV_VERSION_TEXT_SIZE bytes; longer text is cut to fit and still
// zero-terminated.
void sysabout_getversion(char *buffer)
{
    if (!buffer)
        return;
    std::snprintf(buffer, KIV_VERSION_TEXT_SIZE, "Version %s (%s) (64-bit linux)",
                  kiv_versionstring(), KIV_REVISION_TEXT);
}

// The hooks are set on each call, the dictionary is built once. It holds what stays fixed while
// the process runs; kiv_copysupportinfotoclipboard adds the changeable settings.
void kiv_initsupportinfo(void)
{
    g_kiv_hooks.flushrate = flushrate_hook;
    g_kiv_hooks.noloadbangdisable_get = nolbdisable_hook;
    if (s_supportinfo)
        return;
    _dictionary *d = dictionary_new();
    symbol *binding = sym("#kiv:supportinfo");
    if (!d) {
        // Clears the symbol so that nobody follows an old binding. s_supportinfo stays null, so a
        // later call tries again.
        binding->thing = nullptr;
        return;
    }
    char version[KIV_VERSION_TEXT_SIZE];
    sysabout_getversion(version);
    dictionary_appendstring(d, sym("version"), version);
    dictionary_appendstring(d, sym("platform"), "linux");
    dictionary_appendstring(d, sym("arch"), kiv_archname());
    const char *os = sysinfo_getosversionstring();
    dictionary_appendstring(d, sym("osversion"), os ? os : "");
    s_supportinfo = d;
    binding->thing = d;
}

// Takes an option name and an optional number; a missing number counts as 0, which switches most
// options off. An unknown name is ignored without a message.
void *kiv_setoption(T *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return nullptr;
    std::string key = atom_getsym(av)->name;
    long value = ac > 1 ? long(atom_getlong(av + 1)) : 0;
    if (key == "cantclosetoplevelpatchers") {
        g_kiv_nopclose = char(value);
    } else if (key == "usesearchpath") {
        if (value) {
            // A path id of 0 means that the application's folder is unknown, and nothing is added.
            if (pathid app = path_getapppath())
                path_addpath(app, 1, 0);
        }
    } else if (key == "noloadbangdisable") {
        noloadbangdisable_set(value);
    } else if (key == "searchformissingfiles") {
        // The sense is reversed: searching for missing files is on exactly when the exclusive flag
        // is off.
        locatefile_setexclusive(value == 0 ? 1 : 0);
    } else if (key == "overdrive") {
        // Goes through the attribute instead of calling kiv_overdrive, so that the stored
        // preference and the scheduler change together.
        if (T *app = x ? x : appobject())
            object_attr_setlong(&app->ob, sym("overdrive"), value);
    } else if (key == "kivwindowvisible") {
        if (T *app = x ? x : appobject())
            object_attr_setlong(&app->ob, sym("kivatstartup"), value);
        post_mayshow();
    }
    return nullptr;
}

// Turns refreshes per second into an interval: 60 gives about 16.67 ms. A rate of 0 would divide
// by zero, so it keeps the present interval, which is still passed to the graphics hook.
void *kiv_refreshrate(T *, double rate)
{
    if (rate != 0)
        g_kiv_flushrate = 1000.0 / rate;
    g_kiv_hooks.jgraphics_setrefreshrate(g_kiv_flushrate);
    return nullptr;
}

// The inverse of kiv_refreshrate: 33.333333 ms is reported as about 30. An interval of 0 is
// reported as 0 instead of being divided by.
void *kiv_getrefreshrate(T *, symbol *s)
{
    atom a;
    atom_setfloat(&a, g_kiv_flushrate != 0 ? 1000.0 / g_kiv_flushrate : 0.0);
    kiv_sendtobound(s, sym("float"), 1, &a);
    return nullptr;
}

// Each channel is cut to its low byte and then scaled: 255 is stored as 65280, and 300 becomes 44
// and is stored as 11264. An index outside 1 to 15 changes nothing.
void *kiv_boxcolor(T *, long index, long r, long g, long b, long flag)
{
    if (index < kBoxColorFirstSet || index > kBoxColorLast)
        return nullptr;
    const long rgb[3] = {(r & 0xff) * kChannelScale, (g & 0xff) * kChannelScale,
                         (b & 0xff) * kChannelScale};
    boxcolor_setcolor(index, rgb, flag ? 1 : 0);
    return nullptr;
}

// Sends the colour as a list of three bytes to whatever is bound to s, undoing the scale of
// kiv_boxcolor: 65280 / 256 gives 255. Unlike the setter it accepts index 0.
void *kiv_getboxcolor(T *, long index, symbol *s)
{
    if (index < 0 || index > kBoxColorLast)
        return nullptr;
    long rgb[3] = {0, 0, 0};
    box_getcolor(nullptr, index, rgb);
    atom av[3];
    for (int i = 0; i < 3; i++)
        atom_setlong(av + i, rgb[i] / kChannelScale);
    kiv_sendtobound(s, sym("list"), 3, av);
    return nullptr;
}

void *kiv_testdialog(T *x, symbol *message, symbol *text)
{
    atom av[2];
    // Null symbols become empty ones, so testdialog_work can read two symbol atoms without testing
    // them.
    atom_setsym(av, message ? message : sym(""));
    atom_setsym(av + 1, text ? text : sym(""));
    if (on_main_or_defer(x, kiv::as_method(testdialog_work), nullptr, 2, av))
        testdialog_work(x, nullptr, 2, av);
    return nullptr;
}

// Any symbol but "development" selects "production". Comparing pointers is enough because gensym
// gives equal names the same symbol.
void *kiv_setpbs(T *x, symbol *s)
{
    if (T *app = x ? x : appobject())
        app->pbs = sym(s == sym("development") ? "development" : "production");
    return nullptr;
}

void *kiv_getpbs(T *x)
{
    T *app = x ? x : appobject();
    return app ? app->pbs : sym("production");
}

// Shows the stored text of a term in the clue window. The word "clear", or a first atom that is
// not a symbol, empties the window; an unknown term leaves it as it is.
void *kiv_jargon(T *, symbol *, long ac, atom *av)
{
    if (ac < 1)
        return nullptr;
    symbol *term = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    if (!term || term == sym("clear")) {
        jclue_clear();
        return nullptr;
    }
    const char *text = nullptr;
    if (!s_jargon || dictionary_getstring(s_jargon, term, &text) != 0 || !text)
        return nullptr;
    jclue_writetext(-1, term->name, text);
    return nullptr;
}

// Stores all atoms after the term as one text. "clear" is refused as a term because kiv_jargon
// takes it as a command and could never show it.
void *kiv_definejargon(T *, symbol *, long ac, atom *av)
{
    if (ac < 2 || atom_gettype(av) != A_SYM || atom_getsym(av) == sym("clear"))
        return nullptr;
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac - 1, av + 1, &size, &text, 0) != 0 || !text)
        return nullptr;
    // An empty text defines nothing and leaves an earlier definition of the term in place.
    if (text[0]) {
        if (!s_jargon)
            s_jargon = dictionary_new();
        if (!s_jargon)
            error("could not initialize jargon dictionary");
        else
            dictionary_appendstring(s_jargon, atom_getsym(av), text);
    }
    // The text was allocated by atom_gettext for this call, so it is released whether or not it
    // was stored.
    sysmem_freeptr(text);
    return nullptr;
}

// Resetting the pointer matters: kiv_jargon tests it before looking up a term, and
// kiv_definejargon makes a new dictionary when it is null.
void *kiv_killjargon(T *)
{
    if (s_jargon) {
        object_free(s_jargon);
        s_jargon = nullptr;
    }
    return nullptr;
}

// Adds the current settings to the shared support dictionary, writes the whole as JSON and puts
// that on the system clipboard. The dictionary stays alive for the next call and for readers of
// its symbol; only the writer is freed.
void *kiv_copysupportinfotoclipboard(T *x)
{
    _dictionary *d = s_supportinfo;
    T *app = x ? x : appobject();
    if (!d || !app)
        return nullptr;
    dictionary_appendlong(d, sym("eventinterval"), atom_long(app->eventinterval));
    // Reports overdrive as the user asked for it, which g_kiv_preempt does not tell.
    dictionary_appendstring(d, sym("overdrive"), on_off(g_kiv_wantpreempt));
    dictionary_appendstring(d, sym("mixerparallel"), on_off(app->mixerparallel));
    dictionary_appendlong(d, sym("mixercrossfade"), app->mixergbitmode);
    dictionary_appendfloat(d, sym("mixerlatency"), app->mixerlatency);
    dictionary_appendfloat(d, sym("mixerramptime"), app->mixerramptime);
    symbol *engine = object_attr_getsym(&app->ob, sym("videoengine"));
    dictionary_appendsym(d, sym("videoengine"), engine ? engine : sym(""));
    if (_dictionary *packages = packages_cloneinfo(1))
        dictionary_appenddictionary(d, sym("packages"), reinterpret_cast<object *>(packages));
    _jsonwriter *w = jsonwriter_new();
    if (!w)
        return nullptr;
    kiv_handle out = nullptr;
    // The output is a handle, a pointer to a pointer, so both levels are tested before the text is
    // measured.
    if (jsonwriter_writedictionary(w, d) == 0 && jsonwriter_getoutput(w, &out) == 0 && out &&
        *out)
        systemclip_puttext_open(*out, long(std::strlen(*out)));
    object_free(w);
    return nullptr;
}

// A start while a server exists is ignored, along with its arguments; kiv_stopkivserver has to
// come first.
void *kiv_startkivserver(T *, symbol *, long ac, atom *av)
{
    g_kiv_hooks.outputdebugstring("kiv_startkivserver\n");
    if (s_server)
        return nullptr;
    s_server = g_kiv_hooks.kivserver_new();
    if (s_server)
        g_kiv_hooks.kivserver_start(s_server, ac > 0 ? ac : 0, ac > 0 ? av : nullptr);
    return nullptr;
}

void *kiv_stopkivserver(T *)
{
    if (s_server) {
        object *server = s_server;
        // Cleared before the free, so a call that comes back here during the shutdown finds no
        // server and does not free it twice.
        s_server = nullptr;
        g_kiv_hooks.kivserver_free(server);
    }
    return nullptr;
}

// Reads the target's name, the message and then its arguments: "foo set 5" sends "set" with one
// atom to the object bound to "foo". Only an object of class "through" is accepted, and the
// message goes through its scheduler call.
void *kiv_handleremotesend(T *, symbol *, long ac, atom *av)
{
    if (ac < 2 || atom_gettype(av) != A_SYM || atom_gettype(av + 1) != A_SYM)
        return nullptr;
    auto *target = static_cast<object *>(atom_getsym(av)->thing);
    if (!target || target->magic != OB_MAGIC || object_classname(target) != sym("through"))
        return nullptr;
    through_scheduler_sendit(reinterpret_cast<through *>(target), nullptr, nullptr, 0,
                             atom_getsym(av + 1), ac - 2, av + 2);
    return nullptr;
}

// Takes the same arguments as kiv_handleremotesend but accepts an object of any class and calls
// its method directly.
void *kiv_sendtonamed(T *, symbol *, long ac, atom *av)
{
    if (ac < 2 || atom_gettype(av) != A_SYM || atom_gettype(av + 1) != A_SYM)
        return nullptr;
    auto *target = static_cast<object *>(atom_getsym(av)->thing);
    // Symbols can be bound to things that are not objects, as "g_kiv_newest" is to the address of
    // a variable; the magic value tells them apart.
    if (!target || target->magic != OB_MAGIC)
        return nullptr;
    object_method_typed(target, atom_getsym(av + 1), ac - 2, av + 2, nullptr);
    return nullptr;
}

void *kiv_dspstatus(T *, symbol *, long, atom *)
{
    symbol *dsp = sym("dsp");
    if (dsp->thing) {
        object_method_typed(dsp->thing, sym("status"), 0, nullptr, nullptr);
        return nullptr;
    }
    // With nothing bound to "dsp", a temporary "cycle~" is created, since loading an audio object
    // may bring the binding about. The symbol is therefore tested again afterwards, and the
    // temporary object is freed in either case.
    auto *cycle = static_cast<object *>(object_new_typed(sym("box"), sym("cycle~"), 0, nullptr));
    if (!cycle)
        return nullptr;
    if (dsp->thing)
        object_method_typed(dsp->thing, sym("status"), 0, nullptr, nullptr);
    object_free(cycle);
    return nullptr;
}

// Compares major versions only: with 8 running, 9 posts the notice, while 8 or 7 stays silent.
void *kiv_checkpatcherversion(T *, long major)
{
    long mine = 0, minor = 0, revision = 0;
    kiv_versiontriple(&mine, &minor, &revision);
    if (mine >= major)
        return nullptr;
    post("You are opening a patcher or device created with Kiv %ld in an older", major);
    post("version of the software (%ld.%ld.%ld). It's possible that everything", mine, minor,
         revision);
    post("will work just fine, but please be aware that some functionality");
    post("may not be backward-compatible. The newest version of the software");
    post("is available from %s", (kiv::app::webpage("/downloads")).c_str());
    return nullptr;
}

void *kiv_updateclippings(T *)
{
    // The paste-from menu is rebuilt from the clippings when next shown.
    jmenu_command_invalidate(gensym("pastefrom"), nullptr, nullptr);
    return nullptr;
}

// Always queues, even on the main thread, so the URL is checked and opened after this message has
// returned.
void *kiv_launchbrowser(T *x, symbol *s, long ac, atom *av)
{
    defer_medium(x, kiv::as_method(launch_work), s, short(ac), av);
    return nullptr;
}

void *kiv_launch_browser(T *x, symbol *s, long ac, atom *av)
{
    return kiv_launchbrowser(x, s, ac, av);
}

void *kiv_htmlref(T *x, symbol *s, long ac, atom *av)
{
    defer_medium(x, kiv::as_method(htmlref_work), s, short(ac), av);
    return nullptr;
}

void *kiv_html_ref(T *x, symbol *s, long ac, atom *av)
{
    return kiv_htmlref(x, s, ac, av);
}

void *kiv_minimizeall(T *x, symbol *s, long ac, atom *av)
{
    // Windows change on the main thread only.
    if (!systhread_ismainthread()) {
        // Queues this same handler; when it runs again on the main thread it passes the test and
        // does the work.
        defer_low(x, kiv::as_method(kiv_minimizeall), s, short(ac), av);
        return nullptr;
    }
    cocoa_utils_miniaturizeall();
    // The argument is optional; without it the menu bar is left alone.
    if (ac >= 1 && av)
        interface_menubar_process(long(atom_getlong(av)));
    return nullptr;
}

void *kiv_newfromclipboard(T *x, symbol *s, long ac, atom *av)
{
    if (!systhread_ismainthread()) {
        defer_low(x, kiv::as_method(kiv_newfromclipboard), s, short(ac), av);
        return nullptr;
    }
    // The clipboard object serves for this one call and is freed at once; if it cannot be made,
    // nothing happens.
    if (_clipboard *c = clipboard_new()) {
        clipboard_newfrom(c);
        object_free(c);
    }
    return nullptr;
}

} // extern "C"

namespace kiv::app {

// Joins host and path as they are, so the path brings its own leading slash; null gives the host
// alone.
std::string webpage(const char *path)
{
    return std::string(kWebHost) + (path ? path : "");
}

} // namespace kiv::app
