// The object menu and the inlet menu of a box (see postcircularmenu.h).
#include "view/postcircularmenu.h"

#include "view/boxcomponent.h"
#include "view/patchercomponent.h"

#include "app/interface.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "box/jbox.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/utils.h"
#include "kernel/weakref.h"
#include "data/linklist.h"
#include "patcher/jpatcher_accessors.h"
#include "window/jpopupmenu_juce.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace kiv::view {

namespace {

// Builds a box's object menu and inlet menu from menu definitions, runs them modally and sends the
// chosen entry back as a message. Building gives each command an index and packs it with a
// position into the entry id; after the modal loop the id is unpacked and the definition walked
// again to find the command. Messages to the view and the modal loop can free the box, the view or
// their components, so these are held weakly and looked up again after such steps. A registry
// keyed by view tells which box a menu is for while it is built and shown.
symbol *S(const char *s)
{
    return gensym(s);
}

/* The command flag: the view fills the pop-up menu itself. */
constexpr long kViewFills = 0x2000;

// The items of a menu definition, in order (a copy: enumerations may
// change the list).
std::vector<t_jmenuitem *> items_of(t_jmenu *m)
{
    std::vector<t_jmenuitem *> out;
    if (!m || !m->items)
        return out;
    for (long i = 0, n = linklist_getsize(m->items); i < n; i++)
        if (auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i)))
            out.push_back(item);
    return out;
}

// Looked up once and kept, as addEnumeration recognises separators by comparing symbol pointers.
symbol *dash()
{
    static symbol *const s = gensym("-");
    return s;
}

// Empty until setPopupForTesting fills it; while it is set, popupAbove and showInletMenu call it
// instead of opening a real menu.
PostCircularMenu::PopupFunction &test_popup()
{
    static PostCircularMenu::PopupFunction f;
    return f;
}

/* The view's "menu" entry: the box its last menu shows for, held weakly,
 * and the inlet of an inlet menu; cleared when that menu closes. */
struct MenuEntry {
    weakref *box = nullptr;
    long inlet = 0;
};

std::unordered_map<object *, MenuEntry> &registry()
{
    static std::unordered_map<object *, MenuEntry> r;
    return r;
}

void registry_set(object *view, object *box, long inlet)
{
    // A view has one entry, made here when missing. A further menu of the same view takes it over,
    // so the old weak reference is released before it is overwritten.
    MenuEntry &e = registry()[view];
    weakref_free(e.box);
    e.box = box ? weakref_new(box) : nullptr;
    e.inlet = inlet;
}

void registry_clear(object *view)
{
    // The view serves only as a key and is not dereferenced, so this also works after the modal
    // loop has freed it.
    auto it = registry().find(view);
    if (it == registry().end())
        return;
    weakref_free(it->second.box);
    registry().erase(it);
}

bool colour_of(const char *name, _jrgba &out)
{
    return jcolor_getcolor(gensym(name), &out, nullptr) == 0;
}

juce::Colour juce_colour(const _jrgba &c)
{
    return juce_color_from_doubles(c.red, c.green, c.blue, c.alpha);
}

// The text of the entry with the id, searched through the submenus too;
// empty when none has it.
std::string entry_text(t_jpopupmenu *menu, uint32_t id)
{
    if (!menu)
        return {};
    for (juce::PopupMenu::MenuItemIterator it(*jpopupmenu_getjucemenu(menu), true); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        if (uint32_t(item.itemID) == id && item.subMenu == nullptr && !item.isSeparator)
            return item.text.toStdString();
    }
    return {};
}

// The entries an enumeration answered, kept until added.
struct Answer {
    long count = 0;
    symbol **names = nullptr;
    t_jsurface **images = nullptr;
    void *data = nullptr;
    // Non-zero when the view keeps the arrays and surfaces for itself; release then leaves them
    // alone.
    long keep = 0;

    // Called on each way out of addEnumeration once the message has been sent, so a rejected
    // answer is freed too. The surfaces go first, since the array that holds them goes next.
    void release()
    {
        if (keep)
            return;
        if (images)
            for (long i = 0; i < count; i++)
                if (images[i])
                    jgraphics_surface_destroy(images[i]);
        sysmem_freeptr(images);
        sysmem_freeptr(names);
        names = nullptr;
        images = nullptr;
    }
};

} // namespace

