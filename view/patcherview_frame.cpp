// The view's side of its window frame: the frame is made with a document
// window's view and deleted after the view's component; the find bar's
// master messages search the patcher through its "find" message.
//
// The find bar is the root view's (the view its window names as "assoc"):
// a view shown in a drawer or a tab uses the bar of the window it is shown
// in, and the bar serves whichever view attached it last.
#include "view/patcherview_internal.h"

#include "data/linklist.h"
#include "files/prefkeys.h"
#include "files/translation.h"
#include "graphics/jgraphics_text.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/sysmem.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_find.h"
#include "view/patcherview_commands.h"
#include "files/preferences.h"
#include "window/drawercontroller.h"
#include "window/findbar.h"
#include "window/jpopupmenu.h"
#include "window/patcherframe.h"
#include "window/tabmenu.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kiv::view {

namespace {

using V = _patcherview;

// Symbols are interned, so equal strings give the same pointer; that is why the code below may
// compare a symbol with == S("?") instead of comparing text.
symbol *S(const char *s)
{
    return gensym(s);
}

// Null for a view that has no frame of its own, such as one shown in another window's tab or
// drawer. Code that must reach the surrounding window goes through root_frame instead.
PatcherFrameComponent *own_frame(V *x)
{
    return x ? static_cast<PatcherFrameComponent *>(x->pv_frame) : nullptr;
}

} // namespace

// Every failed step falls back to the view itself: no window, no "assoc" attribute, or an
// associated object of another class. The result is therefore null only when x is null, and
// callers may dereference it for any real view.
_patcherview *root_view(_patcherview *x)
{
    if (!x || !x->pv_window || !object_attr_get(x->pv_window, S("assoc")))
        return x;
    auto *assoc = static_cast<object *>(object_attr_getobj(x->pv_window, S("assoc")));
    // The class is tested before the cast, because the attribute can name any object and the cast
    // itself checks nothing.
    if (assoc && object_classname_compare(assoc, S("patcherview")))
        return reinterpret_cast<V *>(assoc);
    return x;
}

// Finding the root does not mean that it has a frame, so the result can still be null for a real
// view and callers test it.
PatcherFrameComponent *root_frame(_patcherview *x)
{
    return x ? own_frame(root_view(x)) : nullptr;
}

namespace {

FindComponent *findbar(V *x)
{
    PatcherFrameComponent *f = root_frame(x);
    return f ? f->getFindBar() : nullptr;
}

// The view owns both result arrays once the patcher's "find" has filled them in. Pointers and
// counts are reset together, so a second call does nothing and the stepping code sees zero matches
// instead of a freed array.
void free_results(V *x)
{
    if (x->pv_matches)
        sysmem_freeptr(x->pv_matches);
    if (x->pv_othermatches)
        sysmem_freeptr(x->pv_othermatches);
    x->pv_matches = x->pv_othermatches = nullptr;
    x->pv_matchcount = x->pv_othermatchcount = 0;
}

// One atom for each match, holding the identifier symbol of the box.
atom *matches(V *x)
{
    return reinterpret_cast<atom *>(x->pv_matches);
}

// Two atoms for each subpatcher: its identifier at 2 * i and its number of matches at 2 * i + 1.
// The count field counts subpatchers, so 3 subpatchers mean 6 atoms.
atom *other_matches(V *x)
{
    return reinterpret_cast<atom *>(x->pv_othermatches);
}

// The box of match i, or null once that box is gone (the search that its
// going asked for has not run yet).
object *match_box(V *x, long i)
{
    if (i < 0 || i >= x->pv_matchcount || !matches(x))
        return nullptr;
    // Results keep identifiers, not box pointers, so a box deleted since the search gives a failed
    // lookup here and not a dangling pointer.
    auto *p = reinterpret_cast<_jpatcher *>(x->pv_patcher);
    return reinterpret_cast<object *>(jpatcher_getboxfromid(p, atom_getsym(matches(x) + i)));
}

// The search itself, run from the queue element that set_find sets. It replaces the stored results
// and then writes the bar's two result texts and its button state from them.
void findqfn(V *x)
{
    FindComponent *bar = findbar(x);
    // A locked view does not search its patcher; results from an earlier search stay as they were.
    if (!bar || x->pv_locked)
        return;
    free_results(x);
    const juce::String text = bar->getFindText();
    atom *found = nullptr, *others = nullptr;
    // The patcher allocates both arrays and returns them through the last four arguments. They are
    // received in typed locals and then stored in the view's fields, where free_results finds
    // them.
    object_method(x->pv_patcher, S("find"), S(text.toRawUTF8()),
                  reinterpret_cast<void *>(static_cast<long>(bar->getFindFlags())), &x->pv_matchcount,
                  &found, &x->pv_othermatchcount, &others);
    x->pv_matches = reinterpret_cast<object *>(found);
    x->pv_othermatches = reinterpret_cast<object *>(others);
    // No match is current yet, so the first "next" lands on match 0 and the first "previous" on
    // the last one.
    x->pv_currentmatch = -1;
    bar->setFindEnablement(x->pv_matchcount != 0);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%ld %s", x->pv_matchcount,
                  str_tr(x->pv_matchcount == 1 ? "match" : "matches"));
    bar->setFindResult1Text(juce::String::fromUTF8(buf));
    buf[0] = 0;
    // With a single subpatcher the text gives its number of matches, read from the second atom of
    // its pair; with several it gives the number of subpatchers. An array of {id, 4} reads "(4 in
    // a subpatcher)". With none the buffer stays empty, which clears an older text.
    if (x->pv_othermatchcount == 1)
        snprintf_tr(buf, sizeof buf, "(%lld in a subpatcher)",
                    static_cast<long long>(atom_getlong(others + 1)));
    else if (x->pv_othermatchcount > 1)
        snprintf_tr(buf, sizeof buf, "(%ld subpatchers have matches)", x->pv_othermatchcount);
    bar->setFindResult2Text(juce::String::fromUTF8(buf));
}

