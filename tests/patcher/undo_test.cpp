// The undo framework: coalescing, serial numbers, the dictionary form and
// the memory limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "patcher/patcher_fixture.h"
#include "support/atoms.h"

namespace {

using namespace kivtest::atoms;
// Fixture with two boxes whose identifiers, "obj-1" and "obj-2", are the ones the recordings and
// the JSON stacks below refer to. A test that names a box by identifier relies on both being
// there.
class Undo : public ptest::EditingTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the boxes are made in its patcher p_.
        EditingTest::SetUp();
        a_ = ptest::make_box(p_, "obj-1");
        b_ = ptest::make_box(p_, "obj-2");
    }
    void TearDown() override
    {
        // The limit is set without naming a manager, so it is not tied to this fixture's patcher.
        // Without this reset, the 1-byte limit of the memory test would still be in force for the
        // next test.
        undomanager_setmemorylimit_bytes(0);
        EditingTest::TearDown();
    }
    undomanager *manager() { return c_->c_manager; }

    _jbox *a_ = nullptr;
    _jbox *b_ = nullptr;
};

// Copies the pointers only: the command still owns the invocations, so the vector must not be used
// once that command is cancelled or freed. The order is that of the list, index 0 first.
std::vector<invocation *> list_of(_linklist *l)
{
    std::vector<invocation *> out;
    for (atom_long i = 0; i < linklist_getsize(l); i++)
        out.push_back(static_cast<invocation *>(linklist_getindex(l, i)));
    return out;
}

// The atom of an invocation at index, as a double.
double number_at(invocation *i, long index)
{
    // The index is not checked against i_argc, so the caller must pass one that lies within the
    // recorded atoms.
    return atom_getfloat(i->i_argv + index);
}

/* ------------------------------------------------------ coalescing */

// One recording: which list, and the invocation's atoms (the objects in
// them made fresh for each recording, as an edit does).
struct Rec {
    bool do_list;
    std::function<std::vector<atom>(Undo &)> atoms;
};

// One row of the coalescing table. A null key means that the row is recorded with the match
// function alone.
struct CoalesceCase {
    const char *what;
    const char *selector;
    invocation_match_fn match;
    invocation_key_fn key;
    // Recorded in this order, each into both lists; the atom at mark_at
    // tells the recordings apart.
    std::vector<std::function<std::vector<atom>(_jpatcher *, double)>> recordings;
    // Depends on the layout of the message: 3 for "setboxrect" (x follows the name, the 1 and the
    // box) and for "setattr" (the value follows the name, -1 and 1), 2 for "setpatcherattr", 0 for
    // "newobjects".
    long mark_at;
    // With two recordings per row, 1 means they were merged and 2 means they were kept apart.
    size_t entries; // per list after coalescing
};

// The box must exist in the patcher: the lookup result is used without a null check.
atom moniker_of(_jpatcher *p, const char *id)
{
    return O(jpatcher_monikerforobject(p, &jpatcher_getboxfromid(p, gensym(id))->b_ob));
}

// Builds the seven atoms of a "setboxrect". Only x, at index 3, changes between recordings, so it
// serves as the mark.
std::vector<atom> boxrect(_jpatcher *p, const char *rect, const char *id, double x)
{
    return {S(rect), L(1), moniker_of(p, id), F(x), F(0), F(10), F(10)};
}

// Here the moniker comes last, at index 4, after the value, while in a rectangle it stands before
// the numbers. A match or key function has to look for the box at a different place for each
// message.
std::vector<atom> setattr(_jpatcher *p, const char *attr, const char *id, double v)
{
    return {S(attr), L(-1), L(1), F(v), moniker_of(p, id)};
}

// The mark comes first and differs between recordings that are still expected to merge, so the
// match cannot rest on atom 0. What tells two recordings apart is the "id" inside the nested "box"
// dictionary.
std::vector<atom> newobjects(const char *id, double mark)
{
    _dictionary *entry = dictionary_new();
    _dictionary *box = dictionary_new();
    dictionary_appendsym(box, gensym("id"), gensym(id));
    dictionary_appenddictionary(entry, gensym("box"), &box->ob);
    return {F(mark), O(entry)};
}

