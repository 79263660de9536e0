// Keys in a view, keyboard focus, and the view's one edit box (the box
// whose text is being edited in place), with the view messages that reach
// the edit box.
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"
#include "view/keyrule.h"
#include "view/textfield.h"

#include "app/keycommands.h"
#include "app/legacy.h"
#include "files/prefkeys.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/atom_format.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_query.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/moniker.h"
#include "window/keycodes.h"

#include <algorithm>

namespace kiv::view {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// True while the message debugger is able to step. Callers use it to hold back edits, deletions
// and key reports during that time.
bool stepping()
{
    return msg_debug_canstep() != 0;
}

// Zero means the code is no arrow, and callers test the result as a plain truth value, so none of
// the direction constants may be zero. JUCE's key codes are not compile-time constants, which
// rules out a switch here.
int arrow_direction(int code)
{
    if (code == juce::KeyPress::upKey)
        return JPATCHER_DIR_UP;
    if (code == juce::KeyPress::downKey)
        return JPATCHER_DIR_DOWN;
    if (code == juce::KeyPress::leftKey)
        return JPATCHER_DIR_LEFT;
    if (code == juce::KeyPress::rightKey)
        return JPATCHER_DIR_RIGHT;
    return 0;
}

// H and Z in either case go on while cords are pending (zoom and undo).
bool passes_through(const juce::KeyPress &key)
{
    const int c = key.getKeyCode();
    return c == 'H' || c == 'Z' || c == 'h' || c == 'z';
}

// Compares key codes alone. A key pressed with Shift and released without it still matches its
// entry in the held list, where comparing whole key presses would miss it.
bool same_key(const juce::KeyPress &a, const juce::KeyPress &b)
{
    return a.getKeyCode() == b.getKeyCode();
}

// Holds the replaceable test for whether a key is physically down. While it is empty, still_down
// asks JUCE instead.
std::function<bool(const juce::KeyPress &)> &key_down_query()
{
    static std::function<bool(const juce::KeyPress &)> q;
    return q;
}

bool still_down(const juce::KeyPress &k)
{
    if (auto &q = key_down_query())
        return q(k);
    // The first test ignores modifiers and the second also compares them; either one is enough to
    // count the key as held.
    return juce::KeyPress::isKeyCurrentlyDown(k.getKeyCode()) || k.isCurrentlyDown();
}

long kernel_character(const juce::KeyPress &k)
{
    return kiv_character_from_juce_keypress(k);
}

// Down and up events are built from the same character, modifier and key code conversions, so a
// release carries the same values as the press it was stored from.
void kernel_key(bool down, const juce::KeyPress &k, bool repeat)
{
    const long mods = long(kiv_modifiers_from_juce_modifier_keys(k.getModifiers(), repeat));
    const long code = long(kiv_keycode_from_juce_keycode(k.getKeyCode()));
    if (down)
        kiv_unicodekeydown(kernel_character(k), kExtraKeyCode, mods, code);
    else
        kiv_unicodekeyup(kernel_character(k), kExtraKeyCode, mods, code);
}

atom obj_atom(object *o)
{
    atom a;
    atom_setobj(&a, o);
    return a;
}

// The cords of a query over one box, sorted as the keys step through them.
std::vector<object *> lines_of(_jpatcher *p, object *box, bool inlets)
{
    atom one = obj_atom(box);
    long n = 0;
    atom *out = nullptr;
    if (inlets)
        jpatcher_getinletlines(p, 1, &one, &n, &out);
    else
        jpatcher_getoutletlines(p, 1, &one, &n, &out);
    std::vector<object *> lines;
    // The array comes back from the query and belongs to this function: it is sorted in place,
    // copied without its null entries, and freed below even when the count is zero.
    if (out && n > 0) {
        jpatcher_sortlines(p, n, out);
        for (long i = 0; i < n; i++)
            if (object *l = static_cast<object *>(atom_getobj(out + i)))
                lines.push_back(l);
    }
    if (out)
        sysmem_freeptr(out);
    return lines;
}

} // namespace

/* ------------------------------------------------------- keys held */

std::vector<juce::KeyPress> &PatcherComponent::keysDown()
{
    static std::vector<juce::KeyPress> keys;
    return keys;
}

