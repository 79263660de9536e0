// Error annotations headless: where they sit, when they hide, what their
// strip shows, and what scrolling through thousands of them costs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "controls/jedtext.h"
#include "controls/jedtexteditor.h"
#include "data/dictionary.h"
#include "jed_owner.h"

namespace {

using controlstest::Owner;

juce::String numbered_lines(int n)
{
    juce::String s;
    for (int i = 1; i <= n; ++i)
        s << "line " << i << (i < n ? "\n" : "");
    return s;
}

class JedAnnotationTest : public ::testing::Test {
protected:
    // The area gets its size and is made visible before any annotation is added, since placement
    // depends on how many lines fit. No window is involved.
    void make(const juce::String &text, int height = 200)
    {
        owner_ = controlstest::new_owner(".js");
        editor_ = std::make_unique<JedTextEditor>(&owner_->ob);
        area().setBounds(0, 0, 600, height);
        area().setVisible(true);
        editor_->setText(text, true);
    }
    void TearDown() override
    {
        // The editor was built on the owner's object, so it goes first. Both may be null here, as
        // a test that never calls make() has neither.
        editor_.reset();
        if (owner_)
            object_free(owner_);
    }
    JedCodeAnnotationComponent &area() { return editor_->getAnnotationComponent(); }
    JedCodeEditorComponent &code() { return editor_->getCodeEditor(); }
    int h() { return code().getLineHeight(); }
    // Lines count from 1, and a column of -1 means that none was given.
    JedCodeAnnotation *add(int line, const char *message = "oops")
    {
        return area().addAnnotation(JedCodeAnnotation::Error, message, line, -1);
    }
    // isVisible reads the component's own flag, whereas isShowing would also need a window on
    // screen. Button and strip must agree for an annotation to count as shown.
    static bool shown(JedCodeAnnotation *a) { return a->getButton().isVisible() && a->getStrip().isVisible(); }

    Owner *owner_ = nullptr;
    std::unique_ptr<JedTextEditor> editor_;
};

TEST_F(JedAnnotationTest, AnAnnotationSitsOnItsLineAndHidesWhenScrolledOut)
{
    make(numbered_lines(100));
    ASSERT_GT(code().getNumLinesOnScreen(), 5);
    JedCodeAnnotation *a = add(5);
    JedCodeAnnotation *b = add(30);
    ASSERT_TRUE(shown(a));
    EXPECT_FALSE(shown(b));
    EXPECT_EQ(a->getButton().getBounds(), juce::Rectangle<int>(4, 4 * h(), h(), h()));
    EXPECT_EQ(a->getStrip().getBounds(),
              juce::Rectangle<int>(area().getLineNumbers().getWidth(), 4 * h(), code().getWidth(), h()));

    code().scrollToLine(20); // line 21 at the top
    EXPECT_FALSE(shown(a));
    ASSERT_TRUE(shown(b));
    EXPECT_EQ(b->getButton().getY(), (30 - 21) * h());

    code().scrollToLine(0);
    EXPECT_TRUE(shown(a));
    EXPECT_EQ(a->getButton().getY(), 4 * h());
}

TEST_F(JedAnnotationTest, LinesOutsideTheDocumentAreHiddenAndNeverRead)
{
    make("one\ntwo\nthree");
    for (int line : {0, -3, 4, 1000000}) {
        JedCodeAnnotation *a = add(line);
        EXPECT_FALSE(shown(a)) << line;
        // Painting asks for the line's text: it must not.
        a->getStrip().setSize(300, h());
        juce::Image img(juce::Image::ARGB, 300, h(), true);
        juce::Graphics g(img);
        // Called on the strip directly because a parent does not paint a hidden child, so the
        // paint code would otherwise not run.
        a->getStrip().paintEntireComponent(g, false);
    }
    // The last line still counts as inside.
    EXPECT_TRUE(shown(add(3)));
}

TEST_F(JedAnnotationTest, TwoAnnotationsOnOneLineBothShowTheLaterAbove)
{
    make("a\nb");
    JedCodeAnnotation *first = add(2, "first");
    JedCodeAnnotation *later = area().addAnnotation(JedCodeAnnotation::Warning, "later", 2, 7);
    EXPECT_EQ(first->getStrip().getBounds(), later->getStrip().getBounds());
    // A higher child index is nearer the front, so where the two strips overlap the later one is
    // seen.
    EXPECT_GT(area().getIndexOfChildComponent(&later->getStrip()),
              area().getIndexOfChildComponent(&first->getStrip()));
    // A warning looks like an error; the column moves nothing.
    EXPECT_EQ(later->getButton().getBounds(), first->getButton().getBounds());
    EXPECT_EQ(later->getColumn(), 7);
}

TEST_F(JedAnnotationTest, ErrorDictionariesGiveTypeLineMessageAndDescription)
{
    make(numbered_lines(10));
    struct Case {
        const char *type; // null: no entry
        long line;        // 0: no entry
        long column;      // 0: no entry
        const char *msg, *description;
        JedCodeAnnotation::AnnotationType expectedType;
        int expectedLine, expectedColumn;
        const char *shown;
    };
    const Case cases[] = {
        {nullptr, 0, 0, "no line", nullptr, JedCodeAnnotation::Error, 1, -1, "no line"},
        {"warning", 4, 2, "w", nullptr, JedCodeAnnotation::Warning, 4, 2, "w"},
        {"error", 3, 0, "short", "the long story", JedCodeAnnotation::Error, 3, -1, "the long story"},
        {"Warning", 2, 0, "m", "", JedCodeAnnotation::Error, 2, -1, "m"},
        {nullptr, 0, 0, nullptr, nullptr, JedCodeAnnotation::Error, 1, -1, ""},
    };
    for (const Case &c : cases) {
        // The message may be null in the table and must not reach the trace as such.
        SCOPED_TRACE(c.msg ? c.msg : "(none)");
        _dictionary *d = dictionary_new();
        if (c.type)
            dictionary_appendsym(d, gensym("type"), gensym(c.type));
        if (c.line)
            dictionary_appendlong(d, gensym("line"), c.line);
        if (c.column)
            dictionary_appendlong(d, gensym("col"), c.column);
        if (c.msg)
            dictionary_appendstring(d, gensym("msg"), c.msg);
        if (c.description)
            dictionary_appendstring(d, gensym("description"), c.description);
        JedCodeAnnotation *a = annotation_component_add_annotation_to_editor(&area(), d);
        // The dictionary is freed before the getters are called, so the annotation has to hold its
        // own copy of the texts.
        object_free(d);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->getType(), c.expectedType);
        EXPECT_EQ(a->getLine(), c.expectedLine);
        EXPECT_EQ(a->getColumn(), c.expectedColumn);
        EXPECT_EQ(a->getShownText().toStdString(), c.shown);
    }
    EXPECT_EQ(annotation_component_add_annotation_to_editor(nullptr, nullptr), nullptr);
}

