// Turning chosen command ids into messages, bringing menus up to date
// before they open, and popup menus.
#include "app/menudispatch.h"

#include "window/clue.h"
#include "app/console_internal.h"
#include "app/interface_internal.h"
#include "app/kivobj.h"
#include "app/menubar.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/smallutils.h"
#include "kernel/symbol.h"

#include <cstring>
#include <string>
#include <vector>

using namespace kiv::ui;

namespace {

// Window of the dispatch or popup in progress. jmenuitem_process and jmenu_popup set it and reset
// it to null, and while it is set interface_setmenus_forwindow uses it in place of the window it
// was given.
object *s_targetwind = nullptr;
// Object that answers enable questions while jmenu_popup has a menu up. It takes precedence over
// the object passed to jmenu_update and is null the rest of the time.
object *s_popuptarget = nullptr;
long s_editmenuoverride = 0;
// For these three flags, 1 means the paste-from command was already invalidated since the last
// kiv_dbupdated, and 0 means the next update of its menu still has to do it.
char s_pastefrom_box_dirty = 0;
char s_pastefrom_dsp_zub_dirty = 0;
char s_pastefrom_vrt_zub_dirty = 0;

t_kivobject *app()
{
    return static_cast<t_kivobject *>(gensym("kiv")->thing);
}

object *bound(symbol *s)
{
    return s ? static_cast<object *>(s->thing) : nullptr;
}

object *assoc_of(object *window)
{
    return window ? static_cast<object *>(object_method(window, gensym("getassoc"))) : nullptr;
}

// The console answers whether it handled the command, with the enable
// state in its slot; everything else answers the state itself. A command
// the console does not handle is greyed while its window is the target (a
// patcher window's commands would reach no one there).
long ask_updatecommand(object *obj, symbol *message)
{
    long slot = 0;
    long answer = long(reinterpret_cast<intptr_t>(
        object_method(obj, gensym("updatecommand"), message, &slot, nullptr)));
    // For the console both values must be non-zero: answer 1 with slot 0 gives 0, and so does
    // answer 0 with slot 1.
    if (object_classname_compare(obj, gensym("jkivwindow")))
        return answer && slot ? 1 : 0;
    // An answer of -1 passes through unchanged, and jmenu_updatecommand then leaves the item's
    // enable state as it was.
    return answer;
}

// The menu a native menu shows, found without reading the native menu:
// "updatemenu" is a direct message, and a caller may give anything.
t_jmenu *menu_of(t_jm *native)
{
    if (!native)
        return nullptr;
    for (const auto &[id, m] : tables().sym2menu)
        if (m && m->native == native)
            return m;
    return nullptr;
}

bool has_updatecommand(object *obj)
{
    return obj && my_object_getmethod(obj, gensym("updatecommand"));
}

// With a return atom: a command method (argument code 14) runs only when
// given one.
void send(object *receiver, symbol *s, std::vector<atom> args)
{
    atom rv;
    object_method_typed(receiver, s, long(args.size()), args.empty() ? nullptr : args.data(),
                        &rv);
}

// The "menu_proxy" record of a proxy popup.
struct t_menuproxy {
    // Stays the first member, because the record is cast to and from object. The names array is
    // borrowed from the caller of jmenu_proxy_popup, so it has to outlive the popup.
    object ob;
    long count;
    symbol **names;
    long chosen;
};

// Fills the menu from the names. For "Cut", "-", "(Paste" it adds Cut, a separator, and Paste
// without its parenthesis through jmenu_addenum3. Only an exact "-" is a separator, and a null
// name becomes an item with empty text.
void *proxy_enumerate(t_menuproxy *x, t_jmenu *m, t_jcommand *c)
{
    for (long i = 0; i < x->count; i++) {
        const char *name = x->names[i] ? x->names[i]->name : "";
        if (std::strcmp(name, "-") == 0)
            jmenu_addseparator(m);
        else if (name[0] == '(')
            jmenu_addenum3(m, c, name + 1, nullptr, 0);
        else
            jmenu_addenum(m, c, name);
    }
    return nullptr;
}

// Receives the chosen item's text as its first argument and turns it back into an index. Symbols
// are compared by pointer, which works because gensym interns them. With equal names the lowest
// index wins: for "A", "B", "A" the last item answers 0.
void proxy_invoke(t_menuproxy *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || av[0].type != A_SYM)
        return;
    for (long i = 0; i < x->count; i++)
        if (x->names[i] == av[0].value.sym) {
            x->chosen = i;
            return;
        }
}

