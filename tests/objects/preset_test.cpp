// The preset box in a real patcher: storing and recalling the states of
// interface boxes, object boxes and sends, the grid and the mouse as the
// view calls them, painting into images, the saved slots through the real
// loader, preset files, the older text's slots and the pattrstorage link.
#include "objects_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "box/box.h"
#include "box/paint_canvas.h"
#include "data/atomarray.h"
#include "data/binbuf.h"
#include "data/dictionary.h"
#include "files/loader.h"
#include "kernel/method_cast.h"
#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "objects/preset_internal.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_document.h"
#include "support/files.h"
#include "support/sandbox.h"

using namespace kivtest::atoms;
using objtest::g_log;
using objtest::Log;

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

// The cast relies on the box structure lying at the very start of the object. Pass it a box, not
// the object inside an object box: for "pack 1 2" that inner object has no b_id at this offset.
// box_of gives the way back.
std::string id_of(object *x)
{
    return reinterpret_cast<_jbox *>(x)->b_id->name;
}

// ---------------------------------------------------------- test boxes

// An interface box holding a number: "int" and "set" take it (and log
// "<id> int <v>"), "preset" writes it back through preset_int.
struct Dial {
    // Must stay the first field. id_of, set and the fixture's helpers cast between the object
    // pointer, the box and the whole struct, which works only while all three share one address.
    _jbox box;
    // No constructor sets it; the tests count on a new box starting at 0, as where a dial nobody
    // touched recalls "int 0".
    atom_long value;
};

// Logs every message a box of these classes gets.
void log_msg(object *x, symbol *s, long ac, atom *av)
{
    g_log.push_back(id_of(x) + " " + s->name + args_text(ac, av));
}

// Constructor shared by the test classes. T needs a member named box at its start. The steps run
// in order: allocate, set up the box part, apply the attributes of the dictionary in the arguments
// (id, rectangle and so on), then declare the box ready, so that it is ready only once it has its
// id and place.
template <class T> void *box_new(kivclass **cls, long ac, atom *av)
{
    auto *x = reinterpret_cast<T *>(object_alloc(*cls));
    if (!x)
        return nullptr;
    jbox_new(&x->box, JBOX_DRAWFIRSTIN, ac, av);
    _dictionary *d = nullptr;
    // The dictionary may stand anywhere among the arguments, and if several objects are passed the
    // last one wins. Without any, d stays null and is handed on like that.
    for (long i = 0; i < ac; i++)
        if (av[i].type == A_OBJ)
            d = reinterpret_cast<_dictionary *>(av[i].value.obj);
    attr_dictionary_process(&x->box.b_ob, d);
    jbox_ready(&x->box);
    return x;
}

kivclass *s_dial, *s_xy, *s_plain, *s_patcherbox, *s_meddler, *s_pattr;

// The preset box a meddler turns on when it gets a message.
_jpreset *g_meddled = nullptr;

// Keeps no number of its own. The inner patcher hangs on the box's b_firstin, which the free
// method below has to release.
struct PatcherBox {
    _jbox box;
};

// Holds no slots either: its answers come from g_pattr_used and a fixed name, so a test changes
// what the storage "contains" by assigning to that vector.
struct Pattr {
    _jbox box;
};

// The fake pattrstorage's used slots and names.
std::vector<atom_long> g_pattr_used{2, 5, -1};

void register_test_boxes()
{
    // SetUp calls this before each test, but classes stay registered for the whole run. s_dial
    // doubles as the mark that the registration was done, so it is also the first class made.
    if (s_dial)
        return;
    // Common part of the classes. A_GIMME makes the constructor receive its arguments as an atom
    // list, which is where box_new looks for the dictionary. The flag and the box set-up come
    // before the caller adds methods and registers the class.
    auto box_class = [](const char *name, long size, method mnew, method mfree) {
        kivclass *c = class_new(name, mnew, mfree, size, nullptr, A_GIMME, 0);
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        return c;
    };
    // Typed for Dial, yet used for four classes: kivtest_dial, kivtest_xy, kivtest_plain and
    // kivtest_meddler are all allocated with the size and layout of Dial.
    auto jfree = kivtest::M(+[](Dial *x) { jbox_free(&x->box); });

    s_dial = box_class("kivtest_dial", sizeof(Dial),
                       kivtest::M(+[](symbol *, long ac, atom *av) { return box_new<Dial>(&s_dial, ac, av); }),
                       jfree);
    class_addmethod(s_dial, kivtest::M(+[](Dial *x, atom_long v) {
                        x->value = v;
                        g_log.push_back(id_of(&x->box.b_ob) + " int " + std::to_string(v));
                    }),
                    "int", A_LONG, 0);
    // Does the same as "int" but logs another word, so a test can tell which message name a slot
    // recalled.
    class_addmethod(s_dial, kivtest::M(+[](Dial *x, atom_long v) {
                        x->value = v;
                        g_log.push_back(id_of(&x->box.b_ob) + " set " + std::to_string(v));
                    }),
                    "set", A_LONG, 0);
    // Called while a preset box stores. The record it leaves in the slot has five atoms: the count
    // 5, this object, its class name, "int" and the value.
    class_addmethod(s_dial, kivtest::M(+[](Dial *x) { preset_int(&x->box.b_ob, long(x->value)); }),
                    "preset", 0);
    class_register(sym("box"), s_dial);

    // Two numbers through the format letters, one of them a float.
    s_xy = box_class("kivtest_xy", sizeof(Dial),
                     kivtest::M(+[](symbol *, long ac, atom *av) { return box_new<Dial>(&s_xy, ac, av); }),
                     jfree);
    // The letters describe the arguments that follow: object, class name, message name, a float
    // and an integer. The value is cast to int because the function is variadic: nothing converts
    // the argument, so its type must be one the letter stands for, as with the plain int literals
    // passed elsewhere. With the count in front, this record is six atoms long.
    class_addmethod(s_xy, kivtest::M(+[](Dial *x) {
                        preset_store("ossfl", &x->box.b_ob, object_classname(&x->box.b_ob), sym("xy"),
                                     0.1, int(x->value));
                    }),
                    "preset", 0);
    class_addmethod(s_xy, kivtest::M(+[](Dial *x, symbol *s, long ac, atom *av) { log_msg(&x->box.b_ob, s, ac, av); }),
                    "xy", A_GIMME, 0);
    class_register(sym("box"), s_xy);

    s_plain = box_class("kivtest_plain", sizeof(Dial),
                        kivtest::M(+[](symbol *, long ac, atom *av) { return box_new<Dial>(&s_plain, ac, av); }),
                        jfree);
    // Takes "int" but has no "preset" method, so a global store has nothing to ask it for. If it
    // were recorded or recalled by mistake, its log line would show up.
    class_addmethod(s_plain, kivtest::M(+[](Dial *x, atom_long v) {
                        g_log.push_back(id_of(&x->box.b_ob) + " int " + std::to_string(v));
                    }),
                    "int", A_LONG, 0);
    class_register(sym("box"), s_plain);

    // A box showing a patcher of its own (which answers "preset").
    s_patcherbox = box_class(
        "kivtest_patcherbox", sizeof(PatcherBox), kivtest::M(+[](symbol *, long ac, atom *av) {
            auto *x = static_cast<PatcherBox *>(box_new<PatcherBox>(&s_patcherbox, ac, av));
            // Runs after box_new, when the box is complete. This patcher isn't put in the
            // fixture's patchers_, so the box alone owns it.
            if (x)
                x->box.b_firstin = static_cast<object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 0, nullptr));
            return static_cast<void *>(x);
        }),
        kivtest::M(+[](PatcherBox *x) {
            // The pointer is taken out of the box and cleared before the patcher is freed, so
            // jbox_free never sees a b_firstin that points to freed memory.
            object *p = x->box.b_firstin;
            x->box.b_firstin = nullptr;
            if (p)
                object_free(p);
            jbox_free(&x->box);
        }));
    class_register(sym("box"), s_patcherbox);

    // Turns on the preset box from inside a recall.
    s_meddler = box_class("kivtest_meddler", sizeof(Dial),
                          kivtest::M(+[](symbol *, long ac, atom *av) { return box_new<Dial>(&s_meddler, ac, av); }),
                          jfree);
    class_addmethod(s_meddler, kivtest::M(+[](Dial *x, atom_long v) {
                        g_log.push_back(id_of(&x->box.b_ob) + " int " + std::to_string(v));
                        // g_meddled is null except in the one test that sets it. Each of the three
                        // calls would leave its own trace if it took effect: slot 2 stored, slot 1
                        // gone, and a second "int 7" in the log, which would come back here again.
                        if (g_meddled) {
                            jpreset_store(g_meddled, 2);
                            jpreset_clear(g_meddled, -1);
                            jpreset_execute(g_meddled, 1);
                        }
                    }),
                    "int", A_LONG, 0);
    // Stores a constant, so the expected recall is "int 7" whatever the box received before.
    class_addmethod(s_meddler, kivtest::M(+[](Dial *x) { preset_int(&x->box.b_ob, 7); }), "preset", 0);
    class_register(sym("box"), s_meddler);

    // The outside pattrstorage: logs what it is sent, answers its used
    // slots and the name of slot 2.
    s_pattr = box_class("kivtest_pattr", sizeof(Pattr),
                        kivtest::M(+[](symbol *, long ac, atom *av) { return box_new<Pattr>(&s_pattr, ac, av); }),
                        kivtest::M(+[](Pattr *x) { jbox_free(&x->box); }));
    // One handler serves five selectors: with A_GIMME it gets the message name as an argument, so
    // the log shows which one arrived, for example "pattr store 3" or "pattr delete" without a
    // number.
    for (const char *sel : {"store", "int", "delete", "read", "write"})
        class_addmethod(s_pattr, kivtest::M(+[](Pattr *x, symbol *s, long ac, atom *av) {
                            g_log.push_back(std::string("pattr ") + s->name + args_text(ac, av));
                        }),
                        sel, A_GIMME, 0);
    // Hands back a new block through the two pointers and keeps no copy of its address, so
    // releasing it falls to whoever asked. The count includes the -1 that ends the default list;
    // the tests expect marks on 2 and 5 only.
    class_addmethod(s_pattr, kivtest::M(+[](Pattr *, long *count, atom **list) -> long {
                        *count = long(g_pattr_used.size());
                        *list = static_cast<atom *>(sysmem_newptr(long(sizeof(atom) * g_pattr_used.size())));
                        for (size_t i = 0; i < g_pattr_used.size(); i++)
                            atom_setlong(*list + i, g_pattr_used[i]);
                        return 0;
                    }),
                    "usedslotlist", A_CANT, 0);
    // Slot 2 alone has a name, which the hover label is expected to show as "2: loud". For other
    // numbers the null result means no name.
    class_addmethod(s_pattr, kivtest::M(+[](Pattr *, atom_long k) -> void * {
                        return k == 2 ? sym("loud") : nullptr;
                    }),
                    "slotname_get", A_CANT, 0);
    class_register(sym("box"), s_pattr);
}

