// The text field of a box: its text buffer and capacity, how it measures
// and paints the text, the notifications its changes send, and the answers
// given while no parameters exist.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "box/box_fixture.h"
#include "params/param_methods.h"
#include "box/paint_canvas.h"
#include "support/atoms.h"

using namespace btest;

namespace {

// What a field answers to "getlayoutinfo": the size it needs, the smallest size it accepts and the
// number of lines.
struct Layout {
    double w, h, minw, minh;
    long lines;
};

// w and h go in as the size offered and come back as the size needed, because the field writes its
// answer through the same pointers. The flag is cast to a pointer since object_method passes its
// arguments at that width.
Layout layout(object *tf, double w, double h, long whitespace = 1)
{
    Layout l{w, h, 0, 0, 0};
    object_method(tf, gensym("getlayoutinfo"), reinterpret_cast<void *>(whitespace), &l.w, &l.h,
                  &l.lines, &l.minw, &l.minh);
    return l;
}

// The capacity leaves out the terminator: a field grown for 40 characters answers 40. The result
// stays -1 if the field gives no answer.
long capacity(object *tf)
{
    char *t = nullptr;
    long cap = -1;
    object_method(tf, gensym("gettextptr"), &t, &cap);
    return cap;
}

// The pointer leads into the field's own buffer, so a later change of text may invalidate it.
// Asking for it also makes the next layout measure again, so it should not be called in the middle
// of counting measures.
const char *text(object *tf)
{
    return static_cast<const char *>(object_method(tf, gensym("getptr")));
}

// For messages that take one argument and answer a status: 0 for done and -1 for refused. Numbers
// are passed cast to a pointer.
long call(object *tf, const char *msg, const void *arg)
{
    return reinterpret_cast<long>(object_method(tf, gensym(msg), arg));
}

// Binds a symbol for the scope of a test step.
struct SymbolGuard {
    // Remembers what the symbol pointed to and puts it back at the end of the scope, so a test
    // can't leave a global name bound to a dictionary it has freed.
    SymbolGuard(symbol *s, void *value) : s_(s), old_(s->thing) { s->thing = value; }
    ~SymbolGuard() { s_->thing = old_; }
    symbol *s_;
    void *old_;
};

// Counts the text fields' measures and keeps the last wrap width, measuring
// with the fixture's fixed metrics.
struct MeasureCount {
    // Static because the metrics take a plain function pointer, which has no place for an object.
    // Only one counter can therefore be in use at a time.
    static inline long calls = 0;
    static inline double wrap = 0;
    // Notes the call and then passes it on unchanged, so layouts come out the same with or without
    // the counter.
    static void measure(t_jfont *f, const char *t, double w, long ws, double *mw, double *mh,
                        long *n)
    {
        calls++;
        wrap = w;
        fixed_metrics().measure(f, t, w, ws, mw, mh, n);
    }
    MeasureCount()
    {
        // Only the count starts again; wrap keeps its last value until the next measure.
        calls = 0;
        const t_textfield_metrics m{measure, fixed_metrics().em};
        textfield_set_metrics(&m);
    }
    // Puts the fixture's fixed metrics back, since other tests check exact sizes that depend on
    // them.
    ~MeasureCount()
    {
        const t_textfield_metrics fixed = fixed_metrics();
        textfield_set_metrics(&fixed);
    }
};

// Measures with the installed fonts for the scope of a test step.
struct RealMetrics {
    // Null selects the fonts' own measuring in place of the fixed metrics.
    RealMetrics() { textfield_set_metrics(nullptr); }
    ~RealMetrics()
    {
        const t_textfield_metrics fixed = fixed_metrics();
        textfield_set_metrics(&fixed);
    }
};

} // namespace

