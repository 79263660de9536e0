// A box's object menu and inlet menu: the inspector button that opens the
// object menu (where it sits and when the hover shows it), the menus built
// from their definitions (plain commands, headers, enumerations into the
// menu and into submenus, entries the view adds itself, ticked entries),
// the result each chosen entry sends, the tracking of enumerated entries,
// and what the view itself answers. The pop-up is replaced by a function
// that answers a chosen id; the windowed tests at the end use the real one.
#include <gtest/gtest.h>

#include "kiv.h"
#include "app/interface.h"
#include "app/menus.h"
#include "box/box.h"
#include "box/jnewobj.h"
#include "box/style.h"
#include "data/dictionary.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/view_fixture.h"
#include "view/boxcomponent.h"
#include "view/inspectorbuttoncomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview_commands.h"
#include "view/patcherview_internal.h"
#include "view/postcircularmenu.h"
#include "window/jpopupmenu_juce.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;
using Mods = juce::ModifierKeys;

// Symbols are interned, so equal names give the same pointer and the tests can compare symbols
// with EXPECT_EQ.
symbol *S(const char *s)
{
    return gensym(s);
}

/* ---- what the view is sent ---- */

struct Result {
    // One message that a chosen entry sent to the view. The position of -1 and the null pointers
    // stay when the message came with fewer than four atoms, so such a call cannot pass for a
    // choice at position 0.
    std::string selector;
    long position = -1;
    std::string text;
    object *box = nullptr;
    void *data = nullptr;
};
// Written by the recording functions below, which are plain functions registered as methods and
// have no access to the fixture. SetUp clears what an earlier test left here.
std::vector<Result> g_results;
std::vector<std::string> g_tracks; // "<command> <text> <position>", "<command> end"
// Sampled from PostCircularMenu during enumeration or tracking, because show has dropped the
// menu's box again by the time it returns.
object *g_menuBoxWhileOpen = nullptr;
long g_menuInletWhileOpen = -1;
// Just the addresses matter: each marks which enumeration supplied the data pointer that comes
// back with a chosen entry.
int g_listData = 0, g_subData = 0;
std::vector<std::string> g_log;

// Receives a chosen entry as four atoms in a fixed order: position, text, box, data. Choosing
// "three" from list_choices, for example, arrives as 3, "three", the box and &g_listData.
void *record_result(_patcherview *, symbol *s, long ac, atom *av)
{
    Result r;
    r.selector = s->name;
    if (ac >= 4) {
        r.position = long(atom_getlong(av));
        r.text = atom_getsym(av + 1)->name;
        r.box = static_cast<object *>(atom_getobj(av + 2));
        r.data = atom_getobj(av + 3);
    }
    g_results.push_back(r);
    return nullptr;
}

// A null text marks the end of tracking and is recorded as "<command> end"; otherwise the text and
// position are recorded, such as "kivtest_enum two 2".
void *record_track(_patcherview *x, symbol *command, object *, symbol *text, long position, long,
                   long, void *)
{
    g_tracks.push_back(std::string(command->name) + " " +
                       (text ? std::string(text->name) + " " + std::to_string(position) : "end"));
    // Overwritten on each call, so after a menu closes this holds what the closing "end" message
    // saw, which shows that the box is still known at that moment.
    g_menuBoxWhileOpen = PostCircularMenu::getMenuBox(&x->pv_ob);
    return nullptr;
}

// Fills the out parameters of an enumeration method. The name array comes from sysmem_newptr,
// matching the sysmem_freeptr with which the tests below release the lists they request from the
// view. The names keep their marks: "-" for a separator and a leading "!" for a tick.
void answer(std::vector<const char *> names, void *data, long *count, symbol ***out,
            t_jsurface ***images, void **dataOut, long *keep)
{
    *count = long(names.size());
    *out = static_cast<symbol **>(sysmem_newptr(long(sizeof(symbol *) * names.size())));
    for (size_t i = 0; i < names.size(); i++)
        (*out)[i] = gensym(names[i]);
    *images = nullptr;
    *dataOut = data;
    *keep = 0;
}

// Adapts record_result to the signature of a view command, which has an extra result atom and
// returns a long.
long record_command(_patcherview *x, symbol *s, long ac, atom *av, atom *)
{
    record_result(x, s, ac, av);
    return 0;
}

long enabled(_patcherview *, symbol *)
{
    return 1;
}

// Registered as the enabler of "kivtest_off"; its 0 is what greys that entry, so keyboard steps in
// the windowed tests pass over it.
long disabled(_patcherview *, symbol *)
{
    return 0;
}

// Also notes the menu's box and inlet, since it runs while the menu is being built and both are
// known then.
void *list_choices(_patcherview *x, object *box, long *count, symbol ***names, t_jsurface ***images,
                   void **data, long *keep)
{
    g_menuBoxWhileOpen = PostCircularMenu::getMenuBox(&x->pv_ob);
    g_menuInletWhileOpen = PostCircularMenu::getMenuInlet(&x->pv_ob);
    (void)box;
    // The separator takes up a position of its own: "one" is 0, "-" is 1, "two" is 2 and "three"
    // is 3. The tests rely on 2 and 3 for the last two.
    answer({"one", "-", "!two", "three"}, &g_listData, count, names, images, data, keep);
    return nullptr;
}

