// The browser's small boxes in a real patcher view, headless: what their
// clicks send and notify, their attributes, and a search field that tells
// each change of its text but not a "set".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/boxes/minimalboxes.h"
#include "kiv.h"
#include "support/kernel_fixture.h"
#include "support/view_fixture.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Hears the notifications of the boxes it is attached to.
struct Listener {
    // The object header comes first, so that a pointer to a Listener can be used as a pointer to
    // an object.
    object ob;
};
// Points to the running test's list and is null between tests, when the listener drops whatever it
// hears.
std::vector<std::string> *g_heard = nullptr;

// Writes one line for each notification. Changes of attributes are left out, as they would mix
// with the messages under test. For "searchtext" the data is a symbol, and its text is added to
// the line.
kiv_err listener_notify(Listener *, symbol *, symbol *msg, void *, void *data)
{
    if (!g_heard || msg == S("attr_modified"))
        return 0;
    std::string line = msg->name;
    if (msg == S("searchtext"))
        line += std::string(" ") + static_cast<symbol *>(data)->name;
    g_heard->push_back(line);
    return 0;
}

kivclass *listener_class()
{
    // The static makes the class on the first call and registers it just once, however many tests
    // ask for it.
    static kivclass *c = [] {
        kivclass *k = class_new("minimalboxes_test_listener", nullptr, nullptr,
                                long(sizeof(Listener)), nullptr, 0);
        class_addmethod(k, kivtest::M(listener_notify), "notify", A_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class MinimalBoxesTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        // The base goes first, since it provides the patcher p_ that is used below and in make().
        RealViewTest::SetUp();
        minimalboxes_initclass();
        g_heard = &heard_;
        listener_ = object_alloc(listener_class());
        object_method(&p_->p_ob, S("lock"), 1L);
    }
    void TearDown() override
    {
        // The base is torn down while the listener is alive and g_heard is still set, so a
        // notification sent on the way finds both in place.
        RealViewTest::TearDown();
        object_free(listener_);
        g_heard = nullptr;
    }
    object *make(const char *text)
    {
        // The text goes through "%s", so a percent sign in a box's description is not read as a
        // format.
        object *b = newobject_sprintf(&p_->p_ob, "%s", text);
        if (b)
            object_attach_byptr(listener_, b);
        // The result is null if the box could not be made, which the tests check before they use
        // it.
        return b;
    }

    std::vector<std::string> heard_;
    object *listener_ = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(MinimalBoxesTest, ARadioGroupNotifiesOnceForEachChangeOfItsValue)
{
    object *radio = make("@kivclass radiogroup @size 3 @patching_rect 10 10 60 60");
    object *check = make("@kivclass radiogroup @itemtype 1 @size 1 @patching_rect 10 80 24 24");
    ASSERT_NE(radio, nullptr);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(object_attr_getlong(radio, S("size")), 3);

    // Three rows share a height of 60, 20 each, so y 45 falls in the one from 40 to 60, whose
    // value is 2, counted from 0.
    radiogroup_click(radio, 5, 45);   // the third row
    EXPECT_EQ(object_attr_getlong(radio, S("value")), 2);
    radiogroup_click(radio, 5, 45);   // the same row again: no change
    // Two clicks but one line: the second left the value at 2.
    EXPECT_EQ(heard_, (Lines{"modified"}));

    heard_.clear();
    // With item type 1 a click flips the value, so two clicks on the same spot give 1 and then 0,
    // and both count as changes.
    radiogroup_click(check, 5, 5);
    EXPECT_EQ(object_attr_getlong(check, S("value")), 1);
    radiogroup_click(check, 5, 5);
    EXPECT_EQ(object_attr_getlong(check, S("value")), 0);
    // "set" is silent.
    object_method(check, S("set"), 1L);
    EXPECT_EQ(object_attr_getlong(check, S("value")), 1);
    // Two lines for the two clicks and none for "set", although it changed the value.
    EXPECT_EQ(heard_, (Lines{"modified", "modified"}));
}

TEST_F(MinimalBoxesTest, ATextButtonPushesOrToggles)
{
    object *push = make("@kivclass textbutton @text Go @patching_rect 10 10 60 20");
    object *toggle =
        make("@kivclass textbutton @text Off @texton On @mode 1 @patching_rect 10 40 60 20");
    ASSERT_NE(push, nullptr);
    ASSERT_NE(toggle, nullptr);
    EXPECT_STREQ(object_attr_getsym(push, S("text"))->name, "Go");
    EXPECT_STREQ(object_attr_getsym(toggle, S("texton"))->name, "On");

    textbutton_click(push);
    // In its default mode the button keeps no state, so a click leaves it at 0, while mode 1 flips
    // it with each click.
    EXPECT_EQ(object_attr_getlong(push, S("state")), 0);
    textbutton_click(toggle);
    EXPECT_EQ(object_attr_getlong(toggle, S("state")), 1);
    textbutton_click(toggle);
    EXPECT_EQ(object_attr_getlong(toggle, S("state")), 0);
    // Three clicks give three pairs, in either mode.
    EXPECT_EQ(heard_, (Lines{"mousedown", "mouseup", "mousedown", "mouseup", "mousedown",
                             "mouseup"}));
}

TEST_F(MinimalBoxesTest, ASearchFieldTellsTypedTextAndReturnButNotSet)
{
    object *field = make("@kivclass searchentry @emptytext Search @indent 6 @patching_rect 10 10 "
                         "150 22");
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(object_attr_getsym(field, S("emptytext"))->name, "Search");
    EXPECT_EQ(object_attr_getlong(field, S("indent")), 6);

    atom a;
    atom_setsym(&a, S("quiet text"));
    // The text is set before anything is typed, so a notification from "set" would show up as the
    // first line heard.
    object_method_typed(field, S("set"), 1, &a, nullptr);
    EXPECT_STREQ(searchentry_text(field)->name, "quiet text");
    searchentry_type(field, "met");
    searchentry_type(field, "it's \"x\"");
    searchentry_return(field);
    // Each typed text arrives whole, with its quotes and blank intact. Return sends "openquery"
    // without the text, and "quiet text" does not appear at all.
    EXPECT_EQ(heard_, (Lines{"searchtext met", "searchtext it's \"x\"", "openquery"}));
}

} // namespace