// Passing an empty function brings back the JUCE test.
void PatcherComponent::setKeyDownQuery(std::function<bool(const juce::KeyPress &)> query)
{
    key_down_query() = std::move(query);
}

// Reports every held key as released, latest first, without asking whether it is physically up.
// Each key is copied and removed before its report goes out, so code run by the report sees a list
// that no longer holds it.
void PatcherComponent::flushKeysDown()
{
    auto &keys = keysDown();
    while (!keys.empty()) {
        const juce::KeyPress k = keys.back();
        keys.pop_back();
        kernel_key(false, k, false);
    }
}

// A repeat must be in the held list and still be physically down. An entry whose release was not
// noticed therefore does not turn the next press of that key into a repeat.
bool PatcherComponent::keyIsRepeat(const juce::KeyPress &key) const
{
    const auto &keys = keysDown();
    return std::any_of(keys.begin(), keys.end(),
                       [&](const juce::KeyPress &k) { return same_key(k, key); }) &&
           still_down(key);
}

void PatcherComponent::kernelKeyDown(const juce::KeyPress &key, bool repeat)
{
    // Only the outermost view of a window reports keys: a nested one
    // would report each key twice.
    if (stepping() || getTopLevelPatcherComponent() != this)
        return;
    auto &keys = keysDown();
    auto held = std::find_if(keys.begin(), keys.end(),
                             [&](const juce::KeyPress &k) { return same_key(k, key); });
    // A fresh press of a key still listed means its release was missed. The old press is reported
    // up first, with its own modifiers, so downs and ups stay paired.
    if (held != keys.end() && !repeat) {
        const juce::KeyPress old = *held;
        keys.erase(held);
        kernel_key(false, old, false);
    }
    const bool heldRepeat = repeat && std::any_of(keys.begin(), keys.end(), [&](const juce::KeyPress &k) {
                                return same_key(k, key);
                            });
    // Auto-repeats of a listed key are neither reported nor added again. Holding a key gives one
    // down report and one entry, which a single release clears.
    if (!heldRepeat) {
        kernel_key(true, key, repeat);
        keys.push_back(key);
    }
}

void PatcherComponent::keyStateChangedFromContentComponent(bool)
{
    auto &keys = keysDown();
    auto *delegate = view_ ? static_cast<object *>(object_attr_getobj(view_, S("keydelegate"))) : nullptr;
    // Walking from the end keeps the remaining indices valid after an erase. With keys 0, 1 and 2
    // held and 1 released, erasing it shifts only key 2, which has already been checked.
    for (size_t i = keys.size(); i-- > 0;) {
        const juce::KeyPress k = keys[i];
        if (still_down(k))
            continue;
        // The key leaves the list before anyone is told, so the keyup message is not marked as a
        // repeat.
        keys.erase(keys.begin() + long(i));
        kernel_key(false, k, false);
        if (delegate)
            sendKeyMessageToObject(delegate, k, S("keyup"));
    }
}

// Looks up the handler for the selector and calls it directly with the view, key code, modifiers
// and character. The result is true only when the handler returns non-zero, meaning it used the
// key; a null object or a missing handler gives false.
bool PatcherComponent::sendKeyMessageToObject(object *obj, const juce::KeyPress &key,
                                               symbol *selector)
{
    if (!obj || !selector || !zgetfn(obj, selector))
        return false;
    method m = object_method_direct_getmethod(obj, selector);
    auto *target = static_cast<object *>(object_method_direct_getobject(obj, selector));
    // This reads the held list, so a first press must be sent here before kernelKeyDown adds it.
    // In the other order the press would already be listed and still down, and the handler would
    // see it as a repeat.
    const bool repeat = keyIsRepeat(key);
    using Fn = long (*)(object *, object *, long, long, long);
    // The handler may belong to an object other than the one asked; obj itself is used when the
    // lookup names none. The call is untyped, so the arguments must match Fn exactly.
    return fn_cast<Fn>(m)(target ? target : obj, view_,
                          long(kiv_keycode_from_juce_keycode(key.getKeyCode())),
                          long(kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), repeat)),
                          kernel_character(key)) != 0;
}

/* -------------------------------------------------------------- keys */