// A view for the box's paint and mouse: its "locked" is what the box asks.
struct FakeView {
    // First for the same reason as in the boxes: the fixture passes the address of this field
    // wherever an object pointer is needed, and frees the view through it.
    object ob;
    void *obex;
    char locked;
};

kivclass *view_class()
{
    // The static local registers the class on the first call and returns the same pointer
    // afterwards, so no second class of that name is made.
    static kivclass *c = [] {
        kivclass *k = class_new("kivtest_presetview", nullptr, nullptr, sizeof(FakeView), nullptr, 0);
        // Has to be told where the obex field lies, since this struct isn't a box. The attribute
        // below is likewise bound by offset, so writing view_->locked directly is enough to change
        // what a query for "locked" returns.
        class_obexoffset_set(k, offsetof(FakeView, obex));
        class_addattr(k, attr_offset_new("locked", sym("char"), 0, nullptr, nullptr, offsetof(FakeView, locked)));
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

// ---------------------------------------------------------- the fixture

class Preset : public ::testing::Test {
protected:
    // The order matters: the library's classes exist before the test boxes are built on them. The
    // log, the meddler's target and the fake storage's slots are globals that outlive a test, so
    // they are put back here.
    void SetUp() override
    {
        objtest::init_classes();
        register_test_boxes();
        ASSERT_NE(class_findbyname(sym("box"), sym("preset")), nullptr);
        g_log.clear();
        g_meddled = nullptr;
        g_pattr_used = {2, 5, -1};
        patcher_ = new_patcher();
        view_ = static_cast<FakeView *>(static_cast<void *>(object_alloc(view_class())));
        // Locked is the default because hover labels and hints are drawn only then; paint tests
        // that want bare squares set it to 0.
        view_->locked = 1;
    }
    void TearDown() override
    {
        // Queued work runs first, while the boxes it may refer to still exist. The second pump
        // takes care of what freeing the patchers and the view put in the queue.
        pump();
        for (object *p : patchers_)
            object_free(p);
        object_free(&view_->ob);
        pump();
        g_log.clear();
    }

    _jpatcher *new_patcher()
    {
        auto *p = static_cast<object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 0, nullptr));
        // The fixture owns the patcher from here on and frees it in TearDown; a test must not free
        // it as well.
        patchers_.push_back(p);
        return reinterpret_cast<_jpatcher *>(p);
    }

    // A box made through the patcher's "newobject", as loading makes it.
    object *add(const char *cls, const char *id, double x, double y, double w = 20, double h = 20,
                const char *text = nullptr, _jpatcher *p = nullptr, _dictionary *d = nullptr)
    {
        p = p ? p : patcher_;
        if (!d)
            d = dictionary_new();
        // These keys are added to a dictionary the caller passed too, next to what it already
        // holds, such as "preset_data" or "varname".
        dictionary_appendsym(d, sym("kivclass"), sym(cls));
        if (text)
            dictionary_appendstring(d, sym("text"), text);
        dictionary_appendsym(d, sym("id"), sym(id));
        atom rect[4] = {F(x), F(y), F(w), F(h)};
        dictionary_appendatoms(d, sym("patching_rect"), 4, rect);
        atom arg = O(d), rv = O(nullptr);
        object_method_typed(p, sym("newobject"), 1, &arg, &rv);
        // Frees the caller's dictionary as well as one made above: passing d gives it away, and it
        // must not be used afterwards.
        object_free(d);
        _jbox *b = jpatcher_getboxfromid(p, sym(id));
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. A failed creation therefore reports the id and returns null to the test.
        EXPECT_NE(b, nullptr) << id;
        return b ? &b->b_ob : nullptr;
    }
    _jpreset *preset(double w = 100, double h = 40, _jpatcher *p = nullptr)
    {
        // The id is "preset" by default, and preset_in looks for exactly that one after loading. A
        // second preset box in the same patcher needs another id, so such tests call add with "q"
        // or "p".
        return reinterpret_cast<_jpreset *>(add("preset", "preset", 300, 300, w, h, nullptr, p));
    }
    object *dial(const char *id, double x = 20) { return add("kivtest_dial", id, x, 20); }
    // Returns the object made from the text, not the box around it. That object is what receives
    // messages and what a slot's record points to; connect finds the box again by itself.
    object *newobj(const char *id, const char *text, double x = 20)
    {
        return jbox_getobject(reinterpret_cast<_jbox *>(add("newobj", id, x, 100, 80, 22, text)));
    }

    void connect(object *from, long outlet, object *to, long inlet, _jpatcher *p = nullptr)
    {
        // Cords run between boxes, so both ends go through box_of first. The four atoms are source
        // box, outlet, destination box, inlet; "disconnect" is later sent with the same layout.
        atom ends[4] = {O(box_of(from)), L(outlet), O(box_of(to)), L(inlet)};
        object_method_typed(p ? p : patcher_, sym("connect"), 4, ends, nullptr);
    }
    static object *box_of(object *o)
    {
        object *b = nullptr;
        // A box is its own answer. For the object inside an object box the box is found under "#B"
        // in its obex; if that lookup finds nothing, b keeps its null.
        if (jbox_isbox(o))
            return o;
        object_obex_lookup(o, sym("#B"), &b);
        return b;
    }

    void send(_jpreset *x, const char *sel, std::vector<atom> av = {})
    {
        object_method_typed(x, sym(sel), long(av.size()), av.data(), nullptr);
    }
    // Writes the field directly. Sending "int" or "set" would do the same but also add a line to
    // the log that the test is about to compare. Only for boxes laid out like Dial.
    static void set(object *d, atom_long v) { reinterpret_cast<Dial *>(d)->value = v; }

    // What came out of the preset's numbered outlets since the last call,
    // with the other log rows.
    void watch(_jpreset *x)
    {
        // Outlets 0 and 2 are skipped: their cords say which objects to include or exclude, so a
        // recorder there would change what a store takes. Outlet 1 reports a recalled slot and
        // outlet 3 one stored by a click, logged as "o1" and "o3".
        long i = 0;
        for (outlet *o = x->p_box.b_ob.outlets; o; o = o->next, i++) {
            if (i != 1 && i != 3)
                continue;
            object *r = objtest::recorder(("o" + std::to_string(i)).c_str());
            recorders_.push_back(r);
            outlet_add(o, r);
        }
    }
    // Returns the log and empties it, so a comparison covers just what happened since the last
    // call. Tests also call it for that effect alone, to drop the lines of their preparation.
    Log take()
    {
        Log out = g_log;
        g_log.clear();
        return out;
    }

    // Returns a copy of a slot's atoms, or an empty vector for a slot that doesn't exist or has no
    // data. The atoms are records laid end to end: a count that includes itself, the target, its
    // class name, the message name and the arguments. A dial at 4 gives 5, object, class, "int",
    // 4.
    std::vector<atom> data(_jpreset *x, atom_long k)
    {
        preobj *s = kiv::preset::slot_at(x->p_slots, k);
        long ac = 0;
        atom *av = nullptr;
        if (!s || atomarray_getatoms(s->data, &ac, &av) != 0 || !av)
            return {};
        return std::vector<atom>(av, av + ac);
    }
    // Also false for a number past the end of the list, where slot_at gives null.
    static bool stored(_jpreset *x, atom_long k)
    {
        preobj *s = kiv::preset::slot_at(x->p_slots, k);
        return s && s->stored;
    }

    void mouse(_jpreset *x, const char *what, double px, double py, long mods = 0)
    {
        // The mouse methods take a point by value, which a list of atoms can't carry, so the
        // method is fetched and called through its real signature. A failed assertion leaves this
        // helper only; the test goes on.
        method m = object_getmethod(&x->p_box.b_ob, sym(what));
        ASSERT_NE(m, nullptr) << what;
        kiv::fn_cast<void (*)(object *, object *, _jpoint, long)>(m)(&x->p_box.b_ob, &view_->ob,
                                                                     _jpoint{px, py}, mods);
    }

    static void pump()
    {
        // Works off the queue until nothing is left. The limit of 1000 rounds keeps a task that
        // queues itself again from hanging the run. The count is read inside the critical section
        // because the function doesn't lock by itself.
        for (int i = 0; i < 1000; i++) {
            qelem_critical_enter();
            long left = qelem_queue_count_nolock(1);
            qelem_critical_exit();
            if (left == 0)
                return;
            sched_dequeue();
        }
    }

    _jpatcher *patcher_ = nullptr;
    FakeView *view_ = nullptr;
    std::vector<object *> patchers_;
    std::vector<object *> recorders_;

public:
    // Recorders go last. The base class's TearDown has freed the patchers by then, so no outlet
    // still refers to a recorder when it is freed.
    ~Preset() override
    {
        for (object *r : recorders_)
            object_free(r);
    }
};

