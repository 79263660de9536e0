// The patcher's lists of boxes, cords and views and the indexes kept beside
// them. Only the link, unlink and move functions (and the rekey calls of
// the box and cord layers) change an index, so each index stays an exact
// image of the lists; debug builds check that after every change.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "data/linklist.h"
#include "kernel/kernel.h"
#include "kernel/object_internal.h"
#include "kernel/prefetch.h"
#include "patcher/boxlines.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_query.h"
#include "patcher/moniker.h"

using kiv_patcher::empty;

namespace kiv_patcher {

jpatcher_index *index_new()
{
    return new (std::nothrow) jpatcher_index;
}

void index_free(jpatcher_index *ix)
{
    delete ix;
}

void index_clear(jpatcher_index *ix)
{
    if (!ix)
        return;
    ix->boxes.clear();
    ix->box_unlinks += ix->nboxes;
    ix->nboxes = 0;
    ix->line_unlinks += ix->linenodes.size();
    ix->linenodes.clear();
    ix->ends_missing.clear();
    ix->byid.clear();
    ix->byvarname.clear();
    ix->background.clear();
    ix->positions.clear();
    ix->positions_stale = true;
    ix->walked = nullptr;
}

void index_clear_lines(jpatcher_index *ix)
{
    // A box's lists only ever hold filed cords: with none filed there is
    // nothing to forget, and no sweep of every box's slot (a patcher whose
    // cords went before it, or that never had any).
    if (!ix || ix->linenodes.empty())
        return;
    ix->line_unlinks += ix->linenodes.size();
    ix->linenodes.clear();
    ix->ends_missing.clear();
    ix->boxes.for_each([](_jbox *, jpatcher_index::BoxEntry &e) {
        e.lines.out.clear();
        e.lines.in.clear();
    });
}

void index_reserve(jpatcher_index *ix, size_t boxes, size_t lines)
{
    if (!ix)
        return;
    ix->boxes.reserve(ix->boxes.size() + boxes);
    ix->byid.reserve(ix->byid.size() + boxes);
    ix->linenodes.reserve(ix->linenodes.size() + lines);
    // Grown one box at a time the list would leave each block it outgrew
    // waiting in the page pool, together half again its final size.
    if (!ix->positions_stale)
        ix->positions.reserve(ix->positions.size() + boxes);
}

symbol *empty()
{
    static symbol *s = gensym("");
    return s;
}

} // namespace kiv_patcher

