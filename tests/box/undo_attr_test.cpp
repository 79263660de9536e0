// Undoable attribute changes, text entry and resets to defaults of real
// boxes through the editing controller, each undone and redone; and the
// attribute questions the reset asks.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "box/box.h"
#include "box/box_parameter.h"
#include "box/jbox_geometry.h"
#include "box/jpatchline.h"
#include "box/patching_fixture.h"
#include "box/style.h"
#include "data/dictionary.h"
#include "files/prefkeys.h"
#include "kernel/attrquery.h"
#include "kernel/eventcontext.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"
#include "support/atoms.h"

namespace {

using kivtest::atoms::F;
using kivtest::atoms::L;
using kivtest::atoms::S;
using Strings = std::vector<std::string>;

// Wraps a pointer as an object atom. The controller calls in these tests name a box in two ways,
// by its object through this helper or by its identifier through S.
atom O(void *o)
{
    atom a;
    atom_setobj(&a, o);
    return a;
}

// A text box with attributes of its look: "shade" and "tint" have an
// appearance default, "plain" a default only, "legacy" only a default
// name, "bare" none. Its "enter" notes the event context it runs in.
struct LookBox {
    // Stays first: look_new and the fixture cast between LookBox and _jbox, so both must begin at
    // the same address.
    _jbox box;
    long shade;
    // Registered as an array of two with a count offset of 0, so it has no count field here,
    // unlike the range of Param.
    double tint[2];
    long plain;
    long legacy;
    long bare;
    // Reached as the attribute "autosavesnapshot", not under the field's name.
    long autosave;
};

// Null until register_look has run, then kept for the rest of the process, so the class is made
// once however many tests use it.
kivclass *s_look = nullptr;
// Both are -1 while no "enter" has run inside an event context. A test sets them back to -1 before
// the entry it wants to observe.
long s_enter_class = -1;
long s_enter_variant = -1;

// Builds the box in an order that matters: the defaults go in first and the dictionary is read
// over them. With {"shade": 9} the box ends with shade 9 and keeps tint 0.5 0.5 and plain 7, as
// those keys are missing. The constants equal the "default" texts given in register_look, so a box
// made without these keys starts out at its defaults.
void *look_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<LookBox *>(object_alloc(s_look));
    if (!x)
        return nullptr;
    jbox_new(&x->box, 0x800, argc, argv); // a text field
    x->shade = 3;
    x->tint[0] = x->tint[1] = 0.5;
    x->plain = 7;
    x->legacy = 0;
    x->bare = 0;
    x->autosave = 0;
    // The saved entries arrive as one object atom holding the dictionary. With any other arguments
    // the box keeps the constants set above.
    if (argc > 0 && argv[0].type == A_OBJ && argv[0].value.obj)
        attr_dictionary_process(&x->box.b_ob, reinterpret_cast<_dictionary *>(argv[0].value.obj));
    // Comes last, when the attributes hold their loaded values.
    jbox_ready(&x->box);
    return x;
}

// The fields beside the box are plain numbers, so releasing the box part is enough.
void look_free(LookBox *x)
{
    jbox_free(&x->box);
}

// Copies the context's class and variant out while the message is running. The context has ended
// by the time the text entry returns, so a test could not read them afterwards. Without a context
// both values stay as they were.
void look_enter(LookBox *)
{
    if (eventcontext *ec = eventcontext_get()) {
        s_enter_class = long(ec->ec_class);
        s_enter_variant = long(ec->ec_variant);
    }
}

// A snapshot list: containers in order, and the files of the snapshots,
// where a file snapshot keeps its payload (JSON text by identifier).
struct Snapshots {
    object ob;
    // A pointer, as is the map below, because object_alloc gives raw object memory and runs no C++
    // constructor. The fixture makes both with new and deletes both. The list owns the
    // dictionaries in it: they are clones or were parsed for it.
    std::vector<_dictionary *> *containers;
    // Holds an entry for a snapshot kept outside its container, as with "s2" at the start.
    // Embedded snapshots have their payload in the container and no entry here.
    std::map<std::string, std::string> *files;
};

kivclass *s_snapshots_class = nullptr;
// The one list that all look boxes share. It is null outside the snapshot fixtures, and then a
// look box answers that it has no snapshot list.
Snapshots *s_snapshots = nullptr;

// Reads the "ID" entry as a symbol. Symbols are interned, so callers may compare the results by
// pointer. Null stands for a container without an identifier.
symbol *id_of(_dictionary *d)
{
    symbol *id = nullptr;
    dictionary_getsym(d, gensym("ID"), &id);
    return id;
}

// Returns the index of the first container with that identifier, or -1. The other messages rest on
// this search. In the starting list s1 s2 s3, "s3" gives 2.
long find_container(Snapshots *x, symbol *id)
{
    for (size_t i = 0; i < x->containers->size(); i++)
        if (id_of((*x->containers)[i]) == id)
            return long(i);
    return -1;
}

// Turns a null dictionary or a missing identifier into the empty symbol, so the caller gets a
// symbol in either case.
symbol *snap_getid(Snapshots *, _dictionary *d)
{
    symbol *id = d ? id_of(d) : nullptr;
    return id ? id : gensym("");
}

// Hands out the list's own dictionary, not a copy. The pointer is good until that container is
// replaced or deleted, as both free it.
object *snap_byid(Snapshots *x, symbol *id)
{
    const long at = find_container(x, id);
    return at < 0 ? nullptr : reinterpret_cast<object *>((*x->containers)[size_t(at)]);
}

long snap_position(Snapshots *x, symbol *id)
{
    return find_container(x, id);
}

// Puts a clone of the given dictionary in the old one's place, so the position is kept and the
// caller still owns its own. The new container may carry another identifier, as when s3 becomes
// s5. The argument must not be the stored container itself, because that is freed before the clone
// is made. The files are left alone.
long snap_replace(Snapshots *x, symbol *id, _dictionary *d)
{
    const long at = find_container(x, id);
    if (at < 0)
        return -1;
    object_free((*x->containers)[size_t(at)]);
    (*x->containers)[size_t(at)] = dictionary_clone(d);
    return 0;
}

// Inserts a clone before the given index, with the list's size allowed as the index to append.
// Among the list's messages this alone writes a file, so getting a deleted file snapshot back
// depends on it: the container must arrive with its payload, with embed 0 and with recreate set.
// An embedded snapshot keeps its payload in the container.
long snap_insert(Snapshots *x, _dictionary *d, long index, long recreate)
{
    if (index < 0 || size_t(index) > x->containers->size())
        return -1;
    x->containers->insert(x->containers->begin() + index, dictionary_clone(d));
    const std::string id = id_of(d) ? id_of(d)->name : "";
    object *payload = nullptr;
    atom_long embed = 0;
    dictionary_getlong(d, gensym("embed"), &embed);
    // A file that is already there is not overwritten. The payload is looked up last, so an
    // embedded snapshot never reaches the step that moves its payload out.
    if (recreate && !embed && !x->files->count(id) &&
        dictionary_getdictionary(d, gensym("snapshot"), &payload) == 0 && payload) {
        (*x->files)[id] = btest::to_json(reinterpret_cast<_dictionary *>(payload));
        // A file snapshot keeps its payload in its file only.
        dictionary_deleteentry(x->containers->at(size_t(index)), gensym("snapshot"));
    }
    return 0;
}

// Removes the container and its file together. For an embedded snapshot such as s1 there is no
// file, and erasing a missing key from the map does nothing.
long snap_delete(Snapshots *x, symbol *id)
{
    const long at = find_container(x, id);
    if (at < 0)
        return -1;
    object_free((*x->containers)[size_t(at)]);
    x->containers->erase(x->containers->begin() + at);
    x->files->erase(id->name);
    return 0;
}

// The target index counts in the list as it is after the removal, hence the strict limit below the
// size. In s1 s4 s2 s5, moving s1 to 2 first leaves s4 s2 s5 and then gives s4 s2 s1 s5.
long snap_move(Snapshots *x, symbol *id, long index)
{
    const long at = find_container(x, id);
    if (at < 0 || index < 0 || size_t(index) >= x->containers->size())
        return -1;
    // The same dictionary is taken out and put back, so nothing is cloned or freed and the list
    // stays its owner.
    _dictionary *d = (*x->containers)[size_t(at)];
    x->containers->erase(x->containers->begin() + at);
    x->containers->insert(x->containers->begin() + index, d);
    return 0;
}

// Changes the "name" entry of the stored container. The identifier, the position and the file keep
// their values, so later messages still find the snapshot by its identifier.
long snap_name(Snapshots *x, symbol *id, symbol *name)
{
    const long at = find_container(x, id);
    if (at < 0)
        return -1;
    dictionary_appendsym((*x->containers)[size_t(at)], gensym("name"), name);
    return 0;
}

