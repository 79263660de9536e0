// The Watchpoints window: its viewer box, its rows and its controller; see
// tapwindow.h.
#include "view/tapwindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "box/box.h"
#include "box/jbox.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "dataview/jcolumn.h"
#include "dataview/jdataview.h"
#include "files/preferences.h"
#include "files/prefkeys.h"
#include "files/translation.h"
#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_text.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/command.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jbox.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "view/patcherview.h"
#include "view/patchlinecomponent.h"
#include "view/wiretap.h"
#include "window/jdesktop.h"
#include "window/jpopupmenu.h"

namespace {

// Symbols are unique per text, so the == tests on names throughout the window compare pointers,
// not characters.
symbol *S(const char *s)
{
    return gensym(s);
}

struct TapViewer;

// One row: a watchpoint as one viewer shows it.
struct TapDisplay {
    // Must stay first: the same address serves as the object that is registered and freed and as
    // the row handle given to the data view.
    object ob;
    // Not owned. The row is attached to the watchpoint and hears of its end through
    // display_notify, which removes the row.
    t_wiretap *wiretap;
    TapViewer *viewer;
    // It is not refreshed when the patcher is renamed. display_new makes sure it is never null, so
    // the cell text can use its name without a test.
    symbol *title;   // the patcher's title when the row was made
    void *obex;
};

// The box that owns the rows and the data view. The vector holds the row objects and decides their
// lifetime; the data view is given the same pointers, so a row has to leave both before it is
// freed.
struct TapViewer {
    _jbox box;
    // Null until make_dataview has run, and still null if that failed, which is why users of it
    // test it first.
    t_jdataview *dv;
    double brgba[4];
    double frgba[4];
    double frgba2[4];
    // Read when make_dataview builds the data view, so the value has to be in place before that
    // call.
    double rowheight;
    // A pointer because the struct's memory comes from object_alloc, which runs no C++
    // constructors: tapviewer_new creates the vector and tapviewer_free deletes it.
    std::vector<TapDisplay *> *rows;
};

// Ties one window together: it frees the patcher and the widths, while the viewer is a box made
// inside that patcher and is just watched here. Attachments to both tell it when either goes away
// by itself.
struct TapController {
    object ob;
    TapViewer *viewer;
    object *patcher;
    // The column widths last read or saved, or null. tapcontroller_show gives them to the data
    // view before the window opens.
    _dictionary *widths;
    void *obex;
};

// Null until tapwindow_initclass has registered the class in question. The viewer's pointer also
// serves as the mark that initialisation was begun before.
kivclass *s_viewer_class = nullptr;
kivclass *s_display_class = nullptr;
kivclass *s_controller_class = nullptr;

// The viewer made last, or null. Exported functions called without a viewer work on this one.
TapViewer *s_viewer = nullptr;
TapController *s_controller = nullptr;
// x, y, width and height. It seeds the next patcher window, is replaced by the real rectangle when
// the window closes, and is what the preference stores.
double s_rect[4] = {300, 100, 380, 400};

constexpr long kViewerBoxFlags = 0x43;
// The number of entries of the number menu and the action menu.
constexpr long kNumberItems = 7;
constexpr long kActionItems = 4;
// The cell-component kind and option bits of the two menu columns.
constexpr long kMenuKind = 5;
constexpr long kNumberMenuBits = 13;
constexpr long kActionMenuBits = 9;
// Texts of cells are cut to this many bytes.
constexpr long kHistoryText = 256;
// Saved widths beyond this are not believed (the file is outside input).
constexpr long kWidthMax = 4000;

// Widths are in the units the data view takes. Equal minimum and maximum, as for "number" with 22
// and 22, fix the column's width.
struct Column {
    const char *name;
    const char *label;   // null: none
    long width, minwidth, maxwidth;
    bool hideable;
};

// The order here is the order in which the columns are added. The names are also the keys of
// getcelltext and of the saved widths, so renaming one loses its text and its stored width unless
// those places follow.
const Column kColumns[] = {
    {"number", nullptr, 22, 22, 22, false},
    {"action", "Action", 50, 40, 80, true},
    {"classname", "Sender", 75, 50, 150, true},
    {"patchername", "Patcher", 75, 50, 150, true},
    {"value", "Value", 75, 50, 250, false},
    {"count", "Count", 60, 30, 100, true},
    {"history", "History", 100, 30, 350, true},
};

// The index is the watchpoint's flags masked to two bits, so 0 is "none" and 3 is "break/watch".
// The order is therefore part of the data, not a matter of taste.
const char *const kActionNames[kActionItems] = {"none", "watch", "break", "break/watch"};

TapDisplay *row_of(void *row)
{
    return static_cast<TapDisplay *>(row);
}

// Looks the pointer up in the list of present watchpoints and never follows it, so it may be asked
// about one that has been freed meanwhile.
bool alive(t_wiretap *w)
{
    t_wiretap **all = nullptr;
    const long n = wiretap_list(&all);
    const bool found = all && std::find(all, all + n, w) != all + n;
    if (all)
        sysmem_freeptr(all);
    return found;
}

// Gives the first watchpoint with this id, or null. The list array belongs to the caller of
// wiretap_list and is freed before returning; the watchpoint itself is not.
t_wiretap *find_by_id(long id)
{
    t_wiretap **all = nullptr;
    const long n = wiretap_list(&all);
    t_wiretap *found = nullptr;
    for (long i = 0; i < n && !found; i++)
        if (all[i]->w_id == id)
            found = all[i];
    if (all)
        sysmem_freeptr(all);
    return found;
}

// -------------------------------------------------------------- edits

void set_wiretap_info(t_wiretap *w, long id, long flags, const char *title)
{
    // A watchpoint is changed through its patch cord, not directly. Id 0 with flags 0 is the pair
    // the removing callers send.
    tapwindow_setcordwatch(w->w_cord, id, flags, title);
}

// Writes the cord's "wiretap_info" attribute. With a patcher controller the change is wrapped in a
// named transaction, which makes it one undo step; without one the attribute is set directly and
// no step is recorded.
void set_cord_watch(object *cord, long id, long flags, const char *title)
{
    if (!cord)
        return;
    atom values[2];
    // The order is fixed: id first, then flags.
    atom_setlong(values, id);
    atom_setlong(values + 1, flags);
    object *patcher = reinterpret_cast<_jpatchline *>(cord)->l_patcher;
    auto *c = patcher ? jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(patcher)) : nullptr;
    if (!c) {
        object_attr_setvalueof(cord, S("wiretap_info"), 2, values);
        return;
    }
    atom target;
    atom_setobj(&target, cord);
    jpatchercontroller_begintransaction(c, str_tr(title));
    jpatchercontroller_setattr(c, 1, &target, S("wiretap_info"), -1, 2, values);
    jpatchercontroller_endtransaction(c);
}

