// Drag and drop onto a patcher, with a mock drag standing in for the view's
// drag model and a recording stand-in for the editing controller.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kiv.h"
#include "app/legacy.h"
#include "app/x11keys.h"
#include "box/prototype.h"
#include "patcher/jpatcher_drag.h"
#include "patcher/patcher_fixture.h"
#include "support/files.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "view/jdrag.h"

using kivtest::M;

namespace {

// ---------------------------------------------------------------- items

// A dragged item: its role and text; attribute items (attr set) also
// answer the attribute questions; colour items carry "color".
struct Item {
    // The object header has to stay the first member: the fixture casts what object_alloc returns
    // straight to Item, and object_free is later given the same pointer.
    object ob;
    symbol *role;
    symbol *name;
    // Nonzero makes the message actions put "sendbox" in front of the attribute name, as in
    // "sendbox size 10 20".
    long sendbox;
    std::vector<atom> *format;  // owned
    std::vector<atom> *values;  // owned
    // The count half of the "color" array attribute. A test sets it along with the values, because
    // the array is reported by this length and not by the fixed four.
    long colorcount;
    double color[4];
};

// Both class pointers are filled once by register_drag_classes and then live for the whole
// process. The second class differs only in the extra methods that answer attribute questions.
kivclass *s_item = nullptr;
kivclass *s_attritem = nullptr;

// Releases the two vectors that DragTest::item allocated. The role and name come from gensym,
// which shares its symbols, so they are left alone.
void item_free(Item *x)
{
    delete x->format;
    delete x->values;
}

symbol *item_getname(Item *x)
{
    return x->name;
}

long item_sendboxattr(Item *x)
{
    return x->sendbox;
}

// The count is read as the room the caller has and written back as the number of atoms copied.
// With room for 1 and the format "$1 $2", one atom is written and 1 is answered.
void item_getformat(Item *x, long *ac, atom *av)
{
    const long n = std::min(*ac, static_cast<long>(x->format->size()));
    for (long i = 0; i < n; i++)
        av[i] = (*x->format)[static_cast<size_t>(i)];
    *ac = n;
}

// Hands the caller a fresh sysmem block, which the caller then owns. An item without values
// answers a count of 0 and a null pointer and allocates nothing, which is the case in which
// drag_attr_values makes no message.
void item_getcurrentvalue(Item *x, long *ac, atom **av)
{
    *ac = static_cast<long>(x->values->size());
    *av = nullptr;
    if (*ac) {
        *av = static_cast<atom *>(sysmem_newptr(static_cast<long>(sizeof(atom)) * *ac));
        std::copy(x->values->begin(), x->values->end(), *av);
    }
}

// Builds and registers one item class. With attribute set, the class also gets the four methods
// that describe an attribute; the patcher offers three actions for such an item and two for a
// plain item of the same role.
kivclass *item_class(const char *name, bool attribute)
{
    kivclass *c = class_new(name, nullptr, M(item_free), sizeof(Item), nullptr, 0);
    // The mock drag compares Item::role directly, so this attribute is there for code that holds
    // only an object pointer and asks the item itself.
    class_addattr(c, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(Item, role)));
    class_addattr(c, attr_offset_array_new("color", gensym("float64"), 4, 0, nullptr, nullptr,
                                           offsetof(Item, colorcount), offsetof(Item, color)));
    class_addmethod(c, M(item_getname), "getname", A_CANT, 0);
    if (attribute) {
        class_addmethod(c, M(item_sendboxattr), "sendboxattr", A_CANT, 0);
        class_addmethod(c, M(item_getformat), "getformat", A_CANT, 0);
        // The same function answers both "getname" and "getmsgname", so the message name of an
        // attribute item always equals its plain name, "size" in these tests.
        class_addmethod(c, M(item_getname), "getmsgname", A_CANT, 0);
        class_addmethod(c, M(item_getcurrentvalue), "getcurrentvalue", A_CANT, 0);
    }
    class_register(gensym("nobox"), c);
    return c;
}

// ---------------------------------------------------------------- drag

struct Action {
    // The method is the message sent to the patcher when the action runs, the label is the menu
    // text, and extra is an optional symbol argument. An empty extra stands for a null symbol.
    std::string method, label, extra;
    // Lets EXPECT_EQ compare whole vectors of actions, so that order, wording and extra argument
    // are checked together.
    bool operator==(const Action &o) const
    {
        return method == o.method && label == o.label && extra == o.extra;
    }
};

// Found by googletest when a comparison fails, so the report shows the method and label rather
// than raw bytes.
std::ostream &operator<<(std::ostream &os, const Action &a)
{
    return os << a.method << " \"" << a.label << "\" " << a.extra;
}

// The mock drag: it answers the questions the patcher asks of a drag and records what the patcher
// adds or creates. object_alloc runs no C++ constructors, so the containers are held by pointer,
// allocated in DragTest::drag and deleted in drag_free.
struct Drag {
    object ob;
    std::vector<Item *> *items;        // owned
    std::vector<Action> *actions;      // owned
    std::vector<std::string> *made;    // owned: what the create calls made
    std::vector<_dictionary *> *dicts; // owned clones of the box dictionaries
    std::string *text;                 // owned: the item string buffer
    _jpatcher *patcher;                // boxes are made here
    // Nonzero makes the create calls return null. The request is still recorded in made first, so
    // a test can tell a failed creation from one never asked for.
    long fail;                         // creation fails
    long indrop;                       // isindrop answer seen while dropping
    double x, y;                       // the drop point
};

kivclass *s_drag = nullptr;

// The drag owns its items, so an item pushed onto a drag must not be freed by the test as well.
// The objects go first, while the vectors that list them still exist.
void drag_free(Drag *d)
{
    for (Item *i : *d->items)
        object_free(i);
    for (_dictionary *x : *d->dicts)
        object_free(x);
    delete d->items;
    delete d->actions;
    delete d->made;
    delete d->dicts;
    delete d->text;
}

// Answers whether any item has the role, wherever it stands in the list. The precedence seen in
// the tests therefore comes from the order in which the patcher asks, not from the order of the
// items. Comparing pointers is enough because gensym returns one symbol per name.
long drag_matchdragrole(Drag *d, symbol *role, long)
{
    for (Item *i : *d->items)
        if (i->role == role)
            return 1;
    return 0;
}

object *drag_getobject(Drag *d, long i)
{
    // The sign is tested before the cast, since a negative index turned into size_t would become a
    // huge number. An index out of range answers null.
    return i >= 0 && static_cast<size_t>(i) < d->items->size() ? &(*d->items)[i]->ob : nullptr;
}

long drag_itemcount(Drag *d)
{
    return static_cast<long>(d->items->size());
}

long drag_actioncount(Drag *d)
{
    return static_cast<long>(d->actions->size());
}

// The returned pointer refers to the drag's one text buffer, so the next call overwrites it; a
// caller that needs two names must copy the first. An index out of range gives an empty string,
// while an item in range must have a name.
const char *drag_getitemstring(Drag *d, long i, long)
{
    *d->text = i >= 0 && static_cast<size_t>(i) < d->items->size() ? (*d->items)[i]->name->name
                                                                      : "";
    return d->text->c_str();
}