kivclass *proxy_class()
{
    // The static initialiser runs once, so the class is created and registered on the first proxy
    // popup and reused after that.
    static kivclass *c = [] {
        kivclass *k = class_new("menu_proxy", nullptr, nullptr, long(sizeof(t_menuproxy)),
                                nullptr, 0);
        class_addmethod(k, kiv::as_method(proxy_enumerate), "enumerate", A_CANT, 0);
        class_addmethod(k, kiv::as_method(proxy_invoke), "invoke", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace

// ---------------------------------------------------------------- dispatch

long jmenu_process(long id, object *window)
{
    auto &t = tables();
    auto it = t.id2cmd.find(id);
    if (it == t.id2cmd.end() || !it->second)
        return -1;
    // Begin and end must stay paired, so the unknown-id return comes before this and nothing
    // returns in between.
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_COMMAND, nullptr, window);
    long result = jmenu_command_process(it->second, id, window);
    eventcontext_end();
    return result;
}

short interface_process(long id, object *window)
{
    return short(jmenu_process(id, window));
}

long jmenu_command_process(t_jcommand *c, long id, object *window)
{
    // The item may be null when no menu item carries the id; jmenuitem_process copes with that by
    // using empty text, data 0 and the command's own check state.
    return jmenuitem_process(c, jmenuitem_fromid(id), id, window);
}

long jmenuitem_process(t_jcommand *c, t_jmenuitem *item, long id, object *window)
{
    if (!c)
        return -1;
    char text[JMENU_TEXT_MAX] = "";
    if (item && item->parent && item->parent->native)
        jm_gettext(item->parent->native, item->position, text);
    object *receiver = nullptr;
    // "owner" without a window falls through to the last branch and is looked up as an ordinary
    // bound symbol.
    if (c->target == gensym("window"))
        receiver = window;
    else if (c->target == gensym("owner") && window)
        receiver = assoc_of(window);
    else
        receiver = bound(c->target);
    if (!receiver)
        return -1;
    // Set before the message goes out, so that the receiver can ask jmenu_gettargetwind which
    // window the command was meant for.
    s_targetwind = window;
    atom a;
    // The order of the cases matters: a toggle command sends only its new state, even if it also
    // has an enumerate message.
    if (c->flags & JCOMMAND_FLAG_TOGGLE) {
        // A toggle run from no menu item (a toolbar button) flips the
        // command's own check state.
        long state = c->checked;
        if (item)
            jmenuitem_getcheck(item, &state);
        {
            // The message carries the state wanted, not the present one: a checked item sends 0,
            // an unchecked one 1. The check mark itself is not changed here.
            atom_setlong(&a, state ? 0 : 1);
            send(receiver, c->message, {a});
            if (!(c->flags & JCOMMAND_FLAG_NOPREFSDIRTY) && app())
                send(reinterpret_cast<object *>(app()), gensym("optionsdirty"), {});
        }
    } else if (c->enummsg && c->enummsg != nothing()) {
        // A generated item is identified to the receiver by its text, its command id and its data
        // value, in that order.
        atom av[3];
        atom_setsym(&av[0], gensym(text));
        atom_setlong(&av[1], id);
        atom_setlong(&av[2], item ? item->data : 0);
        send(receiver, c->message, {av[0], av[1], av[2]});
    } else {
        // The alternative message is sent only when the item currently shows the alternative
        // label, so the text the user saw decides which of the two messages goes out.
        symbol *s = c->message;
        if (c->invmsg && c->invmsg != nothing() && c->invlabel && c->invlabel != nothing() &&
            std::strcmp(text, c->invlabel->name) == 0)
            s = c->invmsg;
        atom_setlong(&a, id);
        send(receiver, s, {a});
    }
    s_targetwind = nullptr;
    return 0;
}

long jmenu_processitem(t_jmenu *m, long position, object *window)
{
    // Positions count from 1 and the list from 0, so position 1 reads index 0. Anything outside 1
    // to the list size is ignored.
    if (!m || position < 1 || position > linklist_getsize(m->items))
        return 0;
    auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, position - 1));
    // The list can hold the shared separator marker in place of a real item, so it is compared
    // before any field is read.
    if (item && item != separator() && item->command)
        jmenuitem_process(item->command, item, 0, window);
    return 0;
}

