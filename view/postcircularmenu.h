/*
 * The object menu of a box (the round button at its left edge opens it)
 * and the menu of a box's inlets.
 *
 * Both are built from menu definitions of the interface file: the object
 * menu from "modifymenu", headed by the box's class name, the inlet menu
 * from "boxinletmenu". An item is a plain command, a header, or a command
 * whose enumeration message the view answers with a list of entries for
 * the box (or, flagged 0x2000, with entries it adds to the pop-up menu
 * itself). The chosen entry goes back to the view (or to the application
 * object for commands aimed at "kiv") as
 *     <command> (entry position, entry text, box, data)
 * and the entry under the mouse of an enumerated list as "enumitemtrack".
 *
 * What the view is sent (typed, A_CANT):
 *   <enummsg>(object *box, long *count, symbol ***names, t_jsurface ***images,
 *             void **data, long *keep)
 *       names: "-" a separator, a leading "!" a ticked entry (not shown);
 *       images: null or parallel to names; both arrays sysmem_newptr'd and
 *       freed here (the surfaces destroyed) unless *keep is set. At most
 *       kMaxEntries names; a longer list is logged and left out.
 *   <enummsg>(object *box, long indexbits, t_jpopupmenu *popup)   (0x2000)
 *   "enumitemtrack"(symbol *command, object *box, symbol *text,
 *                   long position, long active, long ticked, void *component)
 *       text null, position 0 when tracking ends.
 * An enabler may store a symbol under "getname" in the view's extension
 * store (object_obex_store) as the label of its plain command.
 *
 * The menu definitions are outside input (a user's interface file): an
 * item without a command, a command id of kMaxCommandId or more, or an
 * enumeration that fails is logged and left out, and the menu still
 * opens.
 *
 * Main thread only. The pop-up runs a modal loop: everything held is
 * checked again afterwards.
 */
#ifndef KIV_VIEW_POSTCIRCULARMENU_H
#define KIV_VIEW_POSTCIRCULARMENU_H

#include "kernel/kivtypes.h"
#include "window/jpopupmenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

struct t_jmenu;
struct t_jmenuitem;
struct t_jcommand;
struct weakref;

namespace kiv::view {

class BoxComponent;
class PatcherComponent;

class PostCircularMenu {
public:
    /* Entry ids: a plain command's is its command id << 16; an enumerated
     * entry's (item index << 16) | position | kEnumBit. */
    static constexpr uint32_t kEnumBit = 0x40000000u;
    /* kEnumBit as it stands in an index (id >> 16). */
    static constexpr uint32_t kEnumIndexBit = 0x4000u;
    /* Command ids from this one on do not fit the 14 bits an id has. */
    static constexpr uint32_t kMaxCommandId = 0x4000u;
    /* Positions are the low 16 bits. */
    static constexpr long kMaxEntries = 0xFFFF;
    /* The id the menus report for a section header. */
    static constexpr uint32_t kSectionHeaderId = 0x4734a34fu;
    /* First index of an enumerating item without a command id, per
     * showing; of the inlet menu's items. */
    static constexpr uint32_t kFirstCountedIndex = 100, kFirstInletIndex = 500;
    /* The menu opens this many pixels above the box's top-left corner. */
    static constexpr int kMenuRise = 100;

    static uint32_t plainId(uint32_t commandId) { return commandId << 16; }
    static uint32_t enumId(uint32_t index, uint32_t position)
    {
        return (index << 16) | (position & 0xFFFFu) | kEnumBit;
    }
    static uint32_t indexOf(uint32_t id) { return (id >> 16) & ~kEnumIndexBit; }

    /* Selects the box (ending its edit) and shows its object menu; a
     * chosen entry is sent before this returns. */
    static void show(BoxComponent *box, PatcherComponent *pc);
    /* The inlet menu of the box for the view (inlet: the one pressed,
     * kept with the box under the view's "menu" entry); x and y are not
     * used: it opens above the box. */
    static void showInletMenu(BoxComponent *box, object *view, long x, long y, long inlet = 0);
    /* Whether the mouse lies over the box's button: the left 6 units of
     * the box, away from its top and bottom tenth; never for a box lower
     * than kMinButtonBox. */
    static bool isPointOverButton(BoxComponent *box, const juce::MouseEvent &e);
    static bool isCanvasPointOverButton(BoxComponent *box, double x, double y);
    static constexpr double kMinButtonBox = 8.0, kButtonWidth = 6.0;
    /* The button's face: a circle of diameter size at the origin with a
     * triangle, darker when highlighted or pressed. */
    static void paintLogoCircle(juce::Graphics &g, float size, bool highlighted, bool pressed);
    /* The highlight callback the pop-up menus call (userdata: the menu). */
    static void itemCallback(void *menu, const char *text, int itemid, int active, int ticked,
                             int separator, void *component);

    /* The box the view's last menu is showing for (its "menu" entry), or
     * null once that menu closed or the box went; and the inlet of an
     * inlet menu. */
    static object *getMenuBox(object *view);
    static long getMenuInlet(object *view);

    /* Tests: the modal pop-up replaced by a function answering the chosen
     * id (0: none), given the menu, the screen rectangle it would open
     * above and the menu object itemCallback takes; null restores the real
     * pop-up. */
    using PopupFunction =
        std::function<int(t_jpopupmenu *popup, const _jrect &above, void *menu)>;
    static void setPopupForTesting(PopupFunction f);

    ~PostCircularMenu();

private:
    PostCircularMenu(BoxComponent *box, PatcherComponent *pc, object *view);

    void selectBox();
    bool makePopup();
    bool makeInletPopup();
    int popup();
    int popupAbove(const _jrect &screen);
    void doItemCallback(const char *text, uint32_t id, int active, int ticked, int separator,
                        void *component);
    void stopTracking(void *component);
    /* Sends the enumeration message for the command; false when it failed
     * (nothing added). */
    bool addEnumeration(t_jcommand *c, uint32_t index, t_jpopupmenu *into);
    void popupAction(uint32_t id, object *target, bool submenus);
    void sendPopupResultMessage(t_jcommand *c, uint32_t id, const std::string &text,
                                object *target);
    uint32_t indexOfItem(t_jmenuitem *item);
    object *liveBox() const;
    object *liveView() const;

    /* Kept first and zero: the pop-up layer watches a userdata that is a
     * kernel object, and this one must not pass for one. */
    unsigned char notAnObject_[64] = {};
    juce::Component::SafePointer<BoxComponent> box_;
    juce::Component::SafePointer<PatcherComponent> pc_;
    struct WeakFree {
        void operator()(weakref *w) const;
    };
    std::unique_ptr<weakref, WeakFree> boxRef_, viewRef_;
    t_jmenu *definition_ = nullptr;
    t_jpopupmenu *popup_ = nullptr;
    t_jcommand *tracked_ = nullptr;
    uint32_t trackedId_ = 0;
    /* Per showing: command name -> the view's data pointer; the index of
     * each enumerating item without a command id, and the command of each
     * index. */
    std::unordered_map<symbol *, void *> data_;
    std::unordered_map<t_jmenuitem *, uint32_t> itemIndex_;
    std::map<uint32_t, t_jcommand *> indexCommand_;
    uint32_t nextIndex_ = kFirstCountedIndex;
    bool entries_ = false;
    JUCE_DECLARE_NON_COPYABLE(PostCircularMenu)
};

} // namespace kiv::view

#endif
