/*
 * Places a box's text over the box component and paints it while no editor is open.
 * updateBoundsInBox takes the margins off the box's rectangle and converts the result to pixels
 * relative to the box component. paint lends the text field object a graphics context to draw
 * itself with. After detach the object is null: margins then gives zeros and paint returns at
 * once.
 */
#include "view/textfield.h"
#include "view/autocompletion.h"

#include "view/boxcomponent.h"
#include "view/paintcontext.h"

#include "box/textfield.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

#include <algorithm>

namespace kiv::view {

TextfieldComponent::TextfieldComponent(BoxComponent *owner, object *textfield)
    : ZoomableComponent(owner->getZoomController()), owner_(owner), textfield_(textfield)
{
    setMouseCursor(juce::MouseCursor::IBeamCursor);
    updateMouseInterception();
}

TextfieldComponent::~TextfieldComponent()
{
    // The box component is half gone here: nothing of it may be read.
    completion_.reset();
    // destroyEditor would not do here, since it goes through owner_.
    if (editor_) {
        editor_->removeListener(this);
        editor_.reset();
    }
}

void TextfieldComponent::detach()
{
    cancelEdit();
    textfield_ = nullptr;
}

void TextfieldComponent::margins(double m[4]) const
{
    // The order is left, top, right, bottom; "textmargins" is asked for only when
    // textfield_get_margins returns 0.
    m[0] = m[1] = m[2] = m[3] = 0;
    if (textfield_ && !textfield_get_margins(textfield_, m))
        object_attr_getdouble_array(textfield_, gensym("textmargins"), 4, m);
}

void TextfieldComponent::boundsInBoxRect(const _jrect &r, double &x, double &y, double &w,
                                         double &h) const
{
    x = y = w = h = 0;
    if (!getParentComponent())
        return;
    double m[4];
    margins(m);
    x = r.x + m[0];
    y = r.y + m[1];
    // A box 100 wide with side margins of 5 leaves 90; margins wider than the box leave 0, not a
    // negative width.
    w = std::max(0.0, r.width - m[0] - m[2]);
    h = std::max(0.0, r.height - m[1] - m[3]);
}

void TextfieldComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    boundsInBoxRect(owner_->boxRect(), x, y, w, h);
}

void TextfieldComponent::updateBoundsInBox()
{
    ZoomController *zc = getZoomController();
    if (!zc)
        return;
    // The box's rectangle and the margins are read once: a zoom places
    // every box's text field.
    const _jrect r = owner_->boxRect();
    double x, y, w, h;
    boundsInBoxRect(r, x, y, w, h);
    const double m = BoxComponent::kMargin;
    // Both corners in world pixels, less the box component's own corner:
    // the same rounding as every canvas item.
    int ox, oy, l, t, rr, b;
    zc->canvasToWorld(r.x - m, r.y - m, ox, oy);
    zc->canvasToWorld(x, y, l, t);
    zc->canvasToWorld(x + w, y + h, rr, b);
    setBounds(l - ox, t - oy, std::max(0, rr - l), std::max(0, b - t));
}

void TextfieldComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    object *view = owner_->getView();
    if (!textfield_ || !view || editor_)
        return;
    symbol *visible = gensym("visible");
    // A text field without a "visible" attribute is painted.
    if (object_attr_get(textfield_, visible) && !object_attr_getlong(textfield_, visible))
        return;
    // The inverse of t turns the pixel size back into drawing units: with a plain scale of 2, 200
    // by 40 becomes 100 by 20.
    float w = float(getWidth()), h = float(getHeight());
    t.inverted().transformPoint(w, h);
    t_jgraphics *ctx = jgraphics_create_internal(g, t, w, h);
    if (!ctx)
        return;
    {
        PaintContextScope scope(view, ctx);
        object_method(textfield_, gensym("paint"), view);
    }
    jgraphics_internal_detach(ctx);
    jgraphics_destroy(ctx);
}

} // namespace kiv::view
