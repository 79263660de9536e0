// The attribute editors of the inspector's rows and the row tools the
// inspector's commands run on them: revert, defaults, frozen values,
// instance attributes, copying an attribute and dropping a row.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv.h"
#include "box/box.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "dataview/jinspector_internal.h"
#include "files/defaults.h"
#include "kernel/attr.h"
#include "kernel/attrquery.h"
#include "kernel/attrstate.h"
#include "kernel/method_cast.h"
#include "objects/clipboard.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/undo.h"

using namespace kiv_inspector;

namespace {

// Makes, files and frees the attribute editors behind the inspector's rows, and answers the calls
// made on a row while it is dragged and dropped. editor_initclass has to run first, because
// editor_new and as_editor both rest on the class pointer it fills. editor_new reads the first
// object of a list and files the editor in the box's map by attribute name; editor_drop takes it
// out again together with its row. Commands that are given an editor first check that it belongs
// to the box passed in, and those that set a value send it through set_as_edit.
kivclass *s_editor = nullptr;

// The class's free method, reached through object_free in editor_drop. The revert values are all
// the editor owns; the object list belongs to the box and is left alone.
void editor_free(AttrEditor *e)
{
    if (e->revertvalues)
        sysmem_freeptr(e->revertvalues);
    e->revertvalues = nullptr;
    e->revertcount = 0;
}

// The drag-item answers, in the form the patcher's and the boxes' drop
// actions call them: names and flags as results, the format into the
// caller's array.
symbol *editor_getname(AttrEditor *e)
{
    return e->name;
}

// A non-empty symbol in the attribute's msgattrname wins over the attribute's own name. Returning
// it after v has freed its atoms is fine, because the array holds just a pointer to the symbol.
symbol *editor_getmsgname(AttrEditor *e)
{
    object *first = first_object(e);
    Values v;
    if (first &&
        object_attr_attr_getvalueof(first, e->name, S("msgattrname"), &v.ac, &v.av) == 0 &&
        v.ac > 0 && atom_gettype(v.av) == A_SYM && atom_getsym(v.av)->name[0])
        return atom_getsym(v.av);
    return e->name;
}

void editor_selectdropped(AttrEditor *, long *flag)
{
    if (flag)
        *flag = 0;
}

// *ac holds the array's room on the way in and the count on the way out.
void editor_getformat(AttrEditor *e, long *ac, atom *av)
{
    // Without a count there is no way to tell the room or report a result, so nothing is written.
    if (!ac)
        return;
    // The room is read before the count is cleared, and a null array counts as no room. With room
    // 2 and a format of 3 atoms, 2 are copied and *ac becomes 2; with room 4 and 1 atom, *ac
    // becomes 1.
    const long room = av ? std::max(0L, *ac) : 0;
    *ac = 0;
    object *first = first_object(e);
    Values v;
    if (!first || !e->attr ||
        attr_getformat(reinterpret_cast<_attr *>(e->attr), first, &v.ac, &v.av) != 0)
        return;
    *ac = std::min(room, v.ac);
    std::copy(v.av, v.av + *ac, av);
}

// With an empty list neither ac nor av is written, so the caller has to set both beforehand.
void editor_getcurrentvalue(AttrEditor *e, long *ac, atom **av)
{
    if (object *first = first_object(e))
        object_attr_getvalueof(first, e->name, ac, av);
}

long editor_sendboxattr(AttrEditor *e)
{
    object *first = first_object(e);
    if (!first)
        return 0;
    // For a newobj box, an attribute the box itself reports as a box attribute answers 1 at once,
    // whatever the held object has.
    if (object_classname(first) == S("newobj") && object_attr_jboxattr(first, e->name))
        return 1;
    // Otherwise the answer is 1 just when the box holds an object that lacks this attribute. A box
    // with no held object, or a first object that is no box, gives 0.
    object *held = jbox_isbox(first) ? jbox_get_object(first) : nullptr;
    return held && !object_attr_get(held, e->name) ? 1 : 0;
}

// A row can be dragged unless its attribute carries a non-zero dragdisabled; an attribute without
// that entry counts as draggable. With no object there is nothing to drag.
long editor_candrag(AttrEditor *e)
{
    object *first = first_object(e);
    if (!first)
        return 0;
    return object_attr_attr_get(first, e->name, S("dragdisabled")) &&
                   object_attr_attr_getlong(first, e->name, S("dragdisabled"))
               ? 0
               : 1;
}

void editor_getfirstobject(AttrEditor *e, object **o)
{
    if (o)
        *o = first_object(e);
}

// Hands out the editor's own array, not a copy: the caller must not free it, nor keep it beyond
// the life of the editor.
void editor_getrevertvalues(AttrEditor *e, long *ac, atom **av)
{
    if (ac)
        *ac = long(e->revertcount);
    if (av)
        *av = e->revertvalues;
}

// A row dropped on a patcher makes a message box "<name> $1"; on a box, in
// the box's patcher, connected to the box's left inlet. Only where the
// message box class exists.
long editor_dropaction(AttrEditor *e, object *target, object *view)
{
    if (!target || !class_findbyname(S("box"), S("message")))
        return 0;
    // A box lists its roles, the first deciding ("box" first in an
    // unlocked view, which the box knows only while a drag is over it); a
    // patcher names none of its own: being one is its role.
    symbol *role = nullptr;
    Values roles;
    if (object_classname(target) == S("jpatcher"))
        role = S("patcher");
    else if (jbox_isbox(target) && view && object_attr_getlong(view, S("locked")) == 0)
        role = S("box");
    else if (object_attr_getvalueof(target, S("droprole"), &roles.ac, &roles.av) == 0 &&
             roles.ac > 0 && atom_gettype(roles.av) == A_SYM)
        role = atom_getsym(roles.av);
    object *patcher = nullptr;
    object *box = nullptr;
    // A role other than these two, or a box role on something that is no box, leaves the patcher
    // null and ends the drop below.
    if (role == S("patcher")) {
        patcher = target;
    } else if (role == S("box") && jbox_isbox(target)) {
        box = target;
        patcher = jbox_get_patcher(target);
    }
    _jpatchercontroller *c =
        patcher ? jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(patcher)) : nullptr;
    if (!c)
        return 0;
    symbol *msgname = editor_getmsgname(e);
    // The message name is used here, not the attribute name: a message name of "bgcolor" gives the
    // text "bgcolor $1".
    std::string text = std::string(msgname->name) + " $1";
    _dictionary *d = dictionary_new();
    if (!d)
        return 0;
    dictionary_appendsym(d, S("kivclass"), S("message"));
    dictionary_appendstring(d, S("text"), text.c_str());
    dictionary_appendlong(d, S("fixwidth"), 1);
    // A position is set just for a drop on a box; for a drop on a patcher the dictionary carries
    // no rectangle.
    if (box) {
        _jrect r = {0, 0, 0, 0};
        jbox_get_patching_rect(box, &r);
        atom rect[4];
        atom_setfloat(rect, r.x);
        // The new box goes 30 above the target and is held at the top edge: a target at y 100
        // gives 70, one at y 20 gives 0.
        atom_setfloat(rect + 1, r.y > 30 ? r.y - 30 : 0);
        atom_setfloat(rect + 2, 60);
        atom_setfloat(rect + 3, 22);
        dictionary_appendatoms(d, S("patching_rect"), 4, rect);
    }
    // Opened before the box is made, so that making and connecting it fall into one transaction.
    // Nothing returns between here and the end call, so a failed creation closes it too.
    jpatchercontroller_begintransaction_localized(c, S("connect"));
    _jbox *made = jpatchercontroller_createobject(c, d, 0);
    if (made) {
        atom a;
        atom_setobj(&a, made);
        // Undo removes the box, redo makes it again where it stands.
        if (undoable_command *command = jpatchercontroller_currentcommand(c))
            if (invocation *undo = jpatchercontroller_create_removeobjects_invocation(c, 1, &a))
                undoable_command_add_invocation(command, UNDO_FLAG_UNDO, undo, nullptr, nullptr);
        jpatchercontroller_saveboxes(c, nullptr, 1, 0, 1, &a);
        if (box)
            jpatchercontroller_connectobjects(c, made, 0, reinterpret_cast<_jbox *>(box), 0,
                                              S("connect"));
    }
    jpatchercontroller_endtransaction(c);
    object_free(d);
    return 0;
}

