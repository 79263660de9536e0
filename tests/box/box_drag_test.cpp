// A box as a drop target, its drop actions, its context menu, its
// descriptions and the quick reference, with a fake drag that records the
// actions offered and a fake view that records what it is told.
#include <gtest/gtest.h>

#include "view/jdrag.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "objects/uibox.h"
#include "params/param_methods.h"
#include "box/jbox_drag.h"
#include "box/jnewobj.h"
#include "box/prototype.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_arrange.h"
#include "patcher/jpatchercontroller.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

// gensym interns its text, so two calls with the same string give the same pointer. The tests rely
// on that when they compare symbols with == or EXPECT_EQ.
symbol *S(const char *s)
{
    return gensym(s);
}

// ---------------------------------------------------------- the drag

struct Item {
    // The object header must stay the first member: the fake drag hands out &item->ob as the item,
    // and object_alloc's result is cast straight to Item.
    object ob;
    void *obex;
    symbol *name;
    // Read by the box code through the "label" attribute, which register_classes binds to this
    // field's offset; color is bound in the same way.
    symbol *label;
    _jrgba color;
    long hascolor;
};

// What one call of drag_add recorded. A null label or extra is stored as an empty string, so
// expected rows can write "" for both.
struct Offer {
    std::string method, label, extra;
    bool operator==(const Offer &o) const
    {
        return method == o.method && label == o.label && extra == o.extra;
    }
};

// Lets gtest print the recorded and expected offers when an EXPECT_EQ on them fails.
std::ostream &operator<<(std::ostream &os, const Offer &o)
{
    return os << "{" << o.method << ", " << o.label << ", " << o.extra << "}";
}

// Objects of this type come from object_alloc, which runs no C++ constructors. The containers are
// therefore held by pointer, made in BoxDragTest::drag and deleted in TearDown.
struct Drag {
    object ob;
    void *obex;
    std::vector<std::string> *roles;
    std::vector<Item *> *items;
    std::vector<Offer> *offers;
    _jpatcher *patcher;
    // Exposed as an attribute so that jbox_acceptsdrag can set it; the tests read the field
    // directly afterwards.
    char forcemenu;
    std::string *dropped; // what process_drop saw
};

// Filled once by register_classes and kept for the whole process. A non-null s_item also serves as
// the mark that registration has been done.
kivclass *s_item = nullptr, *s_drag = nullptr, *s_view = nullptr, *s_dragbox = nullptr;

symbol *item_getname(Item *x)
{
    return x->name;
}

// Compares text, not symbol pointers, because the roles are kept as std::string. A drag may carry
// several roles, and one match is enough.
long drag_matchdragrole(Drag *x, symbol *role, long)
{
    for (const std::string &r : *x->roles)
        if (r == role->name)
            return 1;
    return 0;
}
// An index outside the items gives null, so a drag built with no names answers null even for index
// 0. The string variant below answers "" instead.
object *drag_getobject(Drag *x, long i)
{
    return i >= 0 && i < long(x->items->size()) ? &(*x->items)[i]->ob : nullptr;
}
long drag_itemcount(Drag *x)
{
    return long(x->items->size());
}
const char *drag_getitemstring(Drag *x, long i, long)
{
    return i >= 0 && i < long(x->items->size()) ? (*x->items)[i]->name->name : "";
}
symbol *drag_getitemsymbol(Drag *x, long i)
{
    return i >= 0 && i < long(x->items->size()) ? (*x->items)[i]->name : nullptr;
}
// Only records the offer; no action runs here. method must be non-null because its name is read
// without a check, while label and extra may be null.
void drag_add(Drag *x, object *, symbol *method, const char *label, symbol *extra)
{
    x->offers->push_back({method->name, label ? label : "", extra ? extra->name : ""});
}
// Wraps the dictionary in an atom and sends it to the patcher as the one argument of "newobject";
// the new box comes back in the result atom. The dictionary is not freed here, so it remains the
// caller's.
_jbox *drag_createobject(Drag *x, object *, _dictionary *d, long)
{
    atom a, r;
    atom_setobj(&a, d);
    jpatcher_newobject(x->patcher, S("newobject"), 1, &a, &r);
    return static_cast<_jbox *>(atom_getobj(&r));
}
_jbox *drag_createmessage(Drag *x, object *view, symbol *selector, long, atom *)
{
    // The selector's name becomes the whole text of the message box. This dictionary is made here
    // and so is freed here, once drag_createobject has used it.
    _dictionary *d = dictionary_sprintf("@kivclass message @text %s", selector->name);
    _jbox *b = drag_createobject(x, view, d, 0);
    object_free(d);
    return b;
}