// The snapshot reader: a container's payload from its file.
long read_payload(_dictionary *container)
{
    // Without a list this makes an iterator that belongs to no map and must not be compared, so
    // the next test has to ask for the list first.
    auto it = s_snapshots ? s_snapshots->files->find(id_of(container)->name)
                          : std::map<std::string, std::string>::iterator();
    if (!s_snapshots || it == s_snapshots->files->end())
        return -1;
    // Puts the parsed payload into the container, which is the form snap_insert needs to write the
    // file again.
    dictionary_appenddictionary(container, gensym("snapshot"),
                                reinterpret_cast<object *>(btest::parse(it->second.c_str())));
    return 0;
}

// A null answer means that the box has no snapshot list, which is the case for look boxes in the
// fixtures without snapshots.
object *look_snapshotlist(LookBox *)
{
    return s_snapshots ? &s_snapshots->ob : nullptr;
}

// A parameter: its long name and one attribute of up to four values.
struct Param {
    object ob;
    symbol *longname;
    // How many of the four places below are in use. It is registered as the count of the "range"
    // attribute, so setting one value over two lowers it from 2 to 1, and undo has to bring back
    // the count as well as the values.
    long rangecount;
    atom range[4];
};

kivclass *s_param_class = nullptr;
Param *s_param = nullptr;

// Knows the single parameter in s_param and compares interned names by pointer. Another name, such
// as "volume", gives null, and so does a call after the parameter has been freed.
object *find_param(object *, symbol *name)
{
    return s_param && s_param->longname == name ? &s_param->ob : nullptr;
}

// "gain", with a range of two values, found through the finder.
void make_param()
{
    // Needs the class from register_doubles, so a fixture calls its base SetUp before this. The
    // finder is installed last, once the parameter is filled in.
    s_param = reinterpret_cast<Param *>(object_alloc(s_param_class));
    s_param->longname = gensym("gain");
    s_param->rangecount = 2;
    s_param->range[0] = L(0);
    s_param->range[1] = L(127);
    object_parameter_set_param_finder(find_param);
}

// Takes the finder away before the object is freed, so no lookup can reach a parameter that is
// going away. Clearing the pointer makes find_param answer null too.
void free_param()
{
    object_parameter_set_param_finder(nullptr);
    object_free(&s_param->ob);
    s_param = nullptr;
}

// Registers the two stand-alone classes once per process. They have no constructor or destructor
// of their own: the fixtures allocate the objects and fill in the fields by hand.
void register_doubles()
{
    if (s_snapshots_class)
        return;
    s_snapshots_class =
        class_new("kivtestsnapshots", nullptr, nullptr, sizeof(Snapshots), nullptr, 0);
    const std::pair<const char *, method> messages[] = {
        {"getcontainerid", kivtest::M(snap_getid)},
        {"getcontainerbyid", kivtest::M(snap_byid)},
        {"getcontainerposition", kivtest::M(snap_position)},
        {"replacecontainer", kivtest::M(snap_replace)},
        {"insertcontainer", kivtest::M(snap_insert)},
        {"deletecontainerandfile", kivtest::M(snap_delete)},
        {"movecontainer", kivtest::M(snap_move)},
        {"namecontainer", kivtest::M(snap_name)},
    };
    // The messages are registered as A_CANT, because they take C arguments such as dictionaries
    // and symbols and are called with those types, not with atoms.
    for (const auto &[name, fn] : messages)
        class_addmethod(s_snapshots_class, fn, name, A_CANT, 0);
    class_register(gensym("nobox"), s_snapshots_class);
    s_param_class = class_new("kivtestparam", nullptr, nullptr, sizeof(Param), nullptr, 0);
    class_addattr(s_param_class, attr_offset_new("parameter_longname", gensym("symbol"), 0,
                                                 nullptr, nullptr, offsetof(Param, longname)));
    // Ties the values to their count by two offsets, with four as the most it can hold. This is
    // what lets the attribute have one value at one time and two at another.
    class_addattr(s_param_class,
                  attr_offset_array_new("range", gensym("atom"), 4, 0, nullptr, nullptr,
                                        offsetof(Param, rangecount), offsetof(Param, range)));
    class_register(gensym("nobox"), s_param_class);
}

// Makes the box class once per process. The attributes differ on purpose in the default entries
// they carry, so that one box shows how the queries and the reset treat each kind.
void register_look()
{
    if (s_look)
        return;
    s_look = class_new("kivundolook", kivtest::M(look_new), kivtest::M(look_free),
                       sizeof(LookBox), nullptr, A_GIMME, 0);
    // Makes the constructor receive the box's saved entries as a dictionary, which is the object
    // atom look_new looks for.
    s_look->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_look, 0x800 | 0x80000 | 0x40000); // text box messages, fonts
    // A size of 0 registers a single value, a larger one an array. The array gets 0 as its count
    // offset: "tint" thus has two values at all times.
    auto add = [](const char *name, const char *type, long size, size_t offset) {
        class_addattr(s_look, size ? attr_offset_array_new(name, gensym(type), size, 0, nullptr,
                                                           nullptr, 0, long(offset))
                                   : attr_offset_new(name, gensym(type), 0, nullptr, nullptr,
                                                     long(offset)));
    };
    add("shade", "long", 0, offsetof(LookBox, shade));
    add("tint", "float64", 2, offsetof(LookBox, tint));
    add("plain", "long", 0, offsetof(LookBox, plain));
    add("legacy", "long", 0, offsetof(LookBox, legacy));
    add("bare", "long", 0, offsetof(LookBox, bare));
    add("autosavesnapshot", "long", 0, offsetof(LookBox, autosave));
    // The text has to agree with the value look_new assigns, here 3. Otherwise a fresh box would
    // differ from its defaults, and the reset of an untouched box would record a change.
    class_attr_addattr_parse(s_look, "shade", "default", gensym("long"), 0, "3");
    class_attr_addattr_parse(s_look, "shade", "appearance_default", gensym("long"), 0, "1");
    class_attr_addattr_parse(s_look, "tint", "default", gensym("float64"), 0, "0.5 0.5");
    class_attr_addattr_parse(s_look, "tint", "appearance_default", gensym("long"), 0, "1");
    // A default without an appearance default: the box counts as having a default for "plain", yet
    // a reset leaves its value alone.
    class_attr_addattr_parse(s_look, "plain", "default", gensym("long"), 0, "7");
    class_attr_addattr_parse(s_look, "legacy", "defaultname", gensym("symbol"), 0, "kivlegacy");
    // Marks "legacy" for the reset although it has no default value, so the reset comes upon it,
    // reports it and leaves it unchanged.
    class_attr_addattr_parse(s_look, "legacy", "appearance_default", gensym("long"), 0, "1");
    class_addmethod(s_look, kivtest::M(look_enter), "enter", A_CANT, 0);
    class_addmethod(s_look, kivtest::M(look_snapshotlist), "snapshotlist", A_CANT, 0);
    // Goes into the "box" name space so that it can be made in a patcher by its class name. The
    // two helper classes above are in "nobox".
    class_register(gensym("box"), s_look);
}

