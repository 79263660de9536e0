// The hypertext view: how pieces join into tokens, how tokens wrap into
// lines, hit tests, the viewport's scroll bar, and link clicks with the
// mouse, headless.
#include <gtest/gtest.h>

#include "docs/markup/hypertext.h"
#include "graphics/jgraphics_juce.h"
#include "kiv.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using kiv::docs::HypertextComponent;
using kiv::docs::HypertextLayout;
using kiv::docs::MarkupComponent;

// One face and size serve every test here, so expected widths and heights can be compared between
// tokens without naming pixel values.
juce::Font plain()
{
    return jgraphics_juce_font("Arial", 0, 0, 12);
}

// Differs from plain() in the underline alone, so a different split in the table of cases can only
// come from the underline.
juce::Font underlined()
{
    juce::Font f = plain();
    f.setUnderline(true);
    return f;
}

// The tokens as text, "|" between them.
std::string tokens(const HypertextComponent &v)
{
    // Blanks are tokens too and stay visible in the result: "word| " is a word followed by a token
    // of one blank.
    std::string out;
    const HypertextLayout &l = v.getTextLayout();
    for (int i = 0; i < l.size(); i++)
        out += (i ? "|" : "") + l.token(i).text.toStdString();
    return out;
}

// The press position equals the event position, with one click and no drag, so the event passes
// for a plain left click. The tests hand it straight to the handlers, which is why no display is
// needed.
juce::MouseEvent mouse_at(juce::Component &c, juce::Point<int> p)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> f = p.toFloat();
    return juce::MouseEvent(source, f, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0,
                            &c, &c, juce::Time::getCurrentTime(), f, juce::Time::getCurrentTime(), 1, false);
}

// The middle of a token, in the view's coordinates (border 0).
juce::Point<int> centre_of(const HypertextComponent &v, int token)
{
    // The token must have been laid out, since x and y are read from it. Halving rounds down,
    // which keeps the point inside a token of any width above zero.
    const auto &t = v.getTextLayout().token(token);
    return {t.x + t.width / 2, t.y + t.height / 2};
}

// ------------------------------------------------------------ joining

struct Piece {
    // UTF-8 bytes; the test decodes them with fromUTF8 before appending.
    const char *text;
    bool link = false;
};

struct JoinCase {
    const char *name;
    std::vector<Piece> pieces;
    const char *tokens;
    // Indices into the token list, both inclusive, so an empty link has last = first - 1, such as
    // 2 and 1. The defaults 0 and -1 mean "do not check a link"; an empty link at the very start
    // would look the same and go unchecked.
    int linkFirst = 0, linkLast = -1; // of the last link, when one is appended
};

TEST(HypertextJoinTest, PiecesJoinAsWordsOneBlankApartWithPunctuationStuck)
{
    // In the first case "two" gets a separating blank, the comma gets none, and " three" brings
    // its own, so three blanks and words come out as "one| |two|,| |three". The literal "\xc2\xa0"
    // "b" is in two parts because b is a hexadecimal digit and would be read into the escape.
    const JoinCase cases[] = {
        {"word, word, comma, then blank and word", {{"one"}, {"two"}, {","}, {" three"}}, "one| |two|,| |three"},
        {"a piece of blanks first loses them", {{"  lead"}}, "lead"},
        {"an empty piece after a word is a lone blank", {{"word"}, {""}}, "word| "},
        {"a link's trailing blank goes, the separating blank is the link's", {{"word"}, {"next ", true}},
         "word| |next", 1, 2},
        {"an empty link after a blank holds no token", {{"word "}, {"", true}}, "word| ", 2, 1},
        {"an opening bracket is set off", {{"a"}, {"(b"}}, "a| |(b"},
        {"a closing bracket sticks", {{"a"}, {")b"}}, "a|)b"},
        {"a piece starting with a tab keeps it and gets no blank", {{"a"}, {"\tb"}}, "a|\t|b"},
        {"blanks before punctuation go", {{"a"}, {"  ;b"}}, "a|;b"},
        {"no-break space is part of the word", {{"a\xc2\xa0" "b"}}, "a\xc2\xa0" "b"},
    };
    for (const JoinCase &c : cases) {
        // Joining depends on what was appended before, so each case starts with an empty view.
        HypertextComponent v(nullptr);
        for (const Piece &p : c.pieces) {
            if (p.link)
                v.appendLink(juce::String::fromUTF8(p.text), "h", "t", plain(), juce::Colours::blue);
            else
                v.appendText(juce::String::fromUTF8(p.text), plain(), juce::Colours::black);
        }
        EXPECT_EQ(tokens(v), c.tokens) << c.name;
        if (c.linkLast >= 0 || c.linkFirst > 0) {
            // getLink(0) needs a link to exist, hence the assertion that stops the test rather
            // than an expectation.
            ASSERT_EQ(v.getNumLinks(), 1) << c.name;
            EXPECT_EQ(v.getLink(0).first, c.linkFirst) << c.name;
            EXPECT_EQ(v.getLink(0).last, c.linkLast) << c.name;
        }
    }
}

