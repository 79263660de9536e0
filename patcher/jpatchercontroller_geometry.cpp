// The editing controller's geometry: box rectangles, moving, fitting
// widths, alignment and distribution, straightening and bending cords,
// and the stacking order. Every rectangle change is recorded through one
// invocation, "setboxrect", so that a drag coalesces into one undo step.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "box/box.h"
#include "box/jbox_geometry.h"
#include "box/jbox_io.h"
#include "box/jpatchline.h"
#include "data/dictionary.h"
#include "kernel/kernel.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_arrange.h"
#include "patcher/jpatcher_query.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_internal.h"
#include "patcher/moniker.h"

namespace kiv_patcher::edit {

// gensym interns its text, so equal strings give the same pointer. The == tests on symbols in this
// code rely on that.
symbol *S(const char *s)
{
    return gensym(s);
}

// Opens a transaction only when there is a controller, this object holds none yet and nothing is
// being replayed. A second call on an open Transaction is ignored, so the first name given is the
// one that stays.
void Transaction::localized(_jpatchercontroller *x, const char *key)
{
    if (x && !x_ && !jpatchercontroller_replaying(x)) {
        jpatchercontroller_begintransaction_localized(x, S(key));
        // Remembering the controller marks that an end is owed; close() ends nothing unless this
        // was set.
        x_ = x;
    }
}

void Transaction::command(_jpatchercontroller *x, const char *command)
{
    if (x && !x_ && !jpatchercontroller_replaying(x)) {
        jpatchercontroller_begintransaction_command(x, S(command));
        x_ = x;
    }
}

void Transaction::submenu(_jpatchercontroller *x, const char *menu, symbol *command)
{
    if (x && !x_ && !jpatchercontroller_replaying(x)) {
        jpatchercontroller_begintransaction_submenu_command(x, S(menu), command);
        x_ = x;
    }
}

// Same guards as the other openers, but the name is passed on as a plain string instead of an
// interned symbol.
void Transaction::named(_jpatchercontroller *x, const char *name)
{
    if (x && !x_ && !jpatchercontroller_replaying(x)) {
        jpatchercontroller_begintransaction(x, name);
        x_ = x;
    }
}

// Clears x_ before ending the transaction, so a second close() does nothing and returns 0. A
// Transaction that did not open, for instance during a replay, also returns 0.
long Transaction::close()
{
    _jpatchercontroller *x = x_;
    x_ = nullptr;
    return x ? jpatchercontroller_endtransaction(x) : 0;
}

atom obj_atom(void *o)
{
    atom a;
    atom_setobj(&a, o);
    return a;
}

// Resolves atoms to boxes, dropping those that resolve to nothing and repeats, in order of first
// appearance: A, B, A gives A, B. The result can therefore be shorter than count, and a null atoms
// pointer gives an empty list.
std::vector<_jbox *> boxes_of(_jpatchercontroller *x, long count, const atom *atoms)
{
    std::vector<_jbox *> out;
    for (long i = 0; atoms && i < count; i++) {
        auto *b = reinterpret_cast<_jbox *>(jpatchercontroller_boxfromatom(x, atoms + i));
        if (b && std::find(out.begin(), out.end(), b) == out.end())
            out.push_back(b);
    }
    return out;
}

// Unlike boxes_of, this keeps repeats, so a cord listed twice appears twice in the result and
// receives a caller's message twice.
std::vector<_jpatchline *> lines_of(_jpatchercontroller *x, long count, const atom *atoms)
{
    std::vector<_jpatchline *> out;
    for (long i = 0; atoms && i < count; i++)
        if (_jpatchline *l = jpatchercontroller_linefromatom(x, atoms + i))
            out.push_back(l);
    return out;
}

// The atom can hold a null object when there is no moniker, so callers test atom_getobj before
// recording it.
atom moniker_atom(_jpatchercontroller *x, object *o)
{
    return obj_atom(jpatcher_monikerforobject(x->c_patcher, o));
}

// Boxes without a moniker are left out, so positions in the result need not match positions in
// boxes.
std::vector<atom> monikers_of(_jpatchercontroller *x, const std::vector<_jbox *> &boxes)
{
    std::vector<atom> out;
    for (_jbox *b : boxes)
        if (object *m = jpatcher_monikerforobject(x->c_patcher, &b->b_ob))
            out.push_back(obj_atom(m));
    return out;
}

std::vector<atom> monikers_of(_jpatchercontroller *x, const std::vector<_jpatchline *> &lines)
{
    std::vector<atom> out;
    for (_jpatchline *l : lines)
        if (object *m = jpatcher_monikerforobject(x->c_patcher, &l->l_ob))
            out.push_back(obj_atom(m));
    return out;
}

// Frees the objects held by the atoms, skipping atoms of other types and nulls, then empties the
// vector so that no freed pointer stays in it.
void free_objects(std::vector<atom> &atoms)
{
    for (atom &a : atoms)
        if (a.type == A_OBJ && a.value.obj)
            object_free(a.value.obj);
    atoms.clear();
}

// The atoms hold the box pointers themselves, not monikers, so they serve for immediate calls
// while the boxes exist.
std::vector<atom> atoms_of(const std::vector<_jbox *> &boxes)
{
    std::vector<atom> out;
    for (_jbox *b : boxes)
        out.push_back(obj_atom(b));
    return out;
}

std::vector<atom> atoms_of(const std::vector<_jpatchline *> &lines)
{
    std::vector<atom> out;
    for (_jpatchline *l : lines)
        out.push_back(obj_atom(l));
    return out;
}

// Separates the two forms a leading argument may take, a view object or a symbol naming a
// rectangle. A null result tells the caller to read the atom as a name; a dictionary object also
// counts as no view.
object *view_in(const atom *a)
{
    if (!a || a->type != A_OBJ || !a->value.obj)
        return nullptr;
    return object_classname(a->value.obj) == S("dictionary") ? nullptr
                                                             : static_cast<object *>(a->value.obj);
}

// A null view falls back to the patching rectangle.
symbol *rect_name_for_view(object *view)
{
    return view && patcherview_get_presentation(view) ? S("presentation_rect")
                                                      : S("patching_rect");
}

} // namespace kiv_patcher::edit