class UndoAttr : public btest::PatchingTest {
protected:
    void SetUp() override
    {
        PatchingTest::SetUp();
        register_look();
        register_doubles();
        // Borrowed from the patcher, which stays its owner, so the fixture does not free it.
        c_ = jpatcher_getcontroller(patcher_);
        ASSERT_NE(c_, nullptr);
    }
    // Calls the controller as a message from outside would, with the selector and atoms, so the
    // argument checks of the message itself are tested too. The selector must be one the
    // controller knows, as the function found is called directly.
    long send(const char *selector, std::vector<atom> av)
    {
        method m = zgetfn(&c_->c_ob, gensym(selector));
        using Fn = long (*)(_jpatchercontroller *, symbol *, long, atom *);
        return kiv::fn_cast<Fn>(m)(c_, gensym(selector), long(av.size()), av.data());
    }
    // Three object boxes, "t b b" with a cord to each "print".
    void chain()
    {
        // Counts first, because some fixtures already have a text box in the patcher. The cords
        // are checked against a plain 2, so the patcher must have none before this call.
        const long boxes = long(jpatcher_getboxcount(patcher_));
        // The connect lines number the boxes from the last one back: 2 is "t b b", 1 is "print a"
        // and 0 is "print b". So "2 0 1 0" is the cord from the left outlet of "t b b" to "print
        // a", and "2 1 0 0" the one from its right outlet to "print b".
        paste("#P newex 10 10 60 196617 t b b;\r"
              "#P newex 10 60 60 196617 print a;\r"
              "#P newex 10 110 60 196617 print b;\r"
              "#P connect 2 0 1 0;\r"
              "#P connect 2 1 0 0;\r");
        ASSERT_EQ(jpatcher_getboxcount(patcher_), boxes + 3);
        ASSERT_EQ(jpatcher_getlinecount(patcher_), 2);
    }
    _jbox *look(const char *json)
    {
        return make(json, nullptr, "kivundolook");
    }
    std::string boxes_saved()
    {
        return btest::saved_boxes(patcher_);
    }
    // The cords as "source:outlet>destination:inlet", sorted.
    Strings cords()
    {
        // Sorted, so this compares which cords there are and not their order in the list. The
        // order is checked by comparing saved().
        Strings out = btest::cord_list(patcher_);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The whole patcher as JSON text. Comparing two of these strings shows any change of boxes,
    // cords, their order or the patcher's attributes that a saved file would show.
    std::string saved()
    {
        _dictionary *d = dictionary_new();
        jpatcher_appendtodictionary(patcher_, d);
        std::string out = btest::to_json(d);
        object_free(d);
        return out;
    }
public:
    // Public, with id() below, because the edit functions in the tables call them through a plain
    // fixture pointer, where protected members are out of reach.
    std::string text(_jbox *b)
    {
        const char *ptr = nullptr;
        long len = 0;
        // The text field hands out its buffer and capacity: the text ends
        // at its terminator.
        object_method(b->b_textfield, gensym("gettextptr"), &ptr, &len);
        return ptr ? std::string(ptr, strnlen(ptr, size_t(len))) : std::string();
    }
    // The identifier of the box showing that text.
    const char *id(const char *shown)
    {
        // Compares the whole text and takes the first match. The name returned belongs to an
        // interned symbol, so it outlives the box. Without a match the test is marked as failed
        // and a usable string is still returned.
        for (linklistelem *e = patcher_->p_boxes->head; e; e = e->next) {
            auto *b = static_cast<_jbox *>(e->thing);
            if (b && b->b_textfield && text(b) == shown)
                return b->b_id->name;
        }
        ADD_FAILURE() << "no box shows " << shown;
        return "none";
    }

protected:
    _jrect rect(_jbox *b, const char *which)
    {
        _jrect r{};
        jbox_get_rect_for_sym(&b->b_ob, gensym(which), &r);
        return r;
    }
    // Reads an attribute as numbers, and gives an empty vector if it cannot be read. It suits
    // numeric attributes; names such as a font are compared through their symbols instead.
    std::vector<double> values(object *o, const char *attr)
    {
        long ac = 0;
        atom *av = nullptr;
        std::vector<double> out;
        if (object_attr_getvalueof(o, gensym(attr), &ac, &av) == 0)
            for (long i = 0; i < ac; i++)
                out.push_back(atom_getfloat(av + i));
        // The call above allocates the atoms when it is handed a null pointer, so they are
        // released here.
        if (av)
            sysmem_freeptr(av);
        return out;
    }
    // The number of steps that can be undone. Tests take it before an edit and expect one more
    // afterwards.
    long commands() { return long(linklist_getsize(c_->c_manager->m_undo)); }
    // Index 0 is the newest step. Its c_do list holds what redo runs and its c_undo list what undo
    // runs.
    undoable_command *top()
    {
        return static_cast<undoable_command *>(linklist_getindex(c_->c_manager->m_undo, 0));
    }
    // The attribute names of the top command's "setattr" invocations of a
    // list, in order.
    Strings setattrs(_linklist *list)
    {
        Strings out;
        for (linklistelem *e = list->head; e; e = e->next) {
            auto *i = static_cast<invocation *>(e->thing);
            // The first argument of a "setattr" invocation is the attribute's name. Other
            // invocations in the list are passed over, so the result may be shorter than the list.
            if (i->i_selector == gensym("setattr"))
                out.push_back(atom_getsym(i->i_argv)->name);
        }
        return out;
    }
    bool undo() { return jpatchercontroller_undo(c_) == 0; }
    bool redo() { return jpatchercontroller_redo(c_) == 0; }
    // Both stacks written to a dictionary and read back, as the crash
    // recovery log does.
    void round_trip()
    {
        _dictionary *d = dictionary_new();
        // Both calls work on the same manager, so any undo or redo after this runs from commands
        // rebuilt from the dictionary and not from those first recorded.
        ASSERT_EQ(undomanager_appendtodictionary(c_->c_manager, reinterpret_cast<object *>(d), 1),
                  0);
        ASSERT_EQ(undomanager_fromdictionary(c_->c_manager, reinterpret_cast<object *>(d)), 0);
        object_free(d);
    }
    std::string localized(const char *key) { return jpatchercontroller_localizedname(gensym(key)); }
    std::string command_name(const char *command)
    {
        // The caller owns the text returned here and frees it. The name returned by
        // jpatchercontroller_localizedname is just copied.
        char *t = jpatchercontroller_commandname(gensym(command));
        std::string out = t ? t : "";
        sysmem_freeptr(t);
        return out;
    }

    _jpatchercontroller *c_ = nullptr;
};

// ------------------------------------------------------------ text entry

TEST_F(UndoAttr, RetypingAnObjectBoxIntoAnotherClassUndoesToTheOldObjectWithItsCords)
{
    chain();
    const std::string before = saved();
    const std::string boxes_before = boxes_saved();
    const Strings cords_at_start = cords();
    // Kept as a string because the identifier is the one thing that survives the retyping. The box
    // is made anew, so it is looked up by this name each time instead of keeping a pointer.
    const std::string old_id = id("print a");
    atom b = S(old_id.c_str());
    // Comes before entertext in each successful entry here: the entry is begun on the box and then
    // finished with its new text.
    ASSERT_EQ(jpatchercontroller_beginentertext(c_, &b), 0);
    ASSERT_EQ(jpatchercontroller_entertext(c_, &b, 0, "t b b b"), 0);
    _jbox *now = box(old_id.c_str());
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(text(now), "t b b b");
    // Asks the object inside the box, since the text alone would not prove that another class had
    // been made.
    EXPECT_NE(object_classname(jbox_getobject(now))->name, std::string("print"));
    EXPECT_EQ(jpatcher_getlinecount(patcher_), 2) << "the cords reach the new object";
    EXPECT_EQ(commands(), 1);
    EXPECT_EQ(std::string(jpatchercontroller_topundoname(c_)), localized("typing"));
    const std::string after = saved();
    ASSERT_NE(after, before);

    ASSERT_TRUE(undo());
    // The cords of the re-made box come back to their places in the cord
    // list: the file is as it was, byte for byte.
    EXPECT_EQ(boxes_saved(), boxes_before) << "the old object in its place";
    EXPECT_EQ(cords(), cords_at_start);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(object_classname(jbox_getobject(box(old_id.c_str())))->name, std::string("print"));
    ASSERT_TRUE(redo());
    EXPECT_EQ(saved(), after);

    // Through a dictionary, as the crash-recovery log replays it.
    ASSERT_TRUE(undo());
    // Done while the step is on the redo side, so the redo that follows has to re-make the box
    // from what was written to the dictionary.
    round_trip();
    ASSERT_TRUE(redo());
    EXPECT_EQ(saved(), after);
    ASSERT_TRUE(undo());
    EXPECT_EQ(boxes_saved(), boxes_before);
    EXPECT_EQ(cords(), cords_at_start);
    EXPECT_EQ(saved(), before);
}

TEST_F(UndoAttr, NewTextOfABoxThatStaysUndoesTextAndBothRectangles)
{
    _jbox *b = look(R"({"text": "hi", "patching_rect": [10, 10, 30, 20],
                        "presentation": 1, "presentation_rect": [50, 60, 30, 20]})");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->b_textfield, nullptr);
    jbox_settext(b, "hi");
    // Measured after the text is set. Both rectangles are kept because the longer text widens the
    // box in the patching view and in the presentation.
    const _jrect p0 = rect(b, "patching_rect"), q0 = rect(b, "presentation_rect");
    atom a = O(b);
    ASSERT_EQ(jpatchercontroller_beginentertext(c_, &a), 0);
    // Set back so that the checks below can only pass if this very entry sent "enter" inside a
    // context.
    s_enter_class = s_enter_variant = -1;
    ASSERT_EQ(jpatchercontroller_entertext(c_, &a, 1, "a text much longer than the box"), 0);
    EXPECT_EQ(s_enter_class, EVENTCONTEXT_CLASS_UI);
    EXPECT_EQ(s_enter_variant, EVENTCONTEXT_VARIANT_ENTERTEXT);
    EXPECT_EQ(eventcontext_get(), nullptr) << "the context ends with the entry";
    EXPECT_EQ(text(b), "a text much longer than the box");
    const _jrect p1 = rect(b, "patching_rect"), q1 = rect(b, "presentation_rect");
    EXPECT_GT(p1.width, p0.width) << "fitted to its text";
    EXPECT_GT(q1.width, q0.width);
    ASSERT_EQ(commands(), 1);

