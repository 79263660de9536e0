// The "markup" box in a patcher shown in real patcher views, headless:
// its text messages, attributes, tag definitions, containers per view,
// link routing and the documentation links' allow-list.
#include <gtest/gtest.h>

#include "docs/markup/hypertext.h"
#include "docs/markup/markupbox.h"
#include "kernel/sysmem.h"
#include "kiv.h"
#include "support/canvas_items.h"
#include "support/gui_harness.h"
#include "support/kernel_fixture.h"
#include "support/view_fixture.h"

#include <string>
#include <vector>

namespace {

using kiv::docs::HypertextComponent;
using kiv::docs::MarkupComponent;

// The same text gives the same symbol each time, so symbols can be compared as pointers and a
// receiver bound through one is found by the box.
symbol *S(const char *s)
{
    return gensym(s);
}

// ------------------------------------------------ a recorder of messages

struct Rec {
    // The kernel's header has to come first, since the kernel handles a Rec through a pointer to
    // an object.
    object ob;
};
// Made by the first call of recorder() and kept for the whole run, as the class is registered only
// once.
kivclass *s_rec = nullptr;
std::vector<std::string> &heard()
{
    // One list for all recorders: an entry does not say which of them heard it, so the tests tell
    // them apart by the wording and clear the list between cases.
    static std::vector<std::string> h;
    return h;
}

std::string line_of(symbol *s, long ac, atom *av)
{
    // The selector and the arguments with blanks between them, so "go" with 1 and 2 reads "go 1
    // 2". Atoms of another type show as "?", which makes an unexpected one fail the comparison.
    std::string out = s ? s->name : "";
    for (long i = 0; i < ac; i++) {
        out += " ";
        switch (atom_gettype(av + i)) {
        case A_LONG: out += std::to_string(atom_getlong(av + i)); break;
        case A_FLOAT: out += std::to_string(atom_getfloat(av + i)); break;
        case A_SYM: out += atom_getsym(av + i)->name; break;
        case A_SEMI: out += ";"; break;
        default: out += "?";
        }
    }
    return out;
}

void rec_anything(Rec *, symbol *s, long ac, atom *av)
{
    // Stands behind "list" as well as "anything", so the selector is the only mark of how a
    // message arrived, as in "list 1 2 3" or "int 5".
    heard().push_back(line_of(s, ac, av));
}
void rec_bang(Rec *)
{
    heard().push_back("bang");
}
void rec_href(Rec *, const char *href)
{
    // Gets the href as one C string, before any splitting into atoms; the word in front tells it
    // from a message out of the outlet.
    heard().push_back(std::string("href ") + href);
}
void rec_atoms(Rec *, long ac, atom *av)
{
    // The selector "atoms" is added here, which sets a call to the listener apart from the same
    // atoms sent through the outlet.
    heard().push_back(line_of(S("atoms"), ac, av));
}

object *recorder()
{
    // A second recorder takes the class that is there already.
    if (!s_rec) {
        s_rec = class_new("kivtestmarkuprec", nullptr, nullptr, sizeof(Rec), nullptr, 0);
        class_addmethod(s_rec, kivtest::M(rec_anything), "anything", A_GIMME, 0);
        class_addmethod(s_rec, kivtest::M(rec_anything), "list", A_GIMME, 0);
        class_addmethod(s_rec, kivtest::M(rec_bang), "bang", 0);
        // This one and the next are called directly by the listener code with C arguments, so they
        // are registered without argument types that a message could be checked against.
        class_addmethod(s_rec, kivtest::M(rec_href), "href", A_CANT, 0);
        class_addmethod(s_rec, kivtest::M(rec_atoms), "atoms", A_CANT, 0);
        class_register(S("nobox"), s_rec);
    }
    // The caller owns the new object and frees it.
    return object_alloc(s_rec);
}

// ------------------------------------------------------------ fixture

class MarkupBoxTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        // The patcher and the view come from the base class and have to exist before the box is
        // put into them.
        RealViewTest::SetUp();
        ASSERT_EQ(markup_initclass(), 0);
        // The list outlives each test, so whatever an earlier one left has to go first.
        heard().clear();
        box_ = newobject_sprintf(&p_->p_ob, "@kivclass markup @patching_rect 10 10 300 150");
        ASSERT_NE(box_, nullptr);
        rec_ = recorder();
        // From here on, everything the box sends out of its outlet lands in heard().
        outlet_add(outlet_nth(box_, 0), rec_);
    }
    void TearDown() override
    {
        // The recorder is freed after the base class has cleaned up, because the box's outlet
        // points to it until then.
        RealViewTest::TearDown();
        object_free(rec_);
        heard().clear();
    }

    // Without an argument it asks for the fixture's own view. The result can be null, which
    // shown() checks for.
    MarkupComponent *container(object *view = nullptr) { return kiv::docs::markup_component(box_, view ? view : view_); }

    // The shown words of the view's container, blank-separated.
    std::string shown(object *view = nullptr)
    {
        MarkupComponent *c = container(view);
        // A word of its own, so that a missing container is not mistaken for an empty text.
        if (!c)
            return "<no container>";
        const auto &l = c->getLayout()->getTextLayout();
        std::string out;
        for (int i = 0; i < l.size(); i++)
            if (!l.token(i).whitespace && l.token(i).text.trim().isNotEmpty())
                out += (out.empty() ? "" : " ") + l.token(i).text.toStdString();
        return out;
    }

    std::string text()
    {
        long n = 0;
        char *t = nullptr;
        object_method(box_, S("getattrtext"), S("text"), nullptr, nullptr, &n, &t);
        std::string out = t ? t : "<none>";
        if (t)
            sysmem_freeptr(t);
        return out;
    }

    void send(const char *msg, const char *args = "")
    {
        long ac = 0;
        atom *av = nullptr;
        // Splits the string the way a typed message is split: "o \"object %s\" 1 0 0 1" gives six
        // atoms, the quoted part being one. Without arguments the array can stay null, hence the
        // test before freeing.
        atom_setparse(&ac, &av, args);
        typedmess(box_, S(msg), short(ac), av);
        if (av)
            sysmem_freeptr(av);
    }

    // The text as one symbol, as the inspector sets it.
    void set_text(const char *t)
    {
        // Nothing is split here, so quotes, semicolons and blanks reach the box just as they were
        // written; send() could not promise that.
        atom a;
        atom_setsym(&a, S(t));
        object_attr_setvalueof(box_, S("text"), 1, &a);
    }

    // Goes straight to the box and leaves the view out, so the routing of links is tested without
    // tokens or a mouse.
    void click(const char *href) { object_method(box_, S("action"), const_cast<char *>(href)); }

    object *box_ = nullptr;
    // Freed by this fixture itself, after the box's outlet is done with it.
    object *rec_ = nullptr;
};