bool PatcherComponent::selectNextBox(int direction)
{
    auto *p = reinterpret_cast<_jpatcher *>(patcher_);
    std::vector<object *> sel = getSelectedBoxes();
    _jbox *next = nullptr;
    if (sel.empty())
        next = reinterpret_cast<_jbox *>(jpatcher_get_firstobject(patcher_));
    else
        jpatcher_findnextbox(p, view_, reinterpret_cast<_jbox *>(sel.front()), direction, 0,
                             nullptr, &next);
    if (!next)
        return false;
    deselectAll();
    selectBox(&next->b_ob, true);
    scrollSelectedObjectsIntoView(true);
    return true;
}

// Walks the patch along its cords. From a single box, up selects its first inlet cord and down its
// first outlet cord; from a single cord, up selects the source box and down the destination. Left
// and right move between neighbouring cords. False means the selection was not changed.
bool PatcherComponent::stepCords(int direction)
{
    auto *p = reinterpret_cast<_jpatcher *>(patcher_);
    const std::vector<object *> boxes = getSelectedBoxes();
    const std::vector<object *> cords = getSelectedLines();
    auto selectOnlyLine = [this](object *l) {
        deselectAll();
        selectLine(l, true);
    };
    // A single selected box takes precedence over any cords selected with it.
    if (boxes.size() == 1) {
        if (direction != JPATCHER_DIR_UP && direction != JPATCHER_DIR_DOWN)
            return false;
        const std::vector<object *> lines = lines_of(p, boxes.front(), direction == JPATCHER_DIR_UP);
        if (lines.empty())
            return false;
        selectOnlyLine(lines.front());
        return true;
    }
    if (cords.size() != 1)
        return false;
    object *cord = cords.front();
    object *src = jpatchline_get_box1(cord), *dst = jpatchline_get_box2(cord);
    if (direction == JPATCHER_DIR_UP || direction == JPATCHER_DIR_DOWN) {
        object *b = direction == JPATCHER_DIR_UP ? src : dst;
        if (!b)
            return false;
        deselectAll();
        selectBox(b, true);
        return true;
    }
    // Neighbours are all cords leaving the source box plus all cords entering the destination. The
    // current cord is in both sets, so duplicates are dropped; a second copy would make a step
    // land on the same cord.
    std::vector<object *> lines = src ? lines_of(p, src, false) : std::vector<object *>{};
    if (dst)
        for (object *l : lines_of(p, dst, true))
            if (std::find(lines.begin(), lines.end(), l) == lines.end())
                lines.push_back(l);
    std::vector<atom> av;
    for (object *l : lines)
        av.push_back(obj_atom(l));
    // Each set was sorted by itself, so the joined list needs sorting again before its order means
    // left to right.
    if (!av.empty())
        jpatcher_sortlines(p, long(av.size()), av.data());
    lines.clear();
    for (const atom &a : av)
        if (object *l = static_cast<object *>(atom_getobj(&a)))
            lines.push_back(l);
    auto at = std::find(lines.begin(), lines.end(), cord);
    if (at == lines.end())
        return false;
    long i = long(at - lines.begin()) + (direction == JPATCHER_DIR_LEFT ? -1 : 1);
    // Stepping stops at the ends instead of wrapping. With three cords and the middle one
    // selected, left gives index 0; left again gives -1, clamped to 0, and the key still counts as
    // used.
    i = std::clamp(i, 0L, long(lines.size()) - 1);
    selectOnlyLine(lines[size_t(i)]);
    return true;
}

void PatcherComponent::nudge(double dx, double dy)
{
    // With no boxes selected no gesture is opened, so nothing is begun that would need ending.
    if (getSelectedBoxes().empty())
        return;
    // A whole move gesture, so the nudge is one undo step.
    beginMoveSelectedBoxes(false);
    moveBoxes(dx, dy);
    endMoveBoxes();
}

