// What the view's own files share: the component of a view, weak
// references read as objects, and the main-thread rule of its messages.
#ifndef KIV_VIEW_PATCHERVIEW_INTERNAL_H
#define KIV_VIEW_PATCHERVIEW_INTERNAL_H

#include "view/patchercomponent.h"
#include "view/patcherview.h"

#include "kernel/weakref.h"

class PatcherFrameComponent;

namespace kiv::view {

inline PatcherComponent *component_of(const _patcherview *x)
{
    return x ? static_cast<PatcherComponent *>(x->pv_component) : nullptr;
}

inline object *weak_get(weakref *r)
{
    return r ? weakref_get(r) : nullptr;
}

// Replaces *slot with a reference to o (or none for null).
void weak_set(weakref **slot, object *o);

inline object *owner_of(const _patcherview *x)
{
    return x ? weak_get(x->pv_owner) : nullptr;
}

// True on the main thread. Elsewhere the typed message is sent again there
// with copies of its atoms (messages that answer nothing) and false is
// answered.
bool main_thread_or_defer(_patcherview *x, symbol *s, long ac, atom *av);
// True on the main thread; elsewhere posts "patcherview: <name> needs the
// main thread" and answers false (messages that answer something).
bool main_thread_or_refuse(const char *name);

// Tells the view's clients that an attribute changed ("attr_modified").
void touch(_patcherview *x, const char *attr);
// "attr_modified" of "title", and the patcher hears the workspace changed.
void update_title(_patcherview *x);

// The notification dispatchers (patcherview_notify.cpp).
void patcherview_patchernotify(_patcherview *x, symbol *s, long ac, atom *av);
void patcherview_boxnotify(_patcherview *x, symbol *s, long ac, atom *av);
void patcherview_linenotify(_patcherview *x, symbol *s, long ac, atom *av);
kiv_err patcherview_notify(_patcherview *x, symbol *s, symbol *msg, void *sender, void *data);

// Mouse listeners (patcherview_mouse.cpp): every one removed from the
// component and deleted, the list freed.
void free_mouse_listeners(_patcherview *x);
void add_mouse_methods(kivclass *c);

// What the view answers its boxes' object and inlet menus
// (patcherview_objectmenu.cpp).
void add_object_menu_messages(kivclass *c);

// The class "patcherview" once registered, else null.
kivclass *view_class();

// The window protocol's messages of the view (patcherview_window.cpp).
void add_window_messages(kivclass *c);

/* ---- the window frame (patcherview_frame.cpp) ---- */
// Makes the frame of a document window's view around its component.
void make_frame(_patcherview *x);
// Deletes the frame (after the component).
void free_frame(_patcherview *x);
// The frame, or null.
juce::Component *frame_component(const _patcherview *x);
// Grows a rectangle of the view's component by the top bars the frame
// shows over it (find, message and format bars), which take their room
// from the patcher only while they show; nothing without a frame.
void frame_adjust_save_rect(const _patcherview *x, _jrect *r);
// The patcher's "obtrusiveerror": the frame shows its first error.
void frame_obtrusiveerror(_patcherview *x);
// The find bar's results, freed.
void free_find_results(_patcherview *x);
// On activation: while the root frame shows the find bar, the bar serves
// this view and searches again.
void frame_activated(_patcherview *x);
// A new "toolbarvisible" for the frame: false when the view keeps its
// value (the same state, or the window is in full screen).
bool frame_toolbarvisible(_patcherview *x, bool visible);
// The toolbar id a view shows: the patcher's, or "patchereditor" for a
// view that owns its window over an editable patcher naming none. The
// patcher's own attribute stays as it is.
symbol *toolbarid_for(object *patcher, bool ownsWindow);
// The frame's toolbars follow a new toolbar id.
void frame_toolbarchanged(_patcherview *x);
// Once the view has its window: the tabs the patcher keeps, and the drawer
// a new (or help) patcher opens with.
void frame_opened(_patcherview *x);
// The patcher's tabs changed: the frame shows them again.
void frame_updatetabs(_patcherview *x);
void add_frame_messages(kivclass *c);
// The view its window names as "assoc" (the view that owns the frame a
// tab or drawer view shows in), else the view itself.
_patcherview *root_view(_patcherview *x);
// The root view's frame, or null.
PatcherFrameComponent *root_frame(_patcherview *x);
// The messages of tabs, the drawer and the view's menus
// (patcherview_tabs.cpp), and of toolbars (patcherview_toolbars.cpp).
void add_tab_messages(kivclass *c);
void add_toolbar_messages(kivclass *c);
// The file-browser slide-out shown for a view, or null
// (patcherview_services.cpp).
object *patcherbrowser_visiblefortarget(object *view);
// The edit-box messages (patchercomponent_keys.cpp).
void add_editbox_methods(kivclass *c);

} // namespace kiv::view

#endif
