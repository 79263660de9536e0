// A patcher editing itself through "script": real object boxes and cords
// made, named, connected, messaged, placed and replaced by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "box/patching_fixture.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "data/atombuf.h"
#include "data/binbuf.h"
#include "data/classdict.h"
#include "patcher/jpatcher_names.h"
#include "patcher/jpatcher_script.h"
#include "support/atoms.h"

namespace {

using kivtest::atoms::F;
using kivtest::atoms::L;
using kivtest::atoms::S;

// An object that notes every message it gets as "<selector> <atoms>".
struct Recorder {
    // Has no state of its own: what a recorder hears goes to g_heard, so several recorders would
    // share one record.
    object ob;
};
kivclass *s_recorder = nullptr;
// In order of arrival. SetUp clears it, and a test clears it again before a second round.
std::vector<std::string> g_heard;

// Writes int with the atom 5 as "int 5", and a selector without atoms as the bare selector with no
// blank after it.
void note(symbol *s, long ac, atom *av)
{
    long size = 0;
    char *text = nullptr;
    atom_gettext(ac, av, &size, &text, 0);
    g_heard.push_back(std::string(s->name) + (ac ? " " : "") + (text ? text : ""));
    // atom_gettext allocated the text, so it is freed here once copied.
    sysmem_freeptr(text);
}

// An object whose making makes one more box in a patcher: a message that
// makes two boxes.
struct Twin {
    object ob;
};
kivclass *s_twin = nullptr;
// Good for one making: the constructor takes the patcher and leaves null, which also tells a test
// that the constructor ran.
_jpatcher *g_twin_into = nullptr;

void register_script_classes()
{
    // The classes stay registered for the life of the process, so only the first test's SetUp
    // makes them.
    if (s_recorder)
        return;
    // The plus sign turns the lambda into a plain function pointer, which the method macro needs.
    // The outlet is there so that a cord can start at a recorder.
    s_recorder = class_new("kivtestrecorder", kivtest::M(+[](symbol *, long, atom *) -> void * {
                               auto *x = object_alloc(s_recorder);
                               outlet_new(x, nullptr);
                               return x;
                           }),
                           nullptr, sizeof(Recorder), nullptr, A_GIMME, 0);
    // Typed methods receive a bare number; it is put back into an atom so that all notes have one
    // form.
    class_addmethod(s_recorder, kivtest::M(+[](Recorder *, long v) {
                        atom a;
                        atom_setlong(&a, v);
                        note(gensym("int"), 1, &a);
                    }),
                    "int", A_LONG, 0);
    class_addmethod(s_recorder, kivtest::M(+[](Recorder *, double v) {
                        atom a;
                        atom_setfloat(&a, v);
                        note(gensym("float"), 1, &a);
                    }),
                    "float", A_FLOAT, 0);
    // One function serves both entries. It notes the selector it was called with, so "set 3" is
    // noted as "set 3", not as "anything".
    auto gimme = kivtest::M(+[](Recorder *, symbol *s, long ac, atom *av) { note(s, ac, av); });
    class_addmethod(s_recorder, gimme, "list", A_GIMME, 0);
    class_addmethod(s_recorder, gimme, "anything", A_GIMME, 0);
    // Told by a scripted connection from its outlet.
    class_addmethod(s_recorder, kivtest::M(+[](Recorder *, void *) {
                        note(gensym("userconnect"), 0, nullptr);
                    }),
                    "userconnect", A_CANT, 0);
    // Registered under "box", so that an object box whose text starts with this name makes one.
    class_register(gensym("box"), s_recorder);

    s_twin = class_new("kivtesttwin", kivtest::M(+[](symbol *, long, atom *) -> void * {
                           // Only the first one made makes a twin: the box
                           // pasted from its description must not.
                           if (_jpatcher *p = std::exchange(g_twin_into, nullptr))
                               newobject_sprintf(&p->p_ob, "%s",
                                                 "@kivclass newobj @text \"print twin\"");
                           return object_alloc(s_twin);
                       }),
                       nullptr, sizeof(Twin), nullptr, A_GIMME, 0);
    class_register(gensym("box"), s_twin);
}

class Script : public btest::PatchingTest {
protected:
    void SetUp() override
    {
        PatchingTest::SetUp();
        // Comes before any test pastes text naming these classes.
        register_script_classes();
        g_heard.clear();
    }
    // Sends "script" with the atoms of the message text.
    void script(const std::string &text)
    {
        long ac = 0;
        atom *av = nullptr;
        // Starting from a zero count and a null pointer, the call allocates the atoms, which are
        // freed below. Number types follow the spelling: "5" is an integer, "5." a float.
        atom_setparse(&ac, &av, text.c_str());
        object_method_typed(patcher_, gensym("script"), ac, av, nullptr);
        sysmem_freeptr(av);
    }
    // Takes ready atoms, for what plain text would not carry unchanged: no atoms at all, symbols
    // with blanks, or quotes and backslashes.
    void script(std::vector<atom> av)
    {
        object_method_typed(patcher_, gensym("script"), long(av.size()), av.data(), nullptr);
    }
    _jbox *named(const char *name) { return jpatcher_getboxfromvarname(patcher_, gensym(name)); }
    // Answers an empty string for no box and for a box without text. Symbols come unescaped, so
    // the result can be compared with the text as typed.
    static std::string text_of(_jbox *b)
    {
        if (!b || !b->b_text)
            return "";
        auto *buf = static_cast<atombuf *>(b->b_text);
        long size = 0;
        char *text = nullptr;
        atom_gettext(long(buf->count), buf->atoms, &size, &text, ATOM_GETTEXT_SYM_NO_ESCAPE);
        std::string out = text ? text : "";
        sysmem_freeptr(text);
        return out;
    }
    // Cuts the coordinates to whole numbers, so 20.5 reads "20". A null box reads "none", which
    // lets a row expect that nothing was made.
    static std::string rect(_jbox *b)
    {
        if (!b)
            return "none";
        const _jrect &r = b->b_patching_rect;
        return std::to_string(long(r.x)) + " " + std::to_string(long(r.y)) + " " +
               std::to_string(long(r.width)) + " " + std::to_string(long(r.height));
    }
    // Boxes a ("t b b", at 10 10) and b ("print", at 100 100), no cords.
    void two()
    {
        paste("#P newex 10 10 60 196617 t b b;\r"
              "#P newex 100 100 60 196617 print;\r");
        ASSERT_EQ(jpatcher_getboxcount(patcher_), 2);
        // Identifiers follow the order of pasting: obj-1 is the "t b b" box and obj-2 the "print"
        // box.
        object_attr_setsym(&box("obj-1")->b_ob, gensym("varname"), gensym("a"));
        object_attr_setsym(&box("obj-2")->b_ob, gensym("varname"), gensym("b"));
        // The size is set outright, so sums that use b's far corner do not depend on how wide its
        // text is drawn.
        const double r[4] = {100, 100, 60, 22};
        object_attr_setdouble_array(&box("obj-2")->b_ob, gensym("patching_rect"), 4,
                                    const_cast<double *>(r));
    }
};

TEST_F(Script, SubCommandsActOnlyOnAtomsOfTheirPattern)
{
    two();
    _jbox *a = named("a");
    ASSERT_NE(a, nullptr);
    const double home[4] = {10, 10, 60, 22};
    // "offsetfrom" with 0 counts from b's upper left corner: 100+5, 100+6 gives 105 106. With 1 it
    // counts from the lower right: 100+60+5, 100+22+6 gives 165 128. Rows ending in the home
    // values are refused: a float where an integer belongs, a missing atom, an unknown name.
    // "newdefault" takes two integers or two floats, not one of each.
    const struct {
        const char *text;
        // Called after the script has run, since box bar does not exist while the table is being
        // built.
        std::function<std::string()> seen;
        std::string want;
    } rows[] = {
        {"move a 30 40", [&] { return rect(a); }, "30 40 60 22"},
        {"move a 10.5 20", [&] { return rect(a); }, "10 10 60 22"},
        {"move a 10", [&] { return rect(a); }, "10 10 60 22"},
        {"move nobody 30 40", [&] { return rect(a); }, "10 10 60 22"},
        {"offset a 5 -5", [&] { return rect(a); }, "15 5 60 22"},
        {"offset a 5. 5", [&] { return rect(a); }, "10 10 60 22"},
        {"size a 80 30", [&] { return rect(a); }, "10 10 80 30"},
        {"offsetfrom a b 0 5 6", [&] { return rect(a); }, "105 106 60 22"},
        {"offsetfrom a b 1 5 6", [&] { return rect(a); }, "165 128 60 22"},
        {"offsetfrom a nobody 1 5 6", [&] { return rect(a); }, "10 10 60 22"},
        {"hide a", [&] { return std::to_string(a->b_hidden); }, "1"},
        {"hide", [&] { return std::to_string(a->b_hidden); }, "0"},
        {"ignoreclick a", [&] { return std::to_string(a->b_ignoreclick); }, "1"},
        {"background a 5", [&] { return std::to_string(a->b_background); }, "1"},
        {"background a", [&] { return std::to_string(a->b_background); }, "0"},
        {"newdefault bar 20 30 print", [&] { return rect(named("bar")).substr(0, 5); }, "20 30"},
        {"newdefault bar 20.5 30.5 print",
         [&] { return rect(named("bar")).substr(0, 5); },
         "20 30"},
        {"hidden newdefault bar print", [&] { return std::to_string(named("bar")->b_hidden); },
         "1"},
        {"newdefault bar 20 print", [&] { return rect(named("bar")); }, "none"},
        {"newdefault bar 20 30. print", [&] { return rect(named("bar")); }, "none"},
        {"newdefault 20 30 print", [&] { return std::to_string(jpatcher_getboxcount(patcher_)); },
         "2"},
        {"nosuchcommand a 1 2", [&] { return rect(a); }, "10 10 60 22"},
        {"hidden 5 move a 30 40", [&] { return rect(a); }, "10 10 60 22"},
        {"delete nobody", [&] { return std::to_string(jpatcher_getboxcount(patcher_)); }, "2"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // Each row starts from the same place, flags and boxes, so rows can be added or moved
        // without changing the others. A leftover bar would also spoil the rows that count boxes.
        object_attr_setdouble_array(&a->b_ob, gensym("patching_rect"), 4,
                                    const_cast<double *>(home));
        for (const char *flag : {"hidden", "ignoreclick", "background"})
            object_attr_setlong(&a->b_ob, gensym(flag), 0);
        if (_jbox *bar = named("bar"))
            object_free(&bar->b_ob);
        posts_->clear();
        script(r.text);
        EXPECT_EQ(r.seen(), r.want);
        // Holds for refused rows too: a pattern that does not fit is passed over in silence.
        EXPECT_TRUE(posts_->texts().empty());
    }
    // The rows looked only at bar's place and flag; its text is checked here.
    script("newdefault bar 20 30 print");
    EXPECT_EQ(text_of(named("bar")), "print");
    script("show a");
    script("respondtoclick a");
    EXPECT_EQ(a->b_hidden, 0);
    EXPECT_EQ(a->b_ignoreclick, 0);
    // A message without atoms, or not starting with a symbol: nothing.
    script(std::vector<atom>{});
    // The name of a known command in second place does not help, because the first atom decides.
    script(std::vector<atom>{L(1), S("move")});
}

TEST_F(Script, NewNamesTheBoxItsMessageMadeAndTakesTheNameFromAnEarlierOne)
{
    // What follows the name is itself a message to the patcher, here "newex" with its place, size
    // and text. The box it makes receives the name.
    script("new foo newex 10 10 60 196617 print one");
    _jbox *first = named("foo");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(text_of(first), "print one");
    EXPECT_EQ(first->b_hidden, 0);
    // The prefix holds for this one message: the new box is hidden, while the flag on the patcher
    // is back at 0 afterwards.
    script("hidden new foo newex 10 40 60 196617 print two");
    _jbox *second = named("foo");
    ASSERT_NE(second, nullptr);
    // The earlier box stays in the patcher and only loses its name, hence the count of 3 further
    // down.
    EXPECT_NE(second, first);
    EXPECT_EQ(text_of(second), "print two");
    EXPECT_EQ(second->b_hidden, 1);
    EXPECT_EQ(first->b_varname, gensym("")) << "one name, one box";
    EXPECT_EQ(patcher_->p_hiddencreation, 0) << "put back";
    EXPECT_EQ(gensym("#P")->thing, nullptr) << "put back";
    // "newobject" makes a box from its text, unnamed.
    script("newobject print three");
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
    EXPECT_EQ(named("foo"), second);
    EXPECT_TRUE(posts_->texts().empty());
}

TEST_F(Script, TheFourErrorTexts)
{
    two();
    // A message whose answer is no box of the patcher.
    patcher_->p_windowlinecount = 7;
    posts_->clear();
    // Success is not judged by a non-zero answer alone: this one is a number, and it must not be
    // taken for a box.
    script("new odd getlinecount");
    EXPECT_EQ(posts_->texts(),
              std::vector<std::string>{"instantiating object via scripting: name=odd"});
    posts_->clear();
    script("connect a 0 nobody 0");
    // "t b b" has two outlets, 0 and 1, so outlet 5 fails although both boxes exist. The message
    // repeats the names and numbers as they were sent.
    script("connect a 5 b 0");
    EXPECT_EQ(posts_->texts(),
              (std::vector<std::string>{"script connect: can't make connection (a 0 -> nobody 0)",
                                        "script connect: can't make connection (a 5 -> b 0)"}));
    posts_->clear();
    // Both names are known here; what is missing is the cord between them.
    script("disconnect a 0 b 0");
    EXPECT_EQ(posts_->texts(), std::vector<std::string>{"script disconnect: connection not found"});
}

TEST_F(Script, ConnectTwiceMakesOneCordAndSaysNothing)
{
    two();
    posts_->clear();
    script("connect a 0 b 0");
    // An existing cord counts as success, so repeating a script is harmless and quiet.
    script("connect a 0 b 0");
    EXPECT_TRUE(posts_->texts().empty());
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1);
    _jpatchline *l = jpatcher_getpatchline(patcher_, named("a"), 0, named("b"), 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->l_hidden, 0);
    // The missing colour makes the pattern fail, so no cord is made and nothing is said.
    script("connectcolor a 1 b 0");
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1) << "a colour is needed";
    // Only the cord made under the prefix is hidden; the one from outlet 0 stays visible.
    script("hidden connect a 1 b 0");
    _jpatchline *hidden = jpatcher_getpatchline(patcher_, named("a"), 1, named("b"), 0);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->l_hidden, 1);
    // Takes out the cord of outlet 0 alone: two cords become one.
    script("disconnect a 0 b 0");
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1);
    EXPECT_TRUE(posts_->texts().empty());
}