using namespace kiv_patcher::edit;

namespace {

bool is_number(const atom *a)
{
    return a && (a->type == A_FLOAT || a->type == A_LONG);
}

// The rectangle starts at zero, so a lookup that writes nothing yields a defined 0, 0, 0, 0
// instead of stray values.
_jrect rect_of(_jbox *b, symbol *which)
{
    _jrect r{0, 0, 0, 0};
    jbox_get_rect_for_sym(&b->b_ob, which, &r);
    return r;
}

// Sets one rectangle through "setboxrect" with flags 1, as every aligning
// edit does.
void set_rect(_jpatchercontroller *x, _jbox *b, symbol *which, const _jrect &r)
{
    atom box = obj_atom(b);
    jpatchercontroller_setboxrect(x, 1, &box, which, &r);
}

// The rectangle name and the boxes of an aligning list; empty when there
// are fewer than `least` boxes.
std::vector<_jbox *> listed_boxes(_jpatchercontroller *x, long argc, atom *argv, long first,
                                  size_t least)
{
    // Besides an empty list, this keeps argc - first above zero for the call below.
    if (argc <= first)
        return {};
    std::vector<_jbox *> boxes = boxes_of(x, argc - first, argv + first);
    // Repeats are already gone here, so one box listed twice does not satisfy a minimum of two.
    if (boxes.size() < least)
        return {};
    return boxes;
}

// The edges start inside out, so the first box replaces all four through min and max. With no
// boxes they stay inverted, which is why callers check for an empty list first.
struct Span {
    double left = 1e10, right = -1e10, top = 1e10, bottom = -1e10;
    double widths = 0, heights = 0;
};

// Gives the outer edges of the group and the summed sizes. Boxes at x 10 width 20 and x 50 width
// 30 give left 10, right 80 and widths 50; the difference of 20 is the free space that
// distributing shares out.
Span span_of(const std::vector<_jbox *> &boxes, symbol *which)
{
    Span s;
    for (_jbox *b : boxes) {
        const _jrect r = rect_of(b, which);
        s.left = std::min(s.left, r.x);
        s.right = std::max(s.right, r.x + r.width);
        s.top = std::min(s.top, r.y);
        s.bottom = std::max(s.bottom, r.y + r.height);
        s.widths += r.width;
        s.heights += r.height;
    }
    return s;
}

// Sends the cord a message whose answer is a long (0 for none).
long tell_line(_jpatchline *l, const char *selector, std::vector<atom> av)
{
    atom rv{};
    // Preset to a long 0, so a cord that writes no answer reads as 0.
    atom_setlong(&rv, 0);
    object_method_typed(&l->l_ob, S(selector), long(av.size()), av.empty() ? nullptr : av.data(),
                        &rv);
    return long(atom_getlong(&rv));
}

// "alignlines" and "route": each cord gets the message, its midpoints
// recorded before and after.
long bend_lines(_jpatchercontroller *x, const char *command, const char *message, long argc,
                atom *argv)
{
    if (!x)
        return 0;
    std::vector<_jpatchline *> lines = lines_of(x, argc, argv);
    if (lines.empty())
        return 0;
    // The cords are resolved once and the same atoms serve both snapshots, so the before and after
    // records cover the same cords.
    std::vector<atom> atoms = atoms_of(lines);
    const bool record = !jpatchercontroller_replaying(x);
    Transaction t;
    // Opened before the first snapshot so that both snapshots and the bending fall inside one
    // transaction. savelinemidpoints would otherwise open its own under a different name.
    t.command(x, command);
    // List 0 receives the state before the change and list 1 the state after it. Saving after the
    // loop would lose the old midpoints.
    if (record)
        jpatchercontroller_savelinemidpoints(x, 0, long(atoms.size()), atoms.data());
    for (_jpatchline *l : lines)
        tell_line(l, message, {});
    if (record)
        jpatchercontroller_savelinemidpoints(x, 1, long(atoms.size()), atoms.data());
    return 0;
}

// One stacking message with the name its undo step is opened under. The message is also what gets
// recorded and what jpatcher_stackboxes is told to do.
struct StackingRow {
    const char *message;
    const char *command;
    const char *attribute; // saved for undo, or null
};

// The last two rows move boxes between layers, so the old background attribute has to be saved
// along with the old order.
constexpr StackingRow kStacking[] = {
    {"bringtofront", "bfront", nullptr}, {"sendtoback", "back", nullptr},
    {"bringforward", "forward", nullptr}, {"sendbackward", "backward", nullptr},
    {"includebg", "includebg", "background"}, {"excludebg", "excludebg", "background"},
};

// The box's next box is the one above it; the topmost of its layer is a
// box with none above it, or a background box with a box of the
// foreground above it.
bool top_of_layer(_jbox *b)
{
    auto *next = reinterpret_cast<_jbox *>(jbox_get_nextobject(&b->b_ob));
    return !next || (b->b_background && !next->b_background);
}

} // namespace