symbol *drag_getitemsymbol(Drag *d, long i)
{
    std::string s = drag_getitemstring(d, i, 0);
    // Cuts the directory, then the next line cuts the extension: "/tmp/my patch.kivpat" becomes
    // "my patch". Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole
    // string stays; without a dot substr likewise keeps everything.
    s = s.substr(s.find_last_of('/') + 1);
    return gensym(s.substr(0, s.find_last_of('.')).c_str());
}

// Answers the same point for every item index. Any spacing between several dropped files, such as
// 100 50 and then 130 80, is thus the patcher's own work.
void drag_getlocation(Drag *d, long, double *x, double *y)
{
    *x = d->x;
    *y = d->y;
}

void drag_add(Drag *d, object *, symbol *method, const char *label, symbol *extra)
{
    // A null extra is stored as an empty string, and drag_process_drop turns it back into null
    // when it sends the action.
    d->actions->push_back({method->name, label, extra ? extra->name : ""});
}

// Joins atoms with single spaces for comparison with literals. Floats pass through std::to_string
// and so carry six decimals: 0.5 reads as "0.500000". Types other than long, float and symbol
// become "?".
std::string atoms_text(long ac, atom *av)
{
    std::string out;
    for (long i = 0; i < ac; i++) {
        if (i)
            out += " ";
        switch (atom_gettype(av + i)) {
        case A_LONG: out += std::to_string(atom_getlong(av + i)); break;
        case A_FLOAT: out += std::to_string(atom_getfloat(av + i)); break;
        case A_SYM: out += atom_getsym(av + i)->name; break;
        default: out += "?"; break;
        }
    }
    return out;
}

// "key: value | key: value" of a box dictionary, symbols unquoted.
std::string describe(_dictionary *d)
{
    long n = 0;
    // The ordered key list gives the expected strings a fixed sequence. The array has to go back
    // through dictionary_freekeys once the loop is done.
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    std::string out;
    for (long i = 0; i < n; i++) {
        if (i)
            out += " | ";
        out += std::string(keys[i]->name) + ": ";
        // String entries are printed whole, including any quotes they hold, while other entries
        // are printed atom by atom. That is why a box text can show as "my patch.kivpat" in quotes
        // and a symbol entry such as pic shows bare.
        if (dictionary_entryisstring(d, keys[i])) {
            const char *s = nullptr;
            dictionary_getstring(d, keys[i], &s);
            out += s ? s : "";
        } else {
            atom_long ac = 0;
            atom *av = nullptr;
            dictionary_getatoms(d, keys[i], &ac, &av);
            out += atoms_text(static_cast<long>(ac), av);
        }
    }
    dictionary_freekeys(d, n, keys);
    return out;
}

// Shared by the three create methods. It makes a real box in the test's patcher, because the
// actions go on to edit the box they get back.
_jbox *made_box(Drag *d)
{
    return d->fail ? nullptr : ptest::make_box(d->patcher);
}

_jbox *drag_createobject(Drag *d, object *, _dictionary *box, long index)
{
    d->made->push_back("box " + std::to_string(index) + ": " + describe(box));
    // The clone outlives the call and keeps the types of the entries. Tests use it to check, for
    // instance, that pic is exactly one atom, which the flattened text cannot show.
    d->dicts->push_back(dictionary_clone(box));
    return made_box(d);
}

_jbox *drag_createnewobj(Drag *d, object *, const char *cls, const char *args)
{
    d->made->push_back(std::string("newobj: ") + cls + " " + args);
    return made_box(d);
}

_jbox *drag_createmessage(Drag *d, object *, symbol *sel, long ac, atom *av)
{
    // The space after the selector is added only when arguments follow, so a bare message reads
    // "message: size" with nothing trailing.
    d->made->push_back(std::string("message: ") + sel->name + (ac ? " " : "") +
                       atoms_text(ac, av));
    return made_box(d);
}

// Runs the first action, as a plain drop does.
void drag_process_drop(Drag *d, object *receiver, object *view, symbol *attr, object *, double x,
                       double y)
{
    // The point has to be stored before the action runs, because the action's handler may ask for
    // it through getlocation.
    d->x = x;
    d->y = y;
    // Sampled in the middle of the drop, the one moment the flag should be up. The tests compare
    // it with the answers before and after.
    d->indrop = jpatcher_isindrop(reinterpret_cast<_jpatcher *>(receiver), nullptr);
    EXPECT_EQ(attr, gensym("dropaction"));
    if (d->actions->empty())
        return;
    const Action &a = d->actions->front();
    // The action is sent by name to the patcher with the same argument list as DragTest::run uses:
    // the drag, a null object, the view and the extra symbol or null.
    object_method(receiver, gensym(a.method.c_str()), d, nullptr, view,
                  a.extra.empty() ? nullptr : gensym(a.extra.c_str()));
}

void register_drag_classes()
{
    // SetUp calls this for each test, but a class is registered once per process. s_drag is
    // assigned after both item classes, so a non-null value means all three exist.
    if (s_drag)
        return;
    s_item = item_class("kivtestdragitem", false);
    s_attritem = item_class("kivtestattritem", true);
    s_drag = class_new("kivtestdrag", nullptr, M(drag_free), sizeof(Drag), nullptr, 0);
    const struct {
        const char *name;
        method fn;
    } methods[] = {{"matchdragrole", M(drag_matchdragrole)},
                   {"getobject", M(drag_getobject)},
                   {"itemcount", M(drag_itemcount)},
                   {"actioncount", M(drag_actioncount)},
                   {"getitemstring", M(drag_getitemstring)},
                   {"getitemsymbol", M(drag_getitemsymbol)},
                   {"getlocation", M(drag_getlocation)},
                   {"add", M(drag_add)},
                   {"createobject", M(drag_createobject)},
                   {"createnewobj", M(drag_createnewobj)},
                   {"createmessage", M(drag_createmessage)},
                   {"process_drop", M(drag_process_drop)}};
    // Each name must match the message the patcher sends and each function its argument list,
    // since M casts away the signature and the compiler cannot check the pair.
    for (const auto &m : methods)
        class_addmethod(s_drag, m.fn, m.name, A_CANT, 0);
    class_register(gensym("nobox"), s_drag);
}

// ------------------------------------------------------------ controller

struct Controller {
    object ob;
    // One row per call, in the order received, so the tests check the sequence of requests as well
    // as their content.
    std::vector<std::string> *log; // owned
};

kivclass *s_controller = nullptr;

void controller_free(Controller *c)
{
    delete c->log;
}

// Catches messages that have no method of their own and logs the selector followed by its atoms.
// Objects are written as "<box>" because their addresses differ from run to run, giving rows such
// as "setattr attr 0 1 size <box>".
void controller_anything(Controller *c, symbol *s, long ac, atom *av)
{
    std::string row = s->name;
    for (long i = 0; i < ac; i++)
        row += " " + (atom_gettype(av + i) == A_OBJ ? std::string("<box>") : atoms_text(1, av + i));
    c->log->push_back(row);
}