TEST(HypertextJoinTest, AfterClearLeadingBlanksGoAgain)
{
    // If the view still took "word" for its last piece after clear(), the three blanks would
    // survive as a token in front of "again".
    HypertextComponent v(nullptr);
    v.appendText("word", plain(), juce::Colours::black);
    v.clear();
    v.appendText("   again", plain(), juce::Colours::black);
    EXPECT_EQ(tokens(v), "again");
    EXPECT_EQ(v.getNumLinks(), 0);
}

// ------------------------------------------------------------ splitting

TEST(HypertextSplitTest, TokensSplitAtBlanksBreaksAndWideCharacters)
{
    // The whitespace list runs parallel to the tokens, one flag for each.
    struct Case {
        const char *name, *text;
        bool underline;
        const char *tokens;
        std::vector<bool> whitespace;
    };
    // With U+0100 twice between a and b, each of the two starts a token, but the b after the
    // second one does not and stays with it. A break at the end of a piece has the flag false,
    // while CR LF with text after it has it true, so code that looks for shown text cannot rely on
    // the flag alone.
    const Case cases[] = {
        {"words and blank runs", "ab  cd", false, "ab|  |cd", {false, true, false}},
        {"each U+0100 and above starts a token", "a\xc4\x80\xc4\x80" "b", false, "a|\xc4\x80|\xc4\x80" "b",
         {false, false, false}},
        {"an underlined run is one token", "click me now", true, "click me now", {false}},
        {"a break ending a piece is no white space", "a\r", false, "a|\r", {false, false}},
        {"CR LF is one token", "a\r\nb", false, "a|\r\n|b", {false, true, false}},
    };
    for (const Case &c : cases) {
        // The layout is used without the component, so no joining rule adds or drops blanks and
        // only the splitting is tested.
        HypertextLayout l;
        l.append(juce::String::fromUTF8(c.text), c.underline ? underlined() : plain(), juce::Colours::black);
        std::string got;
        std::vector<bool> ws;
        for (int i = 0; i < l.size(); i++) {
            got += (i ? "|" : "") + l.token(i).text.toStdString();
            ws.push_back(l.token(i).whitespace);
        }
        EXPECT_EQ(got, c.tokens) << c.name;
        EXPECT_EQ(ws, c.whitespace) << c.name;
    }
}

// ------------------------------------------------------------ lines

TEST(HypertextLayoutTest, AnOverWideWordStandsAloneOnItsLine)
{
    // Tokens are numbered with the blanks: 0 is "a", 2 the long word and 4 "b"; 1 and 3 are the
    // blanks between.
    HypertextLayout l;
    l.append("a extraordinarilylongword b", plain(), juce::Colours::black);
    // The width is already known before layout() runs. Half of it as the line width means the word
    // cannot fit on any line, whatever the font measures.
    const int wide = l.token(2).width;
    l.layout(wide / 2, juce::Justification::left);
    EXPECT_EQ(l.token(0).line, 0);
    EXPECT_EQ(l.token(2).line, 1);
    EXPECT_EQ(l.token(2).x, 0);
    EXPECT_EQ(l.token(4).line, 2);
    EXPECT_EQ(l.lineCount(), 3);
    EXPECT_GT(l.width(), wide / 2) << "the word overflows, unbroken";
}

TEST(HypertextLayoutTest, RightAndCentredLinesAlignWithinTheWidest)
{
    for (const int flags : {int(juce::Justification::right), int(juce::Justification::horizontallyCentred)}) {
        HypertextLayout l;
        // Token 1 is the break, which makes "ab" token 2 on the second line.
        l.append("longestword\rab", plain(), juce::Colours::black);
        // Lines align within the widest line and not within the width given. If the wide word took
        // 60 and "ab" 14, the gap would be 46, and "ab" would start at 46 to the right or at 23
        // centred, nowhere near 10000.
        l.layout(10000, juce::Justification(flags));
        const auto &wide = l.token(0), &narrow = l.token(2);
        ASSERT_EQ(narrow.line, 1);
        const int gap = wide.width - narrow.width;
        EXPECT_EQ(wide.x, 0);
        EXPECT_EQ(narrow.x, flags == juce::Justification::right ? gap : gap / 2) << flags;

        // One line is its own widest: at the left whatever the justification.
        HypertextLayout one;
        one.append("alone", plain(), juce::Colours::black);
        one.layout(10000, juce::Justification(flags));
        EXPECT_EQ(one.token(0).x, 0);
    }
}