// A single number goes out under its own type, several atoms starting with a number go as "list",
// and a leading symbol is the selector for the rest.
TEST_F(Script, SendGivesIntListOrTheSelector)
{
    paste("#P newex 10 10 60 196617 kivtestrecorder;\r");
    object_attr_setsym(&box("obj-1")->b_ob, gensym("varname"), gensym("r"));
    for (const char *text : {"send r 5", "send r 5 6", "send r set 3", "send r 2.5",
                             "send r", "send nobody 5"})
        script(text);
    // Six messages give four notes: "send r" has nothing to send and "nobody" names no box.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"int 5", "list 5 6", "set 3", "float 2.5"}));
    // A connection made by script tells the object behind the outlet.
    paste("#P newex 10 60 60 196617 print;\r");
    object_attr_setsym(&box("obj-2")->b_ob, gensym("varname"), gensym("p"));
    g_heard.clear();
    script("connect r 0 p 0");
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1);
    // Told once, to the object at the source end. The cord itself is counted separately above.
    EXPECT_EQ(g_heard, std::vector<std::string>{"userconnect"});
}

TEST_F(Script, ClassAndNthNameTheBoxTheyFind)
{
    paste("#P newex 10 10 60 196617 print a;\r"
          "#P newex 10 40 60 196617 print b;\r"
          "#P newex 10 70 60 196617 print b 2;\r");
    script("class x print b");
    EXPECT_EQ(named("x"), box("obj-2")) << "the exact text, not a longer one";
    script("class y print c");
    EXPECT_EQ(named("y"), nullptr);
    // Counting starts at 1, so 0 finds no box and gives no name.
    script("nth z print 2");
    EXPECT_EQ(named("z"), jpatcher_nthintobox(patcher_, gensym("print"), 2));
    EXPECT_NE(named("z"), nullptr);
    script("nth w print 0");
    EXPECT_EQ(named("w"), nullptr);
    // The text may hold numbers: equal in type and value.
    atom t[3] = {S("print"), S("b"), L(2)};
    EXPECT_EQ(jpatcher_classintobox(patcher_, 3, t), box("obj-3"));
    // 2.0 equals 2 in value but not in type, so the box whose text holds the integer is not found.
    t[2] = F(2);
    EXPECT_EQ(jpatcher_classintobox(patcher_, 3, t), nullptr);
}

