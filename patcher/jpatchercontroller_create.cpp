// The editing controller's creation and removal of boxes and cords. What
// is removed is recorded as the dictionaries the boxes and cords write of
// themselves, and undo pastes them back with their identifiers, so that
// monikers recorded earlier find the re-created boxes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "box/box.h"
#include "box/jbox_io.h"
#include "box/jpatchline.h"
#include "box/prototype.h"
#include "data/binbuf.h"
#include "data/dictionary.h"
#include "kernel/kernel.h"
#include "kernel/msgdebug.h"
#include "kernel/outlet.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_arrange.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_query.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_clipboard.h"
#include "patcher/jpatchercontroller_internal.h"
#include "patcher/moniker.h"

using namespace kiv_patcher::edit;

namespace {

// Returns the atom's own object, neither copied nor newly referenced. An atom of another type, a
// null object or an object of another class gives null, so callers use it both to convert and to
// test.
_dictionary *as_dictionary(const atom *a)
{
    if (!a || a->type != A_OBJ || !a->value.obj ||
        object_classname(a->value.obj) != S("dictionary"))
        return nullptr;
    return reinterpret_cast<_dictionary *>(a->value.obj);
}

// Called once a cord has been made or freed, with the source box and outlet number read from the
// cord. An outlet that jbox_getoutlet doesn't find is skipped.
void notify_outlet(_jbox *src, long outlet)
{
    if (!src)
        return;
    if (auto *o = static_cast<struct outlet *>(jbox_getoutlet(src, outlet)))
        outlet_notify(o);
}

bool loading_log(_jpatchercontroller *x)
{
    return x->c_manager && undomanager_inside_loadfromlogfile(x->c_manager);
}

// The attribute is looked up first, so a view without it is left alone. An empty vector is still
// sent, as a count of 0 with a null pointer. The vector is taken by value because the setter wants
// a pointer to atoms it may write to.
void set_selection(object *view, const char *attr, std::vector<atom> atoms)
{
    if (view && object_attr_get(view, S(attr)))
        object_attr_setvalueof(view, S(attr), long(atoms.size()),
                               atoms.empty() ? nullptr : atoms.data());
}

// "removelines" with the cords' monikers into the undo list and
// "newlines" with their dictionaries into the do list: a cord made.
void record_new_lines(_jpatchercontroller *x, const std::vector<_jpatchline *> &lines)
{
    // Needs an open transaction and cords already linked at their final places: savelines, given a
    // null command, falls back on the current one and reads each cord's place in the list as it
    // stands now.
    std::vector<atom> atoms = atoms_of(lines);
    if (invocation *undo = jpatchercontroller_create_removelines_invocation(
            x, long(atoms.size()), atoms.data()))
        undoable_command_add_invocation(x->c_current, UNDO_FLAG_UNDO, undo, nullptr, nullptr);
    jpatchercontroller_savelines(x, nullptr, 1, long(atoms.size()), atoms.data());
}

// The key of a recorded cord dictionary giving the cord's place in the cord
// list (0: the newest). Only undo records carry it; files never do.
symbol *place_key()
{
    static symbol *const key = gensym("lineindex");
    return key;
}

// The places in the cord list of the cords named (-1: not listed): one walk,
// as far as the deepest of them.
std::vector<atom_long> places_of(_jpatchercontroller *x, long count, atom *cords)
{
    // One slot for each atom, in the caller's order; an atom that names no listed cord keeps -1.
    std::vector<atom_long> out(size_t(count), -1);
    // Keyed by cord, so a cord named twice is one entry. The walk below can then stop as soon as
    // the count found equals the size of the map.
    std::unordered_map<_jpatchline *, atom_long> wanted;
    std::vector<_jpatchline *> lines(size_t(count), nullptr);
    for (long i = 0; i < count; i++)
        if ((lines[size_t(i)] = jpatchercontroller_linefromatom(x, cords + i)))
            wanted.emplace(lines[size_t(i)], -1);
    size_t found = 0;
    atom_long at = 0;
    // Only live elements are counted: with A, a marked B and C in the list, C is at place 1, not
    // 2. Counting marked elements would give places that are wrong once those elements are gone.
    for (linklistelem *e = x->c_patcher->p_lines->head; e && found < wanted.size(); e = e->next) {
        if (!e->thing || e->marked)
            continue;
        auto it = wanted.find(static_cast<_jpatchline *>(e->thing));
        if (it != wanted.end() && it->second < 0) {
            it->second = at;
            found++;
        }
        at++;
    }
    for (long i = 0; i < count; i++)
        if (lines[size_t(i)])
            out[size_t(i)] = wanted[lines[size_t(i)]];
    return out;
}

// The box directly above b in the stacking, or null for the topmost.
_jbox *above(_jpatcher *p, linklistelem *e)
{
    (void)p;
    // The tail of the box list is the top of the stacking, so the next live element is the box
    // just above. Marked elements are passed over, as they no longer stand for a box.
    for (e = e->next; e; e = e->next)
        if (e->thing && !e->marked)
            return static_cast<_jbox *>(e->thing);
    return nullptr;
}

} // namespace

