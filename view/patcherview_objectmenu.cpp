// What a view answers the object menu and the inlet menu of its boxes
// (view/postcircularmenu.h): the styles a box can take, the messages an
// inlet's object understands, and the commands those entries send back.
// Each change goes through the patcher's controller: one undo step.
#include "view/patcherview.h"
#include "view/patcherview_internal.h"
#include "view/postcircularmenu.h"

#include "box/jbox.h"
#include "box/style.h"
#include "data/dictionary.h"
#include "kernel/atom.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kiv::view {

namespace {

using V = _patcherview;

symbol *S(const char *s)
{
    return gensym(s);
}

_jpatchercontroller *controller_of_view(V *x)
{
    return x && x->pv_patcher
               ? reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(x->pv_patcher))
               : nullptr;
}

/* A message box made for an inlet sits this far above its box. */
constexpr double kMessageRise = 30.0;

// Hands the names out as the menu takes them: a new array (the menu frees
// it), no images, no data.
void answer_names(const std::vector<symbol *> &names, long *count, symbol ***out,
                  t_jsurface ***images, void **data, long *keep)
{
    *count = 0;
    *out = nullptr;
    *images = nullptr;
    *data = nullptr;
    *keep = 0;
    if (names.empty())
        return;
    auto *array =
        static_cast<symbol **>(sysmem_newptr(long(sizeof(symbol *) * names.size())));
    if (!array)
        return;
    std::copy(names.begin(), names.end(), array);
    *out = array;
    *count = long(names.size());
}

// The result of a menu: (position, text, box, data); the box when the
// atoms are that, else null.
object *result_box(long ac, atom *av, long *position)
{
    if (ac < 3 || atom_gettype(av) != A_LONG || atom_gettype(av + 2) != A_OBJ)
        return nullptr;
    *position = long(atom_getlong(av));
    auto *box = static_cast<object *>(atom_getobj(av + 2));
    return box && jbox_isbox(box) ? box : nullptr;
}

/* ----------------------------------------------------------- styles */

// The style menu's items for the box, kept as they were listed.
std::vector<_style_menuitem> style_items(object *box)
{
    std::vector<_style_menuitem> out;
    long count = 0;
    _style_menuitem *items = nullptr;
    symbol *current = object_attr_getsym(box, S("style"));
    if (style_getmenu(box, current, 0, nullptr, nullptr, &count, &items) == 0 && items) {
        out.assign(items, items + std::max(0L, count));
        sysmem_freeptr(items);
    }
    return out;
}

void *pv_liststyles(V *, object *box, long *count, symbol ***names, t_jsurface ***images,
                    void **data, long *keep)
{
    std::vector<symbol *> out;
    symbol *current = box && jbox_isbox(box) ? object_attr_getsym(box, S("style")) : nullptr;
    const bool none = !current || current == S("");
    if (box && jbox_isbox(box))
        for (const _style_menuitem &item : style_items(box)) {
            if (item.kind != 0) {
                out.push_back(S("-")); // separators and section titles
                continue;
            }
            const bool ticked = item.ticked || (none && item.id == STYLE_MENU_NOSTYLE);
            const std::string text = (ticked ? "!" : "") + std::string(item.text->name);
            out.push_back(gensym(text.c_str()));
        }
    answer_names(out, count, names, images, data, keep);
    return nullptr;
}

void *pv_objectstyle(V *x, symbol *, long ac, atom *av)
{
    long position = 0;
    object *box = result_box(ac, av, &position);
    _jpatchercontroller *ctl = controller_of_view(x);
    if (!box || !ctl)
        return nullptr;
    const std::vector<_style_menuitem> items = style_items(box);
    if (position < 0 || position >= long(items.size()) || items[size_t(position)].kind != 0)
        return nullptr;
    symbol *name = nullptr;
    style_handlemenu(box, items[size_t(position)].id, &name);
    if (!name)
        return nullptr;
    atom target, value;
    atom_setobj(&target, box);
    atom_setsym(&value, name);
    jpatchercontroller_setattr(ctl, 1, &target, S("style"), 0, 1, &value);
    return nullptr;
}

/* ---------------------------------------------------- inlet messages */