TEST_F(Script, NewdefaultQuotesTheNameAndTheText)
{
    // A name with a blank; a text with a double quote, a backslash and a
    // backslash at its end (which must not escape the closing quote).
    script({S("newdefault"), S("my box"), L(5), L(6), S("print"), S("say\"hi"), S("a\\b"),
            S("end\\")});
    _jbox *b = named("my box");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->b_text, nullptr);
    auto *buf = static_cast<atombuf *>(b->b_text);
    // The class name and three arguments. A badly quoted symbol would be split, or run into the
    // next, and change this count.
    ASSERT_EQ(buf->count, 4);
    EXPECT_EQ(atom_getsym(buf->atoms + 1), gensym("say\"hi"));
    EXPECT_EQ(atom_getsym(buf->atoms + 2), gensym("a\\b"));
    EXPECT_EQ(atom_getsym(buf->atoms + 3), gensym("end\\"));
    // Two integers after the name are the place; the text starts behind them.
    EXPECT_EQ(rect(b).substr(0, 3), "5 6");
    // A description beyond the attribute text makes nothing.
    posts_->clear();
    // The symbol alone has 5000 characters. The command gives up with a message instead of making
    // a box from cut text.
    script({S("newdefault"), S("long"), S("print"), S(std::string(5000, 'z').c_str())});
    // Neither a box nor a name is left behind, so the count below is still the one box made above.
    EXPECT_EQ(named("long"), nullptr);
    EXPECT_EQ(posts_->texts(), std::vector<std::string>{"script newdefault: text too long"});
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 1);
}