namespace kiv_patcher::edit {

// Boxes entered in the patcher's log since jpatcher_beginlognewobjects, less those the patcher's
// index no longer lists as linked. The caller must have the log open; with no log to read the
// result is empty. The array handed out by the patcher is freed here.
std::vector<_jbox *> logged_boxes(_jpatcher *p)
{
    long n = 0;
    atom *av = nullptr;
    std::vector<_jbox *> out;
    if (jpatcher_getnewobjects(p, &n, &av) != 0)
        return out;
    for (long i = 0; i < n; i++) {
        auto *b = static_cast<_jbox *>(atom_getobj(av + i));
        if (b && p->p_index && p->p_index->box_linked(b))
            out.push_back(b);
    }
    sysmem_freeptr(av);
    return out;
}

} // namespace kiv_patcher::edit

extern "C" {

/* ------------------------------------------------------------ naming */

_jpatchline *jpatchercontroller_linefromatom(_jpatchercontroller *x, const atom *a)
{
    // Takes either the cord itself or a moniker dictionary naming it. Either way the result has
    // been found in the patcher's index, so callers can read its fields without a further check;
    // anything else gives null.
    if (!x || !x->c_patcher || !x->c_patcher->p_index || !a || a->type != A_OBJ ||
        !a->value.obj)
        return nullptr;
    _jpatcher *p = x->c_patcher;
    auto *l = reinterpret_cast<_jpatchline *>(a->value.obj);
    if (p->p_index->linenodes.count(l))
        return l;
    if (!as_dictionary(a))
        return nullptr;
    l = reinterpret_cast<_jpatchline *>(
        jpatcher_objectformoniker(p, static_cast<object *>(a->value.obj)));
    return l && p->p_index->linenodes.count(l) ? l : nullptr;
}

/* ------------------------------------------------------ invocations */

invocation *jpatchercontroller_create_newobjects_invocation(_jpatchercontroller *x, long flags,
                                                            long count, atom *boxes,
                                                            invocation **cords)
{
    // Cleared before any early return, so the caller can test the pointer whatever the outcome.
    if (cords)
        *cords = nullptr;
    if (!x || !x->c_patcher || !x->c_patcher->p_boxes)
        return nullptr;
    _jpatcher *p = x->c_patcher;
    std::vector<_jbox *> set = boxes_of(x, count, boxes);
    if (set.empty())
        return nullptr;
    // The argument list is the flags followed by one dictionary for each box, the layout
    // jpatchercontroller_newobjects_imp reads back.
    std::vector<atom> av(1);
    atom_setlong(av.data(), flags);
    {
        // The boxes wanted are marked first, so one walk of the box list yields them in stacking
        // order, whatever order the caller named them in and however often.
        TempMarks marks(p);
        for (_jbox *b : set)
            jpatcher_box_settemp(p, b, 1);
        // From the topmost down, so that the box each one is ordered before
        // exists again when it is made.
        for (linklistelem *e = p->p_boxes->tail; e; e = e->prev) {
            auto *b = e->marked ? nullptr : static_cast<_jbox *>(e->thing);
            if (!b || !jpatcher_box_checktemp(p, b))
                continue;
            // Each box is recorded as an outer dictionary whose "box" entry holds what the box
            // wrote of itself, the same form createobject builds.
            _dictionary *outer = dictionary_new();
            _dictionary *inner = dictionary_new();
            if (!outer || !inner) {
                if (outer)
                    object_free(outer);
                if (inner)
                    object_free(inner);
                continue;
            }
            jbox_appendtodictionary(b, reinterpret_cast<object *>(inner));
            // Any stacking entries the box wrote itself are dropped, so that the one added below
            // is the only one.
            dictionary_deleteentry(inner, S("orderbefore"));
            dictionary_deleteentry(inner, S("orderfront"));
            // With A, B and C stacked from bottom to top and all recorded, C gets "orderfront" 1,
            // B is ordered before C's identifier and A before B's. The list runs C, B, A, so each
            // identifier referred to belongs to a box made earlier or one that never left.
            if (_jbox *up = above(p, e))
                dictionary_appendsym(inner, S("orderbefore"), up->b_id);
            else
                dictionary_appendlong(inner, S("orderfront"), 1);
            dictionary_appenddictionary(outer, S("box"), reinterpret_cast<object *>(inner));
            av.push_back(obj_atom(outer));
        }
    }
    // The cords go into an invocation of their own, since they can be made only after the boxes at
    // both ends exist. The caller decides the order of the two; a caller that passes null gets the
    // boxes alone.
    if (cords) {
        std::vector<atom> in = atoms_of(set);
        long n = 0;
        atom *lines = nullptr;
        jpatcher_getsemiconnectedlines(p, long(in.size()), in.data(), &n, &lines);
        if (n > 0)
            *cords = jpatchercontroller_create_newlines_invocation(x, n, lines);
        if (lines)
            sysmem_freeptr(lines);
    }
    // When the invocation is made the dictionaries go with it; when it isn't they are freed here,
    // together with the cords' invocation, so a null result never leaves the caller holding cords
    // without their boxes.
    invocation *inv = invocation_new(&x->c_ob, S("newobjects"), long(av.size()), av.data());
    if (!inv) {
        free_objects(av);
        if (cords && *cords) {
            object_free(&(*cords)->i_ob);
            *cords = nullptr;
        }
    }
    return inv;
}

// Returns null both for an empty request and for a failure; savelines tells the two apart by the
// count.
invocation *jpatchercontroller_create_newlines_invocation(_jpatchercontroller *x, long count,
                                                          atom *cords)
{
    if (!x || !x->c_patcher || count <= 0 || !cords)
        return nullptr;
    atom *dicts = nullptr;
    if (jpatcher_linestodictionaries(x->c_patcher, count, cords, &dicts) != 0)
        return nullptr;
    // Each cord made is linked at the front of the cord list, then put back
    // at its place; oldest first, so that without the places (an earlier
    // record) they still keep their order among themselves.
    const std::vector<atom_long> places = places_of(x, count, cords);
    // Three cords given newest first as c0, c1, c2 are recorded as c2, c1, c0. Places stay indexed
    // by the caller's order, which is why both arrays are read with the same i.
    std::vector<atom> av;
    for (long i = count - 1; i >= 0; i--)
        if (_dictionary *d = as_dictionary(dicts + i)) {
            if (places[size_t(i)] >= 0)
                dictionary_appendlong(d, place_key(), places[size_t(i)]);
            av.push_back(dicts[i]);
        }
    // Frees the array alone: the dictionaries it pointed to are now held through av.
    sysmem_freeptr(dicts);
    if (av.empty())
        return nullptr;
    invocation *inv = invocation_new(&x->c_ob, S("newlines"), long(av.size()), av.data());
    if (!inv)
        free_objects(av);
    return inv;
}

namespace {

// An invocation of the removal named by selector with the monikers; null
// (the monikers freed) when there are none or it cannot be made.
invocation *removal_invocation(_jpatchercontroller *x, const char *selector, std::vector<atom> av)
{
    if (av.empty())
        return nullptr;
    invocation *inv = invocation_new(&x->c_ob, S(selector), long(av.size()), av.data());
    if (!inv)
        free_objects(av);
    return inv;
}

} // namespace

// The boxes are resolved first and then named by moniker rather than by pointer, because the
// invocation may run after a box has been freed and made again at another address.
invocation *jpatchercontroller_create_removeobjects_invocation(_jpatchercontroller *x,
                                                               long count, atom *boxes)
{
    if (!x)
        return nullptr;
    return removal_invocation(x, "removeobjects", monikers_of(x, boxes_of(x, count, boxes)));
}

invocation *jpatchercontroller_create_removelines_invocation(_jpatchercontroller *x, long count,
                                                             atom *cords)
{
    if (!x)
        return nullptr;
    return removal_invocation(x, "removelines", monikers_of(x, lines_of(x, count, cords)));
}

/* ------------------------------------------------------ recording */

long jpatchercontroller_saveboxes(_jpatchercontroller *x, undoable_command *command, long do_list,
                                  long flags, long count, atom *boxes)
{
    // A null command means the current one. Fails with -1 when there is no command or no box could
    // be written, and then adds nothing to either list; removeobjects_imp relies on that to leave
    // boxes in place that it couldn't record.
    if (!x)
        return -1;
    if (!command)
        command = jpatchercontroller_currentcommand(x);
    if (!command)
        return -1;
    invocation *lines = nullptr;
    invocation *made = jpatchercontroller_create_newobjects_invocation(x, flags, count, boxes,
                                                                       &lines);
    if (!made)
        return -1;
    // In both lists the boxes come back before their cords: the undo list
    // is filled at its front.
    const long list = do_list ? UNDO_FLAG_DO : UNDO_FLAG_UNDO;
    if (do_list) {
        undoable_command_add_invocation(command, list, made, nullptr, nullptr);
        if (lines)
            undoable_command_add_invocation(command, list, lines, nullptr, nullptr);
    } else {
        // The cords are added first and the boxes second: each addition goes in front of the last,
        // so undo meets the boxes first and then the cords that need them.
        if (lines)
            undoable_command_add_invocation(command, list, lines, nullptr, nullptr);
        undoable_command_add_invocation(command, list, made, nullptr, nullptr);
    }
    return 0;
}

// Used while undo or redo is removing boxes, to write their present state into the list that will
// bring them back. Unlike saveboxes it asks for no cords, and it passes
// jpatchercontroller_match_newobjects along with the invocation.
long jpatchercontroller_refreshboxes(_jpatchercontroller *x, undoable_command *command,
                                     long do_list, long flags, long count, atom *boxes)
{
    if (!x)
        return -1;
    if (!command)
        command = jpatchercontroller_currentcommand(x);
    invocation *made =
        command ? jpatchercontroller_create_newobjects_invocation(x, flags, count, boxes, nullptr)
                : nullptr;
    if (!made)
        return -1;
    return undoable_command_add_invocation(command, do_list ? UNDO_FLAG_DO : UNDO_FLAG_UNDO, made,
                                           jpatchercontroller_match_newobjects, nullptr);
}

long jpatchercontroller_savelines(_jpatchercontroller *x, undoable_command *command, long do_list,
                                  long count, atom *cords)
{
    if (!x)
        return -1;
    if (!command)
        command = jpatchercontroller_currentcommand(x);
    if (!command)
        return -1;
    invocation *inv = jpatchercontroller_create_newlines_invocation(x, count, cords);
    // No invocation is an error only if cords were asked for; with a count of 0 there was nothing
    // to save and the answer is 0.
    if (!inv)
        return count > 0 ? -1 : 0;
    return undoable_command_add_invocation(command, do_list ? UNDO_FLAG_DO : UNDO_FLAG_UNDO, inv,
                                           nullptr, nullptr);
}

// A box counts as in use when either the box or the object it holds is on the message stack. The
// error goes to the held object if there is one, and the search ends at the first box found.
// Nothing is changed here, so callers run it before they record or remove.
long jpatchercontroller_checkdebugstack(_jpatchercontroller *x, long count, atom *boxes,
                                        const char *name)
{
    for (_jbox *b : boxes_of(x, count, boxes)) {
        object *o = jbox_getobject(b);
        if (msg_stack_contains_object(&b->b_ob) || (o && msg_stack_contains_object(o))) {
            object_error(o ? o : &b->b_ob, "%s: object in use by debugger", name ? name : "");
            return -1;
        }
    }
    return 0;
}

// Must run before new boxes are made: processing them can replace the view's selection, and
// connecting a new box needs the one from before. Earlier saved selections are freed first, so
// without a view nothing stays saved.
void jpatchercontroller_saveselections(_jpatchercontroller *x)
{
    if (!x)
        return;
    jpatchercontroller_freesavedselections(x);
    object *view = x->c_view;
    if (!view)
        return;
    // On success the atoms returned by the attribute are kept by the controller until
    // jpatchercontroller_freesavedselections; on failure whatever was returned is freed at once.
    auto keep = [view](const char *attr, long &count, atom *&atoms) {
        long n = 0;
        atom *av = nullptr;
        if (object_attr_get(view, S(attr)) && object_attr_getvalueof(view, S(attr), &n, &av) == 0) {
            count = n;
            atoms = av;
        } else if (av) {
            sysmem_freeptr(av);
        }
    };
    keep("selectedboxes", x->c_savedboxcount, x->c_savedboxes);
    keep("selectedlines", x->c_savedlinecount, x->c_savedlines);
}

/* --------------------------------------------------------- boxes */

long jpatchercontroller_processnewobjects(_jpatchercontroller *x, object *view, long flags)
{
    // Works on the boxes in the patcher's new object log, so the log must be open and the boxes
    // already made. The steps run in a fixed order: attributes and selection, stacking, placing,
    // avoiding others, connecting, and only then recording.
    if (!x || !x->c_patcher)
        return -1;
    _jpatcher *p = x->c_patcher;
    undoable_command *command =
        (flags & JPC_NEW_NORECORD) ? nullptr : jpatchercontroller_currentcommand(x);
    std::vector<_jbox *> boxes = logged_boxes(p);
    // With nothing made the request to edit the next box is dropped too, or it would apply to some
    // later, unrelated box.
    if (boxes.empty()) {
        x->c_autoeditnextbox = 0;
        return -1;
    }
    std::vector<atom> atoms = atoms_of(boxes);
    const long n = long(atoms.size());
    const bool replay = jpatchercontroller_replaying(x);
    const bool scroll = replay || (flags & JPC_NEW_SCROLL);
    symbol *cls = object_classname(&boxes.front()->b_ob);
    // A single new box of these classes goes straight into text editing. It is left out of the
    // selection below, and editing begins at the very end, when the box has been placed and
    // recorded.
    const bool typing = x->c_autoeditnextbox && n == 1 &&
                        (cls == S("newobj") || cls == S("message") || cls == S("comment"));
    if (view) {
        // Boxes made in a presentation view are given the presentation attribute. On replay this
        // is skipped, since the recorded dictionaries were written after the attribute had been
        // set.
        if (patcherview_get_presentation(view) && !replay) {
            atom on;
            atom_setlong(&on, 1);
            jpatchercontroller_setattr(x, n, atoms.data(), S("presentation"), -1, 1, &on);
        }
        if ((flags & JPC_NEW_SELECT) && !loading_log(x) && !patcherview_get_locked(view) &&
            !typing)
            set_selection(view, "selectedboxes", atoms);
    }
    if ((flags & JPC_NEW_FRONT) && !replay)
        jpatcher_stackboxes(p, S("bringtofront"), n, atoms.data());
    if (flags & JPC_NEW_FIXWIDTH)
        for (_jbox *b : boxes)
            jpatchercontroller_dofixwidth(b, nullptr);
    // The pending prototype name serves one round of creation: every box of the round gets it,
    // then it is cleared so that later boxes don't.
    if ((flags & JPC_NEW_PROTOTYPE) && x->c_prototypename) {
        for (_jbox *b : boxes)
            jbox_set_prototypename(&b->b_ob, x->c_prototypename);
        x->c_prototypename = nullptr;
    }
    if (view && ((flags & (JPC_NEW_TOOFFSET | JPC_NEW_PASTEOFFSET | JPC_NEW_ATPOSITION)) ||
                 scroll)) {
        symbol *which = rect_name_for_view(view);
        _jrect span{0, 0, 0, 0};
        // Comes before the span is measured, because it moves the boxes and both the offset move
        // and the scroll below work from the span.
        if ((flags & JPC_NEW_PASTEOFFSET) && !replay)
            jpatchercontroller_placebypasteoffset(x, n, atoms.data(), view);
        jpatcher_boxspan(p, view, n, atoms.data(), &span);
        // Moves the group as a whole so that its upper left corner lands on the offset: a span at
        // 40, 60 with an offset of 100, 100 moves every box by 60, 40. The span is then measured
        // again, so the scroll goes to the new place.
        if (flags & JPC_NEW_TOOFFSET) {
            jpatchercontroller_moveboxes(x, n, atoms.data(), which, p->p_pasteoffset.x - span.x,
                                         p->p_pasteoffset.y - span.y);
            jpatcher_boxspan(p, view, n, atoms.data(), &span);
        }
        if (scroll) {
            atom av[5];
            atom_setfloat(av, span.x);
            atom_setfloat(av + 1, span.y);
            atom_setfloat(av + 2, span.width);
            atom_setfloat(av + 3, span.height);
            atom_setlong(av + 4, 1);
            object_method_typed(view, S("scrollviewtoshow"), 5, av, nullptr);
        }
        // Each box gets the same corner and keeps its width and height, unlike the move above,
        // which keeps the boxes' positions relative to each other.
        if (flags & JPC_NEW_ATPOSITION)
            for (_jbox *b : boxes) {
                _jrect r{0, 0, 0, 0};
                jbox_get_rect_for_sym(&b->b_ob, which, &r);
                r.x = x->c_newbox_x;
                r.y = x->c_newbox_y;
                jbox_set_rect_for_sym(&b->b_ob, which, &r);
            }
    }
    // Placed already when replayed: the boxes were recorded where they
    // ended up, with the cords made for them.
    if ((flags & JPC_NEW_AVOID) && !replay)
        jpatchercontroller_movetoavoidcollision(x, n, atoms.data(), view);
    if ((flags & JPC_NEW_CONNECT) && !replay)
        jpatchercontroller_autoconnectnewobjects(x);
    // The undo list gets the removal and the do list the boxes. JPC_NEW_TOOFFSET is taken out of
    // the recorded flags because that step also runs on replay: redo would otherwise move the
    // boxes to whatever the paste offset is by then.
    if (command) {
        if (invocation *undo = jpatchercontroller_create_removeobjects_invocation(x, n,
                                                                                  atoms.data()))
            undoable_command_add_invocation(command, UNDO_FLAG_UNDO, undo, nullptr, nullptr);
        // Written now, after every move, so that redo makes the boxes where
        // they ended up.
        jpatchercontroller_saveboxes(x, command, 1, flags & ~JPC_NEW_TOOFFSET, n, atoms.data());
    }
    if (typing && view)
        object_method_typed(view, S("begineditbox"), n, atoms.data(), nullptr);
    x->c_autoeditnextbox = 0;
    return 0;
}

long jpatchercontroller_newobjects_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || !x->c_patcher || argc < 1 || !argv)
        return -1;
    _jpatcher *p = x->c_patcher;
    const long flags = long(atom_getlong(argv));
    // Taken before any box is made, as the processing may select the new boxes before it comes to
    // connecting them.
    if (flags & JPC_NEW_CONNECT)
        jpatchercontroller_saveselections(x);
    const bool replay = jpatchercontroller_replaying(x);
    Transaction t;
    // The first argument is the flags, so two arguments mean one box and the singular title.
    t.localized(x, argc - 1 == 1 ? "insertobject" : "insertobjects");
    jpatcher_beginlognewobjects(p);
    // Arguments that aren't dictionaries are skipped without an error. What was made is learned
    // from the log, not from the result of each call.
    for (long i = 1; i < argc; i++) {
        if (!as_dictionary(argv + i))
            continue;
        atom made;
        atom_setobj(&made, nullptr);
        jpatcher_newobject(p, S("newobject"), 1, argv + i, &made);
    }
    jpatchercontroller_processnewobjects(x, x->c_view, flags);
    jpatchercontroller_freesavedselections(x);
    // createobject sets c_keepnewobjects so that it can still read the log after this returns; it
    // then ends the log itself.
    if (!x->c_keepnewobjects)
        jpatcher_endlognewobjects(p);
    if (replay)
        return x->c_keepnewobjects ? -1 : 0;
    return t.close();
}

