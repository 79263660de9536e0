// What the editing controller's edits share: naming boxes and cords by
// monikers, resolving the atoms they are given, scoped transactions and
// temporary marks. Main thread only.
#pragma once

#include <vector>

#include "patcher/jpatcher.h"
#include "patcher/jpatchercontroller.h"

namespace kiv_patcher::edit {

symbol *S(const char *s);

// A transaction open for the span of a scope, unless an undo or redo runs
// (the edit then only performs) or it is not wanted.
class Transaction {
public:
    Transaction() = default;
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction() { close(); }
    // Named by the key's text in "transactions".
    void localized(_jpatchercontroller *x, const char *key);
    // Named by an interface command's text.
    void command(_jpatchercontroller *x, const char *command);
    // Named by a menu's and a command's texts.
    void submenu(_jpatchercontroller *x, const char *menu, symbol *command);
    void named(_jpatchercontroller *x, const char *name);
    // The end's answer (0 when none was opened).
    long close();
    bool open() const { return x_ != nullptr; }

private:
    _jpatchercontroller *x_ = nullptr;
};

// The patcher's temporary box marks, taken for a scope and given back: the
// marks of an enclosing pass are kept.
class TempMarks {
public:
    explicit TempMarks(_jpatcher *p) : p_(p)
    {
        jpatcher_box_pushtemp(p_);
        jpatcher_box_cleartemp(p_);
    }
    ~TempMarks() { jpatcher_box_poptemp(p_); }
    TempMarks(const TempMarks &) = delete;
    TempMarks &operator=(const TempMarks &) = delete;

private:
    _jpatcher *p_;
};

atom obj_atom(void *o);

// The boxes the atoms name, in order, each once.
std::vector<_jbox *> boxes_of(_jpatchercontroller *x, long count, const atom *atoms);
// The cords the atoms name, in order.
std::vector<_jpatchline *> lines_of(_jpatchercontroller *x, long count, const atom *atoms);
// New moniker atoms of the boxes or cords (the caller owns them).
std::vector<atom> monikers_of(_jpatchercontroller *x, const std::vector<_jbox *> &boxes);
std::vector<atom> monikers_of(_jpatchercontroller *x, const std::vector<_jpatchline *> &lines);
atom moniker_atom(_jpatchercontroller *x, object *o);
// Frees the objects of the atoms.
void free_objects(std::vector<atom> &atoms);
// Object atoms of the boxes or cords.
std::vector<atom> atoms_of(const std::vector<_jbox *> &boxes);
std::vector<atom> atoms_of(const std::vector<_jpatchline *> &lines);

// The boxes of the patcher's new-object log still linked in it.
std::vector<_jbox *> logged_boxes(_jpatcher *p);

// The rectangle name a view shows ("presentation_rect" in presentation).
symbol *rect_name_for_view(object *view);
// A view in the atom (an object that is not a dictionary), or null.
object *view_in(const atom *a);

} // namespace kiv_patcher::edit