    // The first pass walks the step as recorded. It ends by writing the stacks out and reading
    // them back, so the second pass repeats the same checks on the restored step.
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(undo());
        EXPECT_EQ(text(b), "hi");
        EXPECT_EQ(rect(b, "patching_rect").width, p0.width);
        EXPECT_EQ(rect(b, "presentation_rect").width, q0.width);
        EXPECT_EQ(rect(b, "presentation_rect").x, q0.x);
        ASSERT_TRUE(redo());
        EXPECT_EQ(text(b), "a text much longer than the box");
        EXPECT_EQ(rect(b, "patching_rect").width, p1.width);
        EXPECT_EQ(rect(b, "presentation_rect").width, q1.width);
        // Read back from a dictionary the text is a symbol.
        round_trip();
    }
}

TEST_F(UndoAttr, TextEntryRefusesWhatItCannotFind)
{
    chain();
    // The fixture's plain box has no text field, which is the refusal tested with savetext below.
    _jbox *plain = make(R"({"patching_rect": [300, 10, 20, 20]})");
    ASSERT_NE(plain, nullptr);
    atom missing = S("obj-99");
    atom one = S("obj-1");
    atom notext = O(plain);
    EXPECT_EQ(jpatchercontroller_beginentertext(c_, &missing), -1);
    EXPECT_EQ(jpatchercontroller_entertext(c_, &missing, 0, "x"), -1);
    EXPECT_EQ(jpatchercontroller_entertext(nullptr, &one, 0, "x"), -1);
    EXPECT_EQ(jpatchercontroller_entertext(c_, nullptr, 0, "x"), -1);
    EXPECT_EQ(send("entertext", {S("obj-1")}), -1);
    EXPECT_EQ(send("entertext", {S("obj-99"), L(0), S("x")}), -1);
    // The refused calls above add nothing. One savetext here succeeds, so the transaction does
    // have something in it, and cancelling must drop that and leave no step.
    jpatchercontroller_begintransaction(c_, "t");
    EXPECT_EQ(jpatchercontroller_savetext(c_, nullptr, 0, &notext), -1) << "no text field";
    EXPECT_EQ(jpatchercontroller_savetext(c_, nullptr, 0, &one), 0);
    jpatchercontroller_canceltransaction(c_, 0);
    EXPECT_EQ(commands(), 0);
}

// ------------------------------------------------------------ attributes

TEST_F(UndoAttr, TenColourChangesInOneTransactionUndoToTheColourBeforeTheFirst)
{
    chain();
    const std::string target = id("print a");
    object *b = &box(target.c_str())->b_ob;
    const std::vector<double> first = values(b, "textcolor");
    ASSERT_EQ(first.size(), 4u);
    atom one = S(target.c_str());
    // The ten changes share one transaction. The step keeps the value before the first change and
    // the value after the last one: red goes from 0.1 to 1.0 in the loop, undo gives back the
    // first colour and redo gives 1.0, not a value between.
    jpatchercontroller_begintransaction(c_, "colour drag");
    for (int step = 1; step <= 10; step++) {
        std::vector<atom> rgba{F(step / 10.0), F(0.2), F(0.3), F(1)};
        ASSERT_EQ(jpatchercontroller_setattr(c_, 1, &one, gensym("textcolor"), -1, 4,
                                             rgba.data()),
                  0);
    }
    jpatchercontroller_endtransaction(c_);
    ASSERT_EQ(commands(), 1);
    EXPECT_EQ(setattrs(top()->c_do), Strings{"textcolor"}) << "one after value";
    EXPECT_EQ(setattrs(top()->c_undo), Strings{"textcolor"}) << "one before value";
    ASSERT_TRUE(undo());
    EXPECT_EQ(values(b, "textcolor"), first);
    ASSERT_TRUE(redo());
    EXPECT_DOUBLE_EQ(values(b, "textcolor")[0], 1.0);
}

struct ShowHideCase {
    const char *selector;
    const char *attr;
    long before;
    long after;
};

TEST_F(UndoAttr, EachShowHideClickAndPresentationMessageIsOneStepOverAllItsBoxes)
{
    const ShowHideCase cases[] = {
        {"hide", "hidden", 0, 1},
        {"show", "hidden", 1, 0},
        {"ignoreclick", "ignoreclick", 0, 1},
        {"respondtoclick", "ignoreclick", 1, 0},
        {"addtopresentation", "presentation", 0, 1},
        {"removefrompresentation", "presentation", 1, 0},
    };
    chain();
    const char *ids[] = {"obj-1", "obj-2", "obj-3"};
    for (const ShowHideCase &k : cases) {
        SCOPED_TRACE(k.selector);
        // Set directly on the box and not through the controller, so this adds no step. The count
        // is taken after it.
        for (const char *id : ids)
            object_attr_setlong(&box(id)->b_ob, gensym(k.attr), k.before);
        const long n = commands();
        ASSERT_EQ(send(k.selector, {S("obj-1"), S("obj-2"), S("obj-3")}), 0);
        ASSERT_EQ(commands(), n + 1);
        EXPECT_EQ(std::string(jpatchercontroller_topundoname(c_)), command_name(k.selector));
        // One "setattr" for each of the three boxes, all in a single step, so one undo turns all
        // three back.
        EXPECT_EQ(setattrs(top()->c_do), Strings(3, k.attr)) << "three pairs";
        EXPECT_EQ(setattrs(top()->c_undo), Strings(3, k.attr));
        for (const char *id : ids)
            EXPECT_EQ(object_attr_getlong(&box(id)->b_ob, gensym(k.attr)), k.after);
        ASSERT_TRUE(undo());
        for (const char *id : ids)
            EXPECT_EQ(object_attr_getlong(&box(id)->b_ob, gensym(k.attr)), k.before);
        ASSERT_TRUE(redo());
        for (const char *id : ids)
            EXPECT_EQ(object_attr_getlong(&box(id)->b_ob, gensym(k.attr)), k.after);
    }
}

TEST_F(UndoAttr, PatcherAttributeChangesUndoAndCoalesceInsideOneTransaction)
{
    object *p = &patcher_->p_ob;
    const std::vector<double> before = values(p, "gridsize");
    ASSERT_EQ(before.size(), 2u);
    // Two values, the spacing in each direction. The message form used further down gives the
    // count of values before the values themselves.
    std::vector<atom> eight{F(8), F(8)};
    ASSERT_EQ(jpatchercontroller_setpatcherattr(c_, gensym("gridsize"), 2, eight.data()), 0);
    ASSERT_EQ(commands(), 1);
    EXPECT_EQ(std::string(jpatchercontroller_topundoname(c_)), localized("patcherattrchange"));
    EXPECT_EQ(values(p, "gridsize"), (std::vector<double>{8, 8}));
    ASSERT_TRUE(undo());
    EXPECT_EQ(values(p, "gridsize"), before);
    ASSERT_TRUE(redo());
    EXPECT_EQ(values(p, "gridsize"), (std::vector<double>{8, 8}));

    // A drag: one pair, undoing to the value before the first step.
    jpatchercontroller_begintransaction(c_, "drag");
    // Three changes in one transaction, from 8 to 9, 10 and 11. The single undo must lead to 8 and
    // not to 10.
    for (double v : {9.0, 10.0, 11.0})
        send("setpatcherattr", {S("gridsize"), L(2), F(v), F(v)});
    jpatchercontroller_endtransaction(c_);
    ASSERT_EQ(commands(), 2);
    EXPECT_EQ(linklist_getsize(top()->c_do), 1);
    EXPECT_EQ(linklist_getsize(top()->c_undo), 1);
    ASSERT_TRUE(undo());
    EXPECT_EQ(values(p, "gridsize"), (std::vector<double>{8, 8}));

    // The first call lacks the count and the values, the second has a number where the attribute's
    // name belongs.
    EXPECT_EQ(send("setpatcherattr", {S("gridsize")}), -1);
    EXPECT_EQ(send("setpatcherattr", {L(1), L(1)}), -1);
}