namespace {

using LineKey = jpatcher_index::LineKey;

bool named(symbol *s)
{
    return s && s != empty() && s->name[0] != '\0';
}

// The name indexes only ever take named symbols, so finding or erasing a
// key needs no look at its text (in a large patcher, a cache miss per
// symbol): an unnamed one is simply not found.
bool maybe_named(symbol *s)
{
    return s && s != empty();
}

LineKey key_of(const _jpatchline *l)
{
    return LineKey{l->l_box1, l->l_outletnum, l->l_box2, l->l_inletnum};
}

uint8_t missing_ends(const LineKey &k)
{
    return static_cast<uint8_t>((k.src ? 0 : jpatcher_index::kSourceMissing) |
                                (k.dst ? 0 : jpatcher_index::kDestinationMissing));
}

// A new cord is the first of the cord list: first in its boxes' lists.
void index_box_ends(jpatcher_index *ix, _jpatchline *l)
{
    const LineKey k = key_of(l);
    if (k.src)
        ix->boxes[k.src].lines.out.push_front(l, k.tag());
    if (k.dst)
        ix->boxes[k.dst].lines.in.push_front(l);
    if (const uint8_t missing = missing_ends(k))
        ix->ends_missing[l] = missing;
}

// Every table a cord's link or unlink visits, asked for at once.
void prefetch_line(const jpatcher_index *ix, _jpatchline *l, const LineKey &k)
{
    ix->linenodes.prefetch(l);
    ix->boxes.prefetch(k.src);
    ix->boxes.prefetch(k.dst);
}

// The cords a box's list names are read next, nearly always (the box layer
// walks them to free or move them with the box): their records' first
// words (header and ends) and their slots of the cord index start loading
// together, rather than one cord's misses after another's. Pointers only;
// nothing is read. The first few suffice: the first of them is in use
// before the later ones could arrive.
constexpr long kLinesAhead = 8;

void prefetch_lines(const jpatcher_index *ix, _jpatchline *const *lines, long n)
{
    for (long i = 0; i < n && i < kLinesAhead; i++) {
        const auto *rec = reinterpret_cast<const char *>(lines[i]);
        kiv::prefetch(rec);
        kiv::prefetch(rec + offsetof(_jpatchline, l_inletnum));
        ix->linenodes.prefetch(lines[i]);
    }
}

// The elements before and after e, which unlinking e writes: in a large
// list they were last touched when they were made. Reads e, which should
// be in or on its way (it is asked for with the slots that lead to it).
void prefetch_neighbours(const linklistelem *e)
{
    kiv::prefetch(e->prev);
    kiv::prefetch(e->next);
}

// Asks for what unlinking the cord needs: its slots and its element.
void prefetch_line_and_node(jpatcher_index *ix, _jpatchline *l)
{
    prefetch_line(ix, l, key_of(l));
    if (linklistelem *const *node = ix->linenodes.find(l))
        kiv::prefetch(*node);
}

// Called while a cord of b, the box whose lists were last read, is
// unlinked: the box layer frees such a box's cords in the order of its
// lists (outgoing, then incoming), so the slots and elements of the next
// ones start loading now. The first time, those of every cord whose record
// reading the lists asked for (the records are in by now), so that they
// load together; after that the one cord that comes into that reach.
void prefetch_next_lines(jpatcher_index *ix, _jbox *b)
{
    const jpatcher_index::BoxEntry *entry = ix->boxes.find(b);
    if (!entry)
        return;
    const jpatcher_index::OutLines &out = entry->lines.out;
    const jpatcher_index::BoxLineList &in = entry->lines.in;
    const auto nth = [&](size_t i) -> _jpatchline * {
        if (i < out.size())
            return out.data()[i];
        i -= out.size();
        return i < in.size() ? in.data()[i] : nullptr;
    };
    if (!ix->walked_ahead) {
        for (size_t i = 0; i < static_cast<size_t>(kLinesAhead); i++)
            if (_jpatchline *l = nth(i))
                prefetch_line_and_node(ix, l);
        ix->walked_ahead = true;
    } else if (_jpatchline *l = nth(kLinesAhead - 1)) {
        prefetch_line_and_node(ix, l);
    }
    // The box's own element, asked for when its lists were read, is in by
    // now: its neighbours, written when it is unlinked, load meanwhile.
    if (entry->node)
        prefetch_neighbours(entry->node);
}

// An entry kept only for the cords of a box not linked here goes with its
// last cord.
void forget_if_bare(jpatcher_index *ix, _jbox *b, jpatcher_index::BoxEntry *e)
{
    if (!e->node && e->lines.out.empty() && e->lines.in.empty())
        ix->boxes.erase(b);
}

// Takes the cord out of the lists of the boxes k names; false when either
// did not hold it, or an end k lacks was not missing when the cord was
// filed (it is filed elsewhere too).
bool unindex_line(jpatcher_index *ix, _jpatchline *l, const LineKey &k)
{
    uint8_t was_missing = 0;
    if (const uint8_t *m = ix->ends_missing.find(l)) {
        was_missing = *m;
        ix->ends_missing.erase(l);
    }
    bool filed = was_missing == missing_ends(k);
    if (k.src) {
        jpatcher_index::BoxEntry *b = ix->boxes.find(k.src);
        filed = b && b->lines.out.erase(l) && filed;
        if (b)
            forget_if_bare(ix, k.src, b);
    }
    if (k.dst) {
        jpatcher_index::BoxEntry *b = ix->boxes.find(k.dst);
        filed = b && b->lines.in.erase(l) && filed;
        if (b)
            forget_if_bare(ix, k.dst, b);
    }
    return filed;
}

// A linked cord whose ends changed without jpatcher_linerekey is filed
// under boxes it no longer names: a scan of the boxes' lists takes every
// trace of it out, so that no freed cord stays behind to be read. Linear
// in the patcher's size (a scan for each trace, allocating nothing); the
// cord layer reports its changes, so this is rare.
void scrub_line(jpatcher_index *ix, _jpatchline *l)
{
    for (;;) {
        _jbox *holder = nullptr;
        ix->boxes.for_each([&](_jbox *b, const jpatcher_index::BoxEntry &e) {
            if (!holder && (e.lines.out.contains(l) || e.lines.in.contains(l)))
                holder = b;
        });
        if (!holder)
            break;
        jpatcher_index::BoxEntry *e = ix->boxes.find(holder);
        while (e->lines.out.erase(l)) {
        }
        while (e->lines.in.erase(l)) {
        }
        forget_if_bare(ix, holder, e);
    }
}

// The first cord filed under the box of entry with the ends k, other than
// skip; null when there is none. Reads only the cords whose tag matches.
_jpatchline *find_line(const jpatcher_index::BoxEntry *entry, const LineKey &k,
                       const _jpatchline *skip = nullptr)
{
    if (!entry)
        return nullptr;
    const jpatcher_index::OutLines &out = entry->lines.out;
    const uint32_t tag = k.tag();
    const uint32_t *tags = out.tags();
    for (size_t i = 0; i < out.size(); i++) {
        _jpatchline *l = out.data()[i];
        if (tags[i] == tag && l != skip && key_of(l) == k)
            return l;
    }
    return nullptr;
}

// Puts a box's cords out in the order of the cord list. A walk of the
// whole list; only a renumbering that gives a cord the ends of another
// needs it.
void put_in_list_order(_linklist *lines, jpatcher_index::BoxEntry &entry)
{
    jpatcher_index::OutLines &out = entry.lines.out;
    kiv_patcher::FlatMap<_jpatchline *, uint32_t> tag_of;
    for (size_t i = 0; i < out.size(); i++)
        tag_of[out.data()[i]] = out.tags()[i];
    jpatcher_index::OutLines sorted;
    for (linklistelem *e = lines->tail; e; e = e->prev)
        if (auto *l = static_cast<_jpatchline *>(e->thing))
            if (const uint32_t *tag = tag_of.find(l)) {
                sorted.push_front(l, *tag);
                tag_of.erase(l);
            }
    // Filed but not listed cannot happen; kept rather than lost if it did.
    tag_of.for_each([&](_jpatchline *l, uint32_t tag) { sorted.push_front(l, tag); });
    out = std::move(sorted);
}

// Removes a linked element holding o in constant time.
void chuck_node(_linklist *list, linklistelem *e)
{
    if (list && e)
        linklist_chuckptr(list, e);
}

#ifndef NDEBUG
// Up to this many boxes and cords a patcher is checked on every change.
constexpr size_t kCheckedEveryChange = 256;

// Every index against a scan of the lists. A scan reads the whole patcher
// (and each cord's place at its outlet), so a debug build that scanned on
// every change loaded a patcher of thousands of cords in minutes: past
// kCheckedEveryChange it scans once in as many changes as the patcher has
// boxes and cords, a few scans for a whole load.
void check_indexes(_jpatcher *x)
{
    jpatcher_index *ix = x->p_index;
    if (!ix || x->p_freeinglists)
        return;
    static thread_local size_t changes = 0;
    const size_t size = ix->nboxes + ix->linenodes.size();
    if (size > kCheckedEveryChange && ++changes % size != 0)
        return;
    size_t boxes = 0;
    for (linklistelem *e = x->p_boxes->head; e; e = e->next) {
        if (!e->thing || e->marked)
            continue;
        auto *b = static_cast<_jbox *>(e->thing);
        boxes++;
        const jpatcher_index::BoxEntry *entry = ix->boxes.find(b);
        if (!entry || entry->node != e)
            bug("jpatcher: box index out of step");
        if (named(b->b_id)) {
            _jbox **id = ix->byid.find(b->b_id);
            if (!id || (*id)->b_id != b->b_id)
                bug("jpatcher: identifier index out of step");
        }
    }
    if (boxes != ix->nboxes)
        bug("jpatcher: box index holds unlinked boxes");
    if (!ix->positions_stale) {
        size_t i = ix->positions.size();
        bool same = i == boxes;
        for (linklistelem *e = x->p_boxes->head; same && e; e = e->next)
            if (e->thing && !e->marked)
                same = ix->positions[--i] == e->thing;
        if (!same)
            bug("jpatcher: box positions out of step");
    }
    ix->byid.for_each([ix](symbol *id, _jbox *b) {
        if (b->b_id != id || !ix->box_linked(b))
            bug("jpatcher: identifier index names a stale box");
    });
    size_t lines = 0;
    for (linklistelem *e = x->p_lines->head; e; e = e->next) {
        if (!e->thing || e->marked)
            continue;
        auto *l = static_cast<_jpatchline *>(e->thing);
        lines++;
        linklistelem **node = ix->linenodes.find(l);
        if (!node || *node != e)
            bug("jpatcher: cord index out of step");
        const LineKey k = key_of(l);
        const jpatcher_index::BoxEntry *src = k.src ? ix->boxes.find(k.src) : nullptr;
        const jpatcher_index::BoxEntry *dst = k.dst ? ix->boxes.find(k.dst) : nullptr;
        const size_t at = src ? src->lines.out.find(l) : 0;
        if (k.src && (!src || at == src->lines.out.size() || src->lines.out.tags()[at] != k.tag()))
            bug("jpatcher: cord ends index out of step");
        if (k.dst && (!dst || !dst->lines.in.contains(l)))
            bug("jpatcher: cord ends index out of step");
        const uint8_t *missing = ix->ends_missing.find(l);
        if ((missing ? *missing : 0) != missing_ends(k))
            bug("jpatcher: cord ends index out of step");
    }
    if (lines != ix->linenodes.size())
        bug("jpatcher: cord index holds unlinked cords");
}
#define CHECK_INDEXES(x) check_indexes(x)
#else
#define CHECK_INDEXES(x) ((void)0)
#endif

void refresh_positions(jpatcher_index *ix, _linklist *boxes)
{
    if (!ix->positions_stale)
        return;
    ix->positions.clear();
    // At most the list's elements: made at once rather than grown (see
    // index_reserve).
    ix->positions.reserve(static_cast<size_t>(std::max<atom_long>(boxes->count, 0)));
    for (linklistelem *e = boxes->tail; e; e = e->prev) {
        if (e->thing && !e->marked)
            ix->positions.push_back(static_cast<_jbox *>(e->thing));
    }
    ix->positions_stale = false;
}

bool usable(_jpatcher *x)
{
    return x && x->p_index && x->p_boxes && x->p_lines;
}

} // namespace