// The three paste calls pass C arguments rather than atoms, so each needs its own method beside
// the catch-all. The coordinates are cut to integers to keep the rows short: 130.0 is logged as
// 130.
long controller_pastefileat(Controller *c, symbol *file, void *, double x, double y)
{
    c->log->push_back("pastefileat " + std::string(file->name) + " " +
                      std::to_string(static_cast<int>(x)) + " " +
                      std::to_string(static_cast<int>(y)));
    return 0;
}

// Only logs the request. It pastes nothing and returns null, so the subpatcher test sees the box
// and the request but no contents.
void *controller_pastefileintoobject(Controller *c, void *, object *, symbol *file, void *)
{
    c->log->push_back("pastefileintoobject " + std::string(file->name));
    return nullptr;
}

long controller_pastedictionaryat(Controller *c, symbol *name, void *, double x, double y)
{
    c->log->push_back("pastedictionaryat " + std::string(name->name) + " " +
                      std::to_string(static_cast<int>(x)) + " " +
                      std::to_string(static_cast<int>(y)));
    return 0;
}

void register_controller_class()
{
    if (s_controller)
        return;
    s_controller = class_new("kivtestdragcontroller", nullptr, M(controller_free),
                             sizeof(Controller), nullptr, 0);
    // The general "anything" method takes what the typed methods below do not name, such as
    // setattr, setpatcherattr and openfile.
    class_addmethod(s_controller, M(controller_anything), "anything", A_GIMME, 0);
    class_addmethod(s_controller, M(controller_pastefileat), "pastefileat", A_CANT, 0);
    class_addmethod(s_controller, M(controller_pastefileintoobject), "pastefileintoobject",
                    A_CANT, 0);
    class_addmethod(s_controller, M(controller_pastedictionaryat), "pastedictionaryat", A_CANT,
                    0);
    class_register(gensym("nobox"), s_controller);
}

// --------------------------------------------------------------- fixture

class DragTest : public ptest::PatcherTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, and the classes are registered before anything is
        // allocated from them.
        PatcherTest::SetUp();
        kivtest::register_patcher_test_views();
        register_drag_classes();
        register_controller_class();
        p_ = keep(ptest::new_patcher());
        view_ = kivtest::recording_view_new(p_, "v");
        // A view of 400 by 300 puts the middle at 200, 150, the point the insert test expects.
        view_->rect[2] = 400;
        view_->rect[3] = 300;
        controller_ = reinterpret_cast<Controller *>(object_alloc(s_controller));
        // object_alloc does not build the vector, so it is created by hand here and deleted in
        // controller_free.
        controller_->log = new std::vector<std::string>;
        saved_controller_ = p_->p_controller;
        p_->p_controller = &controller_->ob;
    }
    void TearDown() override
    {
        // Some tests set a modifier state for the whole process; this takes it back so that it
        // does not leak into the next test.
        kiv_keystate_settest(-1);
        for (Drag *d : drags_)
            object_free(d);
        // The patcher gets its own controller back before the recording one is freed, so it is
        // never left pointing at a dead object.
        p_->p_controller = saved_controller_;
        object_free(controller_);
        object_free(view_);
        PatcherTest::TearDown();
    }
    // Makes an item of class c, or of the plain class when c is null. The caller owns it until it
    // is pushed onto a drag, which then frees it.
    Item *item(const char *role, const std::string &name, kivclass *c = nullptr)
    {
        auto *i = reinterpret_cast<Item *>(object_alloc(c ? c : s_item));
        i->role = gensym(role);
        i->name = gensym(name.c_str());
        i->format = new std::vector<atom>;
        i->values = new std::vector<atom>;
        return i;
    }
    // A drag of items given as (role, name).
    Drag *drag(std::vector<std::pair<const char *, std::string>> items = {})
    {
        auto *d = reinterpret_cast<Drag *>(object_alloc(s_drag));
        d->items = new std::vector<Item *>;
        d->actions = new std::vector<Action>;
        d->made = new std::vector<std::string>;
        d->dicts = new std::vector<_dictionary *>;
        d->text = new std::string;
        d->patcher = p_;
        // The default drop point. Actions started through run never pass a real drop, so this is
        // the origin behind expected rows such as "pastefileat a.kivpat 100 50".
        d->x = 100;
        d->y = 50;
        for (auto &[role, name] : items)
            d->items->push_back(item(role, name));
        // The fixture keeps every drag made here and frees it in TearDown, together with its items
        // and cloned dictionaries.
        drags_.push_back(d);
        return d;
    }
    object *ob(Drag *d) { return &d->ob; }
    object *view() { return &view_->ob; }
    std::vector<std::string> methods(Drag *d)
    {
        std::vector<std::string> out;
        for (const Action &a : *d->actions)
            out.push_back(a.method);
        return out;
    }
    // Runs the drop action named on the drag (item 0).
    void run(Drag *d, const char *method, const char *extra = nullptr)
    {
        // Goes straight to the action, past both the acceptance test and process_drop. The action
        // therefore need not have been offered for the item's role, and the drop point stays what
        // the drag holds.
        object_method(p_, gensym(method), d, nullptr, view(), extra ? gensym(extra) : nullptr);
    }
    // The "dragactive" values the view was sent, in order.
    std::vector<long> dragactive()
    {
        std::vector<long> out;
        // Filters the view's message log. Entries without atoms are skipped, so reading the first
        // atom is always in bounds.
        for (const auto &m : *view_->log)
            if (m.selector == "dragactive" && !m.atoms.empty())
                out.push_back(static_cast<long>(atom_getlong(&m.atoms[0])));
        return out;
    }
    // The atoms of text as the tokenizer reads them back, as symbol names.
    static std::vector<std::string> words_of(const std::string &text)
    {
        long ac = 0;
        atom *av = nullptr;
        // The parser allocates the atom array, which is released below after the words have been
        // copied out. A name that was quoted properly comes back as one symbol, while a badly
        // quoted one falls apart into several words.
        atom_setparse(&ac, &av, text.c_str());
        std::vector<std::string> out;
        for (long i = 0; i < ac; i++)
            out.push_back(atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->name
                                                        : atoms_text(1, av + i));
        sysmem_freeptr(av);
        return out;
    }
    _jpatcher *p_ = nullptr;
    kivtest::RecordingView *view_ = nullptr;
    Controller *controller_ = nullptr;
    object *saved_controller_ = nullptr;
    std::vector<Drag *> drags_;
};

// ------------------------------------------------------------ acceptance

