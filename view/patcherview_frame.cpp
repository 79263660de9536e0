// The view's side of its window frame: the frame is made with a document
// window's view and deleted after the view's component; the find bar's
// master messages search the patcher through its "find" message.
#include "view/patcherview_internal.h"

#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/sysmem.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "window/findbar.h"
#include "window/patcherframe.h"

#include <cstdio>
#include <vector>

namespace kiv::view {

namespace {

using V = _patcherview;

symbol *S(const char *s)
{
    return gensym(s);
}

PatcherFrameComponent *frame(V *x)
{
    return x ? static_cast<PatcherFrameComponent *>(x->pv_frame) : nullptr;
}

FindComponent *findbar(V *x)
{
    return frame(x) ? frame(x)->getFindBar() : nullptr;
}

void free_results(V *x)
{
    if (x->pv_matches)
        sysmem_freeptr(x->pv_matches);
    if (x->pv_othermatches)
        sysmem_freeptr(x->pv_othermatches);
    x->pv_matches = x->pv_othermatches = nullptr;
    x->pv_matchcount = x->pv_othermatchcount = 0;
}

atom *matches(V *x)
{
    return reinterpret_cast<atom *>(x->pv_matches);
}

// The boxes the search found, in the order found.
std::vector<object *> matched_boxes(V *x)
{
    std::vector<object *> out;
    auto *p = reinterpret_cast<_jpatcher *>(x->pv_patcher);
    for (long i = 0; i < x->pv_matchcount; i++)
        if (_jbox *b = jpatcher_getboxfromid(p, atom_getsym(matches(x) + i)))
            out.push_back(reinterpret_cast<object *>(b));
    return out;
}

void findqfn(V *x)
{
    FindComponent *bar = findbar(x);
    if (!bar || x->pv_locked)
        return;
    free_results(x);
    const juce::String text = bar->getFindText();
    atom *found = nullptr, *others = nullptr;
    object_method(x->pv_patcher, S("find"), S(text.toRawUTF8()),
                  reinterpret_cast<void *>(static_cast<long>(bar->getFindFlags())), &x->pv_matchcount,
                  &found, &x->pv_othermatchcount, &others);
    x->pv_matches = reinterpret_cast<object *>(found);
    x->pv_othermatches = reinterpret_cast<object *>(others);
    x->pv_currentmatch = -1;
    bar->setFindEnablement(x->pv_matchcount != 0);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%ld %s", x->pv_matchcount,
                  str_tr(x->pv_matchcount == 1 ? "match" : "matches"));
    bar->setFindResult1Text(juce::String::fromUTF8(buf));
    buf[0] = 0;
    if (x->pv_othermatchcount == 1)
        std::snprintf(buf, sizeof buf, str_tr("(%lld in a subpatcher)"),
                      static_cast<long long>(atom_getlong(others + 1)));
    else if (x->pv_othermatchcount > 1)
        std::snprintf(buf, sizeof buf, str_tr("(%ld subpatchers have matches)"),
                      x->pv_othermatchcount);
    bar->setFindResult2Text(juce::String::fromUTF8(buf));
}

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

// Shows the find bar with this view as its master.
void show_find(V *x)
{
    PatcherFrameComponent *f = frame(x);
    if (!f || x->pv_locked)
        return;
    f->setFindVisible(true, true);
    x->pv_findactive_editing = 1;
    f->getFindBar()->setFindMaster(&x->pv_ob);
}

void select_matches(V *x, const std::vector<object *> &boxes)
{
    atom av[1024];
    long n = 0;
    for (object *b : boxes)
        if (n < 1024)
            atom_setobj(av + n++, b);
    object_attr_setvalueof(&x->pv_ob, S("selectedboxes"), n, av);
    if (PatcherComponent *pc = component_of(x)) {
        pc->scrollSelectedObjectsIntoView(true);
        if (pc->isShowing())
            pc->grabKeyboardFocus();
    }
}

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
    x->pv_currentmatch = i;
    const auto boxes = matched_boxes(x);
    if (i >= 0 && size_t(i) < boxes.size())
        select_matches(x, {boxes[size_t(i)]});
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

void pv_findselectall(V *x)
{
    if (x->pv_matchcount > 0)
        select_matches(x, matched_boxes(x));
}

void pv_findreturn(V *x)
{
    set_find(x);
}

void pv_finddone(V *x)
{
    x->pv_findactive_editing = 0;
    if (x->pv_locked)
        x->pv_findactive_locked = 0;
    if (PatcherFrameComponent *f = frame(x))
        f->setFindVisible(false, false);
}

void *pv_find_enableselectall(V *)
{
    return reinterpret_cast<void *>(1);
}

void pv_executefind(V *x, symbol *, long ac, atom *av)
{
    if (x->pv_locked || !frame(x))
        return;
    show_find(x);
    if (ac > 0 && atom_gettype(av) == A_SYM)
        findbar(x)->setFindText(juce::String::fromUTF8(atom_getsym(av)->name));
    set_find(x);
}

void *pv_getframecomponent(V *x, juce::Component **out)
{
    juce::Component *c = frame(x);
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
    const auto r = pc->getBounds();
    auto *f = new PatcherFrameComponent(&x->pv_ob);
    x->pv_frame = f;
    f->setBounds(f->getBoundsForPatcherComponentBounds(r));
}

void free_find_results(_patcherview *x)
{
    free_results(x);
}

void free_frame(_patcherview *x)
{
    delete frame(x);
    x->pv_frame = nullptr;
}

juce::Component *frame_component(const _patcherview *x)
{
    return x ? static_cast<PatcherFrameComponent *>(x->pv_frame) : nullptr;
}

void frame_obtrusiveerror(_patcherview *x)
{
    if (PatcherFrameComponent *f = frame(x))
        f->updateObtrusiveErrors();
}

void add_frame_messages(kivclass *c)
{
    class_addmethod(c, kiv::as_method(pv_getframecomponent), "getframecomponent", A_CANT, 0);
    class_addmethod(c, kiv::as_method(pv_getframecomponent), "getframecomponent_nosearch", A_CANT, 0);
    class_addmethod(c, kiv::as_method(pv_findtextchanged), "findtextchanged", 0);
    class_addmethod(c, kiv::as_method(pv_findtextchanged), "updatefind", 0);
    class_addmethod(c, kiv::as_method(pv_findnext), "findnextclicked", 0);
    class_addmethod(c, kiv::as_method(pv_findprev), "findprevclicked", 0);
    class_addmethod(c, kiv::as_method(pv_findselectall), "findselectallclicked", 0);
    class_addmethod(c, kiv::as_method(pv_findreturn), "findreturnkeypressed", 0);
    class_addmethod(c, kiv::as_method(pv_finddone), "finddoneclicked", 0);
    class_addmethod(c, kiv::as_method(pv_find_enableselectall), "find_enableselectall", A_CANT, 0);
    class_addmethod(c, kiv::as_method(pv_executefind), "executefind", A_GIMME, 0);
}

} // namespace kiv::view
