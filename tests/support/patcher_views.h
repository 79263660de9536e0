// Stand-ins for the classes that hold patchers or show them, until their
// own layers exist.
//
// - "kivtestpatcherview" (namespace "nobox"): a recording view that links
//   itself into a patcher. Every message it is sent goes into its own log
//   with its atoms; "notify" (the kernel's notification call) is logged as
//   "notify" with the atoms message, sender and data. The patcher's
//   notifications ("boxnotify", "linenotify", "patchernotify") also go as
//   a row "<view> <selector> <message> <box or cord id>" into one log
//   shared by every view, so that tests see the order across views. Its
//   "visible" attribute is what jpatcher_hasvisibleview reads. The view
//   attributes the accessors reach are kept as values ("presentation",
//   "locked", "rect", "zoomfactor", "listwindow") or computed ("nextview": the next view
//   of its patcher; "patcher"; "topview": itself); "canvastoscreen" and
//   "screentocanvas" (direct) offset by the rectangle's origin. For the
//   editing controller it also has "viewownswindow" (the flag of a view
//   shown in a window frame of its own) and "selectedboxes" and
//   "selectedlines" (at most kMaxSelection objects each), answers
//   "getvisiblecanvasrect" (direct: the rectangle out-argument) with its
//   visiblecanvasrect, and logs "tinge" (direct: count, atoms, ...) as
//   "tinge <count>", answering the view itself.
// - "patcherview" (namespace "nobox"), when no other class has that name:
//   the same recording view as the patcher makes it (jpatcher_makeview,
//   atoms: patcher [owner]); linked into the patcher, named "patcherview",
//   visible, owning a window unless made with an owner, taking the
//   patcher's presentation mode, and frees itself when told the patcher
//   goes (patcher notification "free"). Both classes log "window" (patcher,
//   count, atoms) with its atoms, and "filepath" and "title" (direct, no
//   arguments).
// - "poly~" (namespace "box"), when no other class has that name: holds N
//   patchers (its first argument, default 1, at most 64), made while
//   "__poly~__" is bound to it, each with the poly~ as associated owner.
//   It answers "subpatcher" (index) with them and "parentpatcher" with the
//   patcher that was being filled when it was made.
#pragma once

#include <string>
#include <vector>

#include "kiv.h"

namespace kivtest {

struct RecordedMessage {
    std::string selector;
    std::vector<atom> atoms; // symbols, numbers and object pointers as sent
};

constexpr long kMaxSelection = 256;

struct RecordingView {
    object ob;
    void *obex;
    weakref *patcher;                   // the patcher it is linked to, or null
    std::string *name;                  // owned
    std::vector<RecordedMessage> *log;  // owned: what this view was sent
    char visible;
    // The view attributes of the accessors (patcher_view_attrs.cpp).
    char presentation;
    char locked;
    double rect[4];                     // x, y, width, height of the window
    double zoomfactor;
    char viewownswindow;
    long selectedboxcount;
    atom selectedboxes[kMaxSelection];
    long selectedlinecount;
    atom selectedlines[kMaxSelection];
    _jrect visiblecanvasrect;
    char listwindow;                    // listed in the Window menu (1 when made)
};

// Adds the accessors' view attributes and the coordinate methods to the
// class, and gives a new view their first values.
void add_view_accessor_attrs(kivclass *c);
void init_view_accessor_values(RecordingView *v);

struct PolyStandIn {
    object ob;
    std::vector<object *> *voices;      // owned patchers
    weakref *parent;                    // "#P" at creation, or null
};

// Registers both classes (once per program).
void register_patcher_test_views();

// Gives the name "patcherview" (namespace "nobox") back to the view
// layer's own class, which the recording stand-in may hold, and starts the
// class. 0, or -1 when it cannot start.
long use_real_patcherview();

// A view named name linked into the patcher's view list (appended; not
// linked when p is null). Free it with object_free, which unlinks it; a
// patcher freed first forgets its views without freeing them. Main thread.
RecordingView *recording_view_new(_jpatcher *p, const std::string &name = "",
                                  bool visible = true);

// Hides the class "patcherview" of "nobox" from lookups while it lives, as
// in a program without the view layer.
class WithoutPatcherViewClass {
public:
    WithoutPatcherViewClass();
    ~WithoutPatcherViewClass();
    WithoutPatcherViewClass(const WithoutPatcherViewClass &) = delete;
    WithoutPatcherViewClass &operator=(const WithoutPatcherViewClass &) = delete;

private:
    void *class_ = nullptr;
};

// The views linked into the patcher, in view-list order.
std::vector<object *> views_of(_jpatcher *p);

// The selectors the view received, in order.
std::vector<std::string> recorded_selectors(const RecordingView *v);

// The shared log of every recording view's notifications, oldest first;
// clear it at will.
std::vector<std::string> &view_log();

// The rows of the shared log that contain the text.
long view_log_count(const std::string &text);

} // namespace kivtest