// The menu's "Remove", later on the main thread: the id is looked up when
// it runs, so a watchpoint gone meanwhile is left alone.
void remove_later(void *, symbol *, short ac, atom *av)
{
    if (ac < 1 || !av)
        return;
    if (t_wiretap *w = find_by_id(long(atom_getlong(av))))
        set_wiretap_info(w, 0, 0, "Remove Watchpoint");
}

// ----------------------------------------------------------------- rows

void display_redraw(TapDisplay *d)
{
    // Accepts a null row or a viewer that has no data view yet, but not a row that was already
    // freed, since it reads d.
    if (d && d->viewer && d->viewer->dv)
        jdataview_redrawrow(d->viewer->dv, d);
}

void tapviewer_notify_freed(TapViewer *x, TapDisplay *d);

// Receives what the watched object sends out. Messages from any other sender are ignored, and so
// are changes of attributes that have no effect on the row's cells.
long display_notify(TapDisplay *d, symbol *, symbol *msg, void *sender, void *data)
{
    if (!d || sender != d->wiretap)
        return 0;
    if (msg == S("attr_modified") && data) {
        // For "attr_modified" the data is the attribute object, and it has to be asked for its
        // name.
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("lastmessage") || name == S("flags"))
            display_redraw(d);
    } else if (msg == S("free") && d->viewer) {
        // This frees d, so nothing after it may touch the row.
        tapviewer_notify_freed(d->viewer, d);
    }
    return 0;
}

// Makes a row and subscribes it to its watchpoint. The caller still has to put it into the
// viewer's list and the data view, as tapviewer_addwiretap does. Returns null when the object
// can't be allocated.
TapDisplay *display_new(t_wiretap *w, TapViewer *viewer)
{
    auto *d = reinterpret_cast<TapDisplay *>(object_alloc(s_display_class));
    if (!d)
        return nullptr;
    d->wiretap = w;
    d->viewer = viewer;
    d->title = w->w_patcher ? jpatcher_get_title(w->w_patcher) : nullptr;
    if (!d->title)
        d->title = S("");
    // The row gets a unique name of its own before it is attached as a client of the watchpoint.
    object_register(S("nobox"), symbol_unique(), &d->ob);
    object_attach_byptr_register(&d->ob, &w->w_ob, S("nobox"));
    return d;
}

// Runs from object_free. Detaching first means the watchpoint no longer sends messages to a row
// whose memory is about to go.
void display_free(TapDisplay *d)
{
    if (d->wiretap)
        object_detach_byptr(&d->ob, &d->wiretap->w_ob);
    d->wiretap = nullptr;
    object_unregister(&d->ob);
}

// Takes one row out of the viewer and frees it. A row that isn't in the list is left alone, so
// asking for one already removed does nothing; the search compares pointers without following
// them.
void tapviewer_notify_freed(TapViewer *x, TapDisplay *d)
{
    if (!x || !d || !x->rows)
        return;
    auto at = std::find(x->rows->begin(), x->rows->end(), d);
    if (at == x->rows->end())
        return;
    // The order matters: the data view drops its handle, then the list forgets the pointer, and
    // only then is the object freed, so neither is left holding a dead row.
    if (x->dv)
        jdataview_deleterow(x->dv, d);
    x->rows->erase(at);
    object_free(&d->ob);
}

// --------------------------------------------------------------- cells

void tapviewer_getcelltext(TapViewer *, symbol *col, void *row, char *text, long size)
{
    if (!text || size < 1)
        return;
    // Unknown columns, rows without a watchpoint and values that can't be read all end up as an
    // empty cell.
    text[0] = 0;
    TapDisplay *d = row_of(row);
    t_wiretap *w = d ? d->wiretap : nullptr;
    if (!w)
        return;
    if (col == S("number")) {
        std::snprintf(text, size_t(size), "%ld", w->w_id);
    } else if (col == S("action")) {
        // The mask keeps the index within the four names even if other flag bits are set.
        std::snprintf(text, size_t(size), "%s", str_tr(kActionNames[w->w_flags & 3]));
    } else if (col == S("classname")) {
        std::snprintf(text, size_t(size), "%s", w->w_classname ? w->w_classname->name : "");
    } else if (col == S("patchername")) {
        std::snprintf(text, size_t(size), "%s", d->title->name);
    } else if (col == S("count")) {
        std::snprintf(text, size_t(size), "%ld", wiretap_getcount(w));
    } else if (col == S("history")) {
        // The three latest history entries, gathered in a buffer with one spare byte for the
        // terminating zero, then cut to the cell's own size.
        std::vector<char> recent(kHistoryText + 1, 0);
        wiretap_historyrecent(w, 3, kHistoryText, recent.data());
        std::snprintf(text, size_t(size), "%s", recent.data());
    } else if (col == S("value")) {
        // The attribute call hands out an atom array that must be freed here, whether or not it
        // was turned into text.
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(&w->w_ob, S("lastmessage"), &ac, &av) == 0 && av && ac > 0 &&
            size > 1)
            atoms_totext_n(text, short(std::min<long>(ac, 32767)), av, size_t(size - 1));
        if (av)
            sysmem_freeptr(av);
    }
}

// Supplies a value for the action column alone, the watchpoint's flags. For other columns, or
// without room for an atom, it reports a count of 0.
void tapviewer_getcellvalue(TapViewer *, symbol *col, void *row, long *count, atom *av)
{
    if (!count)
        return;
    TapDisplay *d = row_of(row);
    if (col == S("action") && d && d->wiretap && av) {
        atom_setlong(av, d->wiretap->w_flags);
        *count = 1;
        return;
    }
    *count = 0;
}