extern "C" {

/* ---------------------------------------------------------- rectangles */

long jpatchercontroller_setboxrect_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    // The seven atoms are rectangle name, flags, box, x, y, width and height. Atoms after the
    // seventh are ignored.
    if (!x || argc < 7 || !argv)
        return -1;
    symbol *which = atom_getsym(argv);
    // Bit 1 asks for the old rectangle to be saved first; bit 2 sets the rectangle through the
    // call that also scales the font size. They are independent, so 3 asks for both.
    const long flags = long(atom_getlong(argv + 1));
    const bool record = !jpatchercontroller_replaying(x);
    Transaction t;
    if (record && (flags & 1)) {
        // The transaction has to be open before the save, because jpatchercontroller_saveboxrect
        // returns -1 outside one. Callers that leave bit 1 clear must save the old rectangle
        // themselves if they want it undoable.
        t.localized(x, "setboxrect");
        atom saved[2] = {argv[0], argv[2]};
        jpatchercontroller_saveboxrect(x, 2, saved);
    }
    auto *b = reinterpret_cast<_jbox *>(jpatchercontroller_boxfromatom(x, argv + 2));
    if (!b)
        return 0;
    // Done before the new rectangle is set, and also while replaying, so undo and redo drop the
    // attribute too.
    object_deleteattr(&b->b_ob, S("boxtextinfo"));
    if (record) {
        std::vector<atom> av(argv, argv + 7);
        // The copy names the box by moniker where the caller passed a box atom, so the record does
        // not depend on a box pointer. The caller's own atoms stay unchanged. A box without a
        // moniker is still resized, just not recorded.
        av[2] = moniker_atom(x, &b->b_ob);
        if (atom_getobj(av.data() + 2))
            jpatchercontroller_record(x, 1, S("setboxrect"), 7, av.data(),
                                      jpatchercontroller_match_setboxrect,
                                      jpatchercontroller_key_setboxrect);
    }
    const _jrect r{atom_getfloat(argv + 3), atom_getfloat(argv + 4), atom_getfloat(argv + 5),
                   atom_getfloat(argv + 6)};
    // This path returns 0 whatever the setter does; the plain path passes on the setter's result.
    if (flags & 2) {
        jbox_setrect_scalefontsize(b, which, &r);
        return 0;
    }
    return jbox_set_rect_for_sym(&b->b_ob, which, &r);
}

