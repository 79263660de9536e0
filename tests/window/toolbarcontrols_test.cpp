// Toolbar controls on a real patcher view: the transport ring without and
// with a transport, the zoom menu following its view and the active
// window, the search field's live search, the calendar's grid, the meter
// and the audio switch without and with a mixer owner, the snapshot check
// box and the snapshot menu with fake owners, and controls made with no
// item at all.
#include <gtest/gtest.h>

#include "recording_animator.h"

#include "app/interface.h"
#include "app/toolbars.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "kernel/attr.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/command.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/weakref.h"
#include "params/itm.h"
#include "patcher/jpatcher.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "window/calendarstandins.h"
#include "window/clearabletexteditor.h"
#include "window/messagebar.h"
#include "window/patcherframe.h"
#include "window/toolbarcontrols.h"
#include "window/toolbaritem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives toolbar controls from both ends: messages and attributes sent to the kernel object behind
// a control, and clicks, typing or painting on its JUCE component. The fixture builds a patcher, a
// view whose toolbarid names a test toolbar, and a frame on that view, and control() then fetches
// a component by item name. Classes and the toolbar are registered once per process, while
// patcher, view and frame are new for each test. Fake owners are small kernel classes that record
// calls in their own fields or in a global, and a test attaches one, acts, and reads the record.
// Owners must be detached before they are freed, and components must go before the objects that
// made them.
symbol *S(const char *s)
{
    return gensym(s);
}

// Registers the eight controls and the toolbar that lists them. SetUp calls this before each test,
// but the registrations last for the whole process, so the static flag turns later calls into
// no-ops.
void register_controls()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    jmenu_init();
    jcontrol_new(S("t_tc_transport"), S("Transport"), S("toolbartransport"), nullptr, nullptr, 34, 0, 0, 1, 34,
                 nullptr, nullptr, 0);
    jcontrol_new(S("t_tc_zoom"), S("Zoom"), S("viewzoommenu"), nullptr, nullptr, 70, 0, 0, 1, 60, nullptr,
                 nullptr, 0);
    jcontrol_new(S("t_tc_search"), S("Search"), S("toolbarsearchbar"), nullptr, nullptr, 150, 0, 0, 1, 100,
                 nullptr, nullptr, 0);
    jcontrol_new(S("t_tc_title"), S("Title"), S("toolbartitle"), nullptr, nullptr, 150, 0, 0, 1, 100, nullptr,
                 nullptr, 0);
    jcontrol_new(S("t_tc_calendar"), S("Calendar"), S("toolbarcalendar"), nullptr, nullptr, 34, 0, 0, 1, 34,
                 nullptr, nullptr, 0);
    jcontrol_new(S("t_tc_autosave"), S("Autosave Snapshot"), S("toolbarautosavesnapshot"), nullptr, nullptr, 150,
                 0, 0, 1, 130, nullptr, nullptr, 0);
    jcontrol_new(S("t_tc_meter"), S("Output Level"), S("toolbarmeterslider"), nullptr, nullptr, 34, 0, 0, 1, 34,
                 nullptr, nullptr, 0);
    jcontrol_new(S("t_tc_power"), S("Audio On/Off"), S("toolbaraudiopower"), nullptr, nullptr, 34, 0, 0, 1, 34,
                 nullptr, nullptr, 0);
    // These names must match the ones registered above, since control() finds an item by the same
    // symbol. Adding an item means changing this list, the size of the atom array, the loop bound
    // and the count given to jtoolbar_new together.
    const char *items[] = {"t_tc_transport", "t_tc_zoom",     "t_tc_search", "t_tc_title",
                           "t_tc_calendar",  "t_tc_autosave", "t_tc_meter",  "t_tc_power"};
    atom names[8];
    for (int i = 0; i < 8; i++)
        atom_setsym(names + i, S(items[i]));
    jtoolbar_new(S("t_tc_bar"), 8, names);
}

