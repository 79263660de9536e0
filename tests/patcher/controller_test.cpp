// The editing controller: transactions, undo and redo, the dirty state and
// transaction names.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/method_cast.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/patcher_views.h"

namespace {

using namespace kivtest::atoms;

// A receiver of undo invocations that notes what the controller looked
// like while it ran, and tries to undo from inside.
struct Probe {
    // Has to stay the first member: the allocated object is used as a Probe and the probe is
    // passed on as an object, both at the same address.
    object ob;
    long calls;
    // The command the manager called current while the invocation ran. It is kept for comparing
    // addresses, as the command may be gone by the time a test looks.
    undoable_command *current;
    long insideundo;
    // These answers are noted instead of checked on the spot, so the tests can judge them once the
    // undo is over.
    long undo_answer;
    long canundo_answer;
};

// Made by the first new_probe and kept for the rest of the run, so the class is registered once
// however many probes are made.
kivclass *s_probe = nullptr;
_jpatchercontroller *s_probed = nullptr;

// Runs as the undo invocation. It reads the manager's state before trying its own undo, so the
// notes show the state of the outer undo. The controller comes from s_probed, since the message is
// sent without arguments.
void probe_restore(Probe *x, symbol *, long, atom *)
{
    x->calls++;
    x->current = undomanager_currentcommand(s_probed->c_manager);
    x->insideundo = undomanager_insideundo(s_probed->c_manager);
    x->undo_answer = jpatchercontroller_undo(s_probed);
    x->canundo_answer = jpatchercontroller_canundo(s_probed);
}

Probe *new_probe()
{
    if (!s_probe) {
        s_probe = class_new("kivtestundoprobe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_addmethod(s_probe, kiv::as_method(probe_restore), "restore", A_GIMME, 0);
        class_register(gensym("nobox"), s_probe);
    }
    auto *p = reinterpret_cast<Probe *>(object_alloc(s_probe));
    p->calls = 0;
    p->current = nullptr;
    p->insideundo = 0;
    // A number that neither call answers in these tests, so a probe that was not run cannot pass
    // for one that was refused.
    p->undo_answer = p->canundo_answer = 99;
    return p;
}

// The transaction notices a recording view heard, in order.
std::vector<std::string> notices(kivtest::RecordingView *v)
{
    // Keeps the "notify" messages whose first atom is a symbol with "transaction" in its text.
    // Other notices that a view hears on the way do not disturb the comparison.
    std::vector<std::string> out;
    for (const auto &m : *v->log)
        if (m.selector == "notify" && !m.atoms.empty() && atom_gettype(m.atoms.data()) == A_SYM) {
            std::string msg = atom_getsym(m.atoms.data())->name;
            if (msg.find("transaction") != std::string::npos)
                out.push_back(msg);
        }
    return out;
}

class Controller : public ptest::EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        // Set for each test, as the controller is a new one and the probe's method has no other
        // way to reach it.
        s_probed = c_;
    }
    void TearDown() override
    {
        // The views are freed before the base fixture takes down what they were made on.
        for (kivtest::RecordingView *v : views_)
            object_free(&v->ob);
        views_.clear();
        EditingTest::TearDown();
    }
    // The view stays owned by the fixture, and TearDown frees it, so a test must not.
    kivtest::RecordingView *view(const char *name)
    {
        views_.push_back(kivtest::recording_view_new(p_, name));
        return views_.back();
    }
    long dirty() { return object_attr_getlong(&p_->p_ob, gensym("dirty")); }

    std::vector<kivtest::RecordingView *> views_;
};

using Rows = std::vector<std::string>;

TEST_F(Controller, NestedTransactionsMakeOneCommandNamedByTheOuter)
{
    kivtest::RecordingView *v = view("v");
    ASSERT_EQ(jpatchercontroller_begintransaction(c_, "A"), 0);
    ASSERT_EQ(jpatchercontroller_begintransaction(c_, "B"), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 1);
    EXPECT_EQ(jpatchercontroller_currenttransactionisempty(c_), 1);
    // Recorded while the inner transaction is open, yet it lands in the one command that both
    // levels share.
    jpatchercontroller_record(c_, 1, gensym("setattr"), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(jpatchercontroller_currenttransactionisempty(c_), 0);
    ASSERT_EQ(jpatchercontroller_endtransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0); // still open
    ASSERT_EQ(jpatchercontroller_endtransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    // One command for two begins, pushed by the second end. The inner name "B" is dropped, and the
    // views hear a single pair of notices for the same reason.
    EXPECT_EQ(linklist_getsize(c_->c_manager->m_undo), 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "A");
    EXPECT_EQ(notices(v), (Rows{"begintransaction", "endtransaction"}));
    // Nothing open: end and cancel refuse.
    EXPECT_EQ(jpatchercontroller_endtransaction(c_), -1);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c_, 1), -1);
}