// Packs plain arguments into the seven-atom form and calls the message handler directly, so both
// entry points record in the same way.
long jpatchercontroller_setboxrect(_jpatchercontroller *x, long flags, atom *box, symbol *which,
                                   const _jrect *r)
{
    if (!box || !which || !r)
        return -1;
    atom av[7];
    atom_setsym(av, which);
    atom_setlong(av + 1, flags);
    av[2] = *box;
    atom_setfloat(av + 3, r->x);
    atom_setfloat(av + 4, r->y);
    atom_setfloat(av + 5, r->width);
    atom_setfloat(av + 6, r->height);
    return jpatchercontroller_setboxrect_imp(x, S("setboxrect"), 7, av);
}

// Takes a view or a rectangle name followed by boxes, and saves their present rectangles as the
// state before a change. It must run inside a transaction and before the rectangles move;
// otherwise it returns -1 or saves the wrong values.
long jpatchercontroller_saveboxrect(_jpatchercontroller *x, long argc, atom *argv)
{
    if (!x || argc < 1 || !argv || !jpatchercontroller_insidetransaction(x))
        return -1;
    object *view = view_in(argv);
    symbol *which = view ? rect_name_for_view(view) : atom_getsym(argv);
    return jpatchercontroller_dosaveboxrects(x, nullptr, 0, which, argc - 1, argv + 1);
}

// Stores each box's present rectangle as a ready "setboxrect" message, so replaying the entry puts
// the box there. Call it with do_list 0 before a change and 1 after it. A null command requires an
// open transaction; a given command does not.
long jpatchercontroller_dosaveboxrects(_jpatchercontroller *x, undoable_command *command,
                                       long do_list, symbol *which, long count, atom *boxes)
{
    if (!x || !which || (!command && !jpatchercontroller_insidetransaction(x)))
        return -1;
    for (_jbox *b : boxes_of(x, count, boxes)) {
        const _jrect r = rect_of(b, which);
        atom av[7];
        atom_setsym(av, which);
        // Flag 1 without bit 2 makes the replay a plain rectangle set with no font scaling, and
        // the saving that bit 1 asks for is skipped while replaying.
        atom_setlong(av + 1, 1);
        av[2] = moniker_atom(x, &b->b_ob);
        // Without a moniker a replay could not find the box again, so it is skipped and the others
        // are still saved.
        if (!atom_getobj(av + 2))
            continue;
        atom_setfloat(av + 3, r.x);
        atom_setfloat(av + 4, r.y);
        atom_setfloat(av + 5, r.width);
        atom_setfloat(av + 6, r.height);
        jpatchercontroller_recordinto(x, command, do_list, S("setboxrect"), 7, av,
                                      jpatchercontroller_match_setboxrect,
                                      jpatchercontroller_key_setboxrect);
    }
    return 0;
}

// Expects a rectangle name, the two offsets and at least one box. The type checks refuse a
// malformed list before anything moves, and the whole list then goes to the patcher unchanged.
long jpatchercontroller_moveboxes_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || argc < 4 || !argv || argv[0].type != A_SYM || !is_number(argv + 1) ||
        !is_number(argv + 2))
        return -1;
    jpatcher_moveboxes(x->c_patcher, argc, argv);
    return 0;
}

long jpatchercontroller_moveboxes(_jpatchercontroller *x, long count, atom *boxes, symbol *which,
                                  double dx, double dy)
{
    if (!which || count < 1 || !boxes)
        return -1;
    // The three leading atoms match the layout the handler checks: name, dx, dy, then the boxes.
    std::vector<atom> av(3);
    atom_setsym(av.data(), which);
    atom_setfloat(av.data() + 1, dx);
    atom_setfloat(av.data() + 2, dy);
    av.insert(av.end(), boxes, boxes + count);
    return jpatchercontroller_moveboxes_imp(x, S("moveboxes"), long(av.size()), av.data());
}

// Boxes that do not answer "bfixwidth" are left alone. With a view, the box gets the view as its
// argument; without one it is asked by rectangle name, once for patching and again for
// presentation if it belongs there.
void jpatchercontroller_dofixwidth(_jbox *box, object *view)
{
    if (!box || !zgetfn(&box->b_ob, S("bfixwidth")))
        return;
    atom a;
    if (view) {
        atom_setobj(&a, view);
        object_method_typed(&box->b_ob, S("bfixwidth"), 1, &a, nullptr);
        return;
    }
    atom_setsym(&a, S("patching_rect"));
    object_method_typed(&box->b_ob, S("bfixwidth"), 1, &a, nullptr);
    if (box->b_presentation) {
        atom_setsym(&a, S("presentation_rect"));
        object_method_typed(&box->b_ob, S("bfixwidth"), 1, &a, nullptr);
    }
}