void PostCircularMenu::WeakFree::operator()(weakref *w) const
{
    weakref_free(w);
}

void PostCircularMenu::setPopupForTesting(PopupFunction f)
{
    test_popup() = std::move(f);
}

object *PostCircularMenu::getMenuBox(object *view)
{
    auto it = registry().find(view);
    return it == registry().end() || !it->second.box ? nullptr : weakref_get(it->second.box);
}

long PostCircularMenu::getMenuInlet(object *view)
{
    auto it = registry().find(view);
    return it == registry().end() ? 0 : it->second.inlet;
}

// A null box or view leaves its reference empty, and liveBox or liveView then answers null just as
// for an object that has been freed.
PostCircularMenu::PostCircularMenu(BoxComponent *box, PatcherComponent *pc, object *view)
    : box_(box), pc_(pc)
{
    if (box && box->getObject())
        boxRef_.reset(weakref_new(static_cast<object *>(box->getObject())));
    if (view)
        viewRef_.reset(weakref_new(view));
}

// The callback is cleared first because its userdata may be this menu, which is about to go. The
// pop-up lives until here, past the choice, because popupAction reads the chosen entry's text from
// it.
PostCircularMenu::~PostCircularMenu()
{
    jpopupmenu_setitemcallback(nullptr, nullptr);
    jpopupmenu_destroy(popup_);
}

object *PostCircularMenu::liveBox() const
{
    return boxRef_ ? weakref_get(boxRef_.get()) : nullptr;
}

object *PostCircularMenu::liveView() const
{
    return viewRef_ ? weakref_get(viewRef_.get()) : nullptr;
}

/* ------------------------------------------------------------ showing */

void PostCircularMenu::show(BoxComponent *box, PatcherComponent *pc)
{
    if (!box || !pc || !box->getObject() || !pc->getView())
        return;
    // Kept as a plain pointer for the registry key; messages after the loop go to the pointer
    // liveView gives instead.
    object *view = pc->getView();
    PostCircularMenu menu(box, pc, view);
    menu.definition_ = jmenu_lookup(S("modifymenu"));
    menu.selectBox();
    // selectBox ends an edit and sets an attribute of the view, so both objects are looked up
    // again before building starts.
    if (menu.liveBox() && menu.liveView() && menu.makePopup()) {
        const int chosen = menu.popup();
        jpopupmenu_setitemcallback(nullptr, nullptr);
        // Ends the tracking before the choice is handled, so the view hears that the highlight is
        // gone before it gets the result message.
        menu.stopTracking(nullptr);
        // The modal loop may have freed the view, the box or the component.
        object *liveView = menu.liveView();
        if (chosen != 0 && liveView && menu.liveBox())
            menu.popupAction(uint32_t(chosen), liveView, true);
    }
    // Also reached when makePopup fails after it has registered the box, so no entry outlasts the
    // call.
    registry_clear(view);
}

void PostCircularMenu::showInletMenu(BoxComponent *box, object *view, long, long, long inlet)
{
    if (!box || !view || !box->getObject())
        return;
    PostCircularMenu menu(box, box->getPatcherComponent(), view);
    menu.definition_ = jmenu_lookup(S("boxinletmenu"));
    // Registered before building, so that a view answering an enumeration can already ask
    // getMenuInlet which inlet was pressed.
    registry_set(view, static_cast<object *>(box->getObject()), inlet);
    if (menu.makeInletPopup()) {
        jpopupmenu_setitemcallback(&PostCircularMenu::itemCallback, &menu);
        int chosen = 0;
        object *b = static_cast<object *>(box->getObject());
        // The test function gets a 1 by 1 rectangle at the box's corner on the screen, without the
        // kMenuRise shift of the object menu.
        if (test_popup()) {
            _jrect r{};
            jbox_get_rect_for_view(b, view, &r);
            long sx = 0, sy = 0;
            patcherview_canvas_to_screen(view, r.x, r.y, &sx, &sy);
            chosen = test_popup()(menu.popup_, _jrect{double(sx), double(sy), 1, 1}, &menu);
        } else {
            chosen = jpopupmenu_popup_abovebox(menu.popup_, b, view, 0, 0);
        }
        jpopupmenu_setitemcallback(nullptr, nullptr);
        menu.stopTracking(nullptr);
        object *liveView = menu.liveView();
        if (chosen != 0 && liveView && menu.liveBox())
            menu.popupAction(uint32_t(chosen), liveView, false);
    }
    registry_clear(view);
}