// An owner that searches while typing: it keeps what it was asked.
struct Searcher {
    object ob;
};
// Global because the handler that fills it is a captureless lambda turned into a plain function
// pointer. It outlives a test, so a test clears it before use.
std::vector<std::string> g_searched;

// Builds the class on the first call and returns the same pointer afterwards: the static is
// initialised by a lambda that runs once, so the class is not registered twice.
kivclass *searcher_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_tc_searcher", nullptr, nullptr, long(sizeof(Searcher)), nullptr, 0);
        class_addmethod(
            k, kiv::as_method(+[](Searcher *, const char *text) -> void * {
                // Storing into a std::string copies the text, so the record stays valid after the
                // caller's buffer changes.
                g_searched.push_back(text);
                return nullptr;
            }),
            "performsearch", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class ToolbarControlsTest : public ::testing::Test {
protected:
    // Builds the chain from the bottom up: classes, then patcher, view, frame and finally the bar.
    // An ASSERT that fails here leaves the later members null, which TearDown has to cope with.
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        for (auto init : {viewzoommenu_initclass, toolbartransport_initclass, toolbartitle_initclass,
                          toolbarsearchbar_initclass, toolbarcalendar_initclass, toolbarautosavesnapshot_initclass,
                          toolbarsnapshotmenu_initclass, toolbarmeterslider_initclass, toolbaraudiopower_initclass})
            init();
        itm_initclass();
        register_controls();
        FrameAnimator::set(&animator_);
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        // Tells TearDown whether the patcher has already been freed, which the raw pointer p_
        // can't show.
        watch_ = std::make_unique<kiv::WeakWatch>(&p_->p_ob);
        atom a[2];
        // The view's constructor takes two atoms, the patcher it shows and a symbol, left empty
        // here.
        atom_setobj(a, p_);
        atom_setsym(a + 1, S(""));
        view_ = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        ASSERT_NE(view_, nullptr);
        // Set before the frame is built and its toolbar refreshed, so that the bar is filled from
        // the test toolbar. The bar pointer is fetched last for the same reason.
        object_attr_setsym(view_, S("toolbarid"), S("t_tc_bar"));
        frame_ = std::make_unique<PatcherFrameComponent>(view_);
        frame_->setBounds(0, 0, 900, 400);
        frame_->toolbarChanged();
        bar_ = frame_->getPatcherToolbarComponent(0);
    }

    // Runs even when SetUp stopped early, hence the check that watch_ exists. The frame goes first
    // because it sits on the patcher's view. The patcher is freed here only if it did not go along
    // with the frame, which avoids a double free. Messages still queued are delivered at the end,
    // before the next test starts.
    void TearDown() override
    {
        frame_.reset();
        if (watch_ && !watch_->gone())
            object_free(&p_->p_ob);
        FrameAnimator::set(nullptr);
        guitest::pump_pending();
    }

    // Looks the item up afresh on each call and returns null if the bar has no such item. It is
    // the way to get a valid pointer after a rebuild of the toolbar, as an older one may point to
    // a freed component.
    ToolbarControlComponent *control(const char *name)
    {
        auto *item = bar_->getToolbarItemComponent(S(name));
        return item ? item->getControlComponent() : nullptr;
    }

    // Draws into an off-screen image, so no window is needed. The pixels are not compared; the
    // point is that painting runs in the control's present state. It also resizes the component to
    // 80 by 34, so a test that depends on click positions sets its own bounds first.
    static void paint(juce::Component *c)
    {
        c->setBounds(0, 0, 80, 34);
        juce::Image img(juce::Image::ARGB, 80, 34, true);
        juce::Graphics g(img);
        c->paintEntireComponent(g, false);
    }

    // Sends a message whose answer is written through a pointer to long. Starting from -1 keeps a
    // message that wrote nothing apart from a real answer of 0.
    static long ask(object *o, const char *message)
    {
        long v = -1;
        object_method(o, S(message), &v);
        return v;
    }

    // Installs itself as the frame animator when constructed. Being declared first it is destroyed
    // last, after the frame member.
    RecordingAnimator animator_;
    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    std::unique_ptr<kiv::WeakWatch> watch_;
    std::unique_ptr<PatcherFrameComponent> frame_;
    PatcherToolbarComponent *bar_ = nullptr;
};

