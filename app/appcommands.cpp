/*
 * Carries out the commands of the application object: it opens documents, help and web pages,
 * tours and tool windows, passes on preferences, and answers whether a command is enabled.
 * Handlers that touch windows or menus mostly begin with on_main_thread, which lets them go on or
 * queues a repeat for the main thread, in which case the caller gets null before the work is done.
 * Handlers with another signature reach that queue through small adapters that unpack the symbol
 * and atoms. Documentation requests end in unibrowser_make with three atoms, web pages in a
 * "launchbrowser" message to the application object. kiv_updatecommand looks at the same state
 * from the menu's side, and several setters here push check marks into the menus.
 */
#include "app/appcommands.h"

#include "app/dialogs.h"
#include "app/interface.h"
#include "app/kivmessages.h"
#include "app/kivobj.h"
#include "app/kivservices.h"
#include "app/legacy.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "app/standins.h"
#include "app/sysabout.h"
#include "box/prototype.h"
#include "browser/views/patcherbrowser.h"
#include "controls/colorpanel.h"
#include "controls/jed.h"
#include "data/charset.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "files/filetype.h"
#include "files/fileutils.h"
#include "files/loader.h"
#include "files/locatefile.h"
#include "files/prefkeys.h"
#include "files/recent.h"
#include "files/version.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/smallutils.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_help.h"
#include "patcher/jpatcher_show.h"
#include "view/patchercomponent.h"
#include "view/tapwindow.h"
#include "view/wiretap.h"
#include "window/jwind.h"
#include "window/magnifier.h"
#include "window/windowlist.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
// Non-zero makes kiv_updatecommand answer 0 for "stopscheduler" even while the scheduler is
// running.
long g_kiv_disable_schedstop = 0;
}

