// The comment and message boxes: saved back with what they do not know, a
// message box's text sent out of its outlet and to named receivers, with
// arguments filling its dollar signs, and "set" replacing either's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "box/textboxes.h"
#include "files/loader.h"
#include "kernel/method_cast.h"
#include "kernel/outlet.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using btest::BoxTest;

// Short form of gensym. Equal strings give the same symbol, so results can be compared with == as
// pointers.
symbol *S(const char *s)
{
    return gensym(s);
}

// Fixture that registers the two box classes and gives each test a new folder holding a copy of
// the fixture patcher. Tests load that copy through path_ and pick out a box by class; saved files
// land beside it, so the source tree is never written to.
class TextBoxTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        jcomment_initclass();
        jmessage_initclass();
        folder_ = kivtest::sandbox() + "/textboxes";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::copy_file(std::string(KIV_TEST_SOURCE_DIR) + "/fixtures/textboxes.kivpat",
                                   folder_ + "/textboxes.kivpat");
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }

    // Returns null when the file can't be loaded, so callers assert on it before use. A loaded
    // patcher is passed to keep(), and the tests don't free it themselves.
    _jpatcher *load()
    {
        object *loaded = fileload("textboxes.kivpat", path_);
        return loaded ? keep(reinterpret_cast<_jpatcher *>(loaded)) : nullptr;
    }

    // Returns the first box of the class in the patcher's own order, or null if there is none.
    static _jbox *box_of(_jpatcher *p, const char *cls)
    {
        for (atom_long i = 0; i < jpatcher_getboxcount(p); i++)
            if (object_classname(&jpatcher_getnthobject(p, i)->b_ob) == S(cls))
                return jpatcher_getnthobject(p, i);
        return nullptr;
    }

    std::string folder_;
    pathid path_ = 0;
};

TEST_F(TextBoxTest, CommentAndMessageBoxesSaveBackWhatTheyDoNotKnowUnchanged)
{
    _jpatcher *p = load();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(box_of(p, "comment"), nullptr);
    ASSERT_NE(box_of(p, "message"), nullptr);
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "saved.kivpat", static_cast<short>(path_), 0), 0);
    // Compares the whole files byte for byte, so a lost unknown key, a changed order or different
    // spacing would all fail.
    EXPECT_EQ(kivtest::read_file(folder_ + "/saved.kivpat"),
              kivtest::read_file(folder_ + "/textboxes.kivpat"));
}

// What reached a receiver: each message as "selector atoms...".
std::vector<std::string> g_heard;

// Floats are cut to three characters, so 0.5 is printed as "0.500000" and kept as "0.5". An atom
// that is neither a long nor a float is read as a symbol, so receivers must be sent nothing else.
void heard(object *, symbol *s, long ac, atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; i++) {
        line += " ";
        if (atom_gettype(av + i) == A_LONG)
            line += std::to_string(atom_getlong(av + i));
        else if (atom_gettype(av + i) == A_FLOAT)
            line += std::to_string(atom_getfloat(av + i)).substr(0, 3);
        else
            line += atom_getsym(av + i)->name;
    }
    g_heard.push_back(line);
}

// An "int" message passes its number directly, not as atoms. Wrapping it in one atom gives the
// same line format as the others, such as "int 7".
void heard_int(object *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    heard(x, S("int"), 1, &a);
}

void heard_bang(object *x)
{
    heard(x, S("bang"), 0, nullptr);
}

TEST_F(TextBoxTest, AMessageBoxSendsItsTextWithArgumentsOutAndToNamedReceivers)
{
    // Static, so the class is registered once even if the test runs again in the same process. It
    // also lets the lambda below use c without a capture, which it needs to become a plain
    // function pointer.
    static kivclass *c = nullptr;
    if (!c) {
        c = class_new("kivtestheard", kiv::as_method(+[]() -> void * { return object_alloc(c); }),
                      nullptr, sizeof(object), nullptr, 0);
        // "anything" catches selectors without a method of their own, such as "hello" or "go",
        // with the selector in s.
        class_addmethod(c, kiv::as_method(heard), "anything", A_GIMME, 0);
        class_addmethod(c, kiv::as_method(heard), "list", A_GIMME, 0);
        class_addmethod(c, kiv::as_method(heard_int), "int", A_LONG, 0);
        class_addmethod(c, kiv::as_method(heard_bang), "bang", 0);
        class_register(S("nobox"), c);
    }
    _jpatcher *p = load();
    ASSERT_NE(p, nullptr);
    auto *m = reinterpret_cast<_jtextbox *>(box_of(p, "message"));
    ASSERT_NE(m, nullptr);
    object *out = static_cast<object *>(object_new(S("nobox"), S("kivtestheard")));
    object *named = static_cast<object *>(object_new(S("nobox"), S("kivtestheard")));
    ASSERT_NE(out, nullptr);
    // Binding the symbol is what lets "; kivtestreceiver ..." in a message find this object by
    // name.
    S("kivtestreceiver")->thing = named;
    ASSERT_EQ(outlet_add(static_cast<outlet *>(m->j_outlet), out), 0);
    struct Case {
        const char *text;
        std::vector<atom> args;
        std::vector<std::string> heard;
    } cases[] = {
        {"hello 1", {}, {"hello 1"}},
        {"7", {}, {"int 7"}},
        {"a $1, b $2 $3", {}, {"a 0", "b 0 0"}},
        {"set $2 $1; kivtestreceiver go $1", {}, {"set 0 0", "go 0"}},
    };
    // A comma splits the text into separate messages, a semicolon sends the rest to the named
    // receiver, and a lone number goes out as an int. With no arguments each dollar sign becomes
    // 0, so "a $1, b $2 $3" is heard as "a 0" and "b 0 0".
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        g_heard.clear();
        jbox_settext(&m->j_box, k.text);
        object_method(&m->j_box.b_ob, S("enter"));
        object_method_typed(&m->j_box.b_ob, S("bang"), 0, nullptr, nullptr);
        EXPECT_EQ(g_heard, k.heard);
    }
    // Arguments fill the dollar signs; "set" replaces the text quietly.
    g_heard.clear();
    atom args[2];
    atom_setlong(args, 5);
    atom_setsym(args + 1, S("x"));
    // The box still holds the last case's text, "set $2 $1; kivtestreceiver go $1". With 5 and x
    // it sends "set x 5" and "go 5". A "set" inside the text is just a message to send and does
    // not change the box.
    object_method_typed(&m->j_box.b_ob, S("list"), 2, args, nullptr);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"set x 5", "go 5"}));
    g_heard.clear();
    atom w[2];
    atom_setsym(w, S("new"));
    atom_setlong(w + 1, 3);
    object_method_typed(&m->j_box.b_ob, S("set"), 2, w, nullptr);
    EXPECT_TRUE(g_heard.empty());
    object_method_typed(&m->j_box.b_ob, S("bang"), 0, nullptr, nullptr);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"new 3"}));
    // The name and the outlet both point at objects that are freed next, so these links go first.
    S("kivtestreceiver")->thing = nullptr;
    outlet_rm(static_cast<outlet *>(m->j_outlet), out);
    object_free(named);
    object_free(out);
}

} // namespace