TEST_F(MarkupBoxTest, TextMessagesSetAppendAndPrepend)
{
    ASSERT_NE(container(), nullptr);
    send("set", "hello <b>world</b>");
    EXPECT_EQ(text(), "hello <b>world</b>");
    EXPECT_EQ(shown(), "hello world");

    // Without arguments "set" empties the text, which is the starting point for the next step.
    send("set");
    EXPECT_EQ(text(), "");
    EXPECT_EQ(shown(), "");

    send("prepend", "first");
    EXPECT_EQ(text(), "first") << "no trailing blank after an empty text";
    send("append", "last");
    EXPECT_EQ(text(), "first last");
    send("prepend", "zero");
    EXPECT_EQ(text(), "zero first last");
    EXPECT_EQ(shown(), "zero first last");
    send("append");
    EXPECT_EQ(text(), "zero first last") << "nothing to append changes nothing";

    // A box that never had a text: append starts with a blank, not shown.
    object *other = newobject_sprintf(&p_->p_ob, "@kivclass markup @patching_rect 10 200 100 100");
    ASSERT_NE(other, nullptr);
    // On a box without any text this must leave no trace: the word appended next gets one blank in
    // front of it and not two.
    typedmess(other, S("append"), 0, nullptr);
    atom a;
    atom_setsym(&a, S("word"));
    typedmess(other, S("append"), 1, &a);
    long n = 0;
    char *t = nullptr;
    object_method(other, S("getattrtext"), S("text"), nullptr, nullptr, &n, &t);
    EXPECT_STREQ(t, " word");
    // One blank and four letters; the length does not count the terminating zero.
    EXPECT_EQ(n, 5);
    sysmem_freeptr(t);
    MarkupComponent *oc = kiv::docs::markup_component(other, view_);
    ASSERT_NE(oc, nullptr);
    // The stored text keeps its blank, but the view drops blanks at the very start, so the first
    // token is the word.
    EXPECT_EQ(oc->getLayout()->getTextLayout().token(0).text, "word");
}