long jpatchercontroller_fixwidth_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || argc < 2 || !argv)
        return 0;
    object *view = view_in(argv);
    symbol *which = view ? rect_name_for_view(view) : atom_getsym(argv);
    std::vector<_jbox *> boxes = boxes_of(x, argc - 1, argv + 1);
    std::vector<atom> atoms = atoms_of(boxes);
    const bool record = !jpatchercontroller_replaying(x);
    // Without a view a box in the presentation is fitted in both layouts,
    // so both rectangles are recorded: undo must put back what changed.
    std::vector<symbol *> names{which};
    if (!view)
        names = {S("patching_rect"), S("presentation_rect")};
    Transaction t;
    // The rectangles are saved before fitting because each box works out its own width, and the
    // old one is gone afterwards.
    if (record) {
        t.command(x, "fixwidth");
        for (symbol *name : names)
            jpatchercontroller_dosaveboxrects(x, nullptr, 0, name, long(atoms.size()),
                                              atoms.data());
    }
    for (_jbox *b : boxes)
        jpatchercontroller_dofixwidth(b, view);
    // The new widths are known only once the boxes have answered, so the redo side is read back
    // from them instead of being computed here.
    if (record)
        for (symbol *name : names)
            jpatchercontroller_dosaveboxrects(x, nullptr, 1, name, long(atoms.size()),
                                              atoms.data());
    return 0;
}

/* ---------------------------------------------------- aligning boxes */

long jpatchercontroller_alignboxes_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    std::vector<_jbox *> boxes = listed_boxes(x, argc, argv, 1, 2);
    if (boxes.empty())
        return 0;
    symbol *which = atom_getsym(argv);
    Transaction t;
    // Each set_rect below saves and records its own box; this outer transaction keeps the whole
    // alignment together under one name.
    t.command(x, "lineup");
    double minx = 1e10, maxx = -1e10, miny = 1e10, maxy = -1e10;
    for (_jbox *b : boxes) {
        const _jrect r = rect_of(b, which);
        minx = std::min(minx, r.x);
        maxx = std::max(maxx, r.x);
        miny = std::min(miny, r.y);
        maxy = std::max(maxy, r.y);
    }
    // A row when the boxes spread more across than down: they take the y
    // of the leftmost; a column takes the x of the topmost.
    const bool row = maxx - minx > maxy - miny;
    double target = 0;
    for (_jbox *b : boxes) {
        const _jrect r = rect_of(b, which);
        // The exact comparison works because minx and miny were copied from these same rectangles.
        // If several boxes share the minimum, the first in the list sets the target.
        if (row ? r.x == minx : r.y == miny) {
            target = row ? r.y : r.x;
            break;
        }
    }
    for (_jbox *b : boxes) {
        _jrect r = rect_of(b, which);
        double &v = row ? r.y : r.x;
        // Boxes already in line are skipped, so they add nothing to the undo record.
        if (v == target)
            continue;
        v = target;
        set_rect(x, b, which, r);
    }
    return 0;
}

long jpatchercontroller_alignboxes_specific_imp(_jpatchercontroller *x, symbol *, long argc,
                                                atom *argv)
{
    std::vector<_jbox *> boxes = listed_boxes(x, argc, argv, 2, 2);
    if (boxes.empty())
        return 0;
    symbol *which = atom_getsym(argv);
    symbol *kind = atom_getsym(argv + 1);
    Transaction t;
    t.submenu(x, "alignmenu", kind);
    // Measured once before any box moves, so every box is aligned to the original outline and not
    // to one that shifts during the loop.
    const Span s = span_of(boxes, which);
    const std::string k = kind->name;
    for (_jbox *b : boxes) {
        _jrect r = rect_of(b, which);
        if (k == "align_left")
            r.x = s.left;
        else if (k == "align_center")
            r.x = (s.left + s.right) / 2 - r.width / 2;
        else if (k == "align_right")
            r.x = s.right - r.width;
        else if (k == "align_top")
            r.y = s.top;
        else if (k == "align_middle")
            r.y = (s.top + s.bottom) / 2 - r.height / 2;
        else if (k == "align_bottom")
            r.y = s.bottom - r.height;
        set_rect(x, b, which, r);
    }
    return 0;
}

