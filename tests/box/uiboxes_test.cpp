// The least interface boxes ("button", "toggle", "number", "flonum",
// "attrui"): what
// each sends for each message, and a patcher of them with entries they do
// not know saved back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "files/loader.h"
#include "kernel/method_cast.h"
#include "kernel/outlet.h"
#include "objects/uibox.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"

namespace {

using btest::BoxTest;
using kivtest::atoms::F;
using kivtest::atoms::L;

symbol *S(const char *s)
{
    return gensym(s);
}

// What came out of the box under test: "int 3", "float 0.5", "bang".
std::vector<std::string> g_out;

void out_int(object *, atom_long v)
{
    g_out.push_back("int " + std::to_string(v));
}

void out_float(object *, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "float %g", v);
    g_out.push_back(text);
}

void out_bang(object *)
{
    g_out.push_back("bang");
}

void out_anything(object *, symbol *s, long ac, atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; i++) {
        char text[64];
        std::snprintf(text, sizeof text, " %g", atom_getfloat(av + i));
        line += atom_gettype(av + i) == A_SYM ? " [" + std::string(atom_getsym(av + i)->name) + "]"
                                              : std::string(text);
    }
    g_out.push_back(line);
}

object *recorder()
{
    static kivclass *c = nullptr;
    if (!c) {
        c = class_new("kivtestuiout", kiv::as_method(+[]() -> void * { return object_alloc(c); }),
                      nullptr, sizeof(object), nullptr, 0);
        class_addmethod(c, kiv::as_method(out_int), "int", A_LONG, 0);
        class_addmethod(c, kiv::as_method(out_float), "float", A_FLOAT, 0);
        class_addmethod(c, kiv::as_method(out_bang), "bang", 0);
        class_addmethod(c, kiv::as_method(out_anything), "anything", A_GIMME, 0);
        class_register(S("nobox"), c);
    }
    return static_cast<object *>(object_new(S("nobox"), S("kivtestuiout")));
}

class UiBoxTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        uiboxes_initclass();
        out_ = recorder();
    }
    void TearDown() override
    {
        for (_jbox *b : boxes_) {
            outlet_rm(static_cast<outlet *>(reinterpret_cast<_juibox *>(b)->u_outlet), out_);
            object_free(b);
        }
        object_free(out_);
        BoxTest::TearDown();
    }

    _jbox *box(const char *cls, const char *json = "{}")
    {
        _jbox *b = make(json, nullptr, cls);
        if (b) {
            boxes_.push_back(b);
            outlet_add(static_cast<outlet *>(reinterpret_cast<_juibox *>(b)->u_outlet), out_);
        }
        return b;
    }

    object *out_ = nullptr;
    std::vector<_jbox *> boxes_;
};

struct Msg {
    const char *selector;
    std::vector<atom> args;
};

TEST_F(UiBoxTest, EachBoxSendsWhatItsMessagesAsk)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *cls, *json;
        std::vector<Msg> msgs;
        std::vector<std::string> out;
    } cases[] = {
        {"button", "{}", {{"bang", {}}, {"int", {L(4)}}, {"float", {F(1.5)}}, {"list", {L(1), L(2)}},
                          {"anything", {}}},
         {"bang", "bang", "bang", "bang", "bang"}},
        {"toggle", "{}",
         {{"bang", {}}, {"bang", {}}, {"int", {L(7)}}, {"float", {F(0)}}, {"set", {L(1)}},
          {"bang", {}}, {"float", {F(nan)}}, {"set", {kivtest::atoms::S("x")}}, {"bang", {}}},
         {"int 1", "int 0", "int 1", "int 0", "int 0", "int 1"}},
        {"number", "{}",
         {{"int", {L(5)}}, {"float", {F(2.7)}}, {"bang", {}}, {"set", {L(9)}}, {"bang", {}},
          {"list", {L(3), L(4)}}, {"float", {F(inf)}}, {"float", {F(nan)}}, {"bang", {}}},
         {"int 5", "int 2", "int 2", "int 9", "int 3", "int 3"}},
        {"number", R"({"minimum": 0, "maximum": 10})",
         {{"int", {L(-4)}}, {"int", {L(40)}}, {"set", {L(-1)}}, {"bang", {}}},
         {"int 0", "int 10", "int 0"}},
        {"flonum", "{}",
         {{"float", {F(0.25)}}, {"int", {L(3)}}, {"set", {F(1.5)}}, {"bang", {}},
          {"float", {F(-inf)}}, {"bang", {}}},
         {"float 0.25", "float 3", "float 1.5", "float 1.5"}},
        {"flonum", R"({"minimum": -0.5, "maximum": 0.5})",
         {{"float", {F(0.75)}}, {"float", {F(-2)}}, {"float", {F(0.125)}}},
         {"float 0.5", "float -0.5", "float 0.125"}},
        // A value arriving shows; a bang sends it under the attribute's name.
        {"attrui", R"({"attr": "level"})",
         {{"int", {L(3)}}, {"bang", {}}, {"float", {F(0.5)}}, {"float", {F(nan)}}, {"bang", {}},
          {"level", {L(9)}}, {"other", {L(1)}}, {"bang", {}}},
         {"level 3", "level 0.5", "level 9"}},
        {"attrui", "{}", {{"int", {L(3)}}, {"bang", {}}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.json);
        _jbox *b = box(c.cls, c.json);
        ASSERT_NE(b, nullptr);
        g_out.clear();
        for (const Msg &m : c.msgs) {
            std::vector<atom> args = m.args;
            object_method_typed(&b->b_ob, S(m.selector), long(args.size()), args.data(),
                                nullptr);
        }
        EXPECT_EQ(g_out, c.out);
    }
}