TEST_F(MarkupBoxTest, PaintedAttributesLayTheTextOutAgainAtOnce)
{
    set_text("<a href=\"x\">link</a> plain");
    // Looks the token up anew at each call and returns a copy. A reference kept across a change of
    // attribute could point into a layout that has been rebuilt.
    const auto token0 = [&] { return container()->getLayout()->getTextLayout().token(0); };
    EXPECT_FALSE(token0().font.isBold());
    object_attr_setlong(box_, S("linkbold"), 1);
    EXPECT_TRUE(token0().font.isBold());
    atom rgba[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(rgba + i, i == 0 || i == 3 ? 1.0 : 0.0);
    object_attr_setvalueof(box_, S("linkcolor"), 4, rgba);
    EXPECT_EQ(token0().colour, juce::Colours::red);
    object_attr_setlong(box_, S("justification"), 2);
    // The number is used directly as JUCE's justification flags, where 2 means right.
    EXPECT_EQ(container()->getLayout()->getJustification().getFlags(), 2);
    object_attr_setlong(box_, S("border"), 7);
    EXPECT_EQ(container()->getBorderSize(), 7);
}

TEST_F(MarkupBoxTest, ClicksGoOutTheOutletToReceiversOrToTheListener)
{
    object *target = recorder();
    symbol *name = S("kivtestmarkuptarget");
    // The receiver is found through its symbol, so whatever was bound there before is kept and put
    // back at the end.
    object *saved = static_cast<object *>(name->thing);
    name->thing = target;
    struct Case {
        const char *name;
        long preservehref;
        bool listener;
        const char *href;
        std::vector<std::string> heard;
    };
    // The leading semicolon turns a link into a message for a named receiver: the name follows,
    // then the selector. A number in place of the selector is sent as "int". Without a semicolon
    // the atoms go out of the outlet, with "list" in front when they begin with a number.
    const Case cases[] = {
        {"a semicolon link sends to the named receiver", 0, false, "; kivtestmarkuptarget bang", {"bang"}},
        {"with arguments", 0, false, "; kivtestmarkuptarget go 1 2", {"go 1 2"}},
        {"a number after the name", 0, false, "; kivtestmarkuptarget 5", {"int 5"}},
        {"an unbound receiver: nothing", 0, false, "; kivtestnobodyhere bang", {}},
        {"too few atoms: nothing", 0, false, "; kivtestmarkuptarget", {}},
        {"three integers go out as a list", 0, false, "1 2 3", {"list 1 2 3"}},
        {"a word goes out as a message", 0, false, "open page", {"open page"}},
        {"an empty href: nothing", 0, false, "", {}},
        {"preservehref: the whole href as one selector", 1, false, "a b c", {"a b c"}},
        {"a listener hears the atoms", 0, true, "open page", {"atoms open page"}},
        {"a listener hears the href with preservehref", 1, true, "a b c", {"href a b c"}},
        {"semicolon links still reach receivers with a listener", 0, true, "; kivtestmarkuptarget bang", {"bang"}},
    };
    for (const Case &c : cases) {
        heard().clear();
        object_attr_setlong(box_, S("preservehref"), c.preservehref);
        // Set in every round, to null where the case has no listener, so the one from an earlier
        // case does not stay.
        object_attr_setobj(box_, S("listener"), c.listener ? rec_ : nullptr);
        // Names the method to call on the listener, and it has to fit what is passed: the whole
        // string with preservehref, the parsed atoms without. It plays no part while there is no
        // listener.
        object_attr_setsym(box_, S("listenermessage"), c.preservehref ? S("href") : S("atoms"));
        click(c.href);
        // All recorders write to one list, so equality also shows that a link went to one place
        // only; a second receiver would add a line.
        EXPECT_EQ(heard(), c.heard) << c.name;
    }
    // Unbound before the target is freed, so the symbol never points to a dead object.
    name->thing = saved;
    object_free(target);
}

TEST_F(MarkupBoxTest, ALinkClickedInTheViewReachesTheOutlet)
{
    set_text("see <a href=\"1 2 3\">numbers</a>");
    HypertextComponent *h = container()->getLayout();
    ASSERT_EQ(h->getNumLinks(), 1);
    const auto &t = h->getTextLayout().token(h->getLink(0).last);
    // A copy, because linkClicked takes the href by a reference it may change.
    juce::String href = h->getLink(0).href;
    // The container is the view's listener: its click is the box's "action".
    container()->linkClicked(h, href);
    EXPECT_EQ(heard(), std::vector<std::string>{"list 1 2 3"});
    EXPECT_GT(t.width, 0);
}

TEST_F(MarkupBoxTest, TagsDefinedTwiceKeepTheSecondAndUndefinedOnesArePlain)
{
    send("define_element", "o \"first %s\" 1 0 0 1");
    // Had the first definition stayed, the link below would read "first cycle".
    send("define_element", "o \"object %s\" 1 0 0 1 #ff0000");
    send("set", "a <o>cycle</o>");
    HypertextComponent *h = container()->getLayout();
    ASSERT_EQ(h->getNumLinks(), 1);
    EXPECT_EQ(h->getLink(0).href, "object cycle");
    send("undefine_element", "o");
    // Removing a tag that was never defined has to leave everything as it is.
    send("undefine_element", "never");
    // The text is set once more after the tags have changed, so that it is read with the new
    // table.
    send("set", "a <o>cycle</o>");
    EXPECT_EQ(container()->getLayout()->getNumLinks(), 0);
    EXPECT_EQ(shown(), "a cycle");

    kivtest::PostRecorder posts;
    // Tag, format and four flags are needed, and only the colour can be left out. This gives five
    // atoms, one too few.
    send("define_element", "o fmt 1 0 0");
    ASSERT_EQ(posts.texts().size(), 1u);
    EXPECT_EQ(posts.texts()[0], "not enough arguments for define_element");
}

TEST_F(MarkupBoxTest, AParseErrorIsReportedAndWhatCameBeforeStays)
{
    // Made before the text is sent, because only what is posted during its lifetime is collected.
    kivtest::PostRecorder posts;
    send("set", "good <b>open");
    const std::vector<std::string> texts = posts.texts();
    ASSERT_EQ(texts.size(), 2u);
    // rfind from position 0 asks whether the line starts with these words; what follows is the XML
    // reader's own wording.
    EXPECT_EQ(texts[0].rfind("parsing error at line 1: ", 0), 0u) << texts[0];
    // The text is reported with the wrapper element that gives it the single root XML asks for, so
    // the user sees more than was typed.
    EXPECT_EQ(texts[1], "text: <foo>good <b>open</foo>");
    EXPECT_EQ(shown(), "good");
}

TEST_F(MarkupBoxTest, EveryViewOfThePatcherShowsTheTextAndAFreedViewIsForgotten)
{
    object *second = kivtest::real_view_new(p_);
    ASSERT_NE(second, nullptr);
    // The fixture's view counts too, so the box has a container in each of the two.
    EXPECT_EQ(kiv::docs::markup_viewcount(box_), 2);
    send("set", "in both");
    EXPECT_EQ(shown(), "in both");
    EXPECT_EQ(shown(second), "in both");
    send("set", "changed");
    EXPECT_EQ(shown(second), "changed");

    object_free(second);
    // Work that freeing the view has left for the message loop is done before the containers are
    // counted.
    guitest::pump_pending();
    EXPECT_EQ(kiv::docs::markup_viewcount(box_), 1);
    // Sets a text while only one of the two views remains; the box must not reach for the
    // container that went with the other.
    send("set", "after the view went");
    EXPECT_EQ(shown(), "after the view went");
}

TEST_F(MarkupBoxTest, NoViewportShowsTheTextWithoutScrollBars)
{
    // The attribute is given as the box is made, before its container is asked for.
    object *plain = newobject_sprintf(&p_->p_ob, "@kivclass markup @noviewport 1 @patching_rect 10 200 60 20");
    ASSERT_NE(plain, nullptr);
    MarkupComponent *c = kiv::docs::markup_component(plain, view_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getViewport(), nullptr);
    ASSERT_NE(container(), nullptr);
    // The fixture's box was made without the attribute and shows the default, which is a viewport.
    EXPECT_NE(container()->getViewport(), nullptr);
}

TEST_F(MarkupBoxTest, TheTextIsSavedAndReadBackWithThePatcher)
{
    // Quotes have to be escaped in JSON, and the semicolon and blanks would fall apart if the text
    // were saved as atoms, so this text checks both.
    set_text("saved <i>text</i> with \"quotes\" and <a href=\"; r bang\">a link</a>");
    const std::string before = text();
    _dictionary *d = dictionary_new();
    // The way round is box, dictionary, JSON text, dictionary again, and a new box made from that.
    jbox_appendtodictionary(reinterpret_cast<_jbox *>(box_), reinterpret_cast<object *>(d));
    char **json = nullptr;
    ASSERT_EQ(dictionary_serializeblob(d, &json), 0);
    object_free(d);
    const std::string saved = *json;
    // The JSON comes back as a handle, so it is copied first and released by the matching call.
    sysmem_freehandle(json);
    _dictionary *read = dictionary_fromjson(saved.c_str());
    ASSERT_NE(read, nullptr) << saved;
    _dictionary *wrapper = dictionary_new();
    // A box is read from the "box" entry of a dictionary, so the one from the JSON is put into
    // another. From here it belongs to the wrapper and is not freed by itself.
    dictionary_appenddictionary(wrapper, S("box"), reinterpret_cast<object *>(read));
    object *again = newobject_fromdictionary(&p_->p_ob, wrapper);
    object_free(wrapper);
    ASSERT_NE(again, nullptr) << saved;
    long n = 0;
    char *t = nullptr;
    object_method(again, S("getattrtext"), S("text"), nullptr, nullptr, &n, &t);
    ASSERT_NE(t, nullptr);
    // Compared with the text read from the first box and not with the literal, so the test is
    // about saving alone.
    EXPECT_EQ(std::string(t), before);
    sysmem_freeptr(t);
    MarkupComponent *c = kiv::docs::markup_component(again, view_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getLayout()->getTextLayout().size() > 0, true);
}

TEST_F(MarkupBoxTest, DocumentationLinksPassOnlyTheAllowList)
{
    // A stand-in application object that records what it is sent.
    symbol *kiv = S("kiv");
    object *saved = static_cast<object *>(kiv->thing);
    object *app = recorder();
    kiv->thing = app;
    object *target = recorder();
    symbol *name = S("kivtestdoctarget");
    // Bound to a real object so that a semicolon link which got through would be heard as "bang".
    name->thing = target;
    // Switched on by a call from C++, the only way used here; the end of the test shows that a
    // message does not change it.
    markup_setdoclinks(box_, 1);
    struct Case {
        const char *href;
        std::vector<std::string> app;
        bool refused;
    };
    // A web address becomes "launchbrowser" with the address as its argument. The other accepted
    // links are a known word with one plain name: a path, a bare "..", a further argument or a
    // semicolon in front is enough for a refusal, and so is an empty link.
    const Case cases[] = {
        {"https://example.org/page", {"launchbrowser https://example.org/page"}, false},
        {"http://example.org", {"launchbrowser http://example.org"}, false},
        {"file:///etc/passwd", {}, true},
        {"javascript:alert(1)", {}, true},
        {"; kivtestdoctarget bang", {}, true},
        {"showdoc ../x", {}, true},
        {"showdoc /etc/passwd", {}, true},
        {"showdoc ..", {}, true},
        {"showdoc intro.kivpage", {"showdoc intro.kivpage"}, false},
        {"opendoc intro.kivpage extra", {}, true},
        {"openlesson basics", {"openlesson basics"}, false},
        {"showtour welcome", {"showtour welcome"}, false},
        {"quit", {}, true},
        {"", {}, true},
    };
    for (const Case &c : cases) {
        heard().clear();
        // Made anew in each round, so the posts of one link are not counted for the next.
        kivtest::PostRecorder posts;
        click(c.href);
        // The box's outlet ends in the same list, so this also shows that nothing went out there.
        EXPECT_EQ(heard(), c.app) << c.href;
        const std::vector<std::string> texts = posts.texts();
        if (c.refused) {
            ASSERT_EQ(texts.size(), 1u) << c.href;
            EXPECT_EQ(texts[0], std::string("documentation link refused: ") + c.href);
        } else {
            EXPECT_TRUE(texts.empty()) << c.href;
        }
    }
    // With a listener every link but a web address goes to it.
    heard().clear();
    object_attr_setobj(box_, S("listener"), rec_);
    object_attr_setsym(box_, S("listenermessage"), S("atoms"));
    click("; kivtestdoctarget bang");
    click("https://example.org");
    // The semicolon link arrives as atoms, semicolon included, and is not carried out: there is no
    // "bang" from the bound target. The web address goes to the application although a listener is
    // set.
    EXPECT_EQ(heard(), (std::vector<std::string>{"atoms ; kivtestdoctarget bang", "launchbrowser https://example.org"}));
    // Not settable by a message.
    atom off;
    atom_setlong(&off, 0);
    // Tries to switch the restriction off from the patcher's side.
    typedmess(box_, S("doclinks"), 1, &off);
    // The listener would take the link before the allow-list is asked, so it is removed for the
    // last click.
    object_attr_setobj(box_, S("listener"), nullptr);
    heard().clear();
    click("; kivtestdoctarget bang");
    // Had the message worked, the link would have reached the target and "bang" would be here.
    EXPECT_TRUE(heard().empty());
    // Both symbols let go of the recorders before these are freed.
    name->thing = nullptr;
    kiv->thing = saved;
    object_free(app);
    object_free(target);
}

} // namespace

namespace {

// A user places one by typing its name into an object box.
TEST_F(MarkupBoxTest, TypingMarkupIntoAnObjectBoxMakesAMarkupBox)
{
    object *b = newobject_sprintf(&p_->p_ob, "@kivclass newobj @text markup @patching_rect 10 300 100 40");
    ASSERT_NE(b, nullptr);
    // The new object has the class "markup" and not "newobj", so the typed name replaced the
    // object box by the real one.
    EXPECT_EQ(object_classname(b), S("markup"));
    EXPECT_NE(kiv::docs::markup_component(b, view_), nullptr);
}

} // namespace