// The menu of a cell: its texts in av (room for *count atoms when *count
// is given, else for the longer menu), a new array of enable flags in
// *enabled (sysmem_freeptr) and the current entry.
void tapviewer_getcellmenu(TapViewer *, symbol *col, void *row, long *count, atom *av,
                           char **enabled, long *current)
{
    TapDisplay *d = row_of(row);
    t_wiretap *w = d ? d->wiretap : nullptr;
    if (!count)
        return;
    // The room is read before *count is cleared, because the same variable carries the capacity in
    // and the number of entries out.
    const long room = *count > 0 ? *count : kNumberItems;
    *count = 0;
    if (enabled)
        *enabled = nullptr;
    if (!w || !av)
        return;
    std::vector<const char *> texts;
    std::vector<char> on;
    // The positions are the entry numbers run_number_entry switches on, so the two must change
    // together. The separator takes up position 3, which puts "Clear History" at 5.
    if (col == S("number")) {
        const bool history = wiretap_historycount(w) > 0;
        texts = {"Remove Watchpoint", "Show in Patcher", "Reset Count", "-",
                 wiretap_gethistoryenabled(w) ? "Disable History" : "Enable History",
                 "Clear History", "Open History in Text Window"};
        // One flag per text above, in the same order. Removal is disabled while
        // msg_debug_canstep() reports true, and the last two entries need at least one history
        // item.
        on = {char(msg_debug_canstep() ? 0 : 1), 1, 1, 0, 1, char(history), char(history)};
        // No entry of this menu is ticked.
        if (current)
            *current = -1;
    } else if (col == S("action")) {
        texts.assign(std::begin(kActionNames), std::end(kActionNames));
        on.assign(kActionItems, 1);
        if (current)
            *current = w->w_flags & 3;
    } else {
        return;
    }
    // A menu that doesn't fit is not cut short: the count stays 0. For example, room for 4 takes
    // the action menu but not the 7 entries of the number menu.
    if (long(texts.size()) > room)
        return;
    // The separator is kept out of translation because tapviewer_selected recognises it by
    // comparing with the symbol "-".
    for (size_t i = 0; i < texts.size(); i++)
        atom_setsym(av + i, std::strcmp(texts[i], "-") == 0 ? S("-") : gensym_tr(texts[i]));
    *count = long(texts.size());
    if (enabled) {
        *enabled = static_cast<char *>(sysmem_newptr(long(on.size())));
        // If this allocation fails the menu is still returned with *enabled null, which
        // tapviewer_selected takes to mean that no entry is disabled.
        if (*enabled)
            std::memcpy(*enabled, on.data(), on.size());
    }
}

// The handle given to jdataview_addrow is the row object itself, so no lookup is needed.
void *tapviewer_getrowobject(TapViewer *, void *row)
{
    return row;
}

// Draws the id on a coloured disc, placed from the column width in both directions. At width 22
// the centre is 11, so the disc runs from 3 to 19 across and down.
void tapviewer_number_paint(TapViewer *, object *view, symbol *, void *row, long, long,
                            double width, double)
{
    TapDisplay *d = row_of(row);
    t_wiretap *w = d ? d->wiretap : nullptr;
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!w || !g)
        return;
    const long flags = w->w_flags & 3;
    using namespace kiv::view;
    // Watching wins when both flags are set, so the large disc shows the watch colour and breaking
    // has to be marked separately below.
    const juce::Colour disc = (flags & WIRETAP_FLAG_WATCH)   ? watchpoint_monitor_colour()
                              : (flags & WIRETAP_FLAG_BREAK) ? watchpoint_break_colour()
                                                             : watchpoint_disabled_colour();
    const juce::Colour brk = watchpoint_break_colour();
    const double c = width / 2;
    jgraphics_set_source_rgba(g, disc.getFloatRed(), disc.getFloatGreen(), disc.getFloatBlue(), 1);
    jgraphics_ellipse(g, c - 8, c - 8, 16, 16);
    jgraphics_fill(g);
    // Watch and break together: a smaller disc in the break colour overlaps the upper left. With c
    // at 11 it runs from 1.5 to 10.5. It is opaque while g_kiv_trace is set and partly transparent
    // otherwise.
    if (flags == 3) {
        const double alpha = g_kiv_trace ? 1.0 : 0.68;
        jgraphics_set_source_rgba(g, brk.getFloatRed(), brk.getFloatGreen(), brk.getFloatBlue(),
                                  alpha);
        jgraphics_ellipse(g, c - 5 - 4.5, c - 5 - 4.5, 9, 9);
        jgraphics_fill(g);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%ld", w->w_id);
    t_jfont *font = jfont_create(preferences_getsystemfontname()->name, 0, 1, 11.5);
    t_jtextlayout *layout = jtextlayout_create();
    if (font && layout) {
        // White on the coloured discs, black on the one for a watchpoint with neither flag.
        const _jrgba ink = flags ? _jrgba{1, 1, 1, 1} : _jrgba{0, 0, 0, 1};
        jtextlayout_set(layout, text, font, c - 4, c - 7, 20, 20,
                        JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_TOP,
                        JGRAPHICS_TEXTLAYOUT_NOWRAP);
        jtextlayout_settextcolor(layout, &ink);
        jtextlayout_draw(layout, g);
    }
    // Layout and font are made anew for each paint. Each is released on its own, because one may
    // exist when creating the other failed.
    if (layout)
        jtextlayout_destroy(layout);
    if (font)
        jfont_destroy(font);
}

// Tells the data view what component the cells of this column use. It is found by the message name
// that make_dataview sets on the column.
void tapviewer_number_rowcomponent(TapViewer *, symbol *, void *, long *kind, long *flags, symbol **)
{
    if (kind)
        *kind = kMenuKind;
    if (flags)
        *flags = kNumberMenuBits;
}

void tapviewer_action_rowcomponent(TapViewer *, symbol *, void *, long *kind, long *flags, symbol **)
{
    if (kind)
        *kind = kMenuKind;
    if (flags)
        *flags = kActionMenuBits;
}

// The entry is the zero-based position in the number menu that tapviewer_getcellmenu builds. The
// separator's position 3 has no case and falls through to the default.
void run_number_entry(TapViewer *x, TapDisplay *d, long entry)
{
    t_wiretap *w = d->wiretap;
    switch (entry) {
    case 0: {
        // The id travels instead of the pointer, and the work is put off, so the watchpoint and
        // its row are not removed from under the click that is still being handled.
        atom id;
        atom_setlong(&id, w->w_id);
        defer_low(nullptr, kiv::as_method(remove_later), nullptr, 1, &id);
        break;
    }
    case 1:
        if (w->w_patcher)
            object_method_typed(w->w_patcher, S("vis"), 0, nullptr, nullptr);
        break;
    case 2:
        wiretap_resetcount(w);
        // Just one cell depends on the count, so the rest of the row is not redrawn.
        if (x->dv)
            jdataview_redrawcell(x->dv, S("count"), d);
        break;
    case 4:
        // The menu text is built from the same state, so "Disable History" and "Enable History"
        // share this entry.
        wiretap_sethistoryenabled(w, !wiretap_gethistoryenabled(w));
        break;
    case 5:
        wiretap_clearhistory(w);
        display_redraw(d);
        break;
    case 6:
        wiretap_openhistory(w);
        break;
    default:
        break;
    }
}

