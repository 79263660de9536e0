// The font panel's selection and its fixed-width rule, the colour panel's
// reports, and the order of windows on a virtual display.
#include <gtest/gtest.h>

#include "support/gui_harness.h"

#include "app/panels.h"
#include "app/sysqueries.h"
#include "graphics/jgraphics.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/symbol.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace {

// Looks the binding up afresh on each call. The cast is unchecked, so the symbol's thing must
// already be bound to an object when a test asks.
object *kivobj()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

// Asks JUCE for the installed families, ignoring case, and not Kiv's resolver, so an alias the
// resolver would accept still answers false here.
bool installed(const char *family)
{
    return juce::Font::findAllTypefaceNames().contains(family, true);
}

// A null symbol reads as "", so a missing name fails the comparison instead of crashing the test.
std::string fontname_attr()
{
    symbol *s = object_attr_getsym(kivobj(), gensym("fontpanelfontname"));
    return s ? s->name : "";
}

// Names go through Kiv's font resolver (pinned fonts): aliases and full
// names count as found, a name only the default sans stands in for does
// not.
TEST(FontPanelTest, UnknownNamesFallToTheDefaultThenToTheDefaultSans)
{
    // The table below depends on these three: "Arial" must be absent as a family, or its rows
    // would not show that a resolved alias is kept under the name given.
    ASSERT_TRUE(installed("DejaVu Sans"));
    ASSERT_TRUE(installed("DejaVu Sans Mono"));
    ASSERT_FALSE(installed("Arial"));
    // A wanted name, a default and the expected answer. "dejavu sans mono" comes back in the
    // family's own spelling, "Geneva" counts as unknown and yields its default, and with "No Such
    // Default" unknown as well the answer ends at "DejaVu Sans".
    struct Case {
        const char *name, *dflt, *selected;
    } cases[] = {
        {"DejaVu Sans Mono", "DejaVu Sans", "DejaVu Sans Mono"},
        {"dejavu sans mono", "DejaVu Sans", "DejaVu Sans Mono"},
        {"Arial", "DejaVu Sans", "Arial"},
        {"Lato Heavy", "DejaVu Sans", "Lato Heavy"},
        {"Geneva", "DejaVu Sans Mono", "DejaVu Sans Mono"},
        {"No Such Family", "Arial", "Arial"},
        {"No Such Family", "No Such Default", "DejaVu Sans"},
        {"", "", "DejaVu Sans"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kiv::app::fontpanel_resolve(c.name, c.dflt), c.selected) << c.name;
    // Through the panel: the preferences' default font is "Arial", which
    // the resolver finds (Liberation Sans).
    cocoa_utils_fontpanel_setselection("No Such Family", {0, 0, 0, 1}, 0, 0, 12);
    EXPECT_EQ(kiv::app::fontpanel_selection(), "Arial");
}

TEST(FontPanelTest, FixedWidthOnlyRefusesAProportionalChoice)
{
    EXPECT_EQ(jfont_isfixedwidth("DejaVu Sans Mono"), 1);
    EXPECT_EQ(jfont_isfixedwidth("DejaVu Sans"), 0);
    // The third argument turns the fixed-width rule on; the later call that passes 0 turns it off
    // again.
    cocoa_utils_fontpanel_setselection("DejaVu Sans Mono", {1, 0, 0, 1}, 1, 0, 11);
    // The refusal must leave both the selection and the attribute on the earlier font.
    kiv::app::fontpanel_choose("DejaVu Sans", 14, nullptr);
    EXPECT_EQ(kiv::app::fontpanel_selection(), "DejaVu Sans Mono");
    EXPECT_EQ(fontname_attr(), "DejaVu Sans Mono");
    // A fixed-width choice still passes under the rule. Size 18 differs from the 11 set and the 14
    // refused, so it can only come from this call.
    kiv::app::fontpanel_choose("DejaVu Sans Mono", 18, nullptr);
    EXPECT_EQ(object_attr_getfloat(kivobj(), gensym("fontpanelfontsize")), 18.0);
    // Without the rule a proportional font is taken, with its colour.
    cocoa_utils_fontpanel_setselection("DejaVu Sans Mono", {0, 0, 0, 1}, 0, 0, 11);
    // Green 1 and alpha 0.5 both differ from the opaque black just set, so a colour that was not
    // taken over fails both checks.
    const double green[4] = {0, 1, 0, 0.5};
    kiv::app::fontpanel_choose("DejaVu Sans", 13, green);
    EXPECT_EQ(fontname_attr(), "DejaVu Sans");
    double color[4] = {};
    object_attr_getdouble_array(kivobj(), gensym("fontpanelfontcolor"), 4, color);
    EXPECT_EQ(color[1], 1.0);
    EXPECT_EQ(color[3], 0.5);
}

TEST(FontPanelTest, ShowsAndHidesOnADisplay)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    cocoa_utils_fontpanel_show(1);
    EXPECT_EQ(cocoa_utils_fontpanel_isvisible(), 1);
    cocoa_utils_fontpanel_show(0);
    EXPECT_EQ(cocoa_utils_fontpanel_isvisible(), 0);
}

