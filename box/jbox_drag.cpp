// The box as a drop target, its drop actions and its context menu.
#include "box/jbox_drag.h"

#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "box/box.h"
#include "box/box_internal.h"
#include "box/jbox_drag_internal.h"
#include "box/prototype.h"
#include "data/dictionary.h"
#include "files/translation.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/smallutils.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "params/param_methods.h"

using namespace kiv_box;

namespace {

// Interned symbols are unique per name, so the results can be compared by pointer, as accept_color
// does with "rgba".
symbol *S(const char *s)
{
    return gensym(s);
}

const char *kConnectDescription = "Connect a message box to this object";

bool has_role(object *drag, const char *role)
{
    return drag_call<long>(drag, "matchdragrole", S(role), 0L) != 0;
}

object *item_object(object *drag, long i)
{
    return drag_call<object *>(drag, "getobject", i);
}

// The action is registered by name only. The name must match an entry in drag_addmessages, because
// the drag model later sends it to the box as a message, with extra as the last argument.
void offer(object *drag, _jbox *b, const char *action, const std::string &label, symbol *extra)
{
    drag_call<void>(drag, "add", &b->b_ob, S(action), label.c_str(), extra);
}

// The fixed format is translated first and the argument put in afterwards, so the translation is
// looked up by one constant key per sentence. Only the first "%s" is replaced; a text without one
// comes back unchanged, and a null arg counts as empty.
std::string with_arg(const char *format, const char *arg)
{
    std::string text = str_tr(format);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, drag_escape(arg ? arg : ""));
    return text;
}

// The names of the dragged attributes or messages: each item's name.
std::vector<symbol *> dragged_names(object *drag)
{
    // Items without an object or a name are skipped, so the result can be shorter than the item
    // count and is empty when nothing usable is dragged.
    std::vector<symbol *> out;
    const long n = drag_call<long>(drag, "itemcount");
    for (long i = 0; i < n; i++) {
        object *o = item_object(drag, i);
        symbol *name = o ? drag_call<symbol *>(o, "getname") : nullptr;
        if (name)
            out.push_back(name);
    }
    return out;
}

bool is_attribute(object *o, symbol *name)
{
    return o && name && object_attr_get(o, name) != nullptr;
}

// Rule 1 of an unlocked view: attribute and message drags.
bool accept_names(_jbox *b, object *drag, object *target)
{
    // All dragged names must be attributes of one and the same object, first tried on the target,
    // then on the box. Failing that, a method of the target is enough. With no names at all the
    // searches would succeed trivially, hence the early refusal.
    const std::vector<symbol *> names = dragged_names(drag);
    if (names.empty())
        return false;
    // Yields the end of the list when the object has every name as an attribute, otherwise the
    // first name it lacks.
    auto first_missing = [&names](object *o) {
        return std::find_if(names.begin(), names.end(),
                            [o](symbol *s) { return !is_attribute(o, s); });
    };
    auto missing = first_missing(target);
    if (missing == names.end()) {
        offer(drag, b, "drag_attr_connectmessage", str_tr(kConnectDescription), nullptr);
        return true;
    }
    // Attributes can belong to the box instead of the object inside it. The second search is
    // skipped when both are the same object.
    if (target != &b->b_ob) {
        missing = first_missing(&b->b_ob);
        if (missing == names.end()) {
            offer(drag, b, "drag_attr_connectmessage", str_tr(kConnectDescription), nullptr);
            return true;
        }
    }
    // Reaching this point means a search stopped before the end, so dereferencing missing is
    // valid. For example, a single dragged "bang" that is no attribute is offered as a message if
    // the target has a method of that name.
    if (my_object_getmethod(target, *missing)) {
        offer(drag, b, "drag_connectmessage", str_tr(kConnectDescription), nullptr);
        return true;
    }
    return false;
}

bool accept_prototype(_jbox *b, object *drag, object *target)
{
    // Only the first item decides. The prototype must exist for the target's class, so the same
    // drag can be accepted by one box and refused by another.
    symbol *name = drag_call<symbol *>(drag, "getitemsymbol", 0L);
    if (!name || !prototype_getnamed(object_classname(target), name))
        return false;
    offer(drag, b, "drag_applyprototype",
          with_arg("Apply the %s prototype to this object", name->name), name);
    return true;
}

