// The editing controller's snapshot edits: each edit of a box's snapshot
// list is one undo step of the category "snapshotlist". The list is told
// inside the step, so that a list refusing the edit leaves no step behind.
#include <cstdint>
#include <utility>
#include <vector>

#include "box/box.h"
#include "data/dictionary.h"
#include "kernel/kernel.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_internal.h"

using namespace kiv_patcher::edit;

namespace {

// Null until a reader is set. complete_copy checks it before calling, so without a reader a copy
// goes out with whatever the container itself holds.
jpatchercontroller_snapshotreader_fn s_reader = nullptr;

// object_method hands back a pointer-sized answer. The cast goes through intptr_t because C++
// refuses a direct cast from a pointer to a narrower integer, and long can be narrower. A null
// answer becomes 0, which Step::finish takes as success.
long as_long(void *answer)
{
    return long(reinterpret_cast<intptr_t>(answer));
}

// The box named by the first atom and its object's snapshot list.
struct Target {
    // May be set while list stays null, when the box's object has no "snapshotlist" method. The
    // handlers test only list, since a list is never set without a box.
    _jbox *box = nullptr;
    object *list = nullptr;
};

// Resolves the box first, then asks its object for the list, looking the method up before calling
// it. Missing arguments, an atom naming no box or an object without a list all leave list null,
// and the handlers then return 0 before a transaction is opened.
Target target_of(_jpatchercontroller *x, long argc, atom *argv)
{
    Target t;
    if (!x || argc < 1 || !argv)
        return t;
    t.box = reinterpret_cast<_jbox *>(jpatchercontroller_boxfromatom(x, argv));
    object *o = t.box ? jbox_getobject(t.box) : nullptr;
    if (o && zgetfn(o, S("snapshotlist")))
        t.list = static_cast<object *>(object_method(o, S("snapshotlist")));
    return t;
}

// Tests the atom's type before reading its object, then compares class names as symbols, so that a
// moniker or other object in the same place gives null and is not cast to a dictionary.
_dictionary *dict_in(const atom *a)
{
    return a && a->type == A_OBJ && a->value.obj &&
                   object_classname(a->value.obj) == S("dictionary")
               ? reinterpret_cast<_dictionary *>(a->value.obj)
               : nullptr;
}

// Recorded invocations get a clone and not the container itself, because they outlive the call and
// their objects belong to them. A null container gives an object atom holding null.
atom copy_of(object *container)
{
    atom a;
    atom_setobj(&a, container ? dictionary_clone(reinterpret_cast<_dictionary *>(container))
                              : nullptr);
    return a;
}

// A null symbol becomes the empty symbol, so the result is a symbol atom in either case and passes
// the handlers' A_SYM tests.
atom sym_atom(symbol *s)
{
    atom a;
    atom_setsym(&a, s ? s : S(""));
    return a;
}

atom long_atom(long v)
{
    atom a;
    atom_setlong(&a, v);
    return a;
}

// An invocation to the controller with the box's moniker first; the
// objects of the atoms pass to it (and are freed when it cannot be made).
invocation *make_invocation(_jpatchercontroller *x, _jbox *box, const char *selector,
                            std::vector<atom> args)
{
    // The moniker goes in front, so the handlers find the box in argv[0] and the first edit
    // argument in argv[1].
    if (x && box)
        args.insert(args.begin(), moniker_atom(x, &box->b_ob));
    // The order of the tests matters: args.data() is read only once x and box are known, when the
    // moniker has surely been inserted. A moniker atom without an object also gives no invocation.
    invocation *i = x && box && atom_getobj(args.data())
                        ? invocation_new(&x->c_ob, S(selector), long(args.size()), args.data())
                        : nullptr;
    if (!i)
        free_objects(args);
    return i;
}

// One snapshot step: records its do and undo invocations (the box's
// moniker first) into a transaction of its own, lets the list perform,
// and keeps the step only when the list answers 0.
class Step {
public:
    // The transaction must be open before the category is set or anything is recorded, as both go
    // to the controller's current command. No destructor closes it, so each Step needs exactly one
    // call of finish.
    Step(_jpatchercontroller *x, _jbox *box, const char *key) : x_(x), box_(box)
    {
        jpatchercontroller_begintransaction_localized(x, S(key));
        undoable_command_set_category(jpatchercontroller_currentcommand(x), S("snapshotlist"));
    }
    // A nonzero do_list files the invocation for redo, 0 for undo. When the invocation cannot be
    // made nothing is added and the step goes on without it.
    void record(long do_list, const char *selector, std::vector<atom> args)
    {
        if (invocation *i = make_invocation(x_, box_, selector, std::move(args)))
            undoable_command_add_invocation(jpatchercontroller_currentcommand(x_),
                                            do_list ? UNDO_FLAG_DO : UNDO_FLAG_UNDO, i, nullptr,
                                            nullptr);
    }
    // Takes the list's answer to the edit, already performed by then. Nonzero cancels the
    // transaction with what was recorded in it and is passed back to the caller; 0 ends it as a
    // finished undo step.
    long finish(long answer)
    {
        if (answer != 0)
            jpatchercontroller_canceltransaction(x_, 0);
        else
            jpatchercontroller_endtransaction(x_);
        return answer != 0 ? answer : 0;
    }

private:
    _jpatchercontroller *x_;
    _jbox *box_;
};

// The "snapshotlist" copy of a container made complete: a file snapshot
// may hold its payload only in its file, which deleting removes.
atom complete_copy(object *container)
{
    atom a = copy_of(container);
    auto *d = static_cast<_dictionary *>(atom_getobj(&a));
    // The reader is called only when the copy lacks a "snapshot" entry, and it is given the copy,
    // not the list's own container.
    if (d && !dictionary_hasentry(d, S("snapshot")) && s_reader)
        s_reader(d);
    return a;
}

} // namespace