// Appends to what drag_process_drop wrote, so it must run after that assignment. Coordinates are
// cut to whole numbers: 30.0 and 40.0 give " at 30,40".
void drag_setboxlocation(Drag *x, double px, double py)
{
    *x->dropped += " at " + std::to_string(int(px)) + "," + std::to_string(int(py));
}
// Plays the drag's part in a drop: it notes the attribute name and whether the box's b_dropview is
// this view at that moment, then sends the connect action to the receiver. The note is assigned
// before the action is sent, because the action leads to drag_setboxlocation, which appends to it.
void drag_process_drop(Drag *x, object *receiver, object *view, symbol *attr, object *, double,
                       double)
{
    auto *b = reinterpret_cast<_jbox *>(receiver);
    *x->dropped = std::string(attr->name) + (b->b_dropview == view ? " in the drop view" : "");
    // The drag model sends the chosen action.
    object_method(receiver, gensym("drag_attr_connectmessage"), x, 0L, view, nullptr);
}

// ---------------------------------------------------------- the view

struct View {
    object ob;
    void *obex;
    // Made in SetUp and deleted in TearDown, since object_alloc constructs no C++ members. The
    // rows are in call order, which lets a test check what lies inside a transaction.
    std::vector<std::string> *told;
    char locked;
    char presentation;
};

// Keeps the two transaction marks and ignores other notifications, so that expected lists need not
// name unrelated traffic.
void view_notify(View *v, symbol *, symbol *msg, void *, void *)
{
    if (msg == S("begintransaction") || msg == S("endtransaction"))
        v->told->push_back(msg->name);
}
// Writes the selector, then long arguments as numbers and any other type as the word "box". A
// begineditbox with an object argument becomes "begineditbox box"; a region of 9 and 5 becomes
// "seteditboxhighlightedregion 9 5".
void view_typed(View *v, symbol *s, long ac, atom *av)
{
    std::string row = s->name;
    for (long i = 0; i < ac; i++)
        row += atom_gettype(av + i) == A_LONG ? " " + std::to_string(atom_getlong(av + i))
                                              : std::string(" box");
    v->told->push_back(row);
}

// ------------------------------------------------ a box class to drop on

struct DragBox {
    // Must stay first: the code casts freely between DragBox pointers and _jbox pointers.
    _jbox box;
    // Registered as the "level" attribute, so it gives the tests an attribute name to drag and a
    // value that a connected attrui can change.
    long level;
    // The item positions handed back to dragbox_contextmenu, in order.
    std::vector<long> *chosen;
    long items; // how many context-menu items it adds
    std::vector<std::string> *heard; // "bang", "int 5", "float 0.5" that reached it
};

// Both the answer of dragbox_acceptsdrag_unlocked and the switch for its extra offer. It outlives
// a test, so SetUp puts it back to 0.
long g_unlocked_answer = 0;

// The two vectors and the item count are set before jbox_new, so the fields the methods use are in
// place before any box code sees the object. jbox_ready comes last, when the box is complete.
void *dragbox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<DragBox *>(object_alloc(s_dragbox));
    x->chosen = new std::vector<long>;
    x->heard = new std::vector<std::string>;
    x->items = 3;
    jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv);
    jbox_ready(&x->box);
    return x;
}
void dragbox_free(DragBox *x)
{
    // The box part is taken down while the vectors still exist; anything it sends to this object
    // on the way can still be recorded.
    jbox_free(&x->box);
    delete x->chosen;
    delete x->heard;
}
// Does nothing when called. It exists for its registration: the name makes "setvalue" a method
// rather than an attribute, and its two A_LONG arguments give the quick reference "setvalue $1
// $2".
void dragbox_setvalue(DragBox *, long, long) {}
void dragbox_bang(DragBox *x)
{
    x->heard->push_back("bang");
}
void dragbox_int(DragBox *x, atom_long v)
{
    x->heard->push_back("int " + std::to_string(v));
}
void dragbox_float(DragBox *x, double v)
{
    char text[32];
    // %g drops trailing zeros, so 0.25 is recorded as "float 0.25", the form the expected lists
    // use.
    std::snprintf(text, sizeof text, "float %g", v);
    x->heard->push_back(text);
}
// With a zero answer it offers nothing and refuses; with a non-zero one it adds "Custom" and
// returns that same value, so offer and acceptance agree.
long dragbox_acceptsdrag_unlocked(DragBox *x, Drag *drag, object *)
{
    if (g_unlocked_answer)
        drag_add(drag, &x->box.b_ob, S("drag_custom"), "Custom", nullptr);
    return g_unlocked_answer;
}
long dragbox_acceptsdrag_locked(DragBox *, Drag *, object *)
{
    return 0;
}
// One method serves both directions. With *count at 0 it is being asked to fill the list; with a
// positive *count it is being told the chosen position, counted from 1.
void dragbox_contextmenu(DragBox *x, long *count, symbol **items)
{
    if (*count > 0) {
        x->chosen->push_back(*count);
        return;
    }
    // The "---" entry takes up a position like any other, so "Two" is choice 3, not 2.
    if (x->items == 3) {
        jbox_contextmenu_additem(count, items, "One");
        jbox_contextmenu_additem(count, items, "---");
        jbox_contextmenu_additem(count, items, "Two");
        return;
    }
    // Makes no check against the menu's limit. With 300 items it keeps calling additem past 256,
    // which is how the test reaches the cap.
    for (long i = 0; i < x->items; i++)
        jbox_contextmenu_additem(count, items, ("item " + std::to_string(i)).c_str());
}

