// Snapshots of a view's canvas and the export of a patcher as a PNG file.
#include "view/patcherview_image.h"

#include <cmath>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "data/atomicfile.h"
#include "files/fileutils.h"
#include "files/pathname.h"
#include "files/preferences.h"
#include "graphics/imagecodec.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/limits.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_query.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"

namespace kiv::view {

namespace {

// A screen resolution: the zoom of an export is its resolution over this.
constexpr long kScreenDpi = 72;
// Boxes are rendered at this zoom for "getboximage".
constexpr double kBoxImageZoom = 4;
// The file type of exported images.
constexpr uint32_t kPngType = 0x504E4720; // 'PNG '
// The key the save dialog remembers its folder under.
constexpr uint32_t kExportDialogKey = 0x65787069; // 'expi'

bool selected_box(SelectableComponent *c)
{
    return c && c->isSelected();
}

// Hides and unmarks components for a snapshot; puts them back as they were.
class SnapshotScope {
public:
    // The order matters: the selection is collected first, then used to hide components, and only
    // then are the marks removed, since both earlier steps read them.
    SnapshotScope(PatcherComponent &pc, bool selectionOnly, bool noFade) : fade_(noFade)
    {
        std::vector<object *> selected;
        for (SelectableComponent *c : pc.getBoxComponents())
            if (selected_box(c))
                selected.push_back(static_cast<object *>(c->getObject()));
        auto is_selected = [&](object *box) {
            return std::find(selected.begin(), selected.end(), box) != selected.end();
        };
        if (selectionOnly) {
            for (SelectableComponent *c : pc.getBoxComponents())
                if (!selected_box(c))
                    hide(c);
            // A cord stays visible only if the boxes at both of its ends are selected; with one
            // end selected it would lead to a box that is not in the picture.
            for (SelectableComponent *c : pc.getCordComponents()) {
                auto *cord = static_cast<object *>(c->getObject());
                if (!cord || !is_selected(jpatchline_get_box1(cord)) ||
                    !is_selected(jpatchline_get_box2(cord)))
                    hide(c);
            }
        }
        // Only the components' marks change: the selection sets, and with
        // them the view's clients, hear nothing.
        for (const auto *list : {&pc.getBoxComponents(), &pc.getCordComponents()})
            for (SelectableComponent *c : *list)
                if (c->isSelected()) {
                    c->getProperties().set("selected", false);
                    unmarked_.push_back(c);
                }
        // The swap puts the 0 from savedFade_ into the shared fade time and keeps the old value;
        // the destructor's swap reverses it. A time of 200 becomes 0 and then 200 again. The field
        // is static, so the change holds for all views while the scope lives.
        if (noFade)
            std::swap(savedFade_, PatcherComponent::s_boxfadetime);
    }
    ~SnapshotScope()
    {
        if (fade_)
            std::swap(savedFade_, PatcherComponent::s_boxfadetime);
        // The lists hold safe pointers, which turn null when a component is deleted, so one that
        // went during the snapshot is skipped.
        for (auto &c : unmarked_)
            if (c)
                c->getProperties().set("selected", true);
        for (auto &c : hidden_)
            if (c)
                c->setVisible(true);
    }
    SnapshotScope(const SnapshotScope &) = delete;
    SnapshotScope &operator=(const SnapshotScope &) = delete;

private:
    void hide(juce::Component *c)
    {
        // Only components that were visible are recorded, so the destructor does not reveal ones
        // that were hidden before the snapshot.
        if (c->isVisible()) {
            c->setVisible(false);
            hidden_.emplace_back(c);
        }
    }
    bool fade_;
    int savedFade_ = 0;
    std::vector<juce::Component::SafePointer<juce::Component>> hidden_;
    std::vector<juce::Component::SafePointer<juce::Component>> unmarked_;
};

void post_too_large(int w, int h)
{
    error("export image: image too large (%ld x %ld)", static_cast<long>(w),
          static_cast<long>(h));
}

// The view's zoom and scroll position, put back when it ends; the zoom is
// changed through the component's bulk relayout.
class ZoomScope {
public:
    // Zoom and scroll position are read in the initialisers, before the body changes the zoom.
    ZoomScope(PatcherComponent &pc, double zoom)
        : pc_(pc), zoom_(pc.getZoomFactor()), x_(pc.getViewport()->getViewPositionX()),
          y_(pc.getViewport()->getViewPositionY())
    {
        pc_.ZoomTo(zoom, false, 0, 0);
    }
    ~ZoomScope()
    {
        // The zoom goes back first: the saved position was measured at that zoom, and the relayout
        // could move the view again if it came last.
        pc_.ZoomTo(zoom_, false, 0, 0);
        pc_.getViewport()->setViewPosition(x_, y_, 0);
    }
    ZoomScope(const ZoomScope &) = delete;
    ZoomScope &operator=(const ZoomScope &) = delete;

private:
    PatcherComponent &pc_;
    double zoom_;
    int x_, y_;
};

juce::Image image_of(object *view, const _jrect *rect, bool selectionOnly, bool noFade,
                     double zoom)
{
    PatcherComponent *pc = component_of(reinterpret_cast<_patcherview *>(view));
    // Written as a negation so that a zoom that is not a number is refused along with zero and
    // negative ones.
    if (!pc || !(zoom > 0))
        return {};
    ZoomScope scope(*pc, zoom);
    int w = 0, h = 0;
    juce::Image image = createPatcherSnapshot(*pc, rect, selectionOnly, noFade, &w, &h);
    // A null image has two causes. Only a refusal for size fills in w and h, so a view without
    // content stays silent here.
    if (image.isNull() && (w || h))
        post_too_large(w, h);
    return image;
}

// The division is on whole numbers, so the zoom is a whole number of at least 1: 50 dpi gives 1,
// 150 gives 2 and 300 gives 4.
double export_zoom(long dpi)
{
    return std::max(1L, dpi / kScreenDpi);
}

// Any value below 1 stands for the user's preference. A resolved value passes through unchanged,
// so it does no harm that an export to a file calls this twice.
long export_dpi(long dpi)
{
    return dpi >= 1 ? dpi : preferences_getlong("export_dpi");
}

// Settles the area in order: the given rectangle if both sides are positive, then the span of the
// given boxes, then the span of the selected boxes. If none applies the rectangle stays without a
// size, which createPatcherSnapshot takes as the whole canvas.
juce::Image export_image(object *view, long dpi, long count, atom *boxes, bool selectionOnly,
                         bool noFade, const _jrect *rect)
{
    _jrect r = rect ? *rect : _jrect{0, 0, 0, 0};
    object *patcher = patcherview_get_patcher(view);
    if (!(r.width > 0) || !(r.height > 0)) {
        _jrect span{0, 0, 0, 0};
        if (count > 0 && boxes && patcher &&
            jpatcher_boxspan(reinterpret_cast<_jpatcher *>(patcher), view, count, boxes,
                             &span) == 0) {
            r = span;
            // The named boxes define the area, so the selection must not hide any of them.
            selectionOnly = false;
        } else if (PatcherComponent *pc = component_of(reinterpret_cast<_patcherview *>(view))) {
            long n = 0;
            atom *sel = nullptr;
            if (pc->getSelectedBoxes(&n, &sel, 0, 0) == 0 && n > 0 && patcher &&
                jpatcher_boxspan(reinterpret_cast<_jpatcher *>(patcher), view, n, sel, &span) ==
                    0)
                r = span;
            // The list was allocated for this call and is freed whether or not a span came out of
            // it.
            if (sel)
                sysmem_freeptr(sel);
        }
    }
    return image_of(view, &r, selectionOnly, noFade, export_zoom(export_dpi(dpi)));
}

t_jsurface *surface_of(const juce::Image &image)
{
    return image.isNull() ? nullptr : jgraphics_image_surface_create_from_juce_image(image);
}

/* ---------------------------------------------------------- messages */

using V = _patcherview;

// Drawn at zoom 1 whatever the view's current zoom is, so the picture's size depends only on the
// rectangle.
t_jsurface *pv_getimage(V *x, const _jrect *rect)
{
    return patcherview_dogetimage_ex(&x->pv_ob, rect, 0, 0, 1.0);
}

t_jsurface *pv_getzoomedimage(V *x, const _jrect *rect, double zoom)
{
    return patcherview_dogetimage_ex(&x->pv_ob, rect, 0, 0, zoom);
}

t_jsurface *pv_getboximage(V *x, object *box, const _jrect *rect)
{
    PatcherComponent *pc = component_of(x);
    if (!pc || !box || !rect)
        return nullptr;
    ZoomScope scope(*pc, kBoxImageZoom);
    // The lookup can give a component of another kind or none; the cast turns both into null.
    auto *c = dynamic_cast<BoxComponent *>(pc->boxComponentFromBox(box));
    if (!c)
        return nullptr;
    const int m = static_cast<int>(std::lround(BoxComponent::getMargin() * kBoxImageZoom));
    // Only the size of the rectangle is used; the picture starts inside the component's margin. A
    // box of 100 x 22 gives 400 x 88 pixels.
    const int w = static_cast<int>(std::lround(rect->width * kBoxImageZoom));
    const int h = static_cast<int>(std::lround(rect->height * kBoxImageZoom));
    if (!kiv::graphics::limits::image_size_allowed(w, h))
        return nullptr;
    const bool selected = c->isSelected();
    // The mark is cleared so that the box is not drawn as selected, and is then put back as it
    // was. Only the component's property changes, not the view's selection.
    c->getProperties().set("selected", false);
    juce::Image image = c->createComponentSnapshot({m, m, w, h}, false, 1.0f);
    c->getProperties().set("selected", selected);
    return surface_of(image);
}

} // namespace

juce::Image createPatcherSnapshot(PatcherComponent &pc, const _jrect *area, bool selectionOnly,
                                  bool noFade, int *refusedW, int *refusedH)
{
    juce::Component *content = pc.getContentComponent();
    if (!content)
        return {};
    juce::Rectangle<int> bounds = content->getLocalBounds();
    if (area && area->width > 0 && area->height > 0) {
        int x1, y1, x2, y2;
        // Two opposite corners are converted instead of a corner and a size, so the result follows
        // the content's zoom and offset at this moment. A caller that wants another zoom has to
        // set it before the call.
        pc.canvasToComponentPosition(content, area->x, area->y, x1, y1);
        pc.canvasToComponentPosition(content, area->x + area->width, area->y + area->height, x2,
                                     y2);
        bounds = juce::Rectangle<int>::leftTopRightBottom(x1, y1, x2, y2);
    }
    // 300 dpi of a large canvas once asked for gigabytes and crashed.
    if (!kiv::graphics::limits::image_size_allowed(bounds.getWidth(), bounds.getHeight())) {
        if (refusedW)
            *refusedW = bounds.getWidth();
        if (refusedH)
            *refusedH = bounds.getHeight();
        return {};
    }
    // Entered only after the size was accepted, so a refused picture changes no component. The
    // scope ends after the snapshot has been drawn.
    SnapshotScope scope(pc, selectionOnly, noFade);
    return content->createComponentSnapshot(bounds, true, 1.0f);
}

void add_image_messages(kivclass *c)
{
    class_addmethod(c, as_method(pv_getimage), "getimage", A_CANT, 0);
    class_addmethod(c, as_method(pv_getzoomedimage), "getzoomedimage", A_CANT, 0);
    class_addmethod(c, as_method(pv_getboximage), "getboximage", A_CANT, 0);
}

} // namespace kiv::view

