// What the patcher hears as a client: its views (selection tints across
// views), its project, the object defaults and its parameters; the preview
// notice to its objects; and the bulk update that holds cord repairs back
// while many boxes move.
#include "patcher/jpatcher_notifications.h"

#include <cstdint>
#include <cstring>

#include "data/linklist.h"
#include "files/defaults.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/boxlines.h"
#include "patcher/jpatcher_devices.h"
#include "patcher/jpatcher_internal.h"
#include "window/jwind.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

object *local_defaults(_jpatcher *x)
{
    object *local = nullptr;
    if (object_obex_lookup(x, S("defaults"), &local) != KIV_ERR_NONE)
        return nullptr;
    return local;
}

bool carries_defaultname(object *o, symbol *attrname)
{
    return object_attr_get(o, attrname) && object_attr_attr_get(o, attrname, S("defaultname"));
}

void default_changed(_jpatcher *x, object *sender, const defaults_change *record)
{
    if (!record || !record->classname)
        return;
    // New boxes of the class start from the changed default: the kept
    // prototype is made again when next asked for.
    jpatcher_dropoverriddenprototype(x, record->classname);
    if (!record->attrname)
        return;
    // A patcher-local default of the same name wins over the class's.
    object *local = local_defaults(x);
    if (local && local != sender && record->defaultname &&
        object_attr_get(local, record->defaultname))
        return;
    if (object_classname(&x->p_ob) == record->classname &&
        carries_defaultname(&x->p_ob, record->attrname))
        defaults_setdefaultvalue(&x->p_ob, record);
    // A box's new value may make a view free the patcher or a later box.
    const kiv_patcher::PatcherWatch watch(x);
    for (object *b : kiv_patcher::snapshot(x->p_boxes)) {
        if (watch.gone())
            return;
        if (x->p_boxes && linklist_objptr2index(x->p_boxes, b) >= 0)
            jpatcher_box_updatedefaultvalue(const_cast<defaults_change *>(record), b);
    }
}

void tinge_others(_jpatcher *x, object *view, long viewcount, long viewindex)
{
    jpatcher_checktinge(x, view, viewcount, viewindex, 0);
}

void view_notified(_jpatcher *x, object *view, long viewindex, symbol *msg, void *data)
{
    const long viewcount = static_cast<long>(linklist_getsize(x->p_views));
    // The tinges of a move are let go however many views are left: the
    // views they name may be gone by now, and fading skips those.
    if (msg == S("endmoveboxes")) {
        jpatcher_tingelist *list = x->p_tingelist;
        x->p_tingelist = nullptr;
        jpatcher_fadetinges(list);
        return;
    }
    if (viewcount < 2)
        return;
    if (msg == S("attr_modified")) {
        auto *attr = static_cast<object *>(data);
        if (!attr || x->p_dragging)
            return;
        if (static_cast<symbol *>(object_method(attr, S("getname"))) == S("selectedboxes"))
            tinge_others(x, view, viewcount, viewindex);
    } else if (msg == S("startdrag")) {
        x->p_dragging = 1;
    } else if (msg == S("enddrag")) {
        x->p_dragging = 0;
        tinge_others(x, view, viewcount, viewindex);
    } else if (msg == S("startmoveboxes")) {
        // A move that never ended: its tinges fade before the new ones.
        jpatcher_tingelist *old = x->p_tingelist;
        x->p_tingelist = nullptr;
        jpatcher_fadetinges(old);
        x->p_tingelist = jpatcher_checktinge(x, view, viewcount, viewindex, 1);
    }
}

long notifypreview_fun(void *value, object *o)
{
    if (o && zgetfn(o, S("notifypreview")))
        object_method(o, S("notifypreview"), value);
    return 0;
}

// The direct "notifypreview" message.
long patcher_notifypreview(_jpatcher *x, long value)
{
    return jpatcher_notifypreview(x, value);
}

bool marked(const _jbox *b, uint64_t mark)
{
    return b && (b->b_temp & mark) != 0;
}

} // namespace

