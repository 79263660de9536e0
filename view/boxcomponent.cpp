#include "view/boxcomponent.h"

#include "box/jbox_drag_internal.h"

#include "view/boxlayer.h"
#include "view/paintcontext.h"
#include "view/patchercomponent.h"
#include "view/patcherview.h"
#include "view/textfield.h"

#include "app/interface.h"
#include "box/box.h"
#include "box/jbogus.h"
#include "box/jbox_geometry.h"
#include "box/jbox_hit.h"
#include "box/jbox_io.h"
#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/methodobject.h"
#include "kernel/object.h"
#include "kernel/smallutils.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher_accessors.h"

#include <algorithm>
#include <cmath>

namespace kiv::view {

namespace {

// The zoom above which a buffered box paints directly: an image of a box
// at a higher zoom costs more memory than repainting saves.
constexpr double kMaxBufferedZoom = 4.0;
// The most pixels a box's image may hold (64 MB at four bytes a pixel): a
// box stretched as far as the canvas reaches would ask for an image no
// allocator gives, and a large one repaints as fast as it copies.
constexpr double kMaxBufferedPixels = 4096.0 * 4096.0;

struct Syms {
    symbol *framelayer = gensym("#framelayer");
    symbol *bglayer = gensym("#bglayer");
    symbol *paint = gensym("paint");
    symbol *paintoverchildren = gensym("paintoverchildren");
    symbol *cornersize = gensym("cornersize");
    symbol *selection_aware = gensym("selection_aware");
    symbol *formatpalette_istarget = gensym("formatpalette_istarget");
    symbol *freepatcherview = gensym("freepatcherview");
    symbol *bgcolor = gensym("bgcolor");
    symbol *canhilite = gensym("canhilite");
    symbol *patching_rect = gensym("patching_rect");
    symbol *presentation_rect = gensym("presentation_rect");
};

const Syms &syms_()
{
    static const Syms s;
    return s;
}

_jbox *jb(object *box)
{
    return reinterpret_cast<_jbox *>(box);
}

bool same_colour(const _jrgba &a, const _jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

_jrgba interface_colour(const char *name, bool second = false)
{
    _jrgba on{0, 0, 0, 1}, off{0, 0, 0, 1};
    jcolor_getcolor(gensym(name), &on, &off);
    return second ? off : on;
}

// The box's own function for a selector: a method object registered on the
// box or its class, else the class's function (never the do-nothing stub).
method box_method(object *box, symbol *s)
{
    if (object *mo = object_getmethod_object(box, s))
        if (method fn = method_object_getmethod(reinterpret_cast<method_object *>(mo)))
            return fn;
    return my_object_getmethod(box, s);
}

void fill_with(t_jgraphics *g, const _jrgba &c)
{
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_fill(g);
}

// Inlet and outlet shapes: the full circle while connections are being
// made, else the half circle inside the box with a flat edge on the box's
// border line.
void io_shape(t_jgraphics *g, bool full, bool inlet, double x, double y, double w, double h)
{
    if (full) {
        jgraphics_ellipse(g, x, y, w, h);
        return;
    }
    if (inlet) {
        jgraphics_arc(g, x + w / 2, y + h / 2, w / 2, 0, M_PI);
        jgraphics_move_to(g, x, y + 2.5);
        jgraphics_line_to(g, x + w, y + 2.5);
    } else {
        jgraphics_arc(g, x + w / 2, y + h / 2, w / 2, M_PI, 0);
        jgraphics_move_to(g, x, y);
        jgraphics_line_to(g, x + w, y);
    }
}

} // namespace

int BoxComponent::marginForZoom(double zoom)
{
    return canvas_round(zoom * kMargin);
}

int BoxComponent::getMarginForScreen() const
{
    return marginForZoom(getZoomController() ? getZoomController()->getZoomFactor() : 1.0);
}

BoxComponent::BoxComponent(PatcherComponent *pc, object *box)
    : SelectableComponent(pc->getZoomController()), pc_(pc), box_(box)
{
    (void)syms_();
    setRecipientComponent(this);
    getProperties().set("selected", false);
    getProperties().set("BoxComponent", true);
    setWantsKeyboardFocus(true);
    updateBuffering();
    if (object *tf = box ? jbox_get_textfield(box) : nullptr) {
        textfield_ = new TextfieldComponent(this, tf);
        addAndMakeVisible(textfield_);
        layoutChildren();
    }
    notify_locked(pc->getLocked());
    initInput();
}

BoxComponent::~BoxComponent()
{
    for (auto &[name, layer] : layers_)
        object_free(layer);
    layers_.clear();
    object *view = getView();
    if (box_ && view && zgetfn(box_, syms_().freepatcherview))
        object_method(box_, syms_().freepatcherview, view);
}

void BoxComponent::detach()
{
    box_ = nullptr;
    // The caller's progress value may have gone with the box; this
    // component lives on until its deferred deletion.
    stopProgress();
    if (textfield_)
        textfield_->detach();
}

object *BoxComponent::getView() const
{
    return pc_ ? pc_->getView() : nullptr;
}

_jrect BoxComponent::boxRect() const
{
    _jrect r{0, 0, 0, 0};
    // Read from the box record, as the patcher's hit test reads it: the
    // rectangle attributes are plain fields, and asked by name they cost
    // most of a zoom's relayout, which asks every box for its rectangle.
    object *view = getView();
    symbol *which = view && patcherview_get_presentation(view) ? syms_().presentation_rect
                                                                : syms_().patching_rect;
    if (box_ && jbox_getrect(jb(box_), which, &r) != 0)
        r = jb(box_)->b_patching_rect;
    r.width = std::max(0.0, r.width);
    r.height = std::max(0.0, r.height);
    return r;
}

void BoxComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    const _jrect r = boxRect();
    x = r.x - kMargin;
    y = r.y - kMargin;
    w = r.width + 2 * kMargin;
    h = r.height + 2 * kMargin;
}

// The context of one paint: canvas units, origin at the box's top-left
// corner, set on the view while it lives and detached when it ends, so
// that a context a box kept draws nothing afterwards.
class BoxComponent::BoxPaint {
public:
    BoxPaint(BoxComponent &c, juce::Graphics &g, const juce::AffineTransform &t)
        : view_(c.getView()), rect_(c.boxRect())
    {
        const int m = c.getMarginForScreen();
        ctx_ = jgraphics_create_internal(g, t.translated(float(m), float(m)),
                                         rect_.width + 2 * kMargin, rect_.height + 2 * kMargin);
        if (ctx_ && view_)
            scope_.emplace(view_, ctx_);
    }
    ~BoxPaint()
    {
        scope_.reset();
        if (ctx_) {
            jgraphics_internal_detach(ctx_);
            jgraphics_destroy(ctx_);
        }
    }
    t_jgraphics *context() const { return ctx_; }
    const _jrect &rect() const { return rect_; }

private:
    object *view_;
    _jrect rect_;
    t_jgraphics *ctx_ = nullptr;
    std::optional<PaintContextScope> scope_;
};

void BoxComponent::firstPaintIfPending()
{
    _jbox *b = jb(box_);
    if (b->b_state & JBOX_STATE_NOSIZELIMITS)
        jbox_firstpaint(b);
}

void BoxComponent::callInClip(juce::Graphics &g, t_jgraphics *ctx, method fn)
{
    const int m = getMarginForScreen();
    jgraphics_save(ctx);
    g.saveState();
    g.reduceClipRegion(m, m, getWidth() - 2 * m + 1, getHeight() - 2 * m + 1);
    jgraphics_new_path(ctx);
    fn_cast<void (*)(object *, object *)>(fn)(box_, getView());
    jgraphics_new_path(ctx);
    g.restoreState();
    jgraphics_restore(ctx);
}

void BoxComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    object *view = getView();
    if (!box_ || !view)
        return;
    const juce::ScopedValueSetter<bool> painting(painting_, true);
    firstPaintIfPending();
    _jbox *b = jb(box_);
    _jboxdrawparams params{};
    jbox_getdrawparams(b, view, &params);
    BoxPaint p(*this, g, t);
    if (!p.context())
        return;
    const _jrect &r = p.rect();
    if (b->b_backgroundfill && params.d_boxfillcolor.alpha > 0) {
        const Syms &k = syms_();
        if (!same_colour(params.d_boxfillcolor, bgCacheColor_) ||
            params.d_cornersize != bgCacheCorner_) {
            invalidateLayer(k.bglayer);
            bgCacheColor_ = params.d_boxfillcolor;
            bgCacheCorner_ = params.d_cornersize;
        }
        if (t_jgraphics *lg = jbox_start_layer(box_, view, k.bglayer, r.width + 2 * kMargin,
                                               r.height + 2 * kMargin)) {
            const double th = params.d_borderthickness, c = params.d_cornersize;
            jgraphics_translate(lg, kMargin, kMargin);
            jgraphics_rectangle_rounded(lg, th / 2, th / 2, r.width - th, r.height - th, c, c);
            fill_with(lg, params.d_boxfillcolor);
            jbox_end_layer(box_, view, k.bglayer);
        }
        jbox_paint_layer(box_, view, k.bglayer, -kMargin, -kMargin);
    }
    if (method fn = box_method(box_, syms_().paint))
        callInClip(g, p.context(), fn);
}

