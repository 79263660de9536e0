// The Window menu's entries and the older menu interface: titles in byte
// order, the item text rules, cut texts and the shortcut kinds passed on.
#include <gtest/gtest.h>

#include "window/windowlist.h"

#include "app/menus.h"
#include "kiv.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

// The object header comes first, so a pointer to it and a pointer to the whole struct hold the
// same address. titled() depends on this when it casts what object_alloc returns.
struct Titled {
    object ob;
    symbol *title;
};

// The static initialiser builds and registers the class on the first call only; later calls return
// the same pointer, so all owners share one class.
kivclass *titled_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_titled", nullptr, nullptr, long(sizeof(Titled)), nullptr, 0);
        class_addattr(k, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(Titled, title))));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A null title is stored as the empty symbol, which the sorting test expects to be shown as
// "<untitled>".
object *titled(const char *title)
{
    auto *o = reinterpret_cast<Titled *>(object_alloc(titled_class()));
    o->title = title ? gensym(title) : gensym("");
    return &o->ob;
}

// The buffer has at least one byte even for a size of 0. It is filled with 'X' so that the end of
// the text comes from the terminator the callee writes, not from zeros already there.
std::string title_of(t_windowitem *item, long size = 512)
{
    std::vector<char> text(size_t(std::max(size, 1L)), 'X');
    windowitem_makemenutitle(item, text.data(), size);
    return text.data();
}

TEST(WindowListTest, EntriesSortByTitleBytesWithUntitledForNone)
{
    std::vector<object *> owners = {titled("beta"), titled("Zeta"), titled(nullptr), titled("alpha")};
    std::vector<t_windowitem *> items;
    for (object *o : owners)
        items.push_back(windowitem_new(o, nullptr));
    items.push_back(windowitem_new(nullptr, nullptr));
    // With '<' at 0x3c, 'Z' at 0x5a and 'a' at 0x61, byte order puts both untitled entries first
    // and "Zeta" before "alpha".
    std::sort(items.begin(), items.end(),
              [](t_windowitem *a, t_windowitem *b) { return windowitem_comparetitles(a, b) < 0; });
    std::vector<std::string> titles;
    for (t_windowitem *i : items)
        titles.push_back(title_of(i));
    // Upper case first, "<" before letters.
    EXPECT_EQ(titles, (std::vector<std::string>{"<untitled>", "<untitled>", "Zeta", "alpha", "beta"}));
    // One of these has an owner with an empty title, the other has no owner at all; they must
    // compare equal.
    EXPECT_EQ(windowitem_comparetitles(items[0], items[1]), 0);
    for (t_windowitem *i : items)
        object_free(&i->ob);
    for (object *o : owners)
        object_free(o);
    windowlist_hidesubwindows();
}

TEST(WindowListTest, TitlesAreCutAtACharacterBoundary)
{
    object *owner = titled("a\xc3\xa9z"); // a, e acute, z
    t_windowitem *item = windowitem_new(owner, nullptr);
    // The size counts the terminator. Size 3 leaves two bytes, which would split the two-byte e
    // acute, so only "a" remains; size 4 has room for all three bytes.
    struct Case {
        long size;
        const char *text;
    } cases[] = {{1, ""}, {2, "a"}, {3, "a"}, {4, "a\xc3\xa9"}, {5, "a\xc3\xa9z"}, {512, "a\xc3\xa9z"}};
    for (const Case &c : cases)
        EXPECT_EQ(title_of(item, c.size), c.text) << c.size;
    object_free(&item->ob);
    object_free(owner);
}

TEST(WindowListTest, TraversingWithoutWindowObjectsCallsNothing)
{
    int calls = 0;
    // The comma expression counts the call, then returns 0, so the callback itself never supplies
    // a nonzero result.
    EXPECT_EQ(windowlist_traverse([](object *, void *arg, object *) -> long { return ++*static_cast<int *>(arg), 0; },
                                  &calls),
              0);
    // The count is checked only while no "jwind" class is registered, since otherwise window
    // objects might exist.
    if (!class_findbyname(gensym("nobox"), gensym("jwind"))) {
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(windowlist_traverse(nullptr, nullptr), 0);
}

// ------------------------------------------------------------------ menus

std::string text_at(t_jm *menu, long position, long size = JMENU_TEXT_MAX)
{
    // Zero filling makes a text that was never written read as empty.
    std::vector<char> text(size_t(size), 0);
    sysmenu_gettext(menu, position, text.data(), size);
    return text.data();
}

TEST(SysmenuTest, AppendedTextsFollowTheItemRule)
{
    struct Case {
        const char *appended, *shown;
    } cases[] = {
        {"Open/O", "Open/O"}, // a key equivalent: as it stands
        {"1/2", "1/2"},       // a digit first: through the rule, unchanged
        {"-", "-"},           {"-x", " -x"}, {"", " "}, {"x", "x"}, {"/", "/"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    sysmenu_init();
    t_jm *menu = sysmenu_new(0, "Test");
    long position = 0;
    // Positions start at 1, so the incremented position is both the expected count and the place
    // of the item just added.
    for (const Case &c : cases) {
        sysmenu_appenditem(menu, c.appended);
        EXPECT_EQ(sysmenu_itemcount(menu), ++position);
        EXPECT_EQ(text_at(menu, position), c.shown) << c.appended;
    }
    // The raw call bypasses the item rule: "-x" keeps its form here, while the appended one above
    // gained a leading space.
    sysmenu_appendrawitem(menu, "-x");
    EXPECT_EQ(text_at(menu, ++position), "-x");
    // A separator counts as an item: eight cases, the raw item and this one make ten, so the later
    // single deletion leaves nine.
    sysmenu_appendseparator(menu);
    EXPECT_EQ(sysmenu_itemcount(menu), ++position);

    sysmenu_checkitem(menu, 1, 1);
    long state = 0;
    sysmenu_getcheck(menu, 1, &state);
    EXPECT_EQ(state, 1);
    sysmenu_settext(menu, 1, "Renamed");
    EXPECT_EQ(text_at(menu, 1), "Renamed");
    // Cut at a character boundary.
    sysmenu_settext(menu, 2, "a\xc3\xa9");
    EXPECT_EQ(text_at(menu, 2, 3), "a");
    EXPECT_EQ(text_at(menu, 2, 4), "a\xc3\xa9");
    // Three bytes hold two characters and the terminator, so "Test" is cut to "Te".
    char title[3];
    sysmenu_gettitle(menu, title, sizeof title);
    EXPECT_STREQ(title, "Te");
    sysmenu_deleteitem(menu, 1);
    EXPECT_EQ(sysmenu_itemcount(menu), position - 1);
    sysmenu_deleteallitems(menu);
    EXPECT_EQ(sysmenu_itemcount(menu), 0);
    EXPECT_EQ(sysmenu_gethelp(), -1);
    EXPECT_EQ(sysmenu_menufromid(3), 0);
    sysmenu_dispose(menu);
}

TEST(SysmenuTest, OnlyCharacterAndFunctionKeyShortcutsArePassedOn)
{
    struct Case {
        long kind;
        long answer;
    } cases[] = {{0, 1}, {1, 0}, {2, 0}, {3, 1}};
    // Adding the kind to the base gives each case its own id, so no case reuses a shortcut set by
    // an earlier one.
    for (const Case &c : cases)
        EXPECT_EQ(sysmenu_setshortcut(nullptr, 900000 + c.kind, 0, c.kind, 'k', 0, 1), c.answer) << c.kind;
}

} // namespace