// Asks for a search without running it: the results are still the old ones when this returns. The
// queue element is made at the first request and kept in the view for later ones.
void set_find(V *x)
{
    // An edit committed while the view closes asks for a search nobody
    // would see.
    if (x->pv_closing)
        return;
    if (!x->pv_findqelem)
        x->pv_findqelem = qelem_new(x, kiv::as_method(findqfn));
    qelem_set(static_cast<kiv_qelem *>(x->pv_findqelem));
}

// Shows the root frame's find bar with this view's find master: the view
// itself, or in a locked view its "findmaster" object once that has shown
// its own find component.
void patcherview_find(V *x)
{
    PatcherFrameComponent *f = root_frame(x);
    if (!f)
        return;
    object *master = &x->pv_ob;
    if (x->pv_locked) {
        // The find master is held weakly, so it may have gone; then, or if it cannot show a find
        // component, the bar is left alone.
        master = weak_get(x->pv_findmaster);
        if (!master || !zgetfn(master, S("showfind")))
            return;
        juce::Component *shown = nullptr;
        object_method(master, S("showfind"), &shown);
        // The master reports its component through the argument. If it stays null, nothing was
        // shown that could be searched, and the bar must not open for it.
        if (!shown)
            return;
    }
    // The bar offers "select all" only if the master has the method and answers non-zero; a master
    // without the method counts as no.
    const bool selectAll =
        zgetfn(master, S("find_enableselectall")) && object_method(master, S("find_enableselectall"));
    f->setFindVisible(true, selectAll);
    // The editing flag is set in both modes, the locked flag only in a locked view. A view locked
    // while its bar is open therefore reports find as inactive, while one unlocked with the bar
    // open still reports it as active.
    x->pv_findactive_editing = 1;
    if (x->pv_locked)
        x->pv_findactive_locked = 1;
    f->getFindBar()->setFindMaster(master);
}

// Replaces the whole selection through the view's attribute, then scrolls it into view. Focus
// moves to the canvas only when it is on screen, since a component that is not showing cannot take
// the keyboard.
void select_boxes(V *x, const std::vector<object *> &boxes)
{
    std::vector<atom> av(boxes.size());
    for (size_t i = 0; i < boxes.size(); i++)
        atom_setobj(&av[i], boxes[i]);
    object_attr_setvalueof(&x->pv_ob, S("selectedboxes"), long(av.size()), av.data());
    if (PatcherComponent *pc = component_of(x)) {
        pc->scrollSelectedObjectsIntoView(true);
        if (pc->isShowing())
            pc->grabKeyboardFocus();
    }
}

