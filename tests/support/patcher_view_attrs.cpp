// The recording view's attributes and coordinate methods that the view
// accessors reach, standing in for the patcher view's own.
#include <cmath>
#include <cstddef>

#include "kernel/method_cast.h"
#include "support/patcher_views.h"

namespace kivtest {

namespace {

// Nobody sets the computed attributes.
kiv_err refuse_set(RecordingView *, object *, long, atom *)
{
    // The nonzero result reports failure and the view is left as it was; the three computed
    // attributes share this setter.
    return -1;
}

kiv_err answer_obj(object *o, long *ac, atom **av)
{
    // A failed allocation ends the getter before *av is written, so callers must check the result
    // before reading the atom.
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc))
        return -1;
    atom_setobj(*av, o);
    return 0;
}

// Resolves the weak reference anew on each call. Null covers both a view that was never linked and
// a reference that yields no patcher, so callers have to test for it.
_jpatcher *patcher_of(RecordingView *v)
{
    return v->patcher ? reinterpret_cast<_jpatcher *>(weakref_get(v->patcher)) : nullptr;
}

kiv_err get_nextview(RecordingView *v, object *, long *ac, atom **av)
{
    _jpatcher *p = patcher_of(v);
    // Starts as null, so a view without a patcher, or whose patcher has no view list, answers a
    // null object rather than an error.
    void *next = nullptr;
    if (p && p->p_views)
        linklist_next(p->p_views, v, &next);
    return answer_obj(static_cast<object *>(next), ac, av);
}

kiv_err get_patcher(RecordingView *v, object *, long *ac, atom **av)
{
    return answer_obj(patcher_of(v) ? &patcher_of(v)->p_ob : nullptr, ac, av);
}

kiv_err get_topview(RecordingView *v, object *, long *ac, atom **av)
{
    return answer_obj(&v->ob, ac, av);
}

// The window's origin is the canvas's origin on the screen.
void canvastoscreen(RecordingView *v, double x, double y, long *sx, long *sy)
{
    // Either out-pointer may be null. With the origin at x = 100, canvas x 10.6 gives 110.6,
    // rounded to 111; zoomfactor plays no part.
    if (sx)
        *sx = std::lround(x + v->rect[0]);
    if (sy)
        *sy = std::lround(y + v->rect[1]);
}

void screentocanvas(RecordingView *v, long sx, long sy, double *x, double *y)
{
    // Undoes the offset but not the rounding: screen 111 with origin 100 gives 11.0, where the
    // canvas point was 10.6.
    if (x)
        *x = static_cast<double>(sx) - v->rect[0];
    if (y)
        *y = static_cast<double>(sy) - v->rect[1];
}

} // namespace

void add_view_accessor_attrs(kivclass *c)
{
    using kiv::as_method;
    // Values are reached by byte offset, so the type symbol given here must agree with the field's
    // C++ type.
    for (const auto &[name, off] :
         {std::pair<const char *, size_t>{"presentation", offsetof(RecordingView, presentation)},
          {"locked", offsetof(RecordingView, locked)},
         {"listwindow", offsetof(RecordingView, listwindow)}})
        class_addattr(
            c, attr_offset_new(name, gensym("char"), 0, nullptr, nullptr, static_cast<long>(off)));
    class_addattr(c, attr_offset_array_new("rect", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           offsetof(RecordingView, rect)));
    class_addattr(c, attr_offset_new("zoomfactor", gensym("float64"), 0, nullptr, nullptr,
                                     offsetof(RecordingView, zoomfactor)));
    const std::pair<const char *, method> computed[] = {{"nextview", as_method(get_nextview)},
                                                        {"patcher", as_method(get_patcher)},
                                                        {"topview", as_method(get_topview)}};
    for (const auto &[name, get] : computed)
        class_addattr(c, attribute_new(name, gensym("object"),
                                       ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE, get,
                                       as_method(refuse_set)));
    class_addmethod(c, as_method(canvastoscreen), "canvastoscreen", A_CANT, 0);
    class_addmethod(c, as_method(screentocanvas), "screentocanvas", A_CANT, 0);
}

void init_view_accessor_values(RecordingView *v)
{
    // With the origin at 0, 0, canvas and screen coordinates start out equal apart from rounding.
    v->presentation = 0;
    v->locked = 0;
    v->listwindow = 1;
    v->rect[0] = v->rect[1] = 0;
    v->rect[2] = 640;
    v->rect[3] = 480;
    v->zoomfactor = 1.0;
}

} // namespace kivtest