// The messages a user can send the box's object, sorted: its class's
// messages that take typed arguments (not the internal ones).
std::vector<symbol *> inlet_messages(object *box)
{
    std::vector<symbol *> out;
    object *o = box ? jbox_get_object(box) : nullptr;
    kivclass *c = o ? object_class(o) : nullptr;
    if (!c || !c->messages)
        return out;
    for (long i = 1; i < c->messcount && c->messages[i].name; i++) {
        const messlist &m = c->messages[i];
        const char *name = m.name->name;
        if (m.codes[0] == A_CANT || !*name || name[0] == '#' || name[0] == '-' || name[0] == '!')
            continue;
        if (std::find(out.begin(), out.end(), m.name) == out.end())
            out.push_back(m.name);
        if (long(out.size()) >= PostCircularMenu::kMaxEntries)
            break;
    }
    std::sort(out.begin(), out.end(),
              [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

void *pv_listinletmessages(V *, object *box, long *count, symbol ***names, t_jsurface ***images,
                           void **data, long *keep)
{
    answer_names(box && jbox_isbox(box) ? inlet_messages(box) : std::vector<symbol *>{}, count,
                 names, images, data, keep);
    return nullptr;
}

// A message box with the chosen message, above the box and joined to the
// inlet the menu was opened for: one undo step.
void *pv_inletmessage(V *x, symbol *, long ac, atom *av)
{
    long position = 0;
    object *box = result_box(ac, av, &position);
    _jpatchercontroller *ctl = controller_of_view(x);
    symbol *text = ac > 1 && atom_gettype(av + 1) == A_SYM ? atom_getsym(av + 1) : nullptr;
    if (!box || !ctl || !text || text == S(""))
        return nullptr;
    const long inlet = PostCircularMenu::getMenuInlet(&x->pv_ob);
    _jrect r{};
    if (jbox_get_rect_for_view(box, &x->pv_ob, &r) != 0)
        return nullptr;
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    atom position2[2];
    atom_setfloat(position2, r.x);
    atom_setfloat(position2 + 1, r.y - kMessageRise);
    dictionary_appendatoms(d, S("patching_position"), 2, position2);
    dictionary_appendsym(d, S("kivclass"), S("message"));
    dictionary_appendsym(d, S("text"), text);
    jpatchercontroller_begintransaction(ctl, "Add Message");
    jpatchercontroller_setkeepnewobjects(ctl, 1);
    patcherview_doinsert(&x->pv_ob, d);
    object_free(d);
    object *made = nullptr;
    long n = 0;
    atom *boxes = nullptr;
    if (_jpatcher *p = ctl->c_patcher; p && jpatcher_getnewobjects(p, &n, &boxes) == 0 && boxes) {
        if (n > 0)
            made = static_cast<object *>(atom_getobj(boxes));
        sysmem_freeptr(boxes);
    }
    jpatchercontroller_setkeepnewobjects(ctl, 0);
    if (ctl->c_patcher)
        jpatcher_endlognewobjects(ctl->c_patcher);
    if (made && jbox_isbox(made))
        jpatchercontroller_connectobjects(ctl, reinterpret_cast<_jbox *>(made), 0,
                                          reinterpret_cast<_jbox *>(box), inlet, nullptr);
    jpatchercontroller_endtransaction(ctl);
    return nullptr;
}

/* ---------------------------------------------------------- tracking */

// The entry under the mouse changes nothing in the patcher: a preview
// would be one more edit to take back.
void *pv_enumitemtrack(V *, symbol *, object *, symbol *, long, long, long, void *)
{
    return nullptr;
}

} // namespace

void add_object_menu_messages(kivclass *c)
{
    class_addmethod(c, as_method(pv_liststyles), "liststyles", A_CANT, 0);
    class_addmethod(c, as_method(pv_objectstyle), "objectstyle", A_GIMME, 0);
    class_addmethod(c, as_method(pv_listinletmessages), "listinletmessages", A_CANT, 0);
    class_addmethod(c, as_method(pv_inletmessage), "inletmessage", A_GIMME, 0);
    class_addmethod(c, as_method(pv_enumitemtrack), "enumitemtrack", A_CANT, 0);
}

} // namespace kiv::view