symbol *attr_attr_sym(object *o, symbol *attr, const char *which)
{
    object *a = object_attr_get(o, attr);
    return a ? object_attr_getsym(a, S(which)) : nullptr;
}

bool attr_attr_on(object *o, symbol *attr, const char *which)
{
    object *a = object_attr_get(o, attr);
    return a && object_attr_getlong(a, S(which)) != 0;
}

// Offers one action per colour attribute of the box, with the attribute that matches the dragged
// item's label first. The attribute name travels as extra and comes back to drag_applycolor as
// attrname.
bool accept_color(_jbox *b, object *drag)
{
    object *item = item_object(drag, 0);
    symbol *label = item ? object_attr_getsym(item, S("label")) : nullptr;
    std::vector<symbol *> names = attribute_names(&b->b_ob);
    // No match leaves the order alone and sets "forcemenu" on the drag. A match is swapped to the
    // front, not rotated: with a, b, c and the label c, the order becomes c, b, a.
    auto at = label && label->name[0] ? std::find(names.begin(), names.end(), label) : names.end();
    if (at == names.end())
        object_attr_setchar(drag, S("forcemenu"), 1);
    else
        std::iter_swap(names.begin(), at);
    bool offered = false;
    for (symbol *name : names) {
        symbol *style = attr_attr_sym(&b->b_ob, name, "style");
        symbol *alias = attr_attr_sym(&b->b_ob, name, "alias");
        // Leaves out attributes that are not colours, those marked invisible, and aliases, which
        // would offer the same colour a second time under another name.
        if (style != S("rgba") || attr_attr_on(&b->b_ob, name, "invisible") ||
            (alias && alias->name[0]))
            continue;
        symbol *shown = attr_attr_sym(&b->b_ob, name, "label");
        // The text shows the attribute's label, or its plain name when the label is missing or
        // empty.
        offer(drag, b, "drag_applycolor",
              with_arg("Set %s", (shown && shown->name[0] ? shown : name)->name), name);
        offered = true;
    }
    return offered;
}

// A given view decides by itself, since its locked state is its own; only without one does the
// patcher's state count. A box without view or patcher counts as unlocked.
bool locked_view(_jbox *b, object *view)
{
    if (view)
        return object_attr_getlong(view, S("locked")) != 0;
    return b->b_patcher && jpatcher_get_locked(b->b_patcher) != 0;
}

_jpatchercontroller *controller_of(_jbox *b)
{
    return b->b_patcher ? jpatcher_getcontroller(patcher_of(b)) : nullptr;
}


// Where the drop that is running was made (view coordinates); the boxes
// its actions make go there.
struct DropPoint {
    // False outside a drop, so that put_location then leaves the drag's own location untouched.
    bool active = false;
    double x = 0, y = 0;
};
DropPoint s_drop;

void put_location(object *drag)
{
    if (s_drop.active)
        drag_call<void>(drag, "setboxlocation", s_drop.x, s_drop.y);
}

// Runs a method of the patcher that makes a box, inside connect_new, which finds the new box and
// wires it to inlet 0. If the patcher lacks the method, nothing is logged and therefore nothing is
// connected.
void patcher_action(_jbox *b, const char *action, object *drag, object *view)
{
    // The location has to be set before connect_new runs the callback, since the box is made
    // there.
    put_location(drag);
    object *p = b->b_patcher;
    connect_new(b, view, 0, [&] {
        if (method m = p ? my_object_getmethod(p, S(action)) : nullptr)
            kiv::fn_cast<void (*)(object *, object *, long, object *, symbol *)>(m)(
                p, drag, 0, view, nullptr);
    });
}

// Like patcher_action, but the drag itself makes the message box, from the selector and its atoms.
void generic_connect(_jbox *b, object *drag, object *view, symbol *selector, long ac, atom *av)
{
    put_location(drag);
    connect_new(b, view, 0,
                [&] { drag_call<_jbox *>(drag, "createmessage", view, selector, ac, av); });
}