namespace {

// Carries a number in the pointer these methods return. The step through intptr_t keeps the sign,
// so a caller that casts answer(-1) back the same way reads -1; answer(0) is the same as a null
// result.
void *answer(long value)
{
    return reinterpret_cast<void *>(intptr_t(value));
}

// Visitor for patcher_eachdo. It passes no value along: kiv_snaptogrid has stored the new setting
// in g_kiv_snaptogrid before the walk starts, so a patcher that reads the global while handling
// the message finds the new one.
long notify_snaptogrid(void *patcher, void *)
{
    object_method(patcher, gensym("snaptogrid_notify"));
    return 0;
}

// The name travels as the message symbol of the queued call, with no atoms. A null name turns into
// empty text, so that neither openhelp nor the error message is handed a null string.
void openhelp_deferred(void *, symbol *name, short, atom *)
{
    const char *text = name ? name->name : "";
    if (openhelp(text) != 0)
        object_error(nullptr, "no help file found for %s", text);
}

// Takes nothing from its arguments. Both globals are read when it runs, not when it was queued, so
// a late call still shows the current state: checked while overdrive is on, greyed out while the
// setting is locked.
void overdrive_updatemenu_now(void *, symbol *, short, atom *)
{
    jmenu_command_setstate(gensym("overdrive"), g_kiv_preempt ? 1 : 0);
    jmenu_command_enable(gensym("overdrive"), g_kiv_lockpreempt ? 0 : 1);
}

// The file browser (class "unibrowser") from its three arguments: makes
// nothing until the class exists.
void unibrowser_make(void *, symbol *, short ac, atom *av)
{
    object_new_typed(gensym("nobox"), gensym("unibrowser"), ac, av);
}

// Longest name showdoc looks up, in bytes. Its buffer has one more for the terminator, and
// snprintf cuts anything longer.
constexpr size_t kDocNameMax = 2048;
// Upper limit on the choices kept for the "videoengine" preference: with 31 one more is added,
// with 32 the list stays as it is.
constexpr long kVideoEnginesMax = 32;

// The scheme may stand anywhere in the text and is compared with its case, so "http:" counts and
// "HTTP:" does not. showdoc asks this only after the file lookup has failed, so a file that is
// found wins over an address.
bool is_web_address(const char *name)
{
    for (const char *scheme : {"http:", "https:", "file:", "ftp:"})
        if (std::strstr(name, scheme))
            return true;
    return false;
}

// Tries the name as a file first, then as a web address, then opens the page in the documentation
// browser. The answer is -1 when the first atom is not a symbol or the name is neither a file nor
// an address, and 0 otherwise, even when no browser window is made.
void *showdoc(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (ac < 1 || !av || av[0].type != A_SYM) {
        object_error(reinterpret_cast<object *>(x),
                     "kiv showdoc needs URL/filename and optional style arg");
        return answer(-1);
    }
    // "opendoc" asks for a new window by its selector alone; "showdoc" does so only while the
    // option key is down.
    const long newwindow = (s == gensym("opendoc") || OptionKeyDown()) ? 1 : 0;
    char name[kDocNameMax + 1];
    std::snprintf(name, sizeof name, "%s", atom_getsym(av)->name);
    // The lookup is handed the writable buffer. The address and the page name are built from this
    // copy, so they keep the text that was asked for.
    const std::string given = name;
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
        if (!is_web_address(given.c_str()))
            return answer(-1);
        atom url;
        atom_setsym(&url, gensym(given.c_str()));
        typedmess(reinterpret_cast<object *>(x), gensym("launchbrowser"), 1, &url);
        return answer(0);
    }
    // No object is bound to this symbol, so there is no documentation to show. The file was found
    // all the same, hence 0 and not -1.
    if (!gensym("##synophrys_docs##")->thing)
        return answer(0);
    std::string page = given;
    std::string prefix = "#documentation/";
    // A reference file is addressed by its object: "metro.kivref.xml" is cut to "metro" and gets
    // the prefix "#kivobject/". Another name, such as "intro.kivtut.xml", stays whole behind
    // "#documentation/".
    const size_t ref = page.find(".kivref.xml");
    if (ref != std::string::npos) {
        page.resize(ref);
        prefix = "#kivobject/";
    }
    // The third atom names a place within the page. It is joined on before the encoding, so it is
    // encoded together with the page name; the prefix is added afterwards and is not.
    if (ac >= 3 && av[2].type == A_SYM)
        page += std::string("#") + atom_getsym(av + 2)->name;
    // Room for the worst case, in which each byte becomes a percent sign and two digits, plus the
    // terminator: a page name of 10 bytes gets 31.
    std::vector<char> encoded(3 * page.size() + 1);
    charset_urlencode(page.c_str(), encoded.data());
    atom args[3];
    atom_setsym(args, gensym((prefix + encoded.data()).c_str()));
    atom_setobj(args + 1, nullptr);
    atom_setlong(args + 2, newwindow);
    // The browser is a window: from another thread it is made on the main
    // thread, and the answer stays the lookup's.
    if (systhread_ismainthread())
        unibrowser_make(nullptr, nullptr, 3, args);
    else
        defer_low(x, kiv::as_method(unibrowser_make), nullptr, 3, args);
    return answer(0);
}

using kiv::app::on_main_thread;

// Opening a document is no part of the menu event that asked for it: the
// thread's event context is cleared for the call.
template <typename F>
void outside_event(F open)
{
    // Put back after the call, so that the rest of the menu event that led here finds its own
    // context again.
    eventcontext *saved = eventcontext_get();
    eventcontext_set(nullptr);
    open();
    eventcontext_set(saved);
}

// The id of an enumerated item's command: its second atom.
long enumerated_id(long ac, atom *av)
{
    // Answers 0 when there are fewer than two atoms, so a command sent by hand without an id still
    // reaches the recent list with a defined number.
    return ac >= 2 && av ? long(atom_getlong(av + 1)) : 0;
}

// Null stands for "nothing usable given": no atoms, or a first atom that is a number or an object.
// The callers either do nothing then or go on without a name.
symbol *first_symbol(long ac, atom *av)
{
    return ac >= 1 && av && av[0].type == A_SYM ? atom_getsym(av) : nullptr;
}

