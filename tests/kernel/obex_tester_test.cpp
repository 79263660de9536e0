// The kernel's test classes: construction, attributes with their sticky
// attribute-attributes, method attributes and what each message posts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "support/atoms.h"
#include "support/kernel_fixture.h"

using namespace kivtest::atoms;
using kivtest::PostRecorder;

namespace {

// Interns the text, so two calls with the same string give the same symbol pointer. The EXPECT_EQ
// checks on symbols below compare those pointers, not characters.
symbol *S_(const char *s)
{
    return gensym(s);
}

// A tester made with a dictionary of attribute values.
struct Tester {
    // Owned by this struct. It stays null when the constructor refuses its arguments, and a test
    // may set it to null once the kernel has freed the object; the destructor then does nothing.
    _obex_tester *x = nullptr;
    explicit Tester(const char *attrs = "", bool subclass = false)
    {
        // The text form is a run of "@name value" pairs. The dictionary belongs to this
        // constructor and is freed as soon as the object is made, so the object must not depend on
        // it afterwards.
        _dictionary *d = dictionary_fromtext(attrs);
        atom args[2] = {S("first"), O(d)};
        x = static_cast<_obex_tester *>(subclass ? obex_tester_subclass_new(S_("obex_tester_subclass"), 2, args)
                                                 : obex_tester_new(S_("obex_tester"), 2, args));
        object_free(d);
    }
    ~Tester()
    {
        if (x)
            object_free(x);
    }
    // Needs a non-null x, so tests that clear x must take this pointer first.
    object *ob() const { return &x->ob; }
};

// Reads one attribute of an attribute and renders it as text. The count and pointer start at zero
// and null so that the callee supplies the atoms. Both buffers are released here, after the text
// has been copied into the string. A null text comes back as "".
std::string attr_text(object *x, const char *attr, const char *attrattr)
{
    long ac = 0;
    atom *av = nullptr;
    object_attr_attr_getvalueof(x, S_(attr), S_(attrattr), &ac, &av);
    long size = 0;
    char *text = nullptr;
    atom_gettext(ac, av, &size, &text, 0);
    std::string out = text ? text : "";
    sysmem_freeptr(text);
    sysmem_freeptr(av);
    return out;
}

TEST(ObexTester, ClassesAreSetUpAtStartUp)
{
    kivclass *c = class_findbyname(S_("nobox"), S_("obex_tester"));
    kivclass *sub = class_findbyname(S_("nobox"), S_("obex_tester_subclass"));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(c->flags, 6);
    EXPECT_EQ(sub->superclass, c);
    // The class is already registered at this point, so this is a repeated set-up. It must report
    // 0 and keep the same class pointer, because the subclass's superclass link refers to it.
    EXPECT_EQ(obex_tester_init(), 0);
    EXPECT_EQ(class_findbyname(S_("nobox"), S_("obex_tester")), c);
}

TEST(ObexTester, NoDictionaryNoObject)
{
    // Neither atom is a dictionary, so two arguments of the wrong kind must be refused just like
    // none at all. The last check takes the same refusal through creation by name.
    atom args[2] = {L(1), S("x")};
    EXPECT_EQ(obex_tester_new(S_("obex_tester"), 0, nullptr), nullptr);
    EXPECT_EQ(obex_tester_new(S_("obex_tester"), 2, args), nullptr);
    EXPECT_EQ(obex_tester_subclass_new(S_("obex_tester_subclass"), 2, args), nullptr);
    EXPECT_EQ(object_new(S_("nobox"), S_("obex_tester"), S_("obex_tester"), nullptr, nullptr),
              nullptr);
}

TEST(ObexTester, ConstructorDefaultsThenDictionaryValues)
{
    Tester t;
    ASSERT_NE(t.x, nullptr);
    EXPECT_EQ(t.x->attrint, 0);
    EXPECT_EQ(t.x->attrsym, gensym(""));
    EXPECT_EQ(std::vector<atom_long>(t.x->attrintarray, t.x->attrintarray + 4),
              (std::vector<atom_long>{0, 10, 20, 30}));

    // Values in the dictionary override the constructor's defaults: attrint would be 0, as checked
    // above, and becomes 9. The float 1.5 has an exact binary form, so comparing it with EXPECT_EQ
    // is sound.
    Tester u("@attrint 9 @attrsym hello @attrchar 65 @attrfloat 1.5");
    ASSERT_NE(u.x, nullptr);
    EXPECT_EQ(u.x->attrint, 9);
    EXPECT_EQ(u.x->attrsym, S_("hello"));
    EXPECT_EQ(u.x->attrchar, 65) << "through its own setter";
    EXPECT_EQ(u.x->attrfloat, 1.5f);
    EXPECT_EQ(object_attr_getlong(u.ob(), S_("attrchar")), 65) << "through its own getter";

    // The subclass instance is held through a base pointer, which requires its struct to begin
    // with the base's fields. The dictionary names only attrint, so 93 and the array's 30 must
    // come from the constructors.
    Tester s("@attrint 4", true);
    ASSERT_NE(s.x, nullptr);
    EXPECT_EQ(object_classname(s.x), S_("obex_tester_subclass"));
    EXPECT_EQ(reinterpret_cast<_obex_tester_subclass *>(s.x)->anotherattrint, 93);
    EXPECT_EQ(s.x->attrint, 4);
    EXPECT_EQ(s.x->attrintarray[3], 30);
    EXPECT_EQ(object_attr_getlong(s.ob(), S_("anotherattrint")), 93);
}

TEST(ObexTester, StickyAttributeAttributesFollowTheDeclarationOrder)
{
    Tester t;
    struct Case {
        const char *attr;
        const char *category;
        const char *anotherthing;
    };
    // Read down the rows to see where each sticky value starts and stops. The category changes
    // from group1 to group2 after attrint and ends after attrsym, while anotherthing carries on
    // through attrintarray. The two therefore end independently, and attratomarray gets neither.
    const Case cases[] = {
        {"attrchar", "group1", "\"so damn sticky\""},
        {"attrint", "group1", "\"so damn sticky\""},
        {"attrfloat", "group2", "\"so damn sticky\""},
        {"attrsym", "group2", "\"so damn sticky\""},
        {"attrintarray", "", "\"so damn sticky\""},
        {"attratomarray", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attr);
        EXPECT_EQ(attr_text(t.ob(), c.attr, "category"), c.category);
        EXPECT_EQ(attr_text(t.ob(), c.attr, "anotherthing"), c.anotherthing);
    }
    EXPECT_EQ(attr_text(t.ob(), "attrchar", "default"), "5");
    EXPECT_EQ(attr_text(t.ob(), "attrchar", "save"), "1");
    EXPECT_EQ(attr_text(t.ob(), "attrint", "save"), "1");
    // Whole floats are rendered with a trailing point and integers without one, so "27." also
    // checks the type of the stored default. The mixed lists below rely on the same distinction.
    EXPECT_EQ(attr_text(t.ob(), "attrfloat", "default"), "27.");
    EXPECT_EQ(attr_text(t.ob(), "attratomarray", "default"), "wacky 2 39. stuff");
    EXPECT_EQ(attr_text(t.ob(), "attratomarray", "squigglestuff"), "0 1. 2. 3. 4. five 6 seven 8.");
}

TEST(ObexTester, MethodAttributes)
{
    kivclass *c = class_findbyname(S_("nobox"), S_("obex_tester"));
    object *hidden = class_getmethod_object(c, S_("myhiddenmess"));
    object *cant = class_getmethod_object(c, S_("cant"));
    ASSERT_NE(hidden, nullptr);
    ASSERT_NE(cant, nullptr);
    EXPECT_EQ(object_attr_getlong(hidden, S_("undocumented")), 1);
    EXPECT_EQ(object_attr_getlong(hidden, S_("obsolete")), 1);
    EXPECT_EQ(object_attr_getlong(cant, S_("documentable")), 1);
    // Asks for the attribute itself rather than its value: null means it is absent, whereas a
    // value of 0 could also belong to an attribute that exists.
    EXPECT_EQ(object_attr_get(cant, S_("undocumented")), nullptr);
}

// What one message posts to the console and to the system log.
struct Posted {
    // Console entries carry no line ending, while system log entries end in a newline. Both lists
    // are in posting order.
    std::vector<std::string> console;
    std::vector<std::string> log;
};

TEST(ObexTester, MessagesPostWhatTheyReceived)
{
    struct Case {
        const char *selector;
        std::vector<atom> atoms;
        Posted expected;
    };
    // An int without atoms counts as 0. Bang, int, float and symbol reach both outputs, the others
    // only the console. The hidden message has a method object in the class, yet a typed send of
    // it lands in the anything handler. The selector "100%s" checks that a percent sign is printed
    // as it stands and not taken as a format.
    const std::vector<Case> cases = {
        {"bang", {}, {{"obex tester bang"}, {"obex tester bang\n"}}},
        {"int", {L(3)}, {{"obex tester int 3"}, {"obex tester int 3\n"}}},
        {"int", {}, {{"obex tester int 0"}, {"obex tester int 0\n"}}},
        {"float", {F(2.5)}, {{"obex tester float 2.500000"}, {"obex tester float 2.500000\n"}}},
        {"symbol", {S("hello")}, {{"obex tester symbol hello"}, {"obex tester symbol hello\n"}}},
        {"gimme", {L(1), L(2)}, {{"obex tester gimme: ac 2"}, {}}},
        {"whatever", {L(1)}, {{"obex tester anything: whatever"}, {}}},
        {"myhiddenmess", {}, {{"obex tester anything: myhiddenmess"}, {}}},
        {"list", {L(1), L(2)}, {{"obex tester anything: list"}, {}}},
        {"100%s", {}, {{"obex tester anything: 100%s"}, {}}},
    };
    Tester t;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        // A new recorder for each case keeps earlier posts out of the comparison.
        PostRecorder rec;
        // The case is const but typedmess takes a mutable atom pointer, so it gets a copy.
        std::vector<atom> atoms = c.atoms;
        typedmess(t.ob(), S_(c.selector), static_cast<short>(atoms.size()), atoms.data());
        EXPECT_EQ(rec.texts(), c.expected.console);
        EXPECT_EQ(rec.syslog(), c.expected.log);
        for (const auto &row : rec.rows()) {
            EXPECT_EQ(row.kind, 0);
            EXPECT_EQ(row.obj, t.ob());
        }
    }
}