// ------------------------------------------------------ store and recall

TEST_F(Preset, SlotNumbersAndEmptySlotsFollowTheirRules)
{
    _jpreset *x = preset();
    object *a = dial("a");
    watch(x);
    // msgs are sent in order as selector and number. The loop treats two selectors specially:
    // "bang" is sent without its number, and "float" with 0.9 added, so 3 arrives as 3.9 and must
    // still recall slot 3.
    struct Row {
        const char *what;
        std::vector<std::pair<const char *, atom_long>> msgs;
        Log out;
        atom_long current;
        std::vector<atom_long> stored;
    };
    const Row rows[] = {
        {"store 0 without a current slot stores slot 1", {{"store", 0}}, {}, 1, {1}},
        {"store and clear 2049 do nothing", {{"store", 2049}, {"clear", 2049}}, {}, 0, {}},
        {"store 2048 is the last slot", {{"store", 2048}}, {}, 0, {2048}},
        {"clear 0 without a current slot clears slot 1", {{"store", 1}, {"clear", 0}}, {}, 0, {}},
        {"int on an empty slot sends nothing", {{"store", 1}, {"int", 5}}, {}, 0, {1}},
        {"bang without a current slot sends nothing", {{"store", 1}, {"bang", 0}}, {}, 0, {1}},
        {"int recalls and tells the slot", {{"store", 3}, {"int", 3}}, {"a int 4", "o1 int 3"}, 3, {3}},
        {"float truncates toward zero", {{"store", 3}, {"float", 3}}, {"a int 4", "o1 int 3"}, 3, {3}},
        {"bang recalls the current slot again, silently",
         {{"store", 2}, {"int", 2}, {"bang", 0}},
         {"a int 4", "o1 int 2", "a int 4"},
         2,
         {2}},
        {"clear -1 clears every slot and the current one",
         {{"store", 1}, {"store", 4}, {"int", 4}, {"clear", -1}},
         {"a int 4", "o1 int 4"},
         0,
         {}},
    };
    for (const Row &row : rows) {
        // Makes the rows independent: it clears the slots and the current slot, and the log is
        // emptied after it. The length of the slot list isn't reset, so from the row with slot
        // 2048 on it stays at 2048, which the check after the loop confirms.
        send(x, "clear", {L(-1)});
        take();
        set(a, 4);
        for (auto &[sel, v] : row.msgs) {
            if (std::strcmp(sel, "float") == 0)
                send(x, sel, {F(double(v) + 0.9)});
            else if (std::strcmp(sel, "bang") == 0)
                send(x, sel);
            else
                send(x, sel, {L(v)});
        }
        EXPECT_EQ(take(), row.out) << row.what;
        // "store 0" makes slot 1 current, whereas storing under a number leaves the current slot
        // alone: after "store 3" it is still 0 until "int 3" recalls it. That is why a bang after
        // a numbered store sends nothing.
        EXPECT_EQ(x->p_current, row.current) << row.what;
        std::vector<atom_long> got;
        for (size_t k = 1; k <= x->p_slots->size(); k++)
            if (stored(x, atom_long(k)))
                got.push_back(atom_long(k));
        EXPECT_EQ(got, row.stored) << row.what;
    }
    EXPECT_EQ(x->p_slots->size(), 2048u) << "the list never shrinks";

    auto assist = [&](long kind, long n) {
        char text[512] = {};
        // The method is called untyped, so the two numbers travel in pointer-sized arguments. Kind
        // 1 asks about an inlet, kind 2 about an outlet.
        object_method(&x->p_box.b_ob, sym("assist"), nullptr, reinterpret_cast<void *>(kind),
                      reinterpret_cast<void *>(n), text);
        return std::string(text);
    };
    EXPECT_EQ(assist(1, 0), "Store or Recall Presets");
    EXPECT_EQ(assist(2, 0), "Connect to Objects to Include in a Preset");
    EXPECT_EQ(assist(2, 3), "Preset Number When Stored");
}

TEST_F(Preset, AGlobalStoreTakesOnlyInterfaceBoxesWithAPresetMethodNotExcluded)
{
    _jpreset *x = preset();
    object *a = dial("a", 20), *b = dial("b", 60), *left_out = dial("left_out", 100);
    object *xy = add("kivtest_xy", "xy", 140, 20);
    add("kivtest_plain", "plain", 180, 20);
    add("kivtest_patcherbox", "sub", 220, 20, 60, 60);
    object *pk = newobj("pk", "pack 1 2");
    ASSERT_NE(pk, nullptr);
    // Outlet 2 is the exclude outlet: a cord from it takes the dial out of a store that otherwise
    // asks the whole patcher.
    connect(&x->p_box.b_ob, 2, left_out, 0);
    set(a, 1), set(b, 2), set(left_out, 3), set(xy, 9);
    send(x, "store", {L(1)});
    // Records, in the patcher's order: a, b, xy; each object with its class.
    // Records in the box list's order, newest first: xy, b, a.
    const std::vector<atom> d = data(x, 1);
    // xy comes first with six atoms, so b's record starts at index 6 and a's at 11; their targets
    // are therefore at 7 and 12. The plain box, the patcher box and the "pack" leave no record.
    ASSERT_EQ(d.size(), 6u + 5u + 5u);
    EXPECT_EQ(d[0].value.integer, 6);
    EXPECT_EQ(d[1].value.obj, static_cast<void *>(xy));
    EXPECT_EQ(d[2].value.sym, sym("kivtest_xy"));
    EXPECT_EQ(d[3].value.sym, sym("xy"));
    // 0.1 has no exact binary form, so the value that passed through a float differs from the
    // double 0.1, and comparing with the latter would fail.
    EXPECT_EQ(d[4].value.real, double(0.1f)) << "a float is kept at single precision";
    EXPECT_EQ(d[6].value.integer, 5);
    EXPECT_EQ(d[7].value.obj, static_cast<void *>(b));
    EXPECT_EQ(d[12].value.obj, static_cast<void *>(a));
    set(a, 0), set(b, 0), set(left_out, 0);
    // The values were set to 0 after the store, so the numbers in the log can only come from the
    // slot.
    send(x, "int", {L(1)});
    EXPECT_EQ(take(), (Log{"xy xy 0.1 9", "b int 2", "a int 1"}));

    // Without the exclude cord the excluded box takes part again.
    object_method_typed(patcher_, sym("disconnect"),
                        4, std::vector<atom>{O(&x->p_box.b_ob), L(2), O(left_out), L(0)}.data(), nullptr);
    // The recall above gave a and b their values back, while left_out was not part of it and still
    // holds 0. So this store takes 0 for left_out and 2 and 1 for the others. left_out was made
    // after b and thus comes before it.
    send(x, "store", {L(2)});
    send(x, "int", {L(2)});
    EXPECT_EQ(take(), (Log{"xy xy 0.1 9", "left_out int 0", "b int 2", "a int 1"}));
}