// Packs the three atoms in the order showdoc uses too: page, owner, new-window flag. A null search
// becomes the empty symbol, so the first atom holds a symbol in either case. The browser is made
// right here with no queueing, so the caller has to be on the main thread already.
void unibrowser_new(symbol *search, object *owner, long newwindow)
{
    atom args[3];
    atom_setsym(args, search ? search : gensym(""));
    atom_setobj(args + 1, owner);
    atom_setlong(args + 2, newwindow);
    unibrowser_make(nullptr, nullptr, 3, args);
}

// A documentation page: "#documentation/<selector><suffix>".
void docpage(symbol *s, const char *suffix)
{
    // The page is named after the message itself: the selector "shortcuts" with ".kivvig.xml"
    // gives "#documentation/shortcuts.kivvig.xml". The selector must not be null.
    const std::string page = std::string("#documentation/") + s->name + suffix;
    unibrowser_new(gensym(page.c_str()), nullptr, OptionKeyDown() ? 1 : 0);
}

constexpr long kColorItems = 17;


// The tour shown at the first start.
constexpr const char *kStartupTour = "kiv_startuptour.kivtour";

// The queue calls methods with a symbol and atoms, while kiv_showtour takes a bare symbol. This
// unpacks the atom kiv_showtour packed and enters it again, this time on the main thread, where
// its check lets it through.
void *showtour_again(t_kivobject *x, symbol *, long ac, atom *av)
{
    return kiv_showtour(x, ac >= 1 ? atom_getsym(av) : nullptr);
}

// A page of Kiv's web site in the user's browser.
void open_webpage(t_kivobject *x, const std::string &path)
{
    atom url;
    atom_setsym(&url, gensym(kiv::app::webpage(path.c_str()).c_str()));
    typedmess(reinterpret_cast<object *>(x), gensym("launchbrowser"), 1, &url);
}


long collect_window(object *, void *arg, object *window)
{
    static_cast<std::vector<object *> *>(arg)->push_back(window);
    return 0;
}

void refreshall_deferred(void *, symbol *, short, atom *)
{
    kiv_refreshall();
}

// Here the command itself is the message symbol of the queued call, so there are no atoms to
// unpack.
void *refreshmenu_again(t_kivobject *x, symbol *command, long, atom *)
{
    return kiv_refreshmenu(x, command);
}

// Unpacks the single number kiv_snaptogrid queued; without an atom the setting stays as it is.
void *snaptogrid_again(t_kivobject *x, symbol *, long ac, atom *av)
{
    return ac >= 1 && av ? kiv_snaptogrid(x, long(atom_getlong(av))) : nullptr;
}

} // namespace

namespace kiv::app {

// True means that the caller is on the main thread and does the work itself. False means that the
// call has been queued and the caller must return at once, or the work would be done twice and
// once on the wrong thread. Handlers usually pass themselves as `again`: the queued run comes back
// through this check and gets true.
bool on_main_thread(t_kivobject *x, method again, symbol *s, long ac, atom *av)
{
    if (systhread_ismainthread())
        return true;
    defer_low(x, again, s, short(ac), av);
    return false;
}

} // namespace kiv::app

extern "C" {

void *kiv_newtext(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_newtext), s, ac, av))
        return nullptr;
    // The untitled name is asked for only once there is an editor, so a failed jed_new takes none.
    if (t_jed *editor = jed_new(nullptr, 0))
        object_attr_setsym(&editor->j_ob, gensym("title"), jwind_nextuntitled());
    return nullptr;
}

void *kiv_newpatcher(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_newpatcher), s, ac, av))
        return nullptr;
    jpatcher_newdefault();
    return nullptr;
}

// Forwards before any thread check, so a call from another thread is queued as kiv_newpatcher,
// with the selector it came with. The other one-line forwarders here work the same way.
void *kiv_newjpatcher(t_kivobject *x, symbol *s, long ac, atom *av)
{
    return kiv_newpatcher(x, s, ac, av);
}

