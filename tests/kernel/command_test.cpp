// Commands and their enablers, transforms, the standard transform of a box
// (on a stand-in box with a string for its text field) and the quoting
// that keeps a text one symbol.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/kivstring.h"
#include "support/atoms.h"
#include "support/kernel_fixture.h"

using namespace kivtest::atoms;

namespace {

using kivtest::M;

// Interns the text, so two calls with the same text give the same pointer; that is why the tests
// compare symbols with == and EXPECT_EQ.
symbol *S_(const char *s)
{
    return gensym(s);
}

// ---------------------------------------------------------------- commands

std::vector<std::string> g_calls;

// Serves as the command function of both "open" and "close", so it logs the name it was called
// with. It returns 5 but stores 11 in rv, which lets a test tell the function's own return value
// from the atom result.
long cmd_open(object *, symbol *name, long ac, atom *, atom *rv)
{
    g_calls.push_back(std::string("cmd ") + name->name + " " + std::to_string(ac));
    // A caller that wants no result may pass a null rv, so the atom is written only when there is
    // one.
    if (rv)
        atom_setlong(rv, 11);
    return 5;
}

// The method function of "close". It stores 22 where cmd_open stores 11, and logs no argument
// count, so the value and the log both show which of the two functions ran.
long cmd_handler(object *, symbol *name, long, atom *, atom *rv)
{
    g_calls.push_back(std::string("handler ") + name->name);
    if (rv)
        atom_setlong(rv, 22);
    return 0;
}

// What enabler answers. A test that sets it to 0 has to put it back to 1, because the value is
// shared by all tests in this program.
long g_enabled = 1;

// Logs each call before answering, so a test can tell a lookup of the enabler from a call of it.
long enabler(object *, symbol *name)
{
    g_calls.push_back(std::string("enabler ") + name->name);
    return g_enabled;
}

// Instances need no data of their own: what these tests look at is kept by the class, and calls
// are logged in g_calls.
struct Plain {
    object ob;
};

// Builds a class whose two commands are opposites: "open" has an enabler but no method function,
// "close" has a method function but no enabler. Between them they cover both the present and the
// absent case of each optional part.
kivclass *command_class()
{
    // The static initialiser runs once, so the class is created and registered a single time
    // however many tests ask for it.
    static kivclass *c = [] {
        kivclass *k = class_new("k9_commands", nullptr, nullptr, sizeof(Plain), nullptr, 0);
        // The functions go in the order command, enabler, method function. Swapping the last two
        // would still compile, since M gives them all the same type, but would exchange the roles
        // of "open" and "close".
        EXPECT_EQ(class_addcommand(k, M(cmd_open), M(enabler), nullptr, "open"), 0);
        EXPECT_EQ(class_addcommand(k, M(cmd_open), nullptr, M(cmd_handler), "close"), 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The same kind of class without a single command, for the path where the class has no command
// table to search.
kivclass *plain_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("k9_nocommands", nullptr, nullptr, sizeof(Plain), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Holds one object for the length of a test and frees it at the end of the scope, also when an
// ASSERT leaves the test early. The conversion lets it be passed where an object * is expected.
struct Ptr {
    object *x;
    explicit Ptr(kivclass *c) : x(object_alloc(c)) {}
    ~Ptr() { object_free(x); }
    operator object *() const { return x; }
};

TEST(Command, MessageReachesTheMethodFunctionOrElseTheCommand)
{
    Ptr x(command_class());
    g_calls.clear();
    atom rv = L(0);
    atom one = L(1);
    // "open" has no method function: the message calls the command itself.
    object_method_typed(x, S_("open"), 1, &one, &rv);
    // 11 can come only from cmd_open, since the atom started as 0 and cmd_handler would have
    // stored 22.
    EXPECT_EQ(atom_getlong(&rv), 11);
    // "close" has a method function, so the message stops there and the command function is not
    // called as well.
    object_method_typed(x, S_("close"), 1, &one, &rv);
    EXPECT_EQ(atom_getlong(&rv), 22);
    // Comparing the whole log also shows that each message made exactly one call and that the
    // enabler was not asked on the way.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"cmd open 1", "handler close"}));
}

TEST(Command, HandleCallsTheCommandFunction)
{
    Ptr x(command_class()), plain(plain_class());
    g_calls.clear();
    atom rv = L(0);
    atom two[2] = {L(1), L(2)};
    // Unlike the message "close" in the test above, this goes to the command function and passes
    // by the method function: the result is the 5 of cmd_open, and the atom holds 11, not 22.
    EXPECT_EQ(object_handlecommand(x, S_("close"), 2, two, &rv), 5);
    EXPECT_EQ(atom_getlong(&rv), 11);
    // An unknown command and a class without commands both answer 0, so 0 alone does not tell a
    // caller whether a command ran.
    EXPECT_EQ(object_handlecommand(x, S_("nosuch"), 0, nullptr, &rv), 0);
    EXPECT_EQ(object_handlecommand(plain, S_("open"), 0, nullptr, &rv), 0);
    EXPECT_EQ(g_calls, std::vector<std::string>{"cmd close 2"});

    // Starts as a valid but wrong function, so the checks below prove that fn is written in both
    // cases: set to cmd_open when found, cleared to null when not.
    method fn = M(enabler);
    EXPECT_EQ(object_getcommand(x, S_("open"), &fn), 0);
    EXPECT_EQ(fn, M(cmd_open));
    EXPECT_EQ(object_getcommand(x, S_("nosuch"), &fn), -1);
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(object_getcommand(plain, S_("open"), &fn), -1) << "class without table";
}

TEST(Command, EnablerAnswersAndNoEnablerMeansDisabled)
{
    Ptr x(command_class());
    g_calls.clear();
    g_enabled = 1;
    EXPECT_EQ(object_commandenabled(x, S_("open")), 1);
    // The object stays the same and only the enabler's answer changes, which shows that the
    // enabler is asked anew for each query.
    g_enabled = 0;
    EXPECT_EQ(object_commandenabled(x, S_("open")), 0);
    g_enabled = 1;
    // A command without an enabler counts as disabled, even though g_enabled is 1 at this point. A
    // command that should be available must therefore be given an enabler.
    EXPECT_EQ(object_commandenabled(x, S_("close")), 0) << "no enabler";
    method fn = nullptr;
    EXPECT_EQ(object_getenabler(x, S_("close"), &fn), -1);
    EXPECT_EQ(object_getenabler(x, S_("open"), &fn), 0);
    EXPECT_EQ(fn, M(enabler));
    // Two entries for the two queries about "open". object_getenabler only hands out the function,
    // so it leaves no trace in the log.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"enabler open", "enabler open"}));
}

// -------------------------------------------------------------- transforms

kiv_err custom_transform(object *, symbol *, _dictionary **d)
{
    *d = dictionary_fromtext("@custom 1");
    // The dictionary now belongs to the caller, which frees it with object_free.
    return 0;
}

// Builds a class with one transform for each way of registering: text with label and enabler, no
// text at all, and a function of its own. The standard transforms are added on top.
kivclass *transform_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("k9_transforms", nullptr, nullptr, sizeof(Plain), nullptr, 0);
        // With a null function the transform falls back to parsing its text. The text has spaces,
        // escaped quotes and a "%s", so it would be damaged if it were split into several atoms,
        // unescaped too early or used as a format string.
        class_addtransform(k, nullptr, "to_toggle", "can_toggle", "Make a Toggle",
                           "@kivclass toggle @text \"tog \\\"gle\\\" 100%s\"");
        class_addtransform(k, nullptr, "bare", nullptr, "Bare", nullptr);
        // The label brings its own quotes, and the text "ignored" must not show up in the result,
        // because custom_transform makes the dictionary by itself.
        class_addtransform(k, M(custom_transform), "custom", nullptr, "\"Already quoted\"",
                           "ignored");
        jnewobj_addstandardtransforms(k);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Reads a symbol attribute of the method object behind a message. Null comes back when there is no
// method object and, as the checks on "bare" show, when the attribute was not given. Callers that
// read ->name directly rely on the attribute being there.
symbol *method_attr(kivclass *c, const char *message, const char *attr)
{
    object *mo = class_getmethod_object(c, gensym(message));
    return mo ? object_attr_getsym(mo, gensym(attr)) : nullptr;
}

TEST(Transform, MethodObjectsCarryTextLabelAndEnablerAsOneSymbolEach)
{
    kivclass *c = transform_class();
    symbol *text = method_attr(c, "to_toggle", "transform");
    // An ASSERT, because the next line reads through the pointer.
    ASSERT_NE(text, nullptr);
    // The stored text is still escaped; the backslashes go away only when the transform parses it.
    EXPECT_STREQ(text->name, "@kivclass toggle @text \"tog \\\"gle\\\" 100%s\"");
    EXPECT_STREQ(method_attr(c, "to_toggle", "transformlabel")->name, "Make a Toggle");
    EXPECT_STREQ(method_attr(c, "to_toggle", "transformenabler")->name, "can_toggle");
    // A part registered as null leaves no attribute behind, rather than one that holds an empty
    // symbol.
    EXPECT_EQ(method_attr(c, "bare", "transform"), nullptr);
    EXPECT_EQ(method_attr(c, "bare", "transformenabler"), nullptr);
    // A text already between quotes is parsed as it stands.
    EXPECT_STREQ(method_attr(c, "custom", "transformlabel")->name, "Already quoted");
    EXPECT_STREQ(method_attr(c, "transform_changedattrs", "transformlabel")->name,
                 "Changed Attributes to Arguments");
    EXPECT_STREQ(method_attr(c, "transform_changedattrs", "transformenabler")->name,
                 "transform_changedattrs_enable");
    // Without a function of its own a transform parses its text.
    auto fn = [c](const char *message) {
        return method_object_getmethod(
            reinterpret_cast<method_object *>(class_getmethod_object(c, gensym(message))));
    };
    // "bare" gets the parsing function although it has no text; the missing text is noticed only
    // when the transform runs.
    EXPECT_EQ(fn("bare"), M(object_transform_parse));
    EXPECT_EQ(fn("custom"), M(custom_transform));
    EXPECT_EQ(fn("transform_changedattrs"), M(object_transform_changedattrs));
}

TEST(Transform, DefaultTransformParsesTheTextAndNothingElse)
{
    Ptr x(transform_class());
    _dictionary *d = nullptr;
    // The name appears twice on purpose: the first selects the method, the second is the symbol
    // argument that a transform function takes. The null answer is its error code 0 seen as a
    // pointer.
    ASSERT_EQ(object_method(x, S_("to_toggle"), S_("to_toggle"), &d), nullptr);
    ASSERT_NE(d, nullptr);
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, S_("kivclass"), &s), 0);
    EXPECT_EQ(s, gensym("toggle"));
    EXPECT_EQ(dictionary_getsym(d, S_("text"), &s), 0);
    // Parsing has removed the backslashes, so the value is one symbol with plain quotes in it, and
    // "%s" has come through unchanged.
    EXPECT_STREQ(s->name, "tog \"gle\" 100%s") << "the text is never a format";
    object_free(d);

    // A non-null value that is no dictionary. Finding null afterwards proves that the failed call
    // cleared the output, whereas object_transform_changedattrs leaves it as it was.
    d = reinterpret_cast<_dictionary *>(&d);
    EXPECT_EQ(object_transform_parse(x, S_("bare"), &d), -1);
    EXPECT_EQ(d, nullptr);

    object_method(x, S_("custom"), S_("custom"), &d);
    ASSERT_NE(d, nullptr);
    // The key "custom" comes from the text inside custom_transform, so its own function ran and
    // the registered text was not parsed.
    EXPECT_EQ(dictionary_hasentry(d, S_("custom")), 1);
    object_free(d);
}

// ------------------------------------------------------ standard transform

// A stand-in box that holds no separate object: it is the object whose
// attributes the transform reads, and its text field is a string.
struct Box {
    // Has to stay the first member, because the tests cast between Box * and object *.
    object ob;
    // Holds a string object or null. StandinBox creates and frees it; the attribute made for it is
    // only a view of this pointer.
    object *textfield;
    atom_long size;
    symbol *label;
    atom_long hidden;
    atom_long other;
};

// Describes the fields of Box as attributes by their offsets, so setting an attribute writes
// straight into the struct. "textfield" and "hidden" are marked as not settable by users, which is
// what keeps a changed "hidden" out of the transform's text.
kivclass *box_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("k9_standin_box", nullptr, nullptr, sizeof(Box), nullptr, 0);
        class_addattr(k, attr_offset_new("textfield", gensym("object"), ATTR_FLAG_USER_NOT_SETTABLE,
                                         nullptr, nullptr, offsetof(Box, textfield)));
        class_addattr(k, attr_offset_new("size", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(Box, size)));
        class_addattr(k, attr_offset_new("label", gensym("symbol"), 0, nullptr, nullptr,
                                         offsetof(Box, label)));
        class_addattr(k, attr_offset_new("hidden", gensym("long"), ATTR_FLAG_USER_NOT_SETTABLE,
                                         nullptr, nullptr, offsetof(Box, hidden)));
        class_addattr(k, attr_offset_new("other", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(Box, other)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Owns a Box together with the string in its text field, so that each case starts with a new
// object.
struct StandinBox {
    Box *b = reinterpret_cast<Box *>(object_alloc(box_class()));
    explicit StandinBox(const char *text)
    {
        // A null text leaves the box without a text field, the case in which the transform answers
        // -1.
        b->textfield = text ? reinterpret_cast<object *>(string_new(text)) : nullptr;
        b->label = gensym("");
    }
    ~StandinBox()
    {
        // The string is freed first, since its pointer is stored in the box and could not be read
        // after the box is gone.
        if (b->textfield)
            object_free(b->textfield);
        object_free(b);
    }
    object *ob() const { return &b->ob; }
};

// The "text" of the transform's dictionary, or "<none>".
std::string transformed(object *box, kiv_err *result)
{
    _dictionary *d = nullptr;
    *result = object_transform_changedattrs(box, S_("transform_changedattrs"), &d);
    // No dictionary means that nothing was made; the caller finds the reason in *result.
    if (!d)
        return "<none>";
    symbol *cls = nullptr;
    dictionary_getsym(d, S_("kivclass"), &cls);
    EXPECT_EQ(cls, gensym("newobj"));
    // Exactly two entries, "kivclass" and "text": changed attributes belong inside the text and
    // must not appear as entries of their own.
    EXPECT_EQ(dictionary_getentrycount(d), 2);
    symbol *text = nullptr;
    dictionary_getsym(d, S_("text"), &text);
    std::string out = text ? text->name : "<no text>";
    object_free(d);
    return out;
}

TEST(StandardTransform, ChangedAttributesBecomeArgumentsThatStandOnce)
{
    struct Case {
        const char *name;
        const char *text;
        // Changes the box before the transform runs. A plain function pointer is enough because
        // none of the lambdas captures anything.
        void (*change)(object *);
        const char *expected;
    };
    const Case cases[] = {
        {"nothing changed", "thing 1 2", [](object *) {}, "thing 1 2"},
        {"dirty attribute added", "thing 1 2",
         [](object *x) { object_attr_setlong(x, S_("size"), 5); }, "thing 1 2 @size 5"},
        {"argument in the text gets the new value", "thing 1 @size 3 @other 4",
         [](object *x) { object_attr_setlong(x, S_("size"), 7); }, "thing 1 @size 7 @other 4"},
        {"symbol with a space stays one value", "thing",
         [](object *x) { object_attr_setsym(x, S_("label"), S_("hello \"big\" world")); },
         "thing @label \"hello \\\"big\\\" world\""},
        {"attribute users cannot set is left out", "thing",
         [](object *x) { object_attr_setlong(x, S_("hidden"), 9); }, "thing"},
        {"frozen attribute written with its current value", "thing",
         [](object *x) {
             // Writes the field directly, so no attribute setter runs. What brings "@other 8" into
             // the text is the frozen mark set on the next line.
             reinterpret_cast<Box *>(x)->other = 8;
             object_attr_freeze(x, S_("other"), 1);
         },
         "thing @other 8"},
        {"at sign inside a word is no argument", "print foo@bar @size 1",
         [](object *x) { object_attr_setlong(x, S_("other"), 2); },
         "print foo@bar @size 1 @other 2"},
        {"quotes and backslashes of the text kept", "print \"a \\\"q\\\" b\" x\\\\y;z",
         [](object *x) { object_attr_setlong(x, S_("size"), 3); },
         "print \"a \\\"q\\\" b\" x\\\\y;z @size 3"},
        {"text without a space", "thing",
         [](object *) {}, "thing"},
    };
    // For example, "thing 1 @size 3 @other 4" with size set to 7 gives "thing 1 @size 7 @other 4":
    // the argument is replaced where it stands, not added a second time, and "@other 4" stays
    // because that attribute was not changed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StandinBox box(c.text);
        // Dirty marks live on the class's attributes: start each case clean.
        object_attr_cleanall(box.ob());
        c.change(box.ob());
        // Neither 0 nor -1, so the check for 0 can pass only if the result was really written.
        kiv_err r = -9;
        EXPECT_EQ(transformed(box.ob(), &r), c.expected);
        EXPECT_EQ(r, 0);
    }
}

TEST(StandardTransform, NoTextOrTooLongLeavesTheOutputAlone)
{
    // A non-null pointer that is no dictionary. It is only compared, never used, and finding it
    // unchanged shows that a refused transform does not touch its output.
    _dictionary *sentinel = reinterpret_cast<_dictionary *>(&sentinel);
    {
        StandinBox box(nullptr);
        _dictionary *d = sentinel;
        EXPECT_EQ(object_transform_changedattrs(box.ob(), S_("transform_changedattrs"), &d), -1);
        EXPECT_EQ(d, sentinel);
    }
    {
        // Fits before the change, not after: a cut text would lose the
        // argument, so nothing is made.
        std::string text = "thing " + std::string(TRANSFORM_TEXT_MAX - 12, 'a');
        StandinBox box(text.c_str());
        // The text has 6 + (TRANSFORM_TEXT_MAX - 12) characters, 6 below the maximum. " @size
        // 12345" would add 12 more and end 6 above it.
        object_attr_setlong(box.ob(), S_("size"), 12345);
        _dictionary *d = sentinel;
        EXPECT_EQ(object_transform_changedattrs(box.ob(), S_("transform_changedattrs"), &d), -1);
        EXPECT_EQ(d, sentinel);
    }
    {
        // A text whose every character needs escaping still fits.
        std::string text = "t " + std::string(TRANSFORM_TEXT_MAX - 12, '"');
        StandinBox box(text.c_str());
        // Needed because the block above set "size", and that mark is kept by the class, not by
        // the freed box. Left in place, it would add an argument to the text.
        object_attr_cleanall(box.ob());
        kiv_err r = -9;
        std::string out = transformed(box.ob(), &r);
        EXPECT_EQ(r, 0);
        // The escaped form takes nearly twice the room of the text, yet the value read back has to
        // be equal to it character for character.
        EXPECT_EQ(out, text);
    }
}

// ---------------------------------------------------------------- quoting

TEST(MayQuote, QuotesTextWithSpacesAndEscapesInside)
{
    struct Case {
        const char *text;
        // Counts the closing quote and the terminating zero too. With size 5, "a b" gives an
        // opening quote, a, a space and a closing quote, which with the zero makes 5, so the b is
        // dropped.
        long size;
        const char *expected;
        bool same;   // the text itself is answered
    };
    // With size 6, the text a "b keeps only its first two characters: the escaped quote takes two
    // places, and with the closing quote and the zero the total would be 7. Size 3 has room for
    // just the two quotes, and size 2 gives an empty text.
    const Case cases[] = {
        {"word", 64, "word", true},
        {"a\"b\\c", 64, "a\"b\\c", true},
        {"\"already quoted\"", 64, "\"already quoted\"", true},
        {"two words", 64, "\"two words\"", false},
        {"tab\there", 64, "\"tab\there\"", false},
        {"say \"hi\" \\o/", 64, "\"say \\\"hi\\\" \\\\o/\"", false},
        {"a b", 5, "\"a \"", false},
        {"a \"b", 6, "\"a \"", false},   // never a backslash without its character
        {"a b", 3, "\"\"", false},
        {"a b", 2, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[80];
        // Filling the buffer first makes a write past the given size visible. The buffer is larger
        // than the largest size used, 64, so the byte checked below still lies inside it.
        std::memset(buf, 'X', sizeof buf);
        const char *out = mayquote_n(c.text, buf, c.size);
        EXPECT_STREQ(out, c.expected);
        // Compares addresses, not characters: a text that needs no quoting comes back as the same
        // pointer, and the buffer is not used for the answer.
        EXPECT_EQ(out == c.text, c.same);
        if (!c.same) {
            EXPECT_EQ(buf[c.size], 'X') << "nothing written past the buffer";
        }
    }
    // A null text or a missing buffer gives an empty string, so a caller can use the answer
    // without testing it for null.
    EXPECT_STREQ(mayquote_n(nullptr, nullptr, 0), "");
    EXPECT_STREQ(mayquote_n("a b", nullptr, 10), "");
}

TEST(MayQuote, QuotedTextReadsBackAsOneSymbol)
{
    // Semicolon, comma and dollar sign are included because they have to stay ordinary characters
    // inside the quotes.
    for (const char *text : {"two words", "say \"hi\" \\o/", "semi; colon, comma $1"}) {
        SCOPED_TRACE(text);
        char buf[128];
        long ac = 0;
        // Starts as null with a count of 0; atom_setparse supplies the array, and the test has to
        // free it.
        atom *av = nullptr;
        atom_setparse(&ac, &av, mayquote_n(text, buf, sizeof buf));
        // Stops the test here if the text was split or lost, before av[0] is read.
        ASSERT_EQ(ac, 1);
        EXPECT_EQ(av[0].type, A_SYM);
        EXPECT_STREQ(atom_getsym(av)->name, text);
        sysmem_freeptr(av);
    }
}

} // namespace