// Has its own data pointer, so a result can be traced to the submenu's enumeration rather than to
// the one in the main menu.
void *list_sub(_patcherview *, object *, long *count, symbol ***names, t_jsurface ***images,
               void **data, long *keep)
{
    answer({"alpha", "beta"}, &g_subData, count, names, images, data, keep);
    return nullptr;
}

// An answer the menu must refuse: more entries than an id can number.
void *list_huge(_patcherview *, object *, long *count, symbol ***names, t_jsurface ***images,
                void **data, long *keep)
{
    *count = 70000;
    *names = static_cast<symbol **>(sysmem_newptrclear(long(sizeof(symbol *)) * 70000));
    *images = nullptr;
    *data = nullptr;
    *keep = 0;
    return nullptr;
}

// Adds its entry to the pop-up directly. The bits passed in already carry the part of the id that
// leads back to the command; the method adds the low part, here 7, which returns as the position
// of the result.
void *fill_menu(_patcherview *, object *, long bits, t_jpopupmenu *popup)
{
    jpopupmenu_additem(popup, int(uint32_t(bits) | 7u), "filled", nullptr, 0, 0, nullptr);
    return nullptr;
}

void capture_log(const char *text)
{
    g_log.push_back(text ? text : "");
}

// Searches for a part of a line, so the tests depend on the telling words of a log message and not
// on its whole wording.
bool logged(const std::string &part)
{
    for (const std::string &line : g_log)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

/* ---- the menus ---- */

t_jcommand *command(const char *name, const char *label, const char *enummsg, long flags)
{
    // Commands outlast a single test while define_menus runs in each SetUp, so one that is already
    // registered is reused. Changing a label or flag for a name that exists therefore has no
    // effect here.
    if (t_jcommand *c = jcommand_lookup(S(name)))
        return c;
    return jcommand_new(S(name), S(label), S("owner"), enummsg ? S("owner") : nullptr,
                        enummsg ? S(enummsg) : S(""), S(""), S(""), nullptr, flags, 0, nullptr,
                        nullptr, nullptr, nullptr, S(""), S(""), 0, nullptr);
}

// Builds a menu definition from command names, with "-" for a separator. An empty list is allowed
// and gives a definition without items, as for "kivtest_nocommand".
t_jmenu *menu(const char *id, std::vector<const char *> names)
{
    std::vector<atom> av(names.size());
    for (size_t i = 0; i < names.size(); i++)
        atom_setsym(&av[i], S(names[i]));
    return jmenu_new(S(id), S(id), S(""), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                     long(av.size()), av.data());
}

// The fixture's "modifymenu": a plain command, a header, an enumeration,
// a submenu enumeration, entries the view adds, an enumeration too long to
// show, an item without a command (a submenu), and a command whose id is
// too large for an entry id.
void define_menus()
{
    jmenu_init();
    command("kivtest_plain", "Plain", nullptr, 0);
    command("kivtest_off", "Off", nullptr, 0);
    command("kivtest_header", "Section", nullptr, JCOMMAND_FLAG_HEADER);
    command("kivtest_enum", "Choices", "kivtest_list", 0);
    command("kivtest_sub", "Sub", "kivtest_listsub", JCOMMAND_FLAG_SUBMENU);
    command("kivtest_fill", "Fill", "kivtest_fillmenu", 0x2000);
    command("kivtest_huge", "Huge", "kivtest_listhuge", 0);
    command("kivtest_big", "Big", nullptr, 0);
    command("kivtest_inlet", "Inlet Choices", "kivtest_list", 0);
    menu("kivtest_nocommand", {});
    // The order matters to the tests: the log check counts the place of "kivtest_nocommand", and
    // the windowed tests count Down presses from the top.
    t_jmenu *m = menu("modifymenu", {"kivtest_plain", "kivtest_off", "kivtest_header", "kivtest_enum", "-",
                                     "kivtest_sub", "kivtest_fill", "kivtest_huge",
                                     "kivtest_nocommand", "kivtest_big"});
    ASSERT_NE(m, nullptr);
    // A command id beyond 14 bits (a user's interface file may give any).
    for (long i = 0, n = linklist_getsize(m->items); i < n; i++) {
        // The id is changed on the menu item, not on the command, so the lookup by name still
        // finds "kivtest_big" while the menu sees an id that does not fit.
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
        if (item->command == jcommand_lookup(S("kivtest_big")))
            item->id = 0x8001;
    }
    // A single enumeration, sharing "kivtest_list" with the object menu, so its positions and
    // texts are the same and the selector tells the two menus apart.
    menu("boxinletmenu", {"kivtest_inlet"});
}

/* ---- one entry of a built pop-up ---- */

struct Entry {
    // A copy of what a pop-up item showed, which stays valid after the menu is gone. The id is
    // unsigned because ids with the top bit set would be negative as int.
    std::string text;
    uint32_t id;
    bool ticked, enabled, header, submenu;
};

std::vector<Entry> entries_of(t_jpopupmenu *popup)
{
    std::vector<Entry> out;
    // The true makes the iterator go into submenus, so "alpha" and "beta" appear in the same flat
    // list as the parent entry "Sub". Separators are left out, hence an index in this list is not
    // a position in the menu.
    for (juce::PopupMenu::MenuItemIterator it(*jpopupmenu_getjucemenu(popup), true); it.next();) {
        const juce::PopupMenu::Item &i = it.getItem();
        if (i.isSeparator)
            continue;
        out.push_back({i.text.toStdString(), uint32_t(i.itemID), i.isTicked, i.isEnabled,
                       i.isSectionHeader, i.subMenu != nullptr});
    }
    return out;
}

// Passes over headers, which cannot be chosen. The result points into the given vector, so it must
// not be used after that vector is changed or destroyed.
const Entry *find(const std::vector<Entry> &entries, const std::string &text)
{
    for (const Entry &e : entries)
        if (e.text == text && !e.header)
            return &e;
    return nullptr;
}

// Registers recording methods on the view's class, so they answer for the fixture's own view and
// also for the view that the windowed tests open. What is replaced for a test, the tracking method
// and the log hook, is saved in SetUp and put back in TearDown.
class CircularMenuTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        RealViewTest::SetUp();
        define_menus();
        kivclass *c = view_class();
        ASSERT_NE(c, nullptr);
        // Must be read before "enumitemtrack" is replaced below, or TearDown would put the
        // recording method back instead of the view's own.
        savedTrack_ = zgetfn(view_, S("enumitemtrack"));
        // The plain commands are the view's, with their enablers.
        patcherview_addcommand(c, kiv::as_method(record_command), kiv::as_method(enabled),
                               "kivtest_plain", 0);
        patcherview_addcommand(c, kiv::as_method(record_command), kiv::as_method(disabled),
                               "kivtest_off", 0);
        // These arrive as atoms, hence A_GIMME, while the enumeration methods below take C
        // pointers and are A_CANT. "kivtest_huge" is absent because its enumeration is refused and
        // leaves no entry to choose.
        for (const char *name : {"kivtest_enum", "kivtest_sub", "kivtest_fill",
                                 "kivtest_big", "kivtest_inlet"})
            class_addmethod(c, kiv::as_method(record_result), name, A_GIMME, 0);
        class_addmethod(c, kiv::as_method(list_choices), "kivtest_list", A_CANT, 0);
        class_addmethod(c, kiv::as_method(list_sub), "kivtest_listsub", A_CANT, 0);
        class_addmethod(c, kiv::as_method(list_huge), "kivtest_listhuge", A_CANT, 0);
        class_addmethod(c, kiv::as_method(fill_menu), "kivtest_fillmenu", A_CANT, 0);
        class_addmethod(c, kiv::as_method(record_track), "enumitemtrack", A_CANT, 0);
        g_results.clear();
        g_tracks.clear();
        g_log.clear();
        g_menuBoxWhileOpen = nullptr;
        g_menuInletWhileOpen = -1;
        savedLog_ = g_kiv_hooks.outputdebugstring;
        g_kiv_hooks.outputdebugstring = capture_log;
    }

    void TearDown() override
    {
        // As the program's main leaves it: nothing chosen, no modal loop.
        PostCircularMenu::setPopupForTesting(
            [](t_jpopupmenu *, const _jrect &, void *) { return 0; });
        g_kiv_hooks.outputdebugstring = savedLog_;
        // The class outlives the test, so without this later tests would go on tracking into
        // g_tracks. The pointer is null if SetUp found no method to save.
        if (savedTrack_)
            class_addmethod(view_class(), savedTrack_, "enumitemtrack", A_CANT, 0);
        RealViewTest::TearDown();
    }

    _jbox *box(double x, double y, double w = 80, double h = 30)
    {
        _jbox *b = kivtest::canvas_box_with_lets(p_, x, y, w, h, 2, 1);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. Callers get the null pointer back.
        EXPECT_NE(b, nullptr);
        return b;
    }

    BoxComponent *component(_jbox *b) const
    {
        return dynamic_cast<BoxComponent *>(pc()->boxComponentFromBox(&b->b_ob));
    }

    // Shows the object menu of the box, the pop-up answering the entry
    // of that text (none: 0); the entries it showed.
    std::vector<Entry> choose(_jbox *b, const std::string &text)
    {
        std::vector<Entry> shown;
        // The function refers to locals of this call, so it must not run after choose has
        // returned. Each later show needs a function set anew, and TearDown sets a harmless one.
        PostCircularMenu::setPopupForTesting([&](t_jpopupmenu *popup, const _jrect &, void *) {
            shown = entries_of(popup);
            const Entry *e = find(shown, text);
            // An id of 0 stands for a menu closed without a choice, so a text that is not found
            // sends nothing.
            return e ? int(e->id) : 0;
        });
        PostCircularMenu::show(component(b), pc());
        return shown;
    }

    method savedTrack_ = nullptr;
    void (*savedLog_)(const char *) = nullptr;
};

