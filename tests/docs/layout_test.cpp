// The mark-up reader: texts to styled runs and links in a headless view,
// its colour strings and escaping, and its guards against hostile pages.
#include <gtest/gtest.h>

#include "data/hashtab.h"
#include "docs/markup/hypertext.h"
#include "docs/markup/layout.h"
#include "graphics/jgraphics_juce.h"
#include "kiv.h"
#include "support/kernel_fixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using kiv::docs::HypertextComponent;
using kiv::docs::LayoutStyle;
using kiv::docs::MarkupComponent;

std::string hex(juce::Colour c)
{
    // The argument false leaves the alpha out, so the result has six digits, such as "112233", and
    // transparency is not compared.
    return c.toDisplayString(false).toLowerCase().toStdString();
}

// Each token that shows, as text/flags#colour@href: b bold, i italic, u
// underlined; the colour only when the token has its own; the href only
// inside a link.
std::string runs(MarkupComponent &m)
{
    // Styles are read from the finished tokens and not from the parser, so the string shows what
    // the view would paint. A bold underlined x in blue inside a link to h reads "x/bu#0000ff@h".
    HypertextComponent &v = *m.getLayout();
    const auto &l = v.getTextLayout();
    std::string out;
    for (int i = 0; i < l.size(); i++) {
        const auto &t = l.token(i);
        // A line break that ends a piece is not flagged as white space, so the trimmed text is
        // looked at as well; otherwise breaks would show up as runs.
        if (t.whitespace || t.text.trim().isEmpty())
            continue;
        std::string s = t.text.toStdString();
        std::string flags;
        if (t.font.isBold())
            flags += "b";
        if (t.font.isItalic())
            flags += "i";
        if (t.font.isUnderlined())
            flags += "u";
        if (!flags.empty())
            s += "/" + flags;
        if (t.hasColour)
            s += "#" + hex(t.colour);
        // The range of a link includes both ends. A token within no range gets no "@", which is
        // how plain text is told from a link of the same colour.
        for (int k = 0; k < v.getNumLinks(); k++)
            if (v.getLink(k).first <= i && i <= v.getLink(k).last)
                s += "@" + v.getLink(k).href.toStdString();
        out += (out.empty() ? "" : " ") + s;
    }
    return out;
}

class MarkupReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Symbols, the hashtab and the elements all come from the kernel, so it has to run before
        // anything below.
        kivtest::start_kernel();
        ASSERT_EQ(layout_initclass(), 0);
        view_ = std::make_unique<MarkupComponent>(nullptr, false);
        view_->setSize(2000, 400);
        style_.fontname = gensym("Arial");
        style_.fontsize = 12;
        // Whole bytes divided by 255, so that the colour reads back exactly as 112233 in the
        // expected runs.
        style_.textcolor = {0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 1};
        style_.linkcolor = {0, 0, 1, 1};
        elements_ = hashtab_new(0);
        // The elements are plain memory blocks and not kernel objects, and the table has to be
        // told so before it holds any.
        hashtab_flags(elements_, HASHTAB_FLAG_MEMORY);
    }
    void TearDown() override { object_free(elements_); }

    void define(const char *tag, const char *format, long islink, long bold, long italic, long underline,
                const char *colour = nullptr)
    {
        // All four components at zero mean "no colour of its own". Reading a colour string sets
        // alpha to 1, so even black given as a string counts as a colour.
        _jrgba c{0, 0, 0, 0};
        if (colour)
            layout_hexcolorstring2jrgba(colour, &c);
        // The tag is both the key of the table and the name inside the element. The key is stored
        // as written, capitals included.
        hashtab_store(elements_, gensym(tag), element_new(gensym(tag), gensym(format), islink, bold, italic,
                                                          underline, &c));
    }

    long parse(const std::string &text)
    {
        // Both results are cleared first, so a value seen after the call was put there by this
        // call and not by an earlier case.
        errline_ = 0;
        error_.clear();
        // Gives 1 for a text read to its end and 0 for one that stopped at an error. The view is
        // used again from case to case, and each call replaces what it showed.
        return kiv::docs::layout_run(view_.get(), text.c_str(), elements_, style_, &errline_, &error_);
    }

    std::unique_ptr<MarkupComponent> view_;
    LayoutStyle style_;
    // Owned by the fixture and freed in TearDown.
    _hashtab *elements_ = nullptr;
    // Lines are counted from 1, so 0 after a call means that no error line was set.
    long errline_ = 0;
    std::string error_;
};

