// A view tells its clients (its window among them, which shows the "* "
// mark in its title) whenever its patcher's modified state may have
// changed: by the "dirty" and "clean" messages, by a save, and by edits,
// undo and redo (the patcher's "dirty" notification).
#include <gtest/gtest.h>

#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_document.h"
#include "support/gui_harness.h"
#include "support/view_fixture.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

struct DirtyClient {
    object ob;
    long told;
};
kivclass *s_dirtyclient = nullptr;

void dirtyclient_notify(DirtyClient *x, symbol *, symbol *msg, void *, void *data)
{
    if (msg == S("attr_modified") && data &&
        object_method(static_cast<object *>(data), S("getname")) == S("dirty"))
        x->told++;
}

class ViewDirtyTest : public kivtest::RealViewTest {
protected:
    void SetUp() override
    {
        kivtest::RealViewTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!s_dirtyclient) {
            s_dirtyclient =
                class_new("kivtestdirtyclient", nullptr, nullptr, sizeof(DirtyClient), nullptr, 0);
            class_addmethod(s_dirtyclient, kiv::as_method(dirtyclient_notify), "notify", A_CANT, 0);
            class_register(S("nobox"), s_dirtyclient);
        }
        client_ = reinterpret_cast<DirtyClient *>(object_alloc(s_dirtyclient));
        client_->told = 0;
        object_attach_byptr(&client_->ob, view_);
    }

    void TearDown() override
    {
        if (client_) {
            object_detach_byptr(&client_->ob, view_);
            object_free(&client_->ob);
        }
        kivtest::RealViewTest::TearDown();
    }

    DirtyClient *client_ = nullptr;
};

TEST_F(ViewDirtyTest, TheViewsClientsHearEveryChangeOfThePatchersModifiedState)
{
    struct Case {
        const char *label;
        void (*change)(_jpatcher *);
        long dirty;
    } cases[] = {
        {"marked by message", [](_jpatcher *p) { object_method(p, S("dirty")); }, 1},
        {"cleaned by message", [](_jpatcher *p) { object_method(p, S("clean")); }, 0},
        // What edits, undo and redo send once the undo stack moved.
        {"marked by an edit",
         [](_jpatcher *p) {
             jpatcher_setdirty(p, 1);
             jpatcher_updatedirty(p);
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const long before = client_->told;
        c.change(p_);
        guitest::pump_pending();
        EXPECT_GT(client_->told, before) << "the window would keep a stale mark";
        EXPECT_EQ(object_attr_getlong(view_, S("dirty")), c.dirty);
    }
}

} // namespace
