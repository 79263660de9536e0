/*
 * Provides small box classes for building patchers in tests from dictionaries. Their constructors
 * share make_box, which fills the box head, keeps a copy of the dictionary for saving and links
 * the box into its patcher. One class also creates the object its text names and passes loadbang
 * on to it; another runs a function that a test registered under the box's text.
 * register_patcher_test_classes must run first, since the constructors allocate from the class
 * pointers it sets.
 */
#include "support/patcher_boxes.h"

#include <cstddef>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "box/jpatchline.h"
#include "kernel/method_cast.h"

namespace kivtest {

namespace {

kivclass *s_newobj = nullptr;
kivclass *s_action = nullptr;
kivclass *s_bogus = nullptr;

// Keyed by a box's whole text; entries last for the program's run unless on_box_loadbang removes
// them.
std::map<std::string, std::function<void()>> &actions()
{
    static std::map<std::string, std::function<void()>> m;
    return m;
}

_dictionary *as_dict(const atom *a)
{
    return (a && a->type == A_OBJ && a->value.obj &&
            object_classname(a->value.obj) == gensym("dictionary"))
               ? reinterpret_cast<_dictionary *>(a->value.obj)
               : nullptr;
}

// Sets up the box head from its dictionary and links it.
PatcherTestBox *make_box(kivclass *c, _dictionary *d)
{
    object *po = nullptr;
    dictionary_getobject(d, gensym("#P"), &po);
    if (!jpatcher_is(po))
        return nullptr;
    auto *p = reinterpret_cast<_jpatcher *>(po);
    auto *x = reinterpret_cast<PatcherTestBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->loadbangs = 0;
    x->made = nullptr;
    x->saved = dictionary_clone(d);
    // The copy is written out again by box_save, so the patcher pointer must not stay in it.
    dictionary_deleteentry(x->saved, gensym("#P"));
    _jbox *b = &x->box;
    b->b_patcher = po;
    b->b_varname = gensym("");
    b->b_prototypename = gensym("");
    b->b_fontname = p->p_fontname;
    b->b_fontsize = p->p_fontsize;
    symbol *id = nullptr;
    // A saved id is kept only if it is not empty and no box in this patcher has it: a second box
    // saved as "obj-1" gets a new id.
    if (dictionary_getsym(d, gensym("id"), &id) != 0 || !id || id == gensym("") ||
        jpatcher_getboxfromid(p, id))
        id = jpatcher_newobjid(p);
    b->b_id = id;
    // Placeholder-like: the inlets and outlets saved cords name grow on
    // demand, so that the real cord class plugs into these boxes.
    b->b_bogus = 1;
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("patching_rect"), &n, &av) == 0 && n == 4)
        b->b_patching_rect = _jrect{atom_getfloat(av), atom_getfloat(av + 1),
                                    atom_getfloat(av + 2), atom_getfloat(av + 3)};
    // The box refers to its patcher without owning it, so freeing the box must leave the patcher
    // alone.
    object_obex_storeflags(b, gensym("#P"), po, HASHTAB_FLAG_NOFREE);
    jpatcher_linkbox(p, b);
    return x;
}

std::vector<atom> parse_words(const std::string &text, std::string *name)
{
    std::istringstream words(text);
    std::string word;
    words >> *name;
    std::vector<atom> args;
    while (words >> word) {
        atom a;
        char *end = nullptr;
        const long value = std::strtol(word.c_str(), &end, 10);
        // Only a word that strtol reads to its end is a number: "12" becomes the long 12, while
        // "1.5" and "12a" become symbols.
        if (end && *end == '\0' && !word.empty())
            atom_setlong(&a, value);
        else
            atom_setsym(&a, gensym(word.c_str()));
        args.push_back(a);
    }
    return args;
}

void *newobj_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = argc >= 1 ? as_dict(argv) : nullptr;
    PatcherTestBox *x = d ? make_box(s_newobj, d) : nullptr;
    if (!x)
        return nullptr;
    const char *text = nullptr;
    dictionary_getstring(d, gensym("text"), &text);
    std::string name;
    std::vector<atom> args = parse_words(text ? text : "", &name);
    // The box is returned even when nothing was made, so users of made must allow for null.
    x->made = name.empty() ? nullptr
                           : newload(gensym(name.c_str()), static_cast<long>(args.size()),
                                     args.data());
    return x;
}