// Each row runs in its own transaction: two recordings go into both lists, the open command is
// inspected, and the transaction is cancelled so that the next row starts with empty lists.
TEST_F(Undo, CoalescingKeepsTheFirstStateToUndoAndTheLastToDo)
{
    using R = std::function<std::vector<atom>(_jpatcher *, double)>;
    const CoalesceCase cases[] = {
        {"one box's patching rectangle twice", "setboxrect",
         jpatchercontroller_match_setboxrect, jpatchercontroller_key_setboxrect,
         {R([](_jpatcher *p, double m) { return boxrect(p, "patching_rect", "obj-1", m); }),
          R([](_jpatcher *p, double m) { return boxrect(p, "patching_rect", "obj-1", m); })},
         3, 1},
        {"one box by its identifier twice", "setboxrect", jpatchercontroller_match_setboxrect,
         jpatchercontroller_key_setboxrect,
         {R([](_jpatcher *, double m) {
              // The box is given as a plain symbol here instead of a moniker object, so match and
              // key have to cope with both forms.
              return std::vector<atom>{S("patching_rect"), L(1), S("obj-1"), F(m), F(0), F(1),
                                       F(1)};
          }),
          R([](_jpatcher *, double m) {
              return std::vector<atom>{S("patching_rect"), L(1), S("obj-1"), F(m), F(0), F(1),
                                       F(1)};
          })},
         3, 1},
        {"patching and presentation rectangles apart", "setboxrect",
         jpatchercontroller_match_setboxrect, jpatchercontroller_key_setboxrect,
         {R([](_jpatcher *p, double m) { return boxrect(p, "patching_rect", "obj-1", m); }),
          R([](_jpatcher *p, double m) { return boxrect(p, "presentation_rect", "obj-1", m); })},
         3, 2},
        {"two boxes' rectangles apart", "setboxrect", jpatchercontroller_match_setboxrect,
         jpatchercontroller_key_setboxrect,
         {R([](_jpatcher *p, double m) { return boxrect(p, "patching_rect", "obj-1", m); }),
          R([](_jpatcher *p, double m) { return boxrect(p, "patching_rect", "obj-2", m); })},
         3, 2},
        {"an attribute of one box twice", "setattr", jpatchercontroller_match_setattr,
         jpatchercontroller_key_setattr,
         {R([](_jpatcher *p, double m) { return setattr(p, "hidden", "obj-1", m); }),
          R([](_jpatcher *p, double m) { return setattr(p, "hidden", "obj-1", m); })},
         3, 1},
        {"an attribute per box", "setattr", jpatchercontroller_match_setattr,
         jpatchercontroller_key_setattr,
         {R([](_jpatcher *p, double m) { return setattr(p, "hidden", "obj-1", m); }),
          R([](_jpatcher *p, double m) { return setattr(p, "hidden", "obj-2", m); })},
         3, 2},
        {"two attributes of one box", "setattr", jpatchercontroller_match_setattr,
         jpatchercontroller_key_setattr,
         {R([](_jpatcher *p, double m) { return setattr(p, "hidden", "obj-1", m); }),
          R([](_jpatcher *p, double m) { return setattr(p, "ignoreclick", "obj-1", m); })},
         3, 2},
        {"a patcher attribute twice", "setpatcherattr", jpatchercontroller_match_setpatcherattr,
         nullptr,
         {R([](_jpatcher *, double m) { return std::vector<atom>{S("bgcolor"), L(1), F(m)}; }),
          R([](_jpatcher *, double m) { return std::vector<atom>{S("bgcolor"), L(1), F(m)}; })},
         2, 1},
        {"two patcher attributes", "setpatcherattr", jpatchercontroller_match_setpatcherattr,
         nullptr,
         {R([](_jpatcher *, double m) { return std::vector<atom>{S("bgcolor"), L(1), F(m)}; }),
          R([](_jpatcher *, double m) { return std::vector<atom>{S("title"), L(1), F(m)}; })},
         2, 2},
        {"new objects with equal identifiers", "newobjects", jpatchercontroller_match_newobjects,
         nullptr,
         {R([](_jpatcher *, double m) { return newobjects("obj-9", m); }),
          R([](_jpatcher *, double m) { return newobjects("obj-9", m); })},
         0, 1},
        {"new objects with other identifiers", "newobjects",
         jpatchercontroller_match_newobjects, nullptr,
         {R([](_jpatcher *, double m) { return newobjects("obj-9", m); }),
          R([](_jpatcher *, double m) { return newobjects("obj-8", m); })},
         0, 2},
    };
    for (const CoalesceCase &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(jpatchercontroller_begintransaction(c_, k.what), 0);
        // The first recording carries mark 1 and the second mark 2, which lets the checks below
        // see which of them survived.
        double mark = 1;
        for (const auto &make : k.recordings) {
            // 0 records into the undo list, 1 into the do list.
            for (long do_list : {0L, 1L}) {
                // Built again for each list, so the undo and the do invocation never share a
                // moniker or dictionary object.
                std::vector<atom> av = make(p_, mark);
                ASSERT_EQ(jpatchercontroller_record(c_, do_list, gensym(k.selector),
                                                    static_cast<long>(av.size()), av.data(),
                                                    k.match, k.key),
                          0);
            }
            mark++;
        }
        // The lists are read while the transaction is still open; the pointers taken from them are
        // not used after the cancel at the end of the loop.
        undoable_command *cmd = jpatchercontroller_currentcommand(c_);
        ASSERT_NE(cmd, nullptr);
        auto dos = list_of(cmd->c_do);
        auto undos = list_of(cmd->c_undo);
        // Asserted, not just expected, because the lines below index element 0.
        ASSERT_EQ(dos.size(), k.entries);
        ASSERT_EQ(undos.size(), k.entries);
        // For a box recorded at x = 1 and then x = 2, redoing must end at 2, while undoing must
        // return to the state before the first change, so the undo list keeps the older recording.
        if (k.entries == 1) {
            EXPECT_EQ(number_at(dos[0], k.mark_at), 2); // the last state to do
            EXPECT_EQ(number_at(undos[0], k.mark_at), 1); // the first to undo
        } else {
            // Undo runs newest first, do in recording order.
            EXPECT_EQ(number_at(dos[0], k.mark_at), 1);
            // The undo list has the second recording at index 0, so walking it from the front
            // takes the changes back in reverse.
            EXPECT_EQ(number_at(undos[0], k.mark_at), 2);
        }
        ASSERT_EQ(jpatchercontroller_canceltransaction(c_, 0), 0);
    }
    // Eleven transactions were recorded into and cancelled, and none of them left a command on the
    // undo stack.
    EXPECT_EQ(undomanager_canundo(manager()), 0);
}