TEST_F(BoxTest, TextFieldHoldsTheTextAndLaysItOut)
{
    // Must be set before make(), as the flags decide whether the box gets a text field at all.
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","text":"hello world","fontsize":10})");
    ASSERT_NE(b, nullptr);
    object *tf = b->b_textfield;
    ASSERT_NE(tf, nullptr);
    EXPECT_STREQ(text(tf), "hello world");
    EXPECT_EQ(object_attr_getlong(tf, gensym("ready")), 1);

    // 11 characters of 6 pixels, margins 4 left and right, 3 above and
    // below, one line of 12.5 pixels rounded up.
    Layout one = layout(tf, 200, 0);
    EXPECT_EQ(one.lines, 1);
    EXPECT_EQ(one.w, 66 + 8);
    EXPECT_EQ(one.h, 13 + 6);
    // The smallest size is one em of 10 pixels each way plus the margins, 4 + 4 across and 3 + 3
    // down, whatever the text.
    EXPECT_EQ(one.minw, 10 + 8);
    EXPECT_EQ(one.minh, 10 + 6);
    // Too narrow for both words (32 pixels less the margins): wraps at the
    // blank.
    Layout two = layout(tf, 40, 0);
    EXPECT_EQ(two.lines, 2);
    // Two lines of 12.5 pixels make exactly 25, so nothing is rounded up here, unlike the single
    // line above.
    EXPECT_EQ(two.h, 25 + 6);
    // Without word wrap it stays one line.
    object_attr_setlong(tf, gensym("wordwrap"), 0);
    EXPECT_EQ(layout(tf, 40, 0).lines, 1);
    object_attr_setlong(tf, gensym("wordwrap"), 1);

    // Saved text and line count.
    object_attr_setvalueof(&b->b_ob, gensym("patching_rect"), 0, nullptr);
    atom r[4];
    atom_setfloat(r, 0);
    atom_setfloat(r + 1, 0);
    // A width of 40 wraps the text into two lines, as in the layout above, so a line count is
    // written to the dictionary.
    atom_setfloat(r + 2, 40);
    atom_setfloat(r + 3, 30);
    object_attr_setvalueof(&b->b_ob, gensym("patching_rect"), 4, r);
    _dictionary *d = save(b);
    const char *saved = nullptr;
    ASSERT_EQ(dictionary_getstring(d, gensym("text"), &saved), 0);
    EXPECT_STREQ(saved, "hello world");
    atom_long lines = 0;
    ASSERT_EQ(dictionary_getlong(d, gensym("linecount"), &lines), 0);
    EXPECT_EQ(lines, 2);
    // Marked "dontsave": neither text nor line count.
    object_attr_setlong(tf, gensym("dontsave"), 1);
    // A separate save, so the entries found in the first dictionary can't be mistaken for new
    // ones.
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
    // Making the box may already have sent notices; only those that follow count.
    v->rows->clear();
    EXPECT_EQ(call(tf, "settext", "two"), 0);
    EXPECT_EQ(*v->rows, (std::vector<std::string>{"textchanged A"}));
    // The same text again is no change.
    EXPECT_EQ(call(tf, "settext", "two"), 0);
    // The list was not cleared after the first "settext", so a size of 1 means that the repeated
    // text added nothing.
    EXPECT_EQ(v->rows->size(), 1u);
    EXPECT_EQ(call(tf, "settext", nullptr), -1);
    char *t = nullptr;
    // The pointer for the capacity may be null, but the one for the text may not, as the -1 below
    // shows.
    EXPECT_EQ(reinterpret_cast<long>(object_method(tf, gensym("gettextptr"), &t, nullptr)), 0);
    EXPECT_STREQ(t, "two");
    EXPECT_EQ(reinterpret_cast<long>(object_method(tf, gensym("gettextptr"), nullptr, nullptr)), -1);
    // One-line text writes no line count.
    _dictionary *d = save(b);
    EXPECT_FALSE(dictionary_hasentry(d, gensym("linecount")));
}

TEST_F(BoxTest, ANewTextFieldHasItsDefaults)
{
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    object *tf = b->b_textfield;
    // Filled with -1, which is no default here, so a value that was never written would be
    // noticed.
    double m[4] = {-1, -1, -1, -1}, c[4] = {-1, -1, -1, -1};
    ASSERT_EQ(object_attr_getdouble_array(tf, gensym("textmargins"), 4, m), 4);
    EXPECT_EQ(std::vector<double>(m, m + 4), (std::vector<double>{4, 3, 4, 3}));
    ASSERT_EQ(object_attr_getdouble_array(tf, gensym("textcolor"), 4, c), 4);
    EXPECT_EQ(std::vector<double>(c, c + 4), (std::vector<double>{0, 0, 0, 1}));
    // An empty field already has room for 31 characters, so short texts need no larger buffer.
    EXPECT_EQ(capacity(tf), 31);
    EXPECT_STREQ(text(tf), "");
    EXPECT_EQ(object_attr_getsym(tf, gensym("emptytext")), gensym(""));
    EXPECT_EQ(object_attr_getobj(tf, gensym("owner")), &b->b_ob);
    const std::pair<const char *, long> flags[] = {
        {"editwhenunlocked", 0}, {"editonclick", 1}, {"selectallonedit", 1}, {"noactivate", 0},
        {"readonly", 0},         {"wordwrap", 1},    {"useellipsis", 0},     {"autoscroll", 0},
        {"wantsreturn", 1},      {"wantstab", 0},    {"autofixwidth", 0},    {"isediting", 0},
        {"underline", 0},        {"dontsave", 0},    {"visible", 1},         {"justification", 1},
        {"ownertextcolor", 0}};
    for (const auto &[name, value] : flags)
        EXPECT_EQ(object_attr_getlong(tf, gensym(name)), value) << name;
    // The box's justification index 0, 1, 2 is the field's left, centred,
    // right.
    const std::pair<long, long> just[] = {{0, 1}, {1, 4}, {2, 2}, {7, 1}};
    // The two numberings differ: index 1 becomes 4 for centred, and index 2 becomes 2 for right.
    // An index out of range, such as 7, falls back to left, which is 1.
    for (const auto &[index, bits] : just) {
        jbox_settextjustification(b, index);
        EXPECT_EQ(object_attr_getlong(tf, gensym("justification")), bits) << index;
    }
}