// A null object or a class without a prototype counts as not having the entry.
bool class_prototype_has(object *o, symbol *name)
{
    _dictionary *proto = o ? dictionary_prototypefromclass(object_class(o)) : nullptr;
    return proto && dictionary_hasentry(proto, name);
}

// Gives null for a null editor as well, so a command's single test of x also covers an object that
// was no editor.
Inspector *owner(AttrEditor *e)
{
    return e ? as_inspector(e->inspectorbox) : nullptr;
}

// The path by which the commands below write a value: the change is opened, set and closed before
// the cell is redrawn, and the redraw is skipped for an editor without a shown row.
void set_as_edit(Inspector *x, AttrEditor *e, long ac, atom *av)
{
    begin_change(x, e);
    set_value(x, e, ac, av);
    end_change(x);
    if (x->dv && e->shown)
        jdataview_redrawcell(x->dv, S("value"), e);
}

} // namespace

namespace kiv_inspector {

// Compares the class pointer before casting, so another kind of object gives null, as does any
// object before the class is registered.
AttrEditor *as_editor(object *x)
{
    return x && s_editor && object_class(x) == s_editor ? reinterpret_cast<AttrEditor *>(x)
                                                         : nullptr;
}

// Accepts null, which lets a command ask for the first object before it has checked the editor.
object *first_object(AttrEditor *e)
{
    return e ? objectlist_getfirst(e->objects) : nullptr;
}

void editor_initclass()
{
    if (s_editor)
        return;
    kivclass *c = class_new("attreditor", nullptr, kiv::as_method(editor_free),
                            sizeof(AttrEditor), nullptr, 0);
    if (!c)
        return;
    // A_CANT marks these as methods with C signatures of their own, which cannot be called by a
    // message from a patcher.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, A_CANT, 0); };
    cant(kiv::as_method(editor_dropaction), "dropaction");
    cant(kiv::as_method(editor_getname), "getname");
    cant(kiv::as_method(editor_getmsgname), "getmsgname");
    cant(kiv::as_method(editor_selectdropped), "selectdropped");
    cant(kiv::as_method(editor_getformat), "getformat");
    cant(kiv::as_method(editor_getcurrentvalue), "getcurrentvalue");
    cant(kiv::as_method(editor_sendboxattr), "sendboxattr");
    cant(kiv::as_method(editor_candrag), "candrag");
    cant(kiv::as_method(editor_getfirstobject), "getfirstobject");
    cant(kiv::as_method(editor_getrevertvalues), "getrevertvalues");
    // Makes the role readable by name as an attribute, without knowledge of the struct.
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(AttrEditor, dragrole))));
    class_register(S("nobox"), c);
    // Set last, so that the pointer is either null or a registered class.
    s_editor = c;
}