// Checks for each registered item that it has both a control object and a component, that the
// component is a child of the item, and that the caption is the registered label. Each one is then
// painted once with no owner attached.
TEST_F(ToolbarControlsTest, EachControlClassMakesItsComponentForItsItem)
{
    for (const char *name : {"t_tc_transport", "t_tc_zoom", "t_tc_search", "t_tc_title", "t_tc_calendar",
                             "t_tc_autosave", "t_tc_meter", "t_tc_power"}) {
        SCOPED_TRACE(name);
        auto *item = bar_->getToolbarItemComponent(S(name));
        ASSERT_NE(item, nullptr);
        ASSERT_NE(item->getControlObject(), nullptr);
        ASSERT_NE(item->getControlComponent(), nullptr);
        EXPECT_EQ(item->getControlComponent()->getParentComponent(), item);
        EXPECT_EQ(item->getCaption(), juce::String(jcontrol_lookup(S(name))->label->name));
        paint(item->getControlComponent());
    }
    // A rebuild frees each component before the object that made it.
    frame_->toolbarChanged();
    // Looked up again after the rebuild, as pointers taken in the loop above are stale by now.
    EXPECT_NE(control("t_tc_transport"), nullptr);
}

// Works on the global transport through the ring's owner object: the beat count comes from the
// time signature, and setstate and getstate start, pause and read it.
TEST_F(ToolbarControlsTest, TheTransportRingCountsTheBeatsAndAClickStartsAndPausesIt)
{
    auto *ring = control("t_tc_transport");
    ASSERT_NE(ring, nullptr);
    object *o = ring->getOwner();
    itm *global = itm_getglobal();
    ASSERT_NE(global, nullptr);
    // Three beats to the bar, so getnum must answer 3 and the current beat must lie between 1 and
    // 3.
    itm_settimesignature(global, 3, 4);
    EXPECT_EQ(ask(o, "getnum"), 3);
    itm_pause(global);
    EXPECT_EQ(ask(o, "getstate"), 0);
    // The state travels as a pointer-sized argument, so the integer is cast rather than passed by
    // address.
    object_method(o, S("setstate"), reinterpret_cast<void *>(1));
    EXPECT_EQ(ask(o, "getstate"), 1);
    // The transport is running now, so the exact beat depends on timing. Only the range is
    // checked, and it starts at 1, not 0.
    EXPECT_GE(ask(o, "getbeat"), 1);
    EXPECT_LE(ask(o, "getbeat"), 3);
    paint(ring);
    object_method(o, S("setstate"), reinterpret_cast<void *>(0));
    EXPECT_EQ(ask(o, "getstate"), 0);
    // The global transport outlives this test, so the 3/4 set above must not leak into later ones.
    itm_settimesignature(global, 4, 4);

    // Made without an item there is no transport: no beats, no segments,
    // no state, and clicks change nothing.
    object *lone = static_cast<object *>(object_new(S("nobox"), S("toolbartransport"), nullptr, nullptr));
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(ask(lone, "getnum"), 0);
    EXPECT_EQ(ask(lone, "getstate"), 0);
    object_method(lone, S("setstate"), reinterpret_cast<void *>(1));
    EXPECT_EQ(ask(lone, "getstate"), 0);
    // The component is made straight from the object, without a toolbar item, and this test owns
    // it through the unique_ptr.
    std::unique_ptr<ToolbarControlComponent> c = kiv::window::toolbarcontrol_createcomponent(lone);
    ASSERT_NE(c, nullptr);
    paint(c.get());
    // The component refers to its owner object, so it is destroyed before object_free.
    c.reset();
    object_free(lone);
}