void BoxComponent::paintOverChildren(juce::Graphics &g, const juce::AffineTransform &t)
{
    object *view = getView();
    if (!box_ || !view)
        return;
    _jbox *b = jb(box_);
    const Syms &k = syms_();
    const bool locked = pc_->getLocked(), presentation = pc_->getPresentation();
    _jboxdrawparams params{};
    jbox_getdrawparams(b, view, &params);
    const double c = static_cast<double>(object_attr_getlong(box_, k.cornersize));
    BoxPaint p(*this, g, t);
    t_jgraphics *ctx = p.context();
    if (!ctx)
        return;
    const _jrect &r = p.rect();
    if (b->b_paintoverchildren)
        if (method fn = box_method(box_, k.paintoverchildren))
            callInClip(g, ctx, fn);

    if (!presentation && isSelected()) {
        bool draw = true;
        if (my_object_getmethod(box_, k.selection_aware) &&
            object_method(box_, k.selection_aware) != nullptr &&
            object_method(view, k.formatpalette_istarget, box_) == nullptr)
            draw = false;
        if (draw) {
            // Built on each paint: a path kept across paints would be kept in
            // pixels and go wrong at the next zoom.
            jgraphics_new_path(ctx);
            if (c != 0)
                jgraphics_rectangle_rounded(ctx, -1, -1, r.width + 2, r.height + 2, c + 3, c + 3);
            else
                jgraphics_rectangle(ctx, -1, -1, r.width + 2, r.height + 2);
            _jrgba sel = interface_colour("patcher_box_selection");
            sel.alpha = 0.8;
            jgraphics_set_source_jrgba(ctx, &sel);
            jgraphics_set_line_width(ctx, 2);
            jgraphics_stroke(ctx);
        }
    }

    // What the frame layer shows besides its colours: a change of any of
    // these draws it again.
    const FrameState state{locked,         presentation,   isSelected(),
                           hilitedInlet_,  hilitedOutlet_, ioHighlight_,
                           b->b_drawiolocked != 0, r.width, r.height};
    if (!same_colour(params.d_bordercolor, frameCacheColor_) ||
        params.d_borderthickness != frameCacheThickness_ ||
        params.d_cornersize != frameCacheCorner_ || !(state == frameState_)) {
        invalidateLayer(k.framelayer);
        invalidateLayer(k.bglayer);
        frameCacheColor_ = params.d_bordercolor;
        frameCacheThickness_ = params.d_borderthickness;
        frameCacheCorner_ = params.d_cornersize;
        frameState_ = state;
    }
    if (params.d_borderthickness > 0 && params.d_bordercolor.alpha > 0) {
        if (t_jgraphics *lg = jbox_start_layer(box_, view, k.framelayer, r.width + 2 * kMargin,
                                               r.height + 2 * kMargin)) {
            jgraphics_translate(lg, kMargin, kMargin);
            paintFrame(lg, params);
            jbox_end_layer(box_, view, k.framelayer);
        }
        jbox_paint_layer(box_, view, k.framelayer, -kMargin, -kMargin);
    } else {
        paintFrame(ctx, params);
    }

    if (b->b_draghighlight) {
        const _jrgba blue{0, 0, 205 / 255.0, 0.25};
        jgraphics_rectangle_rounded(ctx, 3, 3, r.width - 6, r.height - 6, c, c);
        jgraphics_set_source_jrgba(ctx, &blue);
        jgraphics_set_line_width(ctx, 6);
        jgraphics_stroke(ctx);
    }
    if (!locked && b->b_annotation && *b->b_annotation) {
        const _jrgba gold{238 / 255.0, 232 / 255.0, 170 / 255.0, 0.7};
        jgraphics_set_source_jrgba(ctx, &gold);
        jgraphics_rectangle_fill_fast(ctx, r.width - 9, 3, 6, 6);
    }
}