TEST_F(Controller, AnEmptyTransactionPushesNothingAndStillEnds)
{
    kivtest::RecordingView *v1 = view("v1");
    kivtest::RecordingView *v2 = view("v2");
    ASSERT_EQ(jpatchercontroller_begintransaction(c_, "nothing"), 0);
    ASSERT_EQ(jpatchercontroller_endtransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);
    // No serial number is used up either, which is why the patcher stays clean.
    EXPECT_EQ(jpatchercontroller_topserialnumber(c_), 0);
    EXPECT_EQ(dirty(), 0);
    // Both views (the controller has none of its own) hear the pair.
    EXPECT_EQ(notices(v1), (Rows{"begintransaction", "endtransaction"}));
    EXPECT_EQ(notices(v2), (Rows{"begintransaction", "endtransaction"}));
    // With a view of its own, only that view hears.
    jpatchercontroller_setpatcherview(c_, &v1->ob);
    jpatchercontroller_begintransaction(c_, "mine");
    jpatchercontroller_endtransaction(c_);
    // Cleared again, so the controller does not keep a pointer to a view that TearDown frees.
    jpatchercontroller_setpatcherview(c_, nullptr);
    // The first view had two notices and gets two more; the second stays at its two.
    EXPECT_EQ(notices(v1).size(), 4u);
    EXPECT_EQ(notices(v2).size(), 2u);
    // The sender is the patcher.
    const auto &last = v1->log->back();
    // The first atom is the name of the notice, the second its sender.
    ASSERT_GE(last.atoms.size(), 2u);
    EXPECT_EQ(atom_getobj(&last.atoms[1]), &p_->p_ob);
}

TEST_F(Controller, CancelWithUndoRestoresAsTheCurrentCommandAndPushesNothing)
{
    kivtest::RecordingView *v = view("v");
    Probe *probe = new_probe();
    ASSERT_EQ(jpatchercontroller_begintransaction(c_, "partial"), 0);
    // The command is the same one that must be current during the restore, so its address is kept
    // for the check below.
    undoable_command *cmd = jpatchercontroller_currentcommand(c_);
    ASSERT_NE(cmd, nullptr);
    undoable_command_add_undo_invocation(
        cmd, invocation_new(&probe->ob, gensym("restore"), 0, nullptr), nullptr, nullptr);
    jpatchercontroller_record(c_, 1, gensym("setattr"), 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(jpatchercontroller_canceltransaction(c_, 1), 0);
    EXPECT_EQ(probe->calls, 1);
    // Cancelling does not detach the command first: it is still current while its undo invocations
    // run, and the manager reports being inside an undo.
    EXPECT_EQ(probe->current, cmd);
    EXPECT_EQ(probe->insideundo, 1);
    EXPECT_EQ(probe->undo_answer, -1); // no undo inside an undo
    EXPECT_EQ(probe->canundo_answer, 0);
    // The mark is taken back afterwards; left standing, it would make later undos be refused.
    EXPECT_EQ(undomanager_insideundo(c_->c_manager), 0);
    EXPECT_EQ(undomanager_currentcommand(c_->c_manager), nullptr);
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);
    EXPECT_EQ(notices(v), (Rows{"begintransaction", "endtransaction"}));

    // Without the flag nothing runs.
    jpatchercontroller_begintransaction(c_, "dropped");
    undoable_command_add_undo_invocation(jpatchercontroller_currentcommand(c_),
                                         invocation_new(&probe->ob, gensym("restore"), 0, nullptr),
                                         nullptr, nullptr);
    jpatchercontroller_canceltransaction(c_, 0);
    // Still the one call from the first half, so cancelling with 0 drops the invocation without
    // sending it.
    EXPECT_EQ(probe->calls, 1);
    object_free(&probe->ob);
}

TEST_F(Controller, UndoAndRedoAreRefusedInsideATransactionOrAReplay)
{
    // Gives the undo stack a command, so the refusals below come from the open transaction and not
    // from an empty stack.
    ptest::push_edit(p_, "edit");
    ASSERT_EQ(jpatchercontroller_begintransaction(c_, "open"), 0);
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);
    EXPECT_EQ(jpatchercontroller_undo(c_), -1);
    EXPECT_EQ(jpatchercontroller_redo(c_), -1);
    ASSERT_EQ(jpatchercontroller_endtransaction(c_), 0);
    // The transaction ended empty and pushed nothing, so what can be undone is the first edit.
    EXPECT_EQ(jpatchercontroller_canundo(c_), 1);

    // An undo whose invocation tries to undo again.
    Probe *probe = new_probe();
    jpatchercontroller_begintransaction(c_, "probed");
    undoable_command_add_undo_invocation(jpatchercontroller_currentcommand(c_),
                                         invocation_new(&probe->ob, gensym("restore"), 0, nullptr),
                                         nullptr, nullptr);
    jpatchercontroller_record(c_, 1, gensym("setattr"), 0, nullptr, nullptr, nullptr);
    jpatchercontroller_endtransaction(c_);
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    EXPECT_EQ(probe->calls, 1);
    EXPECT_EQ(probe->undo_answer, -1);
    EXPECT_EQ(probe->canundo_answer, 0);
    // The first edit is 1 and the probed command 2. One undo leaves 1 on top; had the nested undo
    // gone through, 0 would be here.
    EXPECT_EQ(jpatchercontroller_topserialnumber(c_), 1); // only one undone
    object_free(&probe->ob);
}

