/*
 * Supplies tests with a small box class that owns one subpatcher and can display it. view_box
 * registers the class on first use and makes a box of it from JSON text. boxed_subpatcher builds
 * on that: it loads a patcher, stores it in the new box and sends it "imbed". show_in_box comes
 * last, because it reaches the box through sub->p_box.
 */
#include "patcher/viewbox_fixture.h"

#include <string>

#include "box/jboxview.h"
#include "patcher/patcher_fixture.h"
#include "support/canvas_items.h"
#include "support/kernel_fixture.h"

namespace ptest {

namespace {

struct ViewBox {
    _jbox box;
    _jpatcher *sub; // owned
};

kivclass *s_viewbox = nullptr;

void *viewbox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<ViewBox *>(object_alloc(s_viewbox));
    if (!x)
        return nullptr;
    // Cleared before the box layer starts up, so the free method and "subpatcher" see null until a
    // patcher is stored.
    x->sub = nullptr;
    jbox_new(&x->box, 0, argc, argv);
    jbox_ready(&x->box);
    return x;
}

void viewbox_free(ViewBox *x)
{
    if (x->sub)
        object_free(x->sub);
    jbox_free(&x->box);
}

void *viewbox_subpatcher(ViewBox *x, long index, void *)
{
    return index == 0 ? x->sub : nullptr;
}

long viewbox_candisplayview(ViewBox *)
{
    return 1;
}

void register_viewbox()
{
    if (s_viewbox)
        return;
    s_viewbox = class_new("kivtestviewbox", kivtest::M(viewbox_new), kivtest::M(viewbox_free),
                          sizeof(ViewBox), nullptr, A_GIMME, 0);
    s_viewbox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(s_viewbox, JBOX_CLASS_COLOR);
    // The background colour a bpatcher has through its style.
    class_addattr(s_viewbox, attribute_new("bgcolor", gensym("float64"), 0, nullptr, nullptr));
    class_addmethod(s_viewbox, kivtest::M(viewbox_subpatcher), "subpatcher", A_CANT, 0);
    class_addmethod(s_viewbox, kivtest::M(viewbox_candisplayview), "candisplayview", A_CANT, 0);
    class_register(gensym("box"), s_viewbox);
}

} // namespace

_jbox *view_box(_jpatcher *p, double x, double y)
{
    register_viewbox();
    const std::string entries =
        "\"patching_rect\": [" + std::to_string(x) + ", " + std::to_string(y) + ", 50, 20]";
    return kivtest::box_from_json(p, "kivtestviewbox", entries);
}

_jpatcher *boxed_subpatcher(_jpatcher *p, double x, double y, const char *name)
{
    _jbox *b = view_box(p, x, y);
    if (!b)
        return nullptr;
    // from_dictionary takes no argument, so the parent is handed over through this symbol;
    // resetting it afterwards keeps later patchers from being loaded under p.
    gensym("#P")->thing = p;
    _jpatcher *sub = from_dictionary();
    gensym("#P")->thing = nullptr;
    if (!sub)
        return nullptr;
    sub->p_name = gensym(name);
    // Stored before "imbed", so the box already answers "subpatcher" with sub during that message.
    reinterpret_cast<ViewBox *>(b)->sub = sub;
    object_method(sub, gensym("imbed"), b);
    return sub;
}

void show_in_box(_jpatcher *sub, char bgmode)
{
    jboxview *v = jbox_init_jboxview(sub->p_box);
    if (!v)
        return;
    v->v_viewvisibility = 1;
    v->v_bgmode = bgmode;
}

} // namespace ptest
