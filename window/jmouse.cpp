// The pointer, its cursor and the modifier keys.
#include "window/jdesktop.h"
#include "window/keycodes.h"

#include "app/x11keys.h"
#include "graphics/jgraphics_juce.h"
#include "patcher/jpatcher_accessors.h"
#include "view/keyrule.h"

#include "kiv.h"

#include <algorithm>
#include <cmath>

namespace {

// Beyond any screen; the X protocol carries the point as 16-bit signed
// numbers, so 32768 itself would wrap to the far side.
constexpr double kPointerMin = -32768.0;
constexpr double kPointerMax = 32767.0;

// The standard cursors in the order of the cursor types 0 .. 18.
juce::MouseCursor standard_cursor(long type)
{
    using M = juce::MouseCursor;
    static const M::StandardCursorType kTypes[] = {
        M::NoCursor, M::NormalCursor, M::WaitCursor, M::IBeamCursor, M::CrosshairCursor,
        M::CopyingCursor, M::PointingHandCursor, M::DraggingHandCursor, M::LeftRightResizeCursor,
        M::UpDownResizeCursor, M::UpDownLeftRightResizeCursor, M::TopEdgeResizeCursor,
        M::BottomEdgeResizeCursor, M::LeftEdgeResizeCursor, M::RightEdgeResizeCursor,
        M::TopLeftCornerResizeCursor, M::TopRightCornerResizeCursor,
        M::BottomLeftCornerResizeCursor, M::BottomRightCornerResizeCursor};
    if (type < 0 || type >= long(std::size(kTypes)))
        return M::NormalCursor;
    return kTypes[type];
}

// The view writes the component through its second argument: without one
// it would write into whatever that argument's register held.
juce::Component *box_component(object *view, object *box)
{
    juce::Component *out = nullptr;
    object_method(view, gensym("boxcomponent"), box, &out);
    return out;
}

// Where a cursor goes: the box's component in the view, in every view of
// the box's patcher, or the view's content (updated at once).
void dosetcursor(object *view, object *box, const juce::MouseCursor &cursor)
{
    if (box && view) {
        if (auto *c = box_component(view, box))
            c->setMouseCursor(cursor);
    } else if (box) {
        for (object *v = jpatcher_get_firstview(jbox_get_patcher(box)); v;
             v = patcherview_get_nextview(v))
            if (auto *c = box_component(v, box))
                c->setMouseCursor(cursor);
    } else if (view) {
        auto *c = static_cast<juce::Component *>(
            object_method(view, gensym("patchercontentcomponent")));
        if (c) {
            c->setMouseCursor(cursor);
            c->updateMouseCursor();
        }
    }
}

} // namespace

extern "C" void jmouse_getposition_global(int *x, int *y)
{
    juce::Point<int> p;
    if (juce::MessageManager::getInstanceWithoutCreating())
        p = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    if (x)
        *x = p.x;
    if (y)
        *y = p.y;
}

namespace {

void warp(double x, double y)
{
    // Warping from another thread would race the windowing library's own
    // view of the pointer.
    jassert(!juce::MessageManager::getInstanceWithoutCreating() ||
            juce::MessageManager::getInstance()->isThisTheMessageThread());
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    x = std::clamp(x, kPointerMin, kPointerMax);
    y = std::clamp(y, kPointerMin, kPointerMax);
    x11keys_movepointer(jgraphics_round(x), jgraphics_round(y));
}

} // namespace

extern "C" void jmouse_setposition_global(int x, int y)
{
    warp(x, y);
}

extern "C" void jmouse_setposition_view(object *view, double x, double y)
{
    long sx = 0, sy = 0;
    if (view && patcherview_canvas_to_screen(view, x, y, &sx, &sy) == 0)
        warp(double(sx), double(sy));
}

extern "C" void jmouse_setposition_box(object *view, object *box, double x, double y)
{
    _jrect r = {};
    if (!view || !box || jbox_get_rect_for_view(box, view, &r) != 0)
        return;
    jmouse_setposition_view(view, r.x + x, r.y + y);
}

extern "C" void jmouse_setcursor(object *view, object *box, long type)
{
    dosetcursor(view, box, standard_cursor(type));
}

extern "C" void jmouse_setcursor_surface(object *view, object *box, t_jsurface *image,
                                         int hotspot_x, int hotspot_y)
{
    if (!image)
        return;
    juce::Image picture = jgraphics_image_from_surface(image);
    if (!picture.isValid())
        return;
    dosetcursor(view, box, juce::MouseCursor(picture, hotspot_x, hotspot_y));
}

extern "C" t_keymodifiers jkeyboard_getcurrentmodifiers(void)
{
    return kiv_modifiers_from_juce_modifier_keys(juce::ModifierKeys::currentModifiers, 0);
}

extern "C" t_keymodifiers jkeyboard_getcurrentmodifiers_realtime(void)
{
    // Keys from the X server by the same mapping as every key-state query
    // (Super is Control here); buttons from the windowing library's
    // real-time query, which asks the server too.
    const long keys = x11keys_keybits();
    t_keymodifiers bits = 0;
    if (keys & KIV_MOD_COMMAND)
        bits |= KIV_KEYMOD_COMMAND;
    if (keys & KIV_MOD_SHIFT)
        bits |= KIV_KEYMOD_SHIFT;
    if (keys & KIV_MOD_CONTROL)
        bits |= KIV_KEYMOD_CONTROL;
    if (keys & KIV_MOD_OPTION)
        bits |= KIV_KEYMOD_OPTION;
    if (keys & KIV_MOD_ALPHALOCK)
        bits |= KIV_KEYMOD_CAPSLOCK;
    if (x11keys_hasdisplay() && juce::MessageManager::getInstanceWithoutCreating()) {
        const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
        bits |= kiv::view::keymodifiers(mods) &
                (KIV_KEYMOD_LEFTBUTTON | KIV_KEYMOD_RIGHTBUTTON | KIV_KEYMOD_MIDDLEBUTTON |
                 KIV_KEYMOD_POPUP);
    }
    return bits;
}