// Builds a command by hand, without a manager, so that the key and match functions can be chosen
// freely.
TEST_F(Undo, AKeyCollisionIsToldApartByTheMatch)
{
    undoable_command *cmd = undoable_command_new("collide");
    ASSERT_NE(cmd, nullptr);
    // Every invocation gets the same key; only the first atom matches.
    auto key = [](invocation *) -> uint64_t { return 42; };
    auto match = [](invocation *x, invocation *y) -> long {
        return atom_getlong(x->i_argv) == atom_getlong(y->i_argv);
    };
    // 1 is added; 2 has the same key but fails the match, so it is added too; the second 1 and the
    // second 2 then each find their own entry behind the shared key. Trusting the key alone would
    // leave one entry.
    for (atom_long target : {1, 2, 1, 2}) {
        atom av[] = {L(target)};
        undoable_command_add_do_invocation(cmd, invocation_new(nullptr, gensym("x"), 1, av),
                                           match, key);
    }
    EXPECT_EQ(linklist_getsize(cmd->c_do), 2);
    // Drops only the lookup index; the recorded invocations stay in the command until it is freed.
    undoable_command_dropindexes(cmd);
    EXPECT_EQ(cmd->c_doindex, nullptr);
    // The command was never pushed to a manager, so the test has to free it itself.
    object_free(&cmd->c_ob);
}

/* ------------------------------------------------------ serials */