// Puts the flags in front of the dictionaries. The dictionaries are passed by pointer and stay the
// caller's.
long jpatchercontroller_newobjects(_jpatchercontroller *x, long flags, long count, atom *av)
{
    if (count < 0 || (count && !av))
        return -1;
    std::vector<atom> all(1);
    atom_setlong(all.data(), flags);
    all.insert(all.end(), av, av + count);
    return jpatchercontroller_newobjects_imp(x, S("newobjects"), long(all.size()), all.data());
}

_jbox *jpatchercontroller_createobject(_jpatchercontroller *x, _dictionary *box, long flags)
{
    if (!x || !x->c_patcher || !box)
        return nullptr;
    _dictionary *outer = dictionary_new();
    if (!outer)
        return nullptr;
    dictionary_appenddictionary(outer, S("box"), reinterpret_cast<object *>(box));
    // The earlier value is put back rather than cleared, so a creation started within another
    // doesn't end the outer one's hold on the log.
    const long was = x->c_keepnewobjects;
    x->c_keepnewobjects = 1;
    atom a = obj_atom(outer);
    // The result is ignored: the log read on the next line tells whether a box was made.
    jpatchercontroller_newobjects(x, flags, 1, &a);
    std::vector<_jbox *> made = logged_boxes(x->c_patcher);
    x->c_keepnewobjects = was;
    jpatcher_endlognewobjects(x->c_patcher);
    // The box dictionary stays the caller's.
    dictionary_chuckentry(outer, S("box"));
    object_free(outer);
    return made.empty() ? nullptr : made.front();
}