// Moves the current match by one in either direction and wraps at both ends. With 3 matches,
// "next" goes from -1 to 0 and from 2 back to 0; "previous" goes from 2 to 1, and from 0 or -1 to
// 2.
void step(V *x, int by)
{
    const long n = x->pv_matchcount;
    if (n <= 0)
        return;
    long i = x->pv_currentmatch + by;
    if (by > 0 && i >= n)
        i = 0;
    if (by < 0 && x->pv_currentmatch <= 0)
        i = n - 1;
    // Stored even if the box is gone, so that the next step moves past the missing match instead
    // of trying it again.
    x->pv_currentmatch = i;
    if (object *box = match_box(x, i))
        select_boxes(x, {box});
}

void pv_findtextchanged(V *x)
{
    set_find(x);
}

void pv_findnext(V *x)
{
    step(x, 1);
}

void pv_findprev(V *x)
{
    step(x, -1);
}

// Matches whose boxes are gone are left out. If none is left, the present selection stays, as an
// empty list would clear it.
void pv_findselectall(V *x)
{
    std::vector<object *> boxes;
    for (long i = 0; i < x->pv_matchcount; i++)
        if (object *box = match_box(x, i))
            boxes.push_back(box);
    if (!boxes.empty())
        select_boxes(x, boxes);
}

// Return in the field: search again, and tinge each box found so far.
void pv_findreturn(V *x)
{
    // The new search is only queued here, so the loop below still reads the results of the
    // previous one.
    set_find(x);
    std::vector<object *> boxes;
    for (long i = 0; i < x->pv_matchcount; i++)
        if (object *box = match_box(x, i))
            boxes.push_back(box);
    // Each box gets a call of its own because a tinge covers the span of the boxes it is given;
    // one call for all would colour the area between them as well.
    for (object *box : boxes) {
        atom a;
        atom_setobj(&a, box);
        patcherview_tinge(x, 1, &a, nullptr, 0, 1, 0);
    }
}

// The first result counts matches in this very patcher, so there is nothing to open.
void pv_findresults1clicked(V *, double, double) {}

// Colours of the menu of subpatchers with matches.
constexpr _jrgba kMenuHeader{0.5, 0.5, 0.5, 1};
constexpr _jrgba kMenuText{0.239, 0.208, 0.208, 1};
constexpr _jrgba kMenuBackground{0.957, 0.984, 0.843, 1};
constexpr _jrgba kMenuHighlight{0.847, 0.867, 0.753, 1};
constexpr double kMenuFontSize = 11.5;
// How much of a patcher's description an item shows.
constexpr long kDescriptionSize = 512;

// Asks which of several subpatchers with matches to open; the identifier
// of the one chosen, or null.
symbol *choose_subpatcher(V *x, double sx, double sy)
{
    // The menu runs a loop of its own, in which a search may replace the
    // results: the identifiers are copied first.
    std::vector<symbol *> ids;
    // Runs parallel to ids: entry i of both describes the same subpatcher.
    std::vector<long> counts;
    for (long i = 0; i < x->pv_othermatchcount; i++) {
        ids.push_back(atom_getsym(other_matches(x) + 2 * i));
        counts.push_back(long(atom_getlong(other_matches(x) + 2 * i + 1)));
    }
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setheadercolor(menu, &kMenuHeader);
    jpopupmenu_setcolors(menu, &kMenuText, &kMenuBackground, &kMenuText, &kMenuHighlight);
    symbol *family = preferences_getsystemfontname();
    t_jfont *font = jfont_create(family ? family->name : "", JGRAPHICS_FONT_SLANT_NORMAL,
                                 JGRAPHICS_FONT_WEIGHT_BOLD, kMenuFontSize);
    if (font) {
        jpopupmenu_setfont(menu, font);
        jfont_destroy(font);
    }
    for (size_t i = 0; i < ids.size(); i++) {
        auto *p = reinterpret_cast<_jpatcher *>(jpatcher_getbypatcherid(ids[i]));
        // A subpatcher closed since the search gets no item, but the numbering keeps its gap. With
        // three identifiers and the second one gone, the items are 1 and 3, and choosing 3 still
        // leads to ids[2].
        if (!p)
            continue;
        char description[kDescriptionSize] = "";
        jpatcher_getdescription(p, description, kDescriptionSize);
        char count[64];
        std::snprintf(count, sizeof count, " (%lld match%s)", static_cast<long long>(counts[i]),
                      counts[i] == 1 ? "" : "es");
        // Item numbers start at 1 because the popup's result of 0 or less is taken as no choice.
        jpopupmenu_additem(menu, int(i + 1), (std::string(description) + count).c_str(), nullptr, 0,
                           0, nullptr);
    }
    const int chosen = jpopupmenu_popup(menu, _jpoint{sx, sy}, 1);
    jpopupmenu_destroy(menu);
    if (chosen <= 0 || size_t(chosen) > ids.size())
        return nullptr;
    return ids[size_t(chosen - 1)];
}

