// The edit commands of a view: dispatch through the owner, the enablers
// the menus ask before they open, the edit operations of the component on
// the edited text, the focused box of a locked view or the selection, the
// selection summary and the reference item. Main thread.
#include "view/patcherview_commands.h"

#include "app/clipboard.h"
#include "app/menus.h"
#include "box/jbox_drag.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/command.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/object.h"
#include "kernel/weakref.h"
#include "objects/clipboard.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_clipboard.h"
#include "view/boxcomponent.h"
#include "view/patcherview_internal.h"
#include "view/textfield.h"

#include <climits>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace kiv::view {
namespace {

using V = _patcherview;

symbol *S(const char *s)
{
    return gensym(s);
}

// Flags of commands registered with non-zero flags, shared by all views.
std::unordered_map<symbol *, long> &command_flags()
{
    // Each registration under a name replaces the flags stored for it, whichever class it came
    // from, because the key is the command symbol alone. Commands registered with flags 0 are not
    // entered, so a missing entry reads as "no flags".
    static std::unordered_map<symbol *, long> flags;
    return flags;
}

_jpatchercontroller *controller_of(V *x)
{
    return x && x->pv_patcher
               ? reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(x->pv_patcher))
               : nullptr;
}

bool is_view(object *o)
{
    return o && object_classname_compare(o, S("patcherview"));
}

// The view a command runs in: the view itself, or for a command carried
// out by the root view the one its window names as "assoc".
V *target_for_command(V *x, symbol *command)
{
    // Only bit 1 of the flags redirects a command: with flags 1 or 3 the window is asked, with 2
    // or no entry the view itself is the target. A view without a window also keeps its own
    // commands.
    auto it = command_flags().find(command);
    if (it == command_flags().end() || !(it->second & 1) || !x->pv_window)
        return x;
    auto *assoc = static_cast<object *>(object_attr_getobj(x->pv_window, S("assoc")));
    // The window's "assoc" can be null or an object of another class, so the class is checked
    // before the cast; in either case the command stays with x.
    return is_view(assoc) ? reinterpret_cast<V *>(assoc) : x;
}

std::vector<atom> as_atoms(const std::vector<object *> &objs)
{
    // The atoms are a copy of the selection in its order, so the controller can change the
    // selection while it works through the array. They hold plain object pointers and own nothing.
    std::vector<atom> out(objs.size());
    for (size_t i = 0; i < objs.size(); i++)
        atom_setobj(&out[i], objs[i]);
    return out;
}

// The kinds of data on the clipboard, read inside the patcher context.
long clipboard_types()
{
    // Begin and end must stay paired, so there is no early return between them. When no clipboard
    // object can be made the types stay 0, which the paste enabler reads as nothing to paste.
    systemclip_beginpatchercontext();
    long types = 0;
    if (_clipboard *c = clipboard_new()) {
        types = clipboard_datatypes(c);
        object_free(c);
    }
    systemclip_endpatchercontext();
    return types;
}

// The box of the focused box component gets the message with the view.
void send_to_focused_box(PatcherComponent *pc, const char *message)
{
    BoxComponent *bc = pc->getFocusedChildBoxComponent();
    object *box = bc ? static_cast<object *>(bc->getObject()) : nullptr;
    // A box without the method is passed over silently. patcherview_checklockedmenu makes the same
    // test, so in a locked view the menu item is enabled exactly when this call would reach a
    // method.
    if (box && zgetfn(box, S(message)))
        object_method(box, S(message), pc->getView());
}

// The box component whose text is edited in place, while its editor is
// open; else null.
BoxComponent *editing(const PatcherComponent *pc)
{
    // Accepts a null component, which undo_or_redo and patcherview_undo_enable rely on. Being the
    // edit box is not enough: isEditing must agree, otherwise text operations would go to a box
    // whose editor is not open.
    BoxComponent *bc = pc ? pc->getEditBoxComponent() : nullptr;
    return bc && bc->isEditing() ? bc : nullptr;
}