/* --------------------------------------------------- the object menu */

TEST_F(CircularMenuTest, TheMenuIsBuiltFromItsDefinitionHeadedByTheClassName)
{
    _jbox *b = box(100, 100);
    const std::vector<Entry> shown = choose(b, "");
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.front().header);
    EXPECT_EQ(shown.front().text, "kivtestcanvasbox");
    const Entry *plain = find(shown, "Plain");
    ASSERT_NE(plain, nullptr);
    // The entry id is derived from the command's id through plainId, the same mapping that show
    // has to reverse to find the item again.
    EXPECT_EQ(plain->id, PostCircularMenu::plainId(uint32_t(jcommand_lookup(S("kivtest_plain"))->id)));
    EXPECT_TRUE(plain->enabled);
    ASSERT_NE(find(shown, "Off"), nullptr);
    EXPECT_FALSE(find(shown, "Off")->enabled) << "its enabler answers 0";
    bool section = false;
    for (const Entry &e : shown) {
        section = section || (e.header && e.text == "Section");
        EXPECT_EQ(e.text.find('!'), std::string::npos) << "a tick mark is no text";
        EXPECT_NE(e.text, "Big") << "an id beyond 14 bits has no entry";
    }
    EXPECT_TRUE(section);
    const Entry *two = find(shown, "two");
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(two->ticked);
    EXPECT_FALSE(find(shown, "one")->ticked);
    EXPECT_TRUE(two->id & PostCircularMenu::kEnumBit);
    // The low 16 bits hold the position in the enumeration. It is 2 and not 1 because the
    // separator before "two" is counted.
    EXPECT_EQ(two->id & 0xFFFFu, 2u);
    const Entry *sub = find(shown, "Sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->submenu);
    EXPECT_NE(find(shown, "beta"), nullptr);
    EXPECT_NE(find(shown, "filled"), nullptr);
    // "kivtest_nocommand" is the ninth name in "modifymenu", counted from one with the separator
    // included.
    EXPECT_TRUE(logged("item without a command index 9")) << ::testing::PrintToString(g_log);
    EXPECT_TRUE(logged("70000 entries")) << "the long enumeration is logged and left out";
    EXPECT_TRUE(logged("kivtest_big")) << "the large command id is logged";
    EXPECT_TRUE(g_results.empty()) << "nothing chosen, nothing sent";
    EXPECT_EQ(pc()->getSelectedBoxes(), std::vector<object *>{&b->b_ob}) << "the box is selected";
    // The two checks belong together: the box is registered while the enumerations run and is gone
    // once show has returned.
    EXPECT_EQ(PostCircularMenu::getMenuBox(view_), nullptr) << "the entry goes with the menu";
    EXPECT_EQ(g_menuBoxWhileOpen, &b->b_ob) << "enumerations know the box";
}