long jpatchercontroller_removeobjects_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || !x->c_patcher || argc < 1 || !argv)
        return -1;
    // A leading integer is optional: 0 turns off the refresh of the recorded boxes on replay, and
    // without it the refresh is on. The undo record made by replaceboxes_imp passes 0.
    long refresh = 1;
    if (argv[0].type == A_LONG) {
        refresh = long(atom_getlong(argv));
        argc--;
        argv++;
    }
    std::vector<_jbox *> boxes = boxes_of(x, argc, argv);
    const char *key = boxes.size() == 1 ? "removeobject" : "removeobjects";
    std::vector<atom> atoms = atoms_of(boxes);
    const long n = long(atoms.size());
    // Checked before the transaction opens, so a refusal changes neither the patcher nor the undo
    // history.
    if (jpatchercontroller_checkdebugstack(x, n, atoms.data(),
                                           jpatchercontroller_localizedname(S(key))) != 0)
        return -1;
    _jpatcher *p = x->c_patcher;
    undomanager *m = x->c_manager;
    long r = 0;
    // Undo of a creation arrives here. The boxes may have changed since they were recorded, so
    // their present state goes into the opposite list first: the do list inside undo, the undo
    // list inside redo. Redo then makes them as they were just before this removal.
    if (jpatchercontroller_replaying(x)) {
        undoable_command *current = undomanager_currentcommand(m);
        if (refresh && current && n > 0)
            jpatchercontroller_refreshboxes(x, current, undomanager_insideundo(m) ? 1 : 0, 0x10,
                                            n, atoms.data());
        return n > 0 ? jpatcher_removeboxes(p, n, atoms.data()) : 0;
    }
    Transaction t;
    t.localized(x, key);
    // The monikers have to be made while the boxes still exist. They form the do record, and
    // saveboxes below supplies the undo record.
    std::vector<atom> names = monikers_of(x, boxes);
    if (!names.empty())
        jpatchercontroller_record(x, 1, S("removeobjects"), long(names.size()), names.data(),
                                  nullptr, nullptr);
    // Removal depends on the saving: boxes that couldn't be written for undo are not removed.
    if (n > 0 && jpatchercontroller_saveboxes(x, nullptr, 0, 0x10, n, atoms.data()) == 0)
        r = jpatcher_removeboxes(p, n, atoms.data());
    t.close();
    return r;
}