// A click on the subpatcher result: the subpatcher with matches (the one,
// or the one chosen from a menu) opens in its own window, unlocked, and
// searches there for the same text.
void pv_findresults2clicked(V *x, double sx, double sy)
{
    if (x->pv_othermatchcount <= 0 || !other_matches(x))
        return;
    // The menu's loop, showing a tab and "vis" can all run code that frees this view. The watch is
    // asked after each of them, before x is used again.
    const kiv::WeakWatch watch(&x->pv_ob);
    symbol *id = x->pv_othermatchcount == 1 ? atom_getsym(other_matches(x))
                                            : choose_subpatcher(x, sx, sy);
    if (!id || watch.gone())
        return;
    object *p = jpatcher_getbypatcherid(id);
    if (!p)
        return;
    // A subpatcher shown on a tab of this window turns current there;
    // others open in windows of their own. A frame without a window (no
    // display) cannot be found from its tab views: its tabs are asked.
    object *view = jpatcher_get_firstview(p);
    bool tabbed = false;
    // Tabs are looked for only when this view is the root of its window and its frame has a tab
    // component. In all other cases f is null and the patcher opens through "vis".
    if (PatcherFrameComponent *f = root_view(x) == x ? root_frame(x) : nullptr;
        view && f && f->getTabbedComponent()) {
        if (object_classname_compare(view, S("patcherview")) &&
            patcherview_showtab(reinterpret_cast<V *>(view)) == 0) {
            tabbed = true;
        } else if (watch.gone()) {
            // A failed attempt to show the tab may still have freed the view, and its frame with
            // it, so f must not be used before this test.
            return;
        } else if (object *tabView = f->showTabForPatcher(p)) {
            view = tabView;
            tabbed = true;
        }
    }
    if (watch.gone())
        return;
    if (!tabbed) {
        object_method(p, S("vis"));
        if (watch.gone())
            return;
        // Asked again because a subpatcher that was not open had no view before "vis".
        view = jpatcher_get_firstview(p);
    }
    FindComponent *bar = findbar(x);
    const juce::String text = bar ? bar->getFindText() : juce::String();
    if (!view || text.isEmpty())
        return;
    // Unlocking has to come first: "executefind" returns at once in a locked view.
    object_attr_setchar(view, S("locked"), 0);
    atom a;
    atom_setsym(&a, S(text.toRawUTF8()));
    object_method_typed(view, S("executefind"), 1, &a, nullptr);
}

// Mirrors patcherview_find: the editing flag is cleared in both modes, the locked one only while
// the view is locked.
void pv_finddone(V *x)
{
    x->pv_findactive_editing = 0;
    if (x->pv_locked)
        x->pv_findactive_locked = 0;
    if (PatcherFrameComponent *f = root_frame(x))
        f->setFindVisible(false, false);
}

void *pv_find_enableselectall(V *)
{
    return reinterpret_cast<void *>(1);
}

void *pv_find_active(V *x)
{
    return reinterpret_cast<void *>(
        intptr_t(x->pv_locked ? x->pv_findactive_locked : x->pv_findactive_editing));
}