TEST_F(DragTest, TheRolesAreTestedInTheirOrder)
{
    // Each case lists the dragged items and the actions expected in order. Cases with two items
    // put the weaker role first in several places, to show that the item order does not decide.
    struct Case {
        std::vector<std::pair<const char *, std::string>> items;
        std::vector<std::string> methods; // empty: refused
    } cases[] = {
        // Audio files come later than patchers in the order.
        {{{"audiofile", "a.aif"}, {"patcher", "p.kivpat"}},
         {"drag_patcher_abstraction", "drag_patcher_subpatcher", "drag_patcher_insert",
          "drag_patcher_bpatcher", "drag_patcher_open"}},
        {{{"helpfile", "h.kivhelp"}}, {"drag_patcher_abstraction", "drag_patcher_subpatcher",
                                      "drag_patcher_insert", "drag_patcher_bpatcher",
                                      "drag_patcher_open"}},
        {{{"attribute", "size"}}, {"drag_attr_attrui", "drag_attr_noargs"}},
        {{{"message", "bang"}, {"object", "x"}}, {"drag_message"}},
        {{{"object", "metro"}, {"clipping", "c.kivpat"}}, {"drag_object_new"}},
        {{{"prototype", "pr"}}, {"drag_prototype"}},
        {{{"clipping", "c.kivpat"}}, {"drag_clipping_patcher"}},
        {{{"audiofile", "a.aif"}, {"imagefile", "i.png"}},
         {"drag_image_fpic", "drag_image_embedded", "drag_file_message"}},
        {{{"audiofile", "a.aif"}},
         {"drag_audiofile_sound", "drag_audiofile_sfplay", "drag_audiofile_buffer",
          "drag_file_message"}},
        {{{"folder", "f"}, {"textfile", "t.txt"}}, {"drag_text_text", "drag_file_message"}},
        {{{"zubdsp", "z.zubdsp"}}, {"drag_zubdsp"}},
        {{{"folder", "f"}}, {"drag_folder_umenu", "drag_folder_folder"}},
        {{{"color", "red"}}, {"drag_color_bg", "drag_color_editingbg"}},
        {{{"file", "x.bin"}}, {"drag_file_message"}},
        // Snippets and URLs wait for the snippet service; an unwanted
        // snippet skips the file kinds, not the last three.
        {{{"snippetfile", "s.kivsnip"}, {"audiofile", "a.aif"}}, {}},
        {{{"snippetfile", "s.kivsnip"}, {"file", "x.bin"}}, {"drag_file_message"}},
        {{{"url", "http://x"}}, {}},
        {{{"module", "m"}}, {}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        // A fresh drag per case, since the actions add up on the drag they were offered to.
        Drag *d = drag(c.items);
        SCOPED_TRACE(c.items.empty() ? "no items" : c.items.front().first);
        // The answer and the action list have to agree: 1 goes with at least one action, 0 with
        // none.
        EXPECT_EQ(jpatcher_acceptsdrag(p_, ob(d), view()), c.methods.empty() ? 0 : 1);
        EXPECT_EQ(methods(d), c.methods);
    }
    // An attribute item that describes its format gets three actions.
    Drag *d = drag();
    // The format vector is still empty here, so having the attribute methods is enough to get the
    // third action, whatever the format holds.
    d->items->push_back(item("attribute", "size", s_attritem));
    ASSERT_EQ(jpatcher_acceptsdrag(p_, ob(d), view()), 1);
    EXPECT_EQ(methods(d), (std::vector<std::string>{"drag_attr_attrui", "drag_attr_dollarargs",
                                                     "drag_attr_values"}));
}

// The role "none" matches no known kind, so the name alone has to decide. The item is called
// "#songs" and the dictionary is registered as "songs": the leading # marks the name and is not
// part of it.
TEST_F(DragTest, ARegisteredDictionaryNamedByTheItemGetsThePlaylistAction)
{
    _dictionary *dict = dictionary_new();
    object *registered = object_register(gensym("dictionary"), gensym("songs"), &dict->ob);
    Drag *d = drag({{"none", "#songs"}});
    EXPECT_EQ(jpatcher_acceptsdrag(p_, ob(d), view()), 1);
    EXPECT_EQ(*d->actions, (std::vector<Action>{{"drag_dict_playlist",
                                                 "Create a playlist object with songs", ""}}));
    // The same form of name without a registered dictionary is refused, which shows that the
    // registry is really consulted.
    Drag *other = drag({{"none", "#nosuchdict"}});
    EXPECT_EQ(jpatcher_acceptsdrag(p_, ob(other), view()), 0);
    // The name is taken out of the registry before the object is freed, so no later lookup can
    // find a dead dictionary.
    object_unregister(registered);
    object_free(registered);
}

TEST_F(DragTest, APatcherFileOffersFiveActionsAndAPlainDropMakesTheAbstraction)
{
    const std::string name = "my patch.kivpat";
    Drag *d = drag({{"patcher", name}});
    ASSERT_EQ(jpatcher_acceptsdrag(p_, ob(d), view()), 1);
    const std::vector<Action> expected = {
        {"drag_patcher_abstraction", "Create an instance of " + name + " as an abstraction", ""},
        {"drag_patcher_subpatcher", "Create a subpatcher with the contents of " + name, ""},
        {"drag_patcher_insert", "Insert the contents of " + name + " into the patcher", ""},
        {"drag_patcher_bpatcher", "Create a bpatcher with the contents of " + name, ""},
        {"drag_patcher_open", "Open " + name + " in a new window", ""}};
    EXPECT_EQ(*d->actions, expected);
    jpatcher_dragenter(p_, ob(d), view(), nullptr, 100, 50);
    // Entering is not dropping: the flag is up only while jpatcher_dragdrop runs, as the value
    // sampled by process_drop shows just below.
    EXPECT_EQ(jpatcher_isindrop(p_, nullptr), 0);
    jpatcher_dragdrop(p_, ob(d), view(), nullptr, 120, 60);
    EXPECT_EQ(d->indrop, 1);
    EXPECT_EQ(jpatcher_isindrop(p_, nullptr), 0);
    EXPECT_EQ(d->x, 120);
    // Entering with actions on offer tells the view 1, and the drop ends with 0.
    EXPECT_EQ(dragactive(), (std::vector<long>{1, 0}));
    ASSERT_EQ(d->made->size(), 1u);
    // The space in the file name forces quotes in the box text. Reading the text back with the
    // tokenizer then has to give one word, not "my" and "patch.kivpat".
    EXPECT_EQ(d->made->front(), "box 0: kivclass: newobj | text: \"my patch.kivpat\"");
    const char *text = nullptr;
    dictionary_getstring(d->dicts->front(), gensym("text"), &text);
    EXPECT_EQ(words_of(text), std::vector<std::string>{name});
}

// Uses the real drag class in place of the mock, because the menu and its label formatting belong
// to it.
TEST_F(DragTest, TheRealDragShowsAFileNameLiterallyAndADismissedMenuMakesNothing)
{
    ASSERT_EQ(jdrag_initclass(), 0);
    // The name holds percent sequences, which would be altered if the finished label were ever
    // used as a format string.
    const std::string name = "50%n%s.kivpat";
    Item *source = item("patcher", name);
    _jdrag *d = jdrag_new();
    jdrag_addsource(d, &source->ob, nullptr);
    ASSERT_EQ(jpatcher_acceptsdrag(p_, &d->d_ob, view()), 1);
    EXPECT_EQ(jdrag_actioncount(d), 5);
    std::vector<std::string> shown;
    // Stands in for the popup menu: it keeps the texts it is shown and answers -1, which means
    // nothing was chosen.
    kiv::view::jdrag_setmenuchooser([&](const std::vector<std::string> &texts, int, int) {
        shown = texts;
        return -1;
    });
    // The option key makes the drop show the menu instead of running the first action.
    kiv_keystate_settest(KIV_MOD_OPTION);
    jpatcher_dragdrop(p_, &d->d_ob, view(), nullptr, 120, 60);
    // The chooser captures the local vector by reference, so it has to be removed before the test
    // returns.
    kiv::view::jdrag_setmenuchooser({});
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0], "Create an instance of " + name + " as an abstraction");
    EXPECT_TRUE(controller_->log->empty());
    jdrag_new();
    // This item was given to the real drag as a source and never to a mock one, so the test has to
    // free it itself.
    object_free(source);
}

