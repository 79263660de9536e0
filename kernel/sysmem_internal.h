// The parse arena: small blocks of one read carved from shared slabs.
// Not part of the external interface.
#pragma once

namespace kiv {

// While an ArenaScope lives on a thread, sysmem_newptr on that thread takes
// requests of at most kArenaRecordMax bytes from slabs the scope carves in
// order, instead of one system allocation each: a document read into
// hundreds of thousands of small records touches contiguous memory and
// leaves no swarm of freed chunks for the system allocator to consolidate.
//
// The blocks are ordinary blocks to everyone else: the same header (size at
// -16; the tag at -8 holds 'SLAB' in its low 32 bits and the block's
// offset in its slab, in 16-byte units, above them), freed one by one with
// sysmem_freeptr on any thread, and may outlive the scope by any time: a
// slab counts its live blocks and goes back to the system with its last.
// Under AddressSanitizer a freed block is poisoned, so a read of it is
// still reported as a use after free.
//
// Scopes nest (the inner one carves its own slabs). Use a scope only
// around work whose blocks belong together (one parse): a long-lived block
// made inside it keeps its whole slab alive.
// Makes the scope the thread's arena until destroyed, then gives back the
// unused rest of its last slab and restores the enclosing scope. Only on
// the stack, destroyed on the thread that made it.
class ArenaScope {
public:
    // A lasting scope is for work whose every block lives as long as the
    // process (start-up's classes and tables): there no block can hold a
    // slab longer than it lives anyway, so ArenaPause leaves it carving.
    enum Kind { passing, lasting };
    explicit ArenaScope(Kind kind = passing);
    ~ArenaScope();
    ArenaScope(const ArenaScope &) = delete;
    ArenaScope &operator=(const ArenaScope &) = delete;

    // The carving state; sysmem.cpp's alone.
    struct State {
        char *slab;        // the slab being carved, or null
        char *position;    // its first free byte
        char *end;
        long carved;       // blocks carved from the slab
        State *previous;   // the enclosing scope's state
        char *ahead;       // the slab is read ahead of position up to here
        bool lasting;      // pauses leave it carving
    };

private:
    State state_;
};

// Suspends the thread's arena while it lives: blocks made meanwhile are
// ordinary system blocks. For whatever work inside a scope makes a block
// that outlives the scope's records (a cache an object keeps, a lock made
// on first use, a registry entry): carved, such a block would keep its
// whole slab alive for as long as it lives. A scope made inside a pause
// carves as usual; inside a lasting scope a pause changes nothing. Only on
// the stack, destroyed on the thread that made it, before the enclosing
// scope.
class ArenaPause {
public:
    ArenaPause();
    ~ArenaPause();
    ArenaPause(const ArenaPause &) = delete;
    ArenaPause &operator=(const ArenaPause &) = delete;

private:
    ArenaScope::State *suspended_;
};

// While a FreeBatch lives on a thread, the slab blocks freed on that
// thread are counted there and taken from their slab's live count once for
// each run of blocks of one slab, instead of by one locked step each. A
// locked step waits for every store before it, so freeing a large cold
// tree block by block paid each block's cache miss in turn. The counts
// still held go to their slabs when the outermost batch of the thread ends:
// until then a slab whose every block was freed stays allocated. Batches
// nest. Only on the stack, destroyed on the thread that made it; for work
// that frees many blocks and ends soon (freeing one tree).
class FreeBatch {
public:
    FreeBatch();
    ~FreeBatch();
    FreeBatch(const FreeBatch &) = delete;
    FreeBatch &operator=(const FreeBatch &) = delete;
};

// The number of slabs taken from the system and not yet given back, on all
// threads: a slab that stays after everything carved from it should have
// been freed is held by a block that outlived its work. For tests and
// diagnostics; any thread.
long arena_slab_count();

// Bytes a slab holds. 64 KB stays below the system allocator's threshold
// for mapping blocks of their own, so slabs are reused from the heap.
constexpr long kArenaSlabBytes = 64 * 1024;
// The largest request served from a slab: bigger ones (text buffers, large
// arrays) are rare and would waste the rest of a slab.
constexpr long kArenaRecordMax = 1024;

// A block for one of the kernel's own records (an object, a list element,
// a store's block): sysmem_freeptr frees it, sysmem_ptrsize and
// sysmem_resizeptr take it, on any thread, but a small one carries no
// header before it (see sysmem.cpp), so nothing may read one there. Blocks
// handed to callers as sysmem_newptr's keep theirs. Inside a passing
// ArenaScope it is carved as sysmem_newptr's blocks are (a lasting one's
// records live for ever and stay headerless); under AddressSanitizer see
// RecordSlabsForTests.
void *record_new(long size);
void *record_newclear(long size);
// Whether p is such a headerless record.
bool is_record(const void *p);

// Under AddressSanitizer records are ordinary blocks (its leak checker
// sees a leaked block but not a leaked slot of a slab), except on a thread
// while one of these lives: for the tests of the slabs themselves. Other
// builds always use the slabs. Only on the stack.
class RecordSlabsForTests {
public:
    RecordSlabsForTests();
    ~RecordSlabsForTests();
    RecordSlabsForTests(const RecordSlabsForTests &) = delete;
    RecordSlabsForTests &operator=(const RecordSlabsForTests &) = delete;
};

// Where the system offers huge pages (its setting "always" or "madvise"),
// a lasting scope's slabs, and the record slabs wanted while one is open,
// are pieces of batches of one huge page, aligned to it and marked for
// huge pages; the rest of such a batch serves later records. Elsewhere, or
// once the system refuses, records come from the system allocator and
// lasting slabs are ordinary ones.
bool huge_pages_offered();
// A region of bytes (a multiple of 2 MB) aligned to 2 MB and marked for
// huge pages, mapped for the rest of the process; null where huge pages
// are not offered or the system refuses them.
void *huge_region_new(long bytes);

// While one lives, on any thread, huge pages count as not offered: for the
// tests of the other path. Only on the stack.
class HugePagesRefusedForTests {
public:
    HugePagesRefusedForTests();
    ~HugePagesRefusedForTests();
    HugePagesRefusedForTests(const HugePagesRefusedForTests &) = delete;
    HugePagesRefusedForTests &operator=(const HugePagesRefusedForTests &) = delete;
};

} // namespace kiv
