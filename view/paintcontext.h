/*
 * Painting through a view: a component that paints a box or a cord makes
 * a context, sets it on the view for the paint (PaintContextScope), sends
 * the object "paint" with the view; the object's "paint", which gets only
 * the view, asks for the context with patcherview_get_jgraphics. Any
 * object may serve as the view of a headless paint (tests, image export).
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PAINTCONTEXT_H
#define KIV_VIEW_PAINTCONTEXT_H

#include "graphics/jgraphics.h"

#include "view/patcherview.h"

#ifdef __cplusplus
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