TEST_F(Undo, SerialsAreNeverReusedAndUndoRedoKeepsTheTop)
{
    // With nothing pushed, the top serial is the base, 0, the names are empty strings and not
    // null, and undo and redo report -1.
    EXPECT_EQ(undomanager_topserialnumber(manager()), 0);
    EXPECT_STREQ(undomanager_topundoname(manager()), "");
    EXPECT_STREQ(undomanager_topredoname(manager()), "");
    EXPECT_EQ(undomanager_topundocategory(manager()), gensym(""));
    EXPECT_EQ(undomanager_undo(manager()), -1);
    EXPECT_EQ(undomanager_redo(manager()), -1);

    ptest::push_edit(p_, "one");
    ptest::push_edit(p_, "two");
    EXPECT_EQ(undomanager_topserialnumber(manager()), 2);
    EXPECT_STREQ(undomanager_topundoname(manager()), "two");

    // Command 2 moves to the redo stack and keeps its number, so the top serial falls to 1 and the
    // redo brings back 2, not 3.
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    EXPECT_EQ(undomanager_topserialnumber(manager()), 1);
    EXPECT_STREQ(undomanager_topredoname(manager()), "two");
    ASSERT_EQ(jpatchercontroller_redo(c_), 0);
    EXPECT_EQ(undomanager_topserialnumber(manager()), 2);

    // A push after an undo drops the redo stack and takes a new number.
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    ptest::push_edit(p_, "three");
    EXPECT_EQ(undomanager_canredo(manager()), 0);
    EXPECT_EQ(undomanager_topserialnumber(manager()), 3);
    // The undo stack holds commands 1 and 3, since 2 was dropped, so two undos empty it and a
    // third one fails.
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    EXPECT_EQ(undomanager_topserialnumber(manager()), 0); // the base again
    EXPECT_EQ(jpatchercontroller_undo(c_), -1);
}

TEST_F(Undo, ManyChangesInOneQueuePassSetTheLogElementOnce)
{
    // The count function takes no lock itself, so it has to be called inside the critical region.
    auto queued = [] {
        qelem_critical_enter();
        const long n = qelem_queue_count_nolock(100000);
        qelem_critical_exit();
        return n;
    };
    // Starts from an unset element, so the state checked below comes from the changes made in this
    // test.
    qelem_unset(manager()->m_logqelem);
    for (int i = 0; i < 5; i++)
        ptest::push_edit(p_);
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    ASSERT_EQ(jpatchercontroller_redo(c_), 0);
    EXPECT_EQ(manager()->m_logqelem->set, 1);
    // Queued once: taking it out shortens the queue by one.
    const long with = queued();
    qelem_unset(manager()->m_logqelem);
    EXPECT_EQ(queued(), with - 1);
}

/* ------------------------------------------------------ dictionaries */

const char *const kStacks = R"({"undo": {
    "savedserialnumber": 3,
    "undostack": [
        7,
        {"name": "Move", "serialnumber": 5,
         "do_invocations": [
             {"message": "setboxrect",
              "arguments": ["patching_rect", 1, {"type": "jbox", "id": "obj-1"}, 1, 2, 3, 4]},
             {"arguments": [1]},
             "setboxrect",
             {"message": "setglobalattr", "arguments": ["kiv", "x", 1, 1]}],
         "undo_invocations": [
             {"message": "setboxrect",
              "arguments": ["patching_rect", 1, {"type": "jbox", "id": "obj-1"}, 0, 0, 3, 4]}]},
        {"name": "Hide", "serialnumber": 4,
         "do_invocations": [{"message": "setattr", "arguments": ["hidden", -1, 1, 1]}],
         "undo_invocations": []}],
    "redostack": [
        {"name": "Show", "serialnumber": 6,
         "do_invocations": [{"message": "setattr", "arguments": ["hidden", -1, 1, 0]}]}]
}})";