void register_classes()
{
    // Classes are registered by name for the life of the process while SetUp runs before each
    // test, so later calls must return here.
    if (s_item)
        return;
    using kivtest::M;
    // No constructor or destructor is given: the fixture allocates these objects with object_alloc
    // and fills and clears the fields itself.
    s_item = class_new("kivtestdragitem", nullptr, nullptr, sizeof(Item), nullptr, 0);
    class_obexoffset_set(s_item, offsetof(Item, obex));
    class_addmethod(s_item, M(item_getname), "getname", A_CANT, 0);
    class_addattr(s_item, attr_offset_new("label", S("symbol"), 0, nullptr, nullptr,
                                          offsetof(Item, label)));
    // The four float64 values are laid over the _jrgba at this offset, so red, green, blue and
    // alpha are read in that order.
    class_addattr(s_item, attr_offset_array_new("color", S("float64"), 4, 0, nullptr, nullptr,
                                                0, offsetof(Item, color)));
    class_register(S("nobox"), s_item);

    s_drag = class_new("kivtestdrag", nullptr, nullptr, sizeof(Drag), nullptr, 0);
    class_obexoffset_set(s_drag, offsetof(Drag, obex));
    // The messages the box code sends to a drag. They are registered as A_CANT, so arguments
    // arrive as plain C values without type checks, and each function's parameters have to match
    // what the sender passes.
    const std::pair<const char *, method> drag[] = {
        {"matchdragrole", M(drag_matchdragrole)}, {"getobject", M(drag_getobject)},
        {"itemcount", M(drag_itemcount)},         {"getitemstring", M(drag_getitemstring)},
        {"getitemsymbol", M(drag_getitemsymbol)}, {"add", M(drag_add)},
        {"createobject", M(drag_createobject)},   {"createmessage", M(drag_createmessage)},
        {"process_drop", M(drag_process_drop)},   {"setboxlocation", M(drag_setboxlocation)}};
    for (const auto &[n, m] : drag)
        class_addmethod(s_drag, m, n, A_CANT, 0);
    class_addattr(s_drag, attr_offset_new("forcemenu", S("char"), 0, nullptr, nullptr,
                                          offsetof(Drag, forcemenu)));
    class_register(S("nobox"), s_drag);

    s_view = class_new("kivtestdropview", nullptr, nullptr, sizeof(View), nullptr, 0);
    class_obexoffset_set(s_view, offsetof(View, obex));
    class_addmethod(s_view, M(view_notify), "notify", A_CANT, 0);
    // One function serves three messages. As A_GIMME it receives the selector as its first symbol,
    // and that is how view_typed knows which name to record.
    for (const char *n : {"begineditbox", "seteditboxcaretposition", "seteditboxhighlightedregion"})
        class_addmethod(s_view, M(view_typed), n, A_GIMME, 0);
    class_addattr(s_view, attr_offset_new("locked", S("char"), 0, nullptr, nullptr,
                                          offsetof(View, locked)));
    class_addattr(s_view, attr_offset_new("presentation", S("char"), 0, nullptr, nullptr,
                                          offsetof(View, presentation)));
    class_register(S("nobox"), s_view);

    s_dragbox = class_new("kivtestdragbox", M(dragbox_new), M(dragbox_free), sizeof(DragBox),
                          nullptr, A_GIMME, 0);
    s_dragbox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_dragbox, 0x2000);
    class_addmethod(s_dragbox, M(dragbox_setvalue), "setvalue", A_LONG, A_LONG, 0);
    class_addmethod(s_dragbox, M(dragbox_bang), "bang", 0);
    class_addmethod(s_dragbox, M(dragbox_int), "int", A_LONG, 0);
    class_addmethod(s_dragbox, M(dragbox_float), "float", A_FLOAT, 0);
    class_addmethod(s_dragbox, M(dragbox_acceptsdrag_unlocked), "acceptsdrag_unlocked", A_CANT, 0);
    class_addmethod(s_dragbox, M(dragbox_acceptsdrag_locked), "acceptsdrag_locked", A_CANT, 0);
    class_addmethod(s_dragbox, M(dragbox_contextmenu), "locked_contextmenu", A_CANT, 0);
    class_addattr(s_dragbox, attr_offset_new("level", S("long"), 0, nullptr, nullptr,
                                             offsetof(DragBox, level)));
    class_register(S("box"), s_dragbox);
}