void *action_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = argc >= 1 ? as_dict(argv) : nullptr;
    return d ? make_box(s_action, d) : nullptr;
}

void *bogus_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = argc >= 1 ? as_dict(argv) : nullptr;
    return d ? make_box(s_bogus, d) : nullptr;
}

void box_free(PatcherTestBox *x)
{
    // The contained object goes first, while the box is still linked into its patcher.
    if (x->made) {
        object_free(x->made);
        x->made = nullptr;
    }
    if (x->saved)
        object_free(x->saved);
    if (auto *p = reinterpret_cast<_jpatcher *>(x->box.b_patcher))
        jpatcher_unlinkbox(p, &x->box);
}

void *box_subpatcher(PatcherTestBox *x, long index, void *)
{
    // A box holds at most one subpatcher, at index 0, and only when the object made from its text
    // is a patcher.
    if (index != 0 || !jpatcher_is(x->made))
        return nullptr;
    return x->made;
}

// The patcher's loadbang reaches the objects of its boxes; subpatchers get
// their own from the loader's walk.
void newobj_loadbang(PatcherTestBox *x)
{
    x->loadbangs++;
    if (x->made && !jpatcher_is(x->made) && zgetfn(x->made, gensym("loadbang")))
        object_method(x->made, gensym("loadbang"));
}

void box_save(PatcherTestBox *x, _dictionary *d)
{
    // Copied before the id is written, because the copy still holds the id from loading, which
    // make_box may have replaced.
    if (x->saved)
        dictionary_clone_to_existing(x->saved, d);
    // The identifier the box has now, in the place the old one had.
    dictionary_appendsym(d, gensym("id"), x->box.b_id);
}

void action_loadbang(PatcherTestBox *x)
{
    x->loadbangs++;
    const char *text = nullptr;
    dictionary_getstring(x->saved, gensym("text"), &text);
    auto found = actions().find(text ? text : "");
    if (found != actions().end() && found->second) {
        // Runs a copy: the action may itself call on_box_loadbang for this text, which would
        // destroy the stored function while it runs.
        auto action = found->second;
        action();
    }
}

kivclass *box_class(const char *name, method make)
{
    kivclass *c = class_new(name, make, kiv::as_method(box_free), sizeof(PatcherTestBox),
                            nullptr, A_GIMME, 0);
    // The offset is taken within _jbox but applied to the whole PatcherTestBox, so box must stay
    // its first member.
    class_obexoffset_set(c, offsetof(_jbox, b_obex));
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    class_addmethod(c, kiv::as_method(box_subpatcher), "subpatcher", A_CANT, 0);
    class_addmethod(c, kiv::as_method(box_save), "appendtodictionary", A_CANT, 0);
    return c;
}

} // namespace

void register_patcher_test_classes()
{
    // One pointer guards both classes, so repeated calls register them once.
    if (!s_newobj) {
        s_newobj = box_class("kivtestnewobj", kiv::as_method(newobj_new));
        class_addmethod(s_newobj, kiv::as_method(newobj_loadbang), "loadbang", 0);
        class_register(gensym("box"), s_newobj);
        s_action = box_class("kivtestaction", kiv::as_method(action_new));
        class_addmethod(s_action, kiv::as_method(action_loadbang), "loadbang", 0);
        class_register(gensym("box"), s_action);
    }
    // An existing "juibogus" class is left in place, and s_bogus then stays null.
    if (!s_bogus && !class_findbyname(gensym("box"), gensym("juibogus"))) {
        s_bogus = box_class("juibogus", kiv::as_method(bogus_new));
        class_register(gensym("box"), s_bogus);
    }
    jpatchline_initclass();
}

void on_box_loadbang(const std::string &text, std::function<void()> action)
{
    // An empty function removes the entry; a second function for the same text replaces the first.
    if (action)
        actions()[text] = std::move(action);
    else
        actions().erase(text);
}

std::string newobj_box_json(const std::string &text, const std::string &id)
{
    // Both strings are pasted in as they are, so quotes and backslashes must arrive already
    // escaped for JSON. With an empty id the key is left out, and make_box picks one.
    std::string json = "{ \"box\" : { \"kivclass\" : \"kivtestnewobj\", ";
    if (!id.empty())
        json += "\"id\" : \"" + id + "\", ";
    return json + "\"text\" : \"" + text + "\" } }";
}

} // namespace kivtest