void *kiv_runtime_newtext(t_kivobject *x, symbol *s, long ac, atom *av)
{
    return kiv_newtext(x, s, ac, av);
}

void *kiv_about(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_about), s, ac, av))
        return nullptr;
    sysabout_show();
    return nullptr;
}

void *kiv_open(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_open), s, ac, av))
        return nullptr;
    outside_event([] { menuload(); });
    return nullptr;
}

void *kiv_jopen(t_kivobject *x, symbol *s, long ac, atom *av)
{
    return kiv_open(x, s, ac, av);
}

void *kiv_openastext(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_openastext), s, ac, av))
        return nullptr;
    outside_event([] { jed_open(); });
    return nullptr;
}

void *kiv_openrecent(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_openrecent), s, ac, av))
        return nullptr;
    const long id = enumerated_id(ac, av);
    outside_event([id] { recent_fromcmd(id); });
    return nullptr;
}

void *kiv_recentbyname(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_recentbyname), s, ac, av))
        return nullptr;
    // Without a name nothing is opened and nothing is reported.
    if (symbol *name = first_symbol(ac, av))
        outside_event([name] { recent_fromname(name); });
    return nullptr;
}

void *kiv_openrecentproject(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_openrecentproject), s, ac, av))
        return nullptr;
    const long id = enumerated_id(ac, av);
    outside_event([id] { recent_project_fromcmd(id); });
    return nullptr;
}

void *kiv_recentprojectbyname(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_recentprojectbyname), s, ac, av))
        return nullptr;
    if (symbol *name = first_symbol(ac, av))
        outside_event([name] { recent_project_fromname(name); });
    return nullptr;
}

void *kiv_listrecent(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    recent_enumerate(reinterpret_cast<object *>(menu), reinterpret_cast<object *>(command));
    return nullptr;
}

void *kiv_listrecentprojects(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    recent_project_enumerate(reinterpret_cast<object *>(menu),
                             reinterpret_cast<object *>(command));
    return nullptr;
}

void *kiv_preferences(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_preferences), s, ac, av))
        return nullptr;
    // The preferences window inspects the application object; nothing is
    // made until its class exists.
    atom target;
    atom_setobj(&target, x);
    object_new_typed(gensym("nobox"), gensym("singleinspector"), 1, &target);
    return nullptr;
}

void *kiv_midisetup(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (on_main_thread(x, kiv::as_method(kiv_midisetup), s, ac, av))
        sysmidi_setup();
    return nullptr;
}

void *kiv_listcolors(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    // Colour swatches: items without text (their icons are not shown here).
    for (long i = 0; i < kColorItems; i++)
        jmenu_addenum(menu, command, "");
    return nullptr;
}

void *kiv_listfonts(t_kivobject *, t_jmenu *, t_jcommand *)
{
    return nullptr;
}

void *kiv_refreshmenu(t_kivobject *x, symbol *command)
{
    if (!command)
        return nullptr;
    // The check is written out instead of using on_main_thread, because the command has to travel
    // as the message symbol for refreshmenu_again to find it.
    if (!systhread_ismainthread()) {
        defer_low(x, kiv::as_method(refreshmenu_again), command, 0, nullptr);
        return nullptr;
    }
    jmenu_command_invalidate(command, nullptr, nullptr);
    return nullptr;
}

void kiv_showbrowserwindow(t_kivobject *x, symbol *s, long ac, atom *av)
{
    // "openunibrowser" asks for a new window by its selector; under another selector the option
    // key decides.
    const long newwindow = (s == gensym("openunibrowser") || OptionKeyDown()) ? 1 : 0;
    unibrowser_new(first_symbol(ac, av), reinterpret_cast<object *>(x), newwindow);
}