using namespace kiv::view;

extern "C" {

t_jsurface *patcherview_dogetimage_ex(object *view, const _jrect *rect, long selectiononly,
                                      long nofade, double zoom)
{
    return surface_of(image_of(view, rect, selectiononly != 0, nofade != 0, zoom));
}

t_jsurface *patcherview_getexportimagesurface_ex(object *view, long dpi, long boxcount,
                                                 atom *boxes, long selectiononly, long nofade,
                                                 const _jrect *rect)
{
    return surface_of(
        export_image(view, dpi, boxcount, boxes, selectiononly != 0, nofade != 0, rect));
}

long patcherview_doexportimage(object *view, symbol *filename, long dpi, const double *rect)
{
    object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    if (!patcher)
        return -1;
    // Resolved here because the same value is needed twice: for the zoom of the picture and for
    // the encoder below.
    dpi = export_dpi(dpi);
    if (jpatcher_get_count(patcher) == 0) {
        post("export image: nothing to do since patcher is empty");
        return -1;
    }
    const _jrect r = rect ? _jrect{rect[0], rect[1], rect[2], rect[3]} : _jrect{0, 0, 0, 0};
    // Rendered before a file name is asked for, so a picture that is too large ends the export
    // without a dialog.
    juce::Image image = export_image(view, dpi, 0, nullptr, false, false, &r);
    if (image.isNull())
        return -1;
    char name[KIV_PATH_BUFSIZE] = {};
    short folder = 0;
    if (filename && filename->name[0]) {
        pathid id = 0;
        // Splits the given name into a folder and a file name, the same two values that the dialog
        // branch fills in.
        if (path_frompotentialpathname(filename->name, &id, name) != 0) {
            error("export image: cannot write %s", filename->name);
            return -1;
        }
        folder = static_cast<short>(id);
    } else {
        symbol *pname = jpatcher_get_name(patcher);
        const std::string proposed = std::string(pname ? pname->name : "") + ".png";
        uint32_t type = kPngType;
        dialog_setkey(kExportDialogKey);
        // A non-zero result ends the export without an error message, unlike the failures around
        // it. The dialog starts from the patcher's name with ".png" added.
        if (cocoa_utils_savedialog(view, name, &folder, &type, &kPngType, 1,
                                   static_cast<short>(reinterpret_cast<_jpatcher *>(patcher)->p_path),
                                   proposed.c_str()) != 0)
            return -1;
    }
    char path[KIV_PATH_BUFSIZE] = {};
    if (path_toabsolutesystempath(folder, name, path) != 0) {
        error("export image: cannot write %s", name);
        return -1;
    }
    const juce::MemoryBlock png = kiv_image_encode_png(image, static_cast<double>(dpi));
    // An empty block means that encoding failed; it is tested first so that an existing file is
    // not replaced with nothing.
    if (png.getSize() == 0 ||
        kiv::data::replace_file(path, png.getData(), png.getSize()) != 0) {
        error("export image: cannot write %s", path);
        return -1;
    }
    return 0;
}

}