// Typing into a number box of a locked view: keys as the view hands them
// on ("\r" Return, "\x1b" Escape, "\b" Backspace); "D" is a double click,
// "L" the focus leaving, "B" a bang afterwards to show the value kept.
TEST_F(UiBoxTest, AValueTypedInPlaceIsSentAtReturnAndBadTextSendsNothing)
{
    struct Case {
        const char *cls;
        bool locked;
        const char *keys;
        std::vector<std::string> out;
        const char *json = "{}";
    } cases[] = {
        {"flonum", true, "D42\r", {"float 42"}},
        {"number", true, "75\r", {"int 75"}},
        {"number", true, "123\b\r", {"int 12"}},
        {"flonum", true, "-.5\r", {"float -0.5"}},
        {"number", true, "9.9\r", {"int 9"}},
        // Not a finite number: nothing sent, the text stays to be mended.
        {"flonum", true, "1e999\rB", {"float 0"}},
        {"flonum", true, "-\r3\r", {"float -3"}},
        {"flonum", true, "D\rB", {"float 0"}},
        // Escape and the focus leaving drop the text.
        {"number", true, "9\x1b\rB", {"int 0"}},
        {"number", true, "5L\rB", {"int 0"}},
        // Unlocked, the keys and double clicks are the editor's.
        {"number", false, "D5\rB", {"int 0"}},
        // attrui: any text; a word or a number is that atom, more words one
        // symbol; a double click edits the value shown.
        {"attrui", true, "abc\r", {"label [abc]"}, R"({"attr": "label"})"},
        {"attrui", true, "D\bhello world\r", {"label [hello world]"}, R"({"attr": "label"})"},
        {"attrui", true, "42\r", {"label 42"}, R"({"attr": "label"})"},
        {"attrui", true, "ab\rDc\r", {"label [ab]", "label [abc]"}, R"({"attr": "label"})"},
        {"attrui", true, "D\b\r", {"label []"}, R"({"attr": "label"})"},
        {"attrui", true, "x\x1b\rB", {"label 0"}, R"({"attr": "label"})"},
        {"attrui", true, "xL\rB", {"label 0"}, R"({"attr": "label"})"},
        {"attrui", false, "abc\rB", {"label 0"}, R"({"attr": "label"})"},
        // Without an attribute there is nothing to type into.
        {"attrui", true, "abc\rB", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.keys);
        kivtest::RecordingView *view = kivtest::recording_view_new(nullptr, "typing", true);
        ASSERT_NE(view, nullptr);
        view->locked = c.locked ? 1 : 0;
        object *v = &view->ob;
        _jbox *b = box(c.cls, c.json);
        ASSERT_NE(b, nullptr);
        g_out.clear();
        for (const char *k = c.keys; *k; k++) {
            if (*k == 'D') {
                method fn = zgetfn(&b->b_ob, S("mousedoubleclick"));
                ASSERT_NE(fn, nullptr);
                kiv::fn_cast<long (*)(_jbox *, object *, _jpoint, long)>(fn)(b, v, {5, 5}, 0);
            } else if (*k == 'L') {
                object_method(&b->b_ob, S("focuslost"), v);
            } else if (*k == 'B') {
                object_method(&b->b_ob, S("bang"));
            } else {
                const auto code = reinterpret_cast<void *>(intptr_t(*k));
                object_method(&b->b_ob, S("key"), v, code, nullptr, code);
            }
        }
        EXPECT_EQ(g_out, c.out);
        object_free(v);
    }
}