// The stacks in the JSON list the newest command first: 5 before 4. The stray 7 in the undo stack
// is skipped, which leaves two commands.
TEST_F(Undo, StacksReadFromADictionaryRunOnTheReadingController)
{
    _dictionary *d = dictionary_fromjson(kStacks);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(undomanager_fromdictionary(manager(), &d->ob), 0);
    // Freed before any check, so what was read must not depend on the source dictionary.
    object_free(&d->ob);

    ASSERT_EQ(linklist_getsize(manager()->m_undo), 2);
    ASSERT_EQ(linklist_getsize(manager()->m_redo), 1);
    EXPECT_STREQ(undomanager_topundoname(manager()), "Move");
    EXPECT_STREQ(undomanager_topredoname(manager()), "Show");
    EXPECT_EQ(undomanager_topserialnumber(manager()), 5);
    auto *move = static_cast<undoable_command *>(linklist_getindex(manager()->m_undo, 0));
    // Only the well-formed "setboxrect" survives: no message, not a
    // dictionary, and a message the controller never records are skipped.
    auto dos = list_of(move->c_do);
    ASSERT_EQ(dos.size(), 1u);
    EXPECT_EQ(dos[0]->i_selector, gensym("setboxrect"));
    // The JSON names no receiver; the reading controller is filled in.
    EXPECT_EQ(dos[0]->i_receiver, &c_->c_ob);
    ASSERT_EQ(dos[0]->i_argc, 7);
    // The moniker, given as a dictionary with a type and an id, must still lead to the box in this
    // patcher.
    EXPECT_EQ(jpatcher_objectformoniker(p_, static_cast<object *>(atom_getobj(dos[0]->i_argv + 2))),
              &a_->b_ob);
    ASSERT_EQ(linklist_getsize(move->c_undo), 1);

    // The base serial is the saved one, and no later push reuses a number
    // read with the stacks.
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    // This undoes "Hide", whose list of undo invocations is empty; a command with nothing to run
    // still counts as undone.
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    EXPECT_EQ(undomanager_topserialnumber(manager()), 3);
    ptest::push_edit(p_);
    // The highest number read is 6, on the redo stack, so the next push gets 7 although the undo
    // stack is back at 3.
    EXPECT_EQ(undomanager_topserialnumber(manager()), 7);
}

// Commands 1 and 2 are on the undo stack and 3 is on the redo stack when the whole is written.
TEST_F(Undo, WrittenStacksAreReadBackByAnotherManager)
{
    ptest::push_edit(p_, "first");
    ptest::push_edit(p_, "second");
    ptest::push_edit(p_, "third");
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);

    _dictionary *out = dictionary_new();
    ASSERT_EQ(undomanager_appendtodictionary(manager(), &out->ob, 1), 0);
    _jpatcher *q = keep(ptest::new_patcher());
    _jpatchercontroller *qc = jpatcher_getcontroller(q);
    ASSERT_EQ(undomanager_fromdictionary(qc->c_manager, &out->ob), 0);
    object_free(&out->ob);
    EXPECT_EQ(undomanager_topserialnumber(qc->c_manager), 2);
    EXPECT_STREQ(undomanager_topundoname(qc->c_manager), "second");
    EXPECT_STREQ(undomanager_topredoname(qc->c_manager), "third");
    // The receivers must be the second patcher's controller; otherwise an undo there would change
    // the first patcher.
    auto *top = static_cast<undoable_command *>(linklist_getindex(qc->c_manager->m_undo, 0));
    for (invocation *i : list_of(top->c_do))
        EXPECT_EQ(i->i_receiver, &qc->c_ob);

    // Without the whole stacks: only what lies between the saved state and
    // the present one.
    jpatcher_setdirty(p_, 0); // saved at 2
    out = dictionary_new();
    // The present state is the saved one, so there is nothing in between to write and the call
    // reports -1.
    EXPECT_EQ(undomanager_appendtodictionary(manager(), &out->ob, 0), -1);
    ASSERT_EQ(jpatchercontroller_undo(c_), 0); // now at 1
    ASSERT_EQ(undomanager_appendtodictionary(manager(), &out->ob, 0), 0);
    object *undo = nullptr;
    ASSERT_EQ(dictionary_getdictionary(out, gensym("undo"), &undo), 0);
    auto *ud = reinterpret_cast<_dictionary *>(undo);
    // The saved state, 2, lies ahead of the present one, 1, and is reached by redoing only, so no
    // undo stack is written.
    EXPECT_FALSE(dictionary_hasentry(ud, gensym("undostack")));
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(ud, gensym("redostack"), &n, &av), 0);
    ASSERT_EQ(n, 1); // command 2 only; 3 lies beyond the saved state
    atom_long serial = 0;
    dictionary_getlong(reinterpret_cast<_dictionary *>(atom_getobj(av)), gensym("serialnumber"),
                       &serial);
    EXPECT_EQ(serial, 2);
    object_free(&out->ob);

    // A dictionary without "undo" leaves the stacks alone.
    _dictionary *none = dictionary_new();
    EXPECT_EQ(undomanager_fromdictionary(manager(), &none->ob), -1);
    EXPECT_EQ(undomanager_canredo(manager()), 1);
    object_free(&none->ob);
}

