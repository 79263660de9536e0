// Registration of parameter records in their hub holder's tables: unique
// long names, the take-over of orphans, and the hub.
#include "param_fixture.h"

#include "params/param_register.h"
#include "patcher/jpatcher_devices.h"
#include "patcher/jpatchercontroller.h"

namespace paramtest {
namespace {

// Builds real boxes with parameter records in a patcher and checks the long name each record gets,
// the table entry it holds and its hub. named() makes a box and loads its record, and registered()
// reads the top patcher's table back by name. A record is loaded by calling param_object_loadfn
// directly, so a test sees the result at once. Deleted boxes leave orphan records whose name or
// settings pass to the next record that asks for the same name, and log_ keeps the pairs that the
// hub double was told about.
class ParamRegister : public ParamPatcher {
protected:
    void SetUp() override
    {
        ParamPatcher::SetUp();
        hub_ = std::make_unique<HubDouble>(&log_);
    }
    // The patcher goes first and the hub double last, the reverse of SetUp, so the double is still
    // there while the patcher is torn down.
    void TearDown() override
    {
        ParamPatcher::TearDown();
        hub_.reset();
    }
    // A parameter box in p with the scripting name, its record loaded.
    param_object *named(const char *varname, _jpatcher *p = nullptr, _jbox **box = nullptr)
    {
        _jbox *b = add_box("kivtestparam", p);
        EXPECT_NE(b, nullptr);
        if (!b)
            return nullptr;
        // The scripting name has to be set before the record is loaded, because loading derives
        // the long name from it.
        if (varname)
            jbox_set_varname(&b->b_ob, S(varname));
        if (box)
            *box = b;
        param_object *x = make_record(&owner_of(b)->ob);
        param_object_loadfn(x);
        return x;
    }
    param_object *registered(const char *name)
    {
        // The table is looked up under a name derived from the top patcher, the holder in these
        // tests, even when the box sits in a subpatcher.
        _hashtab *t = param_object_forward_table(param_object_patcher_to_hashtab_name(&top_->p_ob));
        void *held = nullptr;
        // hashtab_lookup returns 0 when it finds the key; a missing table and a missing name both
        // come back as null.
        if (!t || hashtab_lookup(t, S(name), &held) != 0)
            return nullptr;
        return static_cast<param_object *>(held);
    }
    // hub_ holds a pointer to log_, so log_ is declared first and is destroyed after it.
    HubLog log_;
    std::unique_ptr<HubDouble> hub_;
};

TEST_F(ParamRegister, SameScriptingNamesInSubpatchersGetIndexedLongNames)
{
    std::vector<param_object *> made;
    for (const char *sub : {"p one", "p two", "p three", "p four"}) {
        _jpatcher *p = sub_of(add_box(sub));
        ASSERT_NE(p, nullptr);
        made.push_back(named("cutoff", p));
    }
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0]->parameter_longname, S("cutoff"));
    EXPECT_EQ(made[1]->parameter_longname, S("cutoff[1]"));
    EXPECT_EQ(made[2]->parameter_longname, S("cutoff[2]"));
    EXPECT_EQ(made[3]->parameter_longname, S("cutoff[3]"));
    for (param_object *x : made) {
        EXPECT_EQ(registered(x->parameter_longname->name), x);
        EXPECT_EQ(x->loaded.load(), 1);
        EXPECT_EQ(x->patcher, &top_->p_ob) << "the record moves to its holder";
        EXPECT_EQ(x->parameter_shortname, x->parameter_longname);
    }
    // The hub was made for the holder and the patcher finds it.
    EXPECT_NE(jpatcher_gethub(top_, 0), nullptr);
    for (param_object *x : made)
        object_free(x);
    EXPECT_EQ(registered("cutoff"), nullptr) << "freed records leave the table";
}

// The search counts up from the plain base and takes the first free index. With "gain" and
// "gain[7]" held, the third record becomes "gain[1]", not "gain[8]".
TEST_F(ParamRegister, IndexedCandidateSearchesFromItsBase)
{
    param_object *a = named("gain");
    param_object *b = named("gain[7]");
    param_object *c = named("gain");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b->parameter_longname, S("gain[7]"));
    EXPECT_EQ(c->parameter_longname, S("gain[1]"));
    for (param_object *x : {a, b, c})
        object_free(x);
}

