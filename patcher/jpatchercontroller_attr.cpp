// The editing controller's attribute changes of boxes, cords and the
// patcher, recorded as "setattr" and "setpatcherattr" invocations: the
// geometry and creation edits record cord bends and the presentation flag
// through them, the menu commands hide, show and ignore clicks, and a
// reset to defaults sets each attribute it changes through them.
#include <string>
#include <vector>

#include "box/box.h"
#include "box/box_parameter.h"
#include "box/style.h"
#include "kernel/attrquery.h"
#include "kernel/kernel.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_internal.h"

using namespace kiv_patcher::edit;

namespace {

// The box or cord an atom names in the controller's patcher.
object *target_of(_jpatchercontroller *x, const atom *a)
{
    if (object *b = jpatchercontroller_boxfromatom(x, a))
        return b;
    _jpatchline *l = jpatchercontroller_linefromatom(x, a);
    return l ? &l->l_ob : nullptr;
}

std::vector<object *> targets_of(_jpatchercontroller *x, long count, const atom *atoms)
{
    std::vector<object *> out;
    for (long i = 0; atoms && i < count; i++)
        if (object *o = target_of(x, atoms + i))
            out.push_back(o);
    return out;
}

// Frees the values (when any) of an attribute read.
struct Values {
    long ac = 0;
    atom *av = nullptr;
    Values() = default;
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;
    ~Values()
    {
        if (av)
            sysmem_freeptr(av);
    }
};

// What a "setattr" records of the attribute's inheritance: the mark of a
// style attribute, and of "style" and "parentstyle" themselves (a box that
// never named a style saves none, one set to "" saves it); -1 for the rest.
long inheritance_mark(object *o, symbol *attr)
{
    if (object_attr_isstyleattr(o, attr) || attr == S("style") || attr == S("parentstyle"))
        return object_attr_getinherited(o, attr);
    return -1;
}

bool holds_objects(long ac, const atom *av)
{
    for (long i = 0; i < ac; i++)
        if (av[i].type == A_OBJ)
            return true;
    return false;
}

bool same_atoms(long ac, const atom *a, long bc, const atom *b)
{
    if (ac != bc)
        return false;
    for (long i = 0; i < ac; i++)
        if (!atom_equal(a + i, b + i))
            return false;
    return true;
}

// A reset of one box to its default appearance. The style goes last: the
// undo runs backwards, so it names the old style again before the box's
// own values come back (naming a style makes every style attribute follow
// it).
void reset_box(_jpatchercontroller *x, object *b)
{
    atom one = obj_atom(b);
    // Fonts refit the box's width as they change, and not when they start
    // following a style: the rectangles are kept as they are on both sides.
    const bool refits = zgetfn(b, S("fontfixwidth")) != nullptr;
    auto save_rects = [&](long do_list) {
        for (const char *which : {"patching_rect", "presentation_rect"})
            if (refits)
                jpatchercontroller_dosaveboxrects(x, nullptr, do_list, S(which), 1, &one);
    };
    save_rects(0);
    long count = 0;
    symbol **names = nullptr;
    object_attr_getnames(b, &count, &names);
    for (long i = 0; i < count; i++) {
        symbol *name = names[i];
        Values now;
        if (object_attr_isstyleattr(b, name)) {
            // Set again with the style inheritance on, so that it follows
            // the style.
            if (object_attr_getvalueof(b, name, &now.ac, &now.av) != 0 || !now.av)
                continue;
            if (object_attr_attr_get(b, name, S("style")) &&
                object_attr_getsym(object_attr_get(b, name), S("style")) == S("rgba") &&
                now.ac > 4)
                now.ac = 4;
            jpatchercontroller_setattr(x, 1, &one, name, 1, now.ac, now.av);
            continue;
        }
        if (object_attr_jboxattr(b, name) || !object_attr_hasdefault(b, name) ||
            !object_attr_appearancedefault(b, name))
            continue;
        Values def;
        if (object_attr_attr_getvalueof(b, name, S("default"), &def.ac, &def.av) != 0 ||
            def.ac <= 0 || !def.av) {
            object_bug(b, "%s: %s attr uses defaultname, no longer supported",
                       object_classname(b)->name, name->name);
            continue;
        }
        if (object_attr_getvalueof(b, name, &now.ac, &now.av) == 0 &&
            same_atoms(def.ac, def.av, now.ac, now.av))
            continue;
        jpatchercontroller_setattr(x, 1, &one, name, -1, def.ac, def.av);
    }
    if (names)
        sysmem_freeptr(names);
    if (object_attr_get(b, S("style"))) {
        atom empty;
        atom_setsym(&empty, S(""));
        jpatchercontroller_setattr(x, 1, &one, S("style"), 0, 1, &empty);
        jpatchercontroller_setattr(x, 1, &one, S("parentstyle"), 0, 1, &empty);
    }
    save_rects(1);
}

// Two "setparameterattr" of the same parameter and attribute: a drag in
// the parameter window keeps one before and one after value.
long match_setparameterattr(invocation *a, invocation *b)
{
    return a && b && a->i_selector == b->i_selector && a->i_argc >= 2 && b->i_argc >= 2 &&
                   a->i_argv[0].type == A_SYM && b->i_argv[0].type == A_SYM &&
                   a->i_argv[0].value.sym == b->i_argv[0].value.sym &&
                   atom_getsym(a->i_argv + 1) == atom_getsym(b->i_argv + 1)
               ? 1
               : 0;
}

} // namespace