void pv_executefind(V *x, symbol *, long ac, atom *av)
{
    if (x->pv_locked || !root_frame(x))
        return;
    // The bar is shown and attached to this view before the text is set, so that a text change
    // reported by the bar reaches this view and not the previous master.
    patcherview_find(x);
    if (ac > 0 && atom_gettype(av) == A_SYM)
        findbar(x)->setFindText(juce::String::fromUTF8(atom_getsym(av)->name));
    // Runs without a text argument too, and then searches for what the field already holds.
    set_find(x);
}

// "getfindtext": a copy the caller frees with sysmem_freeptr.
void *pv_getfindtext(V *x, char **out)
{
    if (!out)
        return reinterpret_cast<void *>(-1);
    *out = nullptr;
    FindComponent *bar = findbar(x);
    // Without a bar the answer is -1 and the output stays null. A failed allocation also leaves it
    // null but answers 0, so callers must test the pointer as well.
    if (!bar)
        return reinterpret_cast<void *>(-1);
    const juce::String text = bar->getFindText();
    // The length is counted in UTF-8 bytes, not characters: a two-letter text with one accented
    // letter takes 3 bytes, and 4 are allocated with the terminator.
    const size_t n = std::strlen(text.toRawUTF8());
    *out = static_cast<char *>(sysmem_newptr(long(n + 1)));
    if (*out)
        std::memcpy(*out, text.toRawUTF8(), n + 1);
    return nullptr;
}

void *pv_setfindtext(V *x, const char *text)
{
    if (FindComponent *bar = findbar(x))
        bar->setFindText(juce::String::fromUTF8(text ? text : ""));
    return nullptr;
}

void *pv_getfindflags(V *x, unsigned long *out)
{
    FindComponent *bar = findbar(x);
    // Without a bar the output is left untouched and the answer is still 0, so the caller should
    // give its variable a value beforehand.
    if (out && bar)
        *out = bar->getFindFlags();
    return nullptr;
}

void *pv_setfindflags(V *x, unsigned long flags)
{
    if (FindComponent *bar = findbar(x))
        bar->setFindFlags(flags);
    return nullptr;
}

// One body for both result texts; the bar's setter is a template argument, so each use becomes a
// plain function that can be registered as a message. Null text clears the line.
template <void (FindComponent::*Set)(const juce::String &)>
void *pv_setresulttext(V *x, const char *text)
{
    if (FindComponent *bar = findbar(x))
        (bar->*Set)(juce::String::fromUTF8(text ? text : ""));
    return nullptr;
}

void *pv_setfindenablement(V *x, long flag)
{
    if (FindComponent *bar = findbar(x))
        bar->setFindEnablement(flag != 0);
    return nullptr;
}

// The tab enumeration of the tab action menu: one item per tab of the
// window, standing for the tab's patcher; the list frees its items.
void *pv_listtabs(V *x, _linklist **items, symbol **header)
{
    if (!items)
        return nullptr;
    *items = nullptr;
    if (header)
        *header = nullptr;
    // The tabs belong to the root view's patcher, so a view that is itself shown in a tab lists
    // its siblings.
    auto *p = reinterpret_cast<_jpatcher *>(root_view(x)->pv_patcher);
    const long n = p && p->p_tabs ? long(linklist_getsize(p->p_tabs)) : 0;
    if (n == 0)
        return nullptr;
    _linklist *list = linklist_new();
    if (!list)
        return nullptr;
    for (long i = 0; i < n; i++) {
        auto *record = static_cast<object *>(linklist_getindex(p->p_tabs, i));
        symbol *name = record ? object_attr_getsym(record, S("tabname")) : nullptr;
        // Tabs with no name, or with "?" for a name, get no item, so the list can be shorter than
        // the number of tabs, or even empty.
        if (!name || name == S("?"))
            continue;
        auto *patcher = static_cast<object *>(object_attr_getobj(record, S("tabpatcher")));
        if (t_tabmenuitem *item = tabmenuitem_new(name, name, nullptr, nullptr, patcher))
            linklist_append(list, item);
    }
    *items = list;
    return nullptr;
}