// Gives null when the class is not set up, the list is empty or the name is null. The list is kept
// by pointer, so it must outlive the editor.
AttrEditor *editor_new(Inspector *x, objectlist *list, symbol *name, long shown, long objectattr)
{
    object *first = objectlist_getfirst(list);
    if (!s_editor || !first || !name)
        return nullptr;
    auto *e = reinterpret_cast<AttrEditor *>(object_alloc(s_editor));
    if (!e)
        return nullptr;
    e->attr = object_attr_get(first, name);
    e->inspectorbox = &x->box.b_ob;
    e->objects = list;
    e->name = name;
    e->dragrole = S("attribute");
    e->editortype = S("");
    e->shown = char(shown);
    e->objectattr = char(objectattr);
    // Revert values and the prototype flag are taken for a single object, since one set of values
    // could not stand for several objects.
    if (objectlist_count(list) == 1) {
        Values v;
        object_attr_getvalueof(first, name, &v.ac, &v.av);
        if (v.ac > 0) {
            // The array passes from v to the editor. Clearing v.av keeps the destructor from
            // freeing it; editor_free does that later.
            e->revertvalues = v.av;
            e->revertcount = v.ac;
            v.av = nullptr;
        }
        e->hasprototype = class_prototype_has(first, name) ? 1 : 0;
    }
    // varname counts as basic whatever the list answers.
    e->basic = objectlist_attr_allbasic(list, name) || name == S("varname") ? 1 : 0;
    e->boxattr = char(objectlist_attr_alljboxattr(list, name));
    // A name has one editor at a time. The old one is dropped before the new one is filed; storing
    // first would overwrite the last map pointer to it. The drop erases the entry, so the iterator
    // must not be used afterwards.
    auto it = x->editors->find(name);
    if (it != x->editors->end())
        editor_drop(x, it->second);
    (*x->editors)[name] = e;
    return e;
}

