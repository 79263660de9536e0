/*
 * Gives benchmarks light cord and box classes for a patcher and ties its links to the objects'
 * lives: making one links it, freeing one unlinks it. cord_class must run before line_new, which
 * allocates from the shared s_line.
 */
#include "patcher_cords.h"

#include <cstddef>

#include "kernel/method_cast.h"

namespace {

kivclass *s_line = nullptr;

void *line_new(symbol *, long argc, atom *argv)
{
    // Expects patcher, first box, outlet number, second box and inlet number, in that order.
    if (argc < 5)
        return nullptr;
    auto *l = reinterpret_cast<_jpatchline *>(object_alloc(s_line));
    l->l_patcher = static_cast<object *>(atom_getobj(argv));
    l->l_box1 = static_cast<_jbox *>(atom_getobj(argv + 1));
    l->l_outletnum = atom_getlong(argv + 2);
    l->l_box2 = static_cast<_jbox *>(atom_getobj(argv + 3));
    l->l_inletnum = atom_getlong(argv + 4);
    // Linked last, once both ends and their numbers are filled in.
    jpatcher_linkline(reinterpret_cast<_jpatcher *>(l->l_patcher), l);
    return l;
}

void line_free(_jpatchline *l)
{
    jpatcher_unlinkline(reinterpret_cast<_jpatcher *>(l->l_patcher), l);
}

void box_free(_jbox *b)
{
    jpatcher_unlinkbox(reinterpret_cast<_jpatcher *>(b->b_patcher), b);
}

} // namespace

namespace kivbench {

kivclass *cord_class()
{
    if (s_line)
        return s_line;
    // A jpatchline class that is already registered is used as it stands, with its own methods in
    // place of the ones above.
    if ((s_line = class_findbyname(gensym("nobox"), gensym("jpatchline"))))
        return s_line;
    s_line = class_new("jpatchline", kiv::as_method(line_new), kiv::as_method(line_free),
                       sizeof(_jpatchline), nullptr, A_GIMME, 0);
    class_register(gensym("nobox"), s_line);
    return s_line;
}

kivclass *bench_box_class(const char *name, bool rect)
{
    kivclass *c = class_new(name, nullptr, kiv::as_method(box_free), sizeof(_jbox), nullptr, 0);
    class_obexoffset_set(c, offsetof(_jbox, b_obex));
    if (rect)
        class_addattr(c, attr_offset_array_new("patching_rect", gensym("float64"), 4, 0, nullptr,
                                               nullptr, 0, offsetof(_jbox, b_patching_rect)));
    class_register(gensym("box"), c);
    return c;
}

_jbox *bench_box_new(kivclass *c, _jpatcher *p, long i)
{
    auto *b = reinterpret_cast<_jbox *>(object_alloc(c));
    // box_free unlinks through this field, so it must be set while the box lives.
    b->b_patcher = &p->p_ob;
    b->b_varname = gensym("");
    b->b_prototypename = gensym("");
    b->b_id = jpatcher_newobjid(p);
    // Lays boxes out 100 to a row: box 250 goes to x = 40 * 50 = 2000, y = 30 * 2 = 60.
    b->b_patching_rect = {40.0 * static_cast<double>(i % 100), 30.0 * static_cast<double>(i / 100),
                          30, 20};
    jpatcher_linkbox(p, b);
    return b;
}

} // namespace kivbench
