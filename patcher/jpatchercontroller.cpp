// The editing controller: record, transactions, undo and redo, queries,
// settings and the message table.
#include "patcher/jpatchercontroller.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/interface.h"
#include "data/dictionary.h"
#include "data/localize.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/crashrecovery.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatchercontroller_clipboard.h"
#include "patcher/moniker.h"

namespace {

// Runs the edits of one patcher as undoable transactions. An edit opens a transaction, records
// "do" and "undo" invocations into the current command, and closes it; the outermost end hands the
// command to the undo manager, or frees it when nothing was recorded. Recorded invocations name
// the controller as receiver, so replay comes back through the message table built in
// add_messages. Begin must be paired with end or cancel, because undo and redo are refused while
// c_depth is above zero. s_class stays null until jpatchercontroller_initclass has finished, and
// no controller is made or recognised before that.
kivclass *s_class = nullptr;

// gensym gives one pointer per text, which is why selectors and class names can be compared with
// ==.
symbol *S(const char *s)
{
    return gensym(s);
}

// The selectors the controller records, each sent back to it on replay.
// A command read from a dictionary (the crash-recovery log, a file's
// "undo" entry) keeps only invocations of these: anything else would let
// a file send the controller messages Undo never recorded.
constexpr const char *kReplayable[] = {
    "setboxrect",     "setzorder",        "bringtofront",    "sendtoback",
    "bringforward",   "sendbackward",     "includebg",       "excludebg",
    "newobjects",     "removeobjects",    "newlines",        "removelines",
    "replace",        "entertext",        "setattr",         "setpatcherattr",
    "setparameterattr", "replacesnapshot", "addsnapshot",    "deletesnapshot",
    "movesnapshot",   "namesnapshot",
};

// Compares the class before the cast, so an object of another class yields null, as does any
// object before the class is registered.
_jpatchercontroller *as_controller(object *o)
{
    return o && s_class && object_class(o) == s_class
               ? reinterpret_cast<_jpatchercontroller *>(o)
               : nullptr;
}

// Null when the receiver is no controller; resolve_box then finds no box and the key functions
// answer 0.
_jpatcher *patcher_of(invocation *i)
{
    _jpatchercontroller *c = i ? as_controller(i->i_receiver) : nullptr;
    return c ? c->c_patcher : nullptr;
}

// Turns an address into a number for keys. It means something only while the process runs, so it
// must not be stored.
uint64_t identity(const void *p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// The box an atom names in the patcher, for keys: null when it names none
// now (the search by the match function then decides).
object *resolve_box(_jpatcher *p, const atom *a)
{
    if (!p || !a)
        return nullptr;
    // A symbol is taken as the box's identifier, an object as its moniker.
    if (a->type == A_SYM)
        return reinterpret_cast<object *>(jpatcher_getboxfromid(p, a->value.sym));
    if (a->type == A_OBJ)
        return jpatcher_objectformoniker(p, static_cast<object *>(a->value.obj));
    return nullptr;
}

// Where the box monikers of a "setattr" invocation begin: after the
// attribute name, the inherited state, the value count and the values.
long setattr_boxes_at(const invocation *i)
{
    // With a name, a state, the count 4, four values and two monikers there are 9 atoms, and the
    // boxes begin at 3 + 4 = 7. The same count with only 6 atoms gives -1, as 7 lies beyond the
    // end. With exactly 7 atoms the result is 7, equal to the argument count: a valid layout
    // without boxes, which callers have to test for.
    if (i->i_argc < 3)
        return -1;
    const long n = static_cast<long>(atom_getlong(i->i_argv + 2));
    if (n < 0 || 3 + n > i->i_argc)
        return -1;
    return 3 + n;
}

// Takes the pointer by reference and clears it, so calling it again on the same field does
// nothing.
void free_command(undoable_command *&c)
{
    if (c)
        object_free(&c->c_ob);
    c = nullptr;
}

// Frees the array only, not objects its atoms may point to.
void free_atoms(long &count, atom *&atoms)
{
    if (atoms)
        sysmem_freeptr(atoms);
    atoms = nullptr;
    count = 0;
}

/* ------------------------------------------------------ life */

void *controller_alloc()
{
    // c_patcher stays null here; jpatchercontroller_new fills it in. A zero c_logpath with an
    // empty c_logname stands for having no log, and the workspace code tests both.
    auto *x = reinterpret_cast<_jpatchercontroller *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->c_patcher = nullptr;
    x->c_manager = undomanager_new(&x->c_ob);
    x->c_current = nullptr;
    x->c_depth = 0;
    x->c_savebox = nullptr;
    x->c_savetext = nullptr;
    x->c_savedboxcount = 0;
    x->c_savedboxes = nullptr;
    x->c_savedlinecount = 0;
    x->c_savedlines = nullptr;
    x->c_view = nullptr;
    x->c_pasteoffset_x = x->c_pasteoffset_y = 0;
    x->c_offsetdisabled = 0;
    x->c_autoeditnextbox = 0;
    x->c_keepnewobjects = 0;
    x->c_prototypename = nullptr;
    x->c_newbox_x = x->c_newbox_y = 0;
    x->c_logpath = 0;
    x->c_logname[0] = '\0';
    return x;
}

void controller_free(_jpatchercontroller *x)
{
    // A closed patcher leaves no log behind; the workspace entry goes
    // with the patcher itself.
    jpatchercontroller_deletelogfile(x, 0);
    // A transaction still open at this point is dropped without being undone. The commands go
    // before the manager, and each pointer is cleared as it is freed.
    free_command(x->c_current);
    x->c_depth = 0;
    free_command(x->c_savebox);
    free_command(x->c_savetext);
    if (x->c_manager)
        object_free(&x->c_manager->m_ob);
    x->c_manager = nullptr;
    jpatchercontroller_freesavedselections(x);
}

/* ------------------------------------------------------ names */

char *new_text(const std::string &s)
{
    // Allocated with sysmem so that callers can free it with sysmem_freeptr, as begin_named does.
    // The extra byte holds the terminator: "Cut" takes four bytes. Null when there is no memory.
    auto *out = static_cast<char *>(sysmem_newptr(static_cast<long>(s.size() + 1)));
    if (out)
        std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// The texts of interface commands and menus: their labels.
std::string command_text(symbol *name)
{
    // An unknown command and one without a label both give an empty text.
    t_jcommand *c = name ? jcommand_lookup(name) : nullptr;
    return c && c->label ? c->label->name : "";
}

// Takes over name and frees it as soon as the transaction is open, so the command has to keep a
// copy of its own. A null name, from failed memory, opens the transaction with an empty name.
long begin_named(_jpatchercontroller *x, char *name)
{
    const long r = jpatchercontroller_begintransaction(x, name ? name : "");
    if (name)
        sysmem_freeptr(name);
    return r;
}

/* ------------------------------------------------------ messages */

// The selectors of edits built by later work answer -1 until then.
long unbuilt(_jpatchercontroller *, symbol *, long, atom *)
{
    return -1;
}

} // namespace

extern "C" long jpatchercontroller_setglobalattr_imp(_jpatchercontroller *x, symbol *,
                                                    long argc, atom *argv)
{
    if (!x || argc < 3 || !argv || argv[0].type != A_SYM || argv[1].type != A_SYM)
        return -1;
    const atom_long count = atom_getlong(argv + 2);
    symbol *name = argv[0].value.sym;
    symbol *attr = argv[1].value.sym;
    // The target is found through its symbol, so a name with nothing bound to it is refused before
    // a transaction is opened.
    if (count < 0 || name == S("") || attr == S("") || !name->thing)
        return -1;
    // The count is cut to the values really sent. After the three leading atoms, a count of 5 with
    // two values passes 2, and a count of 1 passes just the first. With none, the attribute gets a
    // null array.
    const long available = argc - 3;
    const long n = count < available ? static_cast<long>(count) : available;
    // Although it records nothing, the transaction makes the begin and end notifications go out
    // around the change.
    jpatchercontroller_begintransaction(x, "setglobalattr");
    object_attr_setvalueof(static_cast<object *>(name->thing), attr, n, n ? argv + 3 : nullptr);
    // Nothing is recorded: the transaction closes empty and the change
    // cannot be undone.
    jpatchercontroller_endtransaction(x);
    return 0;
}

namespace {

long disableoffset_msg(_jpatchercontroller *x, long flag)
{
    return jpatchercontroller_disableoffset(x, flag);
}

long canundo_msg(_jpatchercontroller *x)
{
    return jpatchercontroller_canundo(x);
}
long canredo_msg(_jpatchercontroller *x)
{
    return jpatchercontroller_canredo(x);
}

// How a message's arguments arrive: Direct for C arguments passed as they are, List for selector,
// count and atoms, Long for one integer. The form must agree with the function's signature, since
// M has erased its type.
enum class Form { Direct, List, Long };

struct Message {
    const char *name;
    Form form;
    method fn; // null: an edit not built yet, answering -1
};

// Erases the signature, so the compiler cannot notice a function listed under the wrong Form.
method M(auto fn)
{
    return kiv::as_method(fn);
}

void add_messages(kivclass *c)
{
    // Some functions serve several selectors: jpatchercontroller_modifyzorder_imp and
    // jpatchercontroller_showhide_imp each stand here six times and are passed the selector to
    // tell the cases apart. Each name in kReplayable needs an entry here, because replay sends it
    // back to the controller as a message.
    const Message table[] = {
        {"begintransaction", Form::Direct, M(jpatchercontroller_begintransaction)},
        {"endtransaction", Form::Direct, M(jpatchercontroller_endtransaction)},
        {"canceltransaction", Form::Direct, M(jpatchercontroller_canceltransaction)},
        {"canundo", Form::Direct, M(canundo_msg)},
        {"canredo", Form::Direct, M(canredo_msg)},
        {"topundoname", Form::Direct, M(jpatchercontroller_topundoname)},
        {"topredoname", Form::Direct, M(jpatchercontroller_topredoname)},
        {"topserialnumber", Form::Direct, M(jpatchercontroller_topserialnumber)},
        {"topundocategory", Form::Direct, M(jpatchercontroller_topundocategory)},
        {"topredocategory", Form::Direct, M(jpatchercontroller_topredocategory)},
        {"undo", Form::Direct, M(jpatchercontroller_undo)},
        {"redo", Form::Direct, M(jpatchercontroller_redo)},
        {"moveboxes", Form::List, M(jpatchercontroller_moveboxes_imp)},
        {"sizeboxes", Form::List, M(unbuilt)},
        {"setboxrect", Form::List, M(jpatchercontroller_setboxrect_imp)},
        {"fixwidth", Form::List, M(jpatchercontroller_fixwidth_imp)},
        {"alignboxes", Form::List, M(jpatchercontroller_alignboxes_imp)},
        {"alignboxes_specific", Form::List, M(jpatchercontroller_alignboxes_specific_imp)},
        {"distribute", Form::List, M(jpatchercontroller_distribute_imp)},
        {"setzorder", Form::List, M(jpatchercontroller_setzorder_imp)},
        {"bringtofront", Form::List, M(jpatchercontroller_modifyzorder_imp)},
        {"sendtoback", Form::List, M(jpatchercontroller_modifyzorder_imp)},
        {"bringforward", Form::List, M(jpatchercontroller_modifyzorder_imp)},
        {"sendbackward", Form::List, M(jpatchercontroller_modifyzorder_imp)},
        {"includebg", Form::List, M(jpatchercontroller_modifyzorder_imp)},
        {"excludebg", Form::List, M(jpatchercontroller_modifyzorder_imp)},
        {"newobjects", Form::List, M(jpatchercontroller_newobjects_imp)},
        {"removeobjects", Form::List, M(jpatchercontroller_removeobjects_imp)},
        {"entertext", Form::List, M(jpatchercontroller_entertext_imp)},
        {"copy", Form::List, nullptr},
        {"cut", Form::List, nullptr},
        {"paste", Form::List, nullptr},
        {"pastereplace", Form::List, nullptr},
        {"replace", Form::List, M(jpatchercontroller_replaceboxes_imp)},
        {"duplicate", Form::List, nullptr},
        {"disableoffset", Form::Long, M(disableoffset_msg)},
        {"createobject", Form::Direct, M(jpatchercontroller_createobject)},
        {"newlines", Form::List, M(jpatchercontroller_newlines_imp)},
        {"removelines", Form::List, M(jpatchercontroller_removelines_imp)},
        {"completeconnection", Form::List, M(jpatchercontroller_completeconnection_imp)},
        {"alignlines", Form::List, M(jpatchercontroller_alignlines_imp)},
        {"route", Form::List, M(jpatchercontroller_route_imp)},
        {"connectobjects", Form::Direct, M(jpatchercontroller_connectobjects)},
        {"hide", Form::List, M(jpatchercontroller_showhide_imp)},
        {"show", Form::List, M(jpatchercontroller_showhide_imp)},
        {"ignoreclick", Form::List, M(jpatchercontroller_showhide_imp)},
        {"respondtoclick", Form::List, M(jpatchercontroller_showhide_imp)},
        {"addtopresentation", Form::List, M(jpatchercontroller_showhide_imp)},
        {"removefrompresentation", Form::List, M(jpatchercontroller_showhide_imp)},
        {"setattr", Form::List, M(jpatchercontroller_setattr_imp)},
        {"setpatcherattr", Form::List, M(jpatchercontroller_setpatcherattr_imp)},
        {"setparameterattr", Form::List, M(jpatchercontroller_setparameterattr_imp)},
        {"setglobalattr", Form::List, M(jpatchercontroller_setglobalattr_imp)},
        // Dependencies are not kept by the controller.
        {"adddependency", Form::List, M(unbuilt)},
        {"setdependency", Form::List, M(unbuilt)},
        {"removedependency", Form::List, M(unbuilt)},
        {"restoredependencies", Form::List, M(unbuilt)},
        {"replacesnapshot", Form::List, M(jpatchercontroller_replacesnapshot_imp)},
        {"addsnapshot", Form::List, M(jpatchercontroller_addsnapshot_imp)},
        {"deletesnapshot", Form::List, M(jpatchercontroller_deletesnapshot_imp)},
        {"movesnapshot", Form::List, M(jpatchercontroller_movesnapshot_imp)},
        {"namesnapshot", Form::List, M(jpatchercontroller_namesnapshot_imp)},
        {"autosavesnapshot", Form::List, M(jpatchercontroller_autosavesnapshot_imp)},
    };
    for (const Message &m : table) {
        // Copy and paste come from a file of their own.
        method fn = m.fn ? m.fn : jpatchercontroller_clipboardmethod(m.name);
        // Reached with null only when the clipboard file has no function under that name either,
        // so every entry of the table ends up with a handler.
        if (!fn)
            fn = M(unbuilt);
        switch (m.form) {
        case Form::Direct:
            class_addmethod(c, fn, m.name, A_CANT, 0);
            break;
        case Form::List:
            class_addmethod(c, fn, m.name, A_GIMME, 0);
            break;
        case Form::Long:
            class_addmethod(c, fn, m.name, A_LONG, 0);
            break;
        }
    }
}

} // namespace

/* ------------------------------------------------------ class and life */

extern "C" void jpatchercontroller_initclass(void)
{
    undomanager_initclass();
    if (s_class)
        return;
    kivclass *c = class_new("jpatchercontroller", kiv::as_method(controller_alloc),
                            kiv::as_method(controller_free), sizeof(_jpatchercontroller),
                            nullptr, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(_jpatchercontroller, c_obex));
    add_messages(c);
    class_register(S("nobox"), c);
    // Set last, so that nothing can create or recognise a controller before its messages are in
    // place. A second call returns at the check above.
    s_class = c;
}

// Null before the class is registered or without memory. The patcher pointer is simply stored.
extern "C" _jpatchercontroller *jpatchercontroller_new(_jpatcher *patcher)
{
    if (!s_class)
        return nullptr;
    auto *x = static_cast<_jpatchercontroller *>(controller_alloc());
    if (x)
        x->c_patcher = patcher;
    return x;
}

// Checks the class of what the patcher holds, so the result is either a real controller or null.
extern "C" _jpatchercontroller *jpatcher_getcontroller(_jpatcher *x)
{
    return x ? as_controller(x->p_controller) : nullptr;
}

/* ------------------------------------------------------ transactions */

extern "C" long jpatchercontroller_begintransaction(_jpatchercontroller *x, const char *name)
{
    if (!x)
        return -1;
    // Nested transactions join the outer one and their names are ignored. Begin "Move", begin
    // "Align", end, end takes the depth through 1, 2, 1, 0 and leaves a single command named
    // "Move".
    if (x->c_depth > 0) {
        x->c_depth++;
        return 0;
    }
    // Should this give null, the depth still goes to 1 so that the matching end balances;
    // recording then answers -1.
    x->c_current = undoable_command_new(name);
    x->c_depth = 1;
    jpatcher_notifybegintransaction(x->c_patcher, x->c_view);
    return 0;
}

extern "C" long jpatchercontroller_endtransaction(_jpatchercontroller *x)
{
    // An end without a begin is refused, which keeps the depth from going below zero.
    if (!x || x->c_depth <= 0)
        return -1;
    if (--x->c_depth > 0)
        return 0;
    undoable_command *c = x->c_current;
    // Cleared before the command is handed on, so that whatever the following calls set off finds
    // no open transaction.
    x->c_current = nullptr;
    // Only the "do" list decides. A command holding nothing but undo invocations is freed and
    // never reaches the manager.
    if (c && linklist_getsize(c->c_do) > 0) {
        undoable_command_dropindexes(c);
        undomanager_pushundoablecommand(x->c_manager, c);
        jpatcher_updatedirty(x->c_patcher);
    } else {
        free_command(c);
    }
    // Every "begintransaction" gets its "endtransaction", empty or not, so
    // that no view waits for an end that never comes.
    jpatcher_notifyendtransaction(x->c_patcher, x->c_view);
    return 0;
}

extern "C" long jpatchercontroller_canceltransaction(_jpatchercontroller *x, long undo)
{
    if (!x || x->c_depth <= 0)
        return -1;
    // Cancelling an inner transaction only lowers the depth. Its edits stay in the outer command
    // and share its fate: begin, begin, cancel, end still pushes all of them.
    if (--x->c_depth > 0)
        return 0;
    undoable_command *c = x->c_current;
    x->c_current = nullptr;
    undomanager *m = x->c_manager;
    if (undo && c && m) {
        // Run as an undo of the cancelled command: what it runs records
        // nothing and sees the command as the current one.
        m->m_insideundo++;
        // The previous current command is put back afterwards, and the flag is counted up and down
        // and not simply set, so an undo or redo already running keeps its state. The depth is
        // already 0 here, so a handler that opens a transaction during this replay starts a fresh
        // one instead of adding to the command being cancelled.
        undoable_command *was = m->m_current;
        m->m_current = c;
        undoable_command_undo(c);
        m->m_current = was;
        m->m_insideundo--;
    }
    // Freed whether or not it was undone. With undo 0 the edits made so far stay in the patcher,
    // but there is nothing left to undo them with.
    free_command(c);
    jpatcher_notifyendtransaction(x->c_patcher, x->c_view);
    return 0;
}

extern "C" long jpatchercontroller_insidetransaction(_jpatchercontroller *x)
{
    return x && x->c_depth > 0 ? 1 : 0;
}

// Also 1 when no transaction is open or its command could not be made. It uses the same "do" list
// test as the outermost end, so it tells whether ending now would push anything.
extern "C" long jpatchercontroller_currenttransactionisempty(_jpatchercontroller *x)
{
    return !x || x->c_depth <= 0 || !x->c_current || linklist_getsize(x->c_current->c_do) == 0
               ? 1
               : 0;
}

// The command still belongs to the controller; the pointer is good only until the outermost end or
// cancel.
extern "C" undoable_command *jpatchercontroller_currentcommand(_jpatchercontroller *x)
{
    return x && x->c_depth > 0 ? x->c_current : nullptr;
}

// The text is not the caller's to free, unlike that of jpatchercontroller_commandname, and it is
// never null.
extern "C" const char *jpatchercontroller_localizedname(symbol *key)
{
    const char *text = nullptr;
    // A missing key gives an empty name, not the key itself.
    if (!key || localize_lookupstring(S("transactions"), key, &text) != 0 || !text)
        return "";
    return text;
}

extern "C" long jpatchercontroller_begintransaction_localized(_jpatchercontroller *x,
                                                              symbol *key)
{
    return jpatchercontroller_begintransaction(x, jpatchercontroller_localizedname(key));
}

// Renames the one command shared by all nesting levels, so an inner transaction changes the name
// the user sees for the whole edit.
extern "C" long jpatchercontroller_renametransaction_localized(_jpatchercontroller *x,
                                                               symbol *key)
{
    if (!x || x->c_depth <= 0 || !x->c_current)
        return -1;
    undoable_command_setname(x->c_current, jpatchercontroller_localizedname(key));
    return 0;
}

// Returns new memory that the caller frees with sysmem_freeptr, or null when there is none.
extern "C" char *jpatchercontroller_commandname(symbol *command)
{
    return new_text(command_text(command));
}

extern "C" char *jpatchercontroller_submenucommandname(symbol *menu, symbol *command)
{
    std::string name;
    // With menu label "Align" and command label "Left" the result is "Align Left"; an unknown
    // command leaves "Align". An unknown menu gives an empty name even if the command is known.
    // The length limit counts bytes, without the terminator.
    if (t_jmenu *m = menu ? jmenu_lookup(menu) : nullptr) {
        name = m->label ? m->label->name : "";
        if (command && jcommand_lookup(command))
            name.append(" ").append(command_text(command));
        if (name.size() > JPATCHERCONTROLLER_NAME_MAX)
            name.resize(JPATCHERCONTROLLER_NAME_MAX);
    }
    return new_text(name);
}

extern "C" long jpatchercontroller_begintransaction_command(_jpatchercontroller *x,
                                                            symbol *command)
{
    return begin_named(x, jpatchercontroller_commandname(command));
}

extern "C" long jpatchercontroller_begintransaction_submenu_command(_jpatchercontroller *x,
                                                                    symbol *menu,
                                                                    symbol *command)
{
    return begin_named(x, jpatchercontroller_submenucommandname(menu, command));
}

/* ------------------------------------------------------ undo and redo */

namespace {

// Undo and redo replay recorded edits: inside an open transaction they
// would land in its command, and inside a running undo or redo they would
// run commands out of order.
bool replay_allowed(_jpatchercontroller *x)
{
    return x && x->c_manager && x->c_depth == 0 &&
           !undomanager_inside_undo_or_redo(x->c_manager);
}

} // namespace

extern "C" long jpatchercontroller_undo(_jpatchercontroller *x)
{
    if (!replay_allowed(x))
        return -1;
    const long r = undomanager_undo(x->c_manager);
    // Runs whatever the result was, so the patcher's changed state is worked out again even after
    // an undo that failed.
    jpatcher_updatedirty(x->c_patcher);
    return r;
}

extern "C" long jpatchercontroller_redo(_jpatchercontroller *x)
{
    if (!replay_allowed(x))
        return -1;
    const long r = undomanager_redo(x->c_manager);
    jpatcher_updatedirty(x->c_patcher);
    return r;
}

// Uses the same test as jpatchercontroller_undo, so inside a transaction or a running replay it
// answers 0, exactly when an undo would be refused.
extern "C" long jpatchercontroller_canundo(_jpatchercontroller *x)
{
    return replay_allowed(x) ? undomanager_canundo(x->c_manager) : 0;
}

extern "C" long jpatchercontroller_canredo(_jpatchercontroller *x)
{
    return replay_allowed(x) ? undomanager_canredo(x->c_manager) : 0;
}

// This and the four functions after it pass a null manager on when there is no controller, leaving
// the answer for that case to the undo manager.
extern "C" const char *jpatchercontroller_topundoname(_jpatchercontroller *x)
{
    return undomanager_topundoname(x ? x->c_manager : nullptr);
}

extern "C" const char *jpatchercontroller_topredoname(_jpatchercontroller *x)
{
    return undomanager_topredoname(x ? x->c_manager : nullptr);
}

extern "C" long jpatchercontroller_topserialnumber(_jpatchercontroller *x)
{
    return undomanager_topserialnumber(x ? x->c_manager : nullptr);
}

extern "C" symbol *jpatchercontroller_topundocategory(_jpatchercontroller *x)
{
    return undomanager_topundocategory(x ? x->c_manager : nullptr);
}

extern "C" symbol *jpatchercontroller_topredocategory(_jpatchercontroller *x)
{
    return undomanager_topredocategory(x ? x->c_manager : nullptr);
}

extern "C" long jpatchercontroller_restoreundofromdictionary(_jpatchercontroller *, object *)
{
    return -1;
}

extern "C" void jpatchercontroller_undo_or_redo_to_position(_jpatchercontroller *, double) {}

/* ------------------------------------------------------ settings */

extern "C" void jpatchercontroller_setpatcherview(_jpatchercontroller *x, object *view)
{
    if (x)
        x->c_view = view;
}

extern "C" void jpatchercontroller_setautoeditnextbox(_jpatchercontroller *x)
{
    if (x)
        x->c_autoeditnextbox = 1;
}

extern "C" void jpatchercontroller_setkeepnewobjects(_jpatchercontroller *x, long flag)
{
    if (x)
        x->c_keepnewobjects = flag;
}

// Returns the previous flag so that a caller can put it back: keep the result of setting 1, do the
// work, then set the kept value. Nested uses then do not switch each other off.
extern "C" long jpatchercontroller_disableoffset(_jpatchercontroller *x, long flag)
{
    if (!x)
        return 0;
    const long was = x->c_offsetdisabled;
    x->c_offsetdisabled = flag;
    return was;
}

// May be called repeatedly: the pointers are nulled and the counts reset together.
extern "C" void jpatchercontroller_freesavedselections(_jpatchercontroller *x)
{
    if (!x)
        return;
    free_atoms(x->c_savedboxcount, x->c_savedboxes);
    free_atoms(x->c_savedlinecount, x->c_savedlines);
}

extern "C" void jpatchercontroller_savedserialchanged(_jpatchercontroller *x)
{
    if (x)
        undomanager_savedserialchanged(x->c_manager);
}

/* ------------------------------------------------------ what edits share */

extern "C" object *jpatchercontroller_boxfromatom(_jpatchercontroller *x, const atom *a)
{
    if (!x || !x->c_patcher || !a)
        return nullptr;
    _jpatcher *p = x->c_patcher;
    if (a->type == A_OBJ && a->value.obj &&
        object_classname(a->value.obj) == S("dictionary")) {
        atom_long firstin = 0;
        auto *d = reinterpret_cast<_dictionary *>(a->value.obj);
        if (dictionary_getlong(d, S("isfirstin"), &firstin) == 0 && firstin) {
            // The object a box shows, named through its box.
            atom id;
            symbol *s = nullptr;
            // Without an identifier the search stops here. Falling through would return the box
            // where its inner object was asked for.
            if (dictionary_getsym(d, S("id"), &s) != 0 || !s)
                return nullptr;
            atom_setsym(&id, s);
            _jbox *b = jpatcher_boxfromatom(p, &id);
            return b ? b->b_firstin : nullptr;
        }
    }
    _jbox *b = jpatcher_boxfromatom(p, a);
    return b ? &b->b_ob : nullptr;
}

// Compares against the fixed table, so adding a recorded edit means adding its selector there as
// well; otherwise jpatchercontroller_recordinto refuses it.
extern "C" long jpatchercontroller_isreplayable(symbol *selector)
{
    if (!selector)
        return 0;
    for (const char *name : kReplayable)
        if (selector == S(name))
            return 1;
    return 0;
}

// The first atom is a name and the third the box; the second is not compared. Two invocations for
// the same name and box therefore match even when their other values differ. More than two atoms
// are needed for the third to exist.
extern "C" long jpatchercontroller_match_setboxrect(invocation *a, invocation *b)
{
    if (!a || !b || a->i_selector != b->i_selector || a->i_argc <= 2 || b->i_argc <= 2)
        return 0;
    if (a->i_argv[0].type != A_SYM || b->i_argv[0].type != A_SYM ||
        a->i_argv[0].value.sym != b->i_argv[0].value.sym)
        return 0;
    return jpatcher_compareboxatoms(patcher_of(a), a->i_argv + 2, b->i_argv + 2);
}

extern "C" uint64_t jpatchercontroller_key_setboxrect(invocation *i)
{
    if (!i || i->i_argc <= 2 || i->i_argv[0].type != A_SYM)
        return 0;
    object *box = resolve_box(patcher_of(i), i->i_argv + 2);
    // The sum does not depend on order: addresses 0x1000 and 0x2000 give 0x3000 either way round.
    // Equal keys are thus only a hint, and the match function has the last word. 0 stands for no
    // key.
    return box ? identity(i->i_argv[0].value.sym) + identity(box) : 0;
}

// Matches the same attribute on the same boxes in the same order; the inherited state and the
// values may differ. With four values in a the boxes begin at 7, with one value in b at 4, so for
// two boxes atoms 7 and 4 are compared, then 8 and 5.
extern "C" long jpatchercontroller_match_setattr(invocation *a, invocation *b)
{
    static symbol *const setattr = S("setattr");
    if (!a || !b || a->i_selector != setattr || b->i_selector != setattr || a->i_argc <= 2 ||
        b->i_argc <= 2)
        return 0;
    if (a->i_argv[0].type != A_SYM || a->i_argv[0].value.sym != atom_getsym(b->i_argv))
        return 0;
    const long at_a = setattr_boxes_at(a);
    const long at_b = setattr_boxes_at(b);
    // The last test refuses an invocation without boxes. As the box counts are already known to be
    // equal, testing a covers b too.
    if (at_a < 0 || at_b < 0 || a->i_argc - at_a != b->i_argc - at_b || a->i_argc == at_a)
        return 0;
    _jpatcher *p = patcher_of(a);
    for (long k = 0; k < a->i_argc - at_a; k++) {
        const atom *ma = a->i_argv + at_a + k;
        const atom *mb = b->i_argv + at_b + k;
        if (ma->type != A_OBJ || mb->type != A_OBJ ||
            !jpatcher_comparemonikers(p, static_cast<object *>(ma->value.obj),
                                      static_cast<object *>(mb->value.obj)))
            return 0;
    }
    return 1;
}

extern "C" uint64_t jpatchercontroller_key_setattr(invocation *i)
{
    if (!i || i->i_argc <= 2 || i->i_argv[0].type != A_SYM)
        return 0;
    const long at = setattr_boxes_at(i);
    if (at < 0 || at >= i->i_argc)
        return 0;
    // Only the first box goes into the key. Matching invocations agree on that box, and the match
    // function compares the others.
    object *box = resolve_box(patcher_of(i), i->i_argv + at);
    return box ? identity(i->i_argv[0].value.sym) + identity(box) : 0;
}

// No box is involved, so the attribute name alone decides. The selectors are compared with each
// other and not with a fixed one, so any selector whose first atom is the name can use this.
extern "C" long jpatchercontroller_match_setpatcherattr(invocation *a, invocation *b)
{
    if (!a || !b || a->i_selector != b->i_selector || a->i_argc < 1 || b->i_argc < 1)
        return 0;
    return a->i_argv[0].type == A_SYM && b->i_argv[0].type == A_SYM &&
                   a->i_argv[0].value.sym == b->i_argv[0].value.sym
               ? 1
               : 0;
}

// Compares the new boxes position by position through their identifiers. Two invocations without
// arguments match.
extern "C" long jpatchercontroller_match_newobjects(invocation *a, invocation *b)
{
    static symbol *const newobjects = S("newobjects");
    if (!a || !b || a->i_selector != newobjects || b->i_selector != newobjects ||
        a->i_argc != b->i_argc)
        return 0;
    auto dict_of = [](const atom &x) -> _dictionary * {
        return x.type == A_OBJ && x.value.obj && object_classname(x.value.obj) == S("dictionary")
                   ? reinterpret_cast<_dictionary *>(x.value.obj)
                   : nullptr;
    };
    // The identifier sits one level down, under "id" in the "box" dictionary. Null when either is
    // absent.
    auto box_id = [](_dictionary *d) -> symbol * {
        object *box = nullptr;
        symbol *id = nullptr;
        if (dictionary_getdictionary(d, S("box"), &box) != 0 || !box ||
            dictionary_getsym(reinterpret_cast<_dictionary *>(box), S("id"), &id) != 0)
            return nullptr;
        return id;
    };
    for (long k = 0; k < a->i_argc; k++) {
        _dictionary *da = dict_of(a->i_argv[k]);
        _dictionary *db = dict_of(b->i_argv[k]);
        // A pair in which either atom is no dictionary is passed over and does not prevent a
        // match.
        if (!da || !db)
            continue;
        symbol *ia = box_id(da);
        // A missing identifier on the first side is no match even if the other side lacks one too,
        // so two nulls do not pass as equal.
        if (!ia || ia != box_id(db))
            return 0;
    }
    return 1;
}

// Records one invocation into the given command, or into the open transaction's when command is
// null. It takes over the objects in argv: when no invocation can be made they are freed here, so
// the caller must not touch them after a -1.
extern "C" long jpatchercontroller_recordinto(_jpatchercontroller *x, undoable_command *command,
                                              long do_list, symbol *selector, long argc,
                                              atom *argv, invocation_match_fn match,
                                              invocation_key_fn key)
{
    // A selector outside the table would record what no file may replay.
    assert(jpatchercontroller_isreplayable(selector));
    if (!command && x && x->c_depth > 0)
        command = x->c_current;
    invocation *inv = nullptr;
    // Tested again because the assertion vanishes in builds with NDEBUG; there an unlisted
    // selector is refused with -1.
    if (x && command && jpatchercontroller_isreplayable(selector))
        inv = invocation_new(&x->c_ob, selector, argc, argv);
    if (!inv) {
        for (long k = 0; argv && k < argc; k++)
            if (argv[k].type == A_OBJ && argv[k].value.obj)
                object_free(argv[k].value.obj);
        return -1;
    }
    return undoable_command_add_invocation(command, do_list ? UNDO_FLAG_DO : UNDO_FLAG_UNDO, inv,
                                           match, key);
}

// Like jpatchercontroller_recordinto, but only for the open transaction. Without one the objects
// in argv are freed here, since the call that would otherwise take them over is never reached.
extern "C" long jpatchercontroller_record(_jpatchercontroller *x, long do_list, symbol *selector,
                                          long argc, atom *argv, invocation_match_fn match,
                                          invocation_key_fn key)
{
    undoable_command *open = x && x->c_depth > 0 ? x->c_current : nullptr;
    if (!open) {
        for (long k = 0; argv && k < argc; k++)
            if (argv[k].type == A_OBJ && argv[k].value.obj)
                object_free(argv[k].value.obj);
        return -1;
    }
    return jpatchercontroller_recordinto(x, open, do_list, selector, argc, argv, match, key);
}

// A null controller, or one without a manager, counts as not replaying.
extern "C" long jpatchercontroller_replaying(_jpatchercontroller *x)
{
    return x && x->c_manager && undomanager_inside_undo_or_redo(x->c_manager) ? 1 : 0;
}