// Step 3 of the key handling: what a key does in an unlocked view. True
// when used; toDelegate when the key is to go to the key delegate at once.
bool PatcherComponent::unlockedKey(const juce::KeyPress &key, bool &toDelegate)
{
    const juce::ModifierKeys mods = key.getModifiers();
    const int code = key.getKeyCode();
    const int dir = arrow_direction(code);
    // During a mouse drag keys do not edit the patch. They go straight to the key delegate, and
    // toDelegate also keeps the caller from trying the letter commands.
    if (mouseDown_ && !passes_through(key)) {
        toDelegate = true;
        return false;
    }
    // When no cord step is possible the key falls through. The nudge below requires Alt to be up,
    // so an Alt arrow never moves boxes.
    if (dir && mods.isAltDown() && !mods.isCommandDown() && !getPresentation())
        if (stepCords(dir))
            return true;
    if (code == juce::KeyPress::tabKey) {
        deselectAll();
        grabKeyboardFocus();
        return true;
    }
    const std::vector<object *> boxes = getSelectedBoxes();
    if (dir && !boxes.empty() && !mods.isAltDown()) {
        const bool grid = object_attr_getlong(view_, S("gridsnap")) != 0;
        double gx = 1, gy = 1;
        // Shift inverts the grid setting. With snapping on and a 15 by 15 grid, an arrow moves 15
        // and Shift with the arrow moves 1; with snapping off, the plain arrow moves 1 and the
        // shifted one 15.
        if (grid != mods.isShiftDown())
            jpatcher_get_gridsize(patcher_, &gx, &gy);
        else
            gx = gy = 1;
        const double dx = dir == JPATCHER_DIR_LEFT ? -gx : dir == JPATCHER_DIR_RIGHT ? gx : 0;
        const double dy = dir == JPATCHER_DIR_UP ? -gy : dir == JPATCHER_DIR_DOWN ? gy : 0;
        nudge(dx, dy);
        return true;
    }
    const std::vector<object *> cords = getSelectedLines();
    if ((code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) &&
        (!boxes.empty() || !cords.empty())) {
        // While the debugger can step, the key is still consumed but nothing is deleted.
        if (!stepping())
            deleteSelection();
        return true;
    }
    // Typing starts an edit only with exactly one box and no cords selected. Unless the global
    // autoedit setting is on, Return is the only key that does so.
    if (boxes.size() == 1 && code != juce::KeyPress::escapeKey && cords.empty() &&
        !mods.isCommandDown() && !mods.isAltDown() &&
        (g_kiv_autoboxedit_patching || code == juce::KeyPress::returnKey)) {
        if (stepping())
            return true;
        auto *c = static_cast<BoxComponent *>(boxComponentFromBox(boxes.front()));
        if (c) {
            // The key is handed to the edit that it starts. If the box refuses to be edited, the
            // key stays unused and can still run a letter command.
            const bool started = c->beginEdit(&key);
            if (started) {
                deselectAll();
                return true;
            }
        }
    }
    return false;
}

