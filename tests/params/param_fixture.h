// Test support for parameter records: an owner class whose instances carry
// a "valueof" attribute of their own (as parameter mode gives one), with
// the parameter attributes on it, so the record's rules can be read back
// where the inspector reads them; real patchers with such boxes; and a
// record made beside an owner the way parameter mode makes one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv.h"
#include "box/jbox_drag.h"
#include "params/param_object.h"
#include "support/kernel_fixture.h"

namespace paramtest {

inline symbol *S(const char *text)
{
    return gensym(text);
}

// An owner: "kivtestparam" in "box". Its "valueof" is `value`, or, with
// `dict` set, that dictionary (owned by the owner) as one object atom.
struct Owner {
    object ob;
    double value;
    _dictionary *dict;
    long writes; // values written through "valueof"
};

kivclass *owner_class();

// Gives the owner its own "valueof" attribute carrying the parameter
// attributes (each with "disabled" 0), and the owner the mirrors of those
// the inspector shows ("_parameter_range" and the rest).
void add_valueof(Owner *o);

// The "disabled" attribute-attribute of a parameter attribute on the
// owner's valueof (-1 when there is none), and "enumenabled" as text.
long disabled_of(Owner *o, const char *attrname);
long mirror_disabled_of(Owner *o, const char *attrname);
std::string enumenabled_of(Owner *o, const char *attrname);

// A record made for the owner as parameter mode makes it: stored in the
// owner's store under "_parameter", attached to the owner.
param_object *make_record(object *owner);

// A new owner outside any patcher (free with object_free).
Owner *new_owner();

// Atoms from message text (owned by the vector).
std::vector<atom> atoms(const char *text);

// The record's attribute as text ("" when it cannot be read).
std::string attr_text(param_object *x, const char *name);

// A stand-in for the hub, registered as "param_hub" (nobox) for its
// lifetime: made by name for a hub holder, it answers "getscheduler" with
// the scheduler given, "getcachedvalsforboxpath" with nothing, and records
// "substitute_curdata" (orphan, successor) and the update messages.
struct HubLog {
    object *scheduler = nullptr;
    std::vector<std::pair<void *, void *>> substituted;
    long updates = 0;
    long automations = 0;
};
class HubDouble {
public:
    explicit HubDouble(HubLog *log);
    ~HubDouble();
    HubDouble(const HubDouble &) = delete;
    HubDouble &operator=(const HubDouble &) = delete;
};

// A fixture with a top-level patcher freed at the end.
class ParamPatcher : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A box of the owner class (or other text) in the patcher (top-level
    // when null).
    _jbox *add_box(const char *text, _jpatcher *p = nullptr);
    static Owner *owner_of(_jbox *b) { return reinterpret_cast<Owner *>(jbox_get_object(&b->b_ob)); }
    // The subpatcher of a "p" box.
    static _jpatcher *sub_of(_jbox *b);
    // Deletes a box the way the editor does.
    void delete_box(_jbox *b);
    _jpatcher *top_ = nullptr;
    std::unique_ptr<kivtest::PostRecorder> posts_;
};

} // namespace paramtest