extern "C" {

long jpatchercontroller_showhide_imp(_jpatchercontroller *x, symbol *s, long argc, atom *argv)
{
    struct Row {
        const char *selector;
        const char *attr;
        long value;
    };
    static const Row rows[] = {
        {"hide", "hidden", 1},
        {"show", "hidden", 0},
        {"ignoreclick", "ignoreclick", 1},
        {"respondtoclick", "ignoreclick", 0},
        {"addtopresentation", "presentation", 1},
        {"removefrompresentation", "presentation", 0},
    };
    if (!x || !s)
        return -1;
    for (const Row &row : rows) {
        if (s != S(row.selector))
            continue;
        Transaction t;
        t.command(x, s->name);
        atom v;
        atom_setlong(&v, row.value);
        const long r = jpatchercontroller_setattr(x, argc, argv, S(row.attr), -1, 1, &v);
        t.close();
        return r;
    }
    return -1;
}

long jpatchercontroller_dictionary_setattr(_jpatchercontroller *x, symbol *attr, object *d,
                                           long inherited, long count, atom *boxes)
{
    if (!x || !attr || !d || object_classname(d) != S("dictionary"))
        return 0;
    auto *dict = reinterpret_cast<_dictionary *>(d);
    long nkeys = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(dict, &nkeys, &keys);
    for (long i = 0; i < nkeys; i++) {
        atom_long ac = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(dict, keys[i], &ac, &av) != 0)
            continue;
        const std::string name = std::string(attr->name) + "_" + keys[i]->name;
        jpatchercontroller_setattr(x, count, boxes, S(name.c_str()), inherited, long(ac), av);
    }
    if (keys)
        dictionary_freekeys(dict, nkeys, keys);
    return 0;
}

long jpatchercontroller_setdefaults(_jpatchercontroller *x, long count, atom *boxes)
{
    if (!x)
        return 0;
    std::vector<_jbox *> set = boxes_of(x, count, boxes);
    Transaction t;
    t.command(x, "setdefaults");
    for (_jbox *b : set)
        reset_box(x, &b->b_ob);
    t.close();
    return 0;
}