TEST_F(Preset, AConnectedIncludeOutletStoresOnlyItsObjectsObjectBoxesToo)
{
    _jpreset *x = preset();
    object *a = dial("a", 20), *b = dial("b", 200);
    dial("c", 100);
    object *pk = newobj("pk", "pack 0 0", 120);
    ASSERT_EQ(object_classname(pk), sym("pack"));
    connect(&x->p_box.b_ob, 0, a, 0);
    connect(&x->p_box.b_ob, 0, b, 0);
    connect(&x->p_box.b_ob, 0, pk, 0);
    objtest::Log order;
    set(a, 5), set(b, 6);
    atom two[2] = {L(3), L(4)};
    // Gives the pack 3 and 4 to store. Its outlet has no recorder yet, so the list it sends now
    // doesn't reach the log.
    object_method_typed(pk, sym("list"), 2, two, nullptr);
    send(x, "store", {L(1)});

    // Records come back in the order they were stored: the cords' order.
    const std::vector<atom> d = data(x, 1);
    std::vector<object *> targets;
    // Each record starts with its own length, so adding it leads to the next one: from 0 to 5 for
    // a dial's record, and so on to the end of the data.
    for (size_t i = 0; i < d.size(); i += size_t(d[i].value.integer))
        targets.push_back(static_cast<object *>(d[i + 1].value.obj));
    ASSERT_EQ(targets.size(), 3u);
    set(a, 0), set(b, 0);
    object *out = objtest::recorder("pk_out");
    recorders_.push_back(out);
    outlet_add(pk->outlets, out);
    send(x, "int", {L(1)});
    Log got = take();
    Log want;
    // The expected log is built from the targets found in the slot, so the test requires recall to
    // follow the stored order without fixing which cord comes first. Dial c has no cord and must
    // not turn up.
    for (object *t : targets)
        want.push_back(t == a ? "a int 5" : t == b ? "b int 6" : "pk_out list 3 4");
    EXPECT_EQ(got, want);
}

TEST_F(Preset, ADeletedTargetIsSkippedAndTheOthersStillRecall)
{
    _jpreset *x = preset();
    object *a = dial("a", 20), *b = dial("b", 60), *c = dial("c", 100);
    set(a, 1), set(b, 2), set(c, 3);
    send(x, "store", {L(1)});
    // The slot keeps b's record, whose target is now gone. The dials made next may land at the
    // same address; a recall that went by the bare address would then log a line such as "new0 int
    // 2".
    object_free(b);
    // Memory of the freed box is reused by boxes made since.
    for (int i = 0; i < 4; i++)
        dial(("new" + std::to_string(i)).c_str(), 140 + 20 * i);
    send(x, "int", {L(1)});
    EXPECT_EQ(take(), (Log{"c int 3", "a int 1"}));
}

TEST_F(Preset, StoringClearingAndRecallingFromInsideARecallAreIgnored)
{
    _jpreset *x = preset();
    object *m = add("kivtest_meddler", "m", 20, 20);
    ASSERT_NE(m, nullptr);
    send(x, "store", {L(1)});
    // Turned on only now, with slot 1 stored, so that the recall below is the first time the
    // meddler acts. SetUp sets it back to null for the next test.
    g_meddled = x;
    send(x, "int", {L(1)});
    EXPECT_EQ(take(), (Log{"m int 7"})) << "the meddler's recall reached nothing";
    EXPECT_TRUE(stored(x, 1));
    EXPECT_FALSE(stored(x, 2));
    // The recall has ended properly in spite of the calls made during it: the busy mark is back at
    // 0, and slot 1 is current.
    EXPECT_EQ(x->p_busy, 0);
    EXPECT_EQ(x->p_current, 1);
}

TEST_F(Preset, ThePresetFunctionsWriteOnlyIntoABufferBoundToTheName)
{
    symbol *name = sym("_preset");
    // The functions find their buffer through what this symbol is bound to. The binding is global,
    // so the old value is kept and put back before any fatal assertion could leave the test.
    void *was = name->thing;
    object *o = objtest::recorder("r");
    recorders_.push_back(o);

    // Nothing bound, or something that is no buffer: nothing written.
    name->thing = nullptr;
    preset_int(o, 3);
    preset_store("ossl", o, object_classname(o), sym("int"), 1);
    EXPECT_EQ(name->thing, nullptr);
    name->thing = o;
    preset_set(o, 3);
    EXPECT_TRUE(take().empty());

    binbuf *b = binbuf_new();
    name->thing = b;
    preset_set(o, 3);
    preset_int(o, -2);
    // The letter x and the blank are skipped without taking an argument. If they took one, the 7
    // would be lost to the final l. The record is object, c, m, 2.5, 7 and the semicolon, six
    // atoms that start at index 10.
    preset_store("ossfx l", o, sym("c"), sym("m"), 2.5, 7);
    name->thing = was;
    const std::vector<atom> got = atoms_of(b);
    freeobject(b);
    // In the buffer a record ends with a semicolon atom and has no count; in a slot it begins with
    // a count and has no semicolon. Both come to five atoms for an "int" record.
    ASSERT_EQ(got.size(), 5u + 5u + 6u);
    EXPECT_EQ(got[0].value.obj, static_cast<void *>(o));
    EXPECT_EQ(got[1].value.sym, sym("objects_test_rx"));
    EXPECT_EQ(got[2].value.sym, sym("set"));
    EXPECT_EQ(got[3].value.integer, 3);
    EXPECT_EQ(got[4].type, A_SEMI);
    EXPECT_EQ(got[7].value.sym, sym("int"));
    EXPECT_EQ(got[8].value.integer, -2);
    EXPECT_EQ(got[13].value.real, 2.5);
    EXPECT_EQ(got[14].value.integer, 7) << "letters other than o, s, l and f are skipped";
}

TEST_F(Preset, SendPresetRecordsRecallThroughTheSend)
{
    _jpreset *x = preset();
    object *s = newobj("s", "send kivtest_preset_send", 20);
    object *r = newobj("r", "receive kivtest_preset_send", 200);
    object *a = dial("a", 200);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(r, nullptr);
    // Only the send is wired to the preset box. Dial a hangs on the receive, so its value can get
    // into the slot, and back, by way of the send alone.
    connect(&x->p_box.b_ob, 0, s, 0);
    connect(r, 0, a, 0);
    set(a, 11);
    send(x, "store", {L(1)});
    const std::vector<atom> d = data(x, 1);
    ASSERT_EQ(d.size(), 5u);
    // The record names the send and not the dial, so the recall speaks to the send, and the 11
    // takes the same route as any other message sent there.
    EXPECT_EQ(d[1].value.obj, static_cast<void *>(s));
    EXPECT_EQ(d[2].value.sym, sym("send"));
    set(a, 0);
    send(x, "int", {L(1)});
    EXPECT_EQ(take(), (Log{"a int 11"}));
}

// ---------------------------------------------------------- grid and mouse

TEST_F(Preset, TheGridAndItsHitTest)
{
    _jpreset *x = preset();
    const kiv::preset::Grid g = kiv::preset::grid_for(x, 100, 40);
    // Squares are 8 across with a margin and gaps of 4, so they repeat every 12: (100 - 4) / 12
    // gives 8 columns and (40 - 4) / 12 gives 3 rows, 24 slots in all.
    EXPECT_EQ(g.columns, 8);
    EXPECT_EQ(g.rows, 3);
    const struct {
        double w, h, px, py;
        atom_long slot;
    } rows[] = {
        {100, 40, 2, 2, 1},    {100, 40, 99, 39, 24}, {100, 40, 4, 4, 1},   {100, 40, 14, 4, 1},
        {100, 40, 16, 4, 2},   {100, 40, 16, 16, 10}, {100, 40, -50, 20, 9}, {100, 40, 500, 500, 24},
        {5, 5, 3, 3, 1},       {5, 5, 100, 100, 1},
    };
    // Slots count from 1 along the rows, and a gap belongs to the square before it: x 14 is still
    // slot 1, x 16 begins slot 2. Points outside are moved to the nearest column and row, so (-50,
    // 20) gives column 1 of row 2, slot 9. A box too small for one square still has slot 1.
    for (const auto &r : rows)
        EXPECT_EQ(jpreset_pt2index(x, r.w, r.h, r.px, r.py), r.slot) << r.px << "," << r.py << " in " << r.w;

    object_attr_setlong(&x->p_box.b_ob, sym("bubblesize"), 1);
    EXPECT_EQ(x->p_bubblesize, 2) << "a slot is at least 2 across";
}

TEST_F(Preset, ShiftClickStoresOnReleaseShiftOptionClearsAPlainClickRecalls)
{
    _jpreset *x = preset();
    object *a = dial("a");
    watch(x);
    set(a, 8);
    // Slot 3 is the third square of the first row: x from 28 to 36.
    mouse(x, "mousedown", 30, 6, PRESET_MOD_SHIFT);
    EXPECT_FALSE(stored(x, 3)) << "nothing before the release";
    EXPECT_EQ(jpreset_getstate(x, 3), 0) << "drawn pressed while the store waits";
    // The release does the store: outlet 3 tells the slot, and the dial receives nothing. The slot
    // isn't made current, so outlet 1 stays silent.
    mouse(x, "mouseup", 30, 6);
    EXPECT_TRUE(stored(x, 3));
    EXPECT_EQ(take(), (Log{"o3 int 3"}));
    EXPECT_EQ(x->p_pressed, 0);
    EXPECT_EQ(x->p_modifiers, 0);

    // A plain click on an empty slot does nothing; on a stored one recalls.
    mouse(x, "mousedown", 42, 6);
    mouse(x, "mouseup", 42, 6);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(x->p_current, 0);
    set(a, 0);
    // Slot 3 holds 8 and the dial was set back to 0. While the button is down the state is 0
    // again, as for a pending store; after the release it is 1, with slot 3 now current.
    mouse(x, "mousedown", 30, 6);
    EXPECT_EQ(jpreset_getstate(x, 3), 0);
    mouse(x, "mouseup", 30, 6);
    EXPECT_EQ(take(), (Log{"a int 8", "o1 int 3"}));
    EXPECT_EQ(jpreset_getstate(x, 3), 1);

    // Shift and option clear at once, before any release.
    mouse(x, "mousedown", 30, 6, PRESET_MOD_SHIFT | PRESET_MOD_OPTION);
    EXPECT_FALSE(stored(x, 3));
    EXPECT_EQ(x->p_current, 0);
    mouse(x, "mouseup", 30, 6);
    EXPECT_TRUE(take().empty());

    // Moving keeps the hovered slot and the keys; leaving forgets them.
    mouse(x, "mousemove", 18, 18, PRESET_MOD_SHIFT);
    EXPECT_EQ(x->p_hovered, 10);
    EXPECT_EQ(x->p_modifiers, PRESET_MOD_SHIFT);
    mouse(x, "mouseleave", 0, 0);
    EXPECT_EQ(x->p_hovered, 0);
    EXPECT_EQ(x->p_modifiers, 0);
}