TEST_F(MarkupReaderTest, TextsBecomeRunsOfTheirStylesAndLinks)
{
    define("o", "object %s", 1, 0, 0, 1);
    define("em", "unused %s", 0, 1, 0, 0, "#00ff00");
    define("plainlink", "go %s", 1, 0, 0, 0);
    define("note", "", 0, 0, 1, 0);
    // Tag names are made lower-case as they are read, so a text can only ask for "qq" and never
    // finds this key.
    define("Qq", "", 0, 1, 0, 0);
    struct Case {
        const char *name, *text, *runs;
    };
    // The message link shows how its href is built: the word "link", then each attribute name and
    // value with a blank after it, hence the blank before the closing quote. The numeric
    // references are decimal, leading zeros and all: 60 is "<" and 38 is "&".
    const Case cases[] = {
        {"text without tags is one plain run", "plain words here",
         "plain#112233 words#112233 here#112233"},
        {"an empty text shows nothing", "", ""},
        {"bold does not make a link bold, italic does", "<a href=\"h\"><b>x</b></a> <i><a href=\"g\">y</a></i>",
         "x/u#0000ff@h y/iu#0000ff@g"},
        {"a colour of other than six hexadecimal digits is black",
         "<font color=\"#12345\">a</font> <font color=\"#gg0000\">b</font> <font color=\"00FF00\">c</font>",
         "a#000000 b#000000 c#00ff00"},
        {"a message link reports its attributes, quoting a value with a blank",
         "<link name=\"x\" tip=\"a b\">go</link>", "go/u#0000ff@link name x tip \"a b\" "},
        {"upper-case tags are lower-case ones", "<B>x</B> <A HREF=\"h\">y</A>", "x/b#112233 y/u#0000ff@h"},
        {"a client tag with capitals is never recognised", "<qq>z</qq>", "z#112233"},
        {"a defined link puts the text in its format", "<o>cycle</o>", "cycle/u#0000ff@object cycle"},
        {"a defined link without underline is plain", "<plainlink>there</plainlink>", "there#0000ff@go there"},
        {"a defined element that is no link has its colour", "<em>hey</em>", "hey/b#00ff00"},
        {"a defined element without colour has the link colour", "<note>n</note>", "n/i#0000ff"},
        {"running text broken in the source keeps a blank", "one\ntwo", "one#112233 two#112233"},
        {"a line break is a token of its own", "a<br/>b", "a#112233 b#112233"},
        {"unknown tags are ignored, their text stays", "<span class=\"x\">in</span> out",
         "in#112233 out#112233"},
        {"escaped text reads back as itself", "a &#0060; b &#0038; c", "a#112233 <#112233 b#112233 &#112233 c#112233"},
        {"the five predefined entities", "&lt;&gt;&amp;&quot;&apos;", "<>&\"'#112233"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.text), 1) << c.name << ": " << error_;
        EXPECT_EQ(runs(*view_), c.runs) << c.name;
    }
}

TEST_F(MarkupReaderTest, NestedFontsTakeTheInnermostFaceSizeAndColourEachAlone)
{
    // Three fonts are opened and four closed before the e, so the last closing tag has no partner
    // and the whole call gives 0.
    ASSERT_EQ(parse("<font face=\"Courier New\" size=\"20\" color=\"#ff0000\">a<font size=\"30\">b"
                    "<font color=\"#00ff00\">c</font></font></font>d</font>e"),
              0)
        << "one closing tag too many";
    ASSERT_EQ(parse("<font face=\"Courier New\" size=\"20\" color=\"#ff0000\">a<font size=\"30\">b"
                    "<font color=\"#00ff00\">c</font></font></font>d"),
              1)
        << error_;
    const auto &l = view_->getLayout()->getTextLayout();
    // Heights are worked out with the same font function and rounded to whole pixels, so the test
    // holds whichever fonts the machine has.
    auto height = [](const char *face, double size) {
        return juce::roundToInt(jgraphics_juce_font(face, 0, 0, size).getHeight());
    };
    std::vector<std::string> texts;
    std::vector<int> heights;
    std::vector<std::string> colours;
    for (int i = 0; i < l.size(); i++) {
        if (l.token(i).whitespace)
            continue;
        texts.push_back(l.token(i).text.toStdString());
        heights.push_back(l.token(i).height);
        colours.push_back(hex(l.token(i).colour));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "d"}));
    // Here b changes the size alone and keeps Courier New and red from the outer font, c changes
    // the colour alone and keeps 30, and d is back at the style given by the caller.
    EXPECT_EQ(heights, (std::vector<int>{height("Courier New", 20), height("Courier New", 30),
                                         height("Courier New", 30), height("Arial", 12)}));
    EXPECT_EQ(colours, (std::vector<std::string>{"ff0000", "ff0000", "00ff00", "112233"}));
}