TEST_F(DragTest, ALockedViewTakesOnlyModulesUntilAnAltDragUnlocksIt)
{
    view_->locked = 1;
    Drag *d = drag({{"patcher", "p.kivpat"}});
    EXPECT_EQ(jpatcher_acceptsdrag(p_, ob(d), view()), 0);
    EXPECT_TRUE(d->actions->empty());
    jpatcher_dragenter(p_, ob(d), view(), nullptr, 0, 0);
    // The move sets this to 1 when it has unlocked the view, telling the caller to ask for
    // acceptance again, as the test does below.
    long again = 0;
    kiv_keystate_settest(0);
    jpatcher_dragmove(p_, ob(d), view(), nullptr, 0, 0, &again);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(view_->locked, 1);
    kiv_keystate_settest(KIV_MOD_OPTION);
    jpatcher_dragmove(p_, ob(d), view(), nullptr, 0, 0, &again);
    EXPECT_EQ(again, 1);
    EXPECT_EQ(view_->locked, 0);
    // The 0 comes from entering with no action on offer, the 1 from the move that unlocked the
    // view.
    EXPECT_EQ(dragactive(), (std::vector<long>{0, 1}));
    ASSERT_EQ(jpatcher_acceptsdrag(p_, ob(d), view()), 1);
    EXPECT_EQ(d->actions->size(), 5u);
    // With actions held, a move changes nothing.
    view_->locked = 1;
    again = 0;
    jpatcher_dragmove(p_, ob(d), view(), nullptr, 0, 0, &again);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(view_->locked, 1);

    // Modules are taken locked; their actions do nothing.
    Drag *m = drag({{"module", "m"}});
    // The view is still locked from the step above. In an unlocked view the same module item is
    // refused, as the table of roles shows.
    ASSERT_EQ(jpatcher_acceptsdrag(p_, ob(m), view()), 1);
    EXPECT_EQ(*m->actions,
              (std::vector<Action>{{"drag_module", "Insert the contents of m in module mode", ""}}));
    Drag *pm = drag({{"patchermodule", "pm"}});
    ASSERT_EQ(jpatcher_acceptsdrag(p_, ob(pm), view()), 1);
    EXPECT_EQ(methods(pm), std::vector<std::string>{"drag_patchermodule"});
    // The drop runs the one action offered, so the empty lists below show that the handlers
    // themselves create nothing.
    jpatcher_dragdrop(p_, ob(m), view(), nullptr, 0, 0);
    jpatcher_dragdrop(p_, ob(pm), view(), nullptr, 0, 0);
    EXPECT_TRUE(m->made->empty());
    EXPECT_TRUE(pm->made->empty());
    // Without a view the patcher's own flag decides.
    p_->p_locked = 1;
    EXPECT_EQ(jpatcher_acceptsdrag(p_, ob(drag({{"patcher", "p"}})), nullptr), 0);
}

TEST_F(DragTest, WouldAcceptRefusesWhatCannotBeEditedAndAddsNoAction)
{
    // The class may already be registered in this process, so it is looked up first and made only
    // when absent. The static keeps the result if the test is repeated.
    static kivclass *bpatcher = class_findbyname(gensym("box"), gensym("bpatcher"));
    if (!bpatcher) {
        bpatcher = class_new("bpatcher", nullptr, nullptr, sizeof(_jbox), nullptr, 0);
        class_register(gensym("box"), bpatcher);
    }
    // Each case starts from a locked patcher that would accept and changes one condition. The
    // first changes nothing and is the only one to answer 1, since this question is about a
    // patcher that would first have to be unlocked.
    struct Case {
        const char *what;
        void (*set)(_jpatcher *, _jbox *);
        long answer;
    } cases[] = {
        {"locked", [](_jpatcher *, _jbox *) {}, 1},
        {"unlocked", [](_jpatcher *p, _jbox *) { p->p_locked = 0; }, 0},
        {"no edit", [](_jpatcher *p, _jbox *) { p->p_noedit = 1; }, 0},
        {"abstraction", [](_jpatcher *p, _jbox *) { p->p_abstraction = 1; }, 0},
        {"in a bpatcher", [](_jpatcher *p, _jbox *b) { p->p_box = b; }, 0},
    };
    auto *holder = reinterpret_cast<_jbox *>(object_alloc(bpatcher));
    for (const Case &c : cases) {
        _jpatcher *p = keep(ptest::new_patcher());
        p->p_locked = 1;
        c.set(p, holder);
        Drag *d = drag({{"patcher", "p.kivpat"}});
        EXPECT_EQ(jpatcher_couldacceptdrag(p, ob(d), view()), c.answer) << c.what;
        // Even a yes must leave the drag without actions: asking is not accepting.
        EXPECT_TRUE(d->actions->empty()) << c.what;
        // The inquiry mark on the patcher must be down again afterwards, or later acceptance calls
        // would still be treated as questions.
        EXPECT_EQ(p->p_draginquiry, 0) << c.what;
        // The holder box is freed at the end of the test while the patchers live on, so the link
        // is cut first.
        p->p_box = nullptr;
        // The answer assumes an unlock but must not perform it.
        if (c.answer) {
            EXPECT_EQ(p->p_locked, 1);
        }
    }
    object_free(holder);
}

TEST_F(DragTest, InsertDragDropsInTheMiddleOfAnUnlockedViewOnly)
{
    Drag *d = drag({{"patcher", "p.kivpat"}});
    // A locked view gets neither actions nor boxes. The same drag then works once the view is
    // unlocked, which shows that the first call left nothing behind.
    view_->locked = 1;
    jpatcher_insertdrag(p_, ob(d), view());
    EXPECT_TRUE(d->actions->empty());
    EXPECT_TRUE(d->made->empty());
    view_->locked = 0;
    jpatcher_insertdrag(p_, ob(d), view());
    EXPECT_EQ(d->actions->size(), 5u);
    EXPECT_EQ(d->made->size(), 1u);
    // Half of the 400 by 300 view set up by the fixture.
    EXPECT_EQ(d->x, 200);
    EXPECT_EQ(d->y, 150);
}