// ---------------------------------------------------------- painting

class PresetPaint : public Preset {
protected:
    void paint(ptest::Canvas &c, _jpreset *x)
    {
        // The box is asked to paint as a view would ask it, with the fake view standing behind the
        // canvas; that is how the box comes to read its "locked".
        c.paint(0, 0, [&] { object_method(&x->p_box.b_ob, sym("paint"), c.view()); });
    }
    // Takes the colour by value so that the constants below and temporaries can be passed,
    // although the setter wants an address.
    static void colour(_jpreset *x, const char *name, _jrgba c) { object_attr_setjrgba(&x->p_box.b_ob, sym(name), &c); }
    // The colours are chosen to be told apart by pixel. Only the text is red with little green and
    // blue, so a test for red above 0.7 and the other two below 0.3 finds the label and none of
    // the squares or the background.
    const _jrgba bg{1, 1, 0.8, 1}, empty{0.8, 0.8, 0.8, 1}, stored1{0, 0, 1, 1}, active{0, 0.6, 0, 1},
        text{1, 0, 0, 1};
    _jpreset *coloured(double w, double h, long bubble = 8)
    {
        _jpreset *x = preset(w, h);
        colour(x, "bgcolor", bg);
        colour(x, "emptycolor", empty);
        colour(x, "stored1", stored1);
        colour(x, "active1", active);
        colour(x, "textcolor", text);
        object_attr_setlong(&x->p_box.b_ob, sym("bubblesize"), bubble);
        return x;
    }
};

TEST_F(PresetPaint, ANewBoxTakesItsSlotColoursFromTheStyle)
{
    _jpreset *x = preset();
    // The box is made without colours of its own, so what the attributes return are the defaults.
    // The style column is used only in the failure message.
    const struct {
        const char *attr, *style;
        _jrgba want;
    } rows[] = {
        {"stored1", "accentcolor", {125 / 255., 127 / 255., 132 / 255., 1}},
        {"active1", "color", {205 / 255., 229 / 255., 232 / 255., 1}},
        {"emptycolor", "elementcolor", {96 / 255., 98 / 255., 102 / 255., 1}},
    };
    for (const auto &r : rows) {
        _jrgba got{};
        ASSERT_EQ(object_attr_getjrgba(&x->p_box.b_ob, sym(r.attr), &got), 0) << r.attr;
        EXPECT_TRUE(ptest::near(got, r.want)) << r.attr << " from " << r.style << ": " << ptest::to_string(got);
    }
}

TEST_F(PresetPaint, SlotsTakeTheColourOfTheirState)
{
    _jpreset *x = coloured(100, 40);
    dial("a");
    // Slots 2 and 3 are both stored, but 3 is also recalled and so becomes the current one; its
    // square must show the active colour instead of the stored one.
    send(x, "store", {L(2)});
    send(x, "store", {L(3)});
    send(x, "int", {L(3)});
    view_->locked = 0;
    ptest::Canvas c(&view_->ob, 100, 40);
    paint(c, x);
    c.save("preset_states");
    // Square k's centre: (4 + 12 (k - 1) + 4, 8) in the first row.
    auto centre = [](long k) { return std::pair<long, long>{8 + 12 * ((k - 1) % 8), 8 + 12 * ((k - 1) / 8)}; };
    const struct {
        long slot;
        _jrgba want;
    } rows[] = {{1, empty}, {2, stored1}, {3, active}, {24, empty}};
    for (const auto &r : rows) {
        auto [px, py] = centre(r.slot);
        EXPECT_TRUE(ptest::near(c.at(px, py), r.want)) << r.slot << ": " << ptest::to_string(c.at(px, py));
    }
    EXPECT_TRUE(ptest::near(c.at(2, 2), bg)) << "the margin shows the background";
    // x 14 lies between the first square, which ends at 12, and the second, which begins at 16.
    EXPECT_TRUE(ptest::near(c.at(14, 8), bg)) << "so do the gaps";
    EXPECT_EQ(x->p_painted, 24);
}

TEST_F(PresetPaint, TheHoverLabelSitsInsideBesideOrOppositeItsSlot)
{
    // The slot sizes that choose each placement, from the label's size.
    double tw = 0, th = 0;
    {
        // A throwaway box, needed only to measure "1" in the font the labels use. It is freed at
        // once so that the id "preset" is free for the boxes made in the loop.
        _jpreset *probe = preset();
        t_jfont *font = jbox_createfont(&probe->p_box.b_ob);
        jfont_text_measure(font, "1", &tw, &th);
        jfont_destroy(font);
        object_free(&probe->p_box.b_ob);
    }
    // The sizes below are derived from the height alone. That works only while the text is taller
    // than it is wide.
    ASSERT_GT(th, tw);
    // With a text height of 13.4, roomy is 18 and snug is 14: the first leaves space around the
    // label, the second holds the bare text height but not the extra 2, which sends the label to
    // the neighbouring square.
    const long roomy = long(std::ceil(th + 2)) + 2, snug = long(std::floor(th)) + 1;
    struct Row {
        const char *what;
        double w, h;
        long bubble;
        _jpoint at;
        // The ink of the label's text must fall inside this area.
        _jrect inside;
    };
    // In the second row the neighbour begins at 4 + snug + 4, and the area allows one pixel around
    // it. In the third, squares of 6 repeat every 10, so seven fit into 80 and the last begins at
    // x 64; the label must end before that.
    const Row rows[] = {
        {"inside the slot", 200, 60, roomy, {6, 6}, {4, 4, double(roomy), double(roomy)}},
        {"in a square beside the slot", 200, 60, snug, {6, 6},
         {double(8 + snug) - 1, 3, double(snug) + 2, double(snug) + 2}},
        {"one line left of a slot at the right edge", 80, 20, 6, {75, 6}, {0, 0, 64, 20}},
    };
    for (const Row &r : rows) {
        _jpreset *x = coloured(r.w, r.h, r.bubble);
        const atom_long k = jpreset_pt2index(x, r.w, r.h, r.at.x, r.at.y);
        mouse(x, "mousemove", r.at.x, r.at.y);
        ASSERT_EQ(x->p_hovered, k);
        ptest::Canvas c(&view_->ob, long(r.w), long(r.h));
        paint(c, x);
        c.save(std::string("preset_label_") + std::to_string(r.bubble));
        const _jrect ink = c.bounds([](const _jrgba &p) { return p.red > 0.7 && p.green < 0.3 && p.blue < 0.3; });
        // Without any ink the containment checks below could pass on an empty rectangle, so this
        // check has to be there as well.
        EXPECT_GT(ink.width, 0) << r.what;
        EXPECT_GE(ink.x, r.inside.x) << r.what;
        EXPECT_GE(ink.y, r.inside.y) << r.what;
        EXPECT_LE(ink.x + ink.width, r.inside.x + r.inside.width) << r.what;
        EXPECT_LE(ink.y + ink.height, r.inside.y + r.inside.height) << r.what;
        // Makes room for the next row's box, which gets the same id and must be the one found
        // under it.
        object_free(&x->p_box.b_ob);
    }
}

TEST_F(PresetPaint, AnUnlockedViewShowsNoLabelAndShiftHintsAStore)
{
    _jpreset *x = coloured(100, 40, 8);
    // (8, 8) is the centre of slot 1, which is empty. The hover and the shift key stay in effect
    // for both paintings; only the view's lock changes in between.
    mouse(x, "mousemove", 8, 8, PRESET_MOD_SHIFT);
    view_->locked = 0;
    {
        ptest::Canvas c(&view_->ob, 100, 40);
        paint(c, x);
        EXPECT_TRUE(ptest::near(c.at(8, 8), empty)) << ptest::to_string(c.at(8, 8));
        EXPECT_EQ(c.count([](const _jrgba &p) { return p.red > 0.7 && p.green < 0.3; }), 0);
    }
    view_->locked = 1;
    ptest::Canvas c(&view_->ob, 100, 40);
    paint(c, x);
    // The hint: active colour at 0.4 of its alpha over the background.
    const _jrgba hint = c.at(8, 8);
    // In numbers: 0.4 * 0.6 + 0.6 * 1 = 0.84 for green.
    EXPECT_NEAR(hint.green, 0.4 * 0.6 + 0.6 * bg.green, 0.05) << ptest::to_string(hint);
}