TEST_F(UndoAttr, ADictionaryOfValuesSetsTheAttributesNamedByAttributeAndKey)
{
    _jbox *b = look(R"({"patching_rect": [10, 10, 30, 20]})");
    ASSERT_NE(b, nullptr);
    _dictionary *d = btest::parse(R"({"a": [1, 2], "b": 4})");
    ASSERT_NE(d, nullptr);
    _dictionary *named = btest::parse(R"({"shade": 9, "tint": [0.1, 0.2]})");
    ASSERT_NE(named, nullptr);
    atom a = O(b);
    // "look_a" and "look_b" name no attribute of the box: nothing to undo.
    jpatchercontroller_begintransaction(c_, "dict");
    // The attribute's name is made of the given name, an underscore and the key, so "look" and "a"
    // ask for "look_a". Names the box lacks are passed over, the answer is still 0, and the
    // transaction leaves no step.
    EXPECT_EQ(jpatchercontroller_dictionary_setattr(c_, gensym("look"),
                                                    reinterpret_cast<object *>(d), -1, 1, &a),
              0);
    jpatchercontroller_endtransaction(c_);
    EXPECT_EQ(commands(), 0);
    object_free(d);
    // Adds the two attributes to this one box, both starting at 0. With the name "x", the keys
    // "shade" and "tint" now reach them and not the class's own attributes of those names.
    object_addattr_parse(&b->b_ob, "x_shade", gensym("long"), 0, "0");
    object_addattr_parse(&b->b_ob, "x_tint", gensym("float64"), 0, "0 0");
    jpatchercontroller_begintransaction(c_, "dict");
    EXPECT_EQ(jpatchercontroller_dictionary_setattr(c_, gensym("x"),
                                                    reinterpret_cast<object *>(named), -1, 1, &a),
              0);
    jpatchercontroller_endtransaction(c_);
    // The values have been taken over by now, so the test may free its dictionary before it undoes
    // the change.
    object_free(named);
    EXPECT_EQ(values(&b->b_ob, "x_shade"), (std::vector<double>{9}));
    EXPECT_EQ(values(&b->b_ob, "x_tint"), (std::vector<double>{0.1, 0.2}));
    ASSERT_EQ(commands(), 1);
    ASSERT_TRUE(undo());
    EXPECT_EQ(values(&b->b_ob, "x_shade"), (std::vector<double>{0}));
    EXPECT_EQ(values(&b->b_ob, "x_tint"), (std::vector<double>{0, 0}));
}

// ------------------------------------------------------------ defaults

struct QueryCase {
    const char *attr;
    long hasdefault;
    long appearance;
    long jboxattr;
};

TEST_F(UndoAttr, AttributeQueriesReadTheAttributesOwnAttributes)
{
    _jbox *b = look(R"({"patching_rect": [10, 10, 30, 20]})");
    ASSERT_NE(b, nullptr);
    const QueryCase cases[] = {
        {"shade", 1, 1, 0},  // default and appearance default
        {"plain", 1, 0, 0},  // default only
        {"legacy", 1, 1, 0}, // default name only
        {"bare", 0, 0, 0},   // none
        {"hidden", 1, 0, 1}, // a box attribute with a default
        {"patching_rect", 0, 0, 1},
        {"nosuch", 0, 0, 0},
    };
    for (const QueryCase &k : cases) {
        SCOPED_TRACE(k.attr);
        EXPECT_EQ(object_attr_hasdefault(&b->b_ob, gensym(k.attr)), k.hasdefault);
        EXPECT_EQ(object_attr_appearancedefault(&b->b_ob, gensym(k.attr)), k.appearance);
        EXPECT_EQ(object_attr_jboxattr(&b->b_ob, gensym(k.attr)), k.jboxattr);
    }
    // A null object or a null name is answered with 0, as is an attribute that does not exist.
    EXPECT_EQ(object_attr_hasdefault(nullptr, gensym("shade")), 0);
    EXPECT_EQ(object_attr_appearancedefault(&b->b_ob, nullptr), 0);
    EXPECT_EQ(object_attr_jboxattr(nullptr, gensym("hidden")), 0);
}

TEST_F(UndoAttr, SettingDefaultsResetsAppearanceAttributesOnlyAndUndoes)
{
    _jbox *b = look(R"({"patching_rect": [10, 10, 30, 20]})");
    ASSERT_NE(b, nullptr);
    object *o = &b->b_ob;
    atom a = O(b);

    // Already at its defaults: nothing recorded but style attributes.
    posts_->clear();
    ASSERT_EQ(jpatchercontroller_setdefaults(c_, 1, &a), 0);
    if (commands() > 0) {
        for (const std::string &name : setattrs(top()->c_do)) {
            EXPECT_TRUE(name == "style" || name == "parentstyle" ||
                        object_attr_isstyleattr(o, gensym(name.c_str())))
                << name;
        }
    }
    bool warned = false;
    for (const std::string &t : posts_->texts())
        warned = warned ||
                 t == "kivundolook: legacy attr uses defaultname, no longer supported";
    EXPECT_TRUE(warned) << "an attribute with only a default name is reported";

    // Moves five attributes away from their defaults directly, without steps. The reset may bring
    // back "shade" and "tint" only: "plain" has no appearance default, "legacy" has no default
    // value and "hidden" belongs to the box itself.
    object_attr_setlong(o, gensym("shade"), 9);
    object_attr_setdouble_array(o, gensym("tint"), 2, std::vector<double>{0.5, 0.9}.data());
    object_attr_setlong(o, gensym("plain"), 1);
    object_attr_setlong(o, gensym("legacy"), 5);
    object_attr_setlong(o, gensym("hidden"), 1);
    // Taken again here because the first reset may have left a step of style attributes.
    const long n = commands();
    ASSERT_EQ(jpatchercontroller_setdefaults(c_, 1, &a), 0);
    ASSERT_EQ(commands(), n + 1);
    EXPECT_EQ(std::string(jpatchercontroller_topundoname(c_)), command_name("setdefaults"));
    EXPECT_EQ(values(o, "shade"), (std::vector<double>{3}));
    EXPECT_EQ(values(o, "tint"), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(values(o, "plain"), (std::vector<double>{1})) << "no appearance default";
    EXPECT_EQ(values(o, "legacy"), (std::vector<double>{5})) << "left unchanged";
    EXPECT_EQ(values(o, "hidden"), (std::vector<double>{1})) << "a box attribute";
    ASSERT_TRUE(undo());
    EXPECT_EQ(values(o, "shade"), (std::vector<double>{9}));
    EXPECT_EQ(values(o, "tint"), (std::vector<double>{0.5, 0.9}));
    ASSERT_TRUE(redo());
    EXPECT_EQ(values(o, "shade"), (std::vector<double>{3}));
}

// An object box's own text colour (a four-value style attribute) goes back
// to following the style; undo gives the own colour back, own again.
TEST_F(UndoAttr, SettingDefaultsMakesAnOwnColourFollowTheStyleAgain)
{
    chain();
    object *o = &box(id("print a"))->b_ob;
    atom a = O(o);
    symbol *textcolor = gensym("textcolor");
    ASSERT_TRUE(object_attr_isstyleattr(o, textcolor));
    // A 1 means that the value comes from the style, a 0 that the box has its own. The test
    // follows this flag as well as the colour, as two equal colours could still differ in where
    // they come from.
    ASSERT_EQ(object_attr_getinherited(o, textcolor), 1);
    const std::vector<double> styled = values(o, "textcolor");
    ASSERT_EQ(styled.size(), 4u);
    atom red[4] = {F(0.9), F(0.1), F(0.1), F(1)};
    jpatchercontroller_setattr(c_, 1, &a, textcolor, 0, 4, red);
    const std::vector<double> own{0.9, 0.1, 0.1, 1};
    ASSERT_EQ(values(o, "textcolor"), own);
    ASSERT_EQ(object_attr_getinherited(o, textcolor), 0);
    // An own colour is saved, a followed one is not.
    auto saves_colour = [&] { return dictionary_hasentry(save(box(id("print a"))), textcolor) != 0; };
    EXPECT_TRUE(saves_colour());
    const long n = commands();

    ASSERT_EQ(jpatchercontroller_setdefaults(c_, 1, &a), 0);
    ASSERT_EQ(commands(), n + 1);
    EXPECT_EQ(values(o, "textcolor"), styled);
    EXPECT_EQ(object_attr_getinherited(o, textcolor), 1);
    EXPECT_FALSE(saves_colour());
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(undo());
        EXPECT_EQ(values(o, "textcolor"), own);
        EXPECT_EQ(object_attr_getinherited(o, textcolor), 0);
        EXPECT_TRUE(saves_colour());
        ASSERT_TRUE(redo());
        EXPECT_EQ(values(o, "textcolor"), styled);
        EXPECT_EQ(object_attr_getinherited(o, textcolor), 1);
        EXPECT_FALSE(saves_colour());
    }
}