extern "C" {

void jpatchercontroller_setsnapshotreader(jpatchercontroller_snapshotreader_fn reader)
{
    s_reader = reader;
}

// Arguments are the box, the id to replace and the new container. On replay the list is only told,
// with nothing recorded, since the running undo or redo already holds both invocations.
long jpatchercontroller_replacesnapshot_imp(_jpatchercontroller *x, symbol *, long argc,
                                            atom *argv)
{
    Target t = target_of(x, argc, argv);
    if (!t.list || argc < 3 || argv[1].type != A_SYM || !dict_in(argv + 2))
        return 0;
    symbol *id = argv[1].value.sym;
    object *container = static_cast<object *>(atom_getobj(argv + 2));
    if (jpatchercontroller_replaying(x)) {
        object_method(t.list, S("replacecontainer"), id, container);
        return 0;
    }
    // The undo has to name the entry as it will be after the edit, so it uses the new container's
    // id. Replacing "a" by a container with id "b" records do ("a", copy of b) and undo ("b", copy
    // of a). The old container is fetched and copied before the list changes.
    auto *newid = static_cast<symbol *>(object_method(t.list, S("getcontainerid"), container));
    auto *old = static_cast<object *>(object_method(t.list, S("getcontainerbyid"), id));
    Step step(x, t.box, "snapshot");
    step.record(1, "replacesnapshot", {sym_atom(id), copy_of(container)});
    if (old)
        step.record(0, "replacesnapshot", {sym_atom(newid), copy_of(old)});
    return step.finish(as_long(object_method(t.list, S("replacecontainer"), id, container)));
}

long jpatchercontroller_addsnapshot_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    Target t = target_of(x, argc, argv);
    if (!t.list || argc < 3 || !dict_in(argv + 1))
        return 0;
    object *container = static_cast<object *>(atom_getobj(argv + 1));
    const long position = long(atom_getlong(argv + 2));
    if (jpatchercontroller_replaying(x)) {
        // Undoing a deletion: the file goes with the container, and comes
        // back from the payload the copy holds.
        object_method(t.list, S("insertcontainer"), container, position, 1L);
        return 0;
    }
    // The id is taken from the container, because the undo deletes by id. Adding container "a" at
    // 2 records do (copy of a, 2) and undo ("a", 2).
    auto *id = static_cast<symbol *>(object_method(t.list, S("getcontainerid"), container));
    Step step(x, t.box, "snapshot");
    step.record(1, "addsnapshot", {copy_of(container), long_atom(position)});
    step.record(0, "deletesnapshot", {sym_atom(id), long_atom(position)});
    // The last argument is 0 for a fresh edit and 1 on replay, the only difference between the two
    // calls to the list.
    return step.finish(
        as_long(object_method(t.list, S("insertcontainer"), container, position, 0L)));
}

