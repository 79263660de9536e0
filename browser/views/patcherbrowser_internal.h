// What the slide-out's files share: its class, the class-wide model and
// instance table, and the steps the opener and the messages both take.
#pragma once

#include <string>

#include "browser/views/patcherbrowser.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace kiv::browser {

inline symbol *S(const char *s)
{
    return gensym(s);
}

kivclass *patcherbrowser_class();

// The shared browser model (made on first use) and the controller name
// the results boxes read in their constructor.
object *shared_model();
symbol *controller_name();

// The instance table: target view to its slide-out.
t_patcherbrowser *slideout_for(object *target);
void register_slideout(t_patcherbrowser *x);
void unregister_slideout(t_patcherbrowser *x);

// Steps of the Part's algorithms.
void sendquery(t_patcherbrowser *x);
void initquery(t_patcherbrowser *x);
void updatefiltertabs(t_patcherbrowser *x);
void make_results_boxes(t_patcherbrowser *x);
void delete_results_boxes(t_patcherbrowser *x);
void update_viewcontrol(t_patcherbrowser *x);
void layout(t_patcherbrowser *x, double width, double height);
// The slide-out view's size: its place in the window, else the patcher's.
void view_size(t_patcherbrowser *x, double *width, double *height);
// Lays the boxes out for the view's present size.
void relayout(t_patcherbrowser *x);
// Frees the slide-out once the notifier's walk is over.
void defer_free(t_patcherbrowser *x);

// A box made in the slide-out's patcher from a dictionary whose entries
// fill adds after the class name.
object *make_box(object *patcher, const char *classname, const _jrect &r,
                 void (*fill)(_dictionary *, void *), void *data);
void append_rgba(_dictionary *d, const char *key, const _jrgba &c);
void set_box_rect(object *box, double x, double y, double w, double h);

// The named colour, or the fallback when the interface does not name it.
_jrgba named_colour(const char *name, _jrgba fallback);

// The attached owner's attributes, 0 or null without an owner.
long owner_long(t_patcherbrowser *x, const char *attr);
symbol *owner_sym(t_patcherbrowser *x, const char *attr);

// Frees the drag items a results list was handed for the slide-out's
// drags: once it goes, its last drag is over.
void forget_draggers(t_patcherbrowser *x);

// Adds the results-protocol answers and the dragger class.
void add_protocol_methods(kivclass *c);
long browserdragger_initclass();

} // namespace kiv::browser