long jpatchercontroller_removeobjects(_jpatchercontroller *x, long count, atom *boxes)
{
    return jpatchercontroller_removeobjects_imp(x, S("removeobjects"), count, boxes);
}

// Arguments are optional flags, the replacement dictionary, then the boxes to replace. With flags
// the dictionary is at index 1 and the boxes start at 2; without them, at 0 and 1.
long jpatchercontroller_replaceboxes_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || !x->c_patcher || argc < 1 || !argv)
        return -1;
    long flags = 0;
    long at = 0;
    if (argv[0].type == A_LONG) {
        flags = long(atom_getlong(argv));
        at = 1;
    }
    _dictionary *replacement = at < argc ? as_dictionary(argv + at) : nullptr;
    if (!replacement)
        return -1;
    _jpatcher *p = x->c_patcher;
    std::vector<_jbox *> boxes = boxes_of(x, argc - at - 1, argv + at + 1);
    std::vector<atom> atoms = atoms_of(boxes);
    const long n = long(atoms.size());
    Transaction t;
    if (!jpatchercontroller_replaying(x)) {
        // Performed unrecorded it could not be undone: a transaction of its
        // own when the caller has none.
        if (!jpatchercontroller_insidetransaction(x))
            t.localized(x, "replace");
        std::vector<atom> done(2);
        atom_setlong(done.data(), flags);
        // The record holds a clone, since the replacement stays the caller's and may be freed as
        // soon as this returns, as applyboxprototype does.
        done[1] = obj_atom(dictionary_clone(replacement));
        std::vector<atom> names = monikers_of(x, boxes);
        done.insert(done.end(), names.begin(), names.end());
        jpatchercontroller_record(x, 1, S("replace"), long(done.size()), done.data(), nullptr,
                                  nullptr);
        // Together with the removal recorded next, this makes the undo list run removal, boxes,
        // cords: it fills from the front, so the step recorded last is performed first.
        jpatchercontroller_saveboxes(x, nullptr, 0, flags, n, atoms.data());
        std::vector<atom> undo(1);
        // The 0 turns off the refresh in removeobjects_imp: redo of this step is "replace" with
        // its own dictionary, so the do list has no record of new boxes to bring up to date.
        atom_setlong(undo.data(), 0);
        // Made afresh because the first set of monikers was handed to the do record.
        std::vector<atom> again = monikers_of(x, boxes);
        undo.insert(undo.end(), again.begin(), again.end());
        jpatchercontroller_record(x, 0, S("removeobjects"), long(undo.size()), undo.data(),
                                  nullptr, nullptr);
    }
    std::vector<atom> av(1, obj_atom(replacement));
    av.insert(av.end(), atoms.begin(), atoms.end());
    // A log already open belongs to a caller that still wants to read it, so it is ended here only
    // if it was started here.
    const bool logging = p->p_newobjlog != nullptr;
    jpatcher_beginlognewobjects(p);
    const long r = jpatcher_replace(p, long(av.size()), av.data());
    // JPC_NEW_NORECORD, because the replacement has been recorded above as one step; recording the
    // new boxes as well would undo them twice.
    jpatchercontroller_processnewobjects(x, x->c_view, flags | JPC_NEW_NORECORD);
    if (!logging)
        jpatcher_endlognewobjects(p);
    t.close();
    return r;
}

