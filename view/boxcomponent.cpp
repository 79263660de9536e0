#include "view/boxcomponent.h"

#include "view/patchercomponent.h"
#include "view/patcherview.h"

#include "box/jbox_hit.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher_accessors.h"

#include <algorithm>
#include <cmath>

namespace kiv::view {

BoxComponent::BoxComponent(PatcherComponent *pc, object *box)
    : SelectableComponent(pc->getZoomController()), pc_(pc), box_(box)
{
    getProperties().set("BoxComponent", true);
    setWantsKeyboardFocus(true);
}

BoxComponent::~BoxComponent() = default;

void BoxComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    _jrect r{0, 0, 0, 0};
    if (box_)
        jbox_get_rect_for_view(box_, pc_->getView(), &r);
    x = r.x;
    y = r.y;
    w = std::max(0.0, r.width);
    h = std::max(0.0, r.height);
}

void BoxComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    object *view = pc_->getView();
    if (box_ && view && zgetfn(box_, gensym("paint"))) {
        double x, y, w, h;
        getBoundsCanvasRelative(x, y, w, h);
        t_jgraphics *ctx = jgraphics_create_internal(g, t, w, h);
        if (!ctx)
            return;
        // A paint inside another paint (a box drawing a view of its own)
        // gives the outer context back when it ends.
        t_jgraphics *outer = patcherview_get_jgraphics(view);
        patcherview_set_jgraphics(view, ctx);
        object_method(box_, gensym("paint"), view);
        patcherview_set_jgraphics(view, outer);
        jgraphics_internal_detach(ctx);
        jgraphics_destroy(ctx);
        return;
    }
    g.fillAll(juce::Colours::white);
    g.setColour(isSelected() ? juce::Colours::blue : juce::Colours::black);
    g.drawRect(getLocalBounds());
}

void BoxComponent::notify_rect()
{
    updateComponentBounds();
    repaint();
}

void BoxComponent::notify_presentation_rect()
{
    if (pc_->getPresentation())
        notify_rect();
}

void BoxComponent::notify_presentation()
{
    const bool locked = pc_->getLocked(), presentation = pc_->getPresentation();
    const bool shows = box_ && box_shows(locked, presentation, jbox_get_hidden(box_) != 0,
                                         jbox_get_presentation(box_) != 0);
    if (shows)
        updateComponentBounds();
    setVisible(shows);
}

void BoxComponent::notify_canhilite(bool) {}

void BoxComponent::notify_textmargins()
{
    repaint();
}

void BoxComponent::notify_editonclick() {}

void BoxComponent::repaintCanvasInset(double inset)
{
    const double zoom = getZoomController() ? getZoomController()->getZoomFactor() : 1.0;
    const int px = static_cast<int>(std::floor(inset * zoom));
    repaint(getLocalBounds().reduced(std::max(0, px)));
}

void BoxComponent::invalidateFrame()
{
    repaint();
}

void BoxComponent::mouseDown(const juce::MouseEvent &e)
{
    pc_->boxMouseDown(this, e);
}

void BoxComponent::mouseDrag(const juce::MouseEvent &e)
{
    pc_->boxMouseDrag(this, e);
}

void BoxComponent::mouseUp(const juce::MouseEvent &e)
{
    pc_->boxMouseUp(this, e);
}

} // namespace kiv::view