long jpatchercontroller_distribute_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    // At least three distinct boxes are required, which also keeps the divisor n - 1 below from
    // being zero.
    std::vector<_jbox *> boxes = listed_boxes(x, argc, argv, 2, 3);
    if (boxes.empty())
        return 0;
    symbol *which = atom_getsym(argv);
    symbol *kind = atom_getsym(argv + 1);
    Transaction t;
    t.submenu(x, "distributemenu", kind);
    const Span s = span_of(boxes, which);
    const double n = double(boxes.size());
    const bool across = kind == S("distribute_horizontally");
    double gap = 0;
    std::vector<atom> sorted = atoms_of(boxes);
    if (across) {
        // Shares the free space equally. Boxes 20 wide at x 0, 50 and 180 span 200 and fill 60, so
        // the two gaps are 70 each and the boxes land at 0, 90 and 180.
        gap = (s.right - s.left - s.widths) / (n - 1);
        // Placement follows the order on screen, not the order of the list, so the atoms are
        // sorted in place before any position is assigned.
        jpatcher_sortboxes_byxpos_sym(x->c_patcher, which, 1, long(sorted.size()), sorted.data());
    } else if (kind == S("distribute_vertically")) {
        gap = (s.bottom - s.top - s.heights) / (n - 1);
        jpatcher_sortboxes_byypos_sym(x->c_patcher, which, 1, long(sorted.size()),
                                      sorted.data());
    }
    // Boxes that overlap more than the span can hold would give a negative gap. With zero they are
    // laid edge to edge and may run past the original far edge.
    gap = std::max(gap, 0.0);
    auto *first = static_cast<_jbox *>(atom_getobj(sorted.data()));
    if (!first)
        return 0;
    const _jrect r0 = rect_of(first, which);
    // The first box stays where it is; pos is the near edge of the next one.
    double pos = across ? r0.x + r0.width + gap : r0.y + r0.height + gap;
    for (size_t i = 1; i < sorted.size(); i++) {
        auto *b = static_cast<_jbox *>(atom_getobj(sorted.data() + i));
        if (!b)
            continue;
        _jrect r = rect_of(b, which);
        (across ? r.x : r.y) = pos;
        // Advances by this box's own size, so the gaps come out equal even when the sizes differ.
        pos += (across ? r.width : r.height) + gap;
        set_rect(x, b, which, r);
    }
    return 0;
}

long jpatchercontroller_distribute(_jpatchercontroller *x, symbol *which, symbol *kind,
                                   long count, atom *boxes)
{
    // A count of zero passes with a null pointer; the handler then finds too few boxes and returns
    // 0.
    if (!which || !kind || count < 0 || (count && !boxes))
        return 0;
    std::vector<atom> av(2);
    atom_setsym(av.data(), which);
    atom_setsym(av.data() + 1, kind);
    av.insert(av.end(), boxes, boxes + count);
    return jpatchercontroller_distribute_imp(x, S("distribute"), long(av.size()), av.data());
}

long jpatchercontroller_alignconnections_imp(_jpatchercontroller *x, symbol *, long count,
                                             atom *boxes)
{
    if (!x || !x->c_patcher)
        return -1;
    _jpatcher *p = x->c_patcher;
    // The marks flag boxes that have served as the fixed end of a cord during this call, and the
    // loop below consults them.
    TempMarks marks(p);
    std::vector<atom> set = atoms_of(boxes_of(x, count, boxes));
    long n = 0;
    atom *lines = nullptr;
    // The patcher fills lines with an allocated array that this function must free, and n with its
    // length.
    const long found =
        jpatcher_getfullyconnectedlines(p, long(set.size()), set.data(), &n, &lines);
    symbol *patching = S("patching_rect");
    Transaction t;
    for (long i = 0; i < n; i++) {
        auto *l = static_cast<_jpatchline *>(atom_getobj(lines + i));
        // A cord is used if it leaves the first outlet or enters the first inlet. One from outlet
        // 1 to inlet 1 is skipped.
        if (!l || !l->l_box1 || !l->l_box2 || (l->l_outletnum != 0 && l->l_inletnum != 0))
            continue;
        _jbox *src = l->l_box1;
        _jbox *dst = l->l_box2;
        _jrect out{}, in{};
        jbox_ioplacement(src, nullptr, long(l->l_outletnum), &out, nullptr, 1);
        jbox_ioplacement(dst, nullptr, long(l->l_inletnum), &in, nullptr, 0);
        // Read afresh for each cord, because an earlier pass of this loop may have moved either
        // box.
        const _jrect rs = rect_of(src, patching);
        const _jrect rd = rect_of(dst, patching);
        // Outlet centre minus inlet centre, with both port rectangles relative to their box. With
        // source x 100, destination x 130 and matching ports, it is -30, and the destination moves
        // by that amount to x 100.
        const double diff =
            (rs.x + out.x + out.width / 2) - (rd.x + in.x + in.width / 2);
        // Opened at the first usable cord, so a selection with nothing to straighten leaves no
        // empty undo step.
        if (!t.open())
            t.command(x, "lineupconnections");
        // A box that served as the fixed end of an earlier cord is not
        // moved again.
        if (l->l_inletnum != 0) {
            if (jpatcher_box_checktemp(p, src))
                continue;
            jpatcher_box_settemp(p, dst, 1);
            _jrect r = rs;
            r.x -= diff;
            set_rect(x, src, patching, r);
        } else {
            if (jpatcher_box_checktemp(p, dst))
                continue;
            jpatcher_box_settemp(p, src, 1);
            _jrect r = rd;
            r.x += diff;
            set_rect(x, dst, patching, r);
        }
    }
    t.close();
    if (lines)
        sysmem_freeptr(lines);
    return found;
}