void PostCircularMenu::selectBox()
{
    PatcherComponent *pc = pc_.getComponent();
    object *b = liveBox();
    if (!pc || !b)
        return;
    // The edit ends before the box is selected, and the box is looked up once more afterwards
    // because ending the edit may change it.
    if (pc->getEditBox() == b)
        pc->endEditBox();
    // Ending the edit may re-make the box: the component's box is the one.
    b = liveBox();
    object *view = liveView();
    if (!b || !view)
        return;
    atom a;
    atom_setobj(&a, b);
    object_attr_setvalueof(view, S("selectedboxes"), 1, &a);
}

int PostCircularMenu::popup()
{
    BoxComponent *box = box_.getComponent();
    PatcherComponent *pc = pc_.getComponent();
    if (!box || !pc || !popup_)
        return 0;
    // The menu opens above a 1 by 1 rectangle raised from the box's top-left corner: a corner at
    // screen y 400 gives a rectangle at y 300.
    const _jrect r = box->boxRect();
    int sx = 0, sy = 0;
    pc->canvasToScreen(r.x, r.y, sx, sy);
    jpopupmenu_setitemcallback(&PostCircularMenu::itemCallback, this);
    return popupAbove(_jrect{double(sx), double(sy - kMenuRise), 1, 1});
}

int PostCircularMenu::popupAbove(const _jrect &screen)
{
    if (test_popup())
        return test_popup()(popup_, screen, this);
    return jpopupmenu_popup_aboverect(popup_, screen, 0);
}

/* ----------------------------------------------------------- building */

uint32_t PostCircularMenu::indexOfItem(t_jmenuitem *item)
{
    // An item with a command id uses that id and is not stored. One without gets 100, then 101 and
    // so on, and is stored, so that a second call and popupAction find the same number.
    auto it = itemIndex_.find(item);
    if (it != itemIndex_.end())
        return it->second;
    if (item->id > 0)
        return uint32_t(item->id);
    // Each showing numbers these items alike, in the definition's order.
    const uint32_t index = nextIndex_++;
    itemIndex_[item] = index;
    return index;
}

bool PostCircularMenu::addEnumeration(t_jcommand *c, uint32_t index, t_jpopupmenu *into)
{
    object *view = liveView();
    object *b = liveBox();
    // The view must have a method for the enumeration message; without one nothing is sent and the
    // item adds no entries.
    if (!view || !b || !zgetfn(view, c->enummsg)) {
        debug_printf("enumeration %s not answered\n", c->enummsg->name);
        return false;
    }
    Answer answer;
    object_method(view, c->enummsg, b, &answer.count, &answer.names, &answer.images, &answer.data,
                  &answer.keep);
    // The view's method may have freed either object. The arrays it answered still have to be
    // released.
    if (!liveView() || !liveBox()) {
        answer.release();
        return false;
    }
    // The limit keeps each position within the 16 bits an id has for it. A positive count without
    // names is refused, while a count of 0 is a valid, empty answer.
    if (answer.count < 0 || answer.count > kMaxEntries || (answer.count > 0 && !answer.names)) {
        debug_printf("enumeration %s answered %ld entries, left out\n", c->enummsg->name,
                     answer.count);
        answer.release();
        return false;
    }
    bool headed = false;
    // The position counts separators as well, so the id gives the entry's place in the view's own
    // list: of the names a, - and b, the last has position 2.
    for (long i = 0; i < answer.count; i++) {
        symbol *name = answer.names[i];
        if (!name || name == dash()) {
            jpopupmenu_addseperator(into);
            continue;
        }
        // The header waits for the first real entry, so a list holding nothing but separators gets
        // none.
        if (!headed) {
            headed = true;
            _jrgba colour{};
            // A command named "foo" looks for the colour "foo_header".
            const std::string key = std::string(c->message->name) + "_header";
            // One header colour a menu: JUCE draws every header alike, and a
            // submenu of its own look would outlive it in the copy.
            if (colour_of(key.c_str(), colour))
                jpopupmenu_setheadercolor(popup_, &colour);
            jpopupmenu_addheader(into, c->label ? c->label->name : "");
        }
        const char *text = name->name;
        // The mark is cut off before the entry is added, so "!Red" shows as a ticked "Red", and
        // "Red" is also the text sent when it is chosen.
        const bool ticked = text[0] == '!';
        if (ticked)
            text++;
        jpopupmenu_additem(into, int(enumId(index, uint32_t(i))), text, nullptr, ticked, 0,
                           answer.images ? answer.images[i] : nullptr);
        entries_ = true;
    }
    // Outlives the release below, which does not touch the data pointer: sendPopupResultMessage
    // hands it back to the view with the choice.
    data_[c->message] = answer.data;
    answer.release();
    return true;
}