// Fields that look alike share what they look like: a change to one field
// must not reach another, and setting the value back must not either.
TEST_F(BoxTest, ALookChangedOnOneFieldLeavesTheOthersAlone)
{
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *a = make(R"({"kivclass":"kivtestbox","text":"a"})");
    // Set again for the second box, which needs a text field of its own.
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","text":"b"})");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    object *ta = a->b_textfield, *tb = b->b_textfield;
    struct Case {
        const char *name;
        std::vector<double> set, was;
    };
    // The second list of each case must be the default of a new field, because the other field is
    // compared with it before anything has been set there.
    const Case cases[] = {
        {"textcolor", {1, 0.5, 0, 1}, {0, 0, 0, 1}},
        {"textmargins", {1, 2, 3, 4}, {4, 3, 4, 3}},
        {"bgcolor", {0.25, 0.25, 0.25, 0.5}, {0, 0, 0, 0}},
        {"editwhenunlocked", {1}, {0}},
        {"editonclick", {0}, {1}},
        {"selectallonedit", {0}, {1}},
        {"noactivate", {1}, {0}},
        {"readonly", {1}, {0}},
        {"wordwrap", {0}, {1}},
        {"useellipsis", {1}, {0}},
        {"autoscroll", {1}, {0}},
        {"wantsreturn", {0}, {1}},
        {"wantstab", {1}, {0}},
        {"autofixwidth", {1}, {0}},
        {"underline", {1}, {0}},
        {"dontsave", {1}, {0}},
        {"visible", {0}, {1}},
        {"justification", {4}, {1}},
        {"ownertextcolor", {1}, {0}},
    };
    // One value is read as an integer attribute, several as an array of doubles. The -1 shows up
    // if the read wrote nothing.
    auto get = [](object *tf, const char *name, size_t n) {
        std::vector<double> v(n, -1);
        if (n == 1)
            v[0] = static_cast<double>(object_attr_getlong(tf, gensym(name)));
        else
            EXPECT_EQ(object_attr_getdouble_array(tf, gensym(name), static_cast<long>(n), v.data()),
                      static_cast<long>(n))
                << name;
        return v;
    };
    auto set = [](object *tf, const char *name, const std::vector<double> &v) {
        if (v.size() == 1)
            object_attr_setlong(tf, gensym(name), static_cast<atom_long>(v[0]));
        else
            object_attr_setdouble_array(tf, gensym(name), static_cast<long>(v.size()), v.data());
    };
    // The first field is never set back, so its look drifts further from the defaults with each
    // case, while the second returns to them every time. Sharing is thus tried both between equal
    // fields and between fields that already differ.
    for (const Case &c : cases) {
        set(ta, c.name, c.set);
        // The change must show in the field it was made on and nowhere else.
        EXPECT_EQ(get(ta, c.name, c.set.size()), c.set) << c.name;
        EXPECT_EQ(get(tb, c.name, c.was.size()), c.was) << c.name << " reached the other field";
        // The other field changed alike and then back: the first keeps its
        // value.
        set(tb, c.name, c.set);
        set(tb, c.name, c.was);
        EXPECT_EQ(get(ta, c.name, c.set.size()), c.set) << c.name;
        EXPECT_EQ(get(tb, c.name, c.was.size()), c.was) << c.name;
    }
    object_attr_setsym(ta, gensym("emptytext"), gensym("type here"));
    EXPECT_EQ(object_attr_getsym(ta, gensym("emptytext")), gensym("type here"));
    EXPECT_EQ(object_attr_getsym(tb, gensym("emptytext")), gensym(""));
    // A field freed with a look of its own leaves the look of the others.
    object_free(&a->b_ob);
    // The second field may have shared parts of its look with the freed one, so it is read again
    // to see that they are still there.
    EXPECT_EQ(get(tb, "textcolor", 4), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(object_attr_getsym(tb, gensym("emptytext")), gensym(""));
}