TEST_F(UndoAttr, AnImprintedFileLoadsResetWhenThePreferenceIsOnAndAsSavedWhenOff)
{
    const char *file = R"({"imprint": 1, "boxes": [{"box": {"kivclass": "kivundolook",
        "id": "obj-1", "patching_rect": [10, 10, 30, 20], "shade": 9}}], "lines": []})";
    // The preference is global to the process, so its value is kept and put back at the end for
    // the tests that follow.
    const char was = g_kiv_imprint_setdefaults;
    // The same file is loaded twice. With the preference on, the saved shade 9 is reset to 3 in
    // one step that can be undone back to 9. With it off, 9 stays, there is no step, and the
    // patcher counts as unchanged.
    for (char pref : {1, 0}) {
        SCOPED_TRACE(int(pref));
        g_kiv_imprint_setdefaults = pref;
        _dictionary *d = btest::parse(file);
        ASSERT_NE(d, nullptr);
        atom da = O(d);
        auto *p = keep(static_cast<_jpatcher *>(
            object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &da)));
        // The patcher has read its content by now, so the dictionary can go.
        object_free(d);
        ASSERT_NE(p, nullptr);
        _jbox *b = jpatcher_getboxfromid(p, gensym("obj-1"));
        ASSERT_NE(b, nullptr);
        _jpatchercontroller *c = jpatcher_getcontroller(p);
        const long shade = object_attr_getlong(&b->b_ob, gensym("shade"));
        const long steps = long(linklist_getsize(c->c_manager->m_undo));
        if (pref) {
            EXPECT_EQ(shade, 3);
            EXPECT_EQ(steps, 1);
            EXPECT_NE(jpatcher_gettopserial(p), p->p_savedserial) << "opens changed";
            ASSERT_EQ(jpatchercontroller_undo(c), 0);
            EXPECT_EQ(object_attr_getlong(&b->b_ob, gensym("shade")), 9);
        } else {
            EXPECT_EQ(shade, 9);
            EXPECT_EQ(steps, 0);
            EXPECT_EQ(jpatcher_gettopserial(p), p->p_savedserial);
        }
    }
    g_kiv_imprint_setdefaults = was;
}

// ------------------------------------------------------------ parameters

class UndoParam : public UndoAttr {
protected:
    void SetUp() override
    {
        // The base comes first, as it registers the class the parameter is made from. TearDown
        // runs the other way round.
        UndoAttr::SetUp();
        make_param();
    }
    void TearDown() override
    {
        free_param();
        UndoAttr::TearDown();
    }
    std::vector<double> range() { return values(&s_param->ob, "range"); }
};

TEST_F(UndoParam, AnAttributeGoingFromTwoValuesToOneUndoesToTwo)
{
    // The arguments are the parameter, its attribute, the number of values and the values. A count
    // of 1 shortens the range from 0 127 to 5, and undo must bring back both values.
    ASSERT_EQ(send("setparameterattr", {S("gain"), S("range"), L(1), L(5)}), 0);
    EXPECT_EQ(range(), (std::vector<double>{5}));
    ASSERT_EQ(commands(), 1);
    EXPECT_EQ(std::string(jpatchercontroller_topundoname(c_)), localized("parameterattrchange"));
    ASSERT_TRUE(undo());
    EXPECT_EQ(range(), (std::vector<double>{0, 127}));
    ASSERT_TRUE(redo());
    EXPECT_EQ(range(), (std::vector<double>{5}));

    // A drag in one transaction keeps one pair.
    jpatchercontroller_begintransaction(c_, "drag");
    for (long v : {6, 7, 8}) {
        // The steps are 6 12, 7 14 and 8 16. Redo must give the last pair, and undo the single 5
        // from before the drag.
        atom two[2] = {L(v), L(v * 2)};
        EXPECT_EQ(jpatchercontroller_setparameterattr(c_, gensym("gain"), gensym("range"), 2, two),
                  0);
    }
    jpatchercontroller_endtransaction(c_);
    ASSERT_EQ(commands(), 2);
    EXPECT_EQ(linklist_getsize(top()->c_do), 1);
    EXPECT_EQ(linklist_getsize(top()->c_undo), 1);
    ASSERT_TRUE(undo());
    EXPECT_EQ(range(), (std::vector<double>{5}));
    ASSERT_TRUE(redo());
    EXPECT_EQ(range(), (std::vector<double>{8, 16}));

    EXPECT_EQ(send("setparameterattr", {S("gain"), S("range")}), -1);
    EXPECT_EQ(send("setparameterattr", {S("volume"), S("range"), L(1), L(1)}), -1);
    // Takes away the way to find any parameter. The same message with a known name is now refused,
    // and TearDown may clear the finder a second time.
    object_parameter_set_param_finder(nullptr);
    EXPECT_EQ(send("setparameterattr", {S("gain"), S("range"), L(1), L(1)}), -1)
        << "no parameter can be found without the parameter subsystem";
    EXPECT_EQ(commands(), 2);
}

// ------------------------------------------------------------ snapshots

class UndoSnapshot : public UndoAttr {
protected:
    void SetUp() override
    {
        UndoAttr::SetUp();
        s_snapshots = reinterpret_cast<Snapshots *>(object_alloc(s_snapshots_class));
        // Made here because object_alloc does not construct them. TearDown deletes them before it
        // frees the object.
        s_snapshots->containers = new std::vector<_dictionary *>;
        s_snapshots->files = new std::map<std::string, std::string>;
        // Two embedded snapshots with a file snapshot between them. The container of s2 has no
        // payload, which is in the file map instead.
        for (const char *json : {R"({"ID": "s1", "name": "one", "embed": 1, "snapshot": {"v": 1}})",
                                 R"({"ID": "s2", "name": "two", "embed": 0})",
                                 R"({"ID": "s3", "name": "three", "embed": 1, "snapshot": {"v": 3}})"})
            s_snapshots->containers->push_back(btest::parse(json));
        // The payload is parsed and written out again so that its text has the same form as the
        // one snap_insert writes. A restored file can then be compared as a string.
        _dictionary *payload = btest::parse(R"({"v": 2})");
        (*s_snapshots->files)["s2"] = btest::to_json(payload);
        object_free(payload);
        jpatchercontroller_setsnapshotreader(read_payload);
        b_ = look(R"({"patching_rect": [10, 10, 30, 20]})");
        ASSERT_NE(b_, nullptr);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse. The reader goes first because it uses the list, and the list's
        // pointer is null before the base tears down, so a look box asked for its list then
        // answers that it has none.
        jpatchercontroller_setsnapshotreader(nullptr);
        for (_dictionary *d : *s_snapshots->containers)
            object_free(d);
        delete s_snapshots->containers;
        delete s_snapshots->files;
        object_free(&s_snapshots->ob);
        s_snapshots = nullptr;
        UndoAttr::TearDown();
    }
    // The list as "ID:name" rows, then the files as "ID=payload".
    std::string state()
    {
        std::string out;
        for (_dictionary *d : *s_snapshots->containers) {
            symbol *name = nullptr;
            dictionary_getsym(d, gensym("name"), &name);
            out += std::string(id_of(d)->name) + ":" + (name ? name->name : "") + " ";
        }
        for (const auto &[id, payload] : *s_snapshots->files)
            out += id + "=" + payload + " ";
        return out;
    }

public:
    // Keeps the parsed dictionary until the fixture ends, because the list stores clones and does
    // not take this one over. It is public so that the edit functions can reach it through a
    // fixture pointer.
    _dictionary *container(const char *json)
    {
        dicts_.push_back(btest::parse(json));
        return dicts_.back();
    }
    void TearDownDicts()
    {
        for (_dictionary *d : dicts_)
            object_free(d);
        dicts_.clear();
    }
    // The dictionaries are released here rather than in TearDown, so they last until the whole
    // teardown of the test is over.
    ~UndoSnapshot() override { TearDownDicts(); }

protected:
    _jbox *b_ = nullptr;
    std::vector<_dictionary *> dicts_;
};

struct SnapshotCase {
    const char *name;
    std::function<long(_jpatchercontroller *, _jbox *, UndoSnapshot *)> edit;
    const char *key; // the transaction's name, a key of "transactions"
};