long jpatchercontroller_replaceboxes(_jpatchercontroller *x, _dictionary *replacement,
                                     long count, atom *boxes, long flags)
{
    if (!replacement || count < 0 || (count && !boxes))
        return -1;
    std::vector<atom> av(2);
    atom_setlong(av.data(), flags);
    av[1] = obj_atom(replacement);
    av.insert(av.end(), boxes, boxes + count);
    return jpatchercontroller_replaceboxes_imp(x, S("replace"), long(av.size()), av.data());
}

long jpatchercontroller_applyboxprototype(_jpatchercontroller *x, _jbox *box, symbol *name,
                                          long flags)
{
    if (!x || !x->c_patcher || !box || !name)
        return -1;
    atom one = obj_atom(box);
    // Confirms that the box belongs to this controller's patcher before its class is read.
    if (!jpatchercontroller_boxfromatom(x, &one))
        return -1;
    symbol *cls = jbox_get_kivclass(&box->b_ob);
    _dictionary *d = nullptr;
    if (prototype_getdictionary(cls, name, &d) != 0 || !d) {
        void *bb = nullptr;
        prototype_getbinbuf(cls, name, &bb);
        if (!bb)
            return -1;
        // An older prototype: pasted into a patcher of its own, whose
        // first box writes the dictionary.
        atom none;
        auto *tmp = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, &none));
        if (tmp) {
            jpatcher_pastefrombinbuf(tmp, static_cast<binbuf *>(bb), 0);
            if (_jbox *first = jpatcher_getnthobject(tmp, jpatcher_getboxcount(tmp) - 1)) {
                d = dictionary_new();
                atom fa = obj_atom(first);
                if (d && jpatcher_appendboxestodictionary(tmp, d, 1, &fa) != 0) {
                    object_free(d);
                    d = nullptr;
                }
            }
            // The temporary patcher goes only after its box has written the dictionary; when
            // nothing could be written d is null and the function gives up below.
            object_free(&tmp->p_ob);
        }
        object_free(static_cast<object *>(bb));
        if (!d)
            return -1;
    }
    char title[256];
    std::snprintf(title, sizeof title, "%s (%s)",
                  jpatchercontroller_localizedname(S("applyprototype")), name->name);
    // This outer transaction carries the title with the prototype's name. replaceboxes_imp finds
    // it open and doesn't start its own "replace".
    jpatchercontroller_begintransaction(x, title);
    const long r = jpatchercontroller_replaceboxes(x, d, 1, &one, flags);
    jpatchercontroller_endtransaction(x);
    // Can be freed here because the do record keeps a clone.
    object_free(d);
    return r == 0 ? 0 : -1;
}