TEST_F(Controller, GlobalAttributesChangeWithoutAnUndoStep)
{
    kivtest::RecordingView *target = kivtest::recording_view_new(nullptr, "global", true);
    symbol *name = gensym("kivtest_global_target");
    // The target is found through what its symbol is bound to, not through the patcher, so the
    // name has to be bound by hand.
    name->thing = &target->ob;
    // The atoms are the target's name, the attribute, the number of values and then the values.
    atom ok[] = {S("kivtest_global_target"), S("visible"), L(1), L(0)};
    EXPECT_EQ(jpatchercontroller_setglobalattr_imp(c_, gensym("setglobalattr"), 4, ok), 0);
    EXPECT_EQ(target->visible, 0);
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);
    // Through the message table too.
    atom on[] = {S("kivtest_global_target"), S("visible"), L(1), L(1)};
    object_method_typed(&c_->c_ob, gensym("setglobalattr"), 4, on, nullptr);
    EXPECT_EQ(target->visible, 1);
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);

    struct Bad {
        const char *what;
        std::vector<atom> av;
    } bad[] = {
        {"two atoms", {S("kivtest_global_target"), S("visible")}},
        {"a negative count", {S("kivtest_global_target"), S("visible"), L(-1)}},
        {"an empty name", {S(""), S("visible"), L(0)}},
        {"nothing bound", {S("kivtest_nothing_bound_here"), S("visible"), L(0)}},
        {"a number for a name", {L(3), S("visible"), L(0)}},
    };
    for (auto &b : bad)
        EXPECT_EQ(jpatchercontroller_setglobalattr_imp(c_, gensym("setglobalattr"),
                                                       static_cast<long>(b.av.size()),
                                                       b.av.data()),
                  -1)
            << b.what;
    // The symbol outlives the test, so it is unbound before the view is freed; otherwise the name
    // would lead to freed memory.
    name->thing = nullptr;
    object_free(&target->ob);
}

TEST_F(Controller, SettingsAnswerAndKeepTheirValues)
{
    // The answer is the former setting: 0 at first, then the 1 just set, then 0.
    EXPECT_EQ(jpatchercontroller_disableoffset(c_, 1), 0);
    EXPECT_EQ(jpatchercontroller_disableoffset(c_, 0), 1);
    EXPECT_EQ(jpatchercontroller_disableoffset(c_, 0), 0);
    jpatchercontroller_setautoeditnextbox(c_);
    EXPECT_EQ(c_->c_autoeditnextbox, 1);
    jpatchercontroller_setkeepnewobjects(c_, 1);
    EXPECT_EQ(c_->c_keepnewobjects, 1);
    // Allocated with sysmem_newptr because the controller is about to free it as its own. The
    // atoms are left unset, as they are not read here.
    c_->c_savedboxes = static_cast<atom *>(sysmem_newptr(sizeof(atom) * 2));
    c_->c_savedboxcount = 2;
    jpatchercontroller_freesavedselections(c_);
    EXPECT_EQ(c_->c_savedboxes, nullptr);
    EXPECT_EQ(c_->c_savedboxcount, 0);
    // The patcher's "setundoredopos" reaches the controller, which does
    // nothing with it.
    object_method_typed(&p_->p_ob, gensym("setundoredopos"), 1, std::vector<atom>{F(2)}.data(),
                        nullptr);
    EXPECT_EQ(jpatchercontroller_topserialnumber(c_), 0);
}