// The atom holds the chosen menu position, not a new number for the cell.
void tapviewer_number_setvalue(TapViewer *x, symbol *, void *row, long count, atom *av)
{
    TapDisplay *d = row_of(row);
    if (!d || !d->wiretap || count < 1 || !av)
        return;
    run_number_entry(x, d, long(atom_getlong(av)));
}

// The atom holds the new flags, which equal the position in the action menu. Values outside 0 to 3
// are ignored, and choosing the entry that is already ticked makes no edit and so no undo step.
void tapviewer_action_setvalue(TapViewer *, symbol *, void *row, long count, atom *av)
{
    TapDisplay *d = row_of(row);
    if (!d || !d->wiretap || count < 1 || !av)
        return;
    const long flags = long(atom_getlong(av));
    // Kept apart from the row, because after the edit d may be freed and could no longer be asked
    // for its watchpoint.
    t_wiretap *w = d->wiretap;
    if (flags >= 0 && flags <= 3 && flags != (w->w_flags & 3))
        set_wiretap_info(w, w->w_id, flags, "Modify Watchpoint");
    // The edit may have ended the row's watchpoint (a failed undo step).
    if (alive(w))
        display_redraw(d);
}

// The two menu columns pop their menus at the mouse when clicked: the data
// view shows no menu cells of its own yet.
void *tapviewer_selected(TapViewer *x, symbol *col, void *row)
{
    TapDisplay *d = row_of(row);
    if (!x || !d || !d->wiretap || (col != S("number") && col != S("action")))
        return nullptr;
    // Sized for the longer of the two menus, so either one fits.
    atom items[kNumberItems];
    long count = kNumberItems, current = -1;
    char *enabled = nullptr;
    tapviewer_getcellmenu(x, col, row, &count, items, &enabled, &current);
    if (count <= 0) {
        if (enabled)
            sysmem_freeptr(enabled);
        return nullptr;
    }
    t_jpopupmenu *menu = jpopupmenu_create();
    // Item ids are the position plus one, since a result of 0 or less is treated below as nothing
    // chosen. "Clear History" at position 5 gets id 6 and comes back as 5. The separator uses up
    // its position too, which keeps later ids in line.
    for (long i = 0; i < count; i++) {
        symbol *text = atom_getsym(items + i);
        if (text == S("-"))
            jpopupmenu_addseperator(menu);
        else
            jpopupmenu_additem(menu, int(i + 1), text->name, nullptr, i == current ? 1 : 0,
                               enabled && !enabled[i] ? 1 : 0, nullptr);
    }
    if (enabled)
        sysmem_freeptr(enabled);
    int mx = 0, my = 0;
    jmouse_getposition_global(&mx, &my);
    // Taken before the menu opens: afterwards d can't be read until it is known to be still in the
    // list.
    t_wiretap *w = d->wiretap;
    const int chosen = jpopupmenu_popup(menu, _jpoint{double(mx), double(my)}, 0);
    jpopupmenu_destroy(menu);
    // The menu ran a loop of its own: the row may be gone.
    if (chosen <= 0 || s_viewer != x || !alive(w) || !x->rows ||
        std::find(x->rows->begin(), x->rows->end(), d) == x->rows->end())
        return nullptr;
    // From here the choice takes the same path as a value set by the data view, with the single
    // atom those methods expect.
    atom choice;
    atom_setlong(&choice, chosen - 1);
    if (col == S("number"))
        tapviewer_number_setvalue(x, col, row, 1, &choice);
    else
        tapviewer_action_setvalue(x, col, row, 1, &choice);
    return nullptr;
}

// Answers the message named in make_dataview for help on a column header: the clue is looked up by
// the column's name, or by an empty name when no column is given.
void tapviewer_columnclue(TapViewer *, t_jcolumn *column, long, const char **file,
                          const char **name, char *flag)
{
    if (file)
        *file = "tapwindow";
    if (name)
        *name = column ? jcolumn_getname(column)->name : "";
    if (flag)
        *flag = 1;
}

// The viewer has no reactions of its own and passes notifications on to the common box code.
long tapviewer_notify(TapViewer *x, symbol *s, symbol *msg, void *sender, void *data)
{
    return long(jbox_notify(&x->box, s, msg, sender, data));
}

// The counterpart of tapviewer_freepatcherview: the data view is told of each patcher view that
// shows the box and again when that view goes away.
void tapviewer_newpatcherview(TapViewer *x, object *view)
{
    if (x->dv)
        jdataview_patchervis(x->dv, view, &x->box.b_ob);
}

void tapviewer_freepatcherview(TapViewer *x, object *view)
{
    if (x->dv)
        jdataview_patcherinvis(x->dv, view);
}

char tapviewer_containersizechange(TapViewer *x, double *width, double *height, long right,
                                   long bottom, double maxwidth, double maxheight)
{
    return jdataview_containersizechange(&x->box.b_ob, width, height, right, bottom, maxwidth,
                                         maxheight);
}

// Does nothing before the data view exists. A colour set that early is just stored, and
// make_dataview calls this again once the view is built.
void apply_colours(TapViewer *x)
{
    if (!x->dv)
        return;
    _jrgba one{x->frgba[0], x->frgba[1], x->frgba[2], x->frgba[3]};
    _jrgba two{x->frgba2[0], x->frgba2[1], x->frgba2[2], x->frgba2[3]};
    jdataview_setrowcolor1(x->dv, &one);
    jdataview_setrowcolor2(x->dv, &two);
}

// The shared setter of the three colour attributes; the attribute's name picks the array. With
// fewer than four atoms the remaining components keep their values, so two atoms change red and
// green and leave blue and alpha.
kiv_err colour_set(TapViewer *x, object *attr, long ac, atom *av)
{
    auto *name = static_cast<symbol *>(object_method(attr, S("getname")));
    double *to = name == S("brgba") ? x->brgba : name == S("frgba") ? x->frgba : x->frgba2;
    for (long i = 0; i < 4 && i < ac && av; i++)
        to[i] = atom_getfloat(av + i);
    apply_colours(x);
    jbox_redraw(&x->box);
    return 0;
}