// Holds one DragBox in the patcher, one fake view linked to that patcher, and the drags a test
// asks for. The fixture owns the view and the drags, so tests may use them until TearDown and must
// not free them.
class BoxDragTest : public btest::BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        register_classes();
        g_unlocked_answer = 0;
        // The id and position matter to later tests: "obj-3" appears in the box paths, and the
        // quick reference places its new box relative to (100, 200).
        box_ = reinterpret_cast<DragBox *>(
            make(R"({"id": "obj-3", "patching_rect": [100, 200, 40, 20]})", nullptr,
                 "kivtestdragbox"));
        ASSERT_NE(box_, nullptr);
        view_ = reinterpret_cast<View *>(object_alloc(s_view));
        view_->told = new std::vector<std::string>;
        jpatcher_linkview(patcher_, &view_->ob);
    }
    // Undoes SetUp from the outside in. Items go before the vector that lists them, a drag's
    // containers before the drag itself, and the base fixture last because the unlinking still
    // uses the patcher.
    void TearDown() override
    {
        for (Drag *d : drags_) {
            for (Item *i : *d->items)
                object_free(i);
            delete d->items;
            delete d->roles;
            delete d->offers;
            delete d->dropped;
            object_free(d);
        }
        // The patcher must let go of the view before the view is freed; otherwise it would keep a
        // pointer to freed memory.
        jpatcher_unlinkview(patcher_, &view_->ob);
        delete view_->told;
        object_free(view_);
        // The popup hook and the prototype folders belong to the process, not to the box. Clearing
        // them keeps one test's choices out of the next.
        jbox_contextmenu_setpopup(nullptr);
        prototype_gatherfolders(nullptr, 0);
        BoxTest::TearDown();
    }

    // Builds a drag with one Item per name. The items share the one label and the same colour, and
    // an empty names list gives a drag without items.
    Drag *drag(std::vector<std::string> roles, std::vector<const char *> names,
               const char *label = "")
    {
        auto *d = reinterpret_cast<Drag *>(object_alloc(s_drag));
        d->roles = new std::vector<std::string>(std::move(roles));
        d->items = new std::vector<Item *>;
        d->offers = new std::vector<Offer>;
        d->dropped = new std::string;
        d->patcher = patcher_;
        for (const char *n : names) {
            auto *i = reinterpret_cast<Item *>(object_alloc(s_item));
            i->name = S(n);
            i->label = S(label);
            i->color = {0.5, 0.25, 0, 1};
            d->items->push_back(i);
        }
        // From here the fixture owns the drag and its items, and TearDown frees them.
        drags_.push_back(d);
        return d;
    }

    _jbox *b() { return &box_->box; }

    DragBox *box_ = nullptr;
    View *view_ = nullptr;
    std::vector<Drag *> drags_;
};

TEST_F(BoxDragTest, OffersByRoleAsTheirTableSays)
{
    // A prototype of this class and one of another class.
    const auto root = std::filesystem::path(kivtest::sandbox()) / "dragprotos";
    // Removes what an interrupted earlier run may have left, so that the two files below are the
    // folder's whole content.
    std::filesystem::remove_all(root);
    for (const char *f : {"kivtestdragbox/red.kivproto", "kivtestbox/blue.kivproto"}) {
        // The parent folder carries the class name. Both files have the same content, so it is the
        // folder that makes "red" fit this box and "blue" not.
        std::filesystem::create_directories((root / f).parent_path());
        std::ofstream(root / f) << R"({"boxes": []})";
    }
    const short folder = static_cast<short>(kivtest::register_path(root.string()));
    prototype_gatherfolders(&folder, 1);

    const std::string connect = "Connect a message box to this object";
    // Each row is one drag and the answer expected. The attribute rows show that names which are
    // all attributes get the attribute action, while one method among them switches to the plain
    // message action. Both colour rows expect the same offer of "color"; what tells them apart is
    // forcemenu, which is 1 when the drag has no label.
    struct Case {
        const char *what;
        bool locked;
        std::vector<std::string> roles;
        std::vector<const char *> names;
        const char *label;
        long custom; // what the object's own acceptance answers
        long accepted;
        std::vector<Offer> offers;
        char forcemenu;
    } const cases[] = {
        {"attributes of the object", false, {"attribute"}, {"level", "patching_rect"}, "", 0, 1,
         {{"drag_attr_connectmessage", connect, ""}}, 0},
        {"a second name that is a method", false, {"attribute"}, {"level", "setvalue"}, "", 0, 1,
         {{"drag_connectmessage", connect, ""}}, 0},
        {"a message the object lacks", false, {"message"}, {"nosuchmessage"}, "", 0, 0, {}, 0},
        {"no names", false, {"attribute"}, {}, "", 0, 0, {}, 0},
        {"a colour for the named attribute", false, {"color"}, {"swatch"}, "color", 0, 1,
         {{"drag_applycolor", "Set Color", "color"}}, 0},
        {"a colour without a label", false, {"color"}, {"swatch"}, "", 0, 1,
         {{"drag_applycolor", "Set Color", "color"}}, 1},
        {"a prototype of the class", false, {"prototype"}, {"red"}, "", 0, 1,
         {{"drag_applyprototype", "Apply the red prototype to this object", "red"}}, 0},
        {"a prototype of another class", false, {"prototype"}, {"blue"}, "", 0, 0, {}, 0},
        {"another role the object takes", false, {"custom"}, {"x"}, "", 1, 1,
         {{"drag_custom", "Custom", ""}}, 0},
        {"another role the object refuses", false, {"custom"}, {"x"}, "", 0, 0, {}, 0},
        {"anything in a locked view", true, {"attribute"}, {"level"}, "", 1, 0, {}, 0},
    };
    for (const Case &c : cases) {
        // The view and the global answer are shared by the rows, so both are set anew each time.
        // The drag is a fresh one, which starts its offers empty.
        g_unlocked_answer = c.custom;
        view_->locked = c.locked;
        Drag *d = drag(c.roles, c.names, c.label);
        EXPECT_EQ(jbox_acceptsdrag(b(), &d->ob, &view_->ob), c.accepted) << c.what;
        EXPECT_EQ(*d->offers, c.offers) << c.what;
        EXPECT_EQ(d->forcemenu, c.forcemenu) << c.what;
    }
    std::filesystem::remove_all(root);
}