TEST_F(PresetPaint, AGridOfThousandsOfSlotsDrawsOnlyWhatTheClipShows)
{
    _jpreset *x = coloured(3000, 3000, 8);
    dial("a");
    send(x, "store", {L(1)});
    ptest::Canvas c(&view_->ob, 40, 40);
    c.paint(0, 0, [&] {
        jgraphics_clip(c.graphics(), 0, 0, 30, 30);
        object_method(&x->p_box.b_ob, sym("paint"), c.view());
    });
    // The clip ends at 30. Squares begin at 4, 16 and 28, so three columns and three rows touch
    // it, at most 9 squares, and 4 lie wholly inside. The whole grid has about 249 squares each
    // way.
    EXPECT_LE(x->p_painted, 9);
    EXPECT_GE(x->p_painted, 4);
    EXPECT_TRUE(ptest::near(c.at(8, 8), stored1)) << ptest::to_string(c.at(8, 8));
    EXPECT_TRUE(ptest::near(c.at(20, 20), empty)) << ptest::to_string(c.at(20, 20));
    // (35, 35) belongs to the third square of the third row, from 28 to 36, so it would carry a
    // colour if drawing went beyond the clip.
    EXPECT_TRUE(ptest::near(c.at(35, 35), _jrgba{1, 1, 1, 1})) << "outside the clip: untouched";
}

// ---------------------------------------------------------- saved slots

class PresetFiles : public Preset {
protected:
    void SetUp() override
    {
        Preset::SetUp();
        folder_ = kivtest::sandbox() + "/preset";
        // Files left by an earlier test or run would spoil the checks that nothing was written, so
        // the folder starts out empty. Registering it gives the id by which files are saved and
        // loaded by name.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    std::string save(_jpatcher *p, const std::string &name)
    {
        // Goes through the patcher's own saving and returns the bytes on disk, so tests compare
        // what a reader of the file would get.
        EXPECT_EQ(jpatcher_saveto(p, nullptr, name.c_str(), static_cast<short>(path_), 0), 0);
        return kivtest::read_file(folder_ + "/" + name);
    }
    _jpatcher *load(const std::string &name)
    {
        object *p = fileload(name.c_str(), path_);
        // The loaded patcher joins those freed in TearDown. The pump lets work queued by loading
        // finish before the test looks at the boxes. If loading fails, null is returned for the
        // test to check.
        if (p)
            patchers_.push_back(p);
        pump();
        return reinterpret_cast<_jpatcher *>(p);
    }
    _jpreset *preset_in(_jpatcher *p)
    {
        return reinterpret_cast<_jpreset *>(jpatcher_getboxfromid(p, sym("preset")));
    }
    std::string path(const std::string &name) const { return folder_ + "/" + name; }
    void write_text(const std::string &name, const std::string &text)
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string folder_;
    pathid path_ = 0;
    kivtest::PostRecorder posts_;
};

TEST_F(PresetFiles, NoStoredSlotWritesNoKeys)
{
    _jpreset *x = preset();
    const std::string text = save(patcher_, "empty.kivpat");
    EXPECT_EQ(text.find("preset_data"), std::string::npos);
    EXPECT_EQ(text.find("pattrstorage"), std::string::npos);
    // The box itself must be in the file; otherwise the two checks above would also pass for a
    // patcher saved without it.
    EXPECT_NE(text.find("\"preset\""), std::string::npos);
    (void)x;
}

TEST_F(PresetFiles, SlotsComeBackThroughTheLoaderAndSaveTheSameBytes)
{
    _jpreset *x = preset();
    object *a = dial("a", 20), *gone = dial("gone", 60);
    connect(&x->p_box.b_ob, 0, a, 0);
    connect(&x->p_box.b_ob, 0, gone, 0);
    set(a, 3), set(gone, 4);
    send(x, "store", {L(2)});
    object_method_typed(patcher_, sym("disconnect"), 4,
                        std::vector<atom>{O(&x->p_box.b_ob), L(0), O(gone), L(0)}.data(), nullptr);
    object_free(gone);
    const std::string first = save(patcher_, "presets.kivpat");
    // A pointer means nothing in a file, so a record is saved with the target's identifier, as in
    // "a", "kivtest_dial", "int", 3. For a target that no longer exists "<invalid>" is written,
    // and the record keeps its place.
    EXPECT_NE(first.find("\"<invalid>\""), std::string::npos) << first;
    EXPECT_NE(first.find("\"a\", \"kivtest_dial\", \"int\", 3"), std::string::npos) << first;

    _jpatcher *p = load("presets.kivpat");
    ASSERT_NE(p, nullptr);
    _jpreset *y = preset_in(p);
    ASSERT_NE(y, nullptr);
    EXPECT_TRUE(stored(y, 2));
    EXPECT_EQ(y->p_reformatpending, 0) << "loadbang applied the identifiers";
    // Looked up in the loaded patcher: its box has the same id as the one in patcher_ but is
    // another object, and the slot must point to this one.
    object *a2 = &jpatcher_getboxfromid(p, sym("a"))->b_ob;
    const std::vector<atom> d = data(y, 2);
    ASSERT_EQ(d.size(), 10u);
    EXPECT_EQ(d[1].value.obj, nullptr) << "the deleted target";
    EXPECT_EQ(d[6].value.obj, static_cast<void *>(a2));
    send(y, "int", {L(2)});
    EXPECT_EQ(take(), (Log{"a int 3"})) << "the deleted target recalls nothing";
    // Saving, loading and saving again changes nothing, the record of the deleted target included.
    EXPECT_EQ(save(p, "presets-again.kivpat"), first);
}

TEST_F(PresetFiles, AnObjectInAnObjectBoxSavesItsBoxAndRelinksAfterLoading)
{
    _jpreset *x = preset();
    object *pk = newobj("pk", "pack 0 0", 120);
    connect(&x->p_box.b_ob, 0, pk, 0);
    object_method_typed(pk, sym("list"), 2, std::vector<atom>{L(6), L(7)}.data(), nullptr);
    send(x, "store", {L(1)});
    const std::string text = save(patcher_, "pack.kivpat");
    // The identifier is that of the box, "pk", while the class name is that of the object inside,
    // "pack".
    EXPECT_NE(text.find("\"pk\", \"pack\", \"list\", 6, 7"), std::string::npos) << text;
    _jpatcher *p = load("pack.kivpat");
    ASSERT_NE(p, nullptr);
    object *pk2 = jbox_getobject(jpatcher_getboxfromid(p, sym("pk")));
    object *out = objtest::recorder("pk");
    recorders_.push_back(out);
    outlet_add(pk2->outlets, out);
    _jpreset *y = preset_in(p);
    send(y, "int", {L(1)});
    EXPECT_EQ(take(), (Log{"pk list 6 7"}));
    // The relinked target is the inner object again, not its box, though the file names only the
    // box.
    EXPECT_EQ(data(y, 1)[1].value.obj, static_cast<void *>(pk2));
}

TEST_F(PresetFiles, LoadedCountsOfZeroNegativeOrPastTheEndStopTheWalk)
{
    object *a = dial("a");
    // Counts include themselves. In the first row the walk sends "int 1" and stops at the 0, so
    // the 2 after it is never sent. A count of 3 is long enough to step over but too short for a
    // message, so the walk goes on to the 5 and sends "int 4".
    const struct {
        const char *what;
        std::vector<atom> data;
        Log out;
    } rows[] = {
        {"a whole record then a count of 0",
         {L(5), S("a"), S("kivtest_dial"), S("int"), L(1), L(0), S("a"), S("kivtest_dial"), S("int"), L(2)},
         {"a int 1"}},
        {"a negative count", {L(-3), S("a"), S("kivtest_dial"), S("int"), L(1)}, {}},
        {"a record past the end",
         {L(5), S("a"), S("kivtest_dial"), S("int"), L(1), L(40), S("a"), S("kivtest_dial"), S("int")},
         {"a int 1"}},
        {"a record of three atoms is no message", {L(3), S("a"), S("kivtest_dial"), L(5), S("a"), S("kivtest_dial"), S("int"), L(4)}, {"a int 4"}},
        {"a class that no longer matches", {L(5), S("a"), S("kivtest_xy"), S("int"), L(1)}, {}},
        {"a last record of one atom", {L(5), S("a"), S("kivtest_dial"), S("int"), L(1), L(1)}, {"a int 1"}},
    };
    (void)a;
    for (const auto &row : rows) {
        _dictionary *d = dictionary_new();
        _dictionary *e = dictionary_new();
        dictionary_appendlong(e, sym("number"), 1);
        dictionary_appendatoms(e, sym("data"), long(row.data.size()), const_cast<atom *>(row.data.data()));
        // The same records under a slot number far above 2048. Were it accepted, the slot list
        // would have to grow to that length; it must stay at 1.
        _dictionary *huge = dictionary_new();
        dictionary_appendlong(huge, sym("number"), 100000000);
        dictionary_appendatoms(huge, sym("data"), long(row.data.size()), const_cast<atom *>(row.data.data()));
        atom elements[2] = {O(e), O(huge)};
        _atomarray *array = atomarray_new(2, elements);
        // With this flag the array owns the two dictionaries. It is itself placed in d, and add
        // frees d, so the whole tree goes with that one call and has to be built anew for each
        // row.
        atomarray_flags(array, ATOMARRAY_FLAG_OWNS);
        dictionary_appendatomarray(d, sym("preset_data"), &array->ob);
        _jpreset *x = reinterpret_cast<_jpreset *>(add("preset", "p", 300, 300, 100, 40, nullptr, nullptr, d));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->p_slots->size(), 1u) << row.what << ": a slot number no store makes is refused";
        // The slot came in with identifiers, and no loadbang is sent here; by the time of this
        // recall "a" must nevertheless have been turned into the dial.
        send(x, "int", {L(1)});
        EXPECT_EQ(take(), row.out) << row.what;
        // Saving walks the same records: a last record of one atom has no
        // object to name, and saving says so instead of writing past it.
        posts_.clear();
        _dictionary *saved = dictionary_new();
        object_method(&x->p_box.b_ob, sym("jsave"), saved);
        const std::vector<std::string> log = posts_.syslog();
        const bool overwrite = std::find(log.begin(), log.end(), "overwrite detected\n") != log.end();
        // Only the last row has exactly six atoms with a number in sixth place, the lone count of
        // 1. For the others saving must not post the message.
        EXPECT_EQ(overwrite, row.data.size() == 6 && row.data[5].type == A_LONG) << row.what;
        object_free(saved);
        object_free(&x->p_box.b_ob);
    }
}