// The panel's two lists: the families Kiv lists, then the sizes.
std::vector<juce::ComboBox *> fontpanel_lists()
{
    std::vector<juce::ComboBox *> out;
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); i++) {
        auto *w = dynamic_cast<juce::DocumentWindow *>(desktop.getComponent(i));
        if (!w || w->getName() != "Fonts")
            continue;
        // Looping over the names outside the children puts the family list first, whatever order
        // the window holds them in. With no "Fonts" window the result stays empty.
        for (const char *name : {"family", "size"})
            for (juce::Component *c : w->getContentComponent()->getChildren())
                if (auto *box = dynamic_cast<juce::ComboBox *>(c); box && box->getName() == name)
                    out.push_back(box);
    }
    return out;
}

// The family list shows the face that draws the selected name; a new size
// keeps the name as given, a family picked from the list replaces it.
TEST(FontPanelTest, TheListShowsTheDrawingFamilyAndASizeKeepsTheName)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    cocoa_utils_fontpanel_setselection("Arial", {0, 0, 0, 1}, 0, 0, 12);
    cocoa_utils_fontpanel_show(1);
    std::vector<juce::ComboBox *> lists = fontpanel_lists();
    // Stops here when the window or a list was not found, since both are indexed next.
    ASSERT_EQ(lists.size(), 2u);
    juce::ComboBox *families = lists[0], *sizes = lists[1];
    EXPECT_EQ(families->getText(), "Liberation Sans");
    juce::StringArray listed;
    for (int i = 0; i < families->getNumItems(); i++)
        listed.add(families->getItemText(i));
    EXPECT_TRUE(listed.contains("Lato"));
    EXPECT_FALSE(listed.contains("Arial"));
    EXPECT_FALSE(listed.contains("<Sans-Serif>"));

    // The synchronous notification runs the box's change handlers before setText returns, so the
    // attributes can be read at once without pumping the message loop.
    sizes->setText("18", juce::sendNotificationSync);
    EXPECT_EQ(fontname_attr(), "Arial");
    EXPECT_EQ(object_attr_getfloat(kivobj(), gensym("fontpanelfontsize")), 18.0);
    // listed was filled in item order, so a position in it is also the item index the box expects.
    families->setSelectedItemIndex(listed.indexOf("Lato"), juce::sendNotificationSync);
    EXPECT_EQ(fontname_attr(), "Lato");
    EXPECT_EQ(kiv::app::fontpanel_selection(), "Lato");
    cocoa_utils_fontpanel_show(0);
}

// The colour panel's receiver: counts its messages.
struct Receiver {
    // Stays the first member: the object pointer from object_alloc is cast to Receiver, so both
    // must share one address.
    object ob;
    long reports;
    double last[4];
    long closings;
};

// Copies the four components rather than keeping the pointer, so the test can read them after the
// call has returned.
void *receiver_colorchanged(Receiver *x, double *rgba)
{
    x->reports++;
    for (int i = 0; i < 4; i++)
        x->last[i] = rgba[i];
    return nullptr;
}

void *receiver_panelclosing(Receiver *x)
{
    x->closings++;
    return nullptr;
}

