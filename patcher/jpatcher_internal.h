/*
 * What the patcher's source files share and nobody else uses: the private
 * indexes beside the box and cord lists. C++ only.
 */
#ifndef KIV_PATCHER_JPATCHER_INTERNAL_H
#define KIV_PATCHER_JPATCHER_INTERNAL_H

#include <vector>

#include "kernel/weakref.h"
#include "patcher/flatindex.h"
#include "patcher/jpatcher.h"

struct jpatcher_index {
    struct LineKey {
        _jbox *src;
        atom_long outlet;
        _jbox *dst;
        atom_long inlet;
        bool operator==(const LineKey &o) const
        {
            return src == o.src && outlet == o.outlet && dst == o.dst && inlet == o.inlet;
        }
        // A cord's outlet, destination and inlet in 32 bits: filed beside
        // the cord under its source box, so that a search for a cord by its
        // ends reads only the cords whose tag matches (nearly always the
        // one sought), not every cord of the box.
        uint32_t tag() const
        {
            using kiv_patcher::mix_bits;
            uint64_t h = mix_bits(static_cast<uint64_t>(outlet));
            h = mix_bits(h ^ reinterpret_cast<uintptr_t>(dst));
            return static_cast<uint32_t>(mix_bits(h ^ static_cast<uint64_t>(inlet)) >> 32);
        }
    };
    // A box's cords out, newest first (what jpatcher_getlinesout answers),
    // each with the tag of its other ends: a cord is found by its ends
    // under its source box, so linking, finding and unlinking one visits
    // the entries of its two boxes and its element's slot, nothing else.
    // Most boxes have one or two cords each way: those stay inline.
    using OutLines = kiv_patcher::TaggedFrontList<_jpatchline *, 2>;
    using BoxLineList = kiv_patcher::FrontList<_jpatchline *, 2>;
    struct BoxLines {
        OutLines out;
        BoxLineList in;
    };

    // A box's element of the box list and its cords, in one line of
    // memory: linking a cord, and naming its boxes by object, visit each
    // box once. An entry without element holds the cords of a box not (or
    // no longer) linked here.
    struct alignas(64) BoxEntry {
        linklistelem *node = nullptr;
        BoxLines lines;
    };
    static_assert(sizeof(BoxEntry) == 64, "a box's entry fills one cache line");

    // Every linked cord's element of the cord list. Also what tells whether
    // a cord is linked here without reading it: a walk of a snapshot of the
    // cords asks that of cords an earlier call may have freed.
    kiv_patcher::FlatMap<_jpatchline *, linklistelem *> linenodes;
    // Cords filed with an end missing (pending there), with the ends they
    // lacked (kSourceMissing, kDestinationMissing): an end missing when a
    // cord is unlinked proves nothing about where it was filed unless it
    // was missing then too. Empty in a patcher whose cords have both ends.
    static constexpr uint8_t kSourceMissing = 1, kDestinationMissing = 2;
    kiv_patcher::FlatMap<_jpatchline *, uint8_t> ends_missing;
    kiv_patcher::FlatMap<symbol *, _jbox *> byid;
    kiv_patcher::FlatMap<symbol *, _jbox *> byvarname;
    // The linked boxes that were background boxes when linked or when
    // their flag last changed: the background group's size without a walk
    // of the list, kept as boxes come and go. Empty in most patchers.
    kiv_patcher::FlatMap<_jbox *, char> background;
    // The entries lie in the order the boxes were linked, beside a table a
    // quarter of the size of one holding them: the box layer makes,
    // connects and frees boxes mostly in that order, and most cords join
    // boxes made about the same time, so that in a large patcher the
    // entries are read mostly in order and only the small table at random.
    kiv_patcher::PackedMap<_jbox *, BoxEntry> boxes;
    size_t nboxes = 0; // entries with an element: the boxes linked
    // Boxes that ever left the index (unlinked, or forgotten with it): a
    // walk of a snapshot of the boxes that sees this unchanged knows every
    // box of it is still linked, without a lookup per box.
    size_t box_unlinks = 0;
    // Cords that ever left the index, as box_unlinks for boxes: a walk of
    // a box's cords that sees this unchanged knows each is still linked.
    size_t line_unlinks = 0;

