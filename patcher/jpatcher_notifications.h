/*
 * What a patcher hears from the objects it is attached to (its views, its
 * project, the object defaults, its parameters), the preview notice it
 * passes to its objects, and the bulk update of box positions.
 *
 * Main thread.
 */
#ifndef KIV_PATCHER_JPATCHER_NOTIFICATIONS_H
#define KIV_PATCHER_JPATCHER_NOTIFICATIONS_H

#include "data/dictionary.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The patcher's "notify" method. Answers 0.
 * - its own notifications are ignored;
 * - "defaultvaluechanged" (data: a defaults_change): unless the patcher's
 *   own local defaults (its "defaults" extension entry, when it is not the
 *   sender) have that default, the patcher takes the new value when it is
 *   of the record's class and its attribute carries "defaultname", and so
 *   does every object of its own boxes (not of subpatchers);
 * - "free" from its project: it lets the project go;
 * - "param_valuechanged" with data 1: the current snapshot of its snapshot
 *   list goes invalid;
 * - from one of its views, while it has two or more: the view's selection
 *   is tinged in the other views when it changes ("attr_modified" of
 *   "selectedboxes", not while a drag runs), at "enddrag" and at
 *   "startmoveboxes", whose tinges fade at "endmoveboxes"; "startdrag" and
 *   "enddrag" set and clear the dragging flag. */
long jpatcher_notify(_jpatcher *x, symbol *s, symbol *msg, void *sender, void *data);

/* Calls the "notifypreview" function (object, value) of every object of the
 * patcher and its subpatchers that has one. Answers 0. */
long jpatcher_notifypreview(_jpatcher *x, long value);

/* Attaches the patcher to the global object defaults and to its own local
 * defaults object (its "defaults" extension entry), so that it hears their
 * "defaultvaluechanged"; detach lets both go. */
void jpatcher_attach_defaults(_jpatcher *x);
void jpatcher_detach_defaults(_jpatcher *x);

/* The freeing step of the patcher notification "free": an untitled patcher
 * that was never saved (no file name, name beginning with the untitled
 * prefix) deletes every snapshot of its snapshot list. */
void jpatcher_free_untitled_snapshots(_jpatcher *x);

/* Drops the tinges a box move left (the patcher is being freed). */
void jpatcher_droptinges(_jpatcher *x);

#ifdef __cplusplus
}

namespace kiv_patcher {

/* Declares "notify" and "notifypreview". */
void declare_notification_handling(kivclass *c);

/* Pairs jpatcher_beginbulkupdate and jpatcher_finishbulkupdate over a
 * scope. */
class BulkUpdate {
public:
    explicit BulkUpdate(_jpatcher *x) : x_(x) { jpatcher_beginbulkupdate(x_); }
    ~BulkUpdate() { finish(); }
    /* Ends the update before the scope does; later calls do nothing. */
    void finish()
    {
        if (x_)
            jpatcher_finishbulkupdate(x_);
        x_ = nullptr;
    }
    BulkUpdate(const BulkUpdate &) = delete;
    BulkUpdate &operator=(const BulkUpdate &) = delete;

private:
    _jpatcher *x_;
};

} // namespace kiv_patcher
#endif

#endif
