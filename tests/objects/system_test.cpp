// print, error, closebang and active; errors handed to the error objects,
// also from another thread while listeners come and go.
#include "objects_fixture.h"

#include "app/console.h"

#include <atomic>
#include <thread>

using namespace kivtest::atoms;
using objtest::Log;

namespace {

// Adds one helper to the shared fixture: it turns recorded rows into name and text pairs, so a
// test can check who posted as well as what.
class SystemObjects : public objtest::Objects {
protected:
    // The rows posted by x, as (name shown, text).
    std::vector<std::pair<std::string, std::string>> rows_of(const kivtest::PostRecorder &rec)
    {
        std::vector<std::pair<std::string, std::string>> out;
        // The name is looked up from row.obj when this runs, not when the row was posted, so the
        // posting objects must still be alive here.
        for (const auto &row : rec.rows())
            out.push_back({postrow_refname(row.obj)->name, row.text});
        return out;
    }
};

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST_F(SystemObjects, PrintPostsUnderItsName)
{
    kivtest::PostRecorder rec;
    object *plain = make("print");
    object *seven = make("print", {L(7)});
    object *named = make("print", {S("count")});
    send_bang(plain);
    send_int(seven, -3);
    send_float(named, 2.5);
    send_list(plain, {L(1), S("a b"), F(0.5)});
    send(plain, "foo");
    send(seven, "foo", {L(1), S("bar")});
    // A float sent alone prints with six decimals (2.500000), while the same kind of atom inside a
    // list prints short (0.5). A message without arguments keeps the blank after its selector,
    // hence "foo ".
    EXPECT_EQ(rows_of(rec), (Rows{{"print", "bang"},
                                  {"7", "-3"},
                                  {"count", "2.500000"},
                                  {"print", "1 a b 0.5"},
                                  {"print", "foo "},
                                  {"7", "foo 1 bar"}}));
    EXPECT_EQ(assist(plain, 1, 0), " Anything to be Printed in Kiv Window");
    EXPECT_EQ(assist(plain, 2, 0), "");
}

TEST_F(SystemObjects, PrintCutsItsRowsAt2047Characters)
{
    kivtest::PostRecorder rec;
    object *p = make("print");
    // The selector alone overruns the limit, so the row is its first PRINT_TEXT_MAX - 1 characters
    // and neither the blank nor the 1 shows.
    std::string longword(3000, 'w');
    send(p, longword.c_str(), {L(1)});
    // 1000 words of four letters with blanks between them come to 4999 characters, so the cut
    // falls inside the list.
    std::vector<atom> many(1000, S("abcd"));
    send_list(p, many);
    // 2040 letters and the blank make 2041, which leaves room for 6 of the 2047 characters. The
    // ten-letter word can't fit; the checks accept it cut or dropped.
    std::string sel(2040, 's');
    send(p, sel.c_str(), {S("abcdefghij")});
    auto texts = rec.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], longword.substr(0, PRINT_TEXT_MAX - 1)) << "a long selector alone";
    EXPECT_EQ(texts[1].size(), size_t(PRINT_TEXT_MAX - 1));
    EXPECT_EQ(texts[2].substr(0, 2041), sel + " ") << "the selector and its blank count";
    EXPECT_LE(texts[2].size(), size_t(PRINT_TEXT_MAX - 1));
}

TEST_F(SystemObjects, PrintPopupKeepsTheTextForTheBubble)
{
    kivtest::PostRecorder rec;
    auto *p = reinterpret_cast<printobj *>(make("print", {S("@popup"), L(1)}));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->popup, 1);
    EXPECT_NE(p->qelem, nullptr);
    send_int(&p->ob, 12);
    // The text is in place as soon as send_int returns; the test doesn't wait for the qelem to
    // run.
    ASSERT_NE(p->popuptext, nullptr);
    EXPECT_STREQ(p->popuptext, "12");
    EXPECT_EQ(rec.texts(), std::vector<std::string>{"12"});
    object_attr_setlong(&p->ob, gensym("popup"), 0);
    EXPECT_EQ(p->popup, 0);
    // Turning popup off removes the qelem but leaves popuptext as it was, which is why the 13 sent
    // next posts without replacing "12".
    EXPECT_EQ(p->qelem, nullptr);
    send_int(&p->ob, 13);
    EXPECT_STREQ(p->popuptext, "12") << "off: the text is no longer kept";
}