void BoxComponent::paintFrame(t_jgraphics *g, const _jboxdrawparams &params)
{
    if (!box_)
        return;
    _jbox *b = jb(box_);
    object *view = getView();
    const _jrect r = boxRect();
    const bool io = ioHighlight_;
    const double th = params.d_borderthickness, corner = params.d_cornersize;
    if (th > 0 && params.d_bordercolor.alpha > 0) {
        jgraphics_rectangle_rounded(g, th / 2, th / 2, r.width - th, r.height - th, corner,
                                    corner);
        jgraphics_set_source_jrgba(g, &params.d_bordercolor);
        jgraphics_set_line_width(g, th);
        jgraphics_stroke(g);
    }
    const bool locked = pc_->getLocked(), presentation = pc_->getPresentation();
    if (!presentation) {
        const bool hilited = hilitedInlet_ >= 0 || hilitedOutlet_ >= 0;
        const bool showUnconnected = b->b_drawiolocked || !locked;
        if (showUnconnected || hilited) {
            const bool full = io || hilited;
            const _jrgba unconnected = interface_colour("patcher_io_unconnected");
            const _jrgba core = interface_colour("toolbar_background_active");
            _jrgba bg{1, 1, 1, 1};
            object_attr_getjrgba(box_, syms_().bgcolor, &bg);
            const _jrgba contrast = jgraphics_jrgba_contrasting(&bg, 0.21);
            const _jrgba &loose =
                (io || b->b_drawiolocked || hilited) ? unconnected : contrast;
            auto draw = [&](long n, bool inlet, const char *colour) {
                _jrect p{};
                if (jbox_ioplacement(b, view, n, &p, nullptr, inlet ? 0 : 1) != 0)
                    return;
                const int hilite = inlet ? hilitedInlet_ : hilitedOutlet_;
                if (hilite == n) {
                    jgraphics_ellipse(g, p.x - 2, p.y - 1.5, 11, 11);
                    fill_with(g, interface_colour(colour, true));
                    jgraphics_ellipse(g, p.x, p.y + 0.5, 7, 7);
                    fill_with(g, core);
                } else if (jbox_io_isconnected(b, inlet ? 0 : 1, n)) {
                    io_shape(g, full, inlet, p.x, p.y + 0.5, 7, 7);
                    fill_with(g, interface_colour(colour));
                    io_shape(g, full, inlet, p.x + 1, p.y + 1.5, 5, 5);
                    fill_with(g, core);
                } else if (showUnconnected) {
                    io_shape(g, full, inlet, p.x, p.y + 0.5, 7, 7);
                    fill_with(g, loose);
                }
            };
            const long ins = jbox_numinlets(b), outs = jbox_numoutlets(b);
            for (long i = 0; i < ins; i++) {
                char text[ASSIST_STRING_MAX + 1] = "";
                char cold = 0;
                assist_getstring(b, 1, i, text, &cold);
                draw(i, true, cold ? "patcher_cool_inlet" : "patcher_hot_inlet");
            }
            for (long j = 0; j < outs; j++)
                draw(j, false, "patcher_outlet");
        }
    }
    if (!presentation && !locked && !isSelected() && b->b_presentation) {
        const _jrgba frame = interface_colour("presentation_frame");
        jgraphics_rectangle_rounded(g, 0, 0, r.width, r.height, corner, corner);
        jgraphics_set_source_jrgba(g, &frame);
        jgraphics_set_line_width(g, 5);
        jgraphics_stroke(g);
    }
}