// The list deletes by id alone. The position serves the undo, which puts the container back there,
// so the caller must pass the place the snapshot really has.
long jpatchercontroller_deletesnapshot_imp(_jpatchercontroller *x, symbol *, long argc,
                                           atom *argv)
{
    Target t = target_of(x, argc, argv);
    if (!t.list || argc < 3 || argv[1].type != A_SYM)
        return 0;
    symbol *id = argv[1].value.sym;
    const long position = long(atom_getlong(argv + 2));
    if (jpatchercontroller_replaying(x)) {
        object_method(t.list, S("deletecontainerandfile"), id);
        return 0;
    }
    // Must come before the deletion: afterwards neither the container nor its file is there to
    // copy. When the id finds no container, no undo invocation is recorded.
    auto *old = static_cast<object *>(object_method(t.list, S("getcontainerbyid"), id));
    Step step(x, t.box, "deletesnapshot");
    step.record(1, "deletesnapshot", {sym_atom(id), long_atom(position)});
    if (old)
        step.record(0, "addsnapshot", {complete_copy(old), long_atom(position)});
    return step.finish(as_long(object_method(t.list, S("deletecontainerandfile"), id)));
}

long jpatchercontroller_movesnapshot_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    Target t = target_of(x, argc, argv);
    if (!t.list || argc < 3 || argv[1].type != A_SYM)
        return 0;
    symbol *id = argv[1].value.sym;
    const long position = long(atom_getlong(argv + 2));
    if (jpatchercontroller_replaying(x)) {
        object_method(t.list, S("movecontainer"), id, position);
        return 0;
    }
    // The old position is asked of the list before the move, as it cannot be had afterwards.
    // Moving a snapshot from 4 to 1 records do (id, 1) and undo (id, 4).
    const long old = as_long(object_method(t.list, S("getcontainerposition"), id));
    Step step(x, t.box, "movesnapshot");
    step.record(1, "movesnapshot", {sym_atom(id), long_atom(position)});
    step.record(0, "movesnapshot", {sym_atom(id), long_atom(old)});
    return step.finish(as_long(object_method(t.list, S("movecontainer"), id, position)));
}

// Arguments are the box, the id, the old name and the new name. The list is given only the new
// one; the old one, taken from the caller and not looked up, is there to build the undo.
long jpatchercontroller_namesnapshot_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    Target t = target_of(x, argc, argv);
    if (!t.list || argc < 4 || argv[1].type != A_SYM || argv[2].type != A_SYM ||
        argv[3].type != A_SYM)
        return 0;
    symbol *id = argv[1].value.sym;
    symbol *was = argv[2].value.sym;
    symbol *name = argv[3].value.sym;
    if (jpatchercontroller_replaying(x)) {
        object_method(t.list, S("namecontainer"), id, name);
        return 0;
    }
    Step step(x, t.box, "namesnapshot");
    step.record(1, "namesnapshot", {sym_atom(id), sym_atom(was), sym_atom(name)});
    // The same message with the names swapped: renaming "x" to "y" records do (id, "x", "y") and
    // undo (id, "y", "x"), so the last atom is the name to apply in both directions.
    step.record(0, "namesnapshot", {sym_atom(id), sym_atom(name), sym_atom(was)});
    return step.finish(as_long(object_method(t.list, S("namecontainer"), id, name)));
}

// Sets an attribute of the box and does not edit the list, though a box without a list is still
// refused. There is no answer from a list to judge, so the transaction is opened and ended here
// without Step.
long jpatchercontroller_autosavesnapshot_imp(_jpatchercontroller *x, symbol *, long argc,
                                             atom *argv)
{
    Target t = target_of(x, argc, argv);
    if (!t.list || argc < 2)
        return 0;
    atom box = obj_atom(t.box);
    atom value = long_atom(long(atom_getlong(argv + 1)));
    if (jpatchercontroller_replaying(x)) {
        object_attr_setvalueof(&t.box->b_ob, S("autosavesnapshot"), 1, &value);
        return 0;
    }
    jpatchercontroller_begintransaction_localized(x, S("autosavesnapshot"));
    undoable_command_set_category(jpatchercontroller_currentcommand(x), S("snapshotlist"));
    // The attribute is saved on both sides of the change, with 0 before it and 1 after it. Moving
    // either call across the set would save the same value twice.
    jpatchercontroller_saveattr(x, nullptr, 0, 1, &box, S("autosavesnapshot"));
    object_attr_setvalueof(&t.box->b_ob, S("autosavesnapshot"), 1, &value);
    jpatchercontroller_saveattr(x, nullptr, 1, 1, &box, S("autosavesnapshot"));
    return jpatchercontroller_endtransaction(x);
}

} // extern "C"