long jpatchercontroller_savepatcherattr(_jpatchercontroller *x, long do_list, symbol *attr)
{
    if (!x || !x->c_patcher || !attr || !jpatchercontroller_insidetransaction(x))
        return -1;
    Values now;
    object *p = &x->c_patcher->p_ob;
    if (object_attr_getvalueof(p, attr, &now.ac, &now.av) != 0 ||
        holds_objects(now.ac, now.av))
        return -1;
    std::vector<atom> inv(2);
    atom_setsym(inv.data(), attr);
    atom_setlong(inv.data() + 1, now.ac);
    inv.insert(inv.end(), now.av, now.av + now.ac);
    return jpatchercontroller_record(x, do_list, S("setpatcherattr"), long(inv.size()),
                                     inv.data(), jpatchercontroller_match_setpatcherattr,
                                     nullptr);
}

long jpatchercontroller_setpatcherattr_imp(_jpatchercontroller *x, symbol *, long argc,
                                           atom *argv)
{
    if (!x || !x->c_patcher || argc < 2 || !argv || argv[0].type != A_SYM)
        return -1;
    symbol *attr = argv[0].value.sym;
    const long available = argc - 2;
    long n = long(atom_getlong(argv + 1));
    if (n < 0)
        n = 0;
    if (n > available)
        n = available;
    object *p = &x->c_patcher->p_ob;
    if (jpatchercontroller_replaying(x)) {
        object_attr_setvalueof(p, attr, n, n ? argv + 2 : nullptr);
        return 0;
    }
    Transaction t;
    t.localized(x, "patcherattrchange");
    jpatchercontroller_savepatcherattr(x, 0, attr);
    object_attr_setvalueof(p, attr, n, n ? argv + 2 : nullptr);
    jpatchercontroller_savepatcherattr(x, 1, attr);
    t.close();
    return 0;
}

long jpatchercontroller_setpatcherattr(_jpatchercontroller *x, symbol *attr, long count,
                                       atom *values)
{
    if (!attr || count < 0 || (count && !values))
        return -1;
    std::vector<atom> av(2);
    atom_setsym(av.data(), attr);
    atom_setlong(av.data() + 1, count);
    long n = 0;
    atom *copy = nullptr;
    if (count > 0 && cloneatoms(count, values, &n, &copy) != 0)
        return -1;
    av.insert(av.end(), copy, copy + n);
    const long r = jpatchercontroller_setpatcherattr_imp(x, S("setpatcherattr"), long(av.size()),
                                                        av.data());
    if (copy) {
        for (long i = 0; i < n; i++)
            if (copy[i].type == A_OBJ && copy[i].value.obj)
                object_free(copy[i].value.obj);
        sysmem_freeptr(copy);
    }
    return r;
}

long jpatchercontroller_saveattr(_jpatchercontroller *x, undoable_command *command, long do_list,
                                 long count, atom *targets, symbol *attr)
{
    if (!x || !attr || (!command && !jpatchercontroller_insidetransaction(x)))
        return -1;
    for (object *o : targets_of(x, count, targets)) {
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(o, attr, &ac, &av) != 0) {
            if (av)
                sysmem_freeptr(av);
            continue;
        }
        // Values holding objects are not the attribute's to give away: the
        // invocation would free them.
        bool plain = true;
        for (long i = 0; i < ac; i++)
            plain = plain && av[i].type != A_OBJ;
        if (plain) {
            std::vector<atom> inv(3);
            atom_setsym(inv.data(), attr);
            atom_setlong(inv.data() + 1, inheritance_mark(o, attr));
            atom_setlong(inv.data() + 2, ac);
            inv.insert(inv.end(), av, av + ac);
            inv.push_back(moniker_atom(x, o));
            if (atom_getobj(&inv.back()))
                jpatchercontroller_recordinto(x, command, do_list, S("setattr"), long(inv.size()),
                                              inv.data(), jpatchercontroller_match_setattr,
                                              jpatchercontroller_key_setattr);
        }
        if (av)
            sysmem_freeptr(av);
    }
    return 0;
}