// The look's attributes take atoms as the kernel's own offset attributes
// of their types do.
TEST_F(BoxTest, LookAttributesConvertTheirAtomsAsStoredValuesDo)
{
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    object *tf = b->b_textfield;
    // Fewer numbers clear the rest; integers become numbers.
    atom two[2];
    atom_setlong(two, 7);
    atom_setfloat(two + 1, 0.5);
    // Two atoms for four margins: the integer 7 is stored as 7.0, 0.5 stays, and the last two
    // become 0 instead of keeping their defaults of 4 and 3.
    ASSERT_EQ(object_attr_setvalueof(tf, gensym("textmargins"), 2, two), 0);
    double m[4] = {-1, -1, -1, -1};
    ASSERT_EQ(object_attr_getdouble_array(tf, gensym("textmargins"), 4, m), 4);
    EXPECT_EQ(std::vector<double>(m, m + 4), (std::vector<double>{7, 0.5, 0, 0}));
    // A caller's atoms bound the answer.
    atom given[2];
    // A count and a buffer of the caller's own are passed in, so the four margins are cut to two.
    // The pointer comes back unchanged, which means nothing was allocated and nothing has to be
    // freed.
    long ac = 2;
    atom *av = given;
    ASSERT_EQ(object_attr_getvalueof(tf, gensym("textmargins"), &ac, &av), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(av, given);
    EXPECT_EQ(atom_getfloat(given + 1), 0.5);
    // A flag keeps the low byte, as a stored char does.
    object_attr_setlong(tf, gensym("readonly"), 0x101);
    // 0x101 is 257; its low byte is 0x01, so the flag reads as 1.
    EXPECT_EQ(object_attr_getlong(tf, gensym("readonly")), 1);
    object_attr_setlong(tf, gensym("justification"), -1);
    // The low byte of -1 is 0xff, and it is read back without a sign, hence 255.
    EXPECT_EQ(object_attr_getlong(tf, gensym("justification")), 255);
}

TEST_F(BoxTest, ATextFieldNeedsItsOwner)
{
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("textfield"), 0, nullptr), nullptr);
    atom a;
    atom_setlong(&a, 3);
    // An argument alone is not enough: a number can't be an owner, so the answer is null, as with
    // no argument.
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("textfield"), 1, &a), nullptr);
    const std::vector<std::string> texts = posts_->texts();
    // One message for each of the two failed calls above.
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "textfield_new: first parameter needs to be the owner."),
              2);
    // A dictionary given second brings the text.
    _dictionary *d = parse(R"({"text":"from the dictionary"})");
    atom args[2];
    // The owner need not be a box; the patcher itself will do.
    atom_setobj(args, &patcher_->p_ob);
    atom_setobj(args + 1, d);
    auto *tf = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("textfield"), 2, args));
    ASSERT_NE(tf, nullptr);
    EXPECT_STREQ(text(tf), "from the dictionary");
    // No box owns this field, so the test has to free it, and the dictionary as well.
    object_free(tf);
    object_free(d);
}

TEST_F(BoxTest, TheTextBufferGrowsToWhatItMustHold)
{
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    object *tf = b->b_textfield;
    const std::string forty(40, 'x');
    EXPECT_EQ(call(tf, "settext", forty.c_str()), 0);
    // The buffer grows from 31 to exactly what the text needs, with nothing to spare.
    EXPECT_EQ(capacity(tf), 40);
    EXPECT_EQ(call(tf, "settext", "short"), 0); // a shorter text keeps the buffer
    EXPECT_EQ(capacity(tf), 40);
    EXPECT_EQ(call(tf, "appendtext", std::string(40, 'y').c_str()), 0);
    // "short" has 5 characters and 40 are added, so 45 are needed and the 40 kept from before are
    // too few.
    EXPECT_EQ(capacity(tf), 45);
    EXPECT_EQ(call(tf, "prependtext", "<<"), 0);
    // Two more characters in front make 47.
    EXPECT_EQ(capacity(tf), 47);
    EXPECT_EQ(std::string(text(tf)), "<<short" + std::string(40, 'y'));
    // Appending the field's own text (the pointer it handed out) doubles it.
    EXPECT_EQ(call(tf, "settext", "ab"), 0);
    // The argument points into the buffer that the call may have to move or overwrite, so the
    // field must cope with its own text as the source. "ab" becomes "abab" here and "abababab"
    // with the next call.
    EXPECT_EQ(call(tf, "appendtext", text(tf)), 0);
    EXPECT_EQ(call(tf, "prependtext", text(tf)), 0);
    EXPECT_STREQ(text(tf), "abababab");
    // Resizing cuts the text to the new capacity.
    EXPECT_EQ(call(tf, "resizetextbuffer", reinterpret_cast<void *>(3)), 0);
    EXPECT_EQ(capacity(tf), 3);
    // Three characters fit because the capacity does not count the terminator.
    EXPECT_STREQ(text(tf), "aba");
    // A negative capacity and, below, a null text are both refused with -1.
    EXPECT_EQ(call(tf, "resizetextbuffer", reinterpret_cast<void *>(-1)), -1);
    EXPECT_EQ(call(tf, "appendtext", nullptr), -1);
}