TEST_F(BoxDragTest, TheRealDragOfAColourOffersItsAttributeWithTheMenuForced)
{
    ASSERT_EQ(jdrag_initclass(), 0);
    // The empty name makes this the counterpart of the table's colour without a label, this time
    // with the real drag class in place of the fake.
    _jdrag *d = jdrag_fromstring(jdrag_color_tostring(S(""), 0.5, 0.25, 0, 1));
    ASSERT_NE(d, nullptr);
    view_->locked = false;
    EXPECT_EQ(jbox_acceptsdrag(b(), &d->d_ob, &view_->ob), 1);
    EXPECT_EQ(jdrag_actioncount(d), 1);
    EXPECT_EQ(d->d_forcemenu, 1);
    jdrag_new();
}

TEST_F(BoxDragTest, BoxIsTheFirstDropRoleUnlockedAndAbsentLocked)
{
    // Neither list names "box". The expected results show that the box puts it in front for the
    // unlocked roles and leaves it out for the locked ones.
    object_addattr_parse(&box_->box.b_ob, "droprole_unlocked", S("atom"), 0, "patcher helpfile");
    object_addattr_parse(&box_->box.b_ob, "droprole_locked", S("atom"), 0, "file");
    // Joins the roles with spaces so that their order is checked too. The null pointer and zero
    // count make the getter allocate the atoms, which is why they are freed here.
    auto roles_of = [&] {
        long ac = 0;
        atom *av = nullptr;
        object_attr_getvalueof(&box_->box.b_ob, S("droprole"), &ac, &av);
        std::string out;
        for (long i = 0; i < ac; i++)
            out += std::string(i ? " " : "") + atom_getsym(av + i)->name;
        sysmem_freeptr(av);
        return out;
    };
    // With b_dropview null, the patcher's own lock state picks the list.
    patcher_->p_locked = 0;
    EXPECT_EQ(roles_of(), "box patcher helpfile");
    patcher_->p_locked = 1;
    EXPECT_EQ(roles_of(), "file");
    // While a drop runs, the drop view decides.
    view_->locked = 0;
    // The patcher is still locked at this point, so getting the unlocked list back proves that the
    // view overrides it.
    b()->b_dropview = &view_->ob;
    EXPECT_EQ(roles_of(), "box patcher helpfile");
    b()->b_dropview = nullptr;
}

TEST_F(BoxDragTest, ConnectingAnAttruiMakesItAndItsCordInOneTransaction)
{
    Drag *d = drag({"attribute"}, {"level"});
    // Discards whatever the view was told earlier, so the exact comparison below covers this one
    // action.
    view_->told->clear();
    object_method(b(), S("drag_attr_connectmessage"), d, 0L, view_, nullptr);
    EXPECT_EQ(*view_->told, (std::vector<std::string>{"begintransaction", "endtransaction"}));
    // The fixture's box and the new attrui.
    ASSERT_EQ(jpatcher_getboxcount(patcher_), 2);
    _jbox *made = jpatcher_getlastobject(patcher_);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made, b());
    _dictionary *saved = save(made);
    EXPECT_NE(btest::to_json(saved).find("attrui"), std::string::npos) << btest::to_json(saved);
    // The cord runs from the new box's outlet 0 to the inlet 0 of the box dropped on.
    EXPECT_NE(jpatcher_getpatchline(patcher_, made, 0, b(), 0), nullptr);

    // A drop whose box cannot be made connects nothing and still closes.
    view_->told->clear();
    // Without items the fake drag answers null or "" for whatever position it is asked about, so
    // there is nothing to make a box from.
    Drag *empty = drag({"attribute"}, {});
    object_method(b(), S("drag_generic_connectmessage"), empty, 5L, view_, nullptr);
    EXPECT_EQ(*view_->told, (std::vector<std::string>{"begintransaction", "endtransaction"}));
}