TEST_F(ParamRegister, BoxWithoutScriptingNameIsNamedAfterItsClass)
{
    param_object *x = named(nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_NE(std::string(x->parameter_longname->name), "");
    EXPECT_EQ(registered(x->parameter_longname->name), x);
    object_free(x);
}

TEST_F(ParamRegister, RenamedRecordRegistersAgainUnderItsNewName)
{
    param_object *x = named("osc");
    ASSERT_NE(x, nullptr);
    // Changing the long name clears loaded and leaves the record waiting; the next load puts it
    // under "lfo" and drops the "osc" entry.
    object_attr_setvalueof(&x->p_ob, S("parameter_longname"), 1, atoms("lfo").data());
    EXPECT_EQ(x->loaded.load(), 0);
    param_object_loadfn(x); // what its queue element runs
    EXPECT_EQ(registered("lfo"), x);
    EXPECT_EQ(registered("osc"), nullptr);
    object_free(x);
}

// After a plain delete the orphan still holds its table entry, so the next "gain" meets it, copies
// type and range (5 to 50, hence mmax 50) and takes over the entry without an index.
TEST_F(ParamRegister, OrphanOfADeleteHandsItsSettingsToTheSuccessor)
{
    _jbox *b = nullptr;
    param_object *old = named("gain", nullptr, &b);
    ASSERT_NE(old, nullptr);
    object_attr_setvalueof(&old->p_ob, S("parameter_type"), 1, atoms("1").data());
    object_attr_setvalueof(&old->p_ob, S("parameter_range"), 2, atoms("5 50").data());
    delete_box(b);
    ASSERT_EQ(old->parameter_bogus, PARAM_BOGUS_ORPHAN);
    EXPECT_EQ(registered("gain"), old) << "the orphan keeps its name";

    param_object *next = named("gain");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->parameter_longname, S("gain"));
    EXPECT_EQ(next->parameter_type, PARAM_TYPE_INT);
    EXPECT_EQ(next->parameter_mmax, 50);
    EXPECT_EQ(registered("gain"), next);
    ASSERT_EQ(log_.substituted.size(), 1u);
    // The old record is gone by now, so its address is compared but must not be dereferenced.
    EXPECT_EQ(log_.substituted[0].first, static_cast<void *>(old));
    EXPECT_EQ(log_.substituted[0].second, static_cast<void *>(next));
    // The orphan was freed: ASan reports any later use.
    object_free(next);
}

TEST_F(ParamRegister, OrphanOfAReplaceHandsOnlyItsName)
{
    _jbox *b = nullptr;
    param_object *old = named("gain", nullptr, &b);
    ASSERT_NE(old, nullptr);
    object_attr_setvalueof(&old->p_ob, S("parameter_exponent"), 1, atoms("3.").data());
    _jpatchercontroller *c = jpatcher_getcontroller(top_);
    // The name of the open transaction tells a replace from a plain delete, so the box must be
    // deleted between begin and end.
    jpatchercontroller_begintransaction(c, jpatchercontroller_localizedname(S("replace")));
    delete_box(b);
    jpatchercontroller_endtransaction(c);
    ASSERT_EQ(old->parameter_bogus, PARAM_BOGUS_ORPHAN_REPLACED);

    param_object *next = named("gain");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->parameter_longname, S("gain"));
    // The orphan had exponent 3; the successor keeps 1, although it takes the same long name.
    EXPECT_EQ(next->parameter_exponent, 1) << "its own settings";
    EXPECT_EQ(next->parameter_bogus, PARAM_BOGUS_ACTIVE);
    ASSERT_EQ(log_.substituted.size(), 1u);
    EXPECT_EQ(log_.substituted[0].second, static_cast<void *>(next));
    object_free(next);
}

TEST_F(ParamRegister, WithoutAHubClassTheLoadGoesOnAndLogs)
{
    // The double goes before the record is loaded, and the posts are cleared afterwards, so what
    // is read below belongs to this load.
    hub_.reset();
    posts_->clear();
    param_object *x = named("alone");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->loaded.load(), 1);
    EXPECT_EQ(registered("alone"), x);
    bool logged = false;
    for (const std::string &line : posts_->syslog())
        logged |= line == "missing phub in loadfn\n";
    EXPECT_TRUE(logged);
    EXPECT_TRUE(posts_->rows().empty()) << "the system log only";
    object_free(x);
}

// Here the record outlives the patcher that held it. Freeing it must not rely on the box, the
// owner or the tables.
TEST_F(ParamRegister, OrphanOutlivingItsPatcherIsFreedSafely)
{
    _jpatcher *other =
        static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    param_object *x = named("gone", other);
    ASSERT_NE(x, nullptr);
    object_free(other); // box, owner and tables go; the record is an orphan
    EXPECT_NE(x->parameter_bogus, 0);
    object_free(x);
}

} // namespace
} // namespace paramtest