// A class whose message is reported by the error object.
struct Poster {
    object ob;
};
// The class name is what appears before the colon in "route: no match...". Registering it under a
// namespace of its own keeps it apart from the names in "box".
kivclass *route_like()
{
    // The static initializer runs once, so the class is registered on the first call and later
    // calls get the same pointer. The other class functions here work the same way.
    static kivclass *c = [] {
        kivclass *k = class_new("route", nullptr, nullptr, sizeof(Poster), nullptr, 0);
        class_register(gensym("objects_test_ns"), k);
        return k;
    }();
    return c;
}

TEST_F(SystemObjects, ErrorOutputsPostedErrorsAsMessages)
{
    kivtest::PostRecorder rec;
    object *e = made("error", {L(1)});
    object *poster = keep(object_alloc(route_like()));
    // An error posted for an object is prefixed with that object's name and a colon; one posted
    // with plain error() arrives without a prefix.
    object_error(poster, "no match for 3 in 2.5 list");
    error("plain words 7");
    EXPECT_EQ(take(), (Log{"o0 msg[error] route: no match for 3 in 2.5 list",
                           "o0 msg[error] plain words 7"}));
    // An object answering "postname" is shown under that name.
    object *p = make("print", {S("here")});
    object_error(p, "oops");
    EXPECT_EQ(take(), Log{"o0 msg[error] here: oops"});
    // Text that reads as punctuation or dollar words still arrives whole.
    error("odd; text, \"quoted words\" $1 \\ end");
    Log odd = take();
    // A single entry shows that neither the semicolon nor the comma splits the text into several
    // messages. Only the start is compared, so how the quotes, dollar and backslash are rendered
    // stays open.
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].rfind("o0 msg[error] odd", 0), 0u) << odd[0];
    send_int(e, 0);
    error("not heard");
    EXPECT_EQ(take(), Log{});
    // A float switches listening as well, and 1.9 counts as on.
    send_float(e, 1.9);
    error("heard");
    EXPECT_EQ(take(), Log{"o0 msg[error] heard"});
    EXPECT_EQ(assist(e, 1, 0), " 1 Turns Error Listening On, 0 Turns It Off");
    EXPECT_EQ(assist(e, 2, 0), " Error Message Output");
}

TEST_F(SystemObjects, ErrorListenersNewestFirstAndFreedOnesDropOut)
{
    kivtest::PostRecorder rec;
    object *older = made("error", {L(1)});
    // Created with make, not made, so it isn't wired to the "o0" recorder. Its own recorder,
    // "newer", lets the log tell the two listeners apart.
    object *newer = make("error", {L(1)});
    object *r = keep(objtest::recorder("newer"));
    outlet_add(newer->outlets, r);
    error("x");
    EXPECT_EQ(take(), (Log{"newer msg[error] x", "o0 msg[error] x"}));
    outlet_rm(newer->outlets, r);
    // The test frees this object itself, so it has to leave the fixture's list first or a dangling
    // pointer would stay there.
    made_.erase(std::find(made_.begin(), made_.end(), newer));
    freeobject(newer);
    error("y");
    EXPECT_EQ(take(), Log{"o0 msg[error] y"});
    (void)older;
}

// Frees the object it points at when it gets any message.
struct Freer {
    object ob;
    object *victim;
};
kivclass *freer_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("objects_test_freer", nullptr, nullptr, sizeof(Freer), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Freer *x, symbol *, long, atom *) {
                            if (x->victim)
                                freeobject(x->victim);
                            // Clearing the pointer keeps a second message from freeing the victim
                            // twice, and gives the test a sign that the free took place.
                            x->victim = nullptr;
                        }),
                        "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(SystemObjects, AListenerFreedByAnEarlierListenersOutputIsNotCalled)
{
    kivtest::PostRecorder rec;
    atom on;
    atom_setlong(&on, 1);
    // Created directly, not through the fixture, because freer destroys it in the middle of the
    // test and no list may still hold it.
    auto *older = static_cast<object *>(object_new_typed(gensym("box"), gensym("error"), 1, &on));
    ASSERT_NE(older, nullptr);
    object *newer = made("error", {L(1)});
    auto *freer = reinterpret_cast<Freer *>(keep(object_alloc(freer_class())));
    freer->victim = older;
    outlet_add(newer->outlets, &freer->ob);
    // The newest listener is served first: newer outputs, freer receives that message and frees
    // older, and the dispatch still under way must then pass over older.
    error("x");
    EXPECT_EQ(freer->victim, nullptr);
    EXPECT_EQ(take(), Log{"o0 msg[error] x"}) << "only the newer listener speaks";
    error("y");
    EXPECT_EQ(take(), Log{"o0 msg[error] y"});
    outlet_rm(newer->outlets, &freer->ob);
}

