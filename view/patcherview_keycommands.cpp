/*
 * Steps a view's zoom through a table of percentages and registers the key actions "insertobj" and
 * "zoomkey" on the view class.
 */
#include "view/patcherview_keycommands.h"

#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"

#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"

using kiv::view::component_of;
using kiv::view::PatcherComponent;

extern "C" void patcherview_zoomkey(object *view, double x, double y, object *, atom *,
                                    long count, atom *args)
{
    PatcherComponent *pc = component_of(reinterpret_cast<_patcherview *>(view));
    if (!pc)
        return;
    // Without an argument the key zooms in; 0 zooms out like a negative number.
    const bool in = count < 1 || !args || atom_getlong(args) > 0;
    double table[PATCHERVIEW_ZOOMSTEPS] = {};
    long n = 0;
    patcherview_get_zoomtable(view, &n, table);
    const double now = pc->getZoomFactor() * 100;
    // A factor between two steps (set by script) goes to the next one in
    // the key's direction.
    constexpr double kSame = 0.5; // percent
    // Stays 0 when no step lies in the key's direction, and the zoom is then left alone.
    double next = 0;
    // Relies on ascending steps: zooming in stops at the first larger one, zooming out keeps the
    // last smaller one. With steps 75, 100 and 150 at 110 percent, in gives 150 and out gives 100.
    for (long i = 0; i < n; i++) {
        const double step = table[i];
        if (in && step > now + kSame) {
            next = step;
            break;
        }
        if (!in && step < now - kSame)
            next = step;
    }
    if (next > 0)
        pc->ZoomTo(next / 100, true, x, y);
}

extern "C" void patcherview_keycommands_register(kivclass *c)
{
    class_addmethod(c, kiv::as_method(patcherview_insertobj), "insertobj", A_CANT, 0);
    class_addmethod(c, kiv::as_method(patcherview_zoomkey), "zoomkey", A_CANT, 0);
}