TEST_F(MarkupReaderTest, LinksDoNotNestAnInnerOneEndsTheOuter)
{
    define("o", "object %s", 1, 0, 0, 1);
    // The inner link ends the outer one for good, so "three" is plain although the outer closing
    // tag comes after it. The defined link behaves the same way: it keeps x in its format, and y
    // belongs to the inner href.
    ASSERT_EQ(parse("<a href=\"outer\">one <a href=\"inner\">two</a> three</a> <o>x<a href=\"h\">y</a></o>"), 1)
        << error_;
    EXPECT_EQ(runs(*view_), "one/u#0000ff@outer two/u#0000ff@inner three#112233 x/u#0000ff@object x y/u#0000ff@h");
}

TEST_F(MarkupReaderTest, ABadTextStopsWhereItIsWrongAndKeepsWhatCameBefore)
{
    struct Case {
        const char *name, *text, *shown;
        long line;
        const char *error; // empty: the XML reader's own words
    };
    const Case cases[] = {
        {"a tag left open", "kept <b>bold", "kept#112233", 1, ""},
        {"a bare ampersand", "first\nsecond & third", "", 2, ""},
        {"an entity that is not predefined", "<b>x</b> &nbsp;", "x/b#112233", 1, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.text), 0) << c.name;
        EXPECT_EQ(runs(*view_), c.shown) << c.name;
        EXPECT_EQ(errline_, c.line) << c.name;
        // The wording belongs to the XML reader and may change, so only its presence is checked.
        EXPECT_FALSE(error_.empty()) << c.name;
    }
}

TEST_F(MarkupReaderTest, HostilePagesAreRefusedWithoutReadingMore)
{
    // The first text closes all its tags, so depth is its only fault. The second never closes one,
    // and must still be reported as too deep: the reader stops at the limit and does not go on to
    // find the tags open.
    std::string deep300, deep100k;
    for (int i = 0; i < 300; i++)
        deep300 += "<font size=\"13\">";
    deep300 += "x";
    for (int i = 0; i < 300; i++)
        deep300 += "</font>";
    for (int i = 0; i < 100000; i++)
        deep100k += "<b>";
    struct Case {
        const char *name;
        std::string text;
        const char *error;
    };
    const Case cases[] = {
        {"a DOCTYPE with an internal entity", "<!DOCTYPE x [<!ENTITY e \"boom\">]>&e;", "DOCTYPE not allowed"},
        {"a parameter entity", "<!DOCTYPE x [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]>&e;", "DOCTYPE not allowed"},
        {"an external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>&e;",
         "DOCTYPE not allowed"},
        {"a DOCTYPE after text", "text\n<!DOCTYPE x>", "DOCTYPE not allowed"},
        {"300 nested elements", deep300, "nested too deeply"},
        {"100,000 nested elements", deep100k, "nested too deeply"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.text), 0) << c.name;
        EXPECT_EQ(error_, c.error) << c.name;
        // Seeing "boom" would mean that the internal entity had been expanded.
        EXPECT_EQ(runs(*view_).find("boom"), std::string::npos) << c.name;
        // Seeing "root" would mean that the file named by the external entity had been read.
        EXPECT_EQ(runs(*view_).find("root"), std::string::npos) << c.name;
    }
    // An entity reference without any declaration is an error, not a fetch.
    EXPECT_EQ(parse("&e;"), 0);
    EXPECT_FALSE(error_.empty());
    // 255 levels inside the wrapper are still read.
    std::string deep255;
    // The wrapper itself uses one level of LAYOUT_MAX_DEPTH, so this is the deepest text that
    // still passes.
    for (int i = 0; i < LAYOUT_MAX_DEPTH - 1; i++)
        deep255 += "<i>";
    deep255 += "ok";
    for (int i = 0; i < LAYOUT_MAX_DEPTH - 1; i++)
        deep255 += "</i>";
    EXPECT_EQ(parse(deep255), 1) << error_;
    EXPECT_EQ(runs(*view_), "ok/i#112233");
}