namespace kiv_patcher {

jpatcher_index::BoxVector take_box_snapshot(_jpatcher *x)
{
    jpatcher_index::BoxVector out;
    if (!usable(x))
        return out;
    jpatcher_index *ix = x->p_index;
    refresh_positions(ix, x->p_boxes);
    out.swap(ix->positions);
    ix->positions_stale = true;
    std::reverse(out.begin(), out.end());
    return out;
}

const jpatcher_index::BoxVector *box_positions(_jpatcher *x)
{
    if (!usable(x))
        return nullptr;
    refresh_positions(x->p_index, x->p_boxes);
    return &x->p_index->positions;
}

void give_back_box_snapshot(_jpatcher *x, jpatcher_index::BoxVector &&boxes)
{
    if (!usable(x) || x->p_index->positions.capacity() >= boxes.capacity())
        return;
    boxes.clear();
    x->p_index->positions.swap(boxes);
    x->p_index->positions_stale = true;
}

void free_listed(jpatcher_index *ix, _linklist *list, bool boxes)
{
    // Freeing an object of a large patcher misses on its record, its
    // extension store and its index slots, one after another. Those of the
    // objects next in the list start loading first, as a pipeline: the
    // element three ahead and the record two ahead (its words up to the
    // identifier), then, that record being in, the next one's store and
    // slots. Pointers are read only from listed elements and live records,
    // and the objects are freed exactly as before. A box's free then frees
    // its object and its text field, and each free looks up the entries a
    // store-less object keeps aside: those, and the two records, come in
    // with the next one's store.
    constexpr size_t kRecordSpan = offsetof(_jbox, b_textfield) + sizeof(object *);
    while (linklist_getsize(list) > 0) {
        linklistelem *n1 = list->head ? list->head->next : nullptr;
        if (linklistelem *n2 = n1 ? n1->next : nullptr) {
            kiv::prefetch(n2->next);
            if (const auto *rec = static_cast<const char *>(n2->thing)) {
                kiv::prefetch(rec);
                kiv::prefetch(rec + kRecordSpan / 2);
                kiv::prefetch(rec + kRecordSpan - 1);
            }
        }
        // A box freed by another one's free has an emptied element (see
        // jpatcher_unlinkbox): only a live record is read.
        if (n1 && !n1->marked && kiv::object_header_alive(n1->thing)) {
            kiv::obex_store_prefetch_record(object_obex_get(n1->thing));
            kiv::obex_prefetch_side_entries(static_cast<object *>(n1->thing));
            if (boxes && ix) {
                auto *b = static_cast<_jbox *>(n1->thing);
                ix->boxes.prefetch(b);
                if (maybe_named(b->b_id))
                    ix->byid.prefetch(b->b_id);
                for (object *inner : {b->b_firstin, b->b_textfield}) {
                    kiv::prefetch(inner);
                    kiv::obex_prefetch_side_entries(inner);
                }
            }
        }
        void *o = linklist_getindex(list, 0);
        linklist_chuckindex(list, 0);
        // The box's element is gone: an unlink from its own free must not
        // reach it.
        if (boxes && ix && o)
            if (jpatcher_index::BoxEntry *entry = ix->boxes.find(static_cast<_jbox *>(o));
                entry && entry->node) {
                entry->node = nullptr;
                ix->box_unlinks++;
            }
        if (o)
            object_free(o);
    }
}

} // namespace kiv_patcher

/* ------------------------------------------------------------ linking */

extern "C" void jpatcher_linkbox(_jpatcher *x, _jbox *b)
{
    if (!usable(x) || !b || x->p_freeinglists)
        return;
    jpatcher_index *ix = x->p_index;
    if (maybe_named(b->b_id))
        ix->byid.prefetch(b->b_id);
    if (ix->box_linked(b))
        return;
    if (linklist_insertindex(x->p_boxes, b, 0) < 0)
        return;
    ix->boxes[b].node = x->p_boxes->head;
    ix->nboxes++;
    // A scan from index 0 would find the newest box with an identifier.
    if (named(b->b_id))
        ix->byid[b->b_id] = b;
    if (named(b->b_varname))
        ix->byvarname.emplace(b->b_varname, b);
    if (b->b_background)
        ix->background.emplace(b, 1);
    if (!ix->positions_stale) {
        try {
            ix->positions.push_back(b);
        } catch (const std::bad_alloc &) {
            ix->positions_stale = true; // made again by a walk when asked for
        }
    }
    CHECK_INDEXES(x);
}

extern "C" void jpatcher_unlinkbox(_jpatcher *x, _jbox *b)
{
    // The teardown frees the listed boxes one by one and leaves the list
    // alone otherwise (the cord list is gone by then). A box freed by
    // another one's free is still listed: its element is emptied, so that
    // the teardown passes over it instead of freeing it a second time.
    if (x && b && x->p_freeinglists && x->p_index)
        if (jpatcher_index::BoxEntry *entry = x->p_index->boxes.find(b); entry && entry->node) {
            entry->node->thing = nullptr;
            entry->node = nullptr;
            x->p_index->box_unlinks++;
        }
    if (!usable(x) || !b)
        return;
    jpatcher_index *ix = x->p_index;
    ix->boxes.prefetch(b);
    if (maybe_named(b->b_id))
        ix->byid.prefetch(b->b_id);
    // The box's element of the list loads while the identifier goes.
    if (!x->p_freeinglists)
        if (const jpatcher_index::BoxEntry *entry = ix->boxes.find(b); entry && entry->node)
            kiv::prefetch(entry->node);
    if (maybe_named(b->b_id)) {
        _jbox **id = ix->byid.find(b->b_id);
        if (id && *id == b)
            ix->byid.erase(b->b_id);
    }
    if (x->p_lastobject && weakref_get(x->p_lastobject) == &b->b_ob) {
        weakref_free(x->p_lastobject);
        x->p_lastobject = nullptr;
    }
    if (x->p_freeinglists)
        return;
    jpatcher_index::BoxEntry *entry = ix->boxes.find(b);
    if (!entry || !entry->node)
        return;
    linklistelem *e = entry->node;
    // Cords still joining it stay filed under it until they go: they are
    // found by their ends, and the box's free finds and frees them.
    entry->node = nullptr;
    forget_if_bare(ix, b, entry);
    if (ix->walked == b)
        ix->walked = nullptr;
    ix->nboxes--;
    ix->box_unlinks++;
    ix->background.erase(b);
    if (maybe_named(b->b_varname)) {
        _jbox **v = ix->byvarname.find(b->b_varname);
        if (v && *v == b)
            ix->byvarname.erase(b->b_varname);
    }
    // A box freed between "begin" and "end" must not stay in the log.
    if (x->p_newobjlog)
        while (linklist_chuckobject(x->p_newobjlog, b) == 0) {
        }
    chuck_node(x->p_boxes, e);
    ix->positions_stale = true;
    CHECK_INDEXES(x);
}