TEST_F(PresetFiles, WriteAndReadPresetFiles)
{
    _jpreset *x = preset();
    object *a = dial("a", 20), *b = dial("b", 60);
    set(a, 1);
    send(x, "store", {L(1)});
    set(a, 2);
    send(x, "store", {L(2)});
    send(x, "store", {L(3)});

    // Slot 3 alone; a filter naming an empty slot writes an empty array;
    // no stored slot writes an empty dictionary.
    send(x, "write", {L(3), S(path("three.kivpresets").c_str())});
    _dictionary *d = nullptr;
    // Reading the file back as a dictionary shows that just one slot was written and under its own
    // number 3, not as the first of the file.
    ASSERT_EQ(dictionary_read("three.kivpresets", path_, &d), 0);
    atom_long n = 0;
    atom *els = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, sym("preset_data"), &n, &els), 0);
    ASSERT_EQ(n, 1);
    atom_long number = 0;
    dictionary_getlong(reinterpret_cast<_dictionary *>(els[0].value.obj), sym("number"), &number);
    EXPECT_EQ(number, 3);
    object_free(d);
    // Slot 7 was never stored. The key is written all the same, with nothing in its array.
    send(x, "write", {L(7), S(path("seven.kivpresets").c_str())});
    EXPECT_NE(kivtest::read_file(path("seven.kivpresets")).find("\"preset_data\" : [  ]"), std::string::npos)
        << kivtest::read_file(path("seven.kivpresets"));
    send(x, "write", {S(path("all.kivpresets").c_str())});

    // "read" merges slot by slot: slot 2 from the file, the others kept.
    _jpreset *y = reinterpret_cast<_jpreset *>(add("preset", "q", 400, 300, 100, 40));
    set(b, 5);
    // y stores while b is 5 and a is 2, in both of its slots. x's slot 2 was stored earlier with b
    // still 0, and this difference shows which box's data a recall uses.
    send(y, "store", {L(1)});
    send(y, "store", {L(2)});
    // Leaves x with slot 2 alone, so the file written next holds no slot 1 that could replace y's.
    send(x, "clear", {L(1)});
    send(x, "clear", {L(3)});
    send(x, "write", {S(path("two.kivpresets").c_str())});
    send(y, "read", {S(path("two.kivpresets").c_str())});
    take();
    set(a, 0), set(b, 0);
    send(y, "int", {L(1)});
    send(y, "int", {L(2)});
    // Slot 1 kept (b 5, a 2 when y stored it); slot 2 from the file (b 0,
    // a 2 when x stored it).
    EXPECT_EQ(take(), (Log{"b int 5", "a int 2", "b int 0", "a int 2"}));

    // A file that is not JSON, or holds no "preset_data", changes nothing.
    write_text("broken.kivpresets", "{ \"preset_data\" : [ ");
    write_text("other.kivpresets", "{ \"something\" : 1 }");
    write_text("old.txt", "preset 1 2 3;");
    for (const char *name : {"broken.kivpresets", "other.kivpresets", "old.txt"}) {
        send(y, "read", {S(path(name).c_str())});
        send(y, "int", {L(1)});
        EXPECT_EQ(take(), (Log{"b int 5", "a int 2"})) << name;
    }
    send(y, "read", {S("kivtest_no_such_presets.kivpresets")});
    // The list must match exactly: the old text file and the file that isn't found each post one
    // line, and the other two files add none here.
    EXPECT_EQ(posts_.texts(), (std::vector<std::string>{"importing old preset files not implemented",
                                                        "preset: file kivtest_no_such_presets.kivpresets not found"}));
}

TEST_F(PresetFiles, AReadOnlyPresetFileKeepsItsBytes)
{
    _jpreset *x = preset();
    dial("a");
    send(x, "store", {L(1)});
    write_text("locked.kivpresets", "old bytes");
    std::filesystem::permissions(path("locked.kivpresets"), std::filesystem::perms::owner_read);
    send(x, "write", {S(path("locked.kivpresets").c_str())});
    // The permissions are given back before anything is checked, so the folder can be emptied
    // again whatever the result.
    std::filesystem::permissions(path("locked.kivpresets"), std::filesystem::perms::owner_all);
    EXPECT_EQ(kivtest::read_file(path("locked.kivpresets")), "old bytes");
    bool said = false;
    for (const auto &row : posts_.rows())
        said = said || row.text.find("writing locked.kivpresets") != std::string::npos;
    EXPECT_TRUE(said);
}

// The platform dialogs, scripted: what they were offered and answer.
struct Dialogs {
    short result = 1;
    std::string chosen;
    pathid folder = 0;
    long opens = 0, saves = 0;
    std::string defaultname;
    std::vector<uint32_t> types;
};
Dialogs g_dialogs;

TEST_F(PresetFiles, WithoutANameTheDialogsAskAndACancelChangesNothing)
{
    kivtest::HookGuard hooks;
    g_dialogs = Dialogs{};
    g_dialogs.folder = path_;
    g_kiv_hooks.jdialog_getfile = [](char *name, short *where, uint32_t *type, const uint32_t *typelist,
                                     short count, short, const char *, const char *) -> short {
        g_dialogs.opens++;
        g_dialogs.types.assign(typelist, typelist + count);
        if (g_dialogs.result == 0) {
            std::snprintf(name, KIV_PATH_BUFSIZE, "%s", g_dialogs.chosen.c_str());
            *where = g_dialogs.folder;
            *type = 0x4A534F4E;
        }
        return g_dialogs.result;
    };
    g_kiv_hooks.jdialog_savefile = [](char *name, short *where, uint32_t *, const uint32_t *typelist,
                                      short count, short, const char *defaultname, const char *,
                                      const char *, long) -> short {
        g_dialogs.saves++;
        g_dialogs.defaultname = defaultname ? defaultname : "";
        g_dialogs.types.assign(typelist, typelist + count);
        if (g_dialogs.result == 0) {
            std::snprintf(name, KIV_PATH_BUFSIZE, "%s", g_dialogs.chosen.c_str());
            *where = g_dialogs.folder;
        }
        return g_dialogs.result;
    };
    _jpreset *x = preset();
    object *a = dial("a");
    set(a, 6);
    send(x, "store", {L(1)});
    send(x, "write");
    EXPECT_EQ(g_dialogs.saves, 1);
    EXPECT_EQ(g_dialogs.defaultname, "untitled.kivpresets");
    EXPECT_EQ(g_dialogs.types, std::vector<uint32_t>{0x4A534F4E});
    EXPECT_TRUE(std::filesystem::is_empty(folder_)) << "cancelled: nothing written";

    g_dialogs.result = 0;
    g_dialogs.chosen = "picked.kivpresets";
    // Slot number 0 acts like no number: the dialog opens and the stored slots are written, here
    // slot 1.
    send(x, "write", {L(0)});
    EXPECT_NE(kivtest::read_file(path("picked.kivpresets")).find("\"number\" : 1"), std::string::npos);

    _jpreset *y = reinterpret_cast<_jpreset *>(add("preset", "q", 400, 300, 100, 40));
    g_dialogs.result = 1;
    send(y, "read");
    EXPECT_FALSE(stored(y, 1)) << "a cancelled open reads nothing";
    g_dialogs.result = 0;
    // A number without a name still opens the dialog, and the slot read from the file is slot 1,
    // not 3.
    send(y, "read", {L(3)});
    EXPECT_EQ(g_dialogs.opens, 2);
    set(a, 0);
    send(y, "int", {L(1)});
    EXPECT_EQ(take(), (Log{"a int 6"}));
}

// ---------------------------------------------------------- older text