// A tab chosen from the tab action menu turns current.
void pv_showtabpatcher(V *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_OBJ)
        return;
    // The atom holds the menu item, not the patcher; the patcher is the item's "thing", put there
    // when listtabs built the item.
    auto *item = static_cast<object *>(atom_getobj(av));
    if (!item || !object_attr_get(item, S("thing")))
        return;
    auto *patcher = static_cast<object *>(object_attr_getobj(item, S("thing")));
    if (PatcherFrameComponent *f = root_frame(x))
        f->showTabForPatcher(patcher);
}

void *pv_getframecomponent(V *x, juce::Component **out)
{
    // Held as juce::Component before it turns into an untyped pointer, so that the address is the
    // one a receiver expecting that base class needs. The same pointer goes into out and into the
    // return value.
    juce::Component *c = own_frame(x);
    if (!c)
        c = root_frame(x);
    if (out)
        *out = c;
    return c;
}

// Answers null for a view without its own frame, where "getframecomponent" would go on to the
// root's.
void *pv_getframecomponent_nosearch(V *x, juce::Component **out)
{
    juce::Component *c = own_frame(x);
    if (out)
        *out = c;
    return c;
}

} // namespace

void make_frame(_patcherview *x)
{
    PatcherComponent *pc = component_of(x);
    if (!pc || x->pv_frame)
        return;
    // An existing drawer controller is kept, and one is in place before the frame's constructor
    // receives the view.
    if (!x->pv_drawercontroller)
        x->pv_drawercontroller = reinterpret_cast<object *>(drawercontroller_new(&x->pv_ob));
    const auto r = pc->getBounds();
    auto *f = new PatcherFrameComponent(&x->pv_ob);
    // Stored before the bounds are set, because JUCE lays out children during setBounds and code
    // reached from there can then find the frame through the view.
    x->pv_frame = f;
    f->setBounds(f->getBoundsForPatcherComponentBounds(r));
}

void frame_updatetabs(_patcherview *x)
{
    if (PatcherFrameComponent *f = own_frame(x))
        f->updateTabs();
}

void frame_opened(_patcherview *x)
{
    PatcherFrameComponent *f = own_frame(x);
    if (!f)
        return;
    f->updateTabs();
    auto *controller = reinterpret_cast<t_drawercontroller *>(x->pv_drawercontroller);
    auto *p = reinterpret_cast<_jpatcher *>(x->pv_patcher);
    if (!controller || !p)
        return;
    symbol *file = jpatcher_get_filename(x->pv_patcher);
    // New means a top-level patcher without a file name; a subpatcher has no file of its own
    // either, so the parent is tested too.
    const bool isNew = !jpatcher_get_parentpatcher(x->pv_patcher) && (!file || !file->name[0]);
    // Help files follow only their own preference and new patchers only theirs. A saved ordinary
    // patcher matches neither line, and its drawer is not opened here.
    if ((p->p_ishelpfile && preferences_getchar("helppatchershowsdrawer")) ||
        (!p->p_ishelpfile && isNew && preferences_getchar("newpatchershowsdrawer")))
        drawercontroller_opendefault(controller);
}

void free_find_results(_patcherview *x)
{
    free_results(x);
}

// Clearing the pointer makes own_frame answer null from here on, so later calls on this view skip
// the frame instead of using a deleted one.
void free_frame(_patcherview *x)
{
    delete own_frame(x);
    x->pv_frame = nullptr;
}

juce::Component *frame_component(const _patcherview *x)
{
    return x ? static_cast<PatcherFrameComponent *>(x->pv_frame) : nullptr;
}

void frame_adjust_save_rect(const _patcherview *x, _jrect *r)
{
    if (PatcherFrameComponent *f = x ? static_cast<PatcherFrameComponent *>(x->pv_frame) : nullptr)
        f->adjustPatcherRectForSave(r);
}

void frame_obtrusiveerror(_patcherview *x)
{
    if (PatcherFrameComponent *f = own_frame(x))
        f->updateObtrusiveErrors();
}