TEST(ObexTester, DirectMessagesCantGimmebackAndComplete)
{
    Tester t;
    {
        PostRecorder rec;
        object_method(t.ob(), S_("cant"));
        EXPECT_EQ(rec.texts(), std::vector<std::string>{"obex tester CANT"});
        EXPECT_EQ(rec.syslog(), std::vector<std::string>{"obex tester CANT\n"});
    }
    struct Case {
        std::vector<atom> atoms;
        const char *posted;
        atom_long answer;
    };
    // The answers match the square of the first atom: 4 gives 16 and -3 gives 9, with the extra 5
    // ignored. With no atoms the post shows 0 but the answer is -1, which sets an empty call apart
    // from a real zero.
    for (const Case &c : {Case{{L(4)}, "obex tester gimmeback av = 4", 16},
                          Case{{L(-3), L(5)}, "obex tester gimmeback av = -3", 9},
                          Case{{}, "obex tester gimmeback av = 0", -1}}) {
        PostRecorder rec;
        std::vector<atom> atoms = c.atoms;
        // The preset 1234 is none of the expected answers, so a call that leaves the result
        // untouched fails.
        atom rv = L(1234);
        object_method_typed(t.ob(), S_("gimmeback"), static_cast<long>(atoms.size()), atoms.data(),
                            &rv);
        EXPECT_EQ(rec.texts(), std::vector<std::string>{c.posted});
        EXPECT_TRUE(rec.syslog().empty());
        EXPECT_EQ(atom_getlong(&rv), c.answer);
    }

    PostRecorder rec;
    object *x = t.ob();
    t.x = nullptr; // "complete" frees it
    typedmess(x, S_("complete"), 0, nullptr);
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"obex tester backgroundtask COMPLETE"});
    EXPECT_EQ(rec.syslog(), std::vector<std::string>{"obex tester backgroundtask COMPLETE\n"});
}

