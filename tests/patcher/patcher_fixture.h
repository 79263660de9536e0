// Support for the patcher's tests: a box class whose record begins with
// the box head (a placeholder whose inlets and outlets grow as cords name
// them), the cord layer's "jpatchline" with its frees recorded, and a
// fixture that starts the patcher class.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv.h"
#include "support/kernel_fixture.h"

namespace ptest {

// A box: the box head, the subpatchers its object answers to
// "subpatcher", and what "loadbang" did to it.
struct TestBox {
    _jbox box;
    std::vector<object *> *subs; // owned
    long loadbangs;
};

// What happened while boxes and cords were freed, in order ("box <id>",
// "line"), and whether the patcher was tearing its lists down then.
struct FreeRecord {
    std::vector<std::string> order;
    std::vector<bool> during_teardown;
};
FreeRecord &freed();

// Registers the test box class and the cord class (once).
void register_classes();

// A box of the patcher with the identifier given, or a fresh one.
_jbox *make_box(_jpatcher *p, const char *id = nullptr);
// Gives a box of any class made with object_alloc the patcher's box head
// values and the identifier given (or a fresh one) and links it.
void link_box(_jpatcher *p, _jbox *b, const char *id = nullptr);
// The box's "id" and "varname" setters as the box layer has them.
void set_id(_jbox *b, const char *id);
void set_varname(_jbox *b, const char *name);
// Makes sub a subpatcher of the box (owned by it from now on).
void hold_subpatcher(_jbox *b, _jpatcher *sub);
// A cord made straight from its ends through the object maker (no
// duplicate check).
_jpatchline *make_line(_jpatcher *p, _jbox *src, long outlet, _jbox *dst, long inlet);

// A client attached to a patcher that frees it when notified with the
// message given (once; doomed is null from then on). The caller frees the
// client.
struct FreeingClient {
    object ob;
    void *obex;
    _jpatcher *doomed;
    symbol *on;
};
FreeingClient *freeing_client(_jpatcher *p, const char *on);

// A dictionary parsed from JSON text (owned by the caller), or null.
_dictionary *parse(const std::string &text);

// One undoable edit of the patcher through its controller: a transaction
// named name recording a "setattr" to do and one to undo (whose handlers
// change nothing yet), so that the top serial moves.
void push_edit(_jpatcher *p, const char *name = "edit");

// A new patcher in "nobox" with the atoms.
_jpatcher *new_patcher(std::vector<atom> args = {});
// A new patcher made from an empty patcher dictionary.
_jpatcher *from_dictionary();
// A patcher made from an empty dictionary while top loads it ("#P" bound
// to top), held by a new box of top; null when it could not be made.
_jpatcher *loaded_subpatcher(_jpatcher *top);
// A patcher made from the patcher dictionary d (left the caller's) while
// parent loads it ("#P" bound to parent meanwhile); null when none was made.
_jpatcher *child_from_dictionary(_jpatcher *parent, _dictionary *d);

class PatcherTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Frees at tear-down whatever the test left.
    _jpatcher *keep(_jpatcher *p)
    {
        owned_.push_back(p);
        return p;
    }
    void release(_jpatcher *p);
    // The console rows of this test (one recorder at a time: tests use
    // this one).
    kivtest::PostRecorder &posts() { return *posts_; }

private:
    std::vector<_jpatcher *> owned_;
    // Debug builds post a bug when an index disagrees with its list.
    std::unique_ptr<kivtest::PostRecorder> posts_;
};

// A patcher made from a dictionary (so that it can be saved and is dirty
// or clean) and its editing controller.
class EditingTest : public PatcherTest {
protected:
    void SetUp() override;
    _jpatcher *p_ = nullptr;
    _jpatchercontroller *c_ = nullptr;
};

} // namespace ptest
