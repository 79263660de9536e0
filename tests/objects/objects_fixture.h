// Test support for the built-in objects: a recorder connected to every
// outlet of an object under test, senders wired to its inlets like patch
// cords, and one log of what arrived where, in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv.h"
#include "objects/dict.h"
#include "objects/expr.h"
#include "objects/keys.h"
#include "objects/lists.h"
#include "objects/numbers.h"
#include "objects/operators.h"
#include "objects/pvar.h"
#include "objects/routing.h"
#include "objects/sendreceive.h"
#include "objects/setclock.h"
#include "objects/system.h"
#include "objects/table.h"
#include "objects/thispatcher.h"
#include "support/atoms.h"
#include "support/kernel_fixture.h"

namespace objtest {

using Log = std::vector<std::string>;

// Registers every class of the objects folder (each once).
void init_classes();

// One message into inlet n: "int", "float", "bang" and "list" go as those
// sends (the first atom for int and float), anything else as a message.
struct Msg {
    const char *selector;
    std::vector<atom> av;
    long inlet = 0;
};

// A table row: an object made by name with arguments, the messages it is
// given, and what its outlets send in order.
struct Case {
    const char *name;
    std::vector<atom> args;
    std::vector<Msg> msgs;
    Log expect;
};

// A table row for an object that a receiver frees from inside one of its
// outputs: made by name with arguments (or by a constructor of the object
// maker), a freer on outlet freer_at and recorders "o<i>" on the others,
// messages straight to the object (inlet 0) or into the inlet record of
// their inlet, and what arrived in order ("freed" when the freer acted).
struct FreeCase {
    const char *name;
    std::vector<atom> args;
    long freer_at;
    std::vector<Msg> msgs;
    Log expect;
    void *(*maker)(symbol *, long, atom *) = nullptr;
};

class Objects : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A box class made from atoms as the object box would, by name in "box".
    object *make(const char *name, std::vector<atom> args = {});
    // Keeps an object made some other way, to be freed at the end.
    object *keep(void *x);
    // Connects a recorder named "o<i>" to every outlet of x.
    object *watch(object *x);
    object *made(const char *name, std::vector<atom> args = {}) { return watch(make(name, args)); }

    // Messages into inlet n of x, through a cord from a sender's outlet.
    void send_int(object *x, atom_long v, long n = 0);
    void send_float(object *x, double v, long n = 0);
    void send_bang(object *x, long n = 0);
    void send_list(object *x, std::vector<atom> av, long n = 0);
    void send(object *x, const char *selector, std::vector<atom> av = {}, long n = 0);

    void deliver(object *x, const Msg &m);
    // Runs table rows, each on a fresh object.
    void run(const std::vector<Case> &cases);
    // Runs rows whose object is freed by its own output; each must be gone.
    void run_freed(const std::vector<FreeCase> &cases);

    // What arrived since the last call, and forgets it.
    Log take();

    // The assistance text of an inlet (kind 1) or outlet (kind 2).
    std::string assist(object *x, long kind, long index);

    std::vector<object *> made_;
    std::vector<object *> senders_;
    void *sender_out(object *x, long n);
};

// A recorder: logs "<name> <message> <arguments>" for everything it gets.
object *recorder(const char *name);

// A receiver that frees its victim at the first message of any kind it
// gets, as a box deleting its sender from inside the sender's output does.
// Logs "freed" when it does.
object *freer(object *victim);

extern Log g_log;

// A stand-in top-level patcher for a loop of cords. While one lives, the
// patcher hooks answer for it: the byte the send guard sets to disable its
// outlets, and the banners the guard asks for. The hooks are restored when
// it goes; its patcher object belongs to the test (keep it).
class GuardedPatcher {
public:
    struct Banner {
        std::string text;
        object *listener;
        void *param;
    };
    GuardedPatcher();
    ~GuardedPatcher();
    GuardedPatcher(const GuardedPatcher &) = delete;
    GuardedPatcher &operator=(const GuardedPatcher &) = delete;

    object *patcher() const;
    // Puts the object in the patcher, as its box would.
    void hold(object *x) const;
    bool disabled() const;
    const std::vector<Banner> &banners() const;
    // Clears every banner as the user would.
    void clear_banners();

private:
    kiv_hooks saved_;
    object *patcher_;
};

// Stands in for the table class's data object, which is not part of Kiv:
// answers "gettabhandle" and "getsize" from its fields.
struct FakeTable {
    object ob;
    kiv_handle data;
    long size;
};
kivclass *fake_tabledata();

} // namespace objtest