// Runs the component's operation; nothing without a component.
template <typename Op> long on_component(_patcherview *x, Op op)
{
    // The answer is 0 with or without a component, so callers cannot tell whether anything ran.
    // Paste does not go through here because it has an answer of its own to pass on.
    if (PatcherComponent *pc = component_of(x))
        op(pc);
    return 0;
}

bool same_class(const std::vector<object *> &boxes)
{
    symbol *first = nullptr;
    for (object *b : boxes) {
        // The class compared is that of the object inside the box, and the box's own class only
        // when it holds none. Names are interned symbols, so comparing pointers is enough. An
        // empty list counts as one class; menu_selectioninfo handles that case before calling.
        object *o = jbox_get_object(b);
        symbol *cls = object_classname(o ? o : b);
        if (!first)
            first = cls;
        else if (cls != first)
            return false;
    }
    return true;
}

// "updatecommand" as the menus call it directly.
void *pv_updatecommand(V *x, symbol *command, long *out, long *)
{
    return reinterpret_cast<void *>(intptr_t(patcherview_updatecommand(x, command, out)));
}

// "command" names its command in its first atom; "anything" is one.
void *pv_anything(V *x, symbol *s, long ac, atom *av)
{
    if (s == S("command")) {
        // The command name is taken off the front of the arguments: "command paste 1 2" becomes
        // the command "paste" with ac 2. Without a leading symbol there is no command to run and
        // the message is dropped.
        if (ac < 1 || atom_gettype(av) != A_SYM)
            return nullptr;
        s = atom_getsym(av);
        ac--;
        av++;
    }
    patcherview_command(x, s, ac, av, nullptr);
    return nullptr;
}

void *pv_commandmessage(V *x, symbol *s, long ac, atom *av, atom *rv)
{
    return reinterpret_cast<void *>(intptr_t(patcherview_command(x, s, ac, av, rv)));
}

void *pv_reference(V *x)
{
    patcherview_reference(x);
    return nullptr;
}

void *pv_reference_enable(V *x, symbol *command)
{
    return reinterpret_cast<void *>(intptr_t(patcherview_reference_enable(x, command)));
}

} // namespace