TEST_F(MarkupReaderTest, ALongParagraphIsShownWholeAndLongLinksAreCutAtACharacter)
{
    // About 2 MB of running text in one paragraph.
    std::string word(63, 'w');
    std::string text;
    size_t words = 0;
    while (text.size() < 2 * 1024 * 1024) {
        // The running number makes each word different, and there is no tag anywhere, so the
        // parser has to carry the whole text as one run.
        text += word + std::to_string(words++) + " ";
    }
    ASSERT_EQ(parse(text), 1) << error_;
    const auto &l = view_->getLayout()->getTextLayout();
    // The count finds words that were lost or split, and the bytes find words that were cut short.
    size_t shown = 0, letters = 0;
    for (int i = 0; i < l.size(); i++)
        if (!l.token(i).whitespace) {
            shown++;
            letters += size_t(l.token(i).text.getNumBytesAsUTF8());
        }
    EXPECT_EQ(shown, words);
    size_t expected = 0;
    // Each comparison adds 1 for a character other than a blank; the text is ASCII, so characters
    // and bytes agree.
    for (char ch : text)
        expected += ch != ' ';
    EXPECT_EQ(letters, expected);

    // A link's text and href keep 2,047 bytes, never half a character.
    std::string euros;
    // Makes 3,000 bytes, well over the limit.
    for (int i = 0; i < 1000; i++)
        euros += "\xe2\x82\xac"; // three bytes each
    ASSERT_EQ(parse("<a href=\"" + euros + "\" title=\"" + euros + "\">" + euros + "</a>"), 1) << error_;
    const HypertextComponent &v = *view_->getLayout();
    ASSERT_EQ(v.getNumLinks(), 1);
    // 682 characters of three bytes are 2,046 bytes. One byte is left of the 2,047, which cannot
    // hold another character, so the cut falls before it.
    EXPECT_EQ(v.getLink(0).href.getNumBytesAsUTF8(), size_t(2046));
    EXPECT_EQ(v.getLink(0).title.getNumBytesAsUTF8(), size_t(2046));
    EXPECT_EQ(v.getLink(0).href.length(), 682);
}

TEST(MarkupColourTest, ColourStringsReadSixHexadecimalDigitsElseBlack)
{
    struct Case {
        const char *text;
        double r, g, b;
    };
    // "#fff" is not widened to six digits, and "12 456" has the right length but a blank where a
    // digit must be; both give black.
    const Case cases[] = {
        {"#ff8000", 1, 128 / 255.0, 0}, {"FF8000", 1, 128 / 255.0, 0}, {"#aBcDeF", 0xab / 255.0, 0xcd / 255.0, 0xef / 255.0},
        {"#fff", 0, 0, 0},              {"#ff80001", 0, 0, 0},           {"#zz0000", 0, 0, 0},
        {"", 0, 0, 0},                  {"#", 0, 0, 0},                  {"12 456", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Starts at grey and half transparent, so a component that the function failed to write
        // would show, also for the strings it rejects.
        _jrgba out{0.5, 0.5, 0.5, 0.5};
        layout_hexcolorstring2jrgba(c.text, &out);
        EXPECT_NEAR(out.red, c.r, 1e-9) << c.text;
        EXPECT_NEAR(out.green, c.g, 1e-9) << c.text;
        EXPECT_NEAR(out.blue, c.b, 1e-9) << c.text;
        EXPECT_EQ(out.alpha, 1) << c.text;
    }
}

TEST(MarkupColourTest, EscapingWritesTheThreeMarkupCharactersAsReferences)
{
    kivtest::start_kernel();
    struct Case {
        const char *text, *escaped;
    };
    // An ampersand is always replaced, even where it already begins an entity, so "&amp;" becomes
    // "&#0038;amp;". Escaping a text twice therefore changes it twice. Double quotes pass through
    // as they are.
    const Case cases[] = {
        {"a < b & c", "a &#0060; b &#0038; c"},
        {"x > y", "x &#0062; y"},
        {"nothing to do \"here\"", "nothing to do \"here\""},
        {"&amp;", "&#0038;amp;"},
        {"", ""},
    };
    for (const Case &c : cases) {
        char *out = nullptr;
        ASSERT_EQ(markup_escapedtext_util(c.text, &out), 0);
        EXPECT_STREQ(out, c.escaped);
        // The result is new memory that belongs to the caller.
        sysmem_freeptr(out);
    }
    char *untouched = nullptr;
    // On a null text the pointer is still null afterwards, so there is nothing to free.
    EXPECT_EQ(markup_escapedtext_util(nullptr, &untouched), -1);
    EXPECT_EQ(untouched, nullptr);
}

TEST(MarkupElementTest, AnElementHasAColourExactlyWhenOneComponentIsNotZero)
{
    kivtest::start_kernel();
    // Both are black in red, green and blue; alpha alone makes the second one a colour.
    _jrgba none{0, 0, 0, 0}, black{0, 0, 0, 1};
    // The four numbers are link, bold, italic and underline, in that order, and differ between the
    // two elements so that a swapped pair would be noticed.
    markup_element *a = element_new(gensym("t"), gensym("f %s"), 1, 1, 0, 1, &none);
    markup_element *b = element_new(gensym("t"), gensym("f %s"), 0, 0, 1, 0, &black);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->hascolour);
    EXPECT_TRUE(b->hascolour);
    EXPECT_EQ(a->islink, 1);
    EXPECT_EQ(a->bold, 1);
    EXPECT_EQ(a->italic, 0);
    EXPECT_EQ(a->underline, 1);
    EXPECT_EQ(b->italic, 1);
    sysmem_freeptr(a);
    sysmem_freeptr(b);
}

} // namespace