TEST_F(UndoSnapshot, EachEditIsOneStepOfItsOwnCategoryUndoneAndRedone)
{
    // The cases build on one another, so their order matters. From s1 s2 s3, adding at 1 gives s1
    // s4 s2 s3, replacing gives s1 s4 s2 s5, and moving s1 to 2 gives s4 s2 s1 s5. The renaming
    // keeps the order, and s5 is then deleted at 3.
    const SnapshotCase cases[] = {
        {"add",
         [](_jpatchercontroller *c, _jbox *b, UndoSnapshot *t) {
             return jpatchercontroller_addsnapshot(
                 c, b, t->container(R"({"ID": "s4", "name": "four", "embed": 1, "snapshot": {"v": 4}})"), 1);
         },
         "snapshot"},
        {"replace",
         [](_jpatchercontroller *c, _jbox *b, UndoSnapshot *t) {
             return jpatchercontroller_replacesnapshot(
                 c, b, gensym("s3"),
                 t->container(R"({"ID": "s5", "name": "five", "embed": 1, "snapshot": {"v": 5}})"));
         },
         "snapshot"},
        {"move",
         [](_jpatchercontroller *c, _jbox *b, UndoSnapshot *) {
             return jpatchercontroller_movesnapshot(c, b, gensym("s1"), 2);
         },
         "movesnapshot"},
        {"rename",
         [](_jpatchercontroller *c, _jbox *b, UndoSnapshot *) {
             // Takes the old name as well as the new one, so undo has a name to put back.
             return jpatchercontroller_namesnapshot(c, b, gensym("s2"), gensym("two"),
                                                    gensym("deux"));
         },
         "namesnapshot"},
        {"delete",
         [](_jpatchercontroller *c, _jbox *b, UndoSnapshot *) {
             // The list is s4 s2 s1 s5 by now.
             return jpatchercontroller_deletesnapshot(c, b, gensym("s5"), 3);
         },
         "deletesnapshot"},
    };
    for (const SnapshotCase &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string before = state();
        const long n = commands();
        ASSERT_EQ(k.edit(c_, b_, this), 0);
        const std::string after = state();
        EXPECT_NE(after, before);
        ASSERT_EQ(commands(), n + 1);
        EXPECT_EQ(std::string(jpatchercontroller_topundoname(c_)), localized(k.key));
        EXPECT_EQ(jpatchercontroller_topundocategory(c_), gensym("snapshotlist"));
        ASSERT_TRUE(undo());
        EXPECT_EQ(state(), before);
        EXPECT_EQ(jpatchercontroller_topredocategory(c_), gensym("snapshotlist"));
        // Leaves the list as the edit made it, which is the state the next case starts from.
        ASSERT_TRUE(redo());
        EXPECT_EQ(state(), after);
    }
    EXPECT_EQ(localized("movesnapshot"), "Move Snapshot");
    EXPECT_EQ(localized("namesnapshot"), "Rename Snapshot");
}

TEST_F(UndoSnapshot, UndoingTheDeletionOfAFileSnapshotBringsItsFileBack)
{
    const std::string before = state();
    // The container of s2 has no payload of its own and the deletion removes its file. The payload
    // therefore has to be read into the recorded step beforehand, through the reader, for undo to
    // write the file again.
    ASSERT_EQ(jpatchercontroller_deletesnapshot(c_, b_, gensym("s2"), 1), 0);
    EXPECT_EQ(s_snapshots->files->count("s2"), 0u) << "deleted with its file";
    ASSERT_TRUE(undo());
    EXPECT_EQ(state(), before) << "the same container at the same place, and its file";
    ASSERT_TRUE(redo());
    EXPECT_EQ(s_snapshots->files->count("s2"), 0u);
}

TEST_F(UndoSnapshot, AutosaveIsAnAttributeStepAndAFailedEditLeavesNoStep)
{
    ASSERT_EQ(jpatchercontroller_autosavesnapshot(c_, b_, 1), 0);
    EXPECT_EQ(object_attr_getlong(&b_->b_ob, gensym("autosavesnapshot")), 1);
    ASSERT_EQ(commands(), 1);
    EXPECT_EQ(jpatchercontroller_topundocategory(c_), gensym("snapshotlist"));
    EXPECT_EQ(std::string(jpatchercontroller_topundoname(c_)), localized("autosavesnapshot"));
    ASSERT_TRUE(undo());
    EXPECT_EQ(object_attr_getlong(&b_->b_ob, gensym("autosavesnapshot")), 0);
    ASSERT_TRUE(redo());
    EXPECT_EQ(object_attr_getlong(&b_->b_ob, gensym("autosavesnapshot")), 1);

    const std::string before = state();
    // Refused edits: an identifier that is not in the list, and then an index of 7 in a list of
    // three. Neither may leave an empty step behind.
    EXPECT_NE(jpatchercontroller_deletesnapshot(c_, b_, gensym("s9"), 0), 0) << "no such snapshot";
    EXPECT_NE(jpatchercontroller_movesnapshot(c_, b_, gensym("s1"), 7), 0) << "beyond the list";
    EXPECT_EQ(commands(), 1) << "a refused edit pushes nothing";
    EXPECT_EQ(state(), before);

    // A box without a snapshot list: nothing happens, and the answer is 0.
    chain();
    EXPECT_EQ(send("deletesnapshot", {S(id("t b b")), S("s1"), L(0)}), 0);
    EXPECT_EQ(send("movesnapshot", {S("obj-99"), S("s1"), L(0)}), 0);
    EXPECT_EQ(commands(), 1);
    EXPECT_EQ(state(), before);
}

// ------------------------------------------------------------ everywhere

// One patcher with object boxes and cords, a text box with a snapshot
// list, and a parameter: every edit is one step that undo and redo walk.
class UndoEverywhere : public UndoSnapshot {
protected:
    void SetUp() override
    {
        // The text box exists before the three object boxes are added, so their identifiers are
        // not the ones the simpler tests use. The cases below look them up by the text they show.
        UndoSnapshot::SetUp();
        make_param();
        chain();
    }
    void TearDown() override
    {
        free_param();
        UndoSnapshot::TearDown();
    }
    // Everything an edit may change: the patcher as saved, the text box's
    // text and look, the snapshots and the parameter.
    std::string everything()
    {
        // Adds the look, the snapshots and the parameter to the saved patcher, as some of the
        // edits would not be certain to show in the saved form alone. The parts are joined into
        // one string so that one comparison covers them.
        std::string out = saved() + "|" + text(b_) + "|" + state() + "|";
        for (const char *attr : {"shade", "tint", "hidden", "autosavesnapshot"})
            for (double v : values(&b_->b_ob, attr))
                out += std::to_string(v) + " ";
        for (double v : values(&s_param->ob, "range"))
            out += std::to_string(v) + " ";
        return out;
    }

public:
    // These three pass on protected members of the fixture, for the edit functions that hold just
    // a pointer to it.
    _jbox *look_box() { return b_; }
    long message(const char *selector, std::vector<atom> av) { return send(selector, av); }
    _jpatcher *patcher() { return patcher_; }
};

struct EverywhereCase {
    const char *name;
    std::function<void(_jpatchercontroller *, UndoEverywhere *)> edit;
};