TEST_F(Controller, DirtyFollowsUndoAndRedoToAndFromTheSavedState)
{
    EXPECT_EQ(dirty(), 0);
    ptest::push_edit(p_);
    ptest::push_edit(p_);
    EXPECT_EQ(dirty(), 1);
    // Makes the state after two edits the saved one. From here dirty means being at another place
    // in the history: one undo leaves it, and the redo returns to it.
    object_method(&p_->p_ob, gensym("clean"));
    EXPECT_EQ(dirty(), 0);
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    EXPECT_EQ(dirty(), 1);
    ASSERT_EQ(jpatchercontroller_redo(c_), 0);
    EXPECT_EQ(dirty(), 0);
    ptest::push_edit(p_);
    EXPECT_EQ(dirty(), 1);
    ASSERT_EQ(jpatchercontroller_undo(c_), 0); // back at the saved state
    EXPECT_EQ(dirty(), 0);

    // "dirty" forces the mark through undo and redo until a clean.
    object_method(&p_->p_ob, gensym("dirty"));
    EXPECT_EQ(dirty(), 1);
    // A redo and an undo end at the saved state again, where dirty would be 0 without the forced
    // mark.
    jpatchercontroller_redo(c_);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(dirty(), 1);
    object_method(&p_->p_ob, gensym("clean"));
    EXPECT_EQ(dirty(), 0);
}

TEST_F(Controller, AFilesUndoEntryIsIgnored)
{
    // The entry has a serial number, 5, past its saved one, 4. Had it been read, the patcher would
    // have something to undo and could open dirty.
    _dictionary *d = dictionary_fromjson(R"({"undo": {"savedserialnumber": 4,
        "undostack": [{"name": "Sneaky", "serialnumber": 5,
            "do_invocations": [{"message": "setattr", "arguments": ["hidden", -1, 1, 1]}]}]}})");
    ASSERT_NE(d, nullptr);
    atom a = O(d);
    auto *p = static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    // Freed before the check on the patcher, so it does not leak when that check ends the test.
    object_free(&d->ob);
    ASSERT_NE(p, nullptr);
    keep(p);
    _jpatchercontroller *c = jpatcher_getcontroller(p);
    EXPECT_EQ(jpatchercontroller_canundo(c), 0);
    EXPECT_EQ(jpatchercontroller_topserialnumber(c), 0);
    EXPECT_EQ(jpatcher_get_dirty(&p->p_ob), 0);
    EXPECT_EQ(jpatchercontroller_restoreundofromdictionary(c, &p->p_ob), -1);
}

/* ------------------------------------------------------ names */

// The shipped table of localised names, read as start-up reads it.
void load_shipped_elements()
{
    // Built from the source directory, so the table is found whatever directory the tests are
    // started in.
    const pathid folder = kivtest::register_path(std::string(KIV_TEST_SOURCE_DIR) + "/../../interfaces");
    ASSERT_NE(folder, 0);
    ASSERT_EQ(localize_interface_fromjsonfile("kivelements.json", folder), 0);
}

TEST_F(Controller, TransactionsAreNamedFromTheirKeys)
{
    load_shipped_elements();
    ASSERT_EQ(jpatchercontroller_begintransaction_localized(c_, gensym("insertobject")), 0);
    EXPECT_STREQ(c_->c_current->c_name, "Insert Object");
    // A key the table lacks names nothing, and the transaction goes on.
    ASSERT_EQ(jpatchercontroller_renametransaction_localized(c_, gensym("kivtest_nosuchkey")), 0);
    // The name becomes empty; the earlier "Insert Object" is not kept.
    EXPECT_STREQ(c_->c_current->c_name, "");
    jpatchercontroller_canceltransaction(c_, 0);
    // The transaction was cancelled, so there is none to rename, and a key that the table does
    // have makes no difference.
    EXPECT_EQ(jpatchercontroller_renametransaction_localized(c_, gensym("insertobject")), -1);
    EXPECT_STREQ(jpatchercontroller_localizedname(gensym("kivtest_nosuchkey")), "");
    EXPECT_STREQ(jpatchercontroller_localizedname(nullptr), "");
}

// Every key the edits name is in the shipped table, with a text.
TEST_F(Controller, TheShippedTableNamesEveryTransaction)
{
    load_shipped_elements();
    // Edits look their names up by key, and a missing key gives an empty name without an error.
    // This list is what notices it, so a new key used by an edit belongs here as well.
    for (const char *key :
         {"movelines", "setboxrect", "removesegment", "insertobject", "insertobjects",
          "removeobject", "removeobjects", "applyprototype", "insertline", "insertlines",
          "removeline", "removelines", "connect", "patcherattrchange", "parameterattrchange",
          "typing", "snapshot", "deletesnapshot", "autosavesnapshot", "replace", "movesnapshot",
          "namesnapshot"})
        EXPECT_STRNE(jpatchercontroller_localizedname(gensym(key)), "") << key;
    EXPECT_STREQ(jpatchercontroller_localizedname(gensym("movesnapshot")), "Move Snapshot");
    // The text comes from the table and is not derived from the key, which says "name" where the
    // text says "Rename".
    EXPECT_STREQ(jpatchercontroller_localizedname(gensym("namesnapshot")), "Rename Snapshot");
}

} // namespace