/* --------------------------------------------------------- cords */

long jpatchercontroller_newlines_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || !x->c_patcher)
        return -1;
    _jpatcher *p = x->c_patcher;
    const bool record = !jpatchercontroller_replaying(x);
    Transaction t;
    t.localized(x, argc == 1 ? "insertline" : "insertlines");
    std::vector<_jpatchline *> made, placed;
    std::vector<atom_long> places;
    long r = 0;
    for (long i = 0; i < argc; i++) {
        atom result;
        atom_setobj(&result, nullptr);
        // A cord that can't be made is passed over and the rest are still tried, so r is the
        // answer for the last argument, not for all of them.
        r = jpatcher_newpatchline(p, S("newpatchline"), 1, argv + i, &result);
        auto *l = static_cast<_jpatchline *>(atom_getobj(&result));
        if (!l)
            continue;
        made.push_back(l);
        atom_long place = 0;
        _dictionary *d = as_dictionary(argv + i);
        // Only a recorded dictionary has the key. A cord without it stays where it was linked, at
        // the front. For cords P, Q, R with Q removed, undo first gives Q, P, R, and its recorded
        // place 1 then restores P, Q, R.
        if (d && dictionary_getlong(d, place_key(), &place) == 0) {
            placed.push_back(l);
            places.push_back(place);
        }
        notify_outlet(l->l_box1, long(l->l_outletnum));
    }
    // Re-made cords go back where they were, so that the patcher saves as
    // it did before they went.
    if (!placed.empty())
        jpatcher_placelines(p, long(placed.size()), placed.data(), places.data());
    if (x->c_view && !loading_log(x))
        set_selection(x->c_view, "selectedlines", atoms_of(made));
    // Comes after the placing, so the places written into the do record are the final ones.
    if (record && !made.empty())
        record_new_lines(x, made);
    t.close();
    return r;
}