TEST(HypertextLayoutTest, TwoTrailingBreaksKeepTheEmptyLastLineOneDoesNot)
{
    // One break after "a" ends that line and opens no other, so the height stays that of "a"
    // alone. The second break leaves an empty line, which counts with the full height of a line.
    HypertextComponent none(nullptr), one(nullptr), two(nullptr);
    none.setSize(400, 100);
    one.setSize(400, 100);
    two.setSize(400, 100);
    none.appendText("a", plain(), juce::Colours::black);
    one.appendText("a", plain(), juce::Colours::black);
    one.appendText("\r", plain(), juce::Colours::black);
    two.appendText("a", plain(), juce::Colours::black);
    two.appendText("\r", plain(), juce::Colours::black);
    two.appendText("\r", plain(), juce::Colours::black);
    const int h = none.getTextLayout().height();
    EXPECT_EQ(one.getTextLayout().height(), h);
    EXPECT_EQ(two.getTextLayout().height(), 2 * h);
}

TEST(HypertextLayoutTest, HitTestsFindTheTokenUnderAPointOrNone)
{
    HypertextLayout l;
    l.append("first second", plain(), juce::Colours::black);
    l.layout(10000, juce::Justification::left);
    const auto &a = l.token(0), &blank = l.token(1), &b = l.token(2);
    struct Case {
        int x, y, token;
    };
    // The misses lie to the right of the last token, below the only line, and left of the origin;
    // each must give -1 and not the nearest token.
    const Case cases[] = {
        {a.x + 1, a.y + 1, 0},
        {b.x + b.width / 2, b.y + b.height / 2, 2},
        {blank.x + blank.width / 2, blank.y + 1, 1}, // white space can be hit
        {b.x + b.width + 50, b.y + 1, -1},
        {a.x + 1, a.y + a.height + 5, -1},
        {-3, 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(l.hitTest(c.x, c.y), c.token) << c.x << "," << c.y;
}

TEST(HypertextLayoutTest, TextTallerThanItsViewportRewrapsNarrowerByTheScrollBar)
{
    MarkupComponent m(nullptr, true);
    // Only 40 high, so the single word fits and the sixty words do not.
    m.setSize(200, 40);
    HypertextComponent *v = m.getLayout();
    const int thick = m.getViewport()->getScrollBarThickness();
    v->appendText("short", plain(), juce::Colours::black);
    // Checked before the long text goes in, to show that the bar's room is taken only once it is
    // needed.
    EXPECT_EQ(v->getWidth(), 200);
    juce::String many;
    for (int i = 0; i < 60; i++)
        many << "word" << i << " ";
    v->appendText(many, plain(), juce::Colours::black);
    // The view gives up exactly the bar's thickness, and the text is wrapped again to that width;
    // with a bar of 8 it would be 192. The last check makes sure that no line reaches under the
    // bar.
    EXPECT_EQ(v->getWidth(), 200 - thick);
    EXPECT_GT(v->getHeight(), 40);
    EXPECT_LE(v->getTextLayout().width(), 200 - thick);
}

// ------------------------------------------------------------ the mouse

struct Heard : HypertextComponent::Listener {
    // In the order of the clicks heard, one entry for each call.
    std::vector<std::string> hrefs;
    // Optional; run at the end of linkClicked, where it may even delete the view that is calling.
    std::function<void()> then;
    void linkClicked(HypertextComponent *, juce::String &href) override
    {
        // Recorded before the callback runs, so the href is kept even when the callback destroys
        // the view.
        hrefs.push_back(href.toStdString());
        if (then)
            then();
    }
};

// Two links with a plain word between them.
std::unique_ptr<HypertextComponent> two_links()
{
    // The tokens are 0 "first", 2 "between" and 4 "second", with the separating blanks at 1 and 3.
    // The mouse tests address them by these numbers, so a change to these pieces changes those
    // tests. The second link has an empty title on purpose.
    auto v = std::make_unique<HypertextComponent>(nullptr);
    v->setSize(600, 100);
    v->appendLink("first", "one", "the first", plain(), juce::Colours::blue);
    v->appendText("between", plain(), juce::Colours::black);
    v->appendLink("second", "two", "", plain(), juce::Colours::blue);
    return v;
}

TEST(HypertextMouseTest, OnlyAPressAndReleaseOnOneLinkReports)
{
    struct Case {
        const char *name;
        int press, release; // tokens: 0 first link, 2 plain word, 4 second link
        std::vector<std::string> heard;
    };
    // Only the first case has press and release on the same link. The third and fourth show that
    // neither the press alone nor the release alone decides.
    const Case cases[] = {
        {"press and release on one link", 0, 0, {"one"}},
        {"release on another link", 0, 4, {}},
        {"release outside any link", 0, 2, {}},
        {"press outside, release on a link", 2, 4, {}},
    };
    for (const Case &c : cases) {
        auto v = two_links();
        Heard h;
        v->addLinkListener(&h);
        // Were the listener kept twice, the first case would hear "one" two times.
        v->addLinkListener(&h); // once only
        v->mouseDown(mouse_at(*v, centre_of(*v, c.press)));
        v->mouseUp(mouse_at(*v, centre_of(*v, c.release)));
        EXPECT_EQ(h.hrefs, c.heard) << c.name;
        // The press is forgotten: a release alone reports nothing.
        h.hrefs.clear();
        // Even where the first release was on the link, the second one has no press before it. A
        // press that stayed remembered would report the link again.
        v->mouseUp(mouse_at(*v, centre_of(*v, c.release)));
        EXPECT_TRUE(h.hrefs.empty()) << c.name;
        // h was declared after v and is destroyed first, so it is taken off the view while both
        // still exist.
        v->removeLinkListener(&h);
    }
}

TEST(HypertextMouseTest, TheTooltipIsTheLinksTitleAndAnEmptyTitleSetsNone)
{
    auto v = two_links();
    v->mouseMove(mouse_at(*v, centre_of(*v, 0)));
    EXPECT_EQ(v->getTooltip(), "the first");
    // Coming from a link with a title, the move to one without must clear the old tooltip and not
    // leave it showing.
    v->mouseMove(mouse_at(*v, centre_of(*v, 4)));
    EXPECT_EQ(v->getTooltip(), "");
    v->mouseMove(mouse_at(*v, centre_of(*v, 0)));
    // The same for leaving a link altogether: the plain word must take the tooltip away again.
    v->mouseMove(mouse_at(*v, centre_of(*v, 2)));
    EXPECT_EQ(v->getTooltip(), "");
    // A blank that a link took as its own shows the link's title.
    HypertextComponent w(nullptr);
    w.setSize(600, 100);
    w.appendText("word", plain(), juce::Colours::black);
    w.appendLink("link ", "h", "over the blank", plain(), juce::Colours::blue);
    // Token 1 is the blank between "word" and "link". It belongs to the link, so the hit counts as
    // one on the link.
    w.mouseMove(mouse_at(w, centre_of(w, 1)));
    EXPECT_EQ(w.getTooltip(), "over the blank");
}

TEST(HypertextMouseTest, AListenerThatDeletesTheViewStopsTheOthers)
{
    auto v = two_links();
    // The names give the order of adding. The one added last is called first, so it deletes the
    // view while the other is still waiting for its turn.
    Heard first, last;
    v->addLinkListener(&first);
    v->addLinkListener(&last);
    last.then = [&] { v.reset(); };
    // The unique_ptr is null once the callback has reset it, so the events go through a plain
    // pointer.
    HypertextComponent *raw = v.get();
    raw->mouseDown(mouse_at(*raw, centre_of(*raw, 0)));
    // The view is destroyed inside this call. After a listener returns, mouseUp must find out that
    // the view is gone before it touches a member or calls the next listener.
    raw->mouseUp(mouse_at(*raw, centre_of(*raw, 0)));
    EXPECT_EQ(last.hrefs, std::vector<std::string>{"one"});
    EXPECT_TRUE(first.hrefs.empty());
    EXPECT_EQ(v, nullptr);
}

TEST(HypertextMouseTest, ListenersHearLastAddedFirst)
{
    auto v = two_links();
    // Each listener has its own list of hrefs, which cannot show who came first; this one is
    // shared through the callbacks.
    std::vector<std::string> order;
    Heard a, b;
    a.then = [&] { order.push_back("a"); };
    b.then = [&] { order.push_back("b"); };
    v->addLinkListener(&a);
    v->addLinkListener(&b);
    // Token 4 is the second link; both listeners hear the same click.
    v->mouseDown(mouse_at(*v, centre_of(*v, 4)));
    v->mouseUp(mouse_at(*v, centre_of(*v, 4)));
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
}

} // namespace