// Step 4: the application's key commands for a letter typed in a patcher.
bool PatcherComponent::keyCommand(const juce::KeyPress &key)
{
    auto *app = static_cast<object *>(S("kiv")->thing);
    const juce::juce_wchar ch = key.getTextCharacter();
    // Codes below 32 are control characters such as Tab and Return, or zero for keys that give no
    // text; none of them is looked up.
    if (!app || ch < 32)
        return false;
    auto lookup = [app](juce::juce_wchar c) -> atom * {
        atom av[2], rv;
        atom_setsym(av, S("patcher"));
        atom_setsym(av + 1, S(juce::String::charToString(c).toRawUTF8()));
        // The answer is filled in beforehand with a symbol, so a lookup that writes nothing fails
        // the object type test and counts as no match.
        atom_setsym(&rv, S(""));
        object_method_typed(app, S("lookupcommand"), 2, av, &rv);
        if (atom_gettype(&rv) != A_OBJ)
            return nullptr;
        auto *record = static_cast<atom *>(atom_getobj(&rv));
        if (!record || atom_getsym(record + 2) == S(""))
            return nullptr;
        return record;
    };
    // The character as typed wins. Only if it has no command is the other case tried, so n finds a
    // command stored under N. A digit has no other case and is looked up once.
    atom *record = lookup(ch);
    if (!record) {
        const juce::juce_wchar other = juce::CharacterFunctions::isUpperCase(ch)
                                           ? juce::CharacterFunctions::toLowerCase(ch)
                                           : juce::CharacterFunctions::toUpperCase(ch);
        if (other != ch)
            record = lookup(other);
    }
    if (!record)
        return false;
    symbol *action = atom_getsym(record + 2);
    if (!action || action == S("nothing"))
        return false;
    symbol *ns = patcher_ ? object_attr_getsym(patcher_, S("classnamespace")) : nullptr;
    if (!interface_keycommand_enabled(record, ns ? ns : S("box")))
        return false;
    if (!zgetfn(view_, action))
        return false;
    method m = object_method_direct_getmethod(view_, action);
    const juce::Point<int> mouse =
        content_->getMouseXYRelative();
    double x = 0, y = 0;
    componentPositionToCanvas(content_, mouse.x, mouse.y, x, y);
    // Snaps to the nearest grid point, not the one below: with a grid of 15, 37 becomes 30 and 38
    // becomes 45. A failed query or a zero grid size leaves the mouse position alone, which also
    // avoids dividing by zero.
    if (object_attr_getlong(view_, S("gridsnap"))) {
        double gx = 0, gy = 0;
        if (jpatcher_get_gridsize(patcher_, &gx, &gy) == 0 && gx > 0 && gy > 0) {
            x = std::round(x / gx) * gx;
            y = std::round(y / gy) * gy;
        }
    }
    auto *target = static_cast<object *>(object_method_direct_getobject(view_, action));
    using Fn = void (*)(object *, double, double, object *, atom *, long, atom *);
    // Atom 0 of the record is the count for the atoms that start at 3, atom 2 is the action name,
    // and atom 1 is passed by address. The call is untyped, so this order must match the action's
    // method.
    fn_cast<Fn>(m)(target ? target : view_, x, y, view_, record + 1, long(atom_getlong(record)),
                   record + 3);
    return true;
}

// Offers a key in turn to the pending cords, the unlocked view, the letter commands and the key
// delegate, then reports it to the kernel. Returns that happen earlier, such as for a Ctrl arrow,
// skip the kernel report.
bool PatcherComponent::keyPressedFromContentComponent(const juce::KeyPress &key)
{
    // Handlers called from here can close the view and delete this object. Each call that may do
    // so is followed by a check of this pointer before any member is used, and the key is then
    // reported as used.
    juce::Component::SafePointer<PatcherComponent> self(this);
    // While cords are pending, Escape drops them and other keys are swallowed, so no command can
    // change the patch in the middle of a connection.
    if (!pending_.empty()) {
        if (key.getKeyCode() == juce::KeyPress::escapeKey) {
            abandonPendingLine(true);
            return true;
        }
        if (!passes_through(key))
            return true;
    }
    const juce::ModifierKeys mods = key.getModifiers();
    // Taken before kernelKeyDown changes the held list, since afterwards even a first press would
    // look like a repeat.
    const bool repeat = keyIsRepeat(key);
    bool used = false, toDelegate = getLocked();
    if (!toDelegate) {
        if (mods.isCommandDown() && !(mouseDown_ && !passes_through(key))) {
            // Ctrl with an arrow walks the boxes; any other Ctrl key goes
            // on to the menus' shortcuts untouched.
            const int dir = arrow_direction(key.getKeyCode());
            if (!dir || !selectNextBox(dir))
                return false;
            return true;
        }
        used = unlockedKey(key, toDelegate);
        if (!self)
            return true;
        // Auto-repeat is excluded, so holding a letter down runs its command once.
        if (!used && !toDelegate && !repeat && !mods.isCtrlDown() && !mods.isAltDown())
            used = keyCommand(key);
        if (!self)
            return true;
    }
    if (!used) {
        auto *delegate = view_ ? static_cast<object *>(object_attr_getobj(view_, S("keydelegate"))) : nullptr;
        if (delegate)
            used = sendKeyMessageToObject(delegate, key, S("key"));
        if (!self)
            return true;
    }
    // Reached whether or not the key was used. It comes after the delegate call, which relies on
    // the held list not yet containing a first press.
    kernelKeyDown(key, repeat);
    // Escape closes the find state only when neither the view nor the delegate had a use for it.
    if (!used && key.getKeyCode() == juce::KeyPress::escapeKey && view_ &&
        zgetfn(view_, S("finddoneclicked")))
        object_method(view_, S("finddoneclicked"));
    return used;
}