    bool box_linked(_jbox *b) const
    {
        const BoxEntry *e = boxes.find(b);
        return e && e->node;
    }
    // The boxes in reverse list order (oldest first), valid when
    // !positions_stale: a box linked at index 0 goes at the back, so that
    // a patcher whose boxes are only ever added keeps this without a walk
    // of the list (in a large patcher, a miss per element). In pooled
    // storage, as it grows to the size of the patcher (see
    // kiv_patcher::kPooledBlockBytes).
    using BoxVector = std::vector<_jbox *, kiv_patcher::PoolAllocator<_jbox *>>;
    BoxVector positions;
    bool positions_stale = false; // a new index has an empty list
    // The box whose cords were last asked for: the box layer frees a box's
    // cords one after another, so an unlink of one of them starts loading
    // what the next one needs. A hint only: never read through.
    _jbox *walked = nullptr;
    // Whether the slots of the walked box's first cords were all asked for.
    bool walked_ahead = false;
    // Set while "moveboxes" walks its boxes: a move reads a box's cords
    // but unlinks nothing, so the slots, elements and names a removal
    // needs are not asked for as the cords are listed (in a large patcher
    // a dozen lines per moved box that would only hold up the ones the
    // move reads, which the walk asks for itself).
    bool moving = false;
};