#ifndef NDEBUG
TEST_F(BoxTest, AWriterPastTheCapacityIsCaughtAtTheNextCall)
{
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","text":"abc"})");
    object *tf = b->b_textfield;
    char *t = nullptr;
    long cap = 0;
    object_method(tf, gensym("gettextptr"), &t, &cap);
    // One byte more than the capacity is written, which is still inside the buffer but destroys
    // the terminator. Without a repair, strlen below would run past the end.
    std::memset(t, 'z', static_cast<size_t>(cap) + 1); // the terminator too
    posts_->clear();
    // Asking for the text must put the terminator back at the capacity, so the length is exactly
    // cap.
    EXPECT_EQ(std::strlen(text(tf)), static_cast<size_t>(cap));
    // The repair is not silent: it posts one message, whose kind is 1.
    ASSERT_EQ(posts_->rows().size(), 1u);
    EXPECT_EQ(posts_->rows()[0].kind, 1);
}
#endif

TEST_F(BoxTest, AttributeChangesReachTheViewsOnceTheBoxIsReady)
{
    g_next_flags = JBOX_TEXTFIELD;
    FakeView *v = view(patcher_, false);
    _jbox *b = make(R"({"kivclass":"kivtestbox","id":"A","text":"x"})");
    ASSERT_NE(b, nullptr);
    // A field of its own, not ready yet: changes are silent.
    atom owner;
    // The box already has a ready field. This second one names the same box as its owner, so its
    // notices carry the id "A" too.
    atom_setobj(&owner, b);
    auto *tf = static_cast<object *>(object_new_typed(gensym("nobox"), gensym("textfield"), 1, &owner));
    ASSERT_NE(tf, nullptr);
    v->rows->clear();
    const _jrgba red{1, 0, 0, 1};
    textfield_set_textcolor(tf, &red);
    call(tf, "settext", "silent");
    EXPECT_TRUE(v->rows->empty());
    // From here on, changes are announced. Nothing sent earlier is made up for, as the list is
    // cleared before each case.
    object_attr_setlong(tf, gensym("ready"), 1);

    // Installed only now, so the changes made before the field was ready are not counted.
    MeasureCount count;
    struct Case {
        const char *attr;
        const char *value;
        bool announced;
        bool relayout;
    } cases[] = {
        {"textcolor", "0 0 1 1", true, false},  {"noactivate", "1", true, false},
        {"readonly", "1", true, false},         {"autoscroll", "1", true, false},
        {"wantsreturn", "0", true, false},      {"wantstab", "1", true, false},
        {"underline", "1", true, true}, // measured again: another font        {"editonclick", "0", true, false},
        {"textmargins", "1 1 1 1", true, true}, {"wordwrap", "0", true, true},
        {"useellipsis", "1", true, true},       {"justification", "4", true, true},
        {"selectallonedit", "0", false, false}, {"autofixwidth", "1", false, false},
        {"emptytext", "hint", false, false},    {"dontsave", "1", false, false},
    };
    // Each case is laid out once beforehand, so the field has a valid measure. If the second
    // layout measures again, the attribute alone caused it.
    for (const Case &c : cases) {
        layout(tf, 100, 0);
        const long before = MeasureCount::calls;
        v->rows->clear();
        object_attr_setparse(tf, gensym(c.attr), c.value);
        // An announced change is reported as the attribute's name followed by the box's id, such
        // as "textcolor A"; a quiet one leaves the list empty.
        const std::vector<std::string> want =
            c.announced ? std::vector<std::string>{std::string(c.attr) + " A"}
                        : std::vector<std::string>{};
        EXPECT_EQ(*v->rows, want) << c.attr;
        layout(tf, 100, 0);
        // Colours and editing flags must not cost a new measure; what affects the size or place of
        // the text must cost exactly one.
        EXPECT_EQ(MeasureCount::calls - before, c.relayout ? 1 : 0) << c.attr;
    }
    // It heard every change through its own notices, and needed no
    // extension store for them (one a box would cost a large patcher dear).
    EXPECT_EQ(object_obex_get(tf), nullptr);
    object_free(tf);
}