namespace {

// The public forms: each sends the message of its name with the box's
// moniker, as undo and redo do.
long send_edit(_jpatchercontroller *x, const char *selector, _jbox *box, std::vector<atom> args)
{
    if (!x || !box)
        return 0;
    args.insert(args.begin(), moniker_atom(x, &box->b_ob));
    method m = zgetfn(&x->c_ob, S(selector));
    using Fn = long (*)(_jpatchercontroller *, symbol *, long, atom *);
    const long r = m ? reinterpret_cast<Fn>(m)(x, S(selector), long(args.size()), args.data())
                     : 0;
    // Frees the moniker and any dictionary among the arguments once the handler is done, which is
    // why the public forms pass clones and the caller keeps its own container.
    free_objects(args);
    return r;
}

atom dict_atom(_dictionary *d)
{
    return obj_atom(d);
}

} // namespace

extern "C" {

long jpatchercontroller_replacesnapshot(_jpatchercontroller *x, _jbox *box, symbol *id,
                                        _dictionary *container)
{
    if (!id || !container)
        return 0;
    atom c = dict_atom(dictionary_clone(container));
    return send_edit(x, "replacesnapshot", box, {sym_atom(id), c});
}

long jpatchercontroller_addsnapshot(_jpatchercontroller *x, _jbox *box, _dictionary *container,
                                    long position)
{
    if (!container)
        return 0;
    return send_edit(x, "addsnapshot", box,
                     {dict_atom(dictionary_clone(container)), long_atom(position)});
}

// The position should be the snapshot's present one, as undo inserts it there again.
long jpatchercontroller_deletesnapshot(_jpatchercontroller *x, _jbox *box, symbol *id,
                                       long position)
{
    return send_edit(x, "deletesnapshot", box, {sym_atom(id), long_atom(position)});
}

long jpatchercontroller_movesnapshot(_jpatchercontroller *x, _jbox *box, symbol *id,
                                     long position)
{
    return send_edit(x, "movesnapshot", box, {sym_atom(id), long_atom(position)});
}

// The old name must be the one the snapshot has now, since undo will set it again.
long jpatchercontroller_namesnapshot(_jpatchercontroller *x, _jbox *box, symbol *id,
                                     symbol *oldname, symbol *newname)
{
    return send_edit(x, "namesnapshot", box, {sym_atom(id), sym_atom(oldname), sym_atom(newname)});
}

long jpatchercontroller_autosavesnapshot(_jpatchercontroller *x, _jbox *box, long value)
{
    return send_edit(x, "autosavesnapshot", box, {long_atom(value)});
}

} // extern "C"

extern "C" {

// This and the following functions only build the message for a caller that records it itself:
// nothing is performed and no transaction is opened. The result is null without a controller or
// box. The container is cloned, so the caller's stays its own.
invocation *jpatchercontroller_replacesnapshotinvocation(_jpatchercontroller *x, _jbox *box,
                                                         symbol *id, _dictionary *container)
{
    return make_invocation(x, box, "replacesnapshot",
                           {sym_atom(id), copy_of(reinterpret_cast<object *>(container))});
}

invocation *jpatchercontroller_addsnapshotinvocation(_jpatchercontroller *x, _jbox *box,
                                                     _dictionary *container, long position)
{
    return make_invocation(x, box, "addsnapshot",
                           {copy_of(reinterpret_cast<object *>(container)), long_atom(position)});
}

// The position is needed even though the deletion goes by id, because the handler refuses fewer
// than three atoms, the moniker included.
invocation *jpatchercontroller_deletesnapshotinvocation(_jpatchercontroller *x, _jbox *box,
                                                        symbol *id, long position)
{
    return make_invocation(x, box, "deletesnapshot", {sym_atom(id), long_atom(position)});
}

invocation *jpatchercontroller_movesnapshotinvocation(_jpatchercontroller *x, _jbox *box,
                                                      symbol *id, long position)
{
    return make_invocation(x, box, "movesnapshot", {sym_atom(id), long_atom(position)});
}

// For an undo invocation the caller passes the two names swapped, as the handler applies the last
// one.
invocation *jpatchercontroller_namesnapshotinvocation(_jpatchercontroller *x, _jbox *box,
                                                      symbol *id, symbol *oldname,
                                                      symbol *newname)
{
    return make_invocation(x, box, "namesnapshot",
                           {sym_atom(id), sym_atom(oldname), sym_atom(newname)});
}

} // extern "C"