extern "C" void jpatcher_movebox(_jpatcher *x, _jbox *b, atom_long index)
{
    if (!usable(x) || !b || x->p_freeinglists)
        return;
    jpatcher_index *ix = x->p_index;
    jpatcher_index::BoxEntry *entry = ix->boxes.find(b);
    if (!entry || !entry->node)
        return;
    chuck_node(x->p_boxes, entry->node);
    const atom_long count = linklist_getsize(x->p_boxes);
    index = std::clamp<atom_long>(index, 0, count);
    linklist_insertindex(x->p_boxes, b, index);
    linklistelem *e = x->p_boxes->head;
    for (atom_long i = 0; e && i < index; i++)
        e = e->next;
    entry->node = e;
    ix->positions_stale = true;
    CHECK_INDEXES(x);
}

extern "C" void jpatcher_linkline(_jpatcher *x, _jpatchline *l)
{
    if (!usable(x) || !l || x->p_freeinglists)
        return;
    jpatcher_index *ix = x->p_index;
    prefetch_line(ix, l, key_of(l));
    // The cord's own slot (a fresh address: a miss in a large patcher)
    // loads while its element is made; a cord found there after all (its
    // ends may have changed without a rekey) gives the element back.
    if (linklist_insertindex(x->p_lines, l, 0) < 0)
        return;
    linklistelem *e = x->p_lines->head;
    linklistelem *&node = ix->linenodes[l];
    if (node) {
        chuck_node(x->p_lines, e);
        return;
    }
    node = e;
    index_box_ends(ix, l);
    CHECK_INDEXES(x);
}

extern "C" void jpatcher_unlinkline(_jpatcher *x, _jpatchline *l)
{
    if (!usable(x) || !l)
        return;
    if (x->p_lastline && weakref_get(x->p_lastline) == &l->l_ob) {
        weakref_free(x->p_lastline);
        x->p_lastline = nullptr;
    }
    if (x->p_freeinglists)
        return;
    jpatcher_index *ix = x->p_index;
    const LineKey k = key_of(l);
    prefetch_line(ix, l, k);
    linklistelem **node = ix->linenodes.find(l);
    if (!node)
        return;
    linklistelem *e = *node;
    // The element and its neighbours are the last misses of an unlink: they
    // load while the indexes change.
    kiv::prefetch(e);
    prefetch_neighbours(e);
    ix->linenodes.erase(l);
    ix->line_unlinks++;
    if (!unindex_line(ix, l, k))
        scrub_line(ix, l);
    if (ix->walked && (ix->walked == k.src || ix->walked == k.dst))
        prefetch_next_lines(ix, ix->walked);
    chuck_node(x->p_lines, e);
    CHECK_INDEXES(x);
}

extern "C" void jpatcher_placelines(_jpatcher *x, long count, _jpatchline *const *lines,
                                    const atom_long *places)
{
    if (!usable(x) || count <= 0 || !lines || !places || x->p_freeinglists ||
        linklist_isiterating(x->p_lines))
        return;
    jpatcher_index *ix = x->p_index;
    struct Move {
        atom_long place;
        _jpatchline *line;
        linklistelem *node;
    };
    std::vector<Move> moves;
    moves.reserve(static_cast<size_t>(count));
    kiv_patcher::FlatMap<_jpatchline *, char> seen;
    for (long i = 0; i < count; i++) {
        linklistelem **node = lines[i] ? ix->linenodes.find(lines[i]) : nullptr;
        // A cord named twice moves once, to the place given first.
        if (!node || !*node || seen.find(lines[i]))
            continue;
        seen[lines[i]] = 1;
        moves.push_back(Move{std::max<atom_long>(places[i], 0), lines[i], *node});
    }
    if (moves.empty())
        return;
    // Taken out, then put back in order of place in one walk: each one's
    // place counts those put back before it, as if inserted one by one.
    // The elements are kept, so the cord index stays right.
    for (const Move &m : moves)
        linklist_removenode(x->p_lines, m.node);
    std::stable_sort(moves.begin(), moves.end(),
                     [](const Move &a, const Move &b) { return a.place < b.place; });
    linklistelem *e = x->p_lines->head;
    atom_long at = 0;
    for (const Move &m : moves) {
        while (e && at < m.place) {
            if (e->thing && !e->marked)
                at++;
            e = e->next;
        }
        linklist_insertnodeptr_nolock(x->p_lines, m.node, e);
        at++;
    }
    // Cords with the same ends are found in cord-list order.
    for (const Move &m : moves) {
        const LineKey k = key_of(m.line);
        jpatcher_index::BoxEntry *src = k.src ? ix->boxes.find(k.src) : nullptr;
        if (src && find_line(src, k, m.line))
            put_in_list_order(x->p_lines, *src);
    }
    CHECK_INDEXES(x);
}

extern "C" void jpatcher_linkview(_jpatcher *x, object *v)
{
    if (!x || !x->p_views || !v || x->p_freeinglists)
        return;
    if (linklist_objptr2index(x->p_views, v) < 0)
        linklist_append(x->p_views, v);
}

extern "C" void jpatcher_unlinkview(_jpatcher *x, object *v)
{
    if (!x || !x->p_views || !v || x->p_freeinglists)
        return;
    linklist_chuckobject(x->p_views, v);
}

namespace {

// Moves a box's entry in a name index from its old name to its new one;
// the old name's entry goes only while it still names this box.
void rekey(kiv_patcher::FlatMap<symbol *, _jbox *> &index, symbol *old, symbol *now, _jbox *b)
{
    if (maybe_named(old)) {
        _jbox **entry = index.find(old);
        if (entry && *entry == b)
            index.erase(old);
    }
    if (named(now))
        index[now] = b;
}

} // namespace

extern "C" void jpatcher_boxidchanged(_jpatcher *x, _jbox *b, symbol *old)
{
    if (!usable(x) || !b || x->p_freeinglists)
        return;
    jpatcher_index *ix = x->p_index;
    if (!ix->box_linked(b))
        return;
    rekey(ix->byid, old, b->b_id, b);
    CHECK_INDEXES(x);
}

extern "C" void jpatcher_boxvarnamechanged(_jpatcher *x, _jbox *b, symbol *old)
{
    if (!usable(x) || !b || x->p_freeinglists)
        return;
    jpatcher_index *ix = x->p_index;
    if (!ix->box_linked(b))
        return;
    rekey(ix->byvarname, old, b->b_varname, b);
}

extern "C" void jpatcher_boxbackgroundchanged(_jpatcher *x, _jbox *b)
{
    if (!usable(x) || !b || x->p_freeinglists)
        return;
    jpatcher_index *ix = x->p_index;
    if (!ix->box_linked(b))
        return;
    if (b->b_background)
        ix->background.emplace(b, 1);
    else
        ix->background.erase(b);
}

extern "C" atom_long jpatcher_getbgboxcount(_jpatcher *x)
{
    return usable(x) ? static_cast<atom_long>(x->p_index->background.size()) : 0;
}

extern "C" void jpatcher_linerekey(_jpatcher *x, _jpatchline *l, _jbox *oldbox1,
                                   atom_long oldoutlet, _jbox *oldbox2, atom_long oldinlet)
{
    if (!usable(x) || !l || x->p_freeinglists)
        return;
    jpatcher_index *ix = x->p_index;
    if (!ix->linenodes.count(l))
        return;
    if (!unindex_line(ix, l, LineKey{oldbox1, oldoutlet, oldbox2, oldinlet}))
        scrub_line(ix, l);
    // The box lists keep the cord's place only approximately (newest first
    // is what a renumbered cord had), except among cords with the same
    // ends: those are found in cord-list order, which only a walk of the
    // list tells.
    index_box_ends(ix, l);
    const LineKey k = key_of(l);
    if (k.src && find_line(ix->boxes.find(k.src), k, l))
        put_in_list_order(x->p_lines, *ix->boxes.find(k.src));
    CHECK_INDEXES(x);
}