TEST_F(CircularMenuTest, EachChosenEntrySendsItsCommandPositionTextBoxAndData)
{
    _jbox *b = box(100, 100);
    struct Case {
        const char *text, *selector;
        long position;
        void *data;
    };
    // A plain command sends position 0 and no data. Enumerated ones send the position within their
    // list and the data pointer of the method that made it, and "filled" sends the 7 that
    // fill_menu put in the low bits. The text of "two" arrives without its tick mark.
    const Case cases[] = {
        {"Plain", "kivtest_plain", 0, nullptr},
        {"two", "kivtest_enum", 2, &g_listData},
        {"three", "kivtest_enum", 3, &g_listData},
        {"beta", "kivtest_sub", 1, &g_subData},
        {"filled", "kivtest_fill", 7, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        g_results.clear();
        choose(b, c.text);
        ASSERT_EQ(g_results.size(), 1u);
        EXPECT_EQ(g_results[0].selector, c.selector);
        EXPECT_EQ(g_results[0].position, c.position);
        EXPECT_EQ(g_results[0].text, c.text);
        EXPECT_EQ(g_results[0].box, &b->b_ob);
        EXPECT_EQ(g_results[0].data, c.data);
    }
}

TEST_F(CircularMenuTest, IdsAreDecodedUnsignedAndAnIdOfNoItemIsLoggedAndSendsNothing)
{
    _jbox *b = box(100, 100);
    // The first id is negative as int and must still give 0x8001, the id set on "kivtest_big". The
    // second has the upper half 0x7FFF, which without the bit 0x4000 is 16383, and the lower half
    // 3; no item has that index, so it is logged.
    for (uint32_t id : {0x80010000u, 0x7FFF0003u}) {
        PostCircularMenu::setPopupForTesting(
            [id](t_jpopupmenu *, const _jrect &, void *) { return int(id); });
        PostCircularMenu::show(component(b), pc());
    }
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].selector, "kivtest_big") << "0x8001 is the item's id";
    EXPECT_EQ(PostCircularMenu::indexOf(0x80010000u), 0x8001u);
    EXPECT_EQ(PostCircularMenu::indexOf(PostCircularMenu::enumId(100, 5)), 100u);
    EXPECT_TRUE(logged("no menu item found 16383 3")) << ::testing::PrintToString(g_log);
}