// Another view may have attached the shared bar since, so this one attaches itself again and
// repeats the search for the text now in the field. Nothing happens while the bar is hidden.
void frame_activated(_patcherview *x)
{
    PatcherFrameComponent *f = root_frame(x);
    if (!f || !f->isFindVisible())
        return;
    patcherview_find(x);
    set_find(x);
}

// Answers false when nothing is to change: in full screen, or when the stored state already equals
// the request. The stored state is only read here, never written. Without a frame the answer is
// true.
bool frame_toolbarvisible(_patcherview *x, bool visible)
{
    PatcherFrameComponent *f = own_frame(x);
    if (!f)
        return true;
    if (f->isFullScreen() || (x->pv_toolbarvisible != 0) == visible)
        return false;
    f->setToolbarMode(visible ? PatcherToolbarComponent::toolbarModeAutoHide
                              : PatcherToolbarComponent::toolbarModeNone,
                      true);
    if (visible)
        f->toolbarChanged();
    return true;
}

// A toolbar named by the patcher wins. Otherwise a view that owns its window gets "patchereditor",
// unless the patcher forbids editing; what remains is the patcher's own value, which may be null
// or an empty symbol.
symbol *toolbarid_for(object *patcher, bool ownsWindow)
{
    auto *p = reinterpret_cast<_jpatcher *>(patcher);
    symbol *id = p ? p->p_toolbarid : nullptr;
    if (id && id->name[0])
        return id;
    if (ownsWindow && p && !p->p_noedit)
        return S("patchereditor");
    return id;
}

void frame_toolbarchanged(_patcherview *x)
{
    if (PatcherFrameComponent *f = own_frame(x))
        f->toolbarChanged();
}

void add_frame_messages(kivclass *c)
{
    struct Row {
        const char *name;
        method fn;
    };
    // These functions take raw C arguments such as pointers and doubles, so they are registered
    // with A_CANT, which keeps them from being called with atoms from a message. The signature of
    // each must match what its senders pass.
    const Row direct[] = {
        {"getframecomponent", kiv::as_method(pv_getframecomponent)},
        {"getframecomponent_nosearch", kiv::as_method(pv_getframecomponent_nosearch)},
        {"find_enableselectall", kiv::as_method(pv_find_enableselectall)},
        {"find_active", kiv::as_method(pv_find_active)},
        {"findresults1clicked", kiv::as_method(pv_findresults1clicked)},
        {"findresults2clicked", kiv::as_method(pv_findresults2clicked)},
        {"getfindtext", kiv::as_method(pv_getfindtext)},
        {"setfindtext", kiv::as_method(pv_setfindtext)},
        {"getfindflags", kiv::as_method(pv_getfindflags)},
        {"setfindflags", kiv::as_method(pv_setfindflags)},
        {"setfindresult1text", kiv::as_method(pv_setresulttext<&FindComponent::setFindResult1Text>)},
        {"setfindresult2text", kiv::as_method(pv_setresulttext<&FindComponent::setFindResult2Text>)},
        {"setfindenablement", kiv::as_method(pv_setfindenablement)},
        {"listtabs", kiv::as_method(pv_listtabs)},
    };
    for (const Row &r : direct)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
    class_addmethod(c, kiv::as_method(pv_findtextchanged), "findtextchanged", 0);
    // The same function under a second name, so other code can ask for a new search although the
    // text has not changed.
    class_addmethod(c, kiv::as_method(pv_findtextchanged), "updatefind", 0);
    class_addmethod(c, kiv::as_method(pv_findnext), "findnextclicked", 0);
    class_addmethod(c, kiv::as_method(pv_findprev), "findprevclicked", 0);
    class_addmethod(c, kiv::as_method(pv_findselectall), "findselectallclicked", 0);
    class_addmethod(c, kiv::as_method(pv_findreturn), "findreturnkeypressed", 0);
    class_addmethod(c, kiv::as_method(pv_finddone), "finddoneclicked", 0);
    // A_GIMME hands over the message name, an atom count and the atoms, which is why this function
    // and the next take those parameters and check types themselves.
    class_addmethod(c, kiv::as_method(pv_executefind), "executefind", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(pv_showtabpatcher), "showtabpatcher", A_GIMME, 0);
}

} // namespace kiv::view