TEST_F(UndoEverywhere, EveryEditUndoesToTheStateBeforeAndRedoesToTheStateAfterInOneStep)
{
    using T = UndoEverywhere;
    auto box_atom = [](T *t) { return O(t->look_box()); };
    // The cases run on one patcher and each starts from what the one before left. "print z" is
    // made before it is removed, "print b" is used before it is retyped, and "print a" is replaced
    // last. Each edit must change something, so a case that is moved or taken out can break a
    // later one.
    const EverywhereCase cases[] = {
        {"setboxrect",
         [](_jpatchercontroller *c, T *t) {
             atom b = S(t->id("t b b"));
             // Moves "t b b" to x 40 while "print b" stays at 10. The later alignment needs this,
             // since both start at x 10 and aligning them would then change nothing.
             _jrect r{40, 50, 60, 22};
             jpatchercontroller_setboxrect(c, 1, &b, gensym("patching_rect"), &r);
         }},
        {"bringtofront", [](_jpatchercontroller *, T *t) { t->message("bringtofront", {S(t->id("t b b"))}); }},
        {"cord route",
         [](_jpatchercontroller *, T *t) {
             _jpatcher *p = t->patcher();
             _jbox *src = jpatcher_getboxfromid(p, gensym(t->id("t b b")));
             _jbox *dst = jpatcher_getboxfromid(p, gensym(t->id("print a")));
             t->message("route", {O(jpatcher_getpatchline(p, src, 0, dst, 0))});
         }},
        {"newobjects",
         [](_jpatchercontroller *c, T *) {
             _dictionary *d = btest::parse(
                 R"({"box": {"kivclass": "newobj", "text": "print z", "patching_rect": [200, 200, 50, 22]}})");
             atom a = O(d);
             jpatchercontroller_newobjects(c, 0, 1, &a);
             object_free(d);
         }},
        {"removeobjects", [](_jpatchercontroller *, T *t) { t->message("removeobjects", {S(t->id("print z"))}); }},
        {"connect",
         [](_jpatchercontroller *c, T *t) {
             _jpatcher *p = t->patcher();
             jpatchercontroller_connectobjects(c, jpatcher_getboxfromid(p, gensym(t->id("t b b"))),
                                               0,
                                               jpatcher_getboxfromid(p, gensym(t->id("print b"))),
                                               0, nullptr);
         }},
        {"removelines",
         [](_jpatchercontroller *, T *t) {
             // The cord at the head of the list is the newest. The next case takes the one at the
             // tail, so undo has to put a cord back at either end for the saved text to match.
             t->message("removelines", {O(t->patcher()->p_lines->head->thing)});
         }},
        {"removelines of the oldest cord",
         [](_jpatchercontroller *, T *t) {
             t->message("removelines", {O(t->patcher()->p_lines->tail->thing)});
         }},
        {"alignboxes_specific",
         [](_jpatchercontroller *, T *t) {
             t->message("alignboxes_specific", {S("patching_rect"), S("align_left"),
                                                S(t->id("t b b")), S(t->id("print b"))});
         }},
        {"dictionary_setattr",
         [](_jpatchercontroller *c, T *t) {
             // With the name "patching" the key "rect" becomes "patching_rect", so this moves the
             // box.
             _dictionary *d = btest::parse(R"({"rect": [120, 130, 60, 22]})");
             atom b = S(t->id("print a"));
             jpatchercontroller_begintransaction(c, "dict");
             jpatchercontroller_dictionary_setattr(c, gensym("patching"),
                                                   reinterpret_cast<object *>(d), -1, 1, &b);
             jpatchercontroller_endtransaction(c);
             object_free(d);
         }},
        {"setattr",
         [](_jpatchercontroller *c, T *t) {
             atom b = S(t->id("print a"));
             atom rgba[4] = {F(0.9), F(0.1), F(0.1), F(1)};
             jpatchercontroller_setattr(c, 1, &b, gensym("textcolor"), -1, 4, rgba);
         }},
        {"hide", [](_jpatchercontroller *, T *t) { t->message("hide", {S(t->id("t b b")), S(t->id("print a"))}); }},
        {"addtopresentation",
         [](_jpatchercontroller *, T *t) { t->message("addtopresentation", {S(t->id("print b"))}); }},
        {"setpatcherattr",
         [](_jpatchercontroller *, T *t) {
             t->message("setpatcherattr", {S("gridsize"), L(2), F(4), F(4)});
         }},
        {"setparameterattr",
         [](_jpatchercontroller *, T *t) {
             t->message("setparameterattr", {S("gain"), S("range"), L(1), L(3)});
         }},
        {"entertext retyped",
         [](_jpatchercontroller *c, T *t) {
             atom b = S(t->id("print b"));
             jpatchercontroller_beginentertext(c, &b);
             jpatchercontroller_entertext(c, &b, 0, "t b");
         }},
        {"entertext",
         [box_atom](_jpatchercontroller *c, T *t) {
             atom b = box_atom(t);
             jpatchercontroller_beginentertext(c, &b);
             jpatchercontroller_entertext(c, &b, 1, "new words");
         }},
        {"setattr of the look",
         [box_atom](_jpatchercontroller *c, T *t) {
             atom b = box_atom(t);
             // Takes shade away from its default of 3, which gives the reset in a following case
             // something to do.
             atom eight = L(8);
             jpatchercontroller_setattr(c, 1, &b, gensym("shade"), -1, 1, &eight);
         }},
        {"setdefaults",
         [box_atom](_jpatchercontroller *c, T *t) {
             atom b = box_atom(t);
             jpatchercontroller_setdefaults(c, 1, &b);
         }},
        {"addsnapshot",
         [](_jpatchercontroller *c, T *t) {
             // Goes in at 0, which makes the list s7 s1 s2 s3. That is why the next case finds s2
             // at 2 and not at 1.
             jpatchercontroller_addsnapshot(
                 c, t->look_box(), t->container(R"({"ID": "s7", "name": "seven", "embed": 1, "snapshot": {}})"),
                 0);
         }},
        {"deletesnapshot",
         [](_jpatchercontroller *c, T *t) {
             jpatchercontroller_deletesnapshot(c, t->look_box(), gensym("s2"), 2);
         }},
        {"autosavesnapshot",
         [](_jpatchercontroller *c, T *t) { jpatchercontroller_autosavesnapshot(c, t->look_box(), 1); }},
        {"replace",
         [](_jpatchercontroller *c, T *t) {
             _dictionary *container = btest::parse(
                 R"({"boxes": [{"box": {"kivclass": "newobj", "text": "t b b b", "patching_rect": [0, 0, 90, 22]}}]})");
             atom b = S(t->id("print a"));
             // Puts the one box of the container in the place of "print a". The container is still
             // the test's own and is freed afterwards.
             jpatchercontroller_replaceboxes(c, container, 1, &b, 0);
             object_free(container);
         }},
    };
    for (const EverywhereCase &k : cases) {
        SCOPED_TRACE(k.name);
        // Taken anew for each case. The edit must show in this text, count as one step however
        // many things it changes, and come back exactly in both directions.
        const std::string before = everything();
        const long n = commands();
        k.edit(c_, this);
        const std::string after = everything();
        EXPECT_NE(after, before) << "the edit changed something";
        ASSERT_EQ(commands(), n + 1);
        ASSERT_TRUE(undo());
        EXPECT_EQ(everything(), before);
        ASSERT_TRUE(redo());
        EXPECT_EQ(everything(), after);
    }
}

} // namespace

// An object box with fonts of its own, without a style and with a style of
// the patcher that sets fonts: one undo of the reset brings back its own
// fonts and its style as they were (the box saves exactly as before), and
// redo the reset.
TEST_F(UndoAttr, UndoingSettingDefaultsGivesBackTheBoxsOwnFontsAndStyle)
{
    // Gives the patcher a style with a font and a size that differ from the box's own. After the
    // reset the second case thus has something to follow other than the standard fonts.
    _dictionary *style = btest::parse(
        R"({"name": "kivundo_small", "default": {"fontname": ["Lato"], "fontsize": [10.0]}})");
    long changed = 0;
    style_mergetopatcher(&patcher_->p_ob, style, &changed);
    object_free(style);
    struct Case {
        const char *what;
        const char *style; // "" for none
    } cases[] = {{"without a style", ""}, {"with a style setting fonts", "kivundo_small"}};
    // Numbers the boxes, so the two cases have the identifiers obj-font0 and obj-font1 in the same
    // patcher.
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string id = "obj-font" + std::to_string(n++);
        std::string json = R"({"text": "print a", "id": ")" + id +
                           R"(", "patching_rect": [10, 60, 110, 31], )";
        // A box without a style gets no "style" entry at all, not an empty one. Its attribute is
        // still compared with the empty symbol below.
        if (*k.style)
            json += std::string(R"("style": ")") + k.style + R"(", )";
        json += R"("fontname": "Courier", "fontsize": 18.0, "fontface": 1})";
        _jbox *b = make(json.c_str(), nullptr, "newobj");
        ASSERT_NE(b, nullptr);
        object *o = &b->b_ob;
        atom a = O(o);
        auto saved_box = [&] { return btest::to_json(save(b)); };
        const std::string before = saved_box();
        // Makes sure the fonts are in the saved box to begin with. Otherwise finding them gone
        // after the reset would prove nothing.
        for (const char *font : {"fontname", "fontsize", "fontface"})
            ASSERT_NE(before.find(font), std::string::npos) << before;
        const long commands_before = commands();
        ASSERT_EQ(jpatchercontroller_setdefaults(c_, 1, &a), 0);
        ASSERT_EQ(commands(), commands_before + 1);
        const std::string reset = saved_box();
        EXPECT_EQ(reset.find("fontname"), std::string::npos) << reset;
        EXPECT_EQ(reset.find("fontsize"), std::string::npos) << reset;
        // Checks where the values come from as well as the values: the three fonts must be the
        // box's own again, with the flag at 0, and the style must be the one it had.
        auto own_fonts_and_style = [&] {
            EXPECT_EQ(object_attr_getsym(o, gensym("fontname")), gensym("Courier"));
            EXPECT_EQ(values(o, "fontsize"), (std::vector<double>{18}));
            EXPECT_EQ(values(o, "fontface"), (std::vector<double>{1}));
            for (const char *font : {"fontname", "fontsize", "fontface"})
                EXPECT_EQ(object_attr_getinherited(o, gensym(font)), 0) << font;
            EXPECT_EQ(object_attr_getsym(o, gensym("style")), gensym(k.style));
        };
        ASSERT_TRUE(undo());
        EXPECT_EQ(saved_box(), before) << "fonts, style and rectangle as they were";
        own_fonts_and_style();
        ASSERT_TRUE(redo());
        EXPECT_EQ(saved_box(), reset);
        for (const char *font : {"fontname", "fontsize", "fontface"})
            EXPECT_EQ(object_attr_getinherited(o, gensym(font)), 1) << font;
        // A second undo after the redo, to show that the step still holds the box's own fonts once
        // it has been run in both directions.
        ASSERT_TRUE(undo());
        own_fonts_and_style();
    }
}