TEST_F(CircularMenuTest, EnumeratedEntriesAreTrackedUntilTheHighlightLeavesTheMenu)
{
    _jbox *b = box(100, 100);
    // Plays the highlight changes of an open menu by calling itemCallback with the menu pointer
    // that the pop-up function receives, in the order in which a user might pass over the entries.
    PostCircularMenu::setPopupForTesting([&](t_jpopupmenu *popup, const _jrect &, void *menu) {
        const std::vector<Entry> shown = entries_of(popup);
        auto highlight = [&](const char *text) {
            const Entry *e = find(shown, text);
            PostCircularMenu::itemCallback(menu, text, int(e->id), 1, int(e->ticked), 0, popup);
        };
        highlight("one");
        highlight("Plain"); // a plain entry leaves the tracked one
        PostCircularMenu::itemCallback(menu, "Section", int(PostCircularMenu::kSectionHeaderId), 0,
                                       0, 0, popup);
        // A submenu parent has id 0, just like the call for leaving the menu below, but comes with
        // a pop-up. An id of 0 alone must not end the tracking.
        PostCircularMenu::itemCallback(menu, "Sub", 0, 1, 0, 0, popup); // a submenu parent
        highlight("beta");
        PostCircularMenu::itemCallback(menu, "", 0, 0, 0, 0, nullptr); // left the menu
        highlight("three");
        return 0; // closed with "three" highlighted
    });
    PostCircularMenu::show(component(b), pc());
    // "Plain", the header and the submenu parent add nothing, and going from "one" to "beta" sends
    // no "end" for the first command. An "end" comes when the highlight leaves the menu and when
    // the menu closes, and it names the command tracked last.
    EXPECT_EQ(g_tracks, (std::vector<std::string>{"kivtest_enum one 0", "kivtest_sub beta 1",
                                                  "kivtest_sub end", "kivtest_enum three 3",
                                                  "kivtest_enum end"}));
    EXPECT_EQ(g_menuBoxWhileOpen, &b->b_ob);
}

TEST_F(CircularMenuTest, AMissingDefinitionOrABoxFreedByTheMenuShowsOrSendsNothing)
{
    _jbox *b = box(100, 100);
    int popups = 0;
    PostCircularMenu::setPopupForTesting([&](t_jpopupmenu *, const _jrect &, void *) {
        popups++;
        // The box goes away while show is still waiting for the answer, and a valid id is returned
        // all the same. Show therefore has to notice the freed box before it sends the result.
        object_free(&b->b_ob); // a script frees the box meanwhile
        return int(PostCircularMenu::plainId(uint32_t(jcommand_lookup(S("kivtest_plain"))->id)));
    });
    PostCircularMenu::show(component(b), pc());
    EXPECT_EQ(popups, 1);
    EXPECT_TRUE(g_results.empty()) << "no result for a freed box";
    guitest::pump_pending();

    _jbox *c = box(200, 100);
    // Replaces the definition for the rest of this test; define_menus sets the full one again in
    // the next SetUp. The one item left has no command, so no entry can be made from it.
    menu("modifymenu", {"kivtest_nocommand"});
    PostCircularMenu::show(component(c), pc());
    EXPECT_EQ(popups, 1) << "a menu without entries shows nothing";
}

/* ---------------------------------------------------- the inlet menu */

TEST_F(CircularMenuTest, TheInletMenuOpensAboveTheBoxAndSendsTheChosenEntryWithTheInletKnown)
{
    // The header here is the label of the command, not the class name that heads the object menu.
    _jbox *b = box(100, 200);
    _jrect where{};
    PostCircularMenu::setPopupForTesting([&](t_jpopupmenu *popup, const _jrect &r, void *) {
        where = r;
        const std::vector<Entry> shown = entries_of(popup);
        EXPECT_TRUE(shown.front().header);
        EXPECT_EQ(shown.front().text, "Inlet Choices");
        const Entry *e = find(shown, "three");
        // Inlet entries are numbered from kFirstInletIndex, so the index in the id comes from that
        // range and not from a command's id.
        EXPECT_EQ(PostCircularMenu::indexOf(e->id), PostCircularMenu::kFirstInletIndex + 1);
        return int(e->id);
    });
    component(b)->showInletMenu(1, 0);
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].selector, "kivtest_inlet");
    EXPECT_EQ(g_results[0].text, "three");
    EXPECT_EQ(g_results[0].box, &b->b_ob);
    // The result atoms do not name the inlet. A receiver has to ask getMenuInlet while the menu is
    // open, as list_choices did here.
    EXPECT_EQ(g_menuInletWhileOpen, 1);
    int sx = 0, sy = 0;
    pc()->canvasToScreen(100, 200, sx, sy);
    // The menu is placed at the box's top left corner on the screen, without the kMenuRise that
    // the inspector button's menu adds.
    EXPECT_EQ(where.x, sx);
    EXPECT_EQ(where.y, sy);
}

/* ---------------------------------------------- what the view answers */

TEST_F(CircularMenuTest, TheViewListsAnInletsMessagesAndAChosenOneBecomesAJoinedMessageBoxInOneStep)
{
    _jbox *b = kivtest::box_of_class(p_, "newobj", 100, 200, 60, 22, R"("text": "+ 5")");
    ASSERT_NE(b, nullptr);
    long count = 0, keep = 0;
    symbol **names = nullptr;
    t_jsurface **images = nullptr;
    void *data = nullptr;
    // The name array belongs to the caller afterwards, which is why it is released below once the
    // names are copied.
    object_method(view_, S("listinletmessages"), b, &count, &names, &images, &data, &keep);
    ASSERT_GT(count, 0);
    std::vector<std::string> listed;
    for (long i = 0; i < count; i++)
        listed.push_back(names[i]->name);
    sysmem_freeptr(names);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "bang"), listed.end())
        << ::testing::PrintToString(listed);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));

    // As the inlet menu of inlet 1 sends it.
    PostCircularMenu::setPopupForTesting([&](t_jpopupmenu *, const _jrect &, void *) {
        // Sent from within the pop-up function because the atoms carry no inlet, and the view can
        // learn it just while the menu is open. The function then answers 0, so show sends no
        // second message of its own.
        atom av[4];
        atom_setlong(av, 0);
        atom_setsym(av + 1, S("bang"));
        atom_setobj(av + 2, b);
        atom_setobj(av + 3, nullptr);
        atom rv;
        object_method_typed(view_, S("inletmessage"), 4, av, &rv);
        return 0;
    });
    component(b)->showInletMenu(1, 0);
    const std::vector<std::string> joined = kivtest::connections_of(p_);
    ASSERT_EQ(joined.size(), 1u) << ::testing::PrintToString(joined);
    // The last number is the inlet: the cord ends at inlet 1, the one given to showInletMenu.
    EXPECT_EQ(joined[0], "100 0 -> 100 1");
    auto *ctl = reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(&p_->p_ob));
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_TRUE(kivtest::connections_of(p_).empty());
    // The undo has to take back both the cord and the new message box, so counting the boxes shows
    // that the two were made in one step. The object box made at the start is the one that
    // remains.
    long boxes = 0;
    for (object *o = jpatcher_get_firstobject(&p_->p_ob); o; o = jbox_get_nextobject(o))
        boxes++;
    EXPECT_EQ(boxes, 1) << "the message box went with the same undo";
}