/* ------------------------------------------------------------ lookups */

extern "C" _jbox *jpatcher_getboxfromid(_jpatcher *x, symbol *id)
{
    if (!usable(x) || !maybe_named(id))
        return nullptr;
    _jbox **found = x->p_index->byid.find(id);
    return found ? *found : nullptr;
}

extern "C" _jbox *jpatcher_getboxfromvarname(_jpatcher *x, symbol *varname)
{
    if (!usable(x) || !maybe_named(varname))
        return nullptr;
    _jbox **found = x->p_index->byvarname.find(varname);
    return found ? *found : nullptr;
}

namespace {

// The symbols "obj-N" already made, by N. Every patcher counts from 1, so
// the same few thousand names come back again and again; a symbol lives as
// long as the process, and this finds it without formatting the text and
// searching the symbol table (far larger, and out of cache, in a big
// patcher). Numbers past the bound are made as before.
constexpr atom_long kCachedIds = atom_long{1} << 18; // 2 MB of pointers at most
std::mutex s_ids_lock;
std::vector<symbol *> s_ids;

symbol *objid_symbol(atom_long n)
{
    const bool cached = n >= 0 && n < kCachedIds;
    if (cached) {
        std::lock_guard<std::mutex> hold(s_ids_lock);
        if (static_cast<size_t>(n) < s_ids.size() && s_ids[static_cast<size_t>(n)])
            return s_ids[static_cast<size_t>(n)];
    }
    char text[64];
    std::snprintf(text, sizeof text, "obj-%lld", static_cast<long long>(n));
    symbol *s = gensym(text);
    if (cached) {
        std::lock_guard<std::mutex> hold(s_ids_lock);
        try {
            if (static_cast<size_t>(n) >= s_ids.size())
                s_ids.resize(std::max(static_cast<size_t>(n) + 1, s_ids.size() * 2));
            s_ids[static_cast<size_t>(n)] = s;
        } catch (const std::bad_alloc &) {
            // Not remembered: found through the symbol table next time.
        }
    }
    return s;
}

} // namespace

extern "C" symbol *jpatcher_newobjid(_jpatcher *x)
{
    if (!usable(x))
        return nullptr;
    for (;;) {
        symbol *s = objid_symbol(x->p_nextboxnumber++);
        if (!jpatcher_getboxfromid(x, s))
            return s;
    }
}

extern "C" long jpatcher_findboxfromid(_jbox *b, symbol *id)
{
    return b && id && b->b_id == id;
}

extern "C" _jbox *jpatcher_boxfromatom(_jpatcher *x, const atom *a)
{
    if (!usable(x) || !a)
        return nullptr;
    if (a->type == A_SYM)
        return jpatcher_getboxfromid(x, a->value.sym);
    if (a->type == A_OBJ) {
        // Only a box linked here counts; anything else (a moniker, an
        // object of another patcher) is not dereferenced as a box.
        auto *b = reinterpret_cast<_jbox *>(a->value.obj);
        if (x->p_index->box_linked(b))
            return b;
        // The resolver answers a non-dictionary unchanged, and a moniker
        // may name the object a box shows: only a box linked here counts.
        b = reinterpret_cast<_jbox *>(jpatcher_objectformoniker(x, a->value.obj));
        return b && x->p_index->box_linked(b) ? b : nullptr;
    }
    return nullptr;
}

extern "C" _jbox *jpatcher_getnthobject(_jpatcher *x, atom_long index)
{
    if (!usable(x) || index < 0)
        return nullptr;
    const auto &v = *kiv_patcher::box_positions(x);
    return index < static_cast<atom_long>(v.size()) ? v[v.size() - 1 - static_cast<size_t>(index)]
                                                    : nullptr;
}

extern "C" atom_long jpatcher_getboxcount(_jpatcher *x)
{
    return usable(x) ? static_cast<atom_long>(x->p_index->nboxes) : 0;
}

extern "C" atom_long jpatcher_getlinecount(_jpatcher *x)
{
    return usable(x) ? static_cast<atom_long>(x->p_index->linenodes.size()) : 0;
}

namespace {

// The object whose ports a box shows: its contained object for a text box.
object *ports_of(const _jbox *b)
{
    return b->b_firstin ? b->b_firstin : const_cast<object *>(&b->b_ob);
}

// The object's first inlet or outlet record (a tiny object has none).
template <bool Inlets>
const void *first_port(const object *o)
{
    const kivclass *c = kiv::class_of(o);
    if (!c || c->tiny)
        return nullptr;
    return Inlets ? static_cast<const void *>(o->inlets) : static_cast<const void *>(o->outlets);
}

// The deeper stages of a moved box's cords: what updating one reads at its
// other end. An outgoing cord checks its inlet number (the destination's
// object and its inlet records); an incoming one checks its outlet number
// (the source's object and outlet records) and re-sorts the outlet, which
// reads the source's entry, its cords out and the boxes they go to, and
// the outlet's connections. Stage 3 is the first to read the cord's ends.
void prefetch_cord_end(const jpatcher_index *ix, const _jpatchline *l, int stage, bool out)
{
    const _jbox *end = out ? l->l_box2 : l->l_box1;
    if (!end)
        return;
    const auto *rec = reinterpret_cast<const char *>(end);
    switch (stage) {
    case 3:
        kiv::prefetch(rec + (out ? offsetof(_jbox, b_temp) : 0));
        kiv::prefetch(rec + offsetof(_jbox, b_firstin));
        if (!out) {
            kiv::prefetch(l->l_outlet);
            ix->boxes.prefetch(const_cast<_jbox *>(end));
        }
        return;
    case 4:
        kiv::prefetch(ports_of(end));
        if (!out) {
            if (const jpatcher_index::BoxEntry *e = ix->boxes.find(const_cast<_jbox *>(end)))
                kiv::prefetch(e);
            if (l->l_outlet)
                kiv::prefetch_record(static_cast<const outlet *>(l->l_outlet)->connections,
                                     offsetof(dll, next) + sizeof(dll *));
        }
        return;
    case 5:
        if (out)
            kiv::prefetch_record(first_port<true>(ports_of(end)),
                                 offsetof(inlet, next) + sizeof(inlet *));
        else
            kiv::prefetch(first_port<false>(ports_of(end)));
        // The re-sort walks the outlet's connections node by node: the
        // second node is asked for once the first is in.
        if (!out && l->l_outlet)
            if (const dll *first = static_cast<const outlet *>(l->l_outlet)->connections)
                kiv::prefetch_record(first->next, sizeof(dll));
        if (!out)
            if (const jpatcher_index::BoxEntry *e = ix->boxes.find(const_cast<_jbox *>(end)))
                for (size_t k = 0; k < e->lines.out.size() && k < static_cast<size_t>(kLinesAhead); k++)
                    kiv::prefetch_record(e->lines.out.data()[k],
                                         offsetof(_jpatchline, l_inlet) + sizeof(void *));
        return;
    case 6:
        if (out) {
            if (const auto *first = static_cast<const inlet *>(first_port<true>(ports_of(end))))
                kiv::prefetch(first->next);
        } else if (const jpatcher_index::BoxEntry *e =
                       ix->boxes.find(const_cast<_jbox *>(end))) {
            // The boxes the source's outlet goes to, where the sort reads
            // their positions and inlet records.
            for (size_t k = 0; k < e->lines.out.size() && k < static_cast<size_t>(kLinesAhead); k++) {
                const _jpatchline *sibling = e->lines.out.data()[k];
                kiv::prefetch(sibling->l_box2);
                kiv::prefetch(sibling->l_inlet);
                if (sibling->l_box2)
                    kiv::prefetch(reinterpret_cast<const char *>(sibling->l_box2) +
                                  offsetof(_jbox, b_firstin));
            }
        }
        return;
    default:
        return;
    }
}

} // namespace

