#include "patcher_cords.h"

#include "kernel/method_cast.h"

namespace {

kivclass *s_line = nullptr;

void *line_new(symbol *, long argc, atom *argv)
{
    if (argc < 5)
        return nullptr;
    auto *l = reinterpret_cast<_jpatchline *>(object_alloc(s_line));
    l->l_patcher = static_cast<object *>(atom_getobj(argv));
    l->l_box1 = static_cast<_jbox *>(atom_getobj(argv + 1));
    l->l_outletnum = atom_getlong(argv + 2);
    l->l_box2 = static_cast<_jbox *>(atom_getobj(argv + 3));
    l->l_inletnum = atom_getlong(argv + 4);
    jpatcher_linkline(reinterpret_cast<_jpatcher *>(l->l_patcher), l);
    return l;
}

void line_free(_jpatchline *l)
{
    jpatcher_unlinkline(reinterpret_cast<_jpatcher *>(l->l_patcher), l);
}

} // namespace

namespace kivbench {

kivclass *cord_class()
{
    if (s_line)
        return s_line;
    if ((s_line = class_findbyname(gensym("nobox"), gensym("jpatchline"))))
        return s_line;
    s_line = class_new("jpatchline", kiv::as_method(line_new), kiv::as_method(line_free),
                       sizeof(_jpatchline), nullptr, A_GIMME, 0);
    class_register(gensym("nobox"), s_line);
    return s_line;
}

} // namespace kivbench