// Covers both directions: a zoom set on the view moves the menu's selection, and an entry chosen
// in the menu sets the view's zoom factor.
TEST_F(ToolbarControlsTest, TheZoomMenuListsTheZoomTableAndFollowsItsViewsZoom)
{
    auto *menu = dynamic_cast<ToolbarViewZoomMenuComponent *>(control("t_tc_zoom"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->getMenuItems().size(), 9u);
    EXPECT_EQ(menu->getMenuItems().front().text, "25%");
    EXPECT_EQ(menu->getMenuItems().back().text, "400%");
    EXPECT_DOUBLE_EQ(menu->getSelectedValue(), 1.0);
    object_attr_setfloat(view_, S("zoomfactor"), 1.5);
    EXPECT_DOUBLE_EQ(menu->getSelectedValue(), 1.5) << "zoomed by any means";
    // 1.1 has no entry of its own, so the selection stays at the 1.5 set just before instead of
    // moving to a neighbour.
    object_attr_setfloat(view_, S("zoomfactor"), 1.1);
    EXPECT_DOUBLE_EQ(menu->getSelectedValue(), 1.5) << "a zoom not in the table keeps the selection";
    // Choosing an entry zooms the view.
    menu->setSelectedIndex(1);
    // Selecting an index and acting on it are two calls here. Index 1 is the entry after 25%, and
    // applying it brings the view to 0.5.
    menu->itemSelected();
    EXPECT_DOUBLE_EQ(object_attr_getfloat(view_, S("zoomfactor")), 0.5);
    paint(menu);
}

TEST_F(ToolbarControlsTest, TypingSearchesOnlyForAnOwnerThatSearchesWhileTyping)
{
    auto *search = control("t_tc_search");
    ASSERT_NE(search, nullptr);
    // The editor is expected as the first child of the control; the cast fails the test if the
    // layout of children changes.
    auto *field = dynamic_cast<ClearableTextEditor *>(search->getChildComponent(0));
    ASSERT_NE(field, nullptr);
    object *o = search->getOwner();
    // A plain patcher: no live search.
    object *target = nullptr;
    method fn = nullptr;
    object_method(o, S("wantslivesearch"), &target, &fn);
    EXPECT_EQ(fn, nullptr);

    auto *owner = reinterpret_cast<Searcher *>(object_alloc(searcher_class()));
    // Giving the view an owner with a performsearch method is what turns live search on; the
    // control itself is not touched.
    object_attr_setobj(view_, S("owner"), &owner->ob);
    g_searched.clear();
    // The editor tells its listeners of a change asynchronously.
    field->getEditor()->setText("ab", true);
    guitest::pump_pending();
    // The queue was emptied before this second text. Otherwise the listener could run when "ab"
    // had already been replaced, and the first search would not see it.
    field->getEditor()->setText("abc", true);
    guitest::pump_pending();
    EXPECT_EQ(g_searched, (std::vector<std::string>{"ab", "abc"})) << "every keystroke searches";
    // Detached before the free, so that the view is not left with a pointer to a dead owner.
    object_attr_setobj(view_, S("owner"), nullptr);
    object_free(&owner->ob);
}

// ------------------------------------------------ fake owners of the controls

// A snapshot list owner: count snapshots named "snap <i>", the current one,
// and what it was asked to do.
struct Snapshots {
    object ob;
    long count;
    long current;
    long updates;
    long restored;
    long added;
    symbol *addedName;
};

// Answers the messages the snapshot menu sends to its list. The names are made up from the index,
// so any count can be served without storing a list, and nothing is really added or restored: the
// handlers just note the request in the object's fields.
kivclass *snapshots_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_tc_snapshots", nullptr, nullptr, long(sizeof(Snapshots)), nullptr, 0);
        class_addmethod(k, kiv::as_method(+[](Snapshots *x) -> void * {
                            x->updates++;
                            return nullptr;
                        }),
                        "updatefilesnapshots", A_CANT, 0);
        // Counts and indexes are returned inside the pointer result, so they go through intptr_t
        // to keep the conversion well defined in width.
        class_addmethod(k, kiv::as_method(+[](Snapshots *x) -> void * {
                            return reinterpret_cast<void *>(intptr_t(x->count));
                        }),
                        "getnumsnapshots", A_CANT, 0);
        class_addmethod(k, kiv::as_method(+[](Snapshots *x) -> void * {
                            return reinterpret_cast<void *>(intptr_t(x->current));
                        }),
                        "getcurrentsnapshot", A_CANT, 0);
        class_addmethod(k, kiv::as_method(+[](Snapshots *, intptr_t i) -> void * {
                            return S(("snap " + std::to_string(i)).c_str());
                        }),
                        "getsnapshotname", A_CANT, 0);
        // Builds the proposal from the index it is given, which lets the test see which snapshot
        // the menu asked about.
        class_addmethod(k, kiv::as_method(+[](Snapshots *, intptr_t i) -> void * {
                            return S(("after " + std::to_string(i)).c_str());
                        }),
                        "proposename", A_CANT, 0);
        class_addmethod(k, kiv::as_method(+[](Snapshots *x, symbol *, long ac, atom *av) -> void * {
                            // Records the request only when both arguments came, the position and
                            // then the name. With any other count, added stays -1 and the test
                            // fails.
                            if (ac == 2) {
                                x->added = long(atom_getlong(av));
                                x->addedName = atom_getsym(av + 1);
                            }
                            return nullptr;
                        }),
                        "addsnapshot", A_GIMME, 0);
        class_addmethod(k, kiv::as_method(+[](Snapshots *x, intptr_t i) -> void * {
                            x->restored = long(i);
                            return nullptr;
                        }),
                        "restore", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// Sets each field by hand, whatever the allocation left there. The -1 in restored and added means
// "not asked", because 0 is a valid snapshot index.
Snapshots *new_snapshots(long count, long current)
{
    auto *x = reinterpret_cast<Snapshots *>(object_alloc(snapshots_class()));
    x->count = count;
    x->current = current;
    x->updates = 0;
    x->restored = x->added = -1;
    x->addedName = nullptr;
    return x;
}

// An owner that autosaves snapshots or not.
struct Autosaver {
    object ob;
    long state;
};

// A getter and a setter on one field. The setter does not notify anyone, so a test that changes
// the state from outside sends the notification itself.
kivclass *autosaver_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_tc_autosaver", nullptr, nullptr, long(sizeof(Autosaver)), nullptr, 0);
        class_addmethod(k, kiv::as_method(+[](Autosaver *x) -> void * {
                            return reinterpret_cast<void *>(intptr_t(x->state));
                        }),
                        "getautosavesnapshotstate", A_CANT, 0);
        class_addmethod(k, kiv::as_method(+[](Autosaver *x, intptr_t v) -> void * {
                            x->state = long(v);
                            return nullptr;
                        }),
                        "setautosavesnapshotstate", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// A mixer owner: whether its audio runs, and how often it was switched.
struct MixerOwner {
    object ob;
    long started;
    long switched;
};

// Offers its running state as a real attribute at the field's offset, readable by name, and the
// switch as a command called audiopower. Its handler counts each run and takes the new state from
// the first argument, if there is one.
kivclass *mixerowner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("t_tc_mixerowner", nullptr, nullptr, long(sizeof(MixerOwner)), nullptr, 0);
        class_addattr(k, attr_offset_new("started", S("long"), 0, nullptr, nullptr,
                                         long(offsetof(MixerOwner, started))));
        class_addcommand(k,
                         kiv::as_method(+[](MixerOwner *x, symbol *, long ac, atom *av, atom *) -> long {
                             x->switched++;
                             if (ac > 0)
                                 x->started = long(atom_getlong(av));
                             return 0;
                         }),
                         nullptr, nullptr, "audiopower");
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// ------------------------------------------------------------------- tests

TEST_F(ToolbarControlsTest, TheCalendarLaysTheMonthOutFromTheWeekdayOfItsFirst)
{
    struct Case {
        long year, month;
        bool mondayFirst;
        int first, days;
    } cases[] = {
        {2026, 2, false, 0, 28},  // the 1st a Sunday: first column
        {2026, 2, true, 6, 28},   // ... and the last one for a Monday-first week
        {2024, 2, false, 4, 29},  // a leap February starting on a Thursday
        {2000, 2, true, 1, 29},   // 2000 is a leap year (a Tuesday)
        {1900, 2, false, 4, 28},  // 1900 is not
        {2026, 12, false, 2, 31}, // a Tuesday
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
        const std::vector<int> cells = kiv::window::toolbarcalendar_cells(c.year, c.month, c.mondayFirst);
        ASSERT_EQ(int(cells.size()), c.days);
        EXPECT_EQ(cells.front(), c.first);
        EXPECT_EQ(cells.back(), c.first + c.days - 1);
    }
    // Months outside 1 to 12 give an empty list, not a wrapped or clamped month.
    for (long bad : {0L, 13L, -1L})
        EXPECT_TRUE(kiv::window::toolbarcalendar_cells(2026, bad, false).empty());
    // A month of 31 days starting in the last column reaches the sixth row.
    EXPECT_EQ(kiv::window::toolbarcalendar_cells(2026, 3, true).back(), 36);

    // Without a calendar window the pop-up never opens and a click is
    // harmless.
    auto *cal = control("t_tc_calendar");
    ASSERT_NE(cal, nullptr);
    object_method(cal->getOwner(), S("clicked"));
    EXPECT_EQ(calendarwindow_isshowing(view_), 0);
    paint(cal);
}

// Checks the conversions between decibels, gain and the 0 to 127 scale as plain functions first,
// then a click on the component itself.
TEST_F(ToolbarControlsTest, TheMeterReadsPeaksOfAnyValueAndTheSliderFollowsTheGainLaw)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double db;
        int level;
    } cases[] = {
        {0, 100}, {6, 119}, {-20, 62}, {-200, 0}, {std::nan(""), 0}, {inf, 0}, {-inf, 0}, {1e300, 127},
        {-1e300, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(kiv::window::toolbarmeter_level(c.db), c.level);
    }
    EXPECT_DOUBLE_EQ(kiv::window::toolbarmeter_gain(100), 1.0);
    // The top of the slider is 10 dB above unity: 20 * log10(3.1623) is 10.
    EXPECT_NEAR(kiv::window::toolbarmeter_gain(127), 3.1623, 1e-4);
    EXPECT_DOUBLE_EQ(kiv::window::toolbarmeter_gain(0), 0.0);
    EXPECT_EQ(kiv::window::toolbarmeter_value(1.0), 100);
    // A gain of 100 is 40 dB, well past the top, and is held at 127. NaN and negative gains fall
    // to 0.
    EXPECT_EQ(kiv::window::toolbarmeter_value(100.0), 127);
    EXPECT_EQ(kiv::window::toolbarmeter_value(std::nan("")), 0);
    EXPECT_EQ(kiv::window::toolbarmeter_value(-1), 0);

    // Without a mixer owner the meter is inert: empty columns, a click
    // moves only the slider, and it paints.
    auto *meter = control("t_tc_meter");
    ASSERT_NE(meter, nullptr);
    // Enabled as in an active window (a disabled meter ignores clicks).
    meter->getParentComponent()->setEnabled(true);
    // Sets the size again so that the click position used below lies inside the control.
    meter->setBounds(0, 0, 34, 34);
    juce::ModifierKeys alt(juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    // The event is built by hand and passed straight to mouseDown, so no window or real pointer is
    // involved.
    const juce::MouseEvent e(source, {17, 10}, alt, 1.0f, 0, 0, 0, 0, meter, meter, juce::Time::getCurrentTime(),
                             {17, 10}, juce::Time::getCurrentTime(), 1, false);
    meter->mouseDown(e);
    EXPECT_EQ(meter->getValue(), 100) << "Option-click: 0 dB";
    paint(meter);
}

// The owner is found through the patcher's obex under a fixed key, so the test attaches it by
// storing it there and detaches it by removing the entry.
TEST_F(ToolbarControlsTest, TheAudioSwitchRunsItsOwnersCommandAndForgetsAFreedOwner)
{
    auto *power = control("t_tc_power");
    ASSERT_NE(power, nullptr);
    power->setBounds(0, 0, 34, 34);
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    // Sends a single press at the centre of the 34 by 34 control; the modifiers are the part that
    // varies between the calls.
    auto click = [&](juce::ModifierKeys mods) {
        const juce::MouseEvent e(source, {17, 17}, mods, 1.0f, 0, 0, 0, 0, power, power,
                                 juce::Time::getCurrentTime(), {17, 17}, juce::Time::getCurrentTime(), 1, false);
        power->mouseDown(e);
    };
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    // No owner: clicks do nothing, the stopped state paints.
    click(left);
    paint(power);

    auto *owner = reinterpret_cast<MixerOwner *>(object_alloc(mixerowner_class()));
    owner->started = owner->switched = 0;
    object_obex_store(&p_->p_ob, S("##mixerpatcherowner##"), &owner->ob);
    click(left);
    // One click runs the command once and passes the opposite of the owner's state, so started
    // goes from 0 to 1. The last plain click with this owner brings it back to 0.
    EXPECT_EQ(owner->switched, 1);
    EXPECT_EQ(owner->started, 1);
    paint(power);
    click(juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
    click(juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(owner->switched, 1) << "Option-clicks and right clicks";
    click(left);
    EXPECT_EQ(owner->started, 0);
    // Freed, the owner is forgotten; the next click looks it up again.
    object_obex_chuck(&p_->p_ob, S("##mixerpatcherowner##"));
    object_free(&owner->ob);
    click(left);
    paint(power);
}

TEST_F(ToolbarControlsTest, TheSnapshotCheckBoxFollowsItsOwnerAndSwitchesIt)
{
    auto *box = control("t_tc_autosave");
    ASSERT_NE(box, nullptr);
    // The toggle button is expected as the first child of the control.
    auto *check = dynamic_cast<CheckBoxToggleButton *>(box->getChildComponent(0));
    ASSERT_NE(check, nullptr);
    box->getParentComponent()->setEnabled(true);
    // No owner: a click changes nothing anywhere.
    object_method(box->getOwner(), S("setstate"), reinterpret_cast<void *>(1));

    auto *owner = reinterpret_cast<Autosaver *>(object_alloc(autosaver_class()));
    owner->state = 1;
    // Attaching an owner makes the control read its state at once: the box shows 1 without any
    // notification.
    object_attr_setobj(view_, S("owner"), &owner->ob);
    EXPECT_TRUE(check->getToggleState()) << "taken with the view's new owner";
    check->triggerClick();
    // JUCE delivers triggerClick asynchronously, so the owner's state changes only once the queue
    // has run.
    guitest::pump_pending();
    EXPECT_EQ(owner->state, 0);
    // Changed elsewhere, the owner tells the box.
    owner->state = 1;
    // The field was written directly, so the box can't know of it until this notification arrives.
    object_notify(&owner->ob, S("updateautosavesnapshotstate"), nullptr);
    EXPECT_TRUE(check->getToggleState());
    paint(box);
    object_attr_setobj(view_, S("owner"), nullptr);
    object_free(&owner->ob);
}

// Creates the menu as a box in the patcher, not as a toolbar item, and gives it a fake list
// through its snapshotobject attribute.
TEST_F(ToolbarControlsTest, TheSnapshotMenuListsAtMostTenThousandAndNewAddsOrRestores)
{
    _dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("kivclass"), S("toolbarsnapshotmenu"));
    atom rect[4];
    // Gives a rectangle at 10, 10 that is 120 wide and 120 high.
    for (int i = 0; i < 4; i++)
        atom_setfloat(rect + i, i < 2 ? 10 : 120);
    dictionary_appendatoms(d, S("patching_rect"), 4, rect);
    object *box = newobject_fromdictionary(&p_->p_ob, d);
    object_free(d);
    ASSERT_NE(box, nullptr);
    // The view it shows in gives it its click area.
    object_method(box, S("newpatcherview"), view_);
    ToolbarSnapshotMenuComponent *menu = toolbarsnapshotmenu_component(box);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->getMenuItems().size(), 1u) << "no snapshot object: only New...";
    EXPECT_EQ(menu->getMenuItems().back().text, "New...");
    // Choosing "New..." without a snapshot object must simply return, as there is nothing to add
    // to.
    object_method(box, S("itemselected"), reinterpret_cast<void *>(intptr_t(-99)));

    // Twice the limit, so the cut shows: 10000 snapshots, indexes 0 to 9999, plus "New..." as the
    // last entry make 10001.
    Snapshots *snaps = new_snapshots(20000, 7);
    object_attr_setobj(box, S("snapshotobject"), &snaps->ob);
    const auto &items = menu->getMenuItems();
    ASSERT_EQ(items.size(), 10001u);
    EXPECT_EQ(items[9999].text, "snap 9999");
    EXPECT_EQ(items.back().text, "New...");
    // "New..." is told apart by a negative value, which can't collide with a snapshot index.
    EXPECT_DOUBLE_EQ(items.back().value, -99);
    EXPECT_DOUBLE_EQ(menu->getSelectedValue(), 7);
    EXPECT_GE(snaps->updates, 1);

    // "New..." proposes a name after the current one and appends it.
    snaps->count = 3;
    menu->setSelectedIndex(long(menu->getMenuItems().size()) - 1);
    menu->itemSelected();
    EXPECT_EQ(snaps->added, 3);
    // Comparing pointers is enough, as gensym gives the same symbol for equal text.
    EXPECT_EQ(snaps->addedName, S("after 7"));
    // A list change refills the menu and selects the current one.
    snaps->current = 1;
    object_notify(&snaps->ob, S("snapshotlistchanged"), nullptr);
    object_method(box, S("patcherview_vis"), view_);
    object_notify(&snaps->ob, S("snapshotlistchanged"), nullptr);
    // Three snapshots and "New...".
    ASSERT_EQ(menu->getMenuItems().size(), 4u);
    EXPECT_DOUBLE_EQ(menu->getSelectedValue(), 1);
    // Other entries restore; values no menu lists do nothing.
    menu->setSelectedIndex(2);
    menu->itemSelected();
    EXPECT_EQ(snaps->restored, 2);
    // -5 is negative but not the value of "New...", and 10000 is one past the highest index the
    // menu can list. The recorded restore must stay at 2 for both.
    for (intptr_t bad : {intptr_t(-5), intptr_t(10000)}) {
        object_method(box, S("itemselected"), reinterpret_cast<void *>(bad));
        EXPECT_EQ(snaps->restored, 2);
    }
    // Hidden and shown again by its attribute.
    object_attr_setchar(box, S("visible"), 0);
    EXPECT_FALSE(menu->isVisible());
    object_attr_setchar(box, S("visible"), 1);
    EXPECT_TRUE(menu->isVisible());
    // The snapshot object freed first, then the box.
    object_free(&snaps->ob);
    // Index 0 would be a valid restore while the list lived, so this shows that the box has let go
    // of the freed object.
    object_method(box, S("itemselected"), reinterpret_cast<void *>(intptr_t(0)));
    object_free(box);
}

} // namespace