TEST_F(DragTest, ACodeGenerationPatcherTakesOnlyItsOwnKinds)
{
    // A class that exists only in the "dsp.zub" namespace. It lets the object case pass there,
    // while "metro", which is not in that namespace, is refused.
    static kivclass *inner = nullptr;
    if (!inner) {
        inner = class_new("kivzubop", nullptr, nullptr, sizeof(object), nullptr, 0);
        class_register(gensym("dsp.zub"), inner);
    }
    p_->p_classnamespace = gensym("dsp.zub");
    struct Case {
        const char *role, *name;
        const char *method; // null: refused
    } cases[] = {
        {"object", "kivzubop", "drag_object_new"},
        {"object", "metro", nullptr}, // not a class of the namespace
        {"clipping", "c.kivpat", "drag_clipping_patcher"},
        {"zubdsp", "z.zubdsp", "drag_zubdsp"},
        // Snippets and URLs: the snippet service wants none yet.
        {"snippetfile", "s.kivsnip", nullptr},
        {"url", "http://x", nullptr},
        {"zubvrt", "z.zubvrt", nullptr},
        {"audiofile", "a.aif", nullptr},
        {"patcher", "p.kivpat", nullptr},
    };
    for (const Case &c : cases) {
        Drag *d = drag({{c.role, c.name}});
        EXPECT_EQ(jpatcher_acceptsdrag(p_, ob(d), view()), c.method ? 1 : 0) << c.role;
        EXPECT_EQ(methods(d), c.method ? std::vector<std::string>{c.method}
                                       : std::vector<std::string>{})
            << c.role;
    }
    Drag *d = drag({{"zubdsp", "my gen.zubdsp"}});
    run(d, "drag_zubdsp");
    EXPECT_EQ(*d->made, std::vector<std::string>{"newobj: zub @zub \"my gen.zubdsp\""});
    // The same action looks at the patcher's namespace when it runs: the object is zub inside
    // "dsp.zub" and zub~ in an ordinary patcher.
    p_->p_classnamespace = gensym("box");
    run(d, "drag_zubdsp");
    EXPECT_EQ(d->made->back(), "newobj: zub~ @zub \"my gen.zubdsp\"");
}

// ----------------------------------------------------------- drop actions

TEST_F(DragTest, AudioFilesMakeOnePlaylistNamingEachAsOneArgument)
{
    // Each name carries characters the tokenizer treats specially: a space, quotes, a semicolon
    // and comma, a dollar sign, a backslash. A missing escape would split the name or turn part of
    // it into something else.
    const std::vector<std::string> names = {"plain.aif", "two words.aif", "say \"hi\".wav",
                                            "semi;colon,comma.aif", "$1 cash.aif",
                                            "back\\slash.aif"};
    Drag *d = drag();
    for (const std::string &n : names)
        d->items->push_back(item("audiofile", n));
    run(d, "drag_audiofile_sound");
    ASSERT_EQ(d->made->size(), 1u);
    const std::string prefix = "newobj: playlist~ ";
    // This has to be an ASSERT, because the text after the prefix is cut off by length below.
    ASSERT_EQ(d->made->front().compare(0, prefix.size(), prefix), 0) << d->made->front();
    std::vector<std::string> expected = {"@sources"};
    // A name holding a backslash is conformed as a path first.
    expected.insert(expected.end(), names.begin(), names.end() - 1);
    std::vector<std::string> got = words_of(d->made->front().substr(prefix.size()));
    // Seven words for six files: "@sources" and one per name. A wrong split shows up in the count
    // before the contents are compared.
    ASSERT_EQ(got.size(), names.size() + 1) << d->made->front();
    // The last word belongs to the backslash name, whose spelling changes on the way; it counts as
    // one argument but is left out of the comparison.
    got.pop_back();
    EXPECT_EQ(got, expected);

    // The same names stay one argument in object boxes and formatted boxes.
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        Drag *one = drag({{"imagefile", n}});
        run(one, "drag_image_fpic");
        run(one, "drag_patcher_pfft");
        // Two actions ran but only the image box was made from a dictionary; the pfft~ box came
        // from text, so it adds to made and not to dicts.
        ASSERT_EQ(one->dicts->size(), 1u);
        atom_long ac = 0;
        atom *av = nullptr;
        ASSERT_EQ(dictionary_getatoms(one->dicts->front(), gensym("pic"), &ac, &av), 0);
        ASSERT_EQ(ac, 1);
        EXPECT_EQ(std::string(atom_getsym(av)->name), n);
        ASSERT_EQ(one->made->size(), 2u);
        const std::string pfft = one->made->back().substr(std::string("newobj: pfft~ ").size());
        EXPECT_EQ(words_of(pfft), std::vector<std::string>{n});
    }
}

TEST_F(DragTest, ThreeImagesDropOnlyTheFirstWithTheImageAction)
{
    Drag *d = drag({{"imagefile", "a.png"}, {"imagefile", "b.png"}, {"imagefile", "c.png"}});
    run(d, "drag_image_fpic");
    EXPECT_EQ(*d->made, std::vector<std::string>{
                            "box 0: kivclass: fpic | pic: a.png | autofit: 1 | forceaspect: 1"});
    // The extra symbol becomes the selector of the new message, so "read" and the first file give
    // "read a.png".
    run(d, "drag_file_message", "read");
    EXPECT_EQ(d->made->back(), "message: read a.png");
}

TEST_F(DragTest, DroppedMessagesMakeTheBoxesOfTheirKind)
{
    struct Case {
        const char *name, *made;
    } cases[] = {
        {"int", "box 0: kivclass: number | text: int"},
        {"float", "box 0: kivclass: flonum | text: float"},
        {"bang", "box 0: kivclass: button"},
        {"list", "box 0: kivclass: message | text: $1 $2"},
        {"anything", "box 0: kivclass: message | text: $1 $2"},
        {"set", "box 0: kivclass: message | text: set"},
    };
    for (const Case &c : cases) {
        // These go through acceptance and a full drop, unlike the cases that call run, so the
        // action offered first is also checked.
        Drag *d = drag({{"message", c.name}});
        ASSERT_EQ(jpatcher_acceptsdrag(p_, ob(d), view()), 1);
        jpatcher_dragdrop(p_, ob(d), view(), nullptr, 0, 0);
        EXPECT_EQ(*d->made, std::vector<std::string>{c.made}) << c.name;
    }
    // No object behind the item: nothing.
    Drag *d = drag({{"message", "int"}});
    run(d, "drag_message");
    (*d->items)[0]->name = nullptr;
    // The first run with a named item did make a box; the list is emptied so that the check below
    // sees only the run without a name.
    d->made->clear();
    run(d, "drag_message");
    EXPECT_TRUE(d->made->empty());
}