kivclass *receiver_class()
{
    // The static makes the class once, on the first call; later calls answer the same registered
    // class.
    static kivclass *c = [] {
        kivclass *k = class_new("colorpaneltest_receiver", nullptr, nullptr, long(sizeof(Receiver)),
                                nullptr, 0);
        class_addmethod(k, kiv::as_method(receiver_colorchanged), "colorchanged", A_CANT, 0);
        class_addmethod(k, kiv::as_method(receiver_panelclosing), "panelclosing", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST(ColorPanelTest, TheProgramsColourIsNeverReportedBackButTheUsersIs)
{
    auto *r = reinterpret_cast<Receiver *>(object_alloc(receiver_class()));
    ASSERT_NE(r, nullptr);
    // The class has no constructor, so the counters are set by hand before the panel can send
    // anything.
    r->reports = 0;
    r->closings = 0;
    cocoa_utils_colorpanel_init(&r->ob);
    cocoa_utils_colorpanel_show({0.1, 0.2, 0.3, 1.0}, 1);
    cocoa_utils_colorpanel_setcolor({0.5, 0.25, 0.75, 0.5});
    // Delivers whatever is already queued, so a report that was merely posted would be counted
    // before the check for zero.
    ASSERT_TRUE(guitest::pump_pending());
    EXPECT_EQ(r->reports, 0);
    double now[4] = {};
    kiv::app::colorpanel_getcolor(now);
    // 0.25 is the green from setcolor, not the 0.2 from show: the colour did change, only
    // silently.
    EXPECT_EQ(now[1], 0.25);

    const double pick[4] = {1.0, 0.0, 0.0, 1.0};
    kiv::app::colorpanel_userpick(pick);
    // The result goes unchecked because the assertion on the count fails after a timeout, before
    // last is read.
    guitest::pump_until([&] { return r->reports > 0; });
    ASSERT_EQ(r->reports, 1);
    EXPECT_NEAR(r->last[0], 1.0, 1e-6);
    EXPECT_NEAR(r->last[1], 0.0, 1e-6);

    if (guitest::display_ready()) {
        EXPECT_TRUE(kiv::app::colorpanel_isvisible());
        kiv::app::colorpanel_close();
        // Read with no pumping in between, so panelclosing has to arrive before the close call
        // returns.
        EXPECT_EQ(r->closings, 1);
        EXPECT_FALSE(kiv::app::colorpanel_isvisible());
    }
    // Detaches the receiver before it is freed, so the panel is not left with a pointer to a dead
    // object.
    cocoa_utils_colorpanel_init(nullptr);
    object_free(r);
}

TEST(WindowOrderTest, PrevOfTheFrontIsTheBackAndNextOfTheBackIsNull)
{
    if (!guitest::display_ready())
        GTEST_SKIP() << "no display";
    std::vector<std::unique_ptr<juce::DocumentWindow>> w;
    // Each window is raised as it is made, so the last one ends in front: front, middle, back.
    for (const char *name : {"back", "middle", "front"}) {
        w.push_back(std::make_unique<juce::DocumentWindow>(name, juce::Colours::white, 0));
        w.back()->setBounds(100, 100, 200, 150);
        w.back()->setVisible(true);
        w.back()->toFront(false);
    }
    void *back = w[0].get(), *middle = w[1].get(), *front = w[2].get();
    EXPECT_EQ(cocoa_utils_topwindow(), front);
    EXPECT_EQ(cocoa_utils_bottomwindow(), back);
    // The two directions differ at the ends: prev steps towards the front and wraps from front to
    // back, while next steps towards the back and stops there with null.
    EXPECT_EQ(cocoa_utils_prevwindow(front), back);
    EXPECT_EQ(cocoa_utils_prevwindow(back), middle);
    EXPECT_EQ(cocoa_utils_nextwindow(front), middle);
    EXPECT_EQ(cocoa_utils_nextwindow(back), nullptr);
    juce::Component loose;
    EXPECT_EQ(cocoa_utils_nextwindow(&loose), nullptr);
    EXPECT_EQ(cocoa_utils_prevwindow(&loose), nullptr);
    EXPECT_EQ(cocoa_utils_prevwindow(nullptr), nullptr);
    // A component inside a window stands for its window.
    auto *inner = new juce::Component;
    // The window takes ownership of inner and deletes it, so the test must not.
    w[1]->setContentOwned(inner, false);
    EXPECT_EQ(cocoa_utils_nextwindow(inner), back);
}

TEST(SystemQueryTest, SmallAnswers)
{
    EXPECT_EQ(cocoa_utils_getscrollbarpreference(), 1);
    EXPECT_EQ(cocoa_utils_runninglion(), 0);
    cocoa_utils_showmenubar(0);
    EXPECT_EQ(cocoa_utils_menubarshown(), 0);
    cocoa_utils_showmenubar(1);
    EXPECT_EQ(cocoa_utils_menubarshown(), 1);
    struct Case {
        const char *locale;
        // Weekdays count from 1 for Sunday, so Germany's Monday is 2; a locale that does not exist
        // falls back to 1.
        long first;
    } cases[] = {{"en_US.UTF-8", 1}, {"de_DE.UTF-8", 2}, {"no_SUCH.UTF-8", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(kiv::app::first_weekday_of(c.locale), c.first) << c.locale;
    char *name = nullptr;
    cocoa_utils_getnameforlanguagecode("de", &name);
    ASSERT_NE(name, nullptr);
    EXPECT_STRNE(name, "");
    // The name is allocated for the caller, who releases it with sysmem_freeptr.
    sysmem_freeptr(name);
    // Starts at -1 so that the check shows the call stored a path id.
    short id = -1;
    cocoa_utils_appsupportfolderpath(&id);
    EXPECT_NE(id, -1);
}

} // namespace
