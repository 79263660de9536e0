/*
 * Images of a view's canvas: snapshots of an area or of the selection,
 * images of one box, and the export of a patcher as a PNG file. Main
 * thread.
 */
#ifndef KIV_VIEW_PATCHERVIEW_IMAGE_H
#define KIV_VIEW_PATCHERVIEW_IMAGE_H

#include "graphics/jgraphics.h"
#include "kiv.h"

#include <juce_graphics/juce_graphics.h>

namespace kiv::view {

class PatcherComponent;

/* The content component rendered over the canvas area (the whole content
 * when area is null or empty). selectionOnly: only the selected boxes and
 * the cords between them, the others hidden in this view alone while it
 * renders; noFade: no box fades meanwhile. No selection highlight is
 * drawn; selections, hidden attributes and clients are left alone. A null
 * image when the size is one graphics/limits.h refuses (*refusedW and
 * *refusedH, when given, get it). */
juce::Image createPatcherSnapshot(PatcherComponent &pc, const _jrect *area, bool selectionOnly,
                                  bool noFade, int *refusedW = nullptr, int *refusedH = nullptr);

void add_image_messages(kivclass *c);

} // namespace kiv::view

extern "C" {

/* The canvas rectangle at the zoom, the view's zoom and position restored
 * afterwards (the caller owns the surface); null without a component, for
 * an empty image, or a refused size (posting "export image: image too
 * large (W x H)"). */
t_jsurface *patcherview_dogetimage_ex(object *view, const _jrect *rect, long selectiononly,
                                      long nofade, double zoom);
/* The export surface at dpi (below 1: the preference "export_dpi"), zoom
 * dpi / 72 and at least 1; an empty rectangle takes the boxes' span, or
 * the selection's. */
t_jsurface *patcherview_getexportimagesurface_ex(object *view, long dpi, long boxcount,
                                                 atom *boxes, long selectiononly, long nofade,
                                                 const _jrect *rect);
/* Writes the patcher as a PNG file recording dpi (below 1: the preference
 * "export_dpi"); rect is x, y, width, height (empty: the whole patcher);
 * without a file name the save dialog asks. 0, or -1 when nothing was
 * written (posted why). */
long patcherview_doexportimage(object *view, symbol *filename, long dpi, const double *rect);

}

#endif