// Show File Browser: the objects slide-out of the front patcher window;
// nothing without one.
static void open_objects_slideout()
{
    object *window = interface_gettopnonfloatingwindow();
    // Asks whether the window has a "getassoc" method before sending it, since the front window
    // may be of a kind that has none. Without one the view stays null and the function ends below.
    object *view = window && zgetfn(window, gensym("getassoc"))
                       ? static_cast<object *>(object_method(window, gensym("getassoc")))
                       : nullptr;
    if (!view || object_classname(view) != gensym("patcherview"))
        return;
    // A slide-out already showing the objects is left alone, so repeating the command neither
    // closes nor reopens it.
    if (!patcherbrowser_shownfor(view, gensym("browser_objects")))
        patcherbrowser_open(view, gensym("browser_objects"));
}

void *kiv_showunibrowser(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_showunibrowser), s, ac, av))
        return nullptr;
    open_objects_slideout();
    return nullptr;
}

void *kiv_openunibrowser(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_openunibrowser), s, ac, av))
        return nullptr;
    open_objects_slideout();
    return nullptr;
}

// The active window goes first: if it has a method for this very selector, that method does the
// work and its result is returned. Otherwise the documentation browser opens without a search
// text. A call from another thread gets null, as the window is asked only in the queued run.
void *kiv_reference(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_reference), s, ac, av))
        return nullptr;
    object *active = x ? x->activewindow : nullptr;
    if (active && my_object_getmethod(active, s))
        return object_method(active, s, first_symbol(ac, av));
    kiv_showbrowserwindow(x, s, 0, nullptr);
    return nullptr;
}

void *kiv_doctesting(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_doctesting), s, ac, av))
        return nullptr;
    long major = 0, minor = 0, revision = 0;
    kiv_versiontriple(&major, &minor, &revision);
    char path[96];
    // Version 6.0.1 gives "/support/version_6_0_1.html". The buffer holds even three longs of 20
    // characters: 17 + 60 + 2 + 5 characters and the terminator make 85.
    std::snprintf(path, sizeof path, "/support/version_%ld_%ld_%ld.html", major, minor, revision);
    open_webpage(x, path);
    return nullptr;
}

void *kiv_supportpage(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (on_main_thread(x, kiv::as_method(kiv_supportpage), s, ac, av))
        open_webpage(x, "/support");
    return nullptr;
}

void *kiv_communitypage(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (on_main_thread(x, kiv::as_method(kiv_communitypage), s, ac, av))
        open_webpage(x, "/community");
    return nullptr;
}

void *kiv_openweb(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_openweb), s, ac, av))
        return nullptr;
    symbol *url = first_symbol(ac, av);
    if (!url) {
        object_error(reinterpret_cast<object *>(x), "kiv showweb needs URL/filename");
        return nullptr;
    }
    // The page is shown in an ordinary patcher window described by attributes, without editing or
    // toolbars. Its width and height, 600 by 700, are those of the web box made below, so the two
    // belong together when either is changed.
    _dictionary *d = dictionary_sprintf(
        "@defrect 50.0 50.0 600.0 700.0 @title \"Web Page\" @bgcolor 1.0 1.0 1.0 1.0 @noedit 1 "
        "@presentation 0 @workspacedisabled 1 @lefttoolbarpinned 2 @righttoolbarpinned 2 "
        "@toptoolbarpinned 2 @bottomtoolbarpinned 2");
    if (!d)
        return nullptr;
    atom a;
    atom_setobj(&a, d);
    auto *patcher =
        static_cast<object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    // Freed before the result is looked at, so the dictionary goes away also when no patcher was
    // made.
    object_free(d);
    if (!patcher)
        return nullptr;
    object_attr_setlong(patcher, gensym("locked"), 1);
    // The address is set after the box is made, never written into its
    // attribute text: blanks or "@word" in it would add attributes.
    if (object *box = newobject_sprintf(patcher, "@kivclass jweb @patching_rect 0.0 0.0 600.0 "
                                                 "700.0 @scrollbars 1 @autosize 1")) {
        // The address belongs to the object inside the box; the box itself takes it when it holds
        // none.
        object *web = jbox_get_object(box);
        object_attr_setsym(web ? web : box, gensym("url"), url);
    }
    // Shown last, when the box is in place and has its address.
    object_method(patcher, gensym("vis"));
    return nullptr;
}