void editor_drop(Inspector *x, AttrEditor *e)
{
    if (!e)
        return;
    auto it = x->editors->find(e->name);
    // The pointer is compared as well as the name, so dropping an editor cannot erase an entry
    // that now belongs to another one.
    if (it != x->editors->end() && it->second == e)
        x->editors->erase(it);
    // The row goes before the editor is freed, because the view knows the row by the editor's
    // address.
    remove_row(x, e);
    object_free(&e->ob);
}

} // namespace kiv_inspector

extern "C" {

// Takes any object: one that is no editor gives null here, and 0 from the flag readers below.
symbol *attreditor_getname(object *editor)
{
    AttrEditor *e = as_editor(editor);
    return e ? e->name : nullptr;
}

objectlist *attreditor_getobjects(object *editor)
{
    AttrEditor *e = as_editor(editor);
    return e ? e->objects : nullptr;
}

long attreditor_shown(object *editor)
{
    AttrEditor *e = as_editor(editor);
    return e ? e->shown : 0;
}

long attreditor_basic(object *editor)
{
    AttrEditor *e = as_editor(editor);
    return e ? e->basic : 0;
}

long attreditor_objectattr(object *editor)
{
    AttrEditor *e = as_editor(editor);
    return e ? e->objectattr : 0;
}

long attreditor_boxattr(object *editor)
{
    AttrEditor *e = as_editor(editor);
    return e ? e->boxattr : 0;
}

long attreditor_hasrevert(object *editor)
{
    AttrEditor *e = as_editor(editor);
    return e && e->revertcount > 0 ? 1 : 0;
}

// Settled when the editor was made; it is not looked up again here.
long attreditor_hasprototype(object *editor)
{
    AttrEditor *e = as_editor(editor);
    return e ? e->hasprototype : 0;
}

// Falls back to "Other" when the object is no editor, its list is empty, or the category is
// missing, empty or not a symbol.
symbol *attreditor_getcategory(object *editor)
{
    AttrEditor *e = as_editor(editor);
    object *first = e ? first_object(e) : nullptr;
    if (first) {
        Values v;
        if (object_attr_attr_getvalueof(first, e->name, S("category"), &v.ac, &v.av) == 0 &&
            v.ac > 0 && atom_gettype(v.av) == A_SYM && atom_getsym(v.av)->name[0])
            return atom_getsym(v.av);
    }
    return gensym("Other");
}

void jinspector_revert(object *box, object *editor)
{
    AttrEditor *e = as_editor(editor);
    Inspector *x = owner(e);
    if (!x || x != as_inspector(box) || e->revertcount <= 0)
        return;
    // set_value takes a writable array, so it gets a copy; the recorded values stay as they were
    // and the row can be reverted again.
    std::vector<atom> v(e->revertvalues, e->revertvalues + e->revertcount);
    set_as_edit(x, e, long(v.size()), v.data());
}

void jinspector_setdefault(object *box, object *editor)
{
    AttrEditor *e = as_editor(editor);
    Inspector *x = owner(e);
    object *first = first_object(e);
    if (!x || x != as_inspector(box) || !e->hasprototype || !first)
        return;
    // The flag dates from the making of the editor, so the prototype is fetched afresh and may
    // still turn out to lack the entry.
    _dictionary *proto = dictionary_prototypefromclass(object_class(first));
    atom_long n = 0;
    atom *av = nullptr;
    if (!proto || dictionary_getatoms(proto, e->name, &n, &av) != 0)
        return;
    // The atoms belong to the prototype dictionary, which is why they are copied and not freed.
    std::vector<atom> v(av, av + n);
    set_as_edit(x, e, long(v.size()), v.data());
}

void jinspector_setnameddefault(object *box, object *editor)
{
    AttrEditor *e = as_editor(editor);
    Inspector *x = owner(e);
    if (!x || x != as_inspector(box))
        return;
    // The first object with a default decides. If the second of three has one, the first is passed
    // over, the second's value is set once, and the third is not asked.
    for (long i = 0; i < objectlist_count(e->objects); i++) {
        Values v;
        char owned = 0;
        if (defaults_attr_getvalueof(objectlist_getnth(e->objects, i), e->name, &v.ac, &v.av,
                                     &owned) == 0 &&
            v.ac > 0) {
            set_as_edit(x, e, v.ac, v.av);
            return;
        }
    }
}

void jinspector_setfrozen(object *box, object *editor)
{
    AttrEditor *e = as_editor(editor);
    Inspector *x = owner(e);
    if (!x || x != as_inspector(box))
        return;
    // As with named defaults, the first object that is frozen and yields a value decides, and the
    // search ends there.
    for (long i = 0; i < objectlist_count(e->objects); i++) {
        object *o = objectlist_getnth(e->objects, i);
        Values v;
        if (object_attr_frozen(o, e->name) &&
            object_attr_getvalueof_frozen(o, e->name, 1, &v.ac, &v.av) == 0 && v.ac > 0) {
            set_as_edit(x, e, v.ac, v.av);
            return;
        }
    }
}

void jinspector_freeze(object *box, object *editor, long way)
{
    AttrEditor *e = as_editor(editor);
    Inspector *x = owner(e);
    if (!x || x != as_inspector(box))
        return;
    // Freezing is not sent through begin_change and set_value as a new value would be. The whole
    // row is redrawn, not just its value cell.
    objectlist_freeze(e->objects, e->name, way);
    if (x->dv && e->shown)
        jdataview_redrawrow(x->dv, e);
}

object *jinspector_addinstanceattr(object *box)
{
    Inspector *x = as_inspector(box);
    if (!x || objectlist_count(x->inspectees) == 0)
        return nullptr;
    char name[64];
    // The counter moves on with each call, even if no editor comes of it: from 0 the names run
    // untitled_attr_0, untitled_attr_1 and so on.
    std::snprintf(name, sizeof name, "untitled_attr_%lld", static_cast<long long>(x->untitledcount++));
    // The attribute has to exist before editor_new runs, which looks it up on the first object.
    objectlist_addattr(x->inspectees, S(name), S("atom"), 0, 0, nullptr);
    AttrEditor *e = editor_new(x, x->inspectees, S(name), 0, 0);
    if (e)
        add_row_now(x, e);
    return e ? &e->ob : nullptr;
}

void jinspector_removeinstanceattr(object *box, object *editor)
{
    AttrEditor *e = as_editor(editor);
    Inspector *x = owner(e);
    object *first = x ? objectlist_getfirst(x->inspectees) : nullptr;
    // Just an attribute marked instanceattr may be removed; one that comes with the class is left
    // in place.
    if (!x || x != as_inspector(box) || !first || !object_attr_get(first, e->name) ||
        !object_attr_attr_getlong(first, e->name, S("instanceattr")))
        return;
    // Kept in a local because editor_drop frees the editor, and the name is still needed to delete
    // the attribute.
    symbol *name = e->name;
    // The editor goes first, so that none is left holding a pointer to a deleted attribute.
    editor_drop(x, e);
    objectlist_deleteattr(x->inspectees, name);
}

void jinspector_copyattr(object *box, object *editor)
{
    AttrEditor *e = as_editor(editor);
    Inspector *x = owner(e);
    if (!x || x != as_inspector(box))
        return;
    // Text selected in a cell takes precedence over the attribute as a whole.
    if (x->dv && jdataview_iscelltextselected(x->dv, 0)) {
        jdataview_cellcopy(x->dv);
        return;
    }
    Values v;
    object_attr_getvalueof(first_object(e), e->name, &v.ac, &v.av);
    // With no value to copy, the clipboard is left as it was.
    if (v.ac <= 0)
        return;
    _dictionary *attrs = dictionary_new();
    _dictionary *wrap = dictionary_new();
    _clipboard *clip = clipboard_new();
    if (attrs && wrap && clip) {
        // The clipboard gets a dictionary whose "attributes" entry holds another one, with the
        // attribute's name as key and its values as atoms.
        dictionary_appendatoms(attrs, e->name, v.ac, v.av);
        dictionary_appenddictionary(wrap, S("attributes"), reinterpret_cast<object *>(attrs));
        attrs = nullptr; // the wrapper owns it now
        clipboard_fromdictionary(clip, wrap);
    }
    // Still set just when one of the other two allocations failed; after the handover, freeing the
    // wrapper takes care of it.
    if (attrs)
        object_free(attrs);
    if (wrap)
        object_free(wrap);
    if (clip)
        object_free(clip);
}

} // extern "C"