// Builds the data view from attributes already read into the box, so it must run after them. If no
// view can be made, dv stays null and the viewer lives on without one.
void make_dataview(TapViewer *x)
{
    t_jdataview *dv = jdataview_new();
    x->dv = dv;
    if (!dv)
        return;
    // Makes the box the client, the object that answers the messages named below.
    jdataview_setclient(dv, &x->box.b_ob);
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 1);
    jdataview_setheight(dv, x->rowheight);
    // Font name and size are passed on only when the box has them; otherwise the data view keeps
    // its own.
    if (symbol *font = jbox_get_fontname(&x->box.b_ob))
        jdataview_setfontname(dv, font);
    if (double size = jbox_get_fontsize(&x->box.b_ob); size > 0)
        jdataview_setfontsize(dv, size);
    jdataview_setdragenabled(dv, 0);
    jdataview_setcolumnheadercluemsg(dv, S("columnclue"));
    for (const Column &k : kColumns) {
        t_jcolumn *c = jdataview_addcolumn(dv, S(k.name), nullptr, 1);
        if (!c)
            continue;
        jcolumn_setlabel(c, k.label ? gensym_tr(k.label) : S(""));
        jcolumn_setwidth(c, k.width);
        jcolumn_setminwidth(c, k.minwidth);
        jcolumn_setmaxwidth(c, k.maxwidth);
        jcolumn_sethideable(c, k.hideable ? 1 : 0);
        // These texts must match the method names registered in tapwindow_initclass. Nothing
        // checks them when the program is built.
        if (std::strcmp(k.name, "number") == 0) {
            jcolumn_setcustompaint(c, S("number_paint"));
            jcolumn_setrowcomponentmsg(c, S("number_rowcomponent"));
            jcolumn_setvaluemsg(c, S("number_setvalue"), nullptr, nullptr);
        } else if (std::strcmp(k.name, "action") == 0) {
            jcolumn_setrowcomponentmsg(c, S("action_rowcomponent"));
            jcolumn_setvaluemsg(c, S("action_setvalue"), nullptr, nullptr);
        }
    }
    apply_colours(x);
}

// Returns the first argument that is a dictionary object, skipping numbers, symbols and other
// objects, or null if there is none. The dictionary still belongs to the caller.
_dictionary *dictionary_in(long argc, atom *argv)
{
    for (long i = 0; i < argc; i++)
        if (atom_gettype(argv + i) == A_OBJ &&
            object_classname(static_cast<object *>(atom_getobj(argv + i))) == S("dictionary"))
            return static_cast<_dictionary *>(atom_getobj(argv + i));
    return nullptr;
}

// The steps depend on each other: defaults come before the dictionary so that saved values win,
// attributes come before the data view that reads them, and the vector and the view come before
// the rows. Without a dictionary no viewer is made.
void *tapviewer_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = dictionary_in(argc, argv);
    if (!d || !s_viewer_class)
        return nullptr;
    auto *x = reinterpret_cast<TapViewer *>(object_alloc(s_viewer_class));
    if (!x)
        return nullptr;
    jbox_new(&x->box, kViewerBoxFlags, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    const double brgba[4] = {1, 1, 1, 1}, frgba[4] = {0.95, 0.95, 0.95, 1},
                 frgba2[4] = {0.65, 0.67, 0.75, 1};
    std::memcpy(x->brgba, brgba, sizeof brgba);
    std::memcpy(x->frgba, frgba, sizeof frgba);
    std::memcpy(x->frgba2, frgba2, sizeof frgba2);
    x->rowheight = 18;
    // Has to be null before the attributes are processed, because the colour setter tests it.
    x->dv = nullptr;
    x->rows = new std::vector<TapDisplay *>;
    attr_dictionary_process(&x->box.b_ob, d);
    make_dataview(x);
    // Watchpoints that existed before the window get their rows here. The viewer is passed
    // explicitly because s_viewer doesn't point to it yet.
    t_wiretap **all = nullptr;
    const long n = wiretap_list(&all);
    for (long i = 0; i < n; i++)
        tapviewer_addwiretap(all[i], &x->box.b_ob);
    if (all)
        sysmem_freeptr(all);
    jbox_ready(&x->box);
    s_viewer = x;
    return x;
}

// Undoes tapviewer_new. The global is cleared first, and only if it still means this viewer, since
// a newer one may have taken its place.
void tapviewer_free(TapViewer *x)
{
    if (s_viewer == x)
        s_viewer = nullptr;
    if (x->rows) {
        // Rows are freed directly, not through tapviewer_notify_freed, which would erase from the
        // vector during this loop. Freeing each row also detaches it from its watchpoint.
        for (TapDisplay *d : *x->rows)
            object_free(&d->ob);
        delete x->rows;
        x->rows = nullptr;
    }
    jbox_free(&x->box);
    if (x->dv)
        object_free(x->dv);
    x->dv = nullptr;
}

// ----------------------------------------------------------- controller

// The stored widths as the data view takes them: known columns only, each
// a number from 0 to kWidthMax (the file is outside input).
_dictionary *checked_widths(_dictionary *file)
{
    // Belongs to the file's dictionary and must not be freed here. The result is a new dictionary
    // for the caller, possibly empty; null means there was no "widths" entry or no memory.
    object *inner = nullptr;
    if (!file || dictionary_getdictionary(file, S("widths"), &inner) != 0 || !inner)
        return nullptr;
    auto *in = reinterpret_cast<_dictionary *>(inner);
    _dictionary *out = dictionary_new();
    if (!out)
        return nullptr;
    // Walking the known columns rather than the file's keys is what drops unknown names.
    for (const Column &k : kColumns) {
        atom a;
        if (dictionary_getatom(in, S(k.name), &a) != 0 ||
            (a.type != A_LONG && a.type != A_FLOAT))
            continue;
        // The range is tested before the conversion to an integer. 75.9 is stored as 75, 4000.5 is
        // skipped, and a value that is not a number fails both comparisons.
        const double width = atom_getfloat(&a);
        if (width >= 0 && width <= kWidthMax)
            dictionary_appendlong(out, S(k.name), atom_long(width));
    }
    return out;
}

// The checked copy outlives the file's dictionary, which is freed here. Returns null when nothing
// usable was stored.
_dictionary *read_widths()
{
    object *file = nullptr;
    if (preferences_readdictionary(TAPWINDOW_PREFS_FILE, &file) != 0 || !file)
        return nullptr;
    _dictionary *widths = checked_widths(reinterpret_cast<_dictionary *>(file));
    object_free(file);
    return widths;
}