/* ------------------------------------------------------ memory limit */

TEST_F(Undo, AMemoryLimitBoundsTheStacksAndMovesTheBase)
{
    ptest::push_edit(p_);
    auto *one = static_cast<undoable_command *>(linklist_getindex(manager()->m_undo, 0));
    // The size of one command is measured, not assumed, so the limit follows the real cost of such
    // a push.
    const size_t each = one->c_bytes;
    ASSERT_GT(each, 0u);
    jpatcher_setdirty(p_, 0); // saved at 1
    undomanager_setmemorylimit_bytes(each * 3);

    for (int i = 0; i < 9; i++)
        ptest::push_edit(p_);
    // Ten pushes in all, with room for three: 8, 9 and 10 stay, and the base moves up to 7, the
    // number of the last command freed.
    EXPECT_EQ(linklist_getsize(manager()->m_undo), 3);
    EXPECT_EQ(undomanager_topserialnumber(manager()), 10);
    EXPECT_EQ(manager()->m_baseserial, 7);
    EXPECT_LE(manager()->m_bytes, each * 3);
    // The saved state (1) went with the freed commands.
    EXPECT_EQ(undomanager_savedstateunreachable(manager()), 1);

    // Undo reaches the bottom, which is not the saved state.
    int undone = 0;
    // Stops at the first failing undo, which here means that the stack is empty.
    while (jpatchercontroller_undo(c_) == 0)
        undone++;
    EXPECT_EQ(undone, 3);
    EXPECT_EQ(undomanager_topserialnumber(manager()), 7);
    // The present state is 7 and the saved one was 1, so reaching the bottom must not clear the
    // dirty flag.
    EXPECT_EQ(jpatcher_getdirty(p_), 1);

    // A new push never frees itself, however large it is.
    undomanager_setmemorylimit_bytes(1);
    // Number 11 follows 10 even though the undos had gone back to 7. The three commands waiting
    // for redo are dropped as well.
    ptest::push_edit(p_);
    EXPECT_EQ(linklist_getsize(manager()->m_undo), 1);
    EXPECT_EQ(undomanager_topserialnumber(manager()), 11);

    // Saving makes the present state the saved one again.
    jpatcher_setdirty(p_, 0);
    EXPECT_EQ(undomanager_savedstateunreachable(manager()), 0);
}

// The saved state can be lost without any memory limit, when a new push drops the redo command
// that led to it.
TEST_F(Undo, FreeingTheRedoStackPastTheSavedStateMarksItUnreachable)
{
    ptest::push_edit(p_);
    ptest::push_edit(p_);
    jpatcher_setdirty(p_, 0); // saved at 2
    // State 2 can still be reached by redoing, so it does not count as unreachable yet.
    ASSERT_EQ(jpatchercontroller_undo(c_), 0);
    EXPECT_EQ(undomanager_savedstateunreachable(manager()), 0);
    // The new command takes number 3, so no undo or redo can lead to state 2 any more and the
    // patcher stays dirty until it is saved again.
    ptest::push_edit(p_); // drops command 2
    EXPECT_EQ(undomanager_savedstateunreachable(manager()), 1);
    EXPECT_EQ(jpatcher_getdirty(p_), 1);
}

} // namespace