// ---- the drop actions: (box, drag, item index, view, extra) ----

void drag_attr_connectmessage(_jbox *b, object *drag, long, object *view, symbol *)
{
    patcher_action(b, "drag_attr_attrui", drag, view);
}

void drag_connectmessage(_jbox *b, object *drag, long, object *view, symbol *)
{
    patcher_action(b, "drag_message", drag, view);
}

void drag_generic_connectmessage(_jbox *b, object *drag, long index, object *view, symbol *)
{
    // The whole item string becomes one selector symbol without being split into atoms; a null
    // string becomes the empty symbol.
    const char *text = drag_call<const char *>(drag, "getitemstring", index, 0L);
    generic_connect(b, drag, view, S(text ? text : ""), 0, nullptr);
}

void drag_jbox_connect(_jbox *b, object *drag, long, object *view, symbol *)
{
    // Each item gets its own message box and its own pass through connect_new, so three items give
    // three transactions rather than one.
    const long n = drag_call<long>(drag, "itemcount");
    for (long i = 0; i < n; i++)
        drag_generic_connectmessage(b, drag, i, view, nullptr);
}

void drag_jbox_message(_jbox *b, object *drag, long, object *, symbol *extra)
{
    // Here extra is the selector sent to the box, so without it there is nothing to send. Each
    // item goes out as a separate message with its string as a single symbol argument.
    if (!extra)
        return;
    const long n = drag_call<long>(drag, "itemcount");
    for (long i = 0; i < n; i++) {
        const char *text = drag_call<const char *>(drag, "getitemstring", i, 0L);
        atom a;
        atom_setsym(&a, S(text ? text : ""));
        object_method_typed(&b->b_ob, extra, 1, &a, nullptr);
    }
}

void drag_applyprototype(_jbox *b, object *drag, long index, object *view, symbol *)
{
    // The item's file name without a patcher-document suffix.
    symbol *name = drag_call<symbol *>(drag, "getitemsymbol", index);
    // Both the name and the controller are needed: the controller does the replacing, and a box
    // outside a patcher has none.
    _jpatchercontroller *c = controller_of(b);
    if (!name || !c)
        return;
    // The replacement is placed in the view the drop came from.
    object *was = c->c_view;
    jpatchercontroller_setpatcherview(c, view);
    jpatchercontroller_applyboxprototype(c, b, name, 0);
    // The controller is shared by the patcher's views, so the view it had before is put back once
    // the prototype is applied.
    jpatchercontroller_setpatcherview(c, was);
}

void drag_applycolor(_jbox *b, object *drag, long index, object *, symbol *attrname)
{
    object *item = item_object(drag, index);
    _jpatchercontroller *c = controller_of(b);
    // The dragged item must itself have a "color" attribute, and attrname says which attribute of
    // the box receives its value.
    if (!item || !attrname || !c || !object_attr_get(item, S("color")))
        return;
    long ac = 0;
    atom *av = nullptr;
    // An empty value is treated like a failed read, so the setting is never sent without colour
    // components. The array is released on this path too.
    if (object_attr_getvalueof(item, S("color"), &ac, &av) != 0 || ac < 1) {
        sysmem_freeptr(av);
        return;
    }
    // (attribute, flag, count, values..., box), as the controller records
    // an attribute change.
    std::vector<atom> args(static_cast<size_t>(ac) + 4);
    atom_setsym(&args[0], attrname);
    atom_setlong(&args[1], 0);
    atom_setlong(&args[2], ac);
    std::copy(av, av + ac, args.begin() + 3);
    atom_setobj(&args.back(), b);
    // The values are already copied into args, so the getter's array can go before the message is
    // sent.
    sysmem_freeptr(av);
    object_method_typed(&c->c_ob, S("setattr"), static_cast<long>(args.size()), args.data(),
                        nullptr);
}

// ---- the context menu ----

jbox_contextmenu_popup_fn s_popup = nullptr;