void kiv_patcher::prefetch_box_ahead(_jpatcher *x, _jbox *b, int stage, bool linked)
{
    if (!usable(x) || !b || x->p_freeinglists)
        return;
    jpatcher_index *ix = x->p_index;
    if (stage == 0) {
        kiv::prefetch_record(b, offsetof(_jbox, b_obex) + sizeof(void *));
        kiv::prefetch(reinterpret_cast<const char *>(b) + offsetof(_jbox, b_firstin));
        kiv::prefetch(reinterpret_cast<const char *>(b) + offsetof(_jbox, b_temp));
        ix->boxes.prefetch(b);
        return;
    }
    // The slot holds where the entry lies; finding it reads nothing more.
    const jpatcher_index::BoxEntry *e = ix->boxes.find(b);
    if (stage == 1) {
        if (e)
            kiv::prefetch(e);
        if (linked) {
            // The rectangle is read and set through the attribute path
            // (the box's own attribute table first), and the box places
            // its ports again.
            if (b->b_obex)
                kiv::obex_store_prefetch_record(static_cast<const _hashtab *>(b->b_obex));
            kiv::prefetch(ports_of(b));
        }
        return;
    }
    // Only a linked box is read: the walk may have freed b meanwhile. Its
    // cords are then its entry's, each linked, and so are their ends.
    if (!e || !e->node)
        return;
    if (stage == 2) {
        if (!linked && b->b_obex)
            kiv::prefetch(b->b_obex);
        if (linked) {
            kiv::obex_store_prefetch_parts(static_cast<const _hashtab *>(b->b_obex));
            kiv::prefetch(first_port<true>(ports_of(b)));
            kiv::prefetch(first_port<false>(ports_of(b)));
        }
        // A moved box's cords both ways are updated (their ends, ports and
        // bends: the record up to its bends, on two or three lines; the plugged flag is read
        // only when a port number changed). Only a cord coming in is
        // re-ordered at its outlet, which reads the last order; a cord
        // going out reads that line (with the cord layer's side data) only
        // to tell the views.
        const bool views = x->p_views && x->p_views->head;
        const auto cords = [](auto &lines, bool order) {
            for (size_t k = 0; k < lines.size() && k < static_cast<size_t>(kLinesAhead); k++) {
                const _jpatchline *l = lines.data()[k];
                kiv::prefetch_record(l, offsetof(_jpatchline, l_midpoints) + sizeof(void *));
                const auto *rec = reinterpret_cast<const char *>(l);
                if (order)
                    kiv::prefetch(rec + offsetof(_jpatchline, l_lastorder));
            }
        };
        cords(e->lines.out, views);
        cords(e->lines.in, true);
        return;
    }
    const auto ends = [ix, stage](auto &lines, bool out) {
        for (size_t k = 0; k < lines.size() && k < static_cast<size_t>(kLinesAhead); k++)
            prefetch_cord_end(ix, lines.data()[k], stage, out);
    };
    ends(e->lines.out, true);
    ends(e->lines.in, false);
}

void kiv_patcher::prefetch_atom_box(_jpatcher *x, const atom *a, int stage)
{
    if (!usable(x) || !a || a->type != A_OBJ)
        return;
    auto *b = reinterpret_cast<_jbox *>(a->value.obj);
    if (stage == 0)
        x->p_index->boxes.prefetch(b);
    else if (const jpatcher_index::BoxEntry *e = x->p_index->boxes.find(b))
        kiv::prefetch(e);
}

void kiv_patcher::prefetch_boxes_ahead(_jpatcher *x, const std::vector<_jbox *> &boxes, size_t i,
                                       bool linked)
{
    for (int stage = 0; stage < kWalkStages; stage++) {
        const size_t ahead = i + static_cast<size_t>(kWalkStages - stage) * kWalkAheadStep;
        if (ahead < boxes.size())
            prefetch_box_ahead(x, boxes[ahead], stage, linked);
    }
}

static _jpatchline **box_lines(_jpatcher *x, _jbox *b, long *count, bool out)
{
    if (count)
        *count = 0;
    // While the patcher frees its cords its boxes' lists still name the
    // ones gone (they are forgotten all at once afterwards): a box asking
    // from a cord's free is told of none.
    if (!usable(x) || !b || x->p_freeinglists)
        return nullptr;
    jpatcher_index::BoxEntry *entry = x->p_index->boxes.find(b);
    if (!entry)
        return nullptr;
    const size_t size = out ? entry->lines.out.size() : entry->lines.in.size();
    if (count)
        *count = static_cast<long>(size);
    if (size == 0)
        return nullptr;
    // A box's cords are walked both ways, mostly because the box goes: the
    // first time its lists are read, both lists' cords, its element of the
    // box list and its identifier's slot (the two unlinked once the cords
    // are gone) start loading.
    if (x->p_index->walked != b && !x->p_index->moving) {
        prefetch_lines(x->p_index, entry->lines.out.data(),
                       static_cast<long>(entry->lines.out.size()));
        prefetch_lines(x->p_index, entry->lines.in.data(),
                       static_cast<long>(entry->lines.in.size()));
        if (entry->node) {
            kiv::prefetch(entry->node);
            if (maybe_named(b->b_id))
                x->p_index->byid.prefetch(b->b_id);
        }
        x->p_index->walked = b;
        x->p_index->walked_ahead = false;
    }
    return out ? entry->lines.out.data() : entry->lines.in.data();
}

extern "C" _jpatchline **jpatcher_getlinesout(_jpatcher *x, _jbox *b, long *count)
{
    return box_lines(x, b, count, true);
}

extern "C" _jpatchline **jpatcher_getlinesin(_jpatcher *x, _jbox *b, long *count)
{
    return box_lines(x, b, count, false);
}

std::vector<_jpatchline *> kiv_patcher::lines_at(_jpatcher *x, _jbox *b)
{
    std::vector<_jpatchline *> lines;
    long n = 0;
    if (_jpatchline **out = box_lines(x, b, &n, true))
        lines.assign(out, out + n);
    long m = 0;
    if (_jpatchline **in = box_lines(x, b, &m, false))
        for (long i = 0; i < m; i++)
            if (in[i] && in[i]->l_box1 != b) // from the box to itself: among the outgoing
                lines.push_back(in[i]);
    return lines;
}