object *jmenu_gettargetwind(void)
{
    return s_targetwind;
}

void jmenu_cleartargetwind(object *window)
{
    // Compared first, so that clearing one window leaves a dispatch for another window untouched.
    if (s_targetwind == window)
        s_targetwind = nullptr;
}

// ----------------------------------------------------------------- updates

long jcommand_getenable(t_jcommand *c, object *obj)
{
    if (!c)
        return -1;
    // Only "owner" is special here. A "window" command is not asked through the window;
    // interface_setmenus_forwindow switches those commands as a group.
    object *asked = c->target == gensym("owner") ? obj : bound(c->target);
    if (!has_updatecommand(asked))
        return -1;
    return ask_updatecommand(asked, c->message);
}

long jmenu_updatecommand(t_jmenuitem *item, object *obj)
{
    if (!item || item == separator() || item->kind == JMENUITEM_SEPARATOR)
        return 0;
    if (item->kind == JMENUITEM_COMMAND) {
        t_jmenu *parent = item->parent;
        // Items of generated menus keep the text and state they were made with.
        if (!parent || (parent->flags & JMENU_FLAG_GENERATED) || !item->command)
            return 0;
        // Puts the command's own label back once after a text change. This comes before the enable
        // question, so a text set by the object while answering would not be overwritten.
        if (item->textchanged) {
            jm_settext(parent->native, item->position, item->command->label->name);
            item->textchanged = 0;
        }
        long answer = jcommand_getenable(item->command, obj);
        if (answer != -1)
            jmenuitem_enable(item, answer != 0);
        return 0;
    }
    // A submenu item.
    t_jcommand *enabler = item->command;
    // A submenu whose own command targets "owner" is decided by that one answer, and the items
    // inside it are not visited.
    if (enabler && enabler->target == gensym("owner") && obj) {
        long answer = long(reinterpret_cast<intptr_t>(
            object_method(obj, gensym("updatecommand"), enabler->message, nullptr, nullptr)));
        jmenuitem_enable(item, answer != 0);
        return 0;
    }
    t_jmenu *sub = item->submenu;
    if (!sub)
        return 0;
    // Without an enabler the submenu item keeps its state and its contents are updated instead,
    // recursing through nested submenus.
    if (!sub->enabler || sub->enabler == nothing()) {
        for (t_jmenuitem *i : elements<t_jmenuitem>(sub->items))
            jmenu_updatecommand(i, s_popuptarget ? s_popuptarget : obj);
        return 0;
    }
    // With an enabler, only the submenu item is enabled or disabled. If the enabler is unknown,
    // has another target, or there is no object, nothing changes.
    t_jcommand *subenabler = jcommand_lookup(sub->enabler);
    if (subenabler && subenabler->target == gensym("owner") && obj) {
        long slot = 0;
        atom av[2];
        atom_setsym(&av[0], subenabler->message);
        atom_setobj(&av[1], &slot);
        atom rv;
        long answer = object_method_typed(obj, gensym("updatecommand"), 2, av, &rv);
        jmenuitem_enable(item, answer != 0);
    }
    return 0;
}

void jmenu_update(t_jmenu *m, object *obj)
{
    if (!m)
        return;
    object *asked = s_popuptarget ? s_popuptarget : obj;
    for (t_jmenuitem *item : elements<t_jmenuitem>(m->items))
        jmenu_updatecommand(item, asked);
}