TEST_F(BoxDragTest, TheHighlightFollowsTheDragAndADropRunsInItsView)
{
    jbox_dragenter(b());
    EXPECT_EQ(b()->b_draghighlight, 1);
    jbox_dragexit(b());
    EXPECT_EQ(b()->b_draghighlight, 0);

    Drag *d = drag({"attribute"}, {"level"});
    // The highlight is switched on again so that the final check shows the drop itself clearing
    // it, not the earlier dragexit.
    jbox_dragenter(b());
    // Control goes from here to drag_process_drop, back to the box as drag_attr_connectmessage,
    // then to drag_createobject and drag_setboxlocation. The recorded string holds one piece from
    // each end of that path.
    jbox_dragdrop(b(), &d->ob, &view_->ob, 30, 40);
    // The action's box goes where the drop was made.
    EXPECT_EQ(*d->dropped, "dropaction in the drop view at 30,40");
    EXPECT_EQ(jpatcher_getboxcount(patcher_), 2);
    // b_dropview was the view during the drop, as the recorded text shows, and is null again once
    // the drop returns.
    EXPECT_EQ(b()->b_dropview, nullptr);
    EXPECT_EQ(b()->b_draghighlight, 0);
}

// ------------------------------------------------------- context menu

std::vector<long> g_popped;
// Stands in for the popup: it notes how many items it was shown and picks the last one, since
// positions count from 1.
long choose_last(const t_jbox_contextmenu *m, _jbox *, object *)
{
    g_popped.push_back(m->count);
    return m->count;
}

TEST_F(BoxDragTest, ContextMenuItemsComeFromTheObjectAndAChoiceGoesBackToIt)
{
    t_jbox_contextmenu menu;
    ASSERT_EQ(jbox_contextmenu_build(b(), &menu), 3);
    EXPECT_EQ(menu.paramcount, 0); // no parameter items yet
    EXPECT_EQ(menu.items[0], S("One"));
    EXPECT_EQ(menu.items[1], S("---"));
    EXPECT_EQ(menu.items[2], S("Two"));
    // No item starts out checked.
    EXPECT_EQ(menu.checks[0] + menu.checks[1] + menu.checks[2], 0);
    EXPECT_DOUBLE_EQ(menu.fontsize, 10.5);
    // The colours of the host's theme, from the parameter colour table.
    _jrgba fg{}, bg{}, hi{};
    ASSERT_EQ(object_parameter_color_get(&b()->b_ob, S("control_fg"), &fg), 0);
    ASSERT_EQ(object_parameter_color_get(&b()->b_ob, S("control_text_bg"), &bg), 0);
    ASSERT_EQ(object_parameter_color_get(&b()->b_ob, S("selection"), &hi), 0);
    EXPECT_EQ(menu.text.blue, fg.blue);
    EXPECT_EQ(menu.hitext.blue, fg.blue);
    EXPECT_EQ(menu.background.red, bg.red);
    EXPECT_EQ(menu.hibackground.green, hi.green);
    EXPECT_DOUBLE_EQ(menu.hibackground.alpha, 1);

    // Position 3 is items[2], "Two". The calls with 4 and 0 must not reach the object, so chosen
    // holds a single 3.
    jbox_contextmenu_choose(b(), &menu, 3);
    jbox_contextmenu_choose(b(), &menu, 4); // past the items
    jbox_contextmenu_choose(b(), &menu, 0);
    EXPECT_EQ(*box_->chosen, (std::vector<long>{3}));

    g_popped.clear();
    jbox_contextmenu_setpopup(choose_last);
    // Runs the whole path: the menu is built, the hook picks 3, the choice goes back to
    // dragbox_contextmenu, and the same 3 is returned in a pointer.
    EXPECT_EQ(object_method(b(), S("boxcontextmenu"), view_), reinterpret_cast<void *>(3));
    EXPECT_EQ(*box_->chosen, (std::vector<long>{3, 3}));

    // No items: nothing shown.
    box_->items = 0;
    EXPECT_EQ(jbox_boxcontextmenu(b(), &view_->ob), 0);
    // Still the one entry from before: with an empty menu the hook is not called at all.
    EXPECT_EQ(g_popped, (std::vector<long>{3}));

    // At most 256 items.
    box_->items = 300;
    // Of 300 items the first 256 are kept, so the last one held is index 255.
    EXPECT_EQ(jbox_contextmenu_build(b(), &menu), JBOX_CONTEXTMENU_MAX);
    EXPECT_EQ(menu.items[255], S("item 255"));
}