extern "C" long jpatcher_notify(_jpatcher *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!x || !msg || sender == x)
        return 0;
    if (msg == S("defaultvaluechanged")) {
        default_changed(x, static_cast<object *>(sender), static_cast<defaults_change *>(data));
    } else if (msg == S("free") && sender && sender == x->p_project) {
        object_detach_byptr(&x->p_ob, x->p_project);
        x->p_project = nullptr;
        x->p_projectowned = 0;
    } else if (msg == S("param_valuechanged") && data == reinterpret_cast<void *>(1)) {
        object *list = jpatcher_get_snapshotlist(x);
        if (list && zgetfn(list, S("devalidate_snapshot")))
            object_method(list, S("devalidate_snapshot"));
    } else if (msg == S("inspectorchange")) {
        return 0;
    } else if (sender && x->p_views) {
        const long index = linklist_objptr2index(x->p_views, sender);
        if (index >= 0)
            view_notified(x, static_cast<object *>(sender), index, msg, data);
    }
    return 0;
}

extern "C" long jpatcher_notifypreview(_jpatcher *x, long value)
{
    if (!x)
        return 0;
    jpatcher_iterate(&x->p_ob, notifypreview_fun, reinterpret_cast<void *>(value),
                     JPATCHER_ITERATE_DESCEND | JPATCHER_ITERATE_NOEMPTY, nullptr);
    return 0;
}

extern "C" void jpatcher_attach_defaults(_jpatcher *x)
{
    if (!x)
        return;
    if (object *defs = defaults_getinstance())
        object_attach_byptr(&x->p_ob, defs);
    if (object *local = local_defaults(x))
        object_attach_byptr_register(&x->p_ob, local, S("nobox"));
}

extern "C" void jpatcher_detach_defaults(_jpatcher *x)
{
    if (!x)
        return;
    if (object *defs = defaults_getinstance())
        object_detach_byptr(&x->p_ob, defs);
    if (object *local = local_defaults(x))
        object_detach_byptr(&x->p_ob, local);
}

extern "C" void jpatcher_free_untitled_snapshots(_jpatcher *x)
{
    object *list = x ? jpatcher_get_snapshotlist(x) : nullptr;
    if (!list)
        return;
    if (x->p_filename && x->p_filename->name[0])
        return;
    const char *prefix = jwind_getuntitledprefix();
    if (!x->p_name || !prefix || std::strncmp(x->p_name->name, prefix, std::strlen(prefix)) != 0)
        return;
    if (zgetfn(list, S("deleteallsnapshots")))
        object_method(list, S("deleteallsnapshots"));
}

extern "C" void jpatcher_droptinges(_jpatcher *x)
{
    if (!x || !x->p_tingelist)
        return;
    jpatcher_tingelist *list = x->p_tingelist;
    x->p_tingelist = nullptr;
    jpatcher_fadetinges(list);
}

/* ------------------------------------------------------- bulk updates */

extern "C" void jpatcher_beginbulkupdate(_jpatcher *x)
{
    if (!x)
        return;
    // Nested updates join the outermost, which alone holds a mark bit.
    if (x->p_bulkdepth++ > 0)
        return;
    jpatcher_box_pushtemp(x);
    jpatcher_box_cleartemp(x);
    x->p_bulkmark = x->p_tempmark;
    x->p_lineupdatedeferred = 1;
}

extern "C" void jpatcher_finishbulkupdate(_jpatcher *x)
{
    if (!x || x->p_bulkdepth <= 0)
        return;
    if (--x->p_bulkdepth > 0)
        return;
    const auto mark = static_cast<uint64_t>(x->p_bulkmark);
    // A cord's update tells the views, whose reaction may free the patcher.
    const kiv_patcher::PatcherWatch watch(x);
    for (object *o : kiv_patcher::snapshot(x->p_lines)) {
        if (watch.gone())
            return;
        auto *l = reinterpret_cast<_jpatchline *>(o);
        if (!x->p_index || !x->p_index->linenodes.count(l))
            continue;
        const bool dst = marked(l->l_box2, mark);
        if (dst || marked(l->l_box1, mark))
            jpatchline_updateifconnected_func(l, dst ? l->l_box2 : l->l_box1);
    }
    if (watch.gone())
        return;
    for (object *o : kiv_patcher::snapshot(x->p_boxes))
        reinterpret_cast<_jbox *>(o)->b_temp &= ~mark;
    jpatcher_box_poptemp(x);
    x->p_bulkmark = 0;
    x->p_lineupdatedeferred = 0;
}

namespace kiv_patcher {

void declare_notification_handling(kivclass *c)
{
    class_addmethod(c, kiv::as_method(jpatcher_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(patcher_notifypreview), "notifypreview", A_CANT, 0);
}

} // namespace kiv_patcher