TEST(ObexTester, SubclassIntCallsSuperThenFakebang)
{
    Tester s("", true);
    ASSERT_NE(s.x, nullptr);
    PostRecorder rec;
    atom three = L(3);
    typedmess(s.ob(), S_("int"), 1, &three);
    // The order shows the flow: the subclass speaks first, calls the base int, then triggers the
    // bang. The two "calling" lines appear only on the console, so five console entries go with
    // three log entries.
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{
                               "SUBCLASS int 3",
                               "SUBCLASS calling super int",
                               "obex tester int 3",
                               "SUBCLASS calling fakebang",
                               "obex tester bang",
                           }));
    EXPECT_EQ(rec.syslog(), (std::vector<std::string>{
                                "SUBCLASS int 3\n",
                                "obex tester int 3\n",
                                "obex tester bang\n",
                            }));
    rec.clear();
    typedmess(s.ob(), S_("fakebang"), 0, nullptr);
    typedmess(s.ob(), S_("bang"), 0, nullptr);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"obex tester bang", "obex tester bang"}));
}

TEST(ObexTester, NotifyNamesTheSenderAndPrintsPointers)
{
    Tester t;
    _quickmap *sender = quickmap_new();
    // Registration must hand back the very same pointer. The name given here is what the tester
    // later prints as the sender.
    ASSERT_EQ(object_register(S_("nobox"), S_("k9_notifier"), &sender->ob), &sender->ob);
    ASSERT_EQ(object_attach_byptr(t.ob(), &sender->ob), 0);
    int data = 0;
    PostRecorder rec;
    object_notify(&sender->ob, S_("hello"), &data);
    char expected[256];
    // Both pointers are formatted with %p, as the tester's text must be, so the comparison holds
    // whatever form the platform gives addresses. The obj value is the sender, not the receiving
    // tester.
    std::snprintf(expected, sizeof expected,
                  "obex tester NOTIFY: sender=k9_notifier, msg=hello, class=quickmap, obj=%p, data=%p",
                  static_cast<void *>(sender), static_cast<void *>(&data));
    ASSERT_EQ(rec.texts().size(), 1u);
    EXPECT_EQ(rec.texts()[0], expected);
    EXPECT_EQ(rec.syslog(), std::vector<std::string>{std::string(expected) + "\n"});
    // The tester lets go of the sender before the sender is freed; the tester itself goes later,
    // when t leaves scope.
    object_detach_byptr(t.ob(), &sender->ob);
    rec.clear();
    object_free(sender);
}

} // namespace
