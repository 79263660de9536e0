// The editing controller's attribute changes of boxes and cords, recorded
// as "setattr" invocations: the geometry and creation edits record cord
// bends and the presentation flag through them.
#include <vector>

#include "box/style.h"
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

} // namespace

extern "C" {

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
            atom_setlong(inv.data() + 1,
                         object_attr_isstyleattr(o, attr) ? object_attr_getinherited(o, attr) : -1);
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

} // extern "C"