TEST_F(Script, ReplaceKeepsIdentifierNameCordsAndListPlace)
{
    // The connect lines number the boxes from the newest: 0 is obj-3, 1 is obj-2, 2 is obj-1. So
    // outlet 0 of obj-1 goes to obj-2 and outlet 1 to obj-3.
    paste("#P newex 10 10 60 196617 t b b;\r"
          "#P newex 10 60 60 196617 print a;\r"
          "#P newex 90 60 60 196617 print b;\r"
          "#P connect 2 0 1 0;\r"
          "#P connect 2 1 0 0;\r");
    // The middle of the list: obj-3 obj-2 obj-1 (newest first).
    object_attr_setsym(&box("obj-2")->b_ob, gensym("varname"), gensym("p"));
    object_attr_setsym(&box("obj-1")->b_ob, gensym("varname"), gensym("t"));
    const std::vector<std::string> before = order();
    // The new text says 0 0, but the box takes the old one's place, 10 60. Only the text and its
    // object change.
    script("replace p newex 0 0 60 196617 route x y");
    // Fetched again by identifier, since replacing makes a new box and a pointer to the old one
    // would no longer hold.
    _jbox *now = box("obj-2");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(text_of(now), "route x y");
    EXPECT_EQ(named("p"), now);
    EXPECT_EQ(rect(now).substr(0, 5), "10 60");
    EXPECT_EQ(order(), before);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
    // The cord is found at the new box, so the connections were carried over and the total stays
    // at two.
    EXPECT_NE(jpatcher_getpatchline(patcher_, box("obj-1"), 0, now, 0), nullptr);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 2);
    EXPECT_EQ(patcher_->p_newobjlog, nullptr) << "logging ended";
    // The source of two cords, replaced by a class with more outlets.
    script("replace t newex 0 0 60 196617 t b b b");
    EXPECT_EQ(text_of(box("obj-1")), "t b b b");
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 2);
    // The second outlet's cord keeps its outlet number although the new class has more outlets.
    EXPECT_NE(jpatcher_getpatchline(patcher_, box("obj-1"), 1, box("obj-3"), 0), nullptr);
    // An unknown name: nothing.
    script("replace nobody newex 0 0 60 196617 print");
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 3);
}

