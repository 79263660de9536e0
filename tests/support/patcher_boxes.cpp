#include "support/patcher_boxes.h"

#include <cstddef>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "kernel/method_cast.h"

namespace kivtest {

namespace {

kivclass *s_newobj = nullptr;
kivclass *s_action = nullptr;
kivclass *s_bogus = nullptr;
kivclass *s_line = nullptr;

std::map<std::string, std::function<void()>> &actions()
{
    static std::map<std::string, std::function<void()>> m;
    return m;
}

// What each cord made from a dictionary kept, by cord.
std::map<_jpatchline *, _dictionary *> &kept_lines()
{
    static std::map<_jpatchline *, _dictionary *> m;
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
    dictionary_deleteentry(x->saved, gensym("#P"));
    _jbox *b = &x->box;
    b->b_patcher = po;
    b->b_varname = gensym("");
    b->b_prototypename = gensym("");
    b->b_fontname = p->p_fontname;
    b->b_fontsize = p->p_fontsize;
    symbol *id = nullptr;
    if (dictionary_getsym(d, gensym("id"), &id) != 0 || !id || id == gensym("") ||
        jpatcher_getboxfromid(p, id))
        id = jpatcher_newobjid(p);
    b->b_id = id;
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("patching_rect"), &n, &av) == 0 && n == 4)
        b->b_patching_rect = _jrect{atom_getfloat(av), atom_getfloat(av + 1),
                                    atom_getfloat(av + 2), atom_getfloat(av + 3)};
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
        auto action = found->second;
        action();
    }
}

void *line_new(symbol *, long argc, atom *argv)
{
    if (argc < 2 || !jpatcher_is(static_cast<object *>(atom_getobj(argv))))
        return nullptr;
    auto *p = static_cast<_jpatcher *>(atom_getobj(argv));
    auto *l = reinterpret_cast<_jpatchline *>(object_alloc(s_line));
    if (!l)
        return nullptr;
    l->l_patcher = &p->p_ob;
    l->l_patchlinecolor = _jrgba{0, 0, 0, 1};
    if (argc == 2) {
        if (!line_from_dictionary(l, p, as_dict(argv + 1))) {
            l->l_patcher = nullptr;
            object_free(l);
            return nullptr;
        }
    } else if (argc >= 5) {
        l->l_box1 = static_cast<_jbox *>(atom_getobj(argv + 1));
        l->l_outletnum = atom_getlong(argv + 2);
        l->l_box2 = static_cast<_jbox *>(atom_getobj(argv + 3));
        l->l_inletnum = atom_getlong(argv + 4);
    }
    jpatcher_linkline(p, l);
    return l;
}

void line_free(_jpatchline *l)
{
    line_forget(l);
    if (l->l_patcher)
        jpatcher_unlinkline(reinterpret_cast<_jpatcher *>(l->l_patcher), l);
}

kivclass *box_class(const char *name, method make)
{
    kivclass *c = class_new(name, make, kiv::as_method(box_free), sizeof(PatcherTestBox),
                            nullptr, A_GIMME, 0);
    class_obexoffset_set(c, offsetof(_jbox, b_obex));
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    class_addmethod(c, kiv::as_method(box_subpatcher), "subpatcher", A_CANT, 0);
    class_addmethod(c, kiv::as_method(box_save), "appendtodictionary", A_CANT, 0);
    return c;
}

} // namespace

void register_patcher_test_classes()
{
    if (!s_newobj) {
        s_newobj = box_class("kivtestnewobj", kiv::as_method(newobj_new));
        class_addmethod(s_newobj, kiv::as_method(newobj_loadbang), "loadbang", 0);
        class_register(gensym("box"), s_newobj);
        s_action = box_class("kivtestaction", kiv::as_method(action_new));
        class_addmethod(s_action, kiv::as_method(action_loadbang), "loadbang", 0);
        class_register(gensym("box"), s_action);
    }
    if (!s_bogus && !class_findbyname(gensym("box"), gensym("juibogus"))) {
        s_bogus = box_class("juibogus", kiv::as_method(bogus_new));
        class_register(gensym("box"), s_bogus);
    }
    if (!s_line && !class_findbyname(gensym("nobox"), gensym("jpatchline"))) {
        s_line = class_new("jpatchline", kiv::as_method(line_new), kiv::as_method(line_free),
                           sizeof(_jpatchline), nullptr, A_GIMME, 0);
        class_addmethod(s_line, kiv::as_method(line_appendtodictionary), "appendtodictionary",
                        A_CANT, 0);
        class_register(gensym("nobox"), s_line);
    }
}

void on_box_loadbang(const std::string &text, std::function<void()> action)
{
    if (action)
        actions()[text] = std::move(action);
    else
        actions().erase(text);
}

bool line_from_dictionary(_jpatchline *l, _jpatcher *p, _dictionary *d)
{
    if (!d)
        return false;
    atom_long sn = 0, dn = 0;
    atom *sv = nullptr, *dv = nullptr;
    if (dictionary_getatoms(d, gensym("source"), &sn, &sv) != 0 || sn != 2 ||
        dictionary_getatoms(d, gensym("destination"), &dn, &dv) != 0 || dn != 2)
        return false;
    auto end_box = [p](atom *a) -> _jbox * {
        symbol *id = atom_getsym(a);
        if (symbol *renamed = jpatcher_getnamechange(p, id))
            id = renamed;
        return jpatcher_getboxfromid(p, id);
    };
    l->l_box1 = end_box(sv);
    l->l_outletnum = atom_getlong(sv + 1);
    l->l_box2 = end_box(dv);
    l->l_inletnum = atom_getlong(dv + 1);
    if (!l->l_box1 || !l->l_box2)
        return false;
    _dictionary *kept = dictionary_clone(d);
    kept_lines()[l] = kept;
    return true;
}

void line_appendtodictionary(_jpatchline *l, _dictionary *d)
{
    auto found = kept_lines().find(l);
    if (found != kept_lines().end())
        dictionary_clone_to_existing(found->second, d);
    atom end[2];
    atom_setsym(end, l->l_box1 ? l->l_box1->b_id : gensym(""));
    atom_setlong(end + 1, l->l_outletnum);
    dictionary_appendatoms(d, gensym("source"), 2, end);
    atom_setsym(end, l->l_box2 ? l->l_box2->b_id : gensym(""));
    atom_setlong(end + 1, l->l_inletnum);
    dictionary_appendatoms(d, gensym("destination"), 2, end);
}

void line_forget(_jpatchline *l)
{
    auto found = kept_lines().find(l);
    if (found != kept_lines().end()) {
        object_free(found->second);
        kept_lines().erase(found);
    }
}

std::string newobj_box_json(const std::string &text, const std::string &id)
{
    std::string json = "{ \"box\" : { \"kivclass\" : \"kivtestnewobj\", ";
    if (!id.empty())
        json += "\"id\" : \"" + id + "\", ";
    return json + "\"text\" : \"" + text + "\" } }";
}

} // namespace kivtest