TEST_F(BoxTest, LayoutIsMeasuredOnceUntilSomethingChanges)
{
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","text":"abc def","fontsize":10})");
    object *tf = b->b_textfield;
    MeasureCount count;
    const Layout first = layout(tf, 100, 0);
    const Layout again = layout(tf, 100, 0);
    // The second call asked for the same width and flag, so it was answered from the first
    // measure.
    EXPECT_EQ(MeasureCount::calls, 1);
    EXPECT_EQ(again.w, first.w);
    EXPECT_EQ(again.lines, first.lines);
    // Another wrap width, another white-space flag, a new text, or the
    // pointer handed out (the caller may write through it) measure again.
    layout(tf, 60, 0);
    EXPECT_EQ(MeasureCount::calls, 2);
    layout(tf, 60, 0, 0);
    EXPECT_EQ(MeasureCount::calls, 3);
    call(tf, "settext", "ghi");
    layout(tf, 60, 0, 0);
    EXPECT_EQ(MeasureCount::calls, 4);
    // The returned pointer isn't used; handing it out is enough to make the stored measure
    // invalid.
    text(tf);
    layout(tf, 60, 0, 0);
    EXPECT_EQ(MeasureCount::calls, 5);
    // The width given is raised to the em width before the margins come
    // off; word wrap off measures at 1e9.
    layout(tf, 2, 0);
    // The width of 2 is first raised to the em of 10, then the margins of 4 + 4 come off, which
    // leaves 2. Without the raise, the wrap width would be negative.
    EXPECT_EQ(MeasureCount::wrap, 10 - 8);
    object_attr_setlong(tf, gensym("wordwrap"), 0);
    layout(tf, 60, 0);
    EXPECT_EQ(MeasureCount::wrap, 1e9);
}

TEST_F(BoxTest, ALineBreakAtTheEndCountsWhileEditing)
{
    RealMetrics real;
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","fontname":"Arial","fontsize":12})");
    object *tf = b->b_textfield;
    call(tf, "settext", "abc\n");
    // Taken before editing starts, to compare with the same text and width during and after it.
    const Layout idle = layout(tf, 200, 0);
    object *editor = &view(patcher_, false)->ob;
    // A view makes the field count as being edited, and null ends it. While it is edited, the
    // empty line after the break must have room for the cursor, so "abc\n" takes two lines.
    call(tf, "seteditview", editor);
    EXPECT_EQ(object_attr_getlong(tf, gensym("isediting")), 1);
    const Layout editing = layout(tf, 200, 0);
    EXPECT_EQ(editing.lines, 2);
    EXPECT_GT(editing.h, idle.h);
    call(tf, "seteditview", nullptr);
    EXPECT_EQ(object_attr_getlong(tf, gensym("isediting")), 0);
    // The layout has to go back to its former line count once editing ends, so a change of edit
    // view can't leave the old measure in use.
    EXPECT_EQ(layout(tf, 200, 0).lines, idle.lines);
}

TEST_F(BoxTest, RealFontsMeasureTheText)
{
    RealMetrics real;
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","fontname":"Arial","fontsize":12})");
    object *tf = b->b_textfield;
    // The font comes from the box, so it has the same name and size as the one the field measures
    // with. The test owns it and destroys it once the numbers are taken.
    t_jfont *font = jbox_createfont(&b->b_ob);
    ASSERT_NE(font, nullptr);
    double emw = 0, emh = 0, w = 0, h = 0;
    jfont_get_em_dimensions(font, &emw, &emh);
    jfont_text_measure(font, "wide text", &w, &h);
    jfont_destroy(font);
    call(tf, "settext", "wide text");
    const Layout l = layout(tf, 500, 0);
    EXPECT_EQ(l.lines, 1);
    // Sizes are rounded up to whole pixels, but the small amount taken off first keeps a rounding
    // error from adding a pixel: 50.00005 gives 50, not 51. The 8 is the left and right margin
    // together.
    EXPECT_EQ(l.w, std::ceil(w - 0.0001) + 8);
    EXPECT_EQ(l.h, std::ceil(h - 0.0001) + 6);
    EXPECT_EQ(l.minw, std::ceil(emw - 0.0001) + 8);
    EXPECT_EQ(l.minh, std::ceil(emh - 0.0001) + 6);
    // Narrower than the text: two lines.
    EXPECT_EQ(layout(tf, std::ceil(w) * 0.7 + 8, 0).lines, 2);
}