long jpatchercontroller_setattr_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || argc <= 3 || !argv || argv[0].type != A_SYM || argv[0].value.sym == S(""))
        return -1;
    symbol *attr = argv[0].value.sym;
    const long inherited = long(atom_getlong(argv + 1));
    const long n = long(atom_getlong(argv + 2));
    if (n < 0 || 3 + n >= argc)
        return -1;
    atom *values = argv + 3;
    atom *targets = argv + 3 + n;
    const long count = argc - 3 - n;
    const bool record = !jpatchercontroller_replaying(x);
    Transaction t;
    if (record) {
        t.named(x, "setattr");
        jpatchercontroller_saveattr(x, nullptr, 0, count, targets, attr);
    }
    for (object *o : targets_of(x, count, targets)) {
        object_attr_setvalueof(o, attr, n, n ? values : nullptr);
        if (inherited != -1)
            object_attr_setinherited(o, attr, inherited, 1);
    }
    if (record)
        jpatchercontroller_saveattr(x, nullptr, 1, count, targets, attr);
    return 0;
}

long jpatchercontroller_setattr(_jpatchercontroller *x, long count, atom *targets, symbol *attr,
                                long inherited, long valuecount, atom *values)
{
    if (!attr || valuecount < 0 || (valuecount && !values) || count <= 0 || !targets)
        return -1;
    std::vector<atom> av(3);
    atom_setsym(av.data(), attr);
    atom_setlong(av.data() + 1, inherited);
    atom_setlong(av.data() + 2, valuecount);
    av.insert(av.end(), values, values + valuecount);
    av.insert(av.end(), targets, targets + count);
    return jpatchercontroller_setattr_imp(x, S("setattr"), long(av.size()), av.data());
}

long jpatchercontroller_setparameterattr_imp(_jpatchercontroller *x, symbol *, long argc,
                                              atom *argv)
{
    if (!x || !x->c_patcher || argc <= 2 || !argv || argv[0].type != A_SYM ||
        argv[1].type != A_SYM)
        return -1;
    object *param = object_parameter_get_param_object(&x->c_patcher->p_ob, argv[0].value.sym);
    if (!param)
        return -1;
    symbol *attr = argv[1].value.sym;
    long n = long(atom_getlong(argv + 2));
    if (n < 0)
        n = 0;
    if (n > argc - 3)
        n = argc - 3;
    atom *values = n ? argv + 3 : nullptr;
    if (jpatchercontroller_replaying(x)) {
        object_attr_setvalueof(param, attr, n, values);
        return 0;
    }
    Transaction t;
    t.localized(x, "parameterattrchange");
    Values old;
    const bool readable = object_attr_getvalueof(param, attr, &old.ac, &old.av) == 0 &&
                          !holds_objects(old.ac, old.av);
    object_attr_setvalueof(param, attr, n, values);
    symbol *longname = object_attr_getsym(param, S("parameter_longname"));
    if (!longname)
        longname = argv[0].value.sym;
    if (readable) {
        std::vector<atom> undo(3);
        atom_setsym(undo.data(), longname);
        atom_setsym(undo.data() + 1, attr);
        atom_setlong(undo.data() + 2, old.ac);
        undo.insert(undo.end(), old.av, old.av + old.ac);
        jpatchercontroller_record(x, 0, S("setparameterattr"), long(undo.size()), undo.data(),
                                  match_setparameterattr, nullptr);
        std::vector<atom> done(argv, argv + 3 + n);
        atom_setsym(done.data(), longname);
        atom_setlong(done.data() + 2, n);
        if (!holds_objects(n, values))
            jpatchercontroller_record(x, 1, S("setparameterattr"), long(done.size()),
                                      done.data(), match_setparameterattr, nullptr);
    }
    t.close();
    return 0;
}

long jpatchercontroller_setparameterattr(_jpatchercontroller *x, symbol *name, symbol *attr,
                                         long count, atom *values)
{
    if (!name || !attr || count < 0 || (count && !values))
        return -1;
    std::vector<atom> av(3);
    atom_setsym(av.data(), name);
    atom_setsym(av.data() + 1, attr);
    atom_setlong(av.data() + 2, count);
    av.insert(av.end(), values, values + count);
    return jpatchercontroller_setparameterattr_imp(x, S("setparameterattr"), long(av.size()),
                                                   av.data());
}

} // extern "C"