// While the message runs, two boxes appear: the one asked for and the one its constructor adds.
// Just one may remain, and it carries the old identifier and name.
TEST_F(Script, AReplacingMessageThatMakesTwoBoxesLeavesOne)
{
    paste("#P newex 10 10 60 196617 print old;\r");
    object_attr_setsym(&box("obj-1")->b_ob, gensym("varname"), gensym("o"));
    // Set right before the message, since the next twin made uses it up.
    g_twin_into = patcher_;
    script("replace o newex 0 0 60 196617 kivtesttwin");
    EXPECT_EQ(g_twin_into, nullptr) << "the message made its twin";
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 1);
    ASSERT_NE(box("obj-1"), nullptr);
    EXPECT_EQ(named("o"), box("obj-1"));
}

TEST_F(Script, APathEndingInAnAttributeAnswersTheBoxAndTheAttribute)
{
    _jbox *knob = make(R"({"id": "u1", "varname": "knob"})");
    symbol *attr = nullptr;
    _jpatcher *reached = nullptr;
    // The part after the last "::" is no box here, so it is tried as an attribute of the box
    // before it. The patcher reached is the one that holds that box.
    EXPECT_EQ(jpatcher_resolvebox_ex(patcher_, gensym("knob::hidden"), &attr, &reached), knob);
    EXPECT_EQ(attr, gensym("hidden"));
    EXPECT_EQ(reached, patcher_);
    // attr still holds "hidden" from the call above, so this also shows that a failed lookup
    // clears it.
    EXPECT_EQ(jpatcher_resolvebox(patcher_, gensym("knob::nosuchattribute"), &attr), nullptr);
    EXPECT_EQ(attr, nullptr);
}