extern "C" _jpatchline *jpatcher_getpatchline(_jpatcher *x, _jbox *src, long outlet, _jbox *dst,
                                              long inlet)
{
    if (!usable(x))
        return nullptr;
    const LineKey k{src, outlet, dst, inlet};
    if (src && !x->p_freeinglists)
        return find_line(x->p_index->boxes.find(src), k);
    // A cord pending at its source is filed under no box there: the first
    // of the list with those ends, found by a walk (no large patcher has
    // such cords). So is every cord while the patcher frees them: the list
    // holds only those not freed yet.
    for (linklistelem *e = x->p_lines->head; e; e = e->next) {
        auto *l = static_cast<_jpatchline *>(e->thing);
        if (l && !e->marked && key_of(l) == k)
            return l;
    }
    return nullptr;
}

extern "C" _jpatchline *jpatcher_getlastline(_jpatcher *x)
{
    return x && x->p_lastline ? reinterpret_cast<_jpatchline *>(weakref_get(x->p_lastline))
                              : nullptr;
}

extern "C" _jbox *jpatcher_getlastobject(_jpatcher *x)
{
    return x && x->p_lastobject ? reinterpret_cast<_jbox *>(weakref_get(x->p_lastobject))
                                : nullptr;
}

extern "C" void jpatcher_setlastobject(_jpatcher *x, _jbox *b)
{
    if (!x)
        return;
    weakref_free(x->p_lastobject);
    x->p_lastobject = b ? weakref_new(&b->b_ob) : nullptr;
}

/* --------------------------------------------------------------- cords */

extern "C" _jpatchline *jpatcher_doconnectobj(_jpatcher *x, _jbox *src, long outlet, _jbox *dst,
                                              long inlet)
{
    if (!usable(x) || !src || !dst)
        return nullptr;
    // The cord links itself into these while it is made: they load
    // together with the lookup of its ends.
    x->p_index->boxes.prefetch(src);
    x->p_index->boxes.prefetch(dst);
    if (jpatcher_getpatchline(x, src, outlet, dst, inlet))
        return nullptr;
    atom av[5];
    atom_setobj(av + 0, x);
    atom_setobj(av + 1, src);
    atom_setlong(av + 2, outlet);
    atom_setobj(av + 3, dst);
    atom_setlong(av + 4, inlet);
    // Looked up once: a patcher connects thousands of cords at a time.
    static symbol *const nobox = gensym("nobox");
    static symbol *const jpatchline = gensym("jpatchline");
    auto *l = static_cast<_jpatchline *>(object_new_typed(nobox, jpatchline, 5, av));
    if (!l)
        return nullptr;
    weakref_free(x->p_lastline);
    x->p_lastline = weakref_new(&l->l_ob);
    return l;
}

extern "C" long jpatcher_connectobj(_jpatcher *x, _jbox *src, long outlet, _jbox *dst,
                                    long inlet, long, long color, long hidden)
{
    _jpatchline *l = jpatcher_doconnectobj(x, src, outlet, dst, inlet);
    if (!l)
        return -1;
    // Through the cord's attributes: the cord layer owns the record.
    if (color) {
        _jrgba c;
        set_jrgba_from_boxcolor_index(color - 1, &c);
        const double v[4] = {c.red, c.green, c.blue, c.alpha};
        object_attr_setdouble_array(&l->l_ob, gensym("patchlinecolor"), 4, v);
    }
    if (hidden)
        object_attr_setchar(&l->l_ob, gensym("hidden"), 1);
    return 0;
}

namespace {

// A box argument of "connect": the object or an index of the box list.
// False when the atom has the wrong type; *b is null for a missing box.
bool connect_box(_jpatcher *x, const atom &a, _jbox **b)
{
    if (a.type == A_OBJ) {
        *b = jpatcher_boxfromatom(x, &a);
        return true;
    }
    if (a.type == A_LONG) {
        *b = jpatcher_getnthobject(x, a.value.integer);
        return true;
    }
    return false;
}

} // namespace

extern "C" long jpatcher_connect(_jpatcher *x, symbol *, long argc, atom *argv)
{
    if (!usable(x))
        return -1;
    _jbox *src = nullptr;
    _jbox *dst = nullptr;
    if (argc >= 4 && argv && argv[0].type == A_OBJ && argv[2].type == A_OBJ) {
        auto *from = reinterpret_cast<_jbox *>(argv[0].value.obj);
        auto *to = reinterpret_cast<_jbox *>(argv[2].value.obj);
        x->p_index->boxes.prefetch(from);
        x->p_index->boxes.prefetch(to);
    }
    if (argc < 4 || !argv || !connect_box(x, argv[0], &src) || argv[1].type != A_LONG ||
        !connect_box(x, argv[2], &dst) || argv[3].type != A_LONG ||
        (argc >= 5 && argv[4].type != A_LONG)) {
        object_error(&x->p_ob, "patcher: connect: invalid arguments");
        return -1;
    }
    const long outlet = static_cast<long>(argv[1].value.integer);
    const long inlet = static_cast<long>(argv[3].value.integer);
    // The cord layer reports outlets and inlets a box does not have; these
    // would fail without a word.
    if (!src || !dst) {
        object_error(&x->p_ob, "patcher: connect: no such box");
        return -1;
    }
    if (outlet < 0 || inlet < 0) {
        object_error(&x->p_ob, "patcher: connect: negative outlet or inlet");
        return -1;
    }
    if (argc == 4)
        return jpatcher_connectobj(x, src, outlet, dst, inlet, 0, 0, x->p_hiddencreation != 0);
    const atom_long color = argv[4].value.integer;
    if (color < 0)
        return jpatcher_connectobj(x, src, outlet, dst, inlet, 0, 0, 1);
    return jpatcher_connectobj(x, src, outlet, dst, inlet, 0, static_cast<long>(color), 0);
}

/* ------------------------------------------------------ temporary marks */

extern "C" void jpatcher_box_pushtemp(_jpatcher *x)
{
    if (x)
        x->p_tempmark = x->p_tempmark ? x->p_tempmark * 2 : 1;
}

extern "C" void jpatcher_box_poptemp(_jpatcher *x)
{
    if (x)
        x->p_tempmark /= 2;
}

extern "C" void jpatcher_box_cleartemp(_jpatcher *x)
{
    if (!usable(x) || !x->p_tempmark)
        return;
    const auto mark = static_cast<uint64_t>(x->p_tempmark);
    x->p_index->boxes.for_each([mark](_jbox *b, const jpatcher_index::BoxEntry &e) {
        if (e.node)
            b->b_temp &= ~mark;
    });
}

extern "C" void jpatcher_box_marktemp(_jpatcher *x, long count, atom *boxes)
{
    if (!usable(x))
        return;
    if (!x->p_tempmark) {
        bug("jpatcher_box_marktemp: not inside jpatcher_box_pushtemp!");
        return;
    }
    for (long i = 0; boxes && i < count; i++) {
        if (_jbox *b = jpatcher_boxfromatom(x, boxes + i))
            b->b_temp |= static_cast<uint64_t>(x->p_tempmark);
    }
}

extern "C" void jpatcher_box_settemp(_jpatcher *x, _jbox *b, long on)
{
    if (!x || !b || !x->p_tempmark)
        return;
    if (on)
        b->b_temp |= static_cast<uint64_t>(x->p_tempmark);
    else
        b->b_temp &= ~static_cast<uint64_t>(x->p_tempmark);
}

extern "C" uint64_t jpatcher_box_checktemp(_jpatcher *x, _jbox *b)
{
    if (!x || !b)
        return 0;
    return b->b_temp & static_cast<uint64_t>(x->p_tempmark);
}