void add_command_messages(kivclass *c)
{
    struct Row {
        const char *name;
        method cmd;
        method enabler;
    };
    // Some rows share a function and rely on the command symbol to tell them apart:
    // "contextualpaste" from "paste", "redo" from "undo" in their common enabler, and
    // "copycompressed" from "copy" when the view is locked. Renaming a row therefore means
    // changing the comparison in that function too.
    const Row rows[] = {
        {"cut", as_method(patcherview_cut), as_method(patcherview_cut_enable)},
        {"copy", as_method(patcherview_copy), as_method(patcherview_copy_enable)},
        {"copycompressed", as_method(patcherview_copycompressed),
         as_method(patcherview_copy_enable)},
        {"paste", as_method(patcherview_paste), as_method(patcherview_paste_enable)},
        {"contextualpaste", as_method(patcherview_paste), as_method(patcherview_paste_enable)},
        {"clr", as_method(patcherview_clear), as_method(patcherview_clear_enable)},
        {"dup", as_method(patcherview_dup), as_method(patcherview_dup_enable)},
        {"undo", as_method(patcherview_undo), as_method(patcherview_undo_enable)},
        {"redo", as_method(patcherview_redo), as_method(patcherview_undo_enable)},
        {"selectall", as_method(patcherview_selectall), as_method(patcherview_selectall_enable)},
    };
    // Flags 0 means these rows add no redirection to the window's "assoc" view; the edit commands
    // run in the view that received them.
    for (const Row &r : rows)
        patcherview_addcommand(c, r.cmd, r.enabler, r.name, 0);
    class_addmethod(c, as_method(pv_anything), "command", A_GIMME, 0);
    class_addmethod(c, as_method(pv_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(pv_updatecommand), "updatecommand", A_CANT, 0);
    class_addmethod(c, as_method(pv_reference), "reference", A_CANT, 0);
    class_addmethod(c, as_method(pv_reference_enable), "reference_enable", A_CANT, 0);
}

/* --------------------------------------------------- component side */

BoxComponent *PatcherComponent::getFocusedChildBoxComponent() const
{
    // Keyboard focus may sit on a child inside the box, such as a text editor, so the search
    // climbs through the parents. The first box component met decides: if it belongs to another
    // patcher component the answer is null, even when that component is nested inside a box of
    // this one.
    for (juce::Component *c = juce::Component::getCurrentlyFocusedComponent(); c;
         c = c->getParentComponent())
        if (auto *bc = dynamic_cast<BoxComponent *>(c))
            return bc->getPatcherComponent() == this ? bc : nullptr;
    return nullptr;
}

long PatcherComponent::lineselectcount() const
{
    return long(getSelectedLines().size());
}

long PatcherComponent::boxselectcount() const
{
    return long(getSelectedBoxes().size());
}

long PatcherComponent::getColorOfSelection(_jrgba *color) const
{
    // Selected cords take precedence over selected boxes, and only the first object of the chosen
    // list is read. With nothing selected the answer is 0 and the caller's colour is left
    // untouched.
    std::vector<object *> chosen = getSelectedLines();
    if (chosen.empty())
        chosen = getSelectedBoxes();
    if (chosen.empty())
        return 0;
    object *o = chosen.front();
    // An object can name the attribute that holds its main colour; a missing or empty name falls
    // back to "color".
    symbol *name = object_attr_getsym(o, S("colorattrname"));
    if (!name || !*name->name)
        name = S("color");
    double v[4] = {0, 0, 0, 1};
    object_attr_getdouble_array(o, name, 4, v);
    if (color)
        *color = {v[0], v[1], v[2], v[3]};
    return 1;
}

void PatcherComponent::menu_cut()
{
    // The three cases are tried in a fixed order that copy, paste and clear follow as well: open
    // text editor, locked view, canvas selection. Testing the editor first keeps a cut made while
    // typing from removing the selected boxes.
    if (BoxComponent *bc = editing(this)) {
        bc->menu_cut();
    } else if (getLocked()) {
        send_to_focused_box(this, "bcut");
    } else if (std::vector<atom> boxes = as_atoms(getSelectedBoxes()); !boxes.empty()) {
        jpatchercontroller_cutboxes(reinterpret_cast<_jpatchercontroller *>(controller_),
                                    long(boxes.size()), boxes.data());
    }
}

void PatcherComponent::menu_copy(bool compressed)
{
    if (BoxComponent *bc = editing(this)) {
        bc->menu_copy();
    } else if (getLocked()) {
        send_to_focused_box(this, "bcopy");
    } else if (std::vector<atom> boxes = as_atoms(getSelectedBoxes()); !boxes.empty()) {
        jpatchercontroller_copyboxes(reinterpret_cast<_jpatchercontroller *>(controller_),
                                     long(boxes.size()), boxes.data(), compressed ? 1 : 0);
    }
}

long PatcherComponent::menu_paste(bool atMouse)
{
    if (BoxComponent *bc = editing(this)) {
        bc->menu_paste();
        return 0;
    }
    if (getLocked()) {
        send_to_focused_box(this, "bpaste");
        return 0;
    }
    // Only the canvas paste can report failure: -1 without a controller, else the controller's own
    // answer. Pasting into text or into a focused box has already returned 0 above.
    auto *ctl = reinterpret_cast<_jpatchercontroller *>(controller_);
    if (!ctl)
        return -1;
    for (object *cord : getSelectedLines())
        selectLine(cord, false);
    // The controller is told which view the paste is for only for the length of this call. Both
    // branches must reach the reset below, otherwise it would go on holding this view after the
    // paste.
    jpatchercontroller_setpatcherview(ctl, view_);
    long answer;
    if (atMouse) {
        double x = 0, y = 0;
        // The stored mouse position is in component coordinates, while the controller places boxes
        // in canvas coordinates. Without the conversion the paste would land elsewhere once the
        // canvas is scrolled or zoomed.
        componentPositionToCanvas(this, lastMouse_.x, lastMouse_.y, x, y);
        answer = jpatchercontroller_pasteat(ctl, x, y);
    } else {
        answer = jpatchercontroller_paste(ctl);
    }
    jpatchercontroller_setpatcherview(ctl, nullptr);
    return answer;
}

void PatcherComponent::menu_clear()
{
    if (BoxComponent *bc = editing(this)) {
        bc->menu_clear();
    } else if (getLocked()) {
        send_to_focused_box(this, "bclear");
    } else {
        // Unlike cut, this also removes cords. With one cord and no box selected,
        // patcherview_clear_enable answers 1 while patcherview_cut_enable answers 0.
        deleteSelection();
    }
}

void PatcherComponent::menu_selectall()
{
    // While text is edited only the text is highlighted; the selection of boxes and cords on the
    // canvas stays as it is.
    if (BoxComponent *bc = editing(this)) {
        bc->setTextHighlightedRegion(0, -1);
        return;
    }
    if (getLocked())
        return;
    for (SelectableComponent *c : boxList_)
        if (c->getObject())
            selectBox(static_cast<object *>(c->getObject()), true);
    for (SelectableComponent *c : cordList_)
        if (c->getObject())
            selectLine(static_cast<object *>(c->getObject()), true);
}

void PatcherComponent::menu_reference()
{
    // Any selected box ends the method here, even if none of them has a "reference" method, so the
    // browser opens only when no box is selected.
    if (std::vector<object *> boxes = getSelectedBoxes(); !boxes.empty()) {
        for (object *b : boxes)
            if (zgetfn(b, S("reference")))
                object_method(b, S("reference"));
        return;
    }
    // While a box is edited the page of the class typed so far would
    // open; no reference pages exist yet.
    if (getEditBox())
        return;
    if (object *app = static_cast<object *>(S("kiv")->thing))
        object_method_typed(app, S("showunibrowser"), 0, nullptr, nullptr);
}

void PatcherComponent::menu_selectioninfo(_pvselinfo *info)
{
    if (!info)
        return;
    *info = _pvselinfo{};
    const std::vector<object *> boxes = getSelectedBoxes();
    const std::vector<object *> lines = getSelectedLines();
    info->boxes = int64_t(boxes.size());
    info->lines = int64_t(lines.size());
    symbol *ns = patcher_ ? object_attr_getsym(patcher_, S("classnamespace")) : nullptr;
    // The class name that marks a subpatcher depends on the patcher's namespace. Without a patcher
    // ns is null, which does not equal "box", so "zub" is used.
    symbol *subclass = ns == S("box") ? S("jpatcher") : S("zub");
    for (object *b : boxes) {
        object *o = jbox_get_object(b);
        if (jbox_get_hidden(b))
            info->hiddenboxes++;
        // A box is counted as clickable or as settable, never both. Of five boxes where two ignore
        // clicks and one of those has an attribute the user can set, three are clickable, one is
        // settable and one is in neither count.
        if (!jbox_get_ignoreclick(b)) {
            info->clickableboxes++;
        } else if (object *attr = object_attr_get(b, S("ignoreclick"));
                   attr && object_method(attr, S("usercanset"))) {
            info->settableclickboxes++;
        }
        if (jbox_get_background(b))
            info->backgroundboxes++;
        _jrgba rgba;
        if (jbox_get_color(b, &rgba) == 0)
            info->coloredboxes++;
        if (jbox_get_understanding(b, S("info")))
            info->infoboxes++;
        // Either the box or the object inside it may supply the method, and the box is counted
        // once even if both do. The o != b test avoids asking the same object twice.
        if (zgetfn(b, S("bfixwidth")) || (o && o != b && zgetfn(o, S("bfixwidth"))))
            info->fixedwidthboxes++;
        if (o && object_classname(o) == subclass)
            info->subpatcherboxes++;
        if (jbox_get_presentation(b))
            info->presentationboxes++;
    }
    for (object *l : lines) {
        if (jpatchline_get_hidden(l))
            info->hiddenlines++;
        if (object *tap = jpatchline_get_wiretap(l)) {
            info->watchedlines++;
            // The flag counts overlap: flags 3 adds to both single-flag counts and once to
            // flaggedwatchlines, while flags 4 adds to flaggedwatchlines alone. Flags 0 leaves
            // only the watchedlines count.
            const long flags = long(wiretap_get_flags(tap));
            if (flags & 1)
                info->watchflag1lines++;
            if (flags & 2)
                info->watchflag2lines++;
            if (flags)
                info->flaggedwatchlines++;
        }
        if (jpatchline_get_nummidpoints(l) > 0)
            info->lineswithmidpoints++;
        if (object_attr_getlong(l, S("disabled")))
            info->disabledlines++;
    }
    // Cords matter here only when no box is selected: cords alone give 1 and an empty selection
    // gives 0. As soon as there are boxes, their classes alone decide.
    info->oneclass = boxes.empty() ? (lines.empty() ? 0 : 1) : (same_class(boxes) ? 1 : 0);
    // This asks for the edit box itself, not for an open editor as editing() does, which matches
    // the test menu_reference makes before it opens the browser.
    info->editing = getEditBox() ? 1 : 0;
}

} // namespace kiv::view