// Returns the fallback itself on failure, not c, so a lookup that fails after writing part of c
// cannot leave a mixed colour.
_jrgba scheme_colour(_jbox *b, const char *name, _jrgba fallback)
{
    _jrgba c = fallback;
    if (object_parameter_color_get(&b->b_ob, S(name), &c) != 0)
        return fallback;
    return c;
}

// Turns 0 to 255 components into the 0 to 1 range with full opacity; for instance 210 becomes
// about 0.824.
constexpr _jrgba rgb255(double r, double g, double b)
{
    return _jrgba{r / 255.0, g / 255.0, b / 255.0, 1.0};
}

} // namespace

extern "C" {

long jbox_acceptsdrag(_jbox *b, object *drag, object *view)
{
    if (!b || !drag)
        return 0;
    const bool locked = locked_view(b, view);
    // The box may name a different drag target for the locked and the unlocked state, so the state
    // must be known first. Without a drag target the box's object is asked.
    object *target = jbox_get_dragtarget(&b->b_ob, locked ? 1 : 0);
    if (!target)
        target = jbox_getobject(b);
    // In a locked view the drag's roles are not looked at: the target's own method decides alone,
    // and without that method the drag is refused.
    if (locked) {
        method m = my_object_getmethod(target, S("acceptsdrag_locked"));
        return m ? kiv::fn_cast<long (*)(object *, object *, object *)>(m)(target, drag, view)
                 : 0;
    }
    // The first matching role settles the answer. A rule that offers nothing returns 0 and does
    // not fall through to the next role or to "acceptsdrag_unlocked".
    if (has_role(drag, "attribute") || has_role(drag, "message"))
        return accept_names(b, drag, target) ? 1 : 0;
    if (has_role(drag, "prototype"))
        return accept_prototype(b, drag, target) ? 1 : 0;
    if (has_role(drag, "color"))
        return accept_color(b, drag) ? 1 : 0;
    method m = my_object_getmethod(target, S("acceptsdrag_unlocked"));
    return m ? kiv::fn_cast<long (*)(object *, object *, object *)>(m)(target, drag, view) : 0;
}

void jbox_dragenter(_jbox *b)
{
    if (!b)
        return;
    b->b_draghighlight = 1;
    jbox_redraw(b);
}

void jbox_dragexit(_jbox *b)
{
    if (!b)
        return;
    b->b_draghighlight = 0;
    jbox_redraw(b);
}

void jbox_dragmove(_jbox *) {}

void jbox_dragdrop(_jbox *b, object *drag, object *view, double x, double y)
{
    if (!b)
        return;
    // Set before the drop is processed because jbox_droprole_get reads the locked state from this
    // view while the drop runs.
    b->b_dropview = view;
    // The previous point is kept and restored, so a drop started from within another one does not
    // lose the outer drop's place.
    const DropPoint outer = s_drop;
    s_drop = {true, x, y};
    drag_call<void>(drag, "process_drop", &b->b_ob, view, S("dropaction"),
                    static_cast<object *>(nullptr), x, y);
    s_drop = outer;
    b->b_draghighlight = 0;
    jbox_redraw(b);
    b->b_dropview = nullptr;
}

kiv_err jbox_droprole_get(_jbox *b, object *, long *ac, atom **av)
{
    if (!b || !ac || !av)
        return KIV_ERR_GENERIC;
    object *o = jbox_getobject(b);
    // During a drop the view under the pointer decides; at other times it is the patcher's locked
    // state.
    const bool locked = b->b_dropview ? object_attr_getlong(b->b_dropview, S("locked")) != 0
                                      : locked_view(b, nullptr);
    Atoms roles;
    object_attr_getvalueof(o, S(locked ? "droprole_locked" : "droprole_unlocked"), &roles.ac,
                           &roles.av);
    std::vector<atom> out;
    if (!locked) {
        atom a;
        atom_setsym(&a, S("box"));
        out.push_back(a);
    }
    // The count is held at zero or above so that the range stays valid. Unlocked roles x and y
    // give box, x, y; locked ones give just x, y.
    out.insert(out.end(), roles.av, roles.av + std::max(0L, roles.ac));
    // The caller's array has to be set up for the final count before the atoms are copied into it.
    if (answer(static_cast<long>(out.size()), ac, av) != 0)
        return KIV_ERR_GENERIC;
    std::copy(out.begin(), out.end(), *av);
    return 0;
}

long jbox_contextmenu_additem(long *count, symbol **items, const char *text)
{
    // A full menu is refused before anything is written. With *count at 255 the item goes to index
    // 255 and the answer is 256; the next call answers 0.
    if (!count || !items || !text || *count < 0 || *count >= JBOX_CONTEXTMENU_MAX)
        return 0;
    items[(*count)++] = S(text);
    return *count;
}

long jbox_contextmenu_build(_jbox *b, t_jbox_contextmenu *menu)
{
    if (!menu)
        return 0;
    *menu = t_jbox_contextmenu{};
    // The menu is cleared and given its font size before the box is checked, so a null box still
    // leaves a valid empty menu.
    menu->fontsize = 10.5;
    if (!b)
        return 0;
    object *o = &b->b_ob;
    if (object_attr_getlong(o, S("parameter_enable"))) {
        char *texts[JBOX_CONTEXTMENU_MAX] = {};
        long checks[JBOX_CONTEXTMENU_MAX] = {};
        long disabled[JBOX_CONTEXTMENU_MAX] = {};
        long headers[JBOX_CONTEXTMENU_MAX] = {};
        long n = 0;
        object_parameter_getcontextmenuitems(o, &n, texts, checks, disabled, headers);
        // The reported count is limited to the size of the local arrays before it is used as an
        // index.
        n = std::clamp(n, 0L, static_cast<long>(JBOX_CONTEXTMENU_MAX));
        for (long i = 0; i < n; i++) {
            menu->items[i] = S(texts[i] ? texts[i] : "");
            menu->checks[i] = checks[i] ? 1 : 0;
        }
        menu->count = menu->paramcount = n;
    }
    // The object writes after the parameter items. Its count starts at 0, which tells the method
    // to add items rather than carry out a choice.
    if (method m = my_object_getmethod(o, S("locked_contextmenu"))) {
        long added = 0;
        kiv::fn_cast<void (*)(object *, long *, symbol **)>(m)(o, &added,
                                                               menu->items + menu->count);
        // Keeps the total within JBOX_CONTEXTMENU_MAX. With 250 parameter items and 10 added ones,
        // only 6 count and the total is 256; items has double length so the surplus still fits in
        // the array.
        menu->count += std::clamp(added, 0L, JBOX_CONTEXTMENU_MAX - menu->count);
    }
    menu->text = menu->hitext = scheme_colour(b, "control_fg", rgb255(0, 5, 20));
    menu->background = scheme_colour(b, "control_text_bg", rgb255(232, 232, 232));
    menu->hibackground = scheme_colour(b, "selection", rgb255(249, 210, 14));
    return menu->count;
}

void jbox_contextmenu_choose(_jbox *b, t_jbox_contextmenu *menu, long choice)
{
    if (!b || !menu || choice < 1 || choice > menu->count)
        return;
    // Positions count from 1, parameter actions from 0. With 3 parameter items in a menu of 5,
    // choice 2 runs parameter action 1, while choice 4 goes to the object.
    if (choice <= menu->paramcount) {
        object_parameter_contextaction(&b->b_ob, choice - 1);
        return;
    }
    // The same method that added the items now carries one out. It gets the position in the whole
    // menu, not among its own items, although the pointer starts at its own first item.
    if (method m = my_object_getmethod(&b->b_ob, S("locked_contextmenu"))) {
        long k = choice;
        kiv::fn_cast<void (*)(object *, long *, symbol **)>(m)(&b->b_ob, &k,
                                                               menu->items + menu->paramcount);
    }
}

void jbox_contextmenu_setpopup(jbox_contextmenu_popup_fn fn)
{
    s_popup = fn;
}

long jbox_boxcontextmenu(_jbox *b, object *view)
{
    // The menu is a quarter of a page of pointers: kept off the stack.
    auto menu = std::make_unique<t_jbox_contextmenu>();
    const long n = jbox_contextmenu_build(b, menu.get());
    if (n <= 0)
        return 0;
    // With no popup function set the choice is 0, so nothing is carried out.
    const long choice = s_popup ? s_popup(menu.get(), b, view) : 0;
    if (choice > 0)
        jbox_contextmenu_choose(b, menu.get(), choice);
    return n;
}

} // extern "C"