// What a key does to a value being typed: characters beyond ASCII go in
// as UTF-8 and Backspace takes off a whole one; a full entry takes nothing
// more; Return and Escape end it.
TEST(UiBoxEntry, KeysMendTheTypedTextByWholeCharacters)
{
    using kiv::objects::EntryKey;
    auto any = [](long) { return true; };
    struct Case {
        const char *before;
        long keycode, textchar;
        EntryKey result;
        const char *after;
    } const cases[] = {
        {"ab", 0, 0xE9, EntryKey::edited, "ab\xc3\xa9"},
        {"", 0, 0x20AC, EntryKey::edited, "\xe2\x82\xac"},
        {"", 0, 0x1F600, EntryKey::edited, "\xf0\x9f\x98\x80"},
        {"a\xe2\x82\xac", 8, 0, EntryKey::edited, "a"},
        {"", 8, 0, EntryKey::edited, ""},
        {"1234567", 0, '8', EntryKey::ignored, "1234567"}, // full: 8 bytes with the end
        {"123456", 0, 0xE9, EntryKey::ignored, "123456"},
        {"ab", 0, 0xD800, EntryKey::ignored, "ab"},
        {"ab", 13, 13, EntryKey::commit, "ab"},
        {"ab", 27, 27, EntryKey::cancel, "ab"},
    };
    for (const Case &c : cases) {
        char text[8];
        std::snprintf(text, sizeof text, "%s", c.before);
        EXPECT_EQ(kiv::objects::uibox_entry_key(text, sizeof text, c.keycode, c.textchar, any),
                  c.result)
            << c.before << " " << c.textchar;
        EXPECT_STREQ(text, c.after) << c.before << " " << c.textchar;
    }
}

// A patcher of the four boxes, each with entries no class knows, loads as
// the classes (not placeholders) and saves back byte for byte, and so
// does a file Kiv wrote.
TEST_F(UiBoxTest, APatcherOfTheBoxesWithUnknownEntriesSavesBackAsItWasRead)
{
    const std::string folder = kivtest::sandbox() + "/uiboxes";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/in.kivpat")
        << R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 400.0, 300.0], "boxes": [)"
           R"({"box": {"kivclass": "button", "id": "obj-1", "patching_rect": [10.0, 10.0, 24.0, 24.0],)"
           R"( "blinkcolor": [1.0, 0.0, 0.0, 1.0], "someday": "kept"}},)"
           R"({"box": {"kivclass": "toggle", "id": "obj-2", "patching_rect": [50.0, 10.0, 24.0, 24.0],)"
           R"( "checkedcolor": [0.0, 1.0, 0.0, 1.0]}},)"
           R"({"box": {"kivclass": "number", "id": "obj-3", "patching_rect": [10.0, 50.0, 50.0, 22.0],)"
           R"( "minimum": 0, "maximum": 127, "triangle": 0}},)"
           R"({"box": {"kivclass": "flonum", "id": "obj-4", "patching_rect": [70.0, 50.0, 50.0, 22.0],)"
           R"( "format": 6, "parameter_enable": 0}}], "lines": []}})";
    const pathid path = kivtest::register_path(folder);
    ASSERT_NE(path, 0);
    auto load = [&](const char *name) {
        object *loaded = fileload(name, path);
        return loaded ? keep(reinterpret_cast<_jpatcher *>(loaded)) : nullptr;
    };
    _jpatcher *first = load("in.kivpat");
    ASSERT_NE(first, nullptr);
    std::vector<std::string> classes;
    for (atom_long i = 0; i < jpatcher_getboxcount(first); i++)
        classes.push_back(object_classname(&jpatcher_getnthobject(first, i)->b_ob)->name);
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(classes, (std::vector<std::string>{"button", "flonum", "number", "toggle"}));
    ASSERT_EQ(jpatcher_saveto(first, nullptr, "a.kivpat", short(path), 0), 0);
    const std::string a = kivtest::read_file(folder + "/a.kivpat");
    for (const char *kept : {"blinkcolor", "someday", "checkedcolor", "\"minimum\" : 0",
                             "\"maximum\" : 127", "triangle", "parameter_enable"})
        EXPECT_NE(a.find(kept), std::string::npos) << kept << "\n" << a;
    _jpatcher *second = load("a.kivpat");
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(jpatcher_saveto(second, nullptr, "b.kivpat", short(path), 0), 0);
    EXPECT_EQ(kivtest::read_file(folder + "/b.kivpat"), a);
}

} // namespace