long jpatchercontroller_removelines_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || !x->c_patcher)
        return 0;
    // This list is used for the recording alone. The loop that frees the cords looks each one up
    // again from the arguments.
    std::vector<_jpatchline *> lines = lines_of(x, argc, argv);
    Transaction t;
    if (!jpatchercontroller_replaying(x)) {
        t.localized(x, lines.size() == 1 ? "removeline" : "removelines");
        std::vector<atom> names = monikers_of(x, lines);
        if (!names.empty())
            jpatchercontroller_record(x, 1, S("removelines"), long(names.size()), names.data(),
                                      nullptr, nullptr);
        std::vector<atom> atoms = atoms_of(lines);
        // Saved before the first cord is freed: both the dictionaries and the places have to be
        // read from cords that are still listed.
        jpatchercontroller_savelines(x, nullptr, 0, long(atoms.size()), atoms.data());
    }
    for (long i = 0; i < argc; i++) {
        // Freed one by one: a cord freed may take another with it.
        _jpatchline *l = jpatchercontroller_linefromatom(x, argv + i);
        if (!l)
            continue;
        // Copied out because the cord is gone after object_free, while its source outlet still has
        // to be notified.
        _jbox *src = l->l_box1;
        const long outlet = long(l->l_outletnum);
        object_free(&l->l_ob);
        notify_outlet(src, outlet);
    }
    return t.close();
}

long jpatchercontroller_removelines(_jpatchercontroller *x, long count, atom *cords)
{
    return jpatchercontroller_removelines_imp(x, S("removelines"), count, cords);
}

long jpatchercontroller_completeconnection(_jpatchercontroller *x, _jpatchline *cord, _jbox *box,
                                           long inlet)
{
    atom av[3];
    atom_setobj(av, cord);
    atom_setobj(av + 1, box);
    atom_setlong(av + 2, inlet);
    return jpatchercontroller_completeconnection_imp(x, S("completeconnection"), 3, av);
}

// Attaches the loose end of a cord already in the patcher to an inlet. The arguments must be
// exactly a cord, a box and an integer, and any other types give -1 before a transaction is
// opened.
long jpatchercontroller_completeconnection_imp(_jpatchercontroller *x, symbol *, long argc,
                                               atom *argv)
{
    if (!x || !x->c_patcher || argc < 3 || !argv || argv[0].type != A_OBJ ||
        argv[1].type != A_OBJ || argv[2].type != A_LONG)
        return -1;
    _jpatcher *p = x->c_patcher;
    auto *l = reinterpret_cast<_jpatchline *>(argv[0].value.obj);
    // The pointer is only compared with the index here, so nothing is read from it until it is
    // known to be a listed cord.
    if (!l || !p->p_index || !p->p_index->linenodes.count(l))
        return -1;
    auto *b = reinterpret_cast<_jbox *>(jpatchercontroller_boxfromatom(x, argv + 1));
    // boxfromatom may also resolve a moniker; the comparison accepts the box itself and nothing
    // else.
    if (!b || argv[1].value.obj != &b->b_ob)
        return -1;
    const bool record = !jpatchercontroller_replaying(x);
    Transaction t;
    t.localized(x, "connect");
    const long r = jpatchline_completeconnection(l, b, long(atom_getlong(argv + 2)));
    // Looked up again because completing the connection may have freed the cord. It is recorded
    // and its outlet notified only if it is still listed.
    if (r == 0 && p->p_index->linenodes.count(l)) {
        if (record)
            record_new_lines(x, {l});
        notify_outlet(l->l_box1, long(l->l_outletnum));
    }
    t.close();
    return r;
}

// The controller may be null, in which case the boxes are connected without a record. Both boxes
// must be in the same patcher, and in the controller's when there is one.
long jpatchercontroller_connectobjects(_jpatchercontroller *x, _jbox *src, long outlet,
                                       _jbox *dst, long inlet, symbol *key)
{
    if (!src || !dst || !src->b_patcher || src->b_patcher != dst->b_patcher)
        return -1;
    auto *p = reinterpret_cast<_jpatcher *>(src->b_patcher);
    if (x && x->c_patcher != p)
        return -1;
    // An existing connection counts as success and records nothing, so undo won't remove a cord
    // that this call didn't make.
    if (jpatcher_getpatchline(p, src, outlet, dst, inlet))
        return 0;
    if (jpatcher_connectobj(p, src, outlet, dst, inlet, 0, 0, 0) != 0)
        return -1;
    if (!x || jpatchercontroller_replaying(x))
        return 0;
    // connectobj answers only with a status, so the new cord is found by its two ends in order to
    // be recorded.
    _jpatchline *l = jpatcher_getpatchline(p, src, outlet, dst, inlet);
    if (!l)
        return 0;
    Transaction t;
    // The key names the transaction's title; without one it reads as the insertion of an object.
    t.localized(x, key ? key->name : "insertobject");
    record_new_lines(x, {l});
    t.close();
    return 0;
}

} // extern "C"
