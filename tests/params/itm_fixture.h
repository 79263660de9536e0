// Test support for transports: a scheduler of the test's own whose time the
// test sets (no sleeping), transports made on it and freed at the end, and a
// client that records what a transport tells it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv.h"
#include "params/itm.h"
#include "support/kernel_fixture.h"

namespace itmtest {

inline symbol *S(const char *text)
{
    return gensym(text);
}

// A scheduler driven from outside: its time is what the test sets.
class OwnScheduler {
public:
    OwnScheduler()
    {
        s_ = scheduler_new();
        scheduler_is_run_by_pluginterface(s_);
        set_time(0);
    }
    ~OwnScheduler() { freeobject(s_); }
    OwnScheduler(const OwnScheduler &) = delete;
    OwnScheduler &operator=(const OwnScheduler &) = delete;

    object *get() const { return s_; }
    // Times count from a start of 1 s: a scheduler driven from outside
    // whose time is 0 takes the global scheduler's time when read.
    void set_time(double ms) { scheduler_settime(s_, kStart + ms); }
    // Fires the clocks due by ms, as a wake-up of the scheduler would.
    void run_until(double ms) { scheduler_run(s_, kStart + ms); }
    double time() const
    {
        double t = 0;
        scheduler_gettime(s_, &t);
        return t - kStart;
    }

private:
    static constexpr double kStart = 1000;
    object *s_;
};

// Makes a scheduler the calling thread's current one for a scope: tick
// clocks are used on the thread of their transport's scheduler.
class OnScheduler {
public:
    explicit OnScheduler(object *s) : previous_(scheduler_set(s)) {}
    ~OnScheduler() { scheduler_set(previous_); }
    OnScheduler(const OnScheduler &) = delete;
    OnScheduler &operator=(const OnScheduler &) = delete;

private:
    object *previous_;
};

// Records the messages a transport sends its clients (not "attr_modified").
struct Listener {
    object ob;
    std::vector<std::string> *heard;
};

kivclass *listener_class();

// A plug-in interface record with its "plugcontext" attribute, and a class
// of plain objects.
struct PlugInterface {
    object ob;
    long plugcontext;
};
kivclass *plug_class();
kivclass *plain_class();

// A plug-in context: a scheduler whose owner carries a plug-in interface
// with "plugcontext" 1, and an object of a patcher running on it. Objects
// on that scheduler (box, or any object whose "#S" is sched) get
// transports of their own scheduler.
struct PlugContext {
    OwnScheduler sched;
    object *owner = object_alloc(plain_class());
    PlugInterface *plug = reinterpret_cast<PlugInterface *>(object_alloc(plug_class()));
    object *box = object_alloc(plain_class());

    explicit PlugContext(long context = 1)
    {
        plug->plugcontext = context;
        object_obex_storeflags(owner, S("##pluginterface##"), &plug->ob, HASHTAB_FLAG_NOFREE);
        scheduler_owner_set(sched.get(), owner);
        object_obex_store(box, S("#S"), sched.get());
    }
    ~PlugContext()
    {
        scheduler_owner_set(sched.get(), nullptr);
        object_free(box);
        object_free(owner);
        object_free(plug);
    }
    PlugContext(const PlugContext &) = delete;
    PlugContext &operator=(const PlugContext &) = delete;
};

class Transport : public ::testing::Test {
protected:
    void TearDown() override
    {
        // What the listeners recorded into is gone with the test's body.
        for (Listener *l : listeners_)
            l->heard = nullptr;
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            object_free(*it);
        for (Listener *l : listeners_)
            object_free(l);
    }

    // A new transport of a name of the test's own on the scheduler (null:
    // the test's own), freed at the end.
    itm *make(const char *name = "itmtest", object *scheduler = nullptr,
              symbol *source = nullptr)
    {
        itm *x = itm_getnamed(S(name), scheduler ? scheduler : sched_.get(), source, 1);
        if (x)
            made_.push_back(x);
        return x;
    }

    // Forgets a transport freed by the test itself.
    void forget(itm *x) { std::erase(made_, x); }

    // A client of x recording into heard.
    void listen(itm *x, std::vector<std::string> *heard)
    {
        auto *l = reinterpret_cast<Listener *>(object_alloc(listener_class()));
        l->heard = heard;
        listeners_.push_back(l);
        object_attach_byptr(&l->ob, &x->ob);
    }

    OwnScheduler sched_;

private:
    std::vector<itm *> made_;
    std::vector<Listener *> listeners_;
};

} // namespace itmtest