// ----------------------------------------------- descriptions and paths

class BoxDescribeTest : public BoxDragTest {
protected:
    // text and id are pasted into the JSON as they are, so they must not contain quotes or
    // backslashes. The closing brace is added in the return line, after the optional id.
    _jbox *newobj(const char *text, _jpatcher *p = nullptr, const char *id = nullptr)
    {
        std::string json = std::string(R"({"kivclass": "newobj", "patching_rect": [10, 20, 60, 22],
                                           "text": ")") + text + "\"";
        if (id)
            json += std::string(R"(, "id": ")") + id + "\"";
        return make((json + "}").c_str(), p, "newobj");
    }
};

TEST_F(BoxDescribeTest, SubpatchersAreDescribedByFileOrNameAndBoxPathsClimbEnclosingBoxes)
{
    ASSERT_NE(jnewobj_class(), nullptr);
    _jbox *p = newobj("p inner", nullptr, "obj-7");
    ASSERT_NE(p, nullptr);
    auto *sub = reinterpret_cast<_jpatcher *>(p->b_firstin);
    ASSERT_NE(sub, nullptr);
    // First the name alone is set, then the file name as well; the description changes to the file
    // name, so that one takes precedence.
    sub->p_name = S("inner");
    EXPECT_EQ(jbox_getdescription(p), S("patcher - inner"));
    sub->p_filename = S("inner.kivpat");
    EXPECT_EQ(jbox_getdescription(p), S("patcher - inner.kivpat"));
    EXPECT_EQ(jbox_getdescription(b()), S("kivtestdragbox"));

    // A patcher shown in a box of class "bpatcher".
    _jbox *bp = make(R"({"id": "obj-9", "patching_rect": [0, 0, 50, 50]})", nullptr, "bpatcher");
    ASSERT_NE(bp, nullptr);
    // The patcher is only lent to this box and still belongs to p. The pointer is cleared again
    // below so that bp does not go into teardown holding it.
    bp->b_firstin = &sub->p_ob;
    EXPECT_EQ(jbox_getdescription(bp), S("bpatcher - inner.kivpat"));
    EXPECT_EQ(jbox_containsbpatcher(bp), 0); // a patcher held by an object box
    bp->b_firstin = nullptr;

    // Uses the same id as the fixture's box on purpose: the path alone tells them apart,
    // "obj-7::obj-3" against "obj-3".
    _jbox *inside = make(R"({"id": "obj-3", "patching_rect": [0, 0, 20, 20]})", sub,
                         "kivtestdragbox");
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(jbox_get_boxpath(inside), S("obj-7::obj-3"));
    EXPECT_EQ(jbox_get_boxpath(b()), S("obj-3"));
    EXPECT_EQ(jbox_get_boxpath(nullptr), S(""));

    char name[JBOX_HELPNAME_MAX];
    jbox_get_helpname_for_namespace(b(), S("box"), name, sizeof name);
    EXPECT_STREQ(name, "kivtestdragbox");
    // A size of 5 leaves room for four characters and the terminating null, hence "kivt".
    jbox_get_helpname_for_namespace(b(), S("dsp.zub"), name, 5);
    EXPECT_STREQ(name, "kivt");
}

TEST_F(BoxDescribeTest, UnderstandsAndSubpatcherAskTheContainedObject)
{
    _jbox *p = newobj("p");
    ASSERT_NE(p, nullptr);
    // Sends the name as a typed message and reads the answer from the result atom, where 1 means
    // the message is understood.
    auto understands = [](_jbox *box, const char *name) {
        atom a, rv;
        atom_setsym(&a, S(name));
        object_method_typed(box, S("understands"), 1, &a, &rv);
        return atom_getlong(&rv);
    };
    EXPECT_EQ(understands(p, "vis"), 1);
    EXPECT_EQ(understands(p, "nosuchmessage"), 0);
    // The box's own class does have "setvalue", but the question is put to the contained object,
    // and this box has none.
    EXPECT_EQ(understands(b(), "setvalue"), 0); // no contained object
    EXPECT_EQ(object_method(p, S("subpatcher"), nullptr, nullptr), p->b_firstin);
    EXPECT_EQ(object_method(b(), S("subpatcher"), nullptr, nullptr), nullptr);

    // Queries go to the contained object, else to the box itself.
    EXPECT_EQ(jbox_openquery(p), p->b_firstin);
    EXPECT_EQ(jbox_openquery(b()), &b()->b_ob);
    EXPECT_EQ(object_method_typed(b(), S("help"), 0, nullptr, nullptr), 0);

    // "message" needs a selector first.
    atom a;
    // A number where the selector symbol belongs; the call must report an error with a non-zero
    // result.
    atom_setlong(&a, 3);
    EXPECT_NE(jbox_message(p, S("message"), 1, &a), 0);
}

// ------------------------------------------------------ quick reference