// Runs make, finds the box it created through the patcher's log of new objects, and connects
// outlet 0 of that box to the given inlet of b. Returns null when there is no patcher or no new
// box was found.
_jbox *kiv_box::connect_new(_jbox *b, object *view, long inlet, const std::function<void()> &make,
                            const std::function<void(_jbox *)> &made)
{
    _jpatcher *p = patcher_of(b);
    if (!p)
        return nullptr;
    _jpatchercontroller *c = jpatcher_getcontroller(p);
    if (c) {
        // The transaction opens before make runs and closes after the connection and the made
        // callback, so that creating, wiring and later edits belong to one "insertobject" step.
        jpatchercontroller_begintransaction_localized(c, S("insertobject"));
        jpatchercontroller_setpatcherview(c, view);
        jpatchercontroller_setkeepnewobjects(c, 1);
    }
    // The new box is the last one the patcher logs while make() runs.
    const bool logging = p->p_newobjlog != nullptr;
    const long before = jpatcher_getnewobjectssize(p);
    if (!logging)
        jpatcher_beginlognewobjects(p);
    make();
    _jbox *nb = nullptr;
    long n = 0;
    atom *boxes = nullptr;
    // In a caller's log only growth counts: 3 entries before and 4 after mean a new box at index
    // 3. A log started here begins empty, so one entry is enough.
    if (jpatcher_getnewobjectssize(p) > (logging ? before : 0) &&
        jpatcher_getnewobjects(p, &n, &boxes) == 0 && n > 0)
        nb = static_cast<_jbox *>(atom_getobj(boxes + n - 1));
    sysmem_freeptr(boxes);
    if (!logging)
        jpatcher_endlognewobjects(p);
    // Guards against wiring the box to itself if it is the last one logged.
    if (nb == b)
        nb = nullptr;
    if (nb) {
        jpatchercontroller_connectobjects(c, nb, 0, b, inlet, nullptr);
        // Called while the transaction is still open and after the connection exists, so the
        // callback can rely on both.
        if (made)
            made(nb);
    }
    if (c) {
        jpatchercontroller_setkeepnewobjects(c, 0);
        jpatchercontroller_endtransaction(c);
    }
    return nb;
}