TEST_F(BoxTest, LongAndInvalidTextIsLaidOutWithinItsBytes)
{
    RealMetrics real;
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","patching_rect":[0,0,120,40]})");
    object *tf = b->b_textfield;
    object *v = &view(patcher_, false)->ob;
    // Each text tests the reader differently: by its length, by bytes that can't occur in UTF-8,
    // by a sequence that breaks off at the end, and by forms that UTF-8 forbids.
    const std::string bad[] = {
        std::string(100000, 'a'),          // long
        "ok \xff\xfe bytes",               // never valid
        "cut at the end \xe2\x82",         // a sequence the terminator ends
        "\xf0\x9f\x98",                    // only a cut sequence
        "surrogate \xed\xa0\x80 overlong \xc0\xaf",
    };
    for (const std::string &s : bad) {
        // Exactly as many bytes as the text: ASan sees any read past them.
        char *exact = static_cast<char *>(std::malloc(s.size() + 1));
        std::memcpy(exact, s.c_str(), s.size() + 1);
        EXPECT_EQ(call(tf, "settext", exact), 0);
        // Freed before layout and paint, so the field must have its own copy; reading through the
        // old pointer would be a use of freed memory.
        std::free(exact);
        const Layout l = layout(tf, 120, 0);
        // Even a text with no valid character in it counts as at least one line.
        EXPECT_GE(l.lines, 1) << s.size();
        ptest::Canvas c(v, 120, 40);
        c.paint(4, 3, [&] { object_method(tf, gensym("paint"), v); });
        // Something darker than the background must have been painted, so a text with bad bytes is
        // still shown and not dropped.
        EXPECT_GT(c.count([](const _jrgba &p) { return ptest::lightness(p) < 0.9; }), 0)
            << s.substr(0, 20);
    }
}

TEST_F(BoxTest, AnEmptyFieldPaintsItsEmptyTextInGrey)
{
    g_next_flags = JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","patching_rect":[0,0,120,30],)"
                    R"("fontname":"Arial","fontsize":14})");
    object *tf = b->b_textfield;
    object *v = &view(patcher_, false)->ob;
    // The same letters are used for the hint and for the text, so both paintings cover the same
    // shapes and differ only in colour.
    object_attr_setsym(tf, gensym("emptytext"), gensym("MMMM"));
    const _jrgba red{1, 0, 0, 1};
    object_attr_setjrgba(&b->b_ob, gensym("textcolor"), &red);
    // Sets the text, paints the field on a new canvas and returns the darkest pixel. Pixels at the
    // edge of a letter are blended with the background, so the darkest one comes closest to the
    // colour of the text.
    auto ink = [&](const char *t) {
        call(tf, "settext", t);
        ptest::Canvas c(v, 120, 30);
        c.paint(4, 3, [&] { object_method(tf, gensym("paint"), v); });
        // The darkest pixel: the inside of a letter.
        _jrgba darkest{1, 1, 1, 1};
        for (long y = 0; y < c.height(); y++)
            for (long x = 0; x < c.width(); x++)
                if (ptest::lightness(c.at(x, y)) < ptest::lightness(darkest))
                    darkest = c.at(x, y);
        return darkest;
    };
    const _jrgba empty = ink("");
    // The box's colour is already red at this point, so grey shows that the hint does not use it.
    EXPECT_TRUE(ptest::near(empty, {0.5, 0.5, 0.5, 1}, 0.06)) << ptest::to_string(empty);
    const _jrgba full = ink("MMMM");
    EXPECT_TRUE(ptest::near(full, red, 0.06)) << ptest::to_string(full);
    // The edit view shows the text itself: the field draws nothing there.
    call(tf, "seteditview", v);
    ptest::Canvas c(v, 120, 30);
    c.paint(4, 3, [&] { object_method(tf, gensym("paint"), v); });
    // The text is still "MMMM", which was painted in red just before, so an empty canvas can only
    // be due to the edit view.
    EXPECT_EQ(c.count([](const _jrgba &p) { return ptest::lightness(p) < 0.99; }), 0);
}