TEST_F(SystemObjects, ErrorMessagesHoldAtMost256Atoms)
{
    kivtest::PostRecorder rec;
    made("error", {L(1)});
    object *poster = keep(object_alloc(route_like()));
    std::string text;
    for (int i = 0; i < 600; i++)
        text += "w ";
    // The text goes in as an argument to "%s", so its content is never read as a format.
    object_error(poster, "%s", text.c_str());
    Log got = take();
    ASSERT_EQ(got.size(), 1u);
    std::string expect = "o0 msg[error] route:";
    // The prefix "route:" takes one atom of the limit, so with 256 atoms 255 of the 600 words
    // remain.
    for (int i = 0; i < ERROR_DISPATCH_ATOMS_MAX - 1; i++)
        expect += " w";
    EXPECT_EQ(got[0], expect);
}

// Posts an error of its own for every error it is given.
struct Echo {
    object ob;
    long heard;
};
kivclass *echo_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("objects_test_echo", nullptr, nullptr, sizeof(Echo), nullptr, 0);
        // The listener's output arrives as a message named "error", so this runs inside the
        // dispatch of the first error and posts the next one from there.
        class_addmethod(k, kivtest::M(+[](Echo *x, symbol *, long, atom *) {
                            x->heard++;
                            error("echoed");
                        }),
                        "error", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(SystemObjects, AListenerWhoseOutputPostsAnErrorGetsItOnce)
{
    kivtest::PostRecorder rec;
    object *e = make("error", {L(1)});
    auto *echo = reinterpret_cast<Echo *>(keep(object_alloc(echo_class())));
    outlet_add(e->outlets, &echo->ob);
    error("first");
    // If the echoed error were handed out again, every echo would cause another and the recursion
    // would not end.
    EXPECT_EQ(echo->heard, 1);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"first", "echoed"}))
        << "the listener's own error is posted but not handed out again";
    error("second");
    // The block lasts only for the dispatch in progress; the next error from outside is delivered
    // again and raises the count from 1 to 2.
    EXPECT_EQ(echo->heard, 2);
    outlet_rm(e->outlets, &echo->ob);
}

TEST_F(SystemObjects, ClosebangAndActive)
{
    object *cb = made("closebang");
    object *ac = made("active");
    send_bang(cb);
    object_method(cb, gensym("closebang"));
    // Any nonzero value is put out as 1, so 5 gives 1 and 0 gives 0.
    send_int(ac, 5);
    send_int(ac, 0);
    EXPECT_EQ(take(), (Log{"o0 bang", "o0 bang", "o0 int 1", "o0 int 0"}));
    EXPECT_EQ(assist(cb, 2, 0), " Sends bang When Patcher Window Is Closed");
    EXPECT_EQ(assist(ac, 1, 0), " 1 When Window Active, O When Window Inactive");
}

TEST(ObjectsRegistration, SendReceiveValueAndSystemClassesAreInTheBoxNamespace)
{
    objtest::init_classes();
    // Each row pairs a box name with its main name. Short forms such as "s" must lead to the same
    // constructor as "send".
    const char *rows[][2] = {
        {"send", "send"},           {"s", "send"},      {"receive", "receive"},
        {"r", "receive"},           {"value", "value"}, {"v", "value"},
        {"print", "print"},         {"error", "error"}, {"active", "active"},
        {"closebang", "closebang"}, {"key", "key"},     {"keyup", "keyup"},
    };
    for (auto &row : rows) {
        kivclass *c = class_findbyname(gensym("box"), gensym(row[0]));
        kivclass *main = class_findbyname(gensym("box"), gensym(row[1]));
        ASSERT_NE(c, nullptr) << row[0];
        ASSERT_NE(main, nullptr) << row[1];
        EXPECT_EQ(c->constructor.fn, main->constructor.fn) << row[0];
    }
    // The editor offers "Show Others" on a double-click of send and receive.
    for (const char *name : {"send", "receive"}) {
        kivclass *c = class_findbyname(gensym("box"), gensym(name));
        object *m = class_getmethod_object(c, gensym("dblclick"));
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(object_attr_getsym(m, gensym("label")), gensym("Show Others")) << name;
    }
}

// ---- threads -------------------------------------------------------------------