TEST_F(PresetFiles, TheOlderTextsSlotsConvertAtLoadbang)
{
    object *a = dial("a", 20);
    dial("b", 60);
    // As the older text sends them to "#N" and "#X". Indices count the box
    // list from its newest box, the preset box itself: a is 2, b is 1,
    // and 9 lies past the list's end.
    const std::string text =
        "#N vpreset 2; #X append 1 0 2 0 0 0 int 7 \\; 9 0 0 0 int 1 \\;; "
        "#X append 1 0 1 0 0 0 set 4 \\;; #X append 0 0 0 0 0 0 int 3 \\;; #X append 2 0 2 0 0 0 int 8 \\;;";
    binbuf *bb = binbuf_new();
    // binbuf_text takes the address of a pointer into the text, so it gets a separate variable and
    // the string itself isn't touched.
    char *cursor = const_cast<char *>(text.c_str());
    ASSERT_EQ(binbuf_text(bb, &cursor, long(text.size())), 0);
    // Carries out the text's messages: "#N" makes the holder, and the "#X append" lines fill it.
    // The check below sees it bound to "#X", where the patcher's "preset" message picks it up.
    binbuf_eval(bb, 0, nullptr, nullptr);
    freeobject(bb);
    ASSERT_NE(sym("#X")->thing, nullptr);
    atom rv = O(nullptr);
    atom where[4] = {L(300), L(300), L(100), L(40)};
    object_method_typed(patcher_, sym("preset"), 4, where, &rv);
    EXPECT_EQ(sym("#X")->thing, nullptr) << "the holder went with its binding";
    _jbox *pb = jpatcher_getnthobject(patcher_, 0);
    ASSERT_NE(pb, nullptr);
    auto *x = reinterpret_cast<_jpreset *>(pb);
    ASSERT_EQ(object_classname(&pb->b_ob), sym("preset"));
    // The slots are still in the older form here. Their targets are positions in the box list,
    // which mean something only once the boxes are there, so the conversion waits for the
    // loadbang.
    EXPECT_EQ(x->p_legacypending, 1);
    EXPECT_EQ(x->p_bubblesize, 8);
    EXPECT_EQ(x->p_box.b_patching_rect.width, 100);
    object_method(&pb->b_ob, sym("loadbang"));
    EXPECT_EQ(x->p_legacypending, 0);
    const std::vector<atom> d = data(x, 1);
    // Two lines add to slot 1: the first gives a record for a and one for index 9, which has no
    // box, the second one for b. The line for slot 0 leaves nothing here.
    ASSERT_EQ(d.size(), 5u + 5u + 5u);
    EXPECT_EQ(d[1].value.obj, static_cast<void *>(a));
    EXPECT_EQ(d[6].value.obj, nullptr);
    EXPECT_EQ(d[7].value.sym, sym("<invalid>"));
    send(x, "int", {L(1)});
    EXPECT_EQ(take(), (Log{"a int 7", "b set 4"}));
    send(x, "int", {L(2)});
    EXPECT_EQ(take(), (Log{"a int 8"}));
    const std::string saved = save(patcher_, "legacy.kivpat");
    EXPECT_NE(saved.find("5, \"<invalid>\", \"<invalid>\", \"int\", 1"), std::string::npos) << saved;
}

// ---------------------------------------------------------- pattrstorage

class PresetLink : public PresetFiles {
protected:
    object *pattr(const char *name = "store_here")
    {
        _dictionary *d = dictionary_new();
        // The varname is what the link is looked up by; the id "ps" plays no part in it. The
        // dictionary is given away to add.
        dictionary_appendsym(d, sym("varname"), sym(name));
        return add("kivtest_pattr", "ps", 200, 200, 20, 20, nullptr, nullptr, d);
    }
    void link(_jpreset *x, const char *name)
    {
        object_attr_setsym(&x->p_box.b_ob, sym("pattrstorage"), sym(name));
        // Lets queued work of the attribute change finish, so the link and the stored marks can be
        // checked right after.
        pump();
    }
};

TEST_F(PresetLink, LinkedStoreRecallClearReadAndWriteGoToThePattrstorage)
{
    _jpreset *x = preset();
    pattr();
    dial("a");
    link(x, "store_here");
    ASSERT_NE(kiv::preset::pattr_object(x), nullptr);
    EXPECT_EQ(x->p_pattrstorage, sym("store_here"));
    // These marks come from the storage's answer, not from a store made in this box.
    EXPECT_TRUE(stored(x, 2));
    EXPECT_TRUE(stored(x, 5));
    EXPECT_FALSE(stored(x, 1));

    send(x, "store", {L(3)});
    send(x, "int", {L(3)});
    send(x, "clear", {L(3)});
    send(x, "clear", {L(-1)});
    send(x, "read", {S("somefile.kivpresets")});
    send(x, "write", {L(2), S(path("never.kivpresets").c_str())});
    // The dial's absence from this log matters too: a linked box passes its commands on and
    // doesn't recall anything itself. "clear -1" arrives as "delete" without a number.
    EXPECT_EQ(take(), (Log{"pattr store 3", "pattr int 3", "pattr delete 3", "pattr delete",
                           "pattr read somefile.kivpresets", "pattr write 2 " + path("never.kivpresets")}));
    EXPECT_FALSE(std::filesystem::exists(path("never.kivpresets")));

    const std::string text = save(patcher_, "linked.kivpat");
    EXPECT_NE(text.find("\"pattrstorage\" : \"store_here\""), std::string::npos) << text;
    // The file keeps the name of the link and no slots, since those belong to the storage.
    EXPECT_EQ(text.find("preset_data"), std::string::npos);

    // "slot_modified" from the box refreshes the stored marks.
    g_pattr_used = {1};
    object_notify(&jpatcher_getboxfromid(patcher_, sym("ps"))->b_ob, sym("slot_modified"), nullptr);
    EXPECT_TRUE(stored(x, 1));
    EXPECT_FALSE(stored(x, 2));

    // The empty name unlinks and clears every slot.
    link(x, "");
    EXPECT_EQ(kiv::preset::pattr_object(x), nullptr);
    EXPECT_FALSE(stored(x, 1));
    send(x, "store", {L(1)});
    EXPECT_TRUE(take().empty()) << "stored here again, nothing to the pattrstorage";
}

TEST_F(PresetLink, AMissingNameStaysUnlinkedAndAFreedLinkIsDropped)
{
    _jpreset *x = preset();
    object *ps = pattr();
    dial("a");
    // Stored in the box itself, before any link, so that the attempt to link has something to
    // clear.
    send(x, "store", {L(4)});
    link(x, "nobody");
    EXPECT_EQ(kiv::preset::pattr_object(x), nullptr);
    EXPECT_EQ(x->p_pattrstorage, sym(""));
    EXPECT_FALSE(stored(x, 4)) << "linking unlinks first, clearing the slots";

    link(x, "store_here");
    ASSERT_NE(kiv::preset::pattr_object(x), nullptr);
    // The box must notice that its storage is gone. Slot 6 is then stored and recalled locally,
    // which is why the dial answers with its untouched 0.
    object_free(ps);
    EXPECT_EQ(kiv::preset::pattr_object(x), nullptr);
    send(x, "store", {L(6)});
    send(x, "int", {L(6)});
    EXPECT_EQ(take(), (Log{"a int 0"})) << "nothing reaches the freed object";
}

TEST_F(PresetLink, TheHoverLabelNamesTheLinkedSlot)
{
    _jpreset *x = preset(200, 40);
    pattr();
    link(x, "store_here");
    object_attr_setlong(&x->p_box.b_ob, sym("bubblesize"), 8);
    const _jrgba red{1, 0, 0, 1};
    object_attr_setjrgba(&x->p_box.b_ob, sym("textcolor"), &red);
    // (18, 6) is in the second square, the slot for which the fake storage has a name.
    mouse(x, "mousemove", 18, 6);
    ASSERT_EQ(x->p_hovered, 2);
    ptest::Canvas c(&view_->ob, 200, 40);
    c.paint(0, 0, [&] { object_method(&x->p_box.b_ob, sym("paint"), c.view()); });
    // "2: loud" is much wider than "2".
    const _jrect ink = c.bounds([](const _jrgba &p) { return p.red > 0.7 && p.green < 0.3 && p.blue < 0.3; });
    EXPECT_GT(ink.width, 25) << ink.width;
}

} // namespace

namespace {

// "write" sent from another thread is queued and done on the main thread,
// with its own copy of the name.
class PresetThreadTest : public PresetFiles {};

TEST_F(PresetThreadTest, AWriteFromAnotherThreadIsDoneOnTheMainThread)
{
    _jpreset *x = preset();
    dial("a");
    send(x, "store", {L(1)});
    {
        const std::string name = path("threaded.kivpresets");
        // Both values are captured by copy. The atoms live on the thread's stack, and the string
        // ends with the block, so by the time the queued write runs nothing of the sender's is
        // left.
        std::thread t([x, name] {
            atom av[2] = {L(1), S(name.c_str())};
            object_method_typed(x, gensym("write"), 2, av, nullptr);
        });
        // Joined before the check, so the message has certainly been handled on the other thread,
        // and a file absent now means that the write was put off.
        t.join();
    }
    EXPECT_FALSE(std::filesystem::exists(path("threaded.kivpresets"))) << "not written off the main thread";
    pump();
    EXPECT_NE(kivtest::read_file(path("threaded.kivpresets")).find("\"number\" : 1"), std::string::npos);
}

} // namespace