void BoxComponent::selectionStatusChanged(bool)
{
    // The presentation frame in the frame layer shows only while the box is
    // not selected; paintOverChildren sees the change.
    repaint();
}

void BoxComponent::setHilitedInletOutlet(int inlet, int outlet)
{
    if (inlet == hilitedInlet_ && outlet == hilitedOutlet_)
        return;
    hilitedInlet_ = inlet;
    hilitedOutlet_ = outlet;
    repaint();
}

void BoxComponent::setInletOutletHighlight(bool on)
{
    if (on == ioHighlight_)
        return;
    ioHighlight_ = on;
    repaint();
}

void BoxComponent::updateBuffering()
{
    const double zoom = getZoomController() ? getZoomController()->getZoomFactor() : 1.0;
    const bool buffered = box_ && jb(box_)->b_useimagebuffer && zoom <= kMaxBufferedZoom &&
                          double(getWidth()) * double(getHeight()) <= kMaxBufferedPixels;
    // A box may grow while it paints (its first paint re-lines its text):
    // the buffer it paints into would be freed under that paint, so it goes
    // once the paint is over.
    if (!buffered && painting_ && getCachedComponentImage()) {
        juce::MessageManager::callAsync([self = juce::Component::SafePointer<BoxComponent>(this)] {
            if (self)
                self->updateBuffering();
        });
        return;
    }
    setBufferedToImage(buffered);
}