void interface_update_enuerated_menus(t_jmenu *m)
{
    if (!m)
        return;
    static const struct {
        const char *menu;
        const char *command;
        char *flag;
    } rules[] = {
        {"patchercontextmenu_box", "pastefrom_box", &s_pastefrom_box_dirty},
        {"patchercontextmenu_dsp.zub", "pastefrom_dsp.zub", &s_pastefrom_dsp_zub_dirty},
        {"patchercontextmenu_vrt.zub", "pastefrom_vrt.zub", &s_pastefrom_vrt_zub_dirty},
    };
    // Each command is invalidated on the first update of its menu, then skipped until
    // kiv_dbupdated resets the flags, so opening the menu repeatedly does not rebuild it each
    // time.
    for (const auto &r : rules)
        if (m->id == gensym(r.menu) && !*r.flag) {
            *r.flag = 1;
            jmenu_command_invalidate(gensym(r.command), nullptr,
                                     reinterpret_cast<object *>(app()));
        }
}

void *kiv_dbupdated(t_kivobject *)
{
    s_pastefrom_box_dirty = s_pastefrom_dsp_zub_dirty = s_pastefrom_vrt_zub_dirty = 0;
    return nullptr;
}

void *kiv_updatemenu(t_kivobject *x, t_jm *native)
{
    // Invalidation comes before the enable pass below, which walks the menu's items. An unknown
    // native menu is skipped here and again in interface_setmenus_forwindow.
    if (t_jmenu *m = menu_of(native))
        interface_update_enuerated_menus(m);
    // The window layer's title-setting flag counts as clear until it exists.
    (void)x;
    object *window = interface_gettopwindow();
    interface_setmenus_forwindow(window, native);
    return nullptr;
}

void interface_setmenus_default(void)
{
    // Disables both groups first and then re-enables the edit commands; the other way round, edit
    // commands with one of these targets would end up disabled.
    jmenu_command_enableall_fortarget(gensym("owner"), 0);
    jmenu_command_enableall_fortarget(gensym("window"), 0);
    if (s_editmenuoverride)
        for (const char *name : {"cut", "copy", "paste", "undo", "redo", "selectall"})
            jmenu_command_enable(gensym(name), 1);
}

void interface_setmenus_forwindow(object *window, t_jm *native)
{
    // The override wins over window and menu alike, so no object is asked anything while it is
    // set.
    if (s_editmenuoverride) {
        interface_setmenus_default();
        return;
    }
    if (s_targetwind)
        window = s_targetwind;
    t_jmenu *menu = nullptr;
    if (native) {
        menu = menu_of(native);
        // A menu that was given but is not known ends the update before any state changes, whereas
        // a null one still refreshes the window-dependent commands below.
        if (!menu)
            return;
    }
    object *assoc = nullptr;
    if (window) {
        if (object_classname_compare(window, gensym("jwind")))
            jmenu_command_enableall_fortarget(gensym("window"), 1);
        else
            interface_setmenus_default();
        assoc = assoc_of(window);
        long canclose = long(reinterpret_cast<intptr_t>(object_method(window, gensym("canclose"))));
        // Set after the group switch above, which would overwrite these two if they target
        // "window".
        jmenu_command_enable(gensym("close"), canclose != 0);
        jmenu_command_enable(gensym("selectwindow"), window != interface_gettopwindow());
    } else {
        interface_setmenus_default();
    }
    if (menu) {
        jmenu_update(menu, assoc);
        // The window list is invalidated on each update of these menus, unlike the paste-from
        // commands, which wait for a reset.
        if (menu->id == gensym("windowmenu") || menu->id == gensym("windowsubmenu"))
            jmenu_command_invalidate(gensym("window"), nullptr, nullptr);
    }
}

object *interface_gettopwindow(void)
{
    // The console's front window stands in when the application object is missing or has no active
    // window.
    object *window = app() ? app()->activewindow : nullptr;
    return window ? window : kiv::console::frontWindowObject();
}

object *interface_gettopnonfloatingwindow(void)
{
    return app() ? app()->activenonfloatingwindow : nullptr;
}

void interface_editmenuoverride_enable(long flag)
{
    s_editmenuoverride = flag ? 1 : 0;
}

// ------------------------------------------------------------------- hints

void jmenu_showcmdclue(long id)
{
    auto &t = tables();
    auto it = t.id2cmd.find(id);
    // An unknown id passes null on, which clears the clue text.
    jcommand_showclue(it == t.id2cmd.end() ? nullptr : it->second, nullptr);
}