// True only when entries_ was set along the way; headers and separators do not count. A return
// from inside the loop leaves popup_ for the destructor, while a menu without entries is destroyed
// at the end and popup_ nulled, so that it is not destroyed twice.
bool PostCircularMenu::makePopup()
{
    if (!definition_)
        return false;
    object *b = liveBox();
    object *view = liveView();
    if (!b || !view)
        return false;
    popup_ = jpopupmenu_create();
    jpopupmenu_setstandardstyle(popup_, 1, 0, 0);
    _jrgba fill{};
    if (colour_of("patcher_circle_fill", fill))
        jpopupmenu_setheadercolor(popup_, &fill);

    // The box's own answer comes first, then the class of the object it holds, then the class of
    // the box itself.
    symbol *classname = nullptr;
    if (zgetfn(b, S("getmenuclassname")))
        object_method(b, S("getmenuclassname"), &classname);
    if (!classname) {
        object *o = jbox_get_object(b);
        classname = object_classname(o ? o : b);
    }
    jpopupmenu_addheader(popup_, classname ? classname->name : "");
    // Registered before the items, so that the view's methods called below can ask which box the
    // menu is for.
    registry_set(view, b, 0);

    long position = 0;
    for (auto *item : items_of(definition_)) {
        position++;
        if (!liveView() || !liveBox())
            return false; // an enumeration freed them
        if (item->kind == JMENUITEM_SEPARATOR) {
            jpopupmenu_addseperator(popup_);
            continue;
        }
        t_jcommand *c = item->command;
        if (!c || !c->message) {
            debug_printf("item without a command index %ld\n", position);
            continue;
        }
        const bool enumerating = c->enummsg && c->enummsg != S("");
        if (!enumerating) {
            if (c->flags & JCOMMAND_FLAG_HEADER) {
                jpopupmenu_addheader(popup_, c->label ? c->label->name : "");
                continue;
            }
            const uint32_t id = uint32_t(item->id);
            // The command id becomes the high half of the entry id: command 5 gives 5 << 16, or
            // 327680. An id of 0 is refused because 0 stands for no choice, and from 0x4000 on the
            // shifted value would run into kEnumBit.
            if (item->id <= 0 || id >= kMaxCommandId) {
                debug_printf("command %s id %ld does not fit, left out\n", c->message->name,
                             item->id);
                continue;
            }
            // Emptied first, so that a label left in the store is not taken for this command's.
            // Asking for the enable state may store a new one, which is read below and then
            // cleared for the next item.
            object_obex_store(view, S("getname"), nullptr);
            const long enable = jcommand_getenable(c, view);
            // The enabler may have freed the view, which the lookups below still use.
            if (!liveView())
                return false;
            long ticked = 0;
            jmenuitem_getcheck(item, &ticked);
            object *name = nullptr;
            object_obex_lookup(view, S("getname"), &name);
            object_obex_store(view, S("getname"), nullptr);
            const char *label = name ? reinterpret_cast<symbol *>(name)->name
                                     : (c->label ? c->label->name : c->message->name);
            jpopupmenu_additem(popup_, int(plainId(id)), label, nullptr, int(ticked != 0),
                               enable == 0, nullptr);
            indexCommand_[id] = c;
            entries_ = true;
            continue;
        }
        const uint32_t index = indexOfItem(item);
        if (index >= kMaxCommandId) {
            debug_printf("command %s id %u does not fit, left out\n", c->message->name, index);
            continue;
        }
        indexCommand_[index] = c;
        if (c->flags & kViewFills) {
            // The view gets the id of position 0 and adds its own entries to the menu: index 100
            // gives 0x40640000.
            object_method(view, c->enummsg, b, long(enumId(index, 0)), popup_);
            continue;
        }
        if (c->flags & JCOMMAND_FLAG_SUBMENU) {
            // The submenu takes the menu's look.
            t_jpopupmenu *sub = jpopupmenu_create();
            // entries_ is borrowed to learn whether this submenu gets an entry. It is cleared,
            // read after the enumeration and then joined with its earlier value, so an empty
            // submenu is not attached and what earlier items added still counts.
            const bool had = entries_;
            entries_ = false;
            if (addEnumeration(c, index, sub) && entries_)
                jpopupmenu_addsubmenu(popup_, c->label ? c->label->name : "", sub, 0);
            entries_ = entries_ || had;
            jpopupmenu_destroy(sub);
            continue;
        }
        addEnumeration(c, index, popup_);
    }
    if (!entries_) {
        jpopupmenu_destroy(popup_);
        popup_ = nullptr;
        return false;
    }
    return true;
}