// Wraps a clone, because the appended dictionary goes away together with the outer one while the
// caller keeps using its own. If either can't be made, nothing is written.
void write_widths(_dictionary *widths)
{
    _dictionary *file = dictionary_new();
    _dictionary *copy = widths ? dictionary_clone(widths) : nullptr;
    if (!file || !copy) {
        if (file)
            object_free(file);
        if (copy)
            object_free(copy);
        return;
    }
    dictionary_appenddictionary(file, S("widths"), reinterpret_cast<object *>(copy));
    preferences_writedictionary(reinterpret_cast<object *>(file), TAPWINDOW_PREFS_FILE);
    object_free(file);
}

// The window's rectangle on screen while it shows (the patcher's "rect").
bool window_rect(object *patcher, double r[4])
{
    // On failure r is left untouched, so callers can fill it with a fallback first. A patcher
    // without a view counts as not showing.
    if (!patcher || !jpatcher_get_firstview(patcher))
        return false;
    _jrect rect{};
    if (jpatcher_get_rect(patcher, &rect) != 0 || rect.width <= 0 || rect.height <= 0)
        return false;
    r[0] = rect.x;
    r[1] = rect.y;
    r[2] = rect.width;
    r[3] = rect.height;
    return true;
}

// Describes the viewer as a "box" dictionary, the form in which a patcher makes its boxes, and
// lets the patcher create it. That leads to tapviewer_new, which needs the dictionary. Returns
// null if it fails.
object *make_viewer(TapController *x)
{
    // Starts at zero, so if the patcher gives no rectangle the size below falls back to the stored
    // window size.
    _jrect r{};
    jpatcher_get_rect(x->patcher, &r);
    _dictionary *box = dictionary_new();
    _dictionary *outer = dictionary_new();
    if (!box || !outer) {
        if (box)
            object_free(box);
        if (outer)
            object_free(outer);
        return nullptr;
    }
    // Appended as atoms, never parsed from text: a font name with a blank
    // stays one name.
    auto floats = [box](const char *key, std::initializer_list<double> v) {
        std::vector<atom> av(v.size());
        size_t i = 0;
        for (double d : v)
            atom_setfloat(&av[i++], d);
        dictionary_appendatoms(box, S(key), atom_long(av.size()), av.data());
    };
    dictionary_appendsym(box, S("kivclass"), S("tapviewer"));
    floats("patching_rect", {0, 0, r.width > 0 ? r.width : s_rect[2],
                             r.height > 0 ? r.height : s_rect[3]});
    dictionary_appendsym(box, S("fontname"), preferences_getsystemfontname());
    dictionary_appendfloat(box, S("fontsize"), 14.);
    // Overrides the default of 18 that tapviewer_new sets.
    dictionary_appendfloat(box, S("rowheight"), 21.);
    floats("frgba", {.97, .97, .89, 1.0});
    floats("brgba", {1.0, 1.0, 1.0, 1.0});
    dictionary_appenddictionary(outer, S("box"), reinterpret_cast<object *>(box));
    object *viewer = newobject_fromdictionary(x->patcher, outer);
    // Frees the inner dictionary too, since it was appended to this one.
    object_free(outer);
    return viewer;
}

// Ends both subscriptions but leaves the pointers set; callers clear them as their own case
// requires.
void controller_detach(TapController *x)
{
    if (x->viewer)
        object_detach_byptr(&x->ob, &x->viewer->box.b_ob);
    if (x->patcher)
        object_detach_byptr(&x->ob, x->patcher);
}

// Makes the hidden patcher, then the viewer inside it. The window doesn't appear until
// tapcontroller_show. A missing viewer is reported but still leaves a usable controller, while a
// missing patcher gives null.
void *tapcontroller_new()
{
    auto *x = reinterpret_cast<TapController *>(object_alloc(s_controller_class));
    if (!x)
        return nullptr;
    // Cleared before the first exit that frees x, because tapcontroller_free tests these pointers.
    x->viewer = nullptr;
    x->patcher = nullptr;
    x->widths = nullptr;
    _dictionary *d = dictionary_new();
    if (!d) {
        object_free(&x->ob);
        return nullptr;
    }
    // The patcher takes its starting position from s_rect, so a rectangle set earlier by the
    // preference or by closing a former window is used here.
    atom rect[4], bg[4];
    for (int i = 0; i < 4; i++) {
        atom_setfloat(rect + i, s_rect[i]);
        atom_setfloat(bg + i, 1.0);
    }
    dictionary_appendatoms(d, S("defrect"), 4, rect);
    dictionary_appendsym(d, S("title"), gensym_tr("Watchpoints"));
    dictionary_appendatoms(d, S("bgcolor"), 4, bg);
    dictionary_appendlong(d, S("noedit"), 1);
    dictionary_appendlong(d, S("presentation"), 0);
    dictionary_appendsym(d, S("toolbarid"), S(""));
    atom arg;
    atom_setobj(&arg, d);
    auto *p = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &arg));
    object_free(d);
    if (!p) {
        object_free(&x->ob);
        return nullptr;
    }
    x->patcher = p;
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setlong(p, S("enablehscroll"), 0);
    object_attr_setlong(p, S("enablevscroll"), 0);
    // If attaching fails, the patcher is registered under a unique name and attached once more.
    // Without the attachment the controller would not hear that its window was freed.
    if (object_attach_byptr_register(&x->ob, p, S("nobox")) != 0) {
        object_register(S("nobox"), symbol_unique(), p);
        object_attach_byptr_register(&x->ob, p, S("nobox"));
    }
    x->widths = read_widths();
    if (object *viewer = make_viewer(x)) {
        x->viewer = reinterpret_cast<TapViewer *>(viewer);
        object_attach_byptr_register(&x->ob, viewer, S("nobox"));
    } else {
        object_error(&x->ob, "could not make tapviewer");
    }
    // The viewer is the window's furniture, not an edit: closing the
    // window must not ask to save it.
    jpatcher_set_dirty(p, 0);
    return x;
}

// Detaches before freeing the patcher. Otherwise the patcher's "free" notice would reach
// tapcontroller_notify, which would free this controller a second time.
void tapcontroller_free(TapController *x)
{
    if (s_controller == x)
        s_controller = nullptr;
    controller_detach(x);
    x->viewer = nullptr;
    if (object *p = x->patcher) {
        x->patcher = nullptr;
        object_free(p);
    }
    if (x->widths)
        object_free(x->widths);
    x->widths = nullptr;
}