class ScriptThreadTest : public Script {};

TEST_F(ScriptThreadTest, AScriptFromAnotherThreadRunsOnTheMainThread)
{
    two();
    std::thread worker([this] { script("move a 30 40"); });
    // The worker has ended before the box is looked at, so the unchanged place shows that the
    // message was put off, not that it was still under way.
    worker.join();
    EXPECT_EQ(rect(named("a")).substr(0, 5), "10 10");
    // Runs the work waiting for the main thread; only now does the box move.
    pump();
    EXPECT_EQ(rect(named("a")).substr(0, 5), "30 40");
}

TEST_F(Script, DeleteSendpatchlineAndStackingActOnTheNamedBoxes)
{
    two();
    paste("#P newex 10 200 60 196617 print c;\r");
    object_attr_setsym(&box("obj-3")->b_ob, gensym("varname"), gensym("c"));
    script("connect a 0 b 0");
    // Leaves from outlet 1, unlike the cord to b, so that "a 0 c 0" further down names no cord.
    script("connect a 1 c 0");
    ASSERT_EQ(jpatcher_getlinecount(patcher_), 2);
    // A message to the cord: its attribute.
    script("sendpatchline a 0 b 0 hidden 1");
    EXPECT_EQ(jpatcher_getpatchline(patcher_, named("a"), 0, named("b"), 0)->l_hidden, 1);
    script("sendpatchline a 0 c 0 hidden 1");
    EXPECT_EQ(jpatcher_getpatchline(patcher_, named("a"), 1, named("c"), 0)->l_hidden, 0)
        << "no such cord";
    // Newest first: c b a; the front is the end of the list.
    script("bringtofront a");
    // Boxes further along the list lie nearer the front, so the front is its last place and the
    // back its first.
    EXPECT_EQ(order().back(), "obj-1");
    script("sendtoback a");
    EXPECT_EQ(order().front(), "obj-1");
    EXPECT_TRUE(posts_->texts().empty());
    // (The fake view answers "boxnotify" alone: the cord's notice is
    // refused aloud.)
    btest::FakeView *v = view(patcher_, true);
    script("delete b");
    EXPECT_EQ(named("b"), nullptr);
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 2);
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 1) << "its cord went with it";
    // The view hears of the freed box exactly once.
    EXPECT_EQ(std::count(v->rows->begin(), v->rows->end(), "free obj-2"), 1);
}

} // namespace