namespace kiv_patcher {

// What the collectives' stand-in xpcoll_unfreezedevice answers with, for
// tests (null: it refuses).
using UnfreezeDevice = long (*)(object *collective, object *patcher, object *project);
void set_unfreezedevice(UnfreezeDevice fn);

/* Starts loading what a walk over boxes reads of b a few boxes ahead, in
 * stages, each needing what the one before it asked for: 0, farthest ahead,
 * the box's record and its slot of the index; 1, its entry, attribute
 * store and object; 2, its cords both ways and its first ports; 3 to 6,
 * what updating each cord reads at its other end, a step further down each
 * chain at each stage: that box, its object and port records, and for an
 * incoming cord the outlet, the source's entry and cords, and the boxes
 * those go to (the outlet's re-sort reads them all). With each box at
 * stage s when the walk is (kWalkStages - s) * kWalkAheadStep boxes
 * before it, the chain of misses of one box overlaps those of the next
 * few, rather than each miss waiting for the one before: in a large
 * patcher every one of them is a trip to memory. Reads only what an
 * earlier stage brought in, and nothing of a box not linked unless the
 * caller knows it is (linked: no box has left x since the walk's boxes
 * were looked up); otherwise b may be a box the walk has freed. Changes
 * nothing. Main thread. */
constexpr size_t kWalkAheadStep = 3;
constexpr int kWalkStages = 7;
void prefetch_box_ahead(_jpatcher *x, _jbox *b, int stage, bool linked);
/* Every stage for a walk over boxes now at i. */
void prefetch_boxes_ahead(_jpatcher *x, const std::vector<_jbox *> &boxes, size_t i, bool linked);

/* Starts loading what looking up the box an atom names reads: at stage 0
 * its slot of the index, at stage 1 (once the slot is in) its entry. Only
 * a box atom is looked ahead; the atom's object is not read. Main thread. */
void prefetch_atom_box(_jpatcher *x, const atom *a, int stage);

/* jpatcher_offsetlines with the other moved boxes told by together(arg,
 * box): asked only of a cord from b that has a block of bends, before
 * anything is sent. Main thread. */
void offset_lines_with(_jpatcher *x, _jbox *b, double dx, double dy,
                       bool (*together)(void *arg, _jbox *to), void *arg);

/* Makes and frees the indexes of a patcher. */
jpatcher_index *index_new();
void index_free(jpatcher_index *ix);
/* Forgets every entry (the lists are being torn down). */
void index_clear(jpatcher_index *ix);
/* Forgets every cord (the cord list has been torn down). */
void index_clear_lines(jpatcher_index *ix);
/* Makes room for this many more boxes and cords, so that a patcher built
 * from a dictionary does not regrow its tables on the way. May throw
 * std::bad_alloc. */
void index_reserve(jpatcher_index *ix, size_t boxes, size_t lines);

/* The boxes of x in list order (newest first), copied: a walk that calls
 * out to the boxes goes over this copy, so that a callback that links or
 * unlinks boxes cannot pull an element from under it. Main thread. */
std::vector<_jbox *> boxes_of(_jpatcher *x);

/* The boxes of x in list order (newest first), in the storage of the
 * positional vector, which is left empty and stale: a patcher takes this
 * snapshot of all its boxes as it goes, and a fresh block of that size
 * would make the allocator sweep every small block freed so far (in a
 * large patcher, all cold). Empty when x has no index. May throw
 * std::bad_alloc (as a copy would). Main thread. */
jpatcher_index::BoxVector take_box_snapshot(_jpatcher *x);
/* The linked boxes of x in reverse list order (oldest first), made again
 * by a walk of the list if a change left them stale; null when x has no
 * index. Valid until the next box is linked or unlinked: a reader that
 * calls out to boxes walks a copy. Main thread. */
const jpatcher_index::BoxVector *box_positions(_jpatcher *x);
/* Gives the storage of a snapshot back to the positional vector of x,
 * unless x has no index any more or the vector has storage of its own
 * again. The entries are dropped. Main thread. */
void give_back_box_snapshot(_jpatcher *x, jpatcher_index::BoxVector &&boxes);

/* Frees the objects of the patcher's cord list (boxes false) or box list
 * (boxes true) one by one from the head, unlinking each element before its
 * object goes; the teardown of jpatcher_free (p_freeinglists set). ix may
 * be null. Main thread. */
void free_listed(jpatcher_index *ix, _linklist *list, bool boxes);

/* The empty symbol. */
symbol *empty();

/* Subpatcher i of an object (its "subpatcher" answer with arg), or null
 * when it has none there or no "subpatcher" method. */
object *subpatcher_of(object *o, long i, void *arg);

/* Watches a patcher through a round of calls out to its boxes: one of them
 * may free it (an object disposing of its own patcher at load or close, a
 * walk's function freeing the box that holds it in an outer patcher), and
 * from then on nothing of it may be read. Main thread. */
class PatcherWatch : public kiv::WeakWatch {
public:
    explicit PatcherWatch(_jpatcher *x) : WeakWatch(&x->p_ob) {}
};

/* The objects of a list in order, copied: a receiver told while a walk
 * goes over the copy may link or unlink. Empty for a null list. May throw
 * std::bad_alloc. */
std::vector<object *> snapshot(_linklist *list);

/* Sends every view of the patcher that understands it a message without
 * arguments. A view closed by an earlier view's reaction is not told. Main
 * thread. */
void tell_views(_jpatcher *x, const char *message);

/* Declares the attributes and document messages of the class. */
void declare_class(kivclass *c);
/* The message table (jpatcher_messages.cpp), in the class set-up's order:
 * the two documented messages, then the sticky "undocumented" mark is
 * started, every other message added (a selector the class already has
 * keeps its handler), and the mark stopped. Main thread, once. */
void declare_unmarked_messages(kivclass *c);
void begin_undocumented(kivclass *c);
void declare_messages(kivclass *c);
void end_undocumented(kivclass *c);
/* Showing, window and document messages (jpatcher_show.cpp), the older
 * message text (jpatcher_oldtext.cpp) and the saved workspace
 * (jpatcher_workspace.cpp). */
void declare_show_messages(kivclass *c);
void declare_oldtext_messages(kivclass *c);
void declare_workspace_messages(kivclass *c);
/* Arrangement, removal, replacing and editing rights (jpatcher_arrange.cpp)
 * and scripting (jpatcher_script.cpp). */
void declare_arrange_messages(kivclass *c);
void declare_editing_rights(kivclass *c);
void declare_script_message(kivclass *c);
/* The walker and accessor messages (jpatcher_access.cpp). */
void declare_accessors(kivclass *c);
/* "addpvar", "deletepvar" and "setrock" (jpatcher_pvar.cpp). */
void declare_pvar_messages(kivclass *c);
/* On the main thread answers true. Elsewhere re-sends the message to x on
 * the main thread later (with a copy of the atoms; dropped when x is freed
 * first) and answers false: the caller returns at once. */
bool main_thread_or_resend(_jpatcher *x, symbol *s, long ac, atom *av);

/* The patcher's clients hear "aftersnapshotrestore", then each box still
 * linked runs jpatcher_aftersnapshotrestorefun. False when a client or box
 * freed the patcher on the way. Main thread. */
bool after_snapshot_restore(_jpatcher *x);
/* Adds to the patcher object the messages its snapshot list sends it
 * ("cansnapshot", "snapshotname", "createsnapshotpayload",
 * "applysnapshotpayload", "getsearchdata"; jpatcher_devices.cpp). */
void add_snapshot_messages(_jpatcher *x);
/* "gethub", "isinquil" and the other device, project, prototype and
 * attribute-definer messages (jpatcher_devices.cpp). */
void declare_device_messages(kivclass *c);

/* The redraw queue element of a patcher: made with the patcher (main
 * thread), freed with it. */
void redraw_queue_new(_jpatcher *x);
void redraw_queue_free(_jpatcher *x);
/* The notification messages of the class ("patchernotify", and
 * "freelinesconnectedto" from the kernel). */
void declare_notifications(kivclass *c);
/* The box-set queries the views ask by message ("hittest", "boxspan",
 * "getneighbors", "baglines", "restorelines", "findconnected"). */
void declare_queries(kivclass *c);
/* The drag-and-drop messages and the drop actions. */
void declare_drag(kivclass *c);

/* The "clean" message. */
method clean_method();
/* Frees what the document parts of a patcher hold (lists of dependencies
 * and toolbar changes, snippet information, its global name). */
void document_free(_jpatcher *x);
/* The patcher's own box maker and box writer (hook defaults). */
object *default_newbox(object *patcher, symbol *ns, symbol *classname, object *boxdict);
long default_box_appendtodictionary(object *box, object *dict);

} // namespace kiv_patcher

#endif