TEST_F(JedAnnotationTest, StripTextStartsTwoColumnsPastTheCodeWithTabsExpanded)
{
    make("\tab\nxyz");
    const float cw = code().getCharWidth();
    // The tab fills 4 columns, "ab" takes 2 and the gap is 2, so the text starts 8 character
    // widths in, rounded, plus 4 pixels. For "xyz" it is 3 + 2 = 5 widths.
    EXPECT_EQ(add(1)->getStrip().textX(), int(std::lround(cw * (4 + 2 + 2))) + 4);
    EXPECT_EQ(add(2)->getStrip().textX(), int(std::lround(cw * (3 + 2))) + 4);
}

TEST_F(JedAnnotationTest, TheButtonFoldsTheStripAndTheStripLetsClicksThrough)
{
    make("x");
    JedCodeAnnotation *a = add(1);
    EXPECT_TRUE(a->getButton().isExpanded());
    a->getButton().toggle();
    EXPECT_FALSE(a->getButton().isExpanded());
    a->getButton().toggle();
    EXPECT_TRUE(a->getButton().isExpanded());
    // Refusing the hit is what makes getComponentAt below pass over the strip and reach the code
    // editor.
    EXPECT_FALSE(a->getStrip().hitTest(5, 5));
    // The point of the strip finds the code editor under it.
    const auto centre = a->getStrip().getBounds().getCentre();
    EXPECT_EQ(area().getComponentAt(centre), &code());
}

TEST_F(JedAnnotationTest, ConvertTabsExpandsToTheNextMultipleAndIgnoresBadSizes)
{
    struct Case {
        const char *in;
        int size;
        const char *out;
    };
    // A tab runs to the next multiple of the size. In "ab\t\tc" with size 4 the first tab adds 2
    // spaces and the second 4, six in all; in "abcd\te" the tab already stands on a multiple and
    // adds a full 4. A size of 0 or less returns the text unchanged.
    const Case cases[] = {{"\tab", 4, "    ab"}, {"a\tb", 4, "a   b"}, {"ab\t\tc", 4, "ab      c"},
                          {"abcd\te", 4, "abcd    e"}, {"\t", 1, " "},   {"a\tb", 0, "a\tb"},
                          {"a\tb", -2, "a\tb"},       {"", 4, ""}};
    for (const Case &c : cases)
        EXPECT_EQ(convertTabs(c.in, c.size).toStdString(), c.out) << c.in << " " << c.size;
}

TEST_F(JedAnnotationTest, ScrollingPlacesEachOfFiveThousandAnnotationsOnce)
{
    constexpr int kCount = 5000;
    make(numbered_lines(kCount));
    for (int line = 1; line <= kCount; ++line)
        add(line);
    // Adding may place annotations too, so the count restarts here and covers the scrolling alone.
    area().resetPlacementCount();
    code().scrollToLine(100);
    // Hidden annotations are placed as well, each once per scroll. A second pass within one scroll
    // would double the number.
    EXPECT_EQ(area().getPlacementCount(), kCount);
    code().scrollBy(3);
    // The count is not reset between the scrolls, so it stands at 10000 after two.
    EXPECT_EQ(area().getPlacementCount(), 2 * kCount);
    area().clearAnnotations();
    EXPECT_EQ(area().getNumChildComponents(), 2); // the code and its line numbers
}

} // namespace