TEST_F(BoxDragTest, QuickReferenceMakesAConnectedBoxAndHighlightsItsArguments)
{
    // A row names a quick reference item, the box it should create, and what should pass through
    // the cord afterwards. A null key skips the content check. In "setvalue $1 $2" the caret goes
    // to 14, the text's length, and the highlight starts at 9 and covers the 5 characters "$1 $2".
    struct Case {
        const char *item;
        const char *kivclass;
        const char *key, *value; // an entry the new box's dictionary holds
        std::vector<std::string> told;
        // What is sent into the new box ("int 7", "float 0.25", "bang"),
        // and what then reaches the box it is connected to.
        std::vector<std::string> sent = {}, heard = {};
        long level = 0; // the box's "level" attribute after
    } const cases[] = {
        {"setvalue", "message", "text", "setvalue $1 $2",
         {"begineditbox box", "seteditboxcaretposition 14", "seteditboxhighlightedregion 9 5"}},
        {"nosuch", "message", "text", "nosuch $1",
         {"begineditbox box", "seteditboxcaretposition 9", "seteditboxhighlightedregion 7 2"}},
        {"bang", "button", nullptr, nullptr, {}, {"int 3"}, {"bang"}},
        {"int", "number", nullptr, nullptr, {}, {"int 7", "float 2.5"}, {"int 7", "int 2"}},
        {"float", "flonum", nullptr, nullptr, {}, {"float 0.25"}, {"float 0.25"}},
        {"level", "attrui", "attr", "level",
         {"begineditbox box", "seteditboxcaretposition 7", "seteditboxhighlightedregion 7 0"},
         {"int 9", "bang"}, {}, 9},
    };
    // The interface boxes are Kiv's own, not placeholders.
    uiboxes_initclass();
    for (const Case &c : cases) {
        view_->told->clear();
        jbox_quickref_makeobject(b(), &view_->ob, 0, S(c.item));
        _jbox *made = jpatcher_getlastobject(patcher_);
        ASSERT_NE(made, nullptr) << c.item;
        ASSERT_NE(made, b()) << c.item;
        EXPECT_EQ(object_classname(&made->b_ob), S(c.kivclass)) << c.item;
        EXPECT_DOUBLE_EQ(made->b_patching_rect.x, 100) << c.item;
        // The fixture's box is at y 200, so the new one sits 30 above it with the same left edge.
        EXPECT_DOUBLE_EQ(made->b_patching_rect.y, 170) << c.item;
        // Where the box has a text field its text is read from there; otherwise the value is read
        // as an attribute of the box.
        if (c.key && std::string(c.key) == "text" && made->b_textfield) {
            char *text = nullptr;
            object_method(made->b_textfield, S("gettextptr"), &text, nullptr);
            EXPECT_STREQ(text, c.value) << c.item;
        } else if (c.key) {
            EXPECT_EQ(object_attr_getsym(&made->b_ob, S(c.key)), S(c.value)) << c.item;
        }
        EXPECT_NE(jpatcher_getpatchline(patcher_, made, 0, b(), 0), nullptr) << c.item;
        std::vector<std::string> told;
        // Takes out the transaction marks to compare the editing messages alone. The checks on
        // front and back then show that those messages fell inside the transaction.
        for (const std::string &t : *view_->told)
            if (t != "begintransaction" && t != "endtransaction")
                told.push_back(t);
        EXPECT_EQ(told, c.told) << c.item;
        EXPECT_EQ(view_->told->front(), "begintransaction") << c.item;
        EXPECT_EQ(view_->told->back(), "endtransaction") << c.item;
        // A value sent from the new box reaches the box through the cord.
        box_->heard->clear();
        // Reset for each row, so a level of 9 can only have come from this row's attrui. That row
        // expects nothing in heard, because the attribute is set without an "int" reaching the
        // box.
        box_->level = 0;
        // Splits "int 7" into the message "int" and a long 7, and "float 2.5" into "float" and a
        // float. "bang" has no space, so the whole string is the message and no argument is sent.
        // The number row shows the conversion: 2.5 arrives as "int 2".
        for (const std::string &m : c.sent) {
            const size_t space = m.find(' ');
            atom a;
            if (m.rfind("float ", 0) == 0)
                atom_setfloat(&a, std::stod(m.substr(space + 1)));
            else if (space != std::string::npos)
                atom_setlong(&a, std::stol(m.substr(space + 1)));
            object_method_typed(&made->b_ob, S(m.substr(0, space).c_str()),
                                space == std::string::npos ? 0 : 1, &a, nullptr);
        }
        EXPECT_EQ(*box_->heard, c.heard) << c.item;
        EXPECT_EQ(box_->level, c.level) << c.item;
        // New boxes move clear of others: each row starts without the last
        // row's box.
        atom gone;
        atom_setobj(&gone, made);
        jpatcher_removeboxes(patcher_, 1, &gone);
    }
}

} // namespace