// Saves the window's state as it closes: first the rectangle, then the column widths. The
// rectangle is kept even when the viewer is gone.
void tapcontroller_patcherview_invis(TapController *x, object *)
{
    double r[4];
    if (window_rect(x->patcher, r))
        std::memcpy(s_rect, r, sizeof r);
    if (!x->viewer || !x->viewer->dv)
        return;
    _dictionary *widths = nullptr;
    jdataview_savecolumnwidths(x->viewer->dv, &widths);
    if (!widths)
        return;
    // An empty result doesn't replace the earlier widths, neither in memory nor in the file.
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(widths, &n, &keys);
    if (keys)
        dictionary_freekeys(widths, n, keys);
    if (n == 0) {
        object_free(widths);
        return;
    }
    if (x->widths)
        object_free(x->widths);
    // The controller now owns this dictionary; write_widths stores a clone of it.
    x->widths = widths;
    write_widths(widths);
}

// Of the two objects watched, the end of the patcher ends the controller as well, while the end of
// the viewer alone just clears the pointer.
long tapcontroller_notify(TapController *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg != S("free"))
        return 0;
    if (sender == x->patcher) {
        // The rectangle was taken when the window closed: by now the view
        // going away answers none.
        controller_detach(x);
        // Cleared so that tapcontroller_free doesn't free the patcher that is already being freed.
        x->patcher = nullptr;
        x->viewer = nullptr;
        // x is gone after this; only the constant result is returned.
        object_free(&x->ob);
    } else if (x->viewer && sender == &x->viewer->box.b_ob) {
        object_detach_byptr(&x->ob, &x->viewer->box.b_ob);
        x->viewer = nullptr;
    }
    return 0;
}

// Reports the command as enabled in *enabled and leaves the real decision to the common command
// check, whose answer is returned.
long tapcontroller_updatecommand(TapController *x, symbol *command, long *enabled)
{
    if (enabled)
        *enabled = 1;
    return long(object_commandenabled(&x->ob, command));
}

// ------------------------------------------------------------ preference

kiv_err rect_get(object *, object *, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    // Begins with the stored rectangle, which window_rect overwrites only if the window is
    // showing.
    double r[4];
    std::memcpy(r, s_rect, sizeof r);
    if (s_controller)
        window_rect(s_controller->patcher, r);
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != 0)
        return KIV_ERR_GENERIC;
    for (int i = 0; i < 4; i++)
        atom_setfloat(*av + i, r[i]);
    return 0;
}

// Takes the four numbers together or not at all: they are collected in r and copied once they
// pass. Bad input is ignored without an error. An open window doesn't move; the value is used for
// the next one made.
kiv_err rect_set(object *, object *, long ac, atom *av)
{
    if (ac < 4 || !av)
        return 0;
    double r[4];
    for (int i = 0; i < 4; i++) {
        if (av[i].type != A_LONG && av[i].type != A_FLOAT)
            return 0;
        r[i] = atom_getfloat(av + i);
    }
    // A rectangle with no area would make a window nobody can find.
    if (r[2] <= 0 || r[3] <= 0)
        return 0;
    std::memcpy(s_rect, r, sizeof r);
    return 0;
}

// Registered as A_CANT, these methods are called by other code with C arguments and can't be sent
// as ordinary messages.
void add(kivclass *c, method m, const char *name)
{
    class_addmethod(c, m, name, A_CANT, 0);
}

// Describes four doubles at the given offset as one attribute. Going through colour_set instead of
// a plain store is what updates the data view and redraws the box.
void addcolour(kivclass *c, const char *name, size_t offset)
{
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr,
                                           kiv::as_method(colour_set), 0, long(offset)));
    class_attr_addattr_parse(c, name, "style", S("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "save", S("long"), 0, "1");
}

} // namespace

