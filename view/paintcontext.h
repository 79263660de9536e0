/*
 * The drawing context a patcher view paints with. A component that paints
 * a box or a cord makes a context, sets it on the view, sends the object
 * "paint" with the view and clears it afterwards; the object's "paint",
 * which gets only the view, asks for the context here.
 *
 * Until the view object keeps the context in its own record, the slot is
 * kept beside any object used as a view, so that headless callers (tests,
 * image export) can paint through any view-like object.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PAINTCONTEXT_H
#define KIV_VIEW_PAINTCONTEXT_H

#include "graphics/jgraphics.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The context the view paints with at the moment; null outside painting or
 * for a null view. */
t_jgraphics *patcherview_get_jgraphics(object *view);

/* Stores the context (not referenced: the painter keeps it alive while it
 * is set) or clears the slot with null. 0, or -1 for a null view. */
long patcherview_set_jgraphics(object *view, t_jgraphics *g);

#ifdef __cplusplus
}

namespace kiv::view {

// Sets the view's context for the life of the scope and puts back the one
// set before, so that a paint started inside another does not clear the
// outer one.
class PaintContextScope {
public:
    PaintContextScope(object *view, t_jgraphics *g)
        : view_(view), previous_(patcherview_get_jgraphics(view))
    {
        patcherview_set_jgraphics(view_, g);
    }
    ~PaintContextScope() { patcherview_set_jgraphics(view_, previous_); }
    PaintContextScope(const PaintContextScope &) = delete;
    PaintContextScope &operator=(const PaintContextScope &) = delete;

private:
    object *view_;
    t_jgraphics *previous_;
};

} // namespace kiv::view
#endif

#endif