void BoxComponent::layoutChildren()
{
    const int m = getMarginForScreen();
    const juce::Rectangle<int> inner(m, m, std::max(0, getWidth() - 2 * m),
                                     std::max(0, getHeight() - 2 * m));
    if (contained_)
        contained_->setBounds(inner);
    if (progress_)
        progress_->setBounds(inner);
    if (textfield_)
        textfield_->updateBoundsInBox();
}

void BoxComponent::resized()
{
    laidOutSize_ = {getWidth(), getHeight()};
    updateBuffering();
    invalidateFrame();
    if (!zooming_)
        layoutChildren();
}

void BoxComponent::moved()
{
    // A size other than the last one laid out means a resize is pending,
    // whose resized() comes next and lays the children out: laying them
    // out on both would do it twice.
    if (!zooming_ && juce::Point<int>(getWidth(), getHeight()) == laidOutSize_)
        layoutChildren();
}

void BoxComponent::zoomChanged()
{
    // A zoom moves and resizes every box: its children (the text field
    // among them, which leaves its placing to this) are laid out once,
    // after both.
    zooming_ = true;
    updateComponentBounds();
    zooming_ = false;
    updateBuffering();
    layoutChildren();
    // A box whose component scales its own contents (fonts, frames) hears
    // of every zoom, not only of the view attribute's.
    if (object *view = getView(); box_ && view && zgetfn(box_, gensym("notifyzoom")))
        object_method(box_, gensym("notifyzoom"), view);
}