bool PostCircularMenu::makeInletPopup()
{
    if (!definition_ || !liveView() || !liveBox())
        return false;
    popup_ = jpopupmenu_create();
    jpopupmenu_setstandardstyle(popup_, 1, 0, 0);
    long position = 0;
    for (auto *item : items_of(definition_)) {
        position++;
        if (item->kind == JMENUITEM_SEPARATOR) {
            jpopupmenu_addseperator(popup_);
            continue;
        }
        t_jcommand *c = item->command;
        if (!c || !c->message || !c->enummsg || c->enummsg == S("")) {
            debug_printf("item without a command index %ld\n", position);
            continue;
        }
        // Numbered by place, whatever the command id: the third item gets 503, and separators
        // count. Storing the number makes popupAction find it ahead of the item's own id.
        const uint32_t index = kFirstInletIndex + uint32_t(position);
        itemIndex_[item] = index;
        indexCommand_[index] = c;
        addEnumeration(c, index, popup_);
        if (!liveView() || !liveBox())
            return false;
    }
    if (!entries_) {
        jpopupmenu_destroy(popup_);
        popup_ = nullptr;
        return false;
    }
    return true;
}

/* -------------------------------------------------------- highlighting */

void PostCircularMenu::itemCallback(void *menu, const char *text, int itemid, int active,
                                    int ticked, int separator, void *component)
{
    // The pop-up layer takes a plain function and a userdata pointer; the userdata leads back to
    // the menu object.
    if (menu)
        static_cast<PostCircularMenu *>(menu)->doItemCallback(text, uint32_t(itemid), active,
                                                              ticked, separator, component);
}

void PostCircularMenu::doItemCallback(const char *text, uint32_t id, int active, int ticked,
                                      int separator, void *component)
{
    if (id == 0 && !component) {
        stopTracking(component); // the highlight left the menu
        return;
    }
    // The section header id has kEnumBit set, so it must be sorted out before that bit is tested
    // below.
    if (separator || id == 0 || id == kSectionHeaderId || !text || !*text)
        return;
    if (!(id & kEnumBit))
        return; // a plain entry leaves the tracked one as it was
    auto it = indexCommand_.find(indexOf(id));
    object *view = liveView();
    object *b = liveBox();
    if (it == indexCommand_.end() || !view || !b)
        return;
    // Remembered so that stopTracking can name the command when the highlight leaves or the menu
    // closes.
    tracked_ = it->second;
    trackedId_ = id;
    object_method(view, S("enumitemtrack"), tracked_->message, b, gensym(text), long(id & 0xFFFFu),
                  long(active), long(ticked), component);
}

void PostCircularMenu::stopTracking(void *component)
{
    // Emptied before the message goes out, so a second call sends nothing, as when the menu closes
    // after the highlight has already left it.
    t_jcommand *c = std::exchange(tracked_, nullptr);
    trackedId_ = 0;
    object *view = liveView();
    if (!c || !view)
        return;
    object_method(view, S("enumitemtrack"), c->message, liveBox(), nullptr, 0L, 0L, 0L,
                  component);
}

/* ------------------------------------------------------------ choosing */