extern "C" {

long tapwindow_initclass(void)
{
    // Calling again after the classes exist changes nothing.
    if (s_viewer_class)
        return 0;
    kivclass *v = class_new("tapviewer", kiv::as_method(tapviewer_new),
                            kiv::as_method(tapviewer_free), sizeof(TapViewer), nullptr, A_GIMME, 0);
    if (!v)
        return -1;
    v->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(v, JBOX_CLASS_FONTATTR);
    // Users can read the data view through the attribute but not set it.
    class_addattr(v, attr_offset_new("dv", S("object"), ATTR_FLAG_USER_NOT_SETTABLE, nullptr,
                                     nullptr, long(offsetof(TapViewer, dv))));
    addcolour(v, "brgba", offsetof(TapViewer, brgba));
    addcolour(v, "frgba", offsetof(TapViewer, frgba));
    addcolour(v, "frgba2", offsetof(TapViewer, frgba2));
    class_addattr(v, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr,
                                     long(offsetof(TapViewer, rowheight))));
    // The defaults for row height and colours repeat the numbers in tapviewer_new and have to be
    // kept equal to them.
    class_attr_addattr_parse(v, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    class_attr_addattr_parse(v, "rowheight", "default", S("float64"), 0, "18");
    class_attr_addattr_parse(v, "brgba", "default", S("float64"), 0, "1. 1. 1. 1.");
    class_attr_addattr_parse(v, "frgba", "default", S("float64"), 0, "0.95 0.95 0.95 1.");
    class_attr_addattr_parse(v, "frgba2", "default", S("float64"), 0, "0.65 0.67 0.75 1.");
    // From here on the names are the messages that the data view and the box code send. Those of
    // the number and action columns are also spelled out in make_dataview.
    add(v, kiv::as_method(tapviewer_getcelltext), "getcelltext");
    add(v, kiv::as_method(tapviewer_getcellvalue), "getcellvalue");
    add(v, kiv::as_method(tapviewer_getcellmenu), "getcellmenu");
    add(v, kiv::as_method(tapviewer_getrowobject), "getrowobject");
    add(v, kiv::as_method(tapviewer_selected), "selected");
    add(v, kiv::as_method(tapviewer_number_paint), "number_paint");
    add(v, kiv::as_method(tapviewer_number_rowcomponent), "number_rowcomponent");
    add(v, kiv::as_method(tapviewer_number_setvalue), "number_setvalue");
    add(v, kiv::as_method(tapviewer_action_rowcomponent), "action_rowcomponent");
    add(v, kiv::as_method(tapviewer_action_setvalue), "action_setvalue");
    add(v, kiv::as_method(tapviewer_columnclue), "columnclue");
    add(v, kiv::as_method(tapviewer_notify), "notify");
    add(v, kiv::as_method(tapviewer_newpatcherview), "newpatcherview");
    add(v, kiv::as_method(tapviewer_freepatcherview), "freepatcherview");
    add(v, kiv::as_method(tapviewer_containersizechange), "containersizechange");
    class_register(S("box"), v);
    s_viewer_class = v;

    // No constructor is given here or for the controller: display_new and tapcontroller_new
    // allocate the objects themselves.
    kivclass *d = class_new("tapdisplay", nullptr, kiv::as_method(display_free),
                            sizeof(TapDisplay), nullptr, 0);
    if (!d)
        return -1;
    // Tells the object system where in the struct its extra per-object data is kept.
    class_obexoffset_set(d, long(offsetof(TapDisplay, obex)));
    add(d, kiv::as_method(display_notify), "notify");
    class_register(S("nobox"), d);
    s_display_class = d;

    kivclass *c = class_new("tapcontroller", nullptr, kiv::as_method(tapcontroller_free),
                            sizeof(TapController), nullptr, 0);
    if (!c)
        return -1;
    class_obexoffset_set(c, long(offsetof(TapController, obex)));
    add(c, kiv::as_method(tapcontroller_notify), "notify");
    add(c, kiv::as_method(tapcontroller_patcherview_invis), "patcherview_invis");
    add(c, kiv::as_method(tapcontroller_updatecommand), "updatecommand");
    class_register(S("nobox"), c);
    s_controller_class = c;

    // Stores the function's address under a symbol, so that code which knows just the name can
    // open the window.
    S("tapcontroller_show")->thing = reinterpret_cast<object *>(
        reinterpret_cast<void *>(&tapcontroller_show));
    // Ties the stored window location to rect_get and rect_set, so reading the preference gives
    // the live rectangle while the window is open.
    preferences_define("tapwindow_rect", "atom", "Wiretap Window Location", "rect", "Windows", 0,
                       kiv::as_method(rect_get), kiv::as_method(rect_set), 0);
    return 0;
}

// A null viewer means the current one; without any, nothing happens. There is no test for an
// existing row, so it has to be called once per watchpoint and viewer.
void tapviewer_addwiretap(struct _wiretap *w, object *viewer)
{
    auto *x = viewer ? reinterpret_cast<TapViewer *>(viewer) : s_viewer;
    if (!x || !w || !x->rows)
        return;
    TapDisplay *d = display_new(w, x);
    if (!d)
        return;
    x->rows->push_back(d);
    if (x->dv)
        jdataview_addrow(x->dv, d);
}

void tapviewer_removewiretap(struct _wiretap *w)
{
    if (!s_viewer || !s_viewer->rows || !w)
        return;
    // A copy, because tapviewer_notify_freed erases from the viewer's own vector while this loop
    // runs.
    const std::vector<TapDisplay *> rows = *s_viewer->rows;
    for (TapDisplay *d : rows)
        if (d->wiretap == w)
            tapviewer_notify_freed(s_viewer, d);
}

void tapwindow_setcordwatch(object *cord, long id, long flags, const char *title)
{
    set_cord_watch(cord, id, flags, title);
}

// Creates the controller on first use and after the old one was freed, then shows its patcher.
// Calling it with the window open brings up the same one.
void tapcontroller_show(void)
{
    if (!s_controller)
        s_controller = static_cast<TapController *>(tapcontroller_new());
    TapController *x = s_controller;
    if (!x || !x->patcher)
        return;
    // Widths are restored only while there is no view, so showing an open window again doesn't
    // undo column sizes the user has just changed.
    if (!jpatcher_get_firstview(x->patcher) && x->widths && x->viewer && x->viewer->dv)
        jdataview_restorecolumnwidths(x->viewer->dv, x->widths);
    object_method_typed(x->patcher, S("vis"), 0, nullptr, nullptr);
    // Showing the window runs other code that may free the controller. The global is compared
    // first, since x can't be read until it is known to be alive.
    if (s_controller != x || !x->patcher)
        return;
    if (object *view = jpatcher_get_firstview(x->patcher))
        object_attr_setobj(view, S("owner"), &x->ob);
}

// Removes the watchpoints from a copy of the list, because each removal can change the list
// itself.
void tapcontroller_removeall(void)
{
    t_wiretap **all = nullptr;
    const long n = wiretap_list(&all);
    std::vector<t_wiretap *> taps(all, all + n);
    if (all)
        sysmem_freeptr(all);
    // One undo step per patcher: its transaction stays open over all of
    // its watchpoints.
    std::vector<_jpatchercontroller *> open;
    // Opens one transaction for each distinct controller. With three watchpoints in two patchers,
    // two are opened, and the transactions made for the single removals fall inside them.
    for (t_wiretap *w : taps) {
        auto *c = w->w_patcher
                      ? jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(w->w_patcher))
                      : nullptr;
        if (c && std::find(open.begin(), open.end(), c) == open.end()) {
            jpatchercontroller_begintransaction_command(c, S("removeallwiretaps"));
            open.push_back(c);
        }
    }
    // An earlier removal may have ended this watchpoint too, so each is checked again before its
    // cord is used.
    for (t_wiretap *w : taps)
        if (alive(w))
            set_wiretap_info(w, 0, 0, "Remove Watchpoint");
    // Each transaction opened above is closed exactly once, even if its watchpoints are already
    // gone.
    for (_jpatchercontroller *c : open)
        jpatchercontroller_endtransaction(c);
}

void tapcontroller_redraw(void)
{
    if (!s_controller || !s_viewer || !s_viewer->rows || !s_viewer->dv)
        return;
    for (TapDisplay *d : *s_viewer->rows)
        jdataview_redrawrow(s_viewer->dv, d);
}

object *tapviewer_current(void)
{
    return s_viewer ? &s_viewer->box.b_ob : nullptr;
}

// The class is checked before the cast, so an object of another kind gives null instead of being
// read as a viewer.
struct _jdataview *tapviewer_dataview(object *viewer)
{
    return viewer && object_class(viewer) == s_viewer_class
               ? reinterpret_cast<TapViewer *>(viewer)->dv
               : nullptr;
}

// Null before the window was first asked for and after its controller was freed. A patcher that is
// returned need not be visible.
object *tapcontroller_patcher(void)
{
    return s_controller ? s_controller->patcher : nullptr;
}

// Searches the current viewer only. The row still belongs to that viewer, so the result must not
// be freed or kept beyond the watchpoint's life.
object *tapviewer_rowof(struct _wiretap *w)
{
    if (!s_viewer || !s_viewer->rows)
        return nullptr;
    for (TapDisplay *d : *s_viewer->rows)
        if (d->wiretap == w)
            return &d->ob;
    return nullptr;
}

// Gives the stored rectangle even while the window is open, unlike rect_get, which prefers the
// live one.
void tapcontroller_getdefaultrect(double rect[4])
{
    if (rect)
        std::memcpy(rect, s_rect, sizeof s_rect);
}

} // extern "C"
