// The life of a parameter record beside real boxes in real patchers:
// orphans, read-only parameters, the rows the parameters window shows and
// copying.
#include "param_fixture.h"

#include "patcher/jpatchercontroller.h"

namespace paramtest {
namespace {

// Adds to the patcher fixture the two steps these tests share: making a box together with its
// record, and deleting a box inside a named transaction.
class ParamLife : public ParamPatcher {
protected:
    // A box of the owner class with a record, in p (top when null).
    param_object *param_box(_jpatcher *p = nullptr, _jbox **box = nullptr)
    {
        _jbox *b = add_box("kivtestparam", p);
        EXPECT_NE(b, nullptr);
        if (!b)
            return nullptr;
        if (box)
            *box = b;
        // The record is the caller's to free. It may outlive its box, which is what the orphan
        // tests depend on, so the tests free it themselves.
        return make_record(&owner_of(b)->ob);
    }
    void delete_in_transaction(_jbox *b, const char *name)
    {
        // The patcher and its controller are fetched before the delete, because b can't be used to
        // find them afterwards and the transaction still has to be ended.
        _jpatcher *p = reinterpret_cast<_jpatcher *>(jbox_get_patcher(&b->b_ob));
        _jpatchercontroller *c = jpatcher_getcontroller(p);
        jpatchercontroller_begintransaction(c, name);
        delete_box(b);
        jpatchercontroller_endtransaction(c);
    }
};

// Checks what a record picks up from its owner when it is made: the patcher the box sits in, the
// owner's scheduler under "#S", and the table name derived from the top patcher. A null owner
// gives no record, and a null patcher gives the empty name.
TEST_F(ParamLife, NewRecordTakesItsOwnersPatcherAndScheduler)
{
    _jbox *b = nullptr;
    param_object *x = param_box(nullptr, &b);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->patcher, &top_->p_ob);
    object *sched = nullptr;
    object_obex_lookup(x, S("#S"), &sched);
    EXPECT_EQ(sched, scheduler_fromobject(&owner_of(b)->ob));
    EXPECT_EQ(param_object_new(nullptr), nullptr);
    EXPECT_EQ(param_object_toplevelpatcher(x), &top_->p_ob);
    EXPECT_EQ(x->hashtab_name, param_object_patcher_to_hashtab_name(&top_->p_ob));
    EXPECT_EQ(param_object_patcher_to_hashtab_name(nullptr), S(""));
    object_free(x);
}

// The name of the transaction open during the delete decides the kind of orphan. "Delete" or no
// transaction gives the ordinary kind, while the replace and prototype names give the replaced
// kind.
TEST_F(ParamLife, OrphanKindFollowsTheEditThatDeletedTheBox)
{
    // The names the editor gives its replace and prototype edits.
    const std::string replace = jpatchercontroller_localizedname(S("replace"));
    // An empty name would make the replace case below meaningless, so the test stops here instead
    // of comparing against it.
    ASSERT_NE(replace, "");
    const std::string prototype = std::string("Apply ") + "Prototype";
    // The table holds bare character pointers into the two strings above, so those strings must
    // stay alive and unchanged until the loop ends.
    struct Case {
        const char *transaction;
        long kind;
    } cases[] = {{"Delete", PARAM_BOGUS_ORPHAN},
                 {nullptr, PARAM_BOGUS_ORPHAN},
                 {replace.c_str(), PARAM_BOGUS_ORPHAN_REPLACED},
                 {prototype.c_str(), PARAM_BOGUS_ORPHAN_REPLACED}};
    for (const Case &c : cases) {
        _jbox *b = nullptr;
        param_object *x = param_box(nullptr, &b);
        ASSERT_NE(x, nullptr);
        if (c.transaction)
            delete_in_transaction(b, c.transaction);
        else
            delete_box(b);
        EXPECT_EQ(x->parameter_bogus, c.kind) << (c.transaction ? c.transaction : "none");
        // The record survives the box but must drop both pointers, or it would go on referring to
        // an owner that has been freed.
        EXPECT_EQ(x->owner, nullptr);
        EXPECT_EQ(x->patcher, nullptr);
        object_free(x);
    }
}

// Deleting the box frees its owner, so whatever the orphan still shows has to be held by the
// record. The test gives the owner a dictionary with level 3, deletes the box, and reads the 3
// back from the record's own atoms.
TEST_F(ParamLife, OrphanKeepsNameBoxPathAndItsOwnCopyOfTheLastValue)
{
    _jbox *outer = add_box("p sub");
    _jpatcher *sub = sub_of(outer);
    ASSERT_NE(sub, nullptr);
    _jbox *b = nullptr;
    param_object *x = param_box(sub, &b);
    ASSERT_NE(x, nullptr);
    atom name;
    atom_setsym(&name, S("cutoff"));
    object_attr_setvalueof(&x->p_ob, S("parameter_longname"), 1, &name);
    Owner *o = owner_of(b);
    o->dict = dictionary_new();
    dictionary_appendlong(o->dict, S("level"), 3);
    // The path is taken while the box still exists, since it is compared with the orphan's after
    // the delete. The check that follows keeps two empty paths from counting as a match.
    symbol *path = jbox_get_boxpath(b);
    ASSERT_NE(std::string(path->name), "");
    // Set by hand so that the zero found after the delete can only come from the orphaning step.
    x->hub_cached = 1;
    delete_box(b); // frees the owner and its dictionary
    EXPECT_EQ(x->parameter_longname, S("cutoff"));
    EXPECT_EQ(x->orphan_boxpath, path);
    EXPECT_EQ(x->hub_cached, 0) << "caches cleared";
    ASSERT_EQ(x->orphan_value_count, 1);
    ASSERT_TRUE(atomisdictionary(&x->orphan_value[0]));
    // Starts at 0, so a lookup that finds nothing can't be taken for the expected 3.
    atom_long level = 0;
    dictionary_getlong(static_cast<_dictionary *>(atom_getobj(&x->orphan_value[0])), S("level"),
                       &level);
    EXPECT_EQ(level, 3);
    object_free(x); // frees the copy once; ASan reports a second free or a leak
}

TEST_F(ParamLife, FreeingTheRecordFirstLeavesTheOwnerWithoutIt)
{
    _jbox *b = nullptr;
    param_object *x = param_box(nullptr, &b);
    ASSERT_NE(x, nullptr);
    object_free(x);
    object *held = nullptr;
    // The left side is true only when the lookup succeeds and also yields an object. Either a
    // failed lookup or a null result therefore passes, and only a record still held by the owner
    // fails.
    EXPECT_NE(object_obex_lookup(&owner_of(b)->ob, S("_parameter"), &held) == 0 && held, true);
}

// The patchers nest as top_, then fromfile, then inner. One record sits in inner and one directly
// in top_, so a file name on the middle patcher must reach the first and leave the second alone.
TEST_F(ParamLife, ReadOnlyInsideAPatcherLoadedFromAFileBelowTheHolder)
{
    _jbox *outer = add_box("p file");
    _jpatcher *fromfile = sub_of(outer);
    ASSERT_NE(fromfile, nullptr);
    _jbox *inner_box = add_box("p inner", fromfile);
    _jpatcher *inner = sub_of(inner_box);
    ASSERT_NE(inner, nullptr);
    param_object *deep = param_box(inner);
    param_object *top = param_box();
    ASSERT_TRUE(deep && top);
    EXPECT_EQ(param_object_determine_readonly(deep), 0);
    // What a load from a file leaves on the patcher it makes.
    fromfile->p_filename = S("abstraction.kivpat");
    // The file name is on the parent of the patcher that holds this record, so the check has to
    // walk up the chain and not look at the nearest patcher alone.
    EXPECT_EQ(param_object_determine_readonly(deep), 1);
    EXPECT_EQ(param_object_determine_readonly(top), 0);
    // The holder itself being a file makes nothing read-only.
    top_->p_filename = S("top.kivpat");
    EXPECT_EQ(param_object_determine_readonly(top), 0);
    object_free(deep);
    object_free(top);
}

// One row of the display table: the record's type and read-only state, the attribute asked about,
// and the answer expected from param_object_display_enabled.
struct DisplayCase {
    long type;
    bool readonly;
    const char *attr;
    long shown;
};

class ParamDisplay : public ParamLife, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(ParamDisplay, ShowsTheRowsTheRuleGives)
{
    const DisplayCase &c = GetParam();
    param_object *x = param_box();
    ASSERT_NE(x, nullptr);
    // The type and the read-only flag are written straight into the fields, so no setter runs and
    // the answer depends on the display rule alone.
    x->parameter_type = int32_t(c.type);
    x->readonly = c.readonly;
    EXPECT_EQ(param_object_display_enabled(x, S(c.attr)), c.shown) << c.type << " " << c.attr;
    object_free(x);
}

// The rows contrast the cases. Read-only type 0 keeps the long name and order but loses the range;
// type 4 keeps the long name, the link switch and the initial value but loses the short name; type
// 3 has a short name and a value row but no range or units.
INSTANTIATE_TEST_SUITE_P(
    Table, ParamDisplay,
    ::testing::Values(DisplayCase{0, false, "parameter_range", 1},
                      DisplayCase{0, false, "parameter_exponent", 1},
                      DisplayCase{0, false, "parameter_mapping_index", 0},
                      DisplayCase{0, true, "parameter_longname", 1},
                      DisplayCase{0, true, "parameter_order", 1},
                      DisplayCase{0, true, "parameter_range", 0},
                      DisplayCase{4, false, "parameter_longname", 1},
                      DisplayCase{4, false, "parameter_linknames", 1},
                      DisplayCase{4, false, "parameter_initial", 1},
                      DisplayCase{4, false, "parameter_shortname", 0},
                      DisplayCase{4, false, "parameter_invisible", 0},
                      DisplayCase{3, false, "parameter_shortname", 1},
                      DisplayCase{3, false, "parameter_invisible", 1},
                      DisplayCase{3, false, "parameter_kivval", 1},
                      DisplayCase{3, false, "parameter_range", 0},
                      DisplayCase{3, false, "parameter_units", 0}));

TEST_F(ParamLife, DisabledOrInvisibleRowsAreHiddenAndOrphansShowNothing)
{
    _jbox *b = nullptr;
    param_object *x = param_box(nullptr, &b);
    ASSERT_NE(x, nullptr);
    // The marks that hide a row live on the owner's valueof attribute, not on the record. One row
    // gets a newly added "invisible" mark and the other has its "disabled" mark set to 1.
    object *valueof = object_attr_get(&owner_of(b)->ob, S("valueof"));
    object_attr_addattr_parse(valueof, "parameter_steps", "invisible", S("long"), 0, "1");
    object_attr_attr_setvalueof(valueof, S("parameter_exponent"), S("disabled"), 1,
                                atoms("1").data());
    EXPECT_EQ(param_object_display_enabled(x, S("parameter_steps")), 0);
    EXPECT_EQ(param_object_display_enabled(x, S("parameter_exponent")), 0);
    // A row with neither mark stays visible, which shows that the marks work per attribute and do
    // not hide the whole record.
    EXPECT_EQ(param_object_display_enabled(x, S("parameter_range")), 1);
    // Being an orphan outranks the per-row rules: even the long name, which a read-only record
    // still shows, is now hidden.
    x->parameter_bogus = PARAM_BOGUS_ORPHAN;
    EXPECT_EQ(param_object_display_enabled(x, S("parameter_longname")), 0);
    object_free(x);
}

TEST_F(ParamLife, BlobValueThatIsAnObjectHasNoRow)
{
    _jbox *b = nullptr;
    param_object *x = param_box(nullptr, &b);
    ASSERT_NE(x, nullptr);
    x->parameter_type = PARAM_TYPE_BLOB;
    // The owner's value is now a dictionary, which has no plain text for a value row to show.
    owner_of(b)->dict = dictionary_new();
    EXPECT_EQ(param_object_display_enabled(x, S("parameter_kivval")), 0);
    object_free(x);
}

// The first copy runs with the source read-only and the second with it writable, into the same
// target, so the extra fields that arrive the second time are due to the flag alone.
TEST_F(ParamLife, CopyOfAReadOnlyRecordTakesOnlyNamesOrderIndexAndHostData)
{
    param_object *from = param_box();
    param_object *to = param_box();
    ASSERT_TRUE(from && to);
    from->parameter_longname = S("gain");
    from->parameter_shortname = S("g");
    from->parameter_order = 4;
    from->parameter_index = 9;
    from->parameter_assignment_text_midi = S("CC 7");
    // Type, maximum and exponent are moved off their defaults so that a wrongly copied field would
    // show. The target must still read float, 127 and 1 after the first copy.
    from->parameter_type = PARAM_TYPE_INT;
    from->parameter_mmax = 99;
    from->parameter_exponent = 3;
    from->readonly = 1;
    param_object_copy(from, to);
    EXPECT_EQ(to->parameter_longname, S("gain"));
    EXPECT_EQ(to->parameter_shortname, S("g"));
    EXPECT_EQ(to->parameter_order, 4);
    EXPECT_EQ(to->parameter_index, 9);
    EXPECT_EQ(to->parameter_assignment_text_midi, S("CC 7"));
    EXPECT_EQ(to->parameter_type, PARAM_TYPE_FLOAT);
    EXPECT_EQ(to->parameter_mmax, 127);
    EXPECT_EQ(to->parameter_exponent, 1);
    EXPECT_EQ(to->loaded.load(), 1);

    from->readonly = 0;
    std::vector<atom> av = atoms("x y");
    from->parameter_type = PARAM_TYPE_ENUM;
    // The list and the initial value go through their setters, which build the blocks the record
    // owns; the plain fields around them can be assigned directly.
    object_attr_setvalueof(&from->p_ob, S("parameter_enum"), 2, av.data());
    object_attr_setvalueof(&from->p_ob, S("parameter_initial"), 1, atoms("1").data());
    param_object_copy(from, to);
    EXPECT_EQ(to->parameter_type, PARAM_TYPE_ENUM);
    ASSERT_EQ(to->enum_count, 2);
    // Both records are freed at the end of the test, so a shared block would be released twice.
    EXPECT_NE(to->enum_items, from->enum_items) << "a block of its own";
    EXPECT_NE(to->initial_value, from->initial_value);
    EXPECT_EQ(to->parameter_exponent, 3);
    object_free(from);
    object_free(to);
}

TEST_F(ParamLife, LinkedNamesFollowTheScriptingName)
{
    _jbox *b = nullptr;
    param_object *x = param_box(nullptr, &b);
    ASSERT_NE(x, nullptr);
    // Attaches the record to its box so that it hears of changes to the scripting name. The first
    // rename still changes nothing, because parameter_linknames is not yet set.
    object_attach_byptr_register(&x->p_ob, &b->b_ob, S("box"));
    jbox_set_varname(&b->b_ob, S("osc"));
    EXPECT_EQ(x->parameter_longname, S("")) << "not linked";
    x->parameter_linknames = 1;
    jbox_set_varname(&b->b_ob, S("filter"));
    EXPECT_EQ(x->parameter_longname, S("filter"));
    // Setting the long name of a linked record names the box, and the
    // echo of that is no rename.
    object_attr_setvalueof(&x->p_ob, S("parameter_longname"), 1, atoms("cutoff").data());
    // The link works both ways: the new long name is passed on to the box, and the notification
    // that comes back must leave the record at "cutoff".
    EXPECT_EQ(jbox_get_varname(&b->b_ob), S("cutoff"));
    EXPECT_EQ(x->parameter_longname, S("cutoff"));
    object_free(x);
}

// Three kinds of object go in. The string becomes a symbol with its text, the dictionary becomes a
// different dictionary, and the patcher, which has no plain form, becomes the empty symbol.
TEST_F(ParamLife, AtomCleaningMakesObjectsPlain)
{
    _string *s = string_new("hello");
    _dictionary *d = dictionary_new();
    atom in[3], out[3];
    atom_setobj(&in[0], s);
    atom_setobj(&in[1], d);
    atom_setobj(&in[2], top_);
    for (int i = 0; i < 3; i++)
        parameter_atom_fix_objects(&in[i], &out[i], i == 0);
    EXPECT_EQ(atom_getsym(&out[0]), S("hello"));
    ASSERT_TRUE(atomisdictionary(&out[1]));
    EXPECT_NE(atom_getobj(&out[1]), d);
    EXPECT_EQ(atom_getsym(&out[2]), S(""));
    // The dictionary in the output is a separate object, so it needs a free of its own beside that
    // of the original.
    object_free(atom_getobj(&out[1]));
    object_free(d);
}

} // namespace
} // namespace paramtest