TEST_F(CircularMenuTest, TheViewListsTheStylesWithTheCurrentTickedAndAChosenOneIsOneUndoStep)
{
    // Gives the patcher a style to list. The dictionary is freed right after the merge, and the
    // later listing still has to find the style by name.
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("name"), S("kivteststyle"));
    long changed = 0;
    style_mergetopatcher(&p_->p_ob, d, &changed);
    object_free(d);
    _jbox *b = kivtest::box_of_class(p_, "newobj", 100, 100, 60, 22, R"("text": "+ 5")");
    ASSERT_NE(b, nullptr);
    // Asks the view anew on each call, so the two listings show where the tick is before and after
    // the style is chosen. The names are returned with their tick marks.
    auto listed = [&] {
        long count = 0, keep = 0;
        symbol **names = nullptr;
        t_jsurface **images = nullptr;
        void *data = nullptr;
        object_method(view_, S("liststyles"), b, &count, &names, &images, &data, &keep);
        std::vector<std::string> out;
        for (long i = 0; i < count; i++)
            out.push_back(names[i]->name);
        sysmem_freeptr(names);
        return out;
    };
    std::vector<std::string> names = listed();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "!No Style") << "no style yet: ticked";
    const auto it = std::find(names.begin(), names.end(), "kivteststyle");
    ASSERT_NE(it, names.end()) << ::testing::PrintToString(names);
    atom av[4];
    // The position is the index in the list just received, as the menu would send it.
    atom_setlong(av, long(it - names.begin()));
    atom_setsym(av + 1, S("kivteststyle"));
    atom_setobj(av + 2, b);
    atom_setobj(av + 3, nullptr);
    atom rv;
    object_method_typed(view_, S("objectstyle"), 4, av, &rv);
    EXPECT_EQ(object_attr_getsym(&b->b_ob, S("style")), S("kivteststyle"));
    names = listed();
    EXPECT_NE(std::find(names.begin(), names.end(), "!kivteststyle"), names.end());
    auto *ctl = reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(&p_->p_ob));
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    // After the undo either a null symbol or the empty one counts as no style.
    symbol *style = object_attr_getsym(&b->b_ob, S("style"));
    EXPECT_TRUE(!style || style == S(""));
}

/* ------------------------------------------------ the inspector button */

TEST_F(CircularMenuTest, TheButtonIsSixteenPixelsAtEveryZoomLeftOfTheBox)
{
    _jbox *b = box(100, 100, 80, 30);
    // Canvas units shrink as the zoom grows, so 16 pixels are 16 units at zoom 1, 8 at zoom 2 and
    // 32 at zoom 0.5.
    for (double zoom : {1.0, 2.0, 0.5}) {
        SCOPED_TRACE(zoom);
        object_attr_setfloat(view_, S("zoomfactor"), zoom);
        double x, y, w, h;
        InspectorButtonComponent::getBoundsCanvasRelativeForBox(component(b), x, y, w, h);
        EXPECT_DOUBLE_EQ(w, 16 / zoom);
        EXPECT_DOUBLE_EQ(h, 16 / zoom);
        // The right edge stays at 103.5 at each zoom, so the button overlaps the box by 3.5 units
        // and grows to the left: x is 87.5 at zoom 1, 95.5 at zoom 2 and 71.5 at zoom 0.5. Its
        // centre is level with the box's, at 100 + 30 / 2.
        EXPECT_DOUBLE_EQ(x, 100 - 7 + 10.5 - 16 / zoom);
        EXPECT_DOUBLE_EQ(y + h / 2, 115);
    }
}