TEST_F(BoxTest, TheInsertedTextIsKeptForTheBoxes)
{
    // Nothing is kept at the start, and setting null below returns to that state.
    EXPECT_EQ(textfield_get_inserted(), nullptr);
    textfield_set_inserted("é");
    EXPECT_STREQ(textfield_get_inserted(), "é");
    textfield_set_inserted(nullptr);
    EXPECT_EQ(textfield_get_inserted(), nullptr);
}

TEST_F(BoxTest, NoParameterAnswers)
{
    _jbox *b = make(R"({"kivclass":"kivtestbox"})");
    ASSERT_NE(b, nullptr);
    _jrgba c{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(object_parameter_color_get(&b->b_ob, gensym("live_control_fg"), &c), -1);
    // A failed request leaves the caller's colour as it was.
    EXPECT_EQ(c.red, 0.1);
    long count = 7;
    object_parameter_getcontextmenuitems(&b->b_ob, &count, nullptr, nullptr, nullptr, nullptr);
    // The count is written even without parameters, so 7 becomes 0; the other results may be null.
    EXPECT_EQ(count, 0);
    object_parameter_contextaction(&b->b_ob, 3); // does nothing
}

TEST_F(BoxTest, TextBufferArgumentsKeepTheSavedText)
{
    atom args[2] = {kivtest::atoms::S("abs"), kivtest::atoms::L(440)};
    // "#1" stands for the atom at index 1, which is 440, while "abs" sits at index 0. "osc #1"
    // therefore becomes "osc 440".
    object_addattr_atoms(&patcher_->p_ob, "arguments", gensym("atom"), 0, 2, args);
    // Added with the value 1 before the box is made, together with the arguments, so both are in
    // place when its text is read.
    object_addattr_parse(&patcher_->p_ob, "save_frozen_text", gensym("long"), 0, "1");
    g_next_flags = JBOX_TEXTBUFFER | JBOX_TEXTFIELD;
    _jbox *b = make(R"({"kivclass":"kivtestbox","text":"osc #1"})");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(static_cast<const char *>(object_method(b->b_textfield, gensym("getptr"))),
                 "osc 440");
    _dictionary *d = save(b);
    const char *saved = nullptr;
    ASSERT_EQ(dictionary_getstring(d, gensym("text"), &saved), 0);
    // Saving writes the text with its "#1", not the filled-in one, so the arguments don't end up
    // fixed in the file.
    EXPECT_STREQ(saved, "osc #1");
    // An unlocked view shows the saved text, a locked one (or none) the
    // text the box runs with.
    object *tf = b->b_textfield;
    object *v = &view(patcher_, false)->ob;
    // Asks for the text as a given view would show it; null stands for no view.
    auto forview = [tf](object *view) {
        return std::string(
            static_cast<const char *>(object_method(tf, gensym("getptr_forview"), view)));
    };
    EXPECT_EQ(forview(v), "osc #1");
    EXPECT_EQ(forview(nullptr), "osc 440");
    // A new view has no "locked" attribute, and the field treated it as unlocked above. Adding it
    // with 1 switches the same view to the running text.
    object_addattr_parse(v, "locked", gensym("char"), 0, "1");
    EXPECT_EQ(forview(v), "osc 440");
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
    // Defaults are filled in only while an older patcher is loading. Even then, a box without a
    // "background" entry gets them only if the flags are 1, which is why {"annotation":"x"}
    // appears with both 0 and 1.
    for (const Case &c : cases) {
        // The dictionary being loaded is found through the symbol "#PD". The guard binds it for
        // one pass only; the first case binds null, as when nothing is loading.
        SymbolGuard pd(gensym("#PD"), c.loading);
        _dictionary *d = parse(c.box);
        jbox_processlegacydefaults(b, reinterpret_cast<object *>(d), c.flags);
        // A missing entry leaves -1 in place, which tells "not there" from a stored 0.
        atom_long hidden = -1, background = -1;
        dictionary_getlong(d, gensym("hidden"), &hidden);
        dictionary_getlong(d, gensym("background"), &background);
        // The filled-in value is 1 for "hidden", an entry that none of the boxes has to begin
        // with.
        EXPECT_EQ(hidden, c.filled ? 1 : -1) << c.box << " " << c.flags;
        if (std::string(c.box).find("background") != std::string::npos) {
            EXPECT_EQ(background, 0) << "an entry present is kept";
        }
        object_free(d);
    }
    // Freed only after the loop, when no guard still binds "#PD" to either of them.
    object_free(older);
    object_free(modern);
}