void kiv_box::drag_addmessages(kivclass *c)
{
    using kiv::as_method;
    // These names are the link between offer and the action functions: renaming one here without
    // changing the string passed to offer breaks that drop action.
    const std::pair<const char *, method> direct[] = {
        {"acceptsdrag", as_method(jbox_acceptsdrag)},
        {"dragenter", as_method(jbox_dragenter)},
        {"dragexit", as_method(jbox_dragexit)},
        {"dragmove", as_method(jbox_dragmove)},
        {"dragdrop", as_method(jbox_dragdrop)},
        {"boxcontextmenu", as_method(jbox_boxcontextmenu)},
        {"drag_attr_connectmessage", as_method(drag_attr_connectmessage)},
        {"drag_connectmessage", as_method(drag_connectmessage)},
        {"drag_generic_connectmessage", as_method(drag_generic_connectmessage)},
        {"drag_jbox_connect", as_method(drag_jbox_connect)},
        {"drag_jbox_message", as_method(drag_jbox_message)},
        {"drag_applyprototype", as_method(drag_applyprototype)},
        {"drag_applycolor", as_method(drag_applycolor)}};
    // A_CANT marks methods that are called directly with C arguments, not with typed atoms, so
    // callers must match each function's signature exactly.
    for (const auto &[name, m] : direct)
        class_addmethod(c, m, name, A_CANT, 0);
}