void PostCircularMenu::popupAction(uint32_t id, object *target, bool submenus)
{
    if (!definition_)
        return;
    // Undoes the packing: 0x40640002 gives index 100, with position 2 in the low bits, and
    // 0x00050000 gives command 5.
    const uint32_t index = indexOf(id);
    for (auto *item : items_of(definition_)) {
        t_jcommand *c = item->command;
        if (item->kind == JMENUITEM_SEPARATOR || !c)
            continue;
        const bool enumerating = c->enummsg && c->enummsg != S("");
        // The rule of indexOfItem without handing out new numbers: the stored index first, then
        // the command id, and 0 for an item that has neither.
        auto known = itemIndex_.find(item);
        const uint32_t itemIndex = known != itemIndex_.end() ? known->second
                                   : item->id > 0        ? uint32_t(item->id)
                                                          : 0;
        // An id with kEnumBit cannot belong to a plain command even when the indices agree, as for
        // a plain command with id 100 and the first counted item.
        if (itemIndex != index || (!enumerating && (id & kEnumBit)))
            continue;
        if ((c->flags & JCOMMAND_FLAG_SUBMENU) && !submenus)
            continue;
        // Submenu entries are found by id like the others.
        sendPopupResultMessage(c, id, entry_text(popup_, id), target);
        return;
    }
    debug_printf("no menu item found %u %u\n", index, id & 0xFFFFu);
}

void PostCircularMenu::sendPopupResultMessage(t_jcommand *c, uint32_t id, const std::string &text,
                                              object *target)
{
    object *b = liveBox();
    auto d = data_.find(c->message);
    atom av[4];
    // The low half is zero in a plain command's id, so such a command is sent with position 0.
    atom_setlong(av, long(id & 0xFFFFu));
    atom_setsym(av + 1, gensym(text.c_str()));
    atom_setobj(av + 2, b);
    atom_setobj(av + 3, d != data_.end() ? d->second : nullptr);
    // A command aimed at "kiv" goes to the object bound to that symbol; nothing is sent while none
    // is bound.
    object *receiver = c->target == S("kiv") ? static_cast<object *>(S("kiv")->thing) : target;
    if (!receiver)
        return;
    atom rv;
    object_method_typed(receiver, c->message, 4, av, &rv);
}

/* ------------------------------------------------------------- button */

bool PostCircularMenu::isCanvasPointOverButton(BoxComponent *box, double x, double y)
{
    if (!box)
        return false;
    const _jrect r = box->boxRect();
    const double m = BoxComponent::getMargin();
    // The component's canvas bounds, and the box inside its margin.
    const double h = r.height + 2 * m;
    // Written as a negation so that a height that is not a number is refused too; a plain
    // less-than test would let it through.
    if (!(r.height >= kMinButtonBox))
        return false;
    const double left = r.x, top = r.y, bottom = r.y + r.height;
    // The tenth is taken of the height with its margins. A box 20 high at y 100 with a margin of 5
    // has h 30, so the button runs from 103 up to, but not including, 117.
    return x >= left && x < left + kButtonWidth && y >= top + 0.1 * h && y < bottom - 0.1 * h;
}

bool PostCircularMenu::isPointOverButton(BoxComponent *box, const juce::MouseEvent &e)
{
    PatcherComponent *pc = box ? box->getPatcherComponent() : nullptr;
    if (!pc)
        return false;
    double x = 0, y = 0;
    // Made relative to the patcher component first, as the conversion to canvas units is told that
    // the position is in that component.
    const juce::MouseEvent rel = e.getEventRelativeTo(pc);
    pc->componentPositionToCanvas(pc, rel.getPosition().x, rel.getPosition().y, x, y);
    return isCanvasPointOverButton(box, x, y);
}

void PostCircularMenu::paintLogoCircle(juce::Graphics &g, float s, bool highlighted, bool pressed)
{
    _jrgba fill{0.35, 0.35, 0.35, 1}, outline{0.9, 0.9, 0.9, 1};
    colour_of("patcher_circle_fill", fill);
    colour_of("patcher_circle_outline", outline);
    g.setColour(juce_colour(fill));
    g.fillEllipse(0, 0, s, s);
    juce::Colour mark = juce_colour(outline);
    if (highlighted || pressed)
        mark = mark.darker(0.7f);
    juce::Path triangle;
    // At a size of 20 the corners are (7, 5), (15, 10) and (7, 15): a triangle pointing right.
    triangle.addTriangle(0.35f * s, 0.25f * s, 0.75f * s, 0.5f * s, 0.35f * s, 0.75f * s);
    g.setColour(mark);
    g.fillPath(triangle);
}

} // namespace kiv::view