bool PatcherComponent::keyPressed(const juce::KeyPress &, BoxComponent *)
{
    return getLocked() || getUnlockedInteraction();
}

bool PatcherComponent::focusGained(FocusChangeType, BoxComponent *)
{
    return getLocked() || getUnlockedInteraction();
}

void PatcherComponent::grabKeyboardFocus()
{
    // The call below goes through a plain component pointer, so it reaches JUCE's own method and
    // does not recurse into this one when there is no content component.
    juce::Component *target = content_ ? static_cast<juce::Component *>(content_) : this;
    if (target->isShowing())
        target->grabKeyboardFocus();
}

void PatcherComponent::focusGained(FocusChangeType)
{
    if (content_ && content_->isShowing())
        content_->grabKeyboardFocus();
}

/* ---------------------------------------------------------- edit box */

void PatcherComponent::beginEditBox(object *box, char *text)
{
    if (stepping() || !box)
        return;
    auto *c = static_cast<BoxComponent *>(boxComponentFromBox(box));
    if (!c)
        return;
    deselectAll();
    if (c->beginEdit(nullptr) && text)
        c->insertText(text);
}

// Ends the edit and returns the component of the box afterwards, or null if there was no edit or
// the box can no longer be found.
BoxComponent *PatcherComponent::endEditBox()
{
    BoxComponent *c = editBox_.getComponent();
    if (!c)
        return nullptr;
    auto *p = reinterpret_cast<_jpatcher *>(patcher_);
    object *box = static_cast<object *>(c->getObject());
    // The name is taken before the edit ends and resolved after it, because ending an edit can
    // replace the box object. Neither the old component nor the old object is used after endEdit.
    object *name = box && p ? jpatcher_monikerforobject(p, box) : nullptr;
    c->endEdit();
    if (!name)
        return nullptr;
    object *now = jpatcher_objectformoniker(p, name);
    object_free(name);
    return now ? static_cast<BoxComponent *>(boxComponentFromBox(now)) : nullptr;
}

object *PatcherComponent::getEditBox() const
{
    BoxComponent *c = editBox_.getComponent();
    return c ? static_cast<object *>(c->getObject()) : nullptr;
}

BoxComponent *PatcherComponent::getEditBoxComponent() const
{
    return editBox_.getComponent();
}

void PatcherComponent::setEditBoxHighlightedRegion(int start, int end)
{
    if (BoxComponent *c = editBox_.getComponent())
        c->setTextHighlightedRegion(start, end);
}

void PatcherComponent::setEditBoxCaretPosition(int pos)
{
    if (BoxComponent *c = editBox_.getComponent())
        c->setTextCaretPosition(pos);
}

// Records which box is being edited, or none for null. The top-level view remembers which view in
// the window holds the edit, so nested views together have at most one edit box.
void PatcherComponent::setCurrentEditBox(BoxComponent *box)
{
    PatcherComponent *top = getTopLevelPatcherComponent();
    PatcherComponent *holder = top->editView_.getComponent();
    // An edit in another view is ended before the new one is recorded, so whatever that ending
    // does to the shared record is overwritten by the assignments below.
    if (box && holder && holder != this)
        if (BoxComponent *other = holder->editBox_.getComponent())
            other->endEdit();
    BoxComponent *old = editBox_.getComponent();
    // Both boxes are redrawn, since the frame of each depends on whether it is being edited.
    // Setting the same box again skips the redraw.
    if (old != box) {
        if (old) {
            old->invalidateFrame();
            old->repaint();
        }
        if (box) {
            box->invalidateFrame();
            box->repaint();
        }
    }
    editBox_ = box;
    top->editView_ = box ? this : nullptr;
    if (auto *v = reinterpret_cast<_patcherview *>(view_))
        touch(v, "editbox");
}

void PatcherComponent::commitEditOnClose()
{
    BoxComponent *c = editBox_.getComponent();
    if (!c)
        return;
    // A patcher being freed must not take the edited text, so the edit is cancelled; otherwise
    // closing the view commits it.
    auto *p = reinterpret_cast<_jpatcher *>(patcher_);
    if (p && p->p_beingfreed)
        c->getTextfieldComponent()->cancelEdit();
    else
        c->endEdit();
}