/* ------------------------------------------------------------ cords */

long jpatchercontroller_alignlines_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    // The first name labels the undo step and the second is the message each cord receives.
    return bend_lines(x, "lineup", "lineup", argc, argv);
}

long jpatchercontroller_route_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    return bend_lines(x, "route", "route", argc, argv);
}

long jpatchercontroller_savelinemidpoints(_jpatchercontroller *x, long do_list, long count,
                                          atom *cords)
{
    if (!x)
        return -1;
    Transaction t;
    // Lets a snapshot be taken on its own. During a replay nothing opens here.
    t.localized(x, "movelines");
    const long r = jpatchercontroller_saveattr(x, nullptr, do_list, count, cords, S("midpoints"));
    t.close();
    return r;
}

// Shifts the midpoints of the listed cords by dx, dy. Snapshots are taken only if the caller asks
// and no replay is running. The result is that of the second snapshot, or 0 when none was taken.
long jpatchercontroller_movelines(_jpatchercontroller *x, long record, long count, atom *cords,
                                  double dx, double dy)
{
    if (!x)
        return -1;
    std::vector<_jpatchline *> lines = lines_of(x, count, cords);
    std::vector<atom> atoms = atoms_of(lines);
    const bool save = record && !jpatchercontroller_replaying(x);
    long r = 0;
    if (save)
        r = jpatchercontroller_savelinemidpoints(x, 0, long(atoms.size()), atoms.data());
    for (_jpatchline *l : lines) {
        atom d[2];
        atom_setfloat(d, dx);
        atom_setfloat(d + 1, dy);
        object_method_typed(&l->l_ob, S("offsetmidpoints"), 2, d, nullptr);
    }
    if (save)
        r = jpatchercontroller_savelinemidpoints(x, 1, long(atoms.size()), atoms.data());
    return r;
}

// Returns the cord's own answer to the message, or -1 if the atom names no cord. As in movelines,
// the caller decides through record whether the old and new midpoints are kept.
long jpatchercontroller_movesegment(_jpatchercontroller *x, atom *cord, long record, long index,
                                    double px, double py)
{
    _jpatchline *l = jpatchercontroller_linefromatom(x, cord);
    if (!l)
        return -1;
    atom one = obj_atom(l);
    const bool save = record && !jpatchercontroller_replaying(x);
    if (save)
        jpatchercontroller_savelinemidpoints(x, 0, 1, &one);
    atom av[3];
    atom_setlong(av, index);
    atom_setfloat(av + 1, px);
    atom_setfloat(av + 2, py);
    const long r = tell_line(l, "movesegment", {av[0], av[1], av[2]});
    if (save)
        jpatchercontroller_savelinemidpoints(x, 1, 1, &one);
    return r;
}

long jpatchercontroller_removesegment(_jpatchercontroller *x, atom *cord, long index)
{
    if (!x || !cord)
        return -1;
    _jpatchline *l = jpatchercontroller_linefromatom(x, cord);
    if (!l)
        return -1;
    atom one = obj_atom(l);
    const bool record = !jpatchercontroller_replaying(x);
    Transaction t;
    // Wraps both snapshots, so the step carries the name of the removal and not that of a cord
    // move.
    t.localized(x, "removesegment");
    if (record)
        jpatchercontroller_savelinemidpoints(x, 0, 1, &one);
    atom i;
    atom_setlong(&i, index);
    // The cord's answer is dropped: the function returns 0 whenever the cord was found.
    tell_line(l, "removesegment", {i});
    if (record)
        jpatchercontroller_savelinemidpoints(x, 1, 1, &one);
    return 0;
}