bool BoxComponent::hitTest(int x, int y)
{
    if (!box_ || !pc_)
        return false;
    double cx = 0, cy = 0;
    pc_->componentPositionToCanvas(this, x, y, cx, cy);
    const long flags = juce::ModifierKeys::currentModifiers.isAltDown() ? JBOX_HITTEST_INVERTPRIORITY
                                                                        : 0;
    return jbox_hittest(jb(box_), getView(), flags, nullptr, nullptr, cx, cy) !=
           JBOX_HIT_NOTHING;
}

/* ------------------------------------------------------------ layers */

object *BoxComponent::getLayer(symbol *name, bool create)
{
    if (!name)
        return nullptr;
    auto it = layers_.find(name);
    if (it != layers_.end())
        return it->second;
    if (!create)
        return nullptr;
    auto *layer = static_cast<object *>(object_new(gensym("nobox"), gensym("boxlayer"), name));
    if (layer)
        layers_.emplace(name, layer);
    return layer;
}

long BoxComponent::removeLayer(symbol *name)
{
    if (layers_.empty())
        return -1;
    auto it = layers_.find(name);
    if (it != layers_.end()) {
        object_free(it->second);
        layers_.erase(it);
    }
    return 0;
}

long BoxComponent::invalidateLayer(symbol *name)
{
    object *layer = getLayer(name, false);
    if (!layer)
        return -1;
    object_method(layer, gensym("invalidate"));
    return 0;
}

void BoxComponent::invalidateAllLayers()
{
    for (auto &[name, layer] : layers_)
        object_method(layer, gensym("invalidate"));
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
    invalidateFrame();
    setVisible(shows);
}

void BoxComponent::notify_canhilite(bool locked)
{
    // Keys reach a box of a locked view only when it can take the focus.
    const bool focus = !locked || (box_ && object_attr_getlong(box_, syms_().canhilite) != 0);
    setWantsKeyboardFocus(focus);
    setMouseClickGrabsKeyboardFocus(focus);
    notify_locked(locked);
}

void BoxComponent::notify_locked(bool locked)
{
    // Inlets and outlets show by the lock state: the frame is drawn again.
    repaint();
    if (textfield_)
        textfield_->updateMouseInterception();
    // A contained component takes clicks itself only in a locked view.
    if (contained_) {
        if (locked)
            contained_->setInterceptsMouseClicks(containedIntercepts_, containedChildrenIntercept_);
        else
            contained_->setInterceptsMouseClicks(false, false);
    }
}

void BoxComponent::notify_textmargins()
{
    layoutChildren();
    repaint();
}

void BoxComponent::notify_editonclick() {}

void BoxComponent::notify_text()
{
    if (textfield_)
        textfield_->repaint();
    repaint();
}

void BoxComponent::repaintCanvasInset(double inset)
{
    const double zoom = getZoomController() ? getZoomController()->getZoomFactor() : 1.0;
    const int a = static_cast<int>(zoom * inset) + getMarginForScreen();
    repaint(getLocalBounds().reduced(std::max(0, a)));
}

void BoxComponent::invalidateFrame()
{
    invalidateLayer(syms_().framelayer);
    invalidateLayer(syms_().bglayer);
}

} // namespace kiv::view

juce::Point<double> kiv::view::BoxComponent::toReceiver(juce::Point<int> p)
{
    double x = 0, y = 0;
    pc_->componentPositionToCanvas(this, p.x, p.y, x, y);
    return {x, y};
}

void kiv::view::BoxComponent::sendDragDrop(_jdrag *drag, juce::Component *, juce::Point<double> p)
{
    kiv_box::drag_call<void>(box_, "dragdrop", &drag->d_ob, getView(), p.x, p.y);
}