void PatcherComponent::updateOffset(double x, double y)
{
    viewport_->setConstrainViewPosition(false);
    const double zoom = getZoomFactor();
    if (view_) {
        atom r[4];
        // The span is in canvas units: the negated offset, then the view size divided by the zoom.
        // A view 800 pixels wide at zoom 2 needs a width of 400.
        atom_setfloat(r, -x);
        atom_setfloat(r + 1, -y);
        atom_setfloat(r + 2, getWidth() / zoom);
        atom_setfloat(r + 3, getHeight() / zoom);
        object_attr_setvalueof(view_, S("minimumviewspan"), 4, r);
    }
    // Bounds are updated for the new span before scrolling, so that the target position lies
    // within them.
    doUpdateBounds();
    scrollViewportTo(-x, -y, false);
}

/* ------------------------------------------------- the view messages */

namespace {

PatcherComponent *pc_of(_patcherview *x)
{
    return component_of(x);
}

// Resolves the first atom to a box of the view's patcher; missing arguments, a view without a
// patcher or an unknown box all give null.
object *box_of(_patcherview *x, long ac, atom *av)
{
    if (ac < 1 || !av || !x->pv_patcher)
        return nullptr;
    auto *b = jpatcher_boxfromatom(reinterpret_cast<_jpatcher *>(x->pv_patcher), av);
    return b ? &b->b_ob : nullptr;
}

void pv_begineditbox(_patcherview *x, symbol *, long ac, atom *av)
{
    if (PatcherComponent *pc = pc_of(x))
        if (object *b = box_of(x, ac, av))
            pc->beginEditBox(b, nullptr);
}

// The first atom picks the box and the rest become the text, so at least two are needed.
void pv_insertboxtext(_patcherview *x, symbol *, long ac, atom *av)
{
    PatcherComponent *pc = pc_of(x);
    object *b = box_of(x, ac, av);
    if (!pc || !b || ac < 2)
        return;
    char *text = nullptr;
    long size = 0;
    // The text buffer is allocated by this call and freed here once the edit has received it.
    atom_gettext(ac - 1, av + 1, &size, &text, 0);
    pc->beginEditBox(b, text ? text : const_cast<char *>(""));
    if (text)
        sysmem_freeptr(text);
}

long pv_endeditbox(_patcherview *x, symbol *, long, atom *, atom *rv)
{
    PatcherComponent *pc = pc_of(x);
    BoxComponent *c = pc ? pc->endEditBox() : nullptr;
    object *b = c ? static_cast<object *>(c->getObject()) : nullptr;
    if (rv) {
        // The caller gets an object atom in either case, holding null when no box was being edited
        // or it is gone.
        if (b)
            atom_setobj(rv, b);
        else
            atom_setobj(rv, nullptr);
    }
    return 0;
}

void pv_seteditboxhighlightedregion(_patcherview *x, symbol *, long ac, atom *av)
{
    if (PatcherComponent *pc = pc_of(x); pc && ac >= 2 && av)
        pc->setEditBoxHighlightedRegion(int(atom_getlong(av)), int(atom_getlong(av + 1)));
}

void pv_seteditboxcaretposition(_patcherview *x, symbol *, long ac, atom *av)
{
    if (PatcherComponent *pc = pc_of(x); pc && ac >= 1 && av)
        pc->setEditBoxCaretPosition(int(atom_getlong(av)));
}


} // namespace

// The type given for each message must fit its function: A_GIMME passes the selector, count and
// atoms, and A_GIMMEBACK adds the result atom. as_method hides the real signature, so the compiler
// cannot catch a mismatch.
void add_editbox_methods(kivclass *c)
{
    class_addmethod(c, as_method(pv_begineditbox), "begineditbox", A_GIMME, 0);
    class_addmethod(c, as_method(pv_insertboxtext), "insertboxtext", A_GIMME, 0);
    class_addmethod(c, as_method(pv_endeditbox), "endeditbox", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(pv_seteditboxhighlightedregion), "seteditboxhighlightedregion",
                    A_GIMME, 0);
    class_addmethod(c, as_method(pv_seteditboxcaretposition), "seteditboxcaretposition", A_GIMME,
                    0);
}

} // namespace kiv::view