void *kiv_showtour(t_kivobject *x, symbol *name)
{
    atom a;
    // One atom serves twice, as the argument of the queued call and as that of the tour guide. A
    // null name becomes the empty symbol.
    atom_setsym(&a, name ? name : gensym(""));
    if (!on_main_thread(x, kiv::as_method(showtour_again), gensym("showtour"), 1, &a))
        return nullptr;
    // Makes nothing until the tour guide's class exists.
    if (auto *guide =
            static_cast<object *>(object_new_typed(gensym("box"), gensym("tourguide"), 1, &a)))
        object_method(guide, gensym("bang"));
    return nullptr;
}

void *kiv_startuptour(t_kivobject *x, symbol *s, long ac, atom *av)
{
    // The preference is tested after the thread check, so a queued call goes by its value at the
    // time it runs. kiv_forcestartuptour shows the same tour without asking the preference.
    if (on_main_thread(x, kiv::as_method(kiv_startuptour), s, ac, av) && g_kiv_startuptour)
        kiv_showtour(x, gensym(kStartupTour));
    return nullptr;
}

void *kiv_forcestartuptour(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (on_main_thread(x, kiv::as_method(kiv_forcestartuptour), s, ac, av))
        kiv_showtour(x, gensym(kStartupTour));
    return nullptr;
}

void *kiv_docintro(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_docintro), s, ac, av))
        return nullptr;
    unibrowser_new(nullptr, nullptr, OptionKeyDown() ? 1 : 0);
    return nullptr;
}