TEST_F(DragTest, AttributeDropsAskTheItemAndChangeThroughTheController)
{
    Drag *d = drag();
    Item *a = item("attribute", "size", s_attritem);
    d->items->push_back(a);
    // A format of two arguments, which the dollar action copies into the message as "$1 $2".
    a->format->resize(2);
    atom_setsym(&(*a->format)[0], gensym("$1"));
    atom_setsym(&(*a->format)[1], gensym("$2"));
    a->values->resize(2);
    atom_setlong(&(*a->values)[0], 10);
    atom_setlong(&(*a->values)[1], 20);
    run(d, "drag_attr_dollarargs");
    run(d, "drag_attr_noargs");
    run(d, "drag_attr_values");
    // From here on the item asks for the sendbox form, so the same two actions produce messages
    // with the extra word in front.
    a->sendbox = 1;
    run(d, "drag_attr_dollarargs");
    run(d, "drag_attr_values");
    a->values->clear();
    run(d, "drag_attr_values"); // no values: nothing
    EXPECT_EQ(*d->made, (std::vector<std::string>{"message: size $1 $2", "message: size",
                                                   "message: size 10 20",
                                                   "message: sendbox size $1 $2",
                                                   "message: sendbox size 10 20"}));
    d->made->clear();
    run(d, "drag_attr_attrui");
    EXPECT_EQ(*d->made,
              std::vector<std::string>{"box 0: kivclass: newobj | text: attrui"});
    // The attrui box is made without an attribute name in its text. The name is set afterwards
    // through the controller, on the box that was just created.
    EXPECT_EQ(*controller_->log, std::vector<std::string>{"setattr attr 0 1 size <box>"});
    // A box that could not be made is not changed.
    controller_->log->clear();
    // The create call now returns null, so there is no box to pass on and the controller must hear
    // nothing.
    d->fail = 1;
    run(d, "drag_attr_attrui");
    EXPECT_TRUE(controller_->log->empty());
}

TEST_F(DragTest, PastesAndColoursGoToTheController)
{
    // The middle item is not a patcher. The insert action passes over it but still counts its
    // place: index 2 lands at 100 + 2 * 15 = 130 and 50 + 2 * 15 = 80.
    Drag *d = drag({{"patcher", "a.kivpat"}, {"snippetfile", "s.kivsnip"}, {"patcher", "c.kivpat"}});
    run(d, "drag_patcher_insert");
    // Takes only the first item: one p box is made and one file is pasted into it, although a
    // second patcher is on the drag.
    run(d, "drag_patcher_subpatcher");
    Drag *dict = drag({{"patcherdictionary", "clip"}});
    run(dict, "drag_patcher_dictionary");
    Drag *colour = drag();
    Item *c = item("color", "red");
    // Without the count the attribute would report no colour values, however the array is filled.
    c->colorcount = 4;
    c->color[0] = 1;
    c->color[3] = 0.5;
    colour->items->push_back(c);
    run(colour, "drag_color_bg");
    run(colour, "drag_color_editingbg");
    EXPECT_EQ(*controller_->log,
              (std::vector<std::string>{
                  "pastefileat a.kivpat 100 50", "pastefileat c.kivpat 130 80",
                  "pastefileintoobject a.kivpat", "pastedictionaryat clip 100 50",
                  "setpatcherattr locked_bgcolor 4 1.000000 0.000000 0.000000 0.500000",
                  "setpatcherattr editing_bgcolor 4 1.000000 0.000000 0.000000 0.500000"}));
    EXPECT_EQ(*d->made, std::vector<std::string>{"newobj: p a.kivpat"});
}

TEST_F(DragTest, ObjectDropsEditTheirBoxOrTypeTheName)
{
    // A name that is no known class still gets an empty object box, and the view is asked to type
    // the name into it.
    Drag *d = drag({{"object", "nosuchclassever"}});
    run(d, "drag_object_new");
    EXPECT_EQ(*d->made, std::vector<std::string>{"box 0: kivclass: newobj"});
    ASSERT_FALSE(view_->log->empty());
    const kivtest::RecordedMessage &m = view_->log->back();
    EXPECT_EQ(m.selector, "insertboxtext");
    ASSERT_EQ(m.atoms.size(), 2u);
    EXPECT_STREQ(atom_getsym(&m.atoms[1])->name, "nosuchclassever");
    // An interface class makes its own box.
    static kivclass *ui = nullptr;
    if (!ui)
        ui = class_findbyname(gensym("box"), gensym("comment"));
    if (!ui) {
        ui = class_new("comment", nullptr, nullptr, sizeof(_jbox), nullptr, 0);
        // The flag marks a class with its own interface. The drop then creates that class directly
        // and starts editing it, rather than typing its name into an object box.
        ui->flags |= CLASS_FLAG_UI;
        class_register(gensym("box"), ui);
    }
    // If some other "comment" class without the flag is registered in this process, the case
    // cannot be tested, so it is skipped and not failed.
    if (!(ui->flags & CLASS_FLAG_UI))
        GTEST_SKIP() << "another comment class is registered";
    Drag *c = drag({{"object", "comment"}});
    run(c, "drag_object_new");
    EXPECT_EQ(*c->made, std::vector<std::string>{"box 0: kivclass: comment"});
    EXPECT_EQ(view_->log->back().selector, "begineditbox");
}

TEST_F(DragTest, OneActionPerKindMakesWhatItsTableSays)
{
    // One row per action, all run on a file named "a b.x". The space shows how each action passes
    // the name: quoted where it becomes object text, bare where it is stored as a dictionary
    // symbol.
    struct Case {
        const char *method, *extra, *made;
    } cases[] = {
        {"drag_patcher_bpatcher", nullptr, "box 0: kivclass: bpatcher | embed: 1 | name: a b.x"},
        {"drag_image_embedded", nullptr,
         "box 0: kivclass: fpic | embed: 1 | pic: a b.x | autofit: 1 | forceaspect: 1"},
        {"drag_audiofile_sfplay", nullptr, "newobj: sfplay~ 2 @audiofile \"a b.x\""},
        {"drag_audiofile_buffer", nullptr,
         "box 0: kivclass: newobj | text: buffer~ \"a b.x\" \"a b.x\" -1 "},
        {"drag_patcher_poly", nullptr, "newobj: poly~ \"a b.x\""},
        {"drag_audioplugin_vst", nullptr, "newobj: vst~ \"a b.x\""},
        {"drag_movie_imovie", nullptr, "box 0: kivclass: imovie | name: a b.x"},
        {"drag_movie_qtmovie", nullptr, "newobj: vrt.movie @moviefile \"a b.x\""},
        {"drag_movie_playlist", nullptr, "newobj: vrt.playlist @sources \"a b.x\" "},
        {"drag_dict_playlist", nullptr, "newobj: playlist @sources \"a b.x\" "},
        {"drag_javascript_jsui", nullptr, "box 0: kivclass: jsui | filename: a b.x"},
        {"drag_javascript_js", nullptr, "newobj: js \"a b.x\""},
        {"drag_text_text", nullptr, "newobj: text \"a b.x\""},
        {"drag_shader_shader", nullptr, "newobj: vrt.gl.shader @name new_shader @file \"a b.x\""},
        {"drag_shader_slab", nullptr, "newobj: vrt.gl.slab @file \"a b.x\""},
        {"drag_pass", nullptr, "newobj: vrt.gl.pass @file \"a b.x\""},
        {"drag_model", nullptr, "newobj: vrt.gl.model @file \"a b.x\""},
        {"drag_material", nullptr, "newobj: vrt.gl.material @matfile \"a b.x\""},
        {"drag_zubvrt", nullptr, "newobj: vrt.zub @zub \"a b.x\""},
        {"drag_webpage_jweb", nullptr, "box 0: kivclass: jweb | url: a b.x"},
        {"drag_folder_umenu", nullptr,
         "box 0: kivclass: umenu | prefix: a b.x | autopopulate: 1 | depth: 1"},
        {"drag_folder_folder", nullptr, "newobj: folder \"a b.x\""},
        {"drag_kivforquil", nullptr, "newobj: qkvd~ \"a b.x\""},
        {"drag_kivforquil_qkvd", nullptr, "newobj: qkvd~ \"a b.x\""},
        {"drag_file_message", "plug", "message: plug a b.x"},
        {"drag_clipping_bpatcher", nullptr, "box 0: kivclass: bpatcher | embed: 1 | name: a b.x"},
    };
    p_->p_classnamespace = gensym("box");
    for (const Case &c : cases) {
        // The role is the same for all rows, since the action handlers work from the item's name
        // and do not check its role again.
        Drag *d = drag({{"file", "a b.x"}});
        run(d, c.method, c.extra);
        EXPECT_EQ(*d->made, std::vector<std::string>{c.made}) << c.method;
    }
    // Nothing to make: a prototype nobody has, URLs, snippets.
    for (const char *m : {"drag_prototype", "drag_url", "drag_snippet"}) {
        Drag *d = drag({{"snippetfile", "s"}});
        run(d, m);
        EXPECT_TRUE(d->made->empty()) << m;
    }
}

