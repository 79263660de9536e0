// The text-field stand-in and the answers given while no parameters exist.
#include "box/box_fixture.h"
#include "support/atoms.h"

using namespace btest;

namespace {

struct Layout {
    double w, h, minw, minh;
    long lines;
};

Layout layout(object *tf, long wrap, double w, double h)
{
    Layout l{w, h, 0, 0, 0};
    object_method(tf, gensym("getlayoutinfo"), reinterpret_cast<void *>(wrap), &l.w, &l.h, &l.lines,
                  &l.minw, &l.minh);
    return l;
}

// Binds a symbol for the scope of a test step.
struct SymbolGuard {
    SymbolGuard(symbol *s, void *value) : s_(s), old_(s->thing) { s->thing = value; }
    ~SymbolGuard() { s_->thing = old_; }
    symbol *s_;
    void *old_;
};

} // namespace

TEST_F(BoxTest, TextFieldHoldsTheTextAndLaysItOut)
{
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","text":"hello world","fontsize":10})");
    ASSERT_NE(b, nullptr);
    object *tf = b->b_textfield;
    ASSERT_NE(tf, nullptr);
    EXPECT_STREQ(static_cast<const char *>(object_method(tf, gensym("getptr"))), "hello world");
    EXPECT_EQ(object_attr_getlong(tf, gensym("ready")), 1);

    // 11 characters of 6 pixels and 2-pixel margins on one 12.5-pixel line.
    Layout one = layout(tf, 1, 200, 0);
    EXPECT_EQ(one.lines, 1);
    EXPECT_EQ(one.w, 70);
    EXPECT_EQ(one.h, 17);
    EXPECT_EQ(one.minw, 14);
    EXPECT_EQ(one.minh, 14);
    // Too narrow for both words: wraps at the blank.
    Layout two = layout(tf, 1, 40, 0);
    EXPECT_EQ(two.lines, 2);
    EXPECT_EQ(two.h, 29);
    // Without wrapping it stays one line.
    EXPECT_EQ(layout(tf, 0, 40, 0).lines, 1);

    // Saved text and line count.
    object_attr_setvalueof(&b->b_ob, gensym("patching_rect"), 0, nullptr);
    atom r[4];
    atom_setfloat(r, 0);
    atom_setfloat(r + 1, 0);
    atom_setfloat(r + 2, 40);
    atom_setfloat(r + 3, 30);
    object_attr_setvalueof(&b->b_ob, gensym("patching_rect"), 4, r);
    _dictionary *d = save(b);
    const char *text = nullptr;
    ASSERT_EQ(dictionary_getstring(d, gensym("text"), &text), 0);
    EXPECT_STREQ(text, "hello world");
    atom_long lines = 0;
    ASSERT_EQ(dictionary_getlong(d, gensym("linecount"), &lines), 0);
    EXPECT_EQ(lines, 2);
    // Marked "dontsave": neither text nor line count.
    object_attr_setlong(tf, gensym("dontsave"), 1);
    _dictionary *d2 = save(b);
    EXPECT_FALSE(dictionary_hasentry(d2, gensym("text")));
    EXPECT_FALSE(dictionary_hasentry(d2, gensym("linecount")));
}

TEST_F(BoxTest, TextFieldChangesAreAnnounced)
{
    g_next_flags = JBOX_TEXTFIELD;
    FakeView *v = view(patcher_, false);
    _jbox *b = make(R"({"kivclass":"kivtestbox","id":"A","text":"one"})");
    ASSERT_NE(b, nullptr);
    object *tf = b->b_textfield;
    v->rows->clear();
    EXPECT_EQ(reinterpret_cast<long>(object_method(tf, gensym("settext"), "two")), 0);
    EXPECT_EQ(*v->rows, (std::vector<std::string>{"textchanged A"}));
    // The same text again is no change.
    object_method(tf, gensym("settext"), "two");
    EXPECT_EQ(v->rows->size(), 1u);
    EXPECT_EQ(reinterpret_cast<long>(object_method(tf, gensym("settext"), nullptr)), -1);
    const char *t = nullptr;
    long len = 0;
    object_method(tf, gensym("gettextptr"), &t, &len);
    EXPECT_STREQ(t, "two");
    EXPECT_EQ(len, 3);
    // One-line text writes no line count.
    _dictionary *d = save(b);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("linecount")));
}

TEST_F(BoxTest, NoParameterAnswers)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    _jrgba c{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(object_parameter_color_get(&b->b_ob, gensym("live_control_fg"), &c), -1);
    EXPECT_EQ(c.red, 0.1);
    long count = 7;
    object_parameter_getcontextmenuitems(&b->b_ob, &count, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0);
    object_parameter_contextaction(&b->b_ob, 3); // does nothing
}

TEST_F(BoxTest, TextBufferArgumentsKeepTheSavedText)
{
    atom args[2] = {kivtest::atoms::S("abs"), kivtest::atoms::L(440)};
    object_addattr_atoms(&patcher_->p_ob, "arguments", gensym("atom"), 0, 2, args);
    object_addattr_parse(&patcher_->p_ob, "save_frozen_text", gensym("long"), 0, "1");
    g_next_flags = JBOX_TEXTBUFFER | JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","text":"osc #1"})");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(static_cast<const char *>(object_method(b->b_textfield, gensym("getptr"))),
                 "osc 440");
    _dictionary *d = save(b);
    const char *text = nullptr;
    ASSERT_EQ(dictionary_getstring(d, gensym("text"), &text), 0);
    EXPECT_STREQ(text, "osc #1");
}

TEST_F(BoxTest, LegacyDefaultsFillInWhileAnOlderPatcherLoads)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox_ignore"})", nullptr, "kivtestbox_ignore");
    ASSERT_NE(b, nullptr);
    _dictionary *older = parse(R"({"appversion":{"major":5,"modernui":0}})");
    _dictionary *modern = parse(R"({"appversion":{"major":8,"modernui":1}})");
    struct Case {
        _dictionary *loading;
        const char *box;
        long flags;
        bool filled;
    } cases[] = {
        {nullptr, R"({"background":0})", 0, false}, {modern, R"({"background":0})", 1, false},
        {older, R"({"annotation":"x"})", 0, false}, {older, R"({"annotation":"x"})", 1, true},
        {older, R"({"background":0})", 0, true},
    };
    for (const Case &c : cases) {
        SymbolGuard pd(gensym("#PD"), c.loading);
        _dictionary *d = parse(c.box);
        jbox_processlegacydefaults(b, reinterpret_cast<object *>(d), c.flags);
        atom_long hidden = -1, background = -1;
        dictionary_getlong(d, gensym("hidden"), &hidden);
        dictionary_getlong(d, gensym("background"), &background);
        EXPECT_EQ(hidden, c.filled ? 1 : -1) << c.box << " " << c.flags;
        if (std::string(c.box).find("background") != std::string::npos) {
            EXPECT_EQ(background, 0) << "an entry present is kept";
        }
        object_free(d);
    }
    object_free(older);
    object_free(modern);
}