// The macro's name makes only the function's name; the page comes from the selector the function
// is called with. kiv_docnew opens "docnew.kivvig.xml" because it is sent as "docnew", and under
// another selector it would look for another page.
#define KIV_DOCPAGE(name, suffix)                                                                  \
    void *kiv_##name(t_kivobject *x, symbol *s, long ac, atom *av)                                 \
    {                                                                                              \
        if (on_main_thread(x, kiv::as_method(kiv_##name), s, ac, av))                              \
            docpage(s, suffix);                                                                    \
        return nullptr;                                                                            \
    }
KIV_DOCPAGE(docnew, ".kivvig.xml")
KIV_DOCPAGE(docquil, ".kivvig.xml")
KIV_DOCPAGE(shortcuts, ".kivvig.xml")
KIV_DOCPAGE(keycommands, ".kivvig.xml")
KIV_DOCPAGE(kivindex, ".kivtut.xml")
KIV_DOCPAGE(vepindex, ".kivtut.xml")
KIV_DOCPAGE(vrtindex, ".kivtut.xml")
#undef KIV_DOCPAGE

void *kiv_magnifier(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (on_main_thread(x, kiv::as_method(kiv_magnifier), s, ac, av))
        magnifier_toggle();
    return nullptr;
}

void *kiv_showcolors(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (on_main_thread(x, kiv::as_method(kiv_showcolors), s, ac, av))
        colorpanel_show();
    return nullptr;
}

void *kiv_showwiretaps(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (on_main_thread(x, kiv::as_method(kiv_showwiretaps), s, ac, av))
        tapcontroller_show();
    return nullptr;
}

void *kiv_removeallwiretaps(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (on_main_thread(x, kiv::as_method(kiv_removeallwiretaps), s, ac, av))
        tapcontroller_removeall();
    return nullptr;
}

void *kiv_listtemplates(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    templates_enumerate(reinterpret_cast<object *>(menu), reinterpret_cast<object *>(command));
    return nullptr;
}

void kiv_refreshall(void)
{
    // The list is newest first; the oldest window is refreshed first. The
    // windows are collected before any is sent anything, so a window that
    // refreshing opens or closes does not change the walk.
    std::vector<object *> windows;
    // Only fills the vector; the messages go out in the loop below, from its end to its start.
    windowlist_traverse(collect_window, &windows);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        object_method_typed(*it, gensym("refresh"), 0, nullptr, nullptr);
}

// Queued even when called on the main thread, unlike the handlers that use on_main_thread: the
// sender gets its answer first and the windows are refreshed later.
void *kiv_refresh(t_kivobject *x)
{
    defer_low(x, kiv::as_method(refreshall_deferred), nullptr, 0, nullptr);
    return nullptr;
}

void *kiv_checkforupdates(t_kivobject *, symbol *, long, atom *)
{
    sparkle_checkforupdates();
    return nullptr;
}

// Menu commands the application object leaves alone: where Kiv does their
// work at all, other objects do it (the message debugger is driven by its
// own window, windows are placed by the window manager).
#define KIV_NOACTION_DEFINE(name)                                                                  \
    void *kiv_##name(t_kivobject *, symbol *, long, atom *)                                        \
    {                                                                                              \
        return nullptr;                                                                            \
    }
KIV_NOACTION_COMMANDS(KIV_NOACTION_DEFINE)
#undef KIV_NOACTION_DEFINE

void *kiv_traceautostep(t_kivobject *, long)
{
    return nullptr;
}

// Acts at once on the calling thread, with no detour through the main thread's queue. kiv_resume
// does the same, and the enable answers for both commands follow from sched_isstopped.
void *kiv_stopscheduler(t_kivobject *, symbol *, long, atom *)
{
    sched_stop();
    return nullptr;
}

void *kiv_resume(t_kivobject *, symbol *, long, atom *)
{
    sched_restart();
    return nullptr;
}

void *kiv_optionsdirty(t_kivobject *)
{
    kiv_appsettings_get()->optionsdirty = 1;
    return nullptr;
}

void *kiv_snaptogrid(t_kivobject *x, long value)
{
    // The menu's check mark and the views change on the main thread: a
    // patcher may send this from a clock in overdrive.
    atom a;
    atom_setlong(&a, value);
    // The value is packed into an atom because the queued run goes through snaptogrid_again, which
    // unpacks it and calls this function again.
    if (!on_main_thread(x, kiv::as_method(snaptogrid_again), gensym("snaptogrid"), 1, &a))
        return nullptr;
    // An unchanged value ends here, so setting it twice does not make every patcher handle the
    // notification again.
    if (value == g_kiv_snaptogrid)
        return nullptr;
    // Stored before the menu and the patchers are told, as the notification carries no value of
    // its own.
    g_kiv_snaptogrid = value;
    jmenu_command_setstate(gensym("snaptogrid"), value);
    patcher_eachdo(notify_snaptogrid, nullptr);
    return nullptr;
}

void *kiv_newtable(t_kivobject *, symbol *, long, atom *)
{
    object_bug(nullptr, "kiv_newtable: no longer supported");
    return nullptr;
}

void *kiv_openhelp(t_kivobject *x, symbol *name)
{
    defer_low(x, kiv::as_method(openhelp_deferred), name, 0, nullptr);
    return nullptr;
}

void *kiv_showdoc(t_kivobject *x, symbol *s, long ac, atom *av)
{
    return showdoc(x, s, ac, av);
}

void *kiv_opendoc(t_kivobject *x, symbol *s, long ac, atom *av)
{
    return showdoc(x, s, ac, av);
}

// Adds one name to the choices offered for the "videoengine" preference: it reads the attribute's
// list of values, appends the name and writes the whole list back. A name already in the list, or
// a full list, leaves the preference untouched.
void *kiv_installvideoengine(t_kivobject *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av || !x)
        return nullptr;
    // The second atom is optional: a name on its own is accepted, one marked with anything but
    // "mac" is passed over.
    if (ac >= 2 && atom_getsym(av + 1) != gensym("mac"))
        return nullptr;
    symbol *name = atom_getsym(av);
    object *self = reinterpret_cast<object *>(x);
    symbol *pref = gensym("videoengine");
    symbol *enumvals = gensym("enumvals");
    long n = 0;
    atom *v = nullptr;
    object_attr_attr_getvalueof(self, pref, enumvals, &n, &v);
    // A null list counts as empty, whatever the count says. Once copied, the original is freed
    // straight away, so the early returns below have nothing to release.
    std::vector<atom> choices(v, v + (v ? n : 0));
    if (v)
        sysmem_freeptr(v);
    // Symbols are unique for their text, so comparing pointers is enough to find a duplicate.
    for (const atom &a : choices)
        if (atom_getsym(&a) == name)
            return nullptr;
    if (long(choices.size()) >= kVideoEnginesMax)
        return nullptr;
    atom added;
    atom_setsym(&added, name);
    choices.push_back(added);
    object_attr_attr_setvalueof(self, pref, enumvals, long(choices.size()), choices.data());
    return nullptr;
}

// Answers 0 for a command that is disabled and a non-zero number for one that is enabled; -1 means
// that this function does not decide. On the way to that -1 it may still mark a menu item as out
// of date or set a check mark.
void *kiv_updatecommand(t_kivobject *x, symbol *command)
{
    if (!command)
        return answer(-1);
    // Compared by symbol, never read: a direct caller may give anything.
    auto is = [command](const char *text) { return command == gensym(text); };
    if (is("tracestep") || is("tracecontinue") || is("traceabort"))
        return answer(msg_debug_canstep() ? 1 : 0);
    if (is("tracepause"))
        return answer(msg_debug_canpause() ? 1 : 0);
    // Enabled only while the scheduler runs and stopping is not switched off. "resume" is its
    // counterpart and depends on the scheduler alone.
    if (is("stopscheduler"))
        return answer(!g_kiv_disable_schedstop && !sched_isstopped() ? 1 : 0);
    if (is("resume"))
        return answer(sched_isstopped() ? 1 : 0);
    // The count itself is the answer: with three wiretaps it is 3, with none it is 0 and the
    // command is disabled.
    if (is("removeallwiretaps"))
        return answer(wiretap_count());
    if (is("reference"))
        return answer(kiv_reference_enable(command));
    // The contents of these entries can change between two looks at the menu, so they are
    // invalidated; the enable answer remains -1.
    if (is("openrecent") || is("openrecentproject") || is("subwindow") || is("subwindow2"))
        jmenu_command_invalidate(command, nullptr, nullptr);

    // Preference toggles show their state.
    object *self = reinterpret_cast<object *>(x);
    // A command that shares its name with an attribute of the application object is taken for a
    // toggle. The check mark is set only from a single integer; a value of another type or length
    // leaves it alone.
    if (self && object_attr_get(self, command)) {
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(self, command, &ac, &av) == 0 && ac == 1 && av &&
            av[0].type == A_LONG)
            jmenu_command_setstate(command, long(atom_getlong(av)));
        // Outside the test above, so that a value of the wrong type is released as well.
        if (av)
            sysmem_freeptr(av);
    }
    return answer(-1);
}

long kiv_reference_enable(symbol *name)
{
    auto *app = static_cast<t_kivobject *>(gensym("kiv")->thing);
    object *active = app ? app->activewindow : nullptr;
    // Enabled without an active window, since kiv_reference then falls back to the documentation
    // browser. With one, the window decides, and its pointer result is turned back into a number
    // the way answer() made such results.
    if (!active)
        return 1;
    return long(intptr_t(object_method(active, gensym("reference_enable"), name)));
}

// Can be called from any thread. The queued call needs no object, symbol or atoms, because the
// update reads its state from globals.
void kiv_overdrive_updatemenu(void)
{
    if (systhread_ismainthread())
        overdrive_updatemenu_now(nullptr, nullptr, 0, nullptr);
    else
        defer_low(nullptr, kiv::as_method(overdrive_updatemenu_now), nullptr, 0, nullptr);
}

} // extern "C"
