/*
 * What the drop, context-menu and description sources share. C++ only.
 */
#ifndef KIV_BOX_JBOX_DRAG_INTERNAL_H
#define KIV_BOX_JBOX_DRAG_INTERNAL_H

#include <functional>
#include <string>
#include <type_traits>

#include "kernel/method_cast.h"
#include "kernel/smallutils.h"
#include "kiv.h"

namespace kiv_box {

/* A direct call of the object's method with exactly these argument types;
 * R{} when it has none (the drag model and its items answer the messages
 * patcher/jpatcher_drag.h lists). */
template <typename R, typename... A>
R drag_call(object *o, const char *selector, A... args)
{
    method m = o ? my_object_getmethod(o, gensym(selector)) : nullptr;
    if constexpr (std::is_void_v<R>) {
        if (m)
            kiv::fn_cast<R (*)(object *, A...)>(m)(o, args...);
    } else {
        return m ? kiv::fn_cast<R (*)(object *, A...)>(m)(o, args...) : R{};
    }
}

/* A name put into a drop action's description: "%" doubled, since the
 * drag model reads the description as a template ("%s" for the dragged
 * item's name, "%%" for "%") when it shows the menu. */
inline std::string drag_escape(const std::string &name)
{
    std::string out;
    for (char c : name) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

/* In one transaction "insertobject" of the patcher's controller (with the
 * view set and new objects kept): runs make, takes the last box the
 * patcher made meanwhile, connects its outlet 0 to the inlet of b and
 * hands it to made. The transaction closes whether or not a box was
 * made. The new box, or null. */
_jbox *connect_new(_jbox *b, object *view, long inlet, const std::function<void()> &make,
                   const std::function<void(_jbox *)> &made = {});

/* Add the drop, context-menu, help and message handlers ("acceptsdrag"
 * and the drop actions, "boxcontextmenu", "help", "reference",
 * "openquery", "message", "subpatcher", "understands", "bpupdate") to a
 * box class. */
void drag_addmessages(kivclass *c);
void describe_addmessages(kivclass *c);

/* True for the typed messages every box class gets ("message", "help",
 * "reference", "openquery", "understands"): they say nothing of what the class itself
 * takes, so an inlet's assistance does not list them. */
bool is_common_box_message(symbol *s);

} // namespace kiv_box

#endif
