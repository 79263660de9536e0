// A box made ready: its box-view attributes restored and its lets set up
// once, in that order, before the views hear of it; from then on it hears
// its own attribute changes. The debug object follows how many boxes live.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "box/box_fixture.h"
#include "box/box_internal.h"
#include "kernel/hooks.h"
#include "support/atoms.h"

using namespace btest;

namespace {

// A box class whose constructor takes the patcher and the dictionary (not
// the dictionary alone), so it is not attached to itself at creation;
// whether it is made ready is up to the test.
struct PlainBox {
    // Has to stay the first member: the code casts freely between PlainBox and _jbox, which works
    // only while both start at the same address.
    _jbox box;
};

// Read by plain_new at each creation. SetUp and TearDown both put it back to true, so a test that
// clears it does not affect the next one.
bool g_make_ready = true;
std::vector<std::string> g_heard; // messages a box heard from itself
std::vector<std::string> g_client_heard;

void *plain_new(symbol *, long argc, atom *argv)
{
    kivclass *c = class_findbyname(gensym("box"), gensym("kivtestbox_plain"));
    auto *x = reinterpret_cast<PlainBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    // The base part has to be set up before jbox_ready, which works on a box that is already
    // built.
    jbox_new(&x->box, 0, argc, argv);
    if (g_make_ready)
        jbox_ready(&x->box);
    return x;
}

void plain_free(PlainBox *x)
{
    jbox_free(&x->box);
}

kiv_err plain_notify(PlainBox *x, symbol *s, symbol *msg, void *sender, void *data)
{
    // Keeps only what the box sends to itself; messages from other senders are passed on but not
    // recorded.
    if (sender == x)
        g_heard.push_back(msg->name);
    // Each message still goes to the standard handler, so recording does not change how the box
    // behaves.
    return jbox_notify(&x->box, s, msg, sender, data);
}

// An ordinary object that is no box. Attached from outside, it shows that a change was announced
// even when the box itself did not hear it.
struct Client {
    object ob;
};

kiv_err client_notify(Client *, symbol *, symbol *msg, void *, void *)
{
    g_client_heard.push_back(msg->name);
    return 0;
}

void register_local_classes()
{
    // The classes last for the whole process while SetUp runs for each test, so they are
    // registered only the first time.
    if (class_findbyname(gensym("box"), gensym("kivtestbox_plain")))
        return;
    kivclass *c = class_new("kivtestbox_plain", kivtest::M(plain_new), kivtest::M(plain_free),
                            sizeof(PlainBox), nullptr, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_addmethod(c, kivtest::M(plain_notify), "notify", A_CANT, 0);
    class_register(gensym("box"), c);
    kivclass *k = class_new("kivtestbox_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
    class_addmethod(k, kivtest::M(client_notify), "notify", A_CANT, 0);
    class_register(gensym("nobox"), k);
}

class BoxReadyTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        register_local_classes();
        // The table is copied by value, so a test may replace any entry and TearDown can put all
        // of them back.
        saved_ = kiv_box::entries();
        g_make_ready = true;
        g_heard.clear();
        g_client_heard.clear();
    }
    void TearDown() override
    {
        // Restored before the base teardown, so the cleanup there does not run through a test's
        // replacement functions.
        kiv_box::entries() = saved_;
        g_make_ready = true;
        BoxTest::TearDown();
    }

    // A plain box in the fixture's patcher, from the JSON of its dictionary.
    _jbox *make_plain(const char *json)
    {
        _dictionary *d = parse(json);
        if (!d)
            return nullptr;
        atom av[2];
        // The patcher comes first and the dictionary second, the argument form that keeps the new
        // box from being attached to itself at creation.
        atom_setobj(av, &patcher_->p_ob);
        atom_setobj(av + 1, d);
        auto *b = static_cast<_jbox *>(
            object_new_typed(gensym("box"), gensym("kivtestbox_plain"), 2, av));
        // The dictionary is freed whether or not a box was made, so a failed creation leaks
        // nothing here.
        object_free(d);
        return b;
    }

private:
    kiv_box::Entries saved_{};
};

TEST_F(BoxReadyTest, AReadyBoxHearsItsOwnAttributeChangesAndItsClientsDoToo)
{
    struct Case {
        bool ready;
        std::vector<std::string> heard;
    };
    // Both cases make the same change. Only the box's own list differs, empty or one
    // "attr_modified"; the client hears it either way.
    const Case cases[] = {{false, {}}, {true, {"attr_modified"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ready ? "ready" : "not ready");
        g_make_ready = c.ready;
        _jbox *b = make_plain(R"({"patching_rect": [10, 10, 50, 20]})");
        ASSERT_NE(b, nullptr);
        auto *client = reinterpret_cast<Client *>(
            object_alloc(class_findbyname(gensym("nobox"), gensym("kivtestbox_client"))));
        ASSERT_EQ(object_attach_byptr(&client->ob, &b->b_ob), KIV_ERR_NONE);
        // Cleared after attaching, so only messages caused by the change below are compared.
        g_heard.clear();
        g_client_heard.clear();
        object_attr_setlong(&b->b_ob, gensym("hidden"), 1);
        EXPECT_EQ(g_heard, c.heard);
        EXPECT_EQ(g_client_heard, std::vector<std::string>{"attr_modified"});
        // Detached before it is freed, so the box, which lives on in the patcher, does not go on
        // notifying a dead client.
        object_detach_byptr(&client->ob, &b->b_ob);
        object_free(client);
        // The state bit must agree with the case, which ties what was heard to readiness and not
        // to something else in the setup.
        EXPECT_EQ((b->b_state & JBOX_STATE_READY) != 0, c.ready);
    }
}

// The order of the ready steps, as the hooks and the views see it.
std::vector<std::string> g_steps;
// Holds the entry that was in place, since the replacement lambda has no captures and still has to
// call it.
void (*g_iosetup)(_jbox *) = nullptr;

TEST_F(BoxReadyTest, BoxViewAttributesAreRestoredOncePerReadyBeforeTheLetsAndTheViews)
{
    FakeView *v = view(patcher_, true);
    g_steps.clear();
    g_iosetup = kiv_box::entries().iosetup;
    // Records whether the ready bit was already set. "not ready" is expected, so the bit may be
    // set only after the restore step. This replacement does not call the function it displaces.
    kiv_box::entries().boxview_restore = [](_jbox *b) {
        g_steps.push_back(std::string("restore ") +
                          ((b->b_state & JBOX_STATE_READY) ? "ready" : "not ready"));
    };
    kiv_box::entries().iosetup = [](_jbox *b) {
        g_steps.push_back("iosetup");
        // The real setup still runs, so the boxes get their lets as usual and only the recording
        // is added.
        g_iosetup(b);
    };
    _jbox *first = make(R"({"id": "obj-1", "patching_rect": [0, 0, 20, 20]})");
    // One box comes through the fixture's class and one through the plain class, so both ways of
    // creation must give the same two steps, once each.
    _jbox *second = make_plain(R"({"id": "obj-2", "patching_rect": [0, 40, 20, 20]})");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(g_steps, (std::vector<std::string>{"restore not ready", "iosetup",
                                                 "restore not ready", "iosetup"}));
    pump();
    // The view was there before the boxes, and each of them must be announced exactly once.
    EXPECT_EQ(std::count(v->rows->begin(), v->rows->end(), "newobject obj-1"), 1);
    EXPECT_EQ(std::count(v->rows->begin(), v->rows->end(), "newobject obj-2"), 1);
    g_make_ready = false;
    g_steps.clear();
    ASSERT_NE(make_plain(R"({"id": "obj-3"})"), nullptr);
    EXPECT_TRUE(g_steps.empty()) << "a box not made ready restores nothing";
}

// What the boxes published to the debug object.
struct Published {
    std::string name;
    char format;
    int64_t value;
};
std::vector<Published> g_published;

// The format's first letter decides how the argument is read: 64 bits for 'x', an int for 'l'. It
// must match what the caller passed, because reading a variadic argument as another type is
// undefined.
void record_debug(symbol *s, const char *fmt, ...)
{
    const std::string name = s->name;
    // Other names reach the same hook and are dropped before their arguments are touched.
    if (name != "jbox_instances" && name != "jbox_bytecount")
        return;
    va_list args;
    va_start(args, fmt);
    int64_t v = 0;
    if (fmt[0] == 'x')
        v = va_arg(args, int64_t);
    else if (fmt[0] == 'l')
        v = va_arg(args, int);
    va_end(args);
    g_published.push_back({name, fmt[0], v});
}

TEST_F(BoxReadyTest, TheDebugObjectCountsBoxesUpAndDown)
{
    g_published.clear();
    g_kiv_hooks.kivdebug_setformat = record_debug;
    _jbox *a = make(R"({"patching_rect": [0, 0, 20, 20]})");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(g_published.size(), 2u);
    // The first box sets the baseline. Other boxes may be alive already, so the later values are
    // compared with this one and not with a fixed number.
    const int64_t n0 = g_published[0].value;
    const int64_t bytes0 = g_published[1].value;
    EXPECT_GE(n0, 1);
    EXPECT_GE(bytes0, static_cast<int64_t>(sizeof(TestBox)));
    ASSERT_NE(make_plain(R"({"patching_rect": [0, 40, 20, 20]})"), nullptr);
    object_free(a);
    const int64_t big = static_cast<int64_t>(sizeof(TestBox));
    const int64_t plain = static_cast<int64_t>(sizeof(PlainBox));
    // Each change publishes the count and then the bytes. With n0 = 1 the counts run 1, 2, 1,
    // while the bytes gain the plain box's size and then lose the test box's. Going up uses 'x'
    // and going down 'l', so the format is compared too.
    const std::vector<std::tuple<std::string, char, int64_t>> expected = {
        {"jbox_instances", 'x', n0},     {"jbox_bytecount", 'x', bytes0},
        {"jbox_instances", 'x', n0 + 1}, {"jbox_bytecount", 'x', bytes0 + plain},
        {"jbox_instances", 'l', n0},     {"jbox_bytecount", 'l', bytes0 + plain - big},
    };
    ASSERT_EQ(g_published.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_published[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(g_published[i].format, std::get<1>(expected[i]));
        EXPECT_EQ(g_published[i].value, std::get<2>(expected[i]));
    }
}

} // namespace