extern "C" long jbox_cleartemp(_jbox *b, void *)
{
    auto *x = b ? reinterpret_cast<_jpatcher *>(b->b_patcher) : nullptr;
    if (x)
        b->b_temp &= ~static_cast<uint64_t>(x->p_tempmark);
    return 0;
}

extern "C" long jbox_counttemp(_jbox *b, long *counter)
{
    auto *x = b ? reinterpret_cast<_jpatcher *>(b->b_patcher) : nullptr;
    if (x && counter && (b->b_temp & static_cast<uint64_t>(x->p_tempmark)))
        ++*counter;
    return 0;
}

extern "C" void jpatcher_patchline_marktemp(_jpatcher *x, long count, atom *cords)
{
    if (!usable(x))
        return;
    for (long i = 0; cords && i < count; i++) {
        if (cords[i].type != A_OBJ || !cords[i].value.obj)
            continue;
        object *o = cords[i].value.obj;
        // A cord of this patcher stands for itself; anything else is
        // taken as a moniker.
        auto *l = reinterpret_cast<_jpatchline *>(o);
        if (!x->p_index->linenodes.count(l)) {
            o = jpatcher_objectformoniker(x, o);
            l = reinterpret_cast<_jpatchline *>(o);
            if (!o || !x->p_index->linenodes.count(l))
                continue;
        }
        l->l_temp = 1;
    }
}

extern "C" long jpatchline_cleartemp(_jpatchline *l, void *)
{
    if (l)
        l->l_temp = 0;
    return 0;
}

extern "C" long jpatchline_counttemp(_jpatchline *l, long *counter)
{
    if (l && counter && l->l_temp)
        ++*counter;
    return 0;
}

/* ------------------------------------------------------ new-object log */

extern "C" long jpatcher_beginlognewobjects(_jpatcher *x)
{
    if (x && !x->p_newobjlog) {
        x->p_newobjlog = linklist_new();
        linklist_flags(x->p_newobjlog, LINKLIST_FLAG_NOFREE);
    }
    return 0;
}

extern "C" long jpatcher_getnewobjects(_jpatcher *x, long *count, atom **boxes)
{
    if (!x || !count || !boxes || !x->p_newobjlog)
        return -1;
    const atom_long n = linklist_getsize(x->p_newobjlog);
    if (n <= 0)
        return -1;
    auto *av = static_cast<atom *>(sysmem_newptr(static_cast<long>(n * sizeof(atom))));
    if (!av)
        return -1;
    atom_long i = 0;
    for (linklistelem *e = x->p_newobjlog->head; e && i < n; e = e->next) {
        if (e->thing && !e->marked)
            atom_setobj(av + i++, e->thing);
    }
    *count = static_cast<long>(i);
    *boxes = av;
    return 0;
}

extern "C" long jpatcher_endlognewobjects(_jpatcher *x)
{
    if (x && x->p_newobjlog) {
        object_free(x->p_newobjlog);
        x->p_newobjlog = nullptr;
    }
    return 0;
}

extern "C" void jpatcher_appendnewobject(_jpatcher *x, _jbox *b)
{
    if (!x || !b || !x->p_newobjlog)
        return;
    void *last = nullptr;
    linklist_last(x->p_newobjlog, &last);
    if (last != b)
        linklist_append(x->p_newobjlog, b);
}

extern "C" long jpatcher_getnewobjectssize(_jpatcher *x)
{
    return x && x->p_newobjlog ? static_cast<long>(linklist_getsize(x->p_newobjlog)) : 0;
}

/* ------------------------------------------------ small cord and box queries */

extern "C" long jpatcher_findline(_jpatchline *l, atom *ends)
{
    if (!l || !ends)
        return 0;
    return atom_getobj(ends) == l->l_box1 && atom_getlong(ends + 1) == l->l_outletnum &&
           atom_getobj(ends + 2) == l->l_box2 && atom_getlong(ends + 3) == l->l_inletnum;
}

extern "C" long jpatcher_findpatchline(_jpatchline *l, atom *ends)
{
    // The test of jpatcher_getpatchline's walk: the same four ends.
    return jpatcher_findline(l, ends);
}

extern "C" long jpatcher_linefromobjects_cb(_jpatchline *l, atom *ends)
{
    if (!l || !ends || !l->l_box1 || !l->l_box2)
        return 0;
    return l->l_box1->b_firstin == atom_getobj(ends) &&
           l->l_box2->b_firstin == atom_getobj(ends + 1) &&
           l->l_outletnum == atom_getlong(ends + 2);
}

extern "C" long jpatcher_getsemiconnectedlines(_jpatcher *x, long count, atom *boxes,
                                               long *outcount, atom **out)
{
    if (!outcount || !out)
        return -1;
    *outcount = 0;
    *out = nullptr;
    if (!usable(x))
        return -1;
    // Mark the cords that touch the boxes, then answer them in list order.
    kiv_patcher::FlatMap<_jpatchline *, bool> touching;
    for (long i = 0; boxes && i < count; i++) {
        _jbox *b = jpatcher_boxfromatom(x, boxes + i);
        jpatcher_index::BoxEntry *found = b ? x->p_index->boxes.find(b) : nullptr;
        if (!found)
            continue;
        for (_jpatchline *l : found->lines.out)
            touching[l] = true;
        for (_jpatchline *l : found->lines.in)
            touching[l] = true;
    }
    if (touching.empty())
        return 0;
    auto *av = static_cast<atom *>(
        sysmem_newptr(static_cast<long>(touching.size() * sizeof(atom))));
    if (!av)
        return -1;
    long n = 0;
    for (linklistelem *e = x->p_lines->head; e; e = e->next) {
        auto *l = static_cast<_jpatchline *>(e->thing);
        if (l && !e->marked && touching.count(l))
            atom_setobj(av + n++, l);
    }
    *outcount = n;
    *out = av;
    return 0;
}

extern "C" long jpatcher_containedwithin(_jpatcher *x, symbol *classname, long nearest)
{
    // A broken chain of owners cannot loop for ever.
    constexpr int kMaxDepth = 4096;
    for (int depth = 0; x && depth < kMaxDepth; depth++) {
        if (!x->p_box)
            return 0;
        if (object_classname(&x->p_box->b_ob) == classname)
            return 1;
        if (nearest)
            return 0;
        object *up = x->p_box->b_patcher;
        x = jpatcher_is(up) ? reinterpret_cast<_jpatcher *>(up) : nullptr;
    }
    return 0;
}

extern "C" _jbox *jpatcher_getjboxfromobj(void *, object *o)
{
    object *box = nullptr;
    if (o && object_obex_lookup(o, gensym("#B"), &box) == KIV_ERR_NONE)
        return reinterpret_cast<_jbox *>(box);
    return nullptr;
}

extern "C" long jpatcher_countfgboxes(_jbox *b, long *counter)
{
    if (b && counter && !b->b_background)
        (*counter)++;
    return 0;
}

extern "C" long jpatcher_checkviewclass_cb(object *view, long *counter)
{
    if (view && counter && object_attr_getlong(view, gensym("viewownswindow")))
        (*counter)++;
    return 0;
}

extern "C" long jpatcher_countbgboxes(_jbox *b, long *counter)
{
    if (b && counter && b->b_background)
        (*counter)++;
    return 0;
}