using kiv::view::component_of;
using kiv::view::PatcherComponent;

extern "C" {

long patcherview_addcommand(kivclass *c, method cmd, method enabler, const char *name, long flags)
{
    // The enabler is not required, unlike the other pointers, and is handed on as it is. The name
    // must be checked before gensym uses it.
    if (!c || !cmd || !name)
        return KIV_ERR_INVALID_PTR;
    if (flags)
        kiv::view::command_flags()[gensym(name)] = flags;
    // pv_commandmessage is registered along with the command so that a call can enter through
    // patcherview_command, where the owner is asked before cmd runs.
    return class_addcommand(c, cmd, enabler, kiv::as_method(kiv::view::pv_commandmessage), name);
}

long patcherview_command(_patcherview *x, symbol *s, long ac, atom *av, atom *rv)
{
    if (!x || !s)
        return 0;
    // From here on everything concerns t, which may be another view than x: its owner is asked and
    // its own handler is the fallback.
    _patcherview *t = kiv::view::target_for_command(x, s);
    object *view = &t->pv_ob;
    object *owner = kiv::view::owner_of(t);
    if (owner && zgetfn(owner, s)) {
        // The watch must exist before the owner is called, since t cannot be examined afterwards
        // if the view was freed. "activeview" tells the owner which view is meant, because the
        // command's arguments do not carry it.
        kiv::WeakWatch watch(view);
        object_attr_setobj(owner, gensym("activeview"), view);
        atom result;
        // Starting at 0 makes an owner method that writes no result count as not having handled
        // the command.
        atom_setlong(&result, 0);
        const long err = object_method_typed(owner, s, ac, av, &result);
        // The owner's method may have closed the view.
        if (watch.gone())
            return err == 0 ? long(atom_getlong(&result)) : 0;
        // The method may have detached or freed the owner. owner_of then no longer gives the same
        // pointer, and the old one must not be used.
        if (kiv::view::owner_of(t) == owner)
            object_attr_setobj(owner, gensym("activeview"), nullptr);
        // Only a non-zero result without an error means the owner took the command. An answer of 0
        // falls through to the view's own handler, so an owner that did the work but answers 0
        // would see the command run a second time.
        if (err == 0 && atom_getlong(&result) != 0) {
            if (rv)
                *rv = result;
            return long(atom_getlong(&result));
        }
    }
    return object_handlecommand(view, s, ac, av, rv);
}

long patcherview_updatecommand(_patcherview *x, symbol *command, long *out)
{
    if (!x || !command)
        return -1;
    // Uses the same target as patcherview_command, so the state shown in a menu belongs to the
    // view the command would run in. Whenever -1 is returned, out is not written.
    _patcherview *t = kiv::view::target_for_command(x, command);
    // Mid-gesture the menus keep what they show.
    if (_jpatchercontroller *ctl = kiv::view::controller_of(t);
        ctl && jpatchercontroller_insidetransaction(ctl))
        return -1;
    long answer = 0;
    bool answered = false;
    if (object *owner = kiv::view::owner_of(t); owner && zgetfn(owner, gensym("updatecommand"))) {
        kiv::WeakWatch watch(&t->pv_ob);
        // LONG_MIN marks "no answer", since 0 is a real one. If the owner writes 0 the item is
        // disabled and the view's enabler is not asked; if it leaves the slot alone,
        // object_commandenabled decides.
        long slot = LONG_MIN;
        object_attr_setobj(owner, gensym("activeview"), &t->pv_ob);
        object_method(owner, gensym("updatecommand"), command, &slot);
        if (watch.gone())
            return -1;
        object_attr_setobj(owner, gensym("activeview"), nullptr);
        if (slot != LONG_MIN) {
            answer = slot;
            answered = true;
        }
    }
    if (!answered)
        answer = object_commandenabled(&t->pv_ob, command);
    if (out)
        *out = answer;
    return answer;
}

long patcherview_checklockedmenu(_patcherview *x, symbol *message)
{
    PatcherComponent *pc = component_of(x);
    kiv::view::BoxComponent *bc = pc ? pc->getFocusedChildBoxComponent() : nullptr;
    object *box = bc ? static_cast<object *>(bc->getObject()) : nullptr;
    return box && message && zgetfn(box, message) ? 1 : 0;
}

long patcherview_always_enable(object *, symbol *)
{
    return 1;
}

long patcherview_donothing_enabler(object *, symbol *)
{
    return 0;
}

/* ------------------------------------------------------------ commands */

long patcherview_cut(_patcherview *x, symbol *, long, atom *, atom *)
{
    return kiv::view::on_component(x, [](PatcherComponent *pc) { pc->menu_cut(); });
}

long patcherview_copy(_patcherview *x, symbol *, long, atom *, atom *)
{
    return kiv::view::on_component(x, [](PatcherComponent *pc) { pc->menu_copy(false); });
}

long patcherview_copycompressed(_patcherview *x, symbol *, long, atom *, atom *)
{
    return kiv::view::on_component(x, [](PatcherComponent *pc) { pc->menu_copy(true); });
}

long patcherview_paste(_patcherview *x, symbol *s, long, atom *, atom *)
{
    PatcherComponent *pc = component_of(x);
    // The symbol is the only thing that separates a paste at the mouse from a plain one. Without a
    // component the answer is -1, where the other edit commands give 0.
    return pc ? pc->menu_paste(s == gensym("contextualpaste")) : -1;
}

long patcherview_clear(_patcherview *x, symbol *, long, atom *, atom *)
{
    return kiv::view::on_component(x, [](PatcherComponent *pc) { pc->menu_clear(); });
}

long patcherview_dup(_patcherview *x, symbol *, long, atom *, atom *)
{
    return kiv::view::on_component(x, [](PatcherComponent *pc) { pc->menu_dup(); });
}

namespace {

long undo_or_redo(_patcherview *x, bool undo)
{
    // The editor keeps its own steps; the patcher's stay as they are.
    if (kiv::view::BoxComponent *bc = kiv::view::editing(component_of(x))) {
        kiv::view::TextfieldComponent *field = bc->getTextfieldComponent();
        kiv::view::TextfieldTextEditor *e = field->getEditor();
        // The field is notified only when the editor reports that it changed something. Returning
        // 0 afterwards in every case keeps an exhausted text history from running on into the
        // patcher's undo steps.
        if (undo && e->undo())
            field->textEditorTextUndone();
        else if (!undo && e->redo())
            field->textEditorTextRedone();
        return 0;
    }
    _jpatchercontroller *ctl = kiv::view::controller_of(x);
    if (!ctl)
        return 0;
    return undo ? jpatchercontroller_undo(ctl) : jpatchercontroller_redo(ctl);
}

} // namespace

long patcherview_undo(_patcherview *x, symbol *, long, atom *, atom *)
{
    // The controller's answer is dropped, so undo and redo report 0 even when there was nothing to
    // step through.
    undo_or_redo(x, true);
    return 0;
}

long patcherview_redo(_patcherview *x, symbol *, long, atom *, atom *)
{
    undo_or_redo(x, false);
    return 0;
}

long patcherview_selectall(_patcherview *x, symbol *, long, atom *, atom *)
{
    return kiv::view::on_component(x, [](PatcherComponent *pc) { pc->menu_selectall(); });
}

/* ------------------------------------------------------------ enablers */

long patcherview_copy_enable(_patcherview *x, symbol *s)
{
    PatcherComponent *pc = component_of(x);
    if (!pc)
        return 0;
    if (kiv::view::BoxComponent *bc = kiv::view::editing(pc))
        return bc->canCutOrCopyTextEditing() ? 1 : 0;
    if (pc->getLocked())
        return s == gensym("copy") ? patcherview_checklockedmenu(x, gensym("bcopy")) : 0;
    // In a locked view "copycompressed" is disabled whatever has the focus; only plain "copy" asks
    // the focused box for "bcopy".
    return pc->boxselectcount() > 0 ? 1 : 0;
}

long patcherview_cut_enable(_patcherview *x, symbol *)
{
    PatcherComponent *pc = component_of(x);
    // While the message debugger can step, cut and clear are disabled even for text being edited.
    // Copy, paste and duplicate do not make this test.
    if (!pc || msg_debug_canstep())
        return 0;
    if (kiv::view::BoxComponent *bc = kiv::view::editing(pc))
        return bc->canCutOrCopyTextEditing() ? 1 : 0;
    if (pc->getLocked())
        return patcherview_checklockedmenu(x, gensym("bcut"));
    return pc->boxselectcount() > 0 ? 1 : 0;
}

long patcherview_paste_enable(_patcherview *x, symbol *)
{
    PatcherComponent *pc = component_of(x);
    if (!pc)
        return 0;
    if (kiv::view::editing(pc)) {
        const long types = kiv::view::clipboard_types();
        // Text alone enables pasting into an editor. If the clipboard holds patcher JSON as well
        // as text, the answer is 0, so a copied patch is not offered as typed characters.
        return (types & CLIPBOARD_TEXT) && !(types & CLIPBOARD_PATCHERJSON) ? 1 : 0;
    }
    if (pc->getLocked())
        return patcherview_checklockedmenu(x, gensym("bpaste"));
    // On the canvas either patcher format is enough, and plain text alone gives 0. The mask is
    // reduced to 1 or 0 because callers expect an enabled state, not the type bits.
    return kiv::view::clipboard_types() & (CLIPBOARD_PATCHERTEXT | CLIPBOARD_PATCHERJSON) ? 1 : 0;
}

long patcherview_clear_enable(_patcherview *x, symbol *)
{
    PatcherComponent *pc = component_of(x);
    if (!pc || msg_debug_canstep())
        return 0;
    if (kiv::view::editing(pc))
        return 1;
    if (pc->getLocked())
        return patcherview_checklockedmenu(x, gensym("bclear"));
    return pc->boxselectcount() + pc->lineselectcount() > 0 ? 1 : 0;
}

long patcherview_dup_enable(_patcherview *x, symbol *)
{
    PatcherComponent *pc = component_of(x);
    if (!pc)
        return 0;
    if (kiv::view::editing(pc))
        return 1;
    if (pc->getLocked())
        return 0;
    return pc->boxselectcount() > 0 ? 1 : 0;
}

long patcherview_undo_enable(_patcherview *x, symbol *s)
{
    PatcherComponent *pc = component_of(x);
    // No component check is needed, as editing() accepts null and a view without a component can
    // still undo through its controller. During editing the answer is 1 even if the editor has no
    // step left.
    if (kiv::view::editing(pc))
        return 1;
    _jpatchercontroller *ctl = kiv::view::controller_of(x);
    if (!ctl || jpatchercontroller_insidetransaction(ctl))
        return 0;
    // Any symbol other than "redo" is treated as undo. During a transaction the line above has
    // already answered 0, so a half-finished gesture cannot be undone.
    return (s == gensym("redo") ? jpatchercontroller_canredo(ctl) : jpatchercontroller_canundo(ctl))
               ? 1
               : 0;
}

long patcherview_selectall_enable(_patcherview *x, symbol *)
{
    PatcherComponent *pc = component_of(x);
    if (!pc)
        return 0;
    if (kiv::view::editing(pc))
        return 1;
    if (pc->getLocked())
        return 0;
    // This looks at what exists, not at what is selected, so the item stays enabled when
    // everything is already selected. A single cord or box is enough.
    return pc->getBoxComponents().empty() && pc->getCordComponents().empty() ? 0 : 1;
}

/* ----------------------------------------------------------- reference */

void patcherview_reference(_patcherview *x)
{
    kiv::view::on_component(x, [](PatcherComponent *pc) { pc->menu_reference(); });
}

long patcherview_reference_enable(_patcherview *x, symbol *command)
{
    return patcherview_referenceitem_enable(x, command, str_tr("Reference"));
}

long patcherview_referenceitem_enable(_patcherview *x, symbol *command, const char *label)
{
    PatcherComponent *pc = component_of(x);
    if (!pc) {
        jmenu_command_settext(command, label);
        return 0;
    }
    _pvselinfo info;
    pc->menu_selectioninfo(&info);
    // Both the count and the list come from the component's current selection, so front() is valid
    // here. With exactly one box the editing state is not consulted.
    if (info.boxes == 1) {
        object *box = pc->getSelectedBoxes().front();
        char help[512] = "";
        symbol *ns = object_attr_getsym(x->pv_patcher, gensym("classnamespace"));
        jbox_get_helpname_for_namespace(reinterpret_cast<_jbox *>(box), ns, help, sizeof help);
        // Outside the box namespace only the "reference" command stays enabled for a single box.
        // For label "Reference" and help name "foo" the item reads "Open foo Reference"; with an
        // empty help name it reads "Reference for Selected Object".
        if (jpatcher_is_box_namespace(x->pv_patcher) || command == gensym("reference")) {
            char text[1024];
            if (help[0])
                std::snprintf(text, sizeof text, "%s %s %s", str_tr("Open"), help, label);
            else
                std::snprintf(text, sizeof text, str_tr("%s for Selected Object"), label);
            jmenu_command_settext(command, text);
            return 1;
        }
        jmenu_command_settext(command, label);
        return 0;
    }
    // Reached with no box or with several selected. An edit box disables the item, because
    // menu_reference with nothing selected returns early in that state.
    if (info.editing) {
        jmenu_command_settext(command, label);
        return 0;
    }
    // With several boxes each is sent "reference", and with none the browser opens, so the command
    // has something to do in both cases.
    return 1;
}

void patcherview_selectioninfo(_patcherview *x, _pvselinfo *info)
{
    if (!info)
        return;
    *info = _pvselinfo{};
    // The summary was cleared before this test, so a view without a component reports zeros
    // instead of whatever the caller's structure held.
    if (PatcherComponent *pc = component_of(x))
        pc->menu_selectioninfo(info);
}

} // extern "C"