struct Counter {
    object ob;
    // Points to an atomic owned by the test, because errors posted on the worker thread can raise
    // the count.
    std::atomic<long> *count;
};
kivclass *counter_class()
{
    static kivclass *c = [] {
        kivclass *k =
            class_new("objects_test_counter", nullptr, nullptr, sizeof(Counter), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Counter *x, symbol *, long, atom *) { (*x->count)++; }),
                        "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST(ErrorDispatchThreadTest, WorkerErrorsWhileTheMainThreadTurnsListenersOnAndOff)
{
    objtest::init_classes();
    kivtest::PostRecorder rec;
    std::atomic<long> heard{0};
    auto *counter = reinterpret_cast<Counter *>(object_alloc(counter_class()));
    counter->count = &heard;
    // This listener stays on for the whole run, so there is someone to hear the worker while the
    // others come and go.
    object *steady =
        static_cast<object *>(object_new_typed(gensym("box"), gensym("error"), 0, nullptr));
    ASSERT_NE(steady, nullptr);
    outlet_add(steady->outlets, &counter->ob);
    object_method(steady, gensym("int"), reinterpret_cast<void *>(1));

    std::atomic<bool> done{false};
    std::atomic<long> posted{0};
    std::thread worker([&] {
        while (!done.load()) {
            error("from the worker %ld", posted.load());
            // Raised after error() returns, so once the worker has been joined, a listener that
            // hears each error at most once can't have a count above posted.
            posted++;
        }
    });
    // Listeners come, go and are freed while the worker posts.
    for (int i = 0; i < 200; i++) {
        atom one;
        atom_setlong(&one, 1);
        object *e =
            static_cast<object *>(object_new_typed(gensym("box"), gensym("error"), 1, &one));
        ASSERT_NE(e, nullptr);
        object_method(e, gensym("int"), reinterpret_cast<void *>(0));
        object_method(e, gensym("int"), reinterpret_cast<void *>(1));
        // Freed while still listening, since the line before turned it on again; the worker may be
        // posting at that moment.
        freeobject(e);
    }
    // The 200 rounds can be over before the worker has really started. Waiting for 50 posts makes
    // sure the counts below mean something.
    while (posted.load() < 50)
        std::this_thread::yield();
    done = true;
    // The join has to come before the counts are compared and before steady and counter are freed,
    // as the worker could otherwise still be sending to them.
    worker.join();
    EXPECT_GE(heard.load(), 1);
    EXPECT_LE(heard.load(), posted.load());
    outlet_rm(steady->outlets, &counter->ob);
    freeobject(steady);
    freeobject(counter);
}

} // namespace

#include "app/legacy.h"

namespace {

class KeyObjects : public objtest::Objects {};

TEST_F(KeyObjects, EveryKeyObjectOutputsAndFreeingOneLeavesTheOthers)
{
    object *a = make("key");
    object *b = make("key");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(inlet_count(a), 0);
    EXPECT_EQ(outlet_count(a), 4);
    object *ra = keep(objtest::recorder("a"));
    object *rb = keep(objtest::recorder("b"));
    outlet_add(outlet_nth(a, 0), ra);
    outlet_add(outlet_nth(b, 0), rb);
    EXPECT_EQ(kiv_unicodekeydown(97, 0, 0, 38), 1);
    Log got = take();
    // The order in which key objects are served is not part of the check, so the log is sorted
    // before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Log{"a int 97", "b int 97"}));
    // The result is 1 when an object took the key and 0 when none did; a "key" object doesn't
    // count for a key release.
    EXPECT_EQ(kiv_unicodekeyup(97, 0, 0, 38), 0) << "no keyup object";

    outlet_rm(outlet_nth(a, 0), ra);
    made_.erase(std::find(made_.begin(), made_.end(), a));
    freeobject(a);
    EXPECT_EQ(kiv_unicodekeydown(98, 0, 0, 38), 1);
    EXPECT_EQ(take(), Log{"b int 98"});

    object *up = made("keyup");
    EXPECT_EQ(kiv_unicodekeyup(99, 5, 0, 40), 1);
    // Outlets fire from right to left, so the values in outlets 3 to 1 are out before outlet 0
    // sends the 99.
    EXPECT_EQ(take(), (Log{"o3 int 40", "o2 int 0", "o1 int 5", "o0 int 99"}));
    EXPECT_EQ(assist(up, 2, 3), "Platform-Independent Keyboard Code of Key Released");
    EXPECT_EQ(assist(b, 2, 0), "ASCII Code of Key Pressed");
    EXPECT_EQ(object_method(b, gensym("(keyboard)")), reinterpret_cast<void *>(1));
    outlet_rm(outlet_nth(b, 0), rb);
}

TEST_F(KeyObjects, WithoutKeyObjectsTheKeysGoToTheView)
{
    object *k = make("key");
    made_.erase(std::find(made_.begin(), made_.end(), k));
    freeobject(k);
    EXPECT_EQ(kiv_unicodekeydown(97, 0, 0, 38), 0);
    // Freeing the last key object must leave no outlet behind in this table, or a later key press
    // would reach freed memory.
    for (void *o : g_kiv_keydown_outlets)
        EXPECT_EQ(o, nullptr);
}

} // namespace