TEST_F(CircularMenuTest, HoveringTheLeftEdgeShowsTheButtonOnlyUnlockedUnselectedAndNotEdited)
{
    jnewobj_initclass();
    _jbox *b = box(100, 100, 80, 30);
    // A box this low leaves no height at which the button may appear.
    _jbox *low = box(100, 300, 80, 7);
    _jbox *other = box(300, 100, 80, 30);
    auto hover = [&](_jbox *x, double cx, double cy) {
        // Sends a mouse move over the box at a canvas point and returns the button that the
        // patcher then has, or null.
        pc()->mouseMove(kivtest::canvas_mouse_event(pc(), component(x), cx, cy, {}), component(x));
        return pc()->getInspectorButton();
    };
    InspectorButtonComponent *button = hover(b, 102, 115);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getBoxComponent(), component(b));
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(hover(b, 140, 115), nullptr) << "the box's middle";
    guitest::pump_pending();
    // The box is 30 high, so its top tenth ends at 103 and the point at 101 lies within it,
    // although it is close enough to the left edge.
    EXPECT_EQ(hover(b, 102, 101), nullptr) << "the top tenth";
    // Goes from just above the box, which spans 300 to 307, to just below it in half steps, so no
    // height in between is left out.
    for (double y = 299; y < 309; y += 0.5)
        EXPECT_FALSE(PostCircularMenu::isCanvasPointOverButton(component(low), 102, y)) << y;
    EXPECT_EQ(hover(low, 102, 303.5), nullptr) << "a box 7 high has no button";

    pc()->selectBox(&b->b_ob, true);
    pc()->selectBox(&other->b_ob, true);
    EXPECT_EQ(hover(b, 102, 115), nullptr) << "two selected";
    pc()->deselectAll();

    _jbox *edited = kivtest::box_from_json(p_, "newobj",
                                           R"("patching_rect": [100, 200, 80, 22], "text": "")");
    ASSERT_NE(edited, nullptr);
    guitest::pump_pending();
    pc()->beginEditBox(&edited->b_ob, nullptr);
    ASSERT_EQ(pc()->getEditBox(), &edited->b_ob);
    EXPECT_EQ(hover(edited, 102, 211), nullptr) << "an object box being edited";
    pc()->endEditBox();

    // Shows the button once more before locking, so that the null result afterwards comes from the
    // lock and not from a state left by the earlier steps.
    ASSERT_NE(hover(b, 102, 115), nullptr);
    object_attr_setlong(view_, S("locked"), 1);
    EXPECT_EQ(hover(b, 102, 115), nullptr) << "locked";
    guitest::pump_pending();
}

TEST_F(CircularMenuTest, PressingTheButtonOpensTheMenuAHundredPixelsAboveTheBoxAndRemovesIt)
{
    _jbox *b = box(100, 300);
    pc()->mouseMove(kivtest::canvas_mouse_event(pc(), component(b), 102, 315, {}), component(b));
    // Opening the menu removes the button, so a plain pointer would dangle. The SafePointer
    // becomes null when the component is deleted, which is also what the last checks look at.
    juce::Component::SafePointer<InspectorButtonComponent> button(pc()->getInspectorButton());
    ASSERT_NE(button.getComponent(), nullptr);
    _jrect where{};
    int popups = 0;
    PostCircularMenu::setPopupForTesting([&](t_jpopupmenu *, const _jrect &r, void *) {
        where = r;
        popups++;
        return 0;
    });
    // At zoom 1 the button spans 87.5 to 103.5, so 95 is on the button but left of the box itself.
    button->mouseDown(kivtest::canvas_mouse_event(pc(), button, 95, 315, {}));
    EXPECT_EQ(popups, 1);
    int sx = 0, sy = 0;
    pc()->canvasToScreen(100, 300, sx, sy);
    EXPECT_EQ(where.x, sx);
    EXPECT_EQ(where.y, sy - PostCircularMenu::kMenuRise);
    // The button may already be gone after the press; the release is sent just if it still exists.
    if (button)
        button->mouseUp(kivtest::canvas_mouse_event(pc(), button, 95, 315, {}));
    guitest::pump_pending();
    EXPECT_EQ(button.getComponent(), nullptr);
    EXPECT_EQ(pc()->getInspectorButton(), nullptr);
}

} // namespace

/* ------------------------------------------------ in a real window */

namespace {

// The patcher in a real window, its menus popped up for real and driven by
// xdotool; what they send goes to the recording methods of the fixture.
class CircularMenuWindowTest : public CircularMenuTest {
protected:
    // The patcher is shown a second time in a window of its own, so the tests work with wv_ and
    // wpc_ and not with the fixture's view_ and pc().
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        CircularMenuTest::SetUp();
        // Has to follow an earlier test's TearDown, which leaves a function that answers 0 without
        // showing a menu.
        PostCircularMenu::setPopupForTesting(nullptr); // the real menus
        const kivtest::WindowView w = kivtest::show_in_window(p_);
        ASSERT_NE(w.view, nullptr);
        ASSERT_TRUE(w.pc && w.pc->isShowing());
        wv_ = w.view;
        wpc_ = w.pc;
        title_ = w.title;
        ASSERT_TRUE(guitest::focus_window(title_, *wpc_->getContentComponent()));
    }

    // The words of one pointer move for xdotool, closed by the ";" that separates it from the next
    // command.
    static std::vector<std::string> at(juce::Point<int> p)
    {
        return {"mousemove", std::to_string(p.x), std::to_string(p.y), ";"};
    }

    // A gate that opens once a menu shows, noting where it shows.
    std::unique_ptr<guitest::Gate> menuGate()
    {
        // Cleared first, so a menu that never shows cannot pass with the bounds of an earlier one.
        shown_ = {};
        return std::make_unique<guitest::Gate>([this] {
            if (!guitest::menu_showing())
                return false;
            // Index 0 is the frontmost modal component, which is the open menu at that time. Its
            // bounds are taken here because the keys that follow close it.
            if (juce::Component *m = juce::ModalComponentManager::getInstance()->getModalComponent(0))
                shown_ = m->getScreenBounds();
            return true;
        });
    }