void jcommand_showclue(t_jcommand *c, const char *fallback)
{
    if (!c) {
        jclue_writetext(-1, "", "");
        return;
    }
    // The clue is looked up under the clue name, or the message name if there is none. The text
    // shown is the first available of the clue database entry, the caller's fallback and the
    // translated label.
    symbol *name = c->cluename && c->cluename != nothing() ? c->cluename : c->message;
    char message[JCLUE_TEXT_MAX + 1] = "";
    jclue_getmessage("commands", name->name, nullptr, 0, message, sizeof(message));
    if (*message)
        jclue_writetext(-1, name->name, message);
    else if (fallback)
        jclue_writetext(-1, name->name, fallback);
    else
        jclue_writetext(-1, name->name, symbol_tr(c->label)->name);
}

// ------------------------------------------------------------------ popups

long jmenu_popup(t_jmenu *m, object *window, long x, long y, symbol *command)
{
    if (!m)
        return 0;
    // Position of the first item whose command sends the given message; it stays 0 when no command
    // was given or none matches.
    long preselect = 0;
    if (command)
        for (t_jmenuitem *item : elements<t_jmenuitem>(m->items))
            if (item != separator() && item->command && item->command->message == command) {
                preselect = item->position;
                break;
            }
    if (window) {
        // Both slots are filled before the menu opens, because the updates run on opening read
        // them, and they are cleared only after the choice has been dispatched.
        s_targetwind = window;
        s_popuptarget = assoc_of(window);
    }
    // Asks for command ids rather than item indexes, since jmenu_process looks the answer up by
    // id. An id with no command gives -1, a dismissed popup 0.
    long id = jm_popup(m->native, nullptr, x, y, 1, preselect);
    long result = id ? jmenu_process(id, window) : 0;
    s_popuptarget = nullptr;
    s_targetwind = nullptr;
    return result;
}

// Builds a temporary menu and command around a proxy object bound to a symbol. The choice travels
// through the normal dispatch to proxy_invoke, which stores the index in the proxy for this
// function to read.
long jmenu_proxy_popup(long count, symbol **names, object *obj, long x, long y)
{
    object *window = obj ? static_cast<object *>(object_method(obj, gensym("getwind"))) : nullptr;
    if (!window)
        return -1;
    auto *proxy = reinterpret_cast<t_menuproxy *>(object_alloc(proxy_class()));
    if (!proxy)
        return -1;
    proxy->count = count;
    proxy->names = names;
    proxy->chosen = -1;
    symbol *binding = gensym("__jmenu_proxy__");
    void *previous_binding = binding->thing;
    binding->thing = proxy;
    // The popup's own "invoke" must not outlive it: an earlier registration
    // under that name comes back afterwards.
    symbol *invoke = gensym("invoke");
    auto &t = tables();
    // Looked up before jcommand_new registers its own command under the same name, or the earlier
    // one could not be put back.
    t_jcommand *previous = find_in(t.sym2cmd, invoke);
    t_jmenu *menu = jmenu_new(gensym("proxypop"), gensym("proxypop"), nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
    t_jcommand *c = jcommand_new(invoke, gensym("Inv"), binding, binding, gensym("enumerate"),
                                 nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, 0, nullptr);
    long chosen = -1;
    if (menu && c) {
        jmenu_add(menu, c);
        jmenu_popup(menu, window, x, y, nullptr);
        // The index comes from the proxy because jmenu_popup answers the dispatch result, which is
        // 0 both for a successful choice and for a dismissal. A dismissal leaves the initial -1.
        chosen = proxy->chosen;
    }
    if (menu)
        object_free(menu);
    if (c) {
        object_free(c);
        if (previous)
            t.sym2cmd[invoke] = previous;
    }
    // Restored before the proxy is freed, so the symbol never points at a released object.
    binding->thing = previous_binding;
    object_free(proxy);
    return chosen;
}

void jmenu_startup(void)
{
    // The bar read from the interface file.
    if (t_jmenubar *bar = jmenu_getmenubar())
        for (t_jmenu *m : elements<t_jmenu>(bar->menus))
            jm_insertmenu(m->native, 0);
    // Runs after the insertions, so the model handed over already holds the menus.
    jm_setbar(jm_getbar());
}