/* ------------------------------------------------------ stacking order */

long jpatchercontroller_savezorders(_jpatchercontroller *x, undoable_command *command,
                                    long do_list, long count, atom *boxes)
{
    if (!x)
        return -1;
    // The order is kept as pairs of ids, each box with the box directly above it. This records
    // relative position, so setzorder_imp can rebuild it without absolute indexes.
    std::vector<atom> pairs;
    for (_jbox *b : boxes_of(x, count, boxes)) {
        auto *above = reinterpret_cast<_jbox *>(jbox_get_nextobject(&b->b_ob));
        atom a[2];
        atom_setsym(a, b->b_id);
        // A box with nothing above it gets the marker symbol that setzorder_imp reads as top of
        // its layer.
        atom_setsym(a + 1, above ? above->b_id : S(""));
        pairs.insert(pairs.end(), a, a + 2);
    }
    if (pairs.empty())
        return -1;
    return jpatchercontroller_recordinto(x, command, do_list, S("setzorder"), long(pairs.size()),
                                         pairs.data(), nullptr, nullptr);
}

// Rebuilds a saved order by putting each box directly below its recorded neighbour. One move can
// undo another, so passes repeat until one changes nothing. With A, B, C wanted and C, A, B
// present, pass 0 moves B under C giving B, C, A; pass 1 moves A under B; pass 2 finds nothing to
// do.
long jpatchercontroller_setzorder_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || argc % 2 != 0)
        return -1;
    _jpatcher *p = x->c_patcher;
    const long pairs = argc / 2;
    // Two boxes may both ask to be topmost of their layer, each pass
    // undoing the other: the passes are bounded.
    for (long pass = 0; pass <= pairs; pass++) {
        bool sent = false;
        for (long i = 0; i < pairs; i++) {
            _jbox *b = jpatcher_getboxfromid(p, atom_getsym(argv + 2 * i));
            // A box that no longer exists is passed over and the remaining pairs still apply.
            if (!b)
                continue;
            symbol *id = atom_getsym(argv + 2 * i + 1);
            _jbox *want = id == S("") ? nullptr : jpatcher_getboxfromid(p, id);
            if (!want || want == b) {
                // Its neighbour was the top, or is gone: it goes on top of
                // its layer.
                if (top_of_layer(b))
                    continue;
                atom one = obj_atom(b);
                jpatcher_stackboxes(p, S("bringtofront"), 1, &one);
            } else {
                if (reinterpret_cast<_jbox *>(jbox_get_nextobject(&b->b_ob)) == want)
                    continue;
                jbox_orderbefore(b, want);
            }
            sent = true;
        }
        if (!sent)
            break;
    }
    return 0;
}

// Handles the six stacking messages through the table; any other message returns 0. The old order
// is saved for undo, while redo records the message itself, with the boxes named by moniker.
long jpatchercontroller_modifyzorder_imp(_jpatchercontroller *x, symbol *s, long argc,
                                         atom *argv)
{
    if (!x || !s)
        return 0;
    const StackingRow *row = nullptr;
    for (const StackingRow &r : kStacking)
        if (s == S(r.message))
            row = &r;
    if (!row)
        return 0;
    _jpatcher *p = x->c_patcher;
    // A replay only restacks. The list is handed on as received and no transaction or record is
    // made.
    if (jpatchercontroller_replaying(x)) {
        jpatcher_stackboxes(p, s, argc, argv);
        return 0;
    }
    std::vector<_jbox *> boxes = boxes_of(x, argc, argv);
    std::vector<atom> atoms = atoms_of(boxes);
    Transaction t;
    t.command(x, row->command);
    // Must come before jpatcher_stackboxes, since it reads the neighbours as they are now.
    jpatchercontroller_savezorders(x, nullptr, 0, long(atoms.size()), atoms.data());
    std::vector<atom> names = monikers_of(x, boxes);
    if (!names.empty())
        jpatchercontroller_record(x, 1, s, long(names.size()), names.data(), nullptr, nullptr);
    if (row->attribute)
        jpatchercontroller_saveattr(x, nullptr, 0, long(atoms.size()), atoms.data(),
                                    S(row->attribute));
    // The restacking comes last, once the old order and the old background attribute have been
    // saved.
    jpatcher_stackboxes(p, s, long(atoms.size()), atoms.data());
    // Closed explicitly because the result of ending the transaction is this function's return
    // value.
    return t.close();
}

} // extern "C"