    // Hovers the left edge of the box, presses the button there, then the
    // keys once the menu shows.
    void pressButtonThen(_jbox *b, std::vector<std::string> keys)
    {
        _jrect r{};
        jbox_get_patching_rect(&b->b_ob, &r);
        // Two units inside the left edge at half height, which is where a hover brings up the
        // button. At zoom 1 the button reaches 3.5 units into the box, so it lies under this same
        // point and the click needs no further move.
        const juce::Point<int> edge = guitest::canvas_to_screen(wv_, r.x + 2, r.y + r.height / 2);
        auto gate = menuGate();
        // Two moves, 3 pixels apart, make sure that the pointer really moves onto the edge even if
        // it was already resting there; without motion no hover would be seen.
        std::vector<std::string> words = at(edge + juce::Point<int>(3, 0));
        for (const std::string &w : at(edge))
            words.push_back(w);
        // The keys wait behind the gate. Sent earlier, they would go to the patcher window, as the
        // menu would not be open yet.
        words.insert(words.end(), {"click", "1", ";", guitest::kUntil, gate->path()});
        for (const std::string &k : keys)
            words.insert(words.end(), {";", "key", k});
        ASSERT_EQ(guitest::drive_pumping("", words), 0);
        guitest::pump_pending();
    }

    object *wv_ = nullptr;
    PatcherComponent *wpc_ = nullptr;
    juce::String title_;
    juce::Rectangle<int> shown_;
};

TEST_F(CircularMenuWindowTest, TheButtonOpensTheMenuAHundredPixelsAboveTheBoxAndReturnChooses)
{
    _jbox *b = box(100, 300, 80, 30);
    guitest::pump_pending();
    // The class name at the top is a header and takes no highlight, so the first Down lands on
    // "Plain".
    pressButtonThen(b, {"Down", "Return"});
    const juce::Point<int> corner = guitest::canvas_to_screen(wv_, 100, 300);
    // The real menu opens upwards, so its bottom edge, not its top, sits kMenuRise above the box.
    // The tolerance of 8 pixels leaves room for borders and rounding.
    EXPECT_NEAR(shown_.getBottom(), corner.y - PostCircularMenu::kMenuRise, 8)
        << shown_.toString() << " box at " << corner.toString();
    EXPECT_NEAR(shown_.getX(), corner.x, 8) << shown_.toString();
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].selector, "kivtest_plain");
    EXPECT_EQ(g_results[0].text, "Plain");
    EXPECT_EQ(g_results[0].box, &b->b_ob);
    EXPECT_EQ(wpc_->getSelectedBoxes(), std::vector<object *>{&b->b_ob});
}

TEST_F(CircularMenuWindowTest, EscapeAfterTheKeysHighlightedEntriesTracksEachAndTheClose)
{
    _jbox *b = box(100, 300, 80, 30);
    guitest::pump_pending();
    // Plain (not enumerated), then "one" and "two" ("Off" is greyed and
    // skipped).
    pressButtonThen(b, {"Down", "Down", "Down", "Escape"});
    // "Plain" leaves no trace, and going from "one" to "two" within the same command sends no
    // "end" in between. Escape closes the menu with "two" highlighted, which sends the single
    // "end" but no result.
    EXPECT_EQ(g_tracks, (std::vector<std::string>{"kivtest_enum one 0", "kivtest_enum two 2",
                                                  "kivtest_enum end"}));
    EXPECT_TRUE(g_results.empty());
}

TEST_F(CircularMenuWindowTest, ThePopupClickOnAnInletOfAnObjectBoxOpensItsMenuAboveTheBox)
{
    _jbox *b = kivtest::box_of_class(p_, "newobj", 100, 300, 60, 22, R"("text": "+ 5")");
    ASSERT_NE(b, nullptr);
    guitest::pump_pending();
    // The click has to hit inlet 1 itself, so its centre is computed in the window's view and then
    // turned into screen coordinates.
    const juce::Point<double> inlet = kivtest::let_centre(b, wv_, 1, false);
    const juce::Point<int> p = guitest::canvas_to_screen(wv_, inlet.x, inlet.y);
    auto gate = menuGate();
    std::vector<std::string> words = at(p);
    // Button 3 is the right button. The menu's header takes no highlight, so one Down reaches
    // "one", the first enumerated entry.
    words.insert(words.end(),
                 {"click", "3", ";", guitest::kUntil, gate->path(), ";", "key", "Down", ";", "key",
                  "Return"});
    ASSERT_EQ(guitest::drive_pumping("", words), 0);
    guitest::pump_pending();
    const juce::Point<int> corner = guitest::canvas_to_screen(wv_, 100, 300);
    // The bottom edge is level with the top of the box, with no rise, unlike the menu of the
    // inspector button.
    EXPECT_NEAR(shown_.getBottom(), corner.y, 8) << shown_.toString() << " " << corner.toString();
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].selector, "kivtest_inlet");
    EXPECT_EQ(g_results[0].text, "one");
    EXPECT_EQ(g_menuInletWhileOpen, 1);
}

} // namespace