TEST_F(DragTest, ABufferTakesTheChannelCountFromItsFilesHeader)
{
    // A WAV file of two channels, 16 bits, one frame.
    const std::string path = ::testing::TempDir() + "kivdrag two ch.wav";
    const unsigned char wav[] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm',
                                 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10,
                                 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0, 0, 0,
                                 0, 0};
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(wav, 1, sizeof(wav), f);
    std::fclose(f);
    Drag *d = drag({{"audiofile", path}});
    run(d, "drag_audiofile_buffer");
    // The temporary file name contains spaces, so it appears in quotes both times, once as the
    // buffer's name and once as its file.
    const std::string q = "\"" + path + "\"";
    EXPECT_EQ(*d->made, std::vector<std::string>{"box 0: kivclass: newobj | text: buffer~ " + q +
                                                 " " + q + " -1 2"});
    // Not a sound file: no count.
    f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The same path now holds plain text. The second box has no count after -1, so the header is
    // read at each drop and not remembered from the first.
    std::fputs("not a sound", f);
    std::fclose(f);
    run(d, "drag_audiofile_buffer");
    EXPECT_EQ(d->made->back(), "box 0: kivclass: newobj | text: buffer~ " + q + " " + q + " -1 ");
    std::remove(path.c_str());
}

TEST_F(DragTest, OpeningAPatcherFileAsksTheApplicationUnderANewName)
{
    // The recording controller stands in for the application object.
    symbol *kiv = gensym("kiv");
    // The symbol's binding is global to the process. It is put back before the first assertion, so
    // a failure cannot leave it pointing at a controller that TearDown frees.
    void *app = kiv->thing;
    kiv->thing = controller_;
    Drag *d = drag({{"patcher", "my patch.kivpat"}});
    run(d, "drag_patcher_open");
    run(d, "drag_clipping_open");
    kiv->thing = app;
    ASSERT_EQ(controller_->log->size(), 2u);
    // "openfile <unique name> <path>", a new name each time.
    std::vector<std::string> names;
    for (const std::string &row : *controller_->log) {
        const std::string head = "openfile ", tail = " my patch.kivpat";
        // Guards the substr arithmetic below, and being strictly greater it also requires that the
        // name in the middle is not empty.
        ASSERT_GT(row.size(), head.size() + tail.size()) << row;
        EXPECT_EQ(row.substr(0, head.size()), head);
        EXPECT_EQ(row.substr(row.size() - tail.size()), tail);
        names.push_back(row.substr(head.size(), row.size() - head.size() - tail.size()));
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_TRUE(d->made->empty());
}

TEST_F(DragTest, AClippingWithAnEmbeddedBpatcherIsExtractedElseInserted)
{
    const std::string dir = ::testing::TempDir();
    const std::string embedded = dir + "kivdrag_embedded.kivpat";
    const std::string plain = dir + "kivdrag_plain.kivpat";
    // An ASSERT inside a lambda leaves only the lambda, so a failed open is reported but the test
    // body goes on.
    auto write = [](const std::string &path, const char *json) {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(json, f);
        std::fclose(f);
    };
    // Here the first bpatcher box, after an unrelated object, has embed 1. In the plain file the
    // first bpatcher has embed 0 and a later one has 1, and that file is inserted, so the first
    // bpatcher found decides.
    write(embedded, R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj"}},)"
                    R"({"box":{"kivclass":"bpatcher","embed":1}},)"
                    R"({"box":{"kivclass":"bpatcher","embed":0}}]}})");
    write(plain, R"({"patcher":{"boxes":[{"box":{"kivclass":"bpatcher","embed":0}},)"
                 R"({"box":{"kivclass":"bpatcher","embed":1}}]}})");
    // The third path names a file that does not exist; it cannot be examined, so it takes the
    // insert route too. The offsets follow the item's index: 15 for the second item and 30 for the
    // third, even though the first was not pasted.
    Drag *d = drag({{"clipping", embedded}, {"clipping", plain}, {"clipping", dir + "nosuch"}});
    run(d, "drag_clipping_patcher");
    EXPECT_EQ(*d->made, std::vector<std::string>{"box 0: kivclass: bpatcher | extract: 1 | "
                                                 "name: " +
                                                 embedded});
    EXPECT_EQ(*controller_->log,
              (std::vector<std::string>{"pastefileat " + plain + " 115 65",
                                        "pastefileat " + dir + "nosuch 130 80"}));
    std::remove(embedded.c_str());
    std::remove(plain.c_str());
}

TEST_F(DragTest, AKnownPrototypeIsMadeFromItsBoxAndKeepsItsName)
{
    const auto root = std::filesystem::path(kivtest::sandbox()) / "dragtest-prototypes";
    // The prototype file lies in a folder named after its class, and its file name without the
    // extension is the prototype's name, "red".
    std::filesystem::create_directories(root / "toggle");
    std::ofstream(root / "toggle" / "red.kivproto")
        << R"({"boxes": [{"box": {"kivclass": "toggle", "bgcolor": [1, 0, 0, 1]}}]})";
    // The prototype code takes folders as short path numbers, so the directory is registered first
    // and its number passed on.
    const short folder = static_cast<short>(kivtest::register_path(root.string()));
    prototype_gatherfolders(&folder, 1);
    Drag *d = drag({{"prototype", "red"}});
    run(d, "drag_prototype");
    // The box is made from the prototype's dictionary, so both the class read from the file and
    // the added prototype name can be checked on the clone.
    ASSERT_EQ(d->dicts->size(), 1u);
    symbol *cls = nullptr, *name = nullptr;
    dictionary_getsym(d->dicts->back(), gensym("kivclass"), &cls);
    dictionary_getsym(d->dicts->back(), gensym("prototypename"), &name);
    EXPECT_EQ(cls, gensym("toggle"));
    EXPECT_EQ(name, gensym("red"));
    // Gathering an empty list takes the test's folder out of the prototype search before its files
    // are deleted.
    prototype_gatherfolders(nullptr, 0);
    std::filesystem::remove_all(root);
}

} // namespace

