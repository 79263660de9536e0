// A* search over grid cells, for cords that lay themselves out around
// boxes.
#include "box/astar.h"

#include <chrono>
#include <cstdlib>
#include <queue>
#include <unordered_map>
#include <vector>

#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

// Searches an unbounded grid from a start cell to a goal cell and hands back the cells between
// them. A caller makes a search, runs astar_process, reads the result with astar_getpath, and
// frees the search, which releases its nodes too. Nodes go from the heap into the closed table,
// and parent links from the goal back to the start hold the path. The heap, the open table and the
// live sequences describe the same open set, so push and pop update them together.
kivclass *s_astar = nullptr;
kivclass *s_node = nullptr;

struct Entry {
    // A copy of the node's total, so rewriting n_f on a reopened node cannot disturb the heap's
    // order.
    atom_long f;
    uint64_t seq; // insertion counter: among equal totals the newest wins
    _astarnode *node;
};

struct Later {
    // priority_queue serves the greatest element, so true here means a is served after b. With
    // totals 40 and 40 and sequences 3 and 7, sequence 7 comes out first.
    bool operator()(const Entry &a, const Entry &b) const
    {
        if (a.f != b.f)
            return a.f > b.f;
        return a.seq < b.seq;
    }
};

// The open set: a heap whose entries go stale when their node is reopened
// with a better cost; the table holds each open node's live sequence.
struct Open {
    std::priority_queue<Entry, std::vector<Entry>, Later> heap;
    uint64_t counter = 0;
};

using Table = std::unordered_map<uint64_t, _astarnode *>;
using Live = std::unordered_map<_astarnode *, uint64_t>;

// Every node the search made, freed with it; and each open node's live
// heap entry.
struct Book {
    std::vector<_astarnode *> all;
    Live live;
};

std::unordered_map<_astar *, Book> &books()
{
    // Allocated once and not destroyed at exit, so it stays usable while other statics are torn
    // down.
    static auto *m = new std::unordered_map<_astar *, Book>;
    return *m;
}

uint64_t key(atom_long x, atom_long y)
{
    // The casts to 32 bits come before widening, so a negative x cannot spill its sign into the y
    // half: x -1, y 2 gives 0x00000002FFFFFFFF.
    return (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) |
           static_cast<uint64_t>(static_cast<uint32_t>(x));
}

Open &open_of(_astar *x)
{
    return *static_cast<Open *>(x->a_open);
}

Table &opentable(_astar *x)
{
    return *static_cast<Table *>(x->a_opentable);
}

Table &closedtable(_astar *x)
{
    return *static_cast<Table *>(x->a_closedtable);
}

_astarnode *node_new(_astar *x)
{
    astarnode_initclass();
    auto *n = reinterpret_cast<_astarnode *>(object_alloc(s_node));
    if (n)
        books()[x].all.push_back(n);
    return n;
}

void push(_astar *x, _astarnode *n)
{
    Open &o = open_of(x);
    const uint64_t seq = ++o.counter;
    // Overwriting the sequence is what makes an earlier heap entry of the same node stale.
    books()[x].live[n] = seq;
    o.heap.push({n->n_f, seq, n});
    opentable(x)[key(n->n_x, n->n_y)] = n;
}

// The first live open node, taken out of the open set; null when none.
_astarnode *pop(_astar *x)
{
    Open &o = open_of(x);
    Live &live = books()[x].live;
    while (!o.heap.empty()) {
        const Entry e = o.heap.top();
        o.heap.pop();
        auto it = live.find(e.node);
        // Skips entries of nodes already taken out, and older entries of nodes pushed again since.
        if (it == live.end() || it->second != e.seq)
            continue;
        live.erase(it);
        opentable(x).erase(key(e.node->n_x, e.node->n_y));
        return e.node;
    }
    return nullptr;
}

constexpr atom_long kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr atom_long kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

using MoveFn = long (*)(_astar *, _astarnode *, atom_long, atom_long, atom_long);
using GuessFn = long (*)(_astar *, atom_long, atom_long);

// Drops the direction so that the default cost fits the five-argument form an owner's method has.
long default_move(_astar *x, _astarnode *n, atom_long cx, atom_long cy, atom_long)
{
    return astar_movementcost(x, n, cx, cy);
}

} // namespace

extern "C" {

long astarnode_initclass(void)
{
    if (s_node)
        return 0;
    kivclass *c = class_new("astarnode", nullptr, nullptr, sizeof(_astarnode), nullptr, 0);
    if (!c)
        return -1;
    class_register(gensym("nobox"), c);
    s_node = c;
    return 0;
}

long astar_initclass(void)
{
    if (s_astar)
        return 0;
    kivclass *c = class_new("astar", nullptr, kiv::as_method(astar_free), sizeof(_astar), nullptr,
                            0);
    if (!c)
        return -1;
    class_register(gensym("nobox"), c);
    s_astar = c;
    return astarnode_initclass();
}

_astar *astar_new(object *owner, atom_long budget)
{
    if (astar_initclass() != 0)
        return nullptr;
    auto *x = reinterpret_cast<_astar *>(object_alloc(s_astar));
    if (!x)
        return nullptr;
    x->a_owner = owner;
    x->a_budget = budget;
    x->a_open = new Open;
    x->a_opentable = new Table;
    x->a_closedtable = new Table;
    books()[x];
    return x;
}

void astar_free(_astar *x)
{
    auto found = books().find(x);
    if (found != books().end()) {
        // The nodes are freed through the book, so this has to come before the book is erased.
        for (_astarnode *n : found->second.all)
            object_free(n);
        books().erase(found);
    }
    delete static_cast<Open *>(x->a_open);
    delete static_cast<Table *>(x->a_opentable);
    delete static_cast<Table *>(x->a_closedtable);
    x->a_open = x->a_opentable = x->a_closedtable = nullptr;
}

long astar_movementcost(_astar *, _astarnode *n, atom_long cx, atom_long cy)
{
    const int32_t a = std::abs(static_cast<int32_t>(n->n_x - cx));
    const int32_t b = std::abs(static_cast<int32_t>(n->n_y - cy));
    // Equal offsets count as a diagonal: (1,1) costs 14, (1,0) costs 10, and (2,1) would cost 30.
    return a == b ? 14 * a : 10 * (a + b);
}

long astar_heuristiccost(_astar *x, atom_long cx, atom_long cy)
{
    return 10 * (std::abs(static_cast<int32_t>(cx - x->a_goalx)) +
                 std::abs(static_cast<int32_t>(cy - x->a_goaly)));
}

long astar_process(_astar *x, atom_long startx, atom_long starty, atom_long goalx,
                   atom_long goaly)
{
    if (!x || !x->a_open)
        return -1;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(x->a_budget);
    MoveFn move = default_move;
    GuessFn guess = astar_heuristiccost;
    if (x->a_owner) {
        // Looked up once per search; the method found must accept the MoveFn arguments, direction
        // included.
        if (method m = zgetfn(x->a_owner, gensym("movementcost")))
            move = kiv::fn_cast<MoveFn>(m);
        if (method m = zgetfn(x->a_owner, gensym("heuristiccost")))
            guess = kiv::fn_cast<GuessFn>(m);
    }
    // The goal must be stored before the loop, as the default estimate and astar_getpath read it
    // from the search.
    x->a_startx = startx;
    x->a_starty = starty;
    x->a_goalx = goalx;
    x->a_goaly = goaly;
    _astarnode *start = node_new(x);
    if (!start)
        return -1;
    start->n_x = startx;
    start->n_y = starty;
    push(x, start);
    // With the default costs from (0,0) to (2,1), cell (1,1) has cost 14 and estimate 10, total
    // 24, the lowest of the neighbours. It is taken next, the free step into the goal gives total
    // 14, and the goal follows.
    for (;;) {
        _astarnode *n = pop(x);
        if (!n)
            return -1;
        // Tested before closing, so a goal taken out too late stays out of the closed table and
        // astar_getpath reports no path.
        if (clock::now() > deadline)
            return -1;
        closedtable(x)[key(n->n_x, n->n_y)] = n;
        if (n->n_x == goalx && n->n_y == goaly)
            return 0;
        for (int d = 0; d < 8; d++) {
            // Even directions are the diagonals.
            if (x->a_orthogonal && d % 2 == 0)
                continue;
            const atom_long cx = n->n_x + kDx[d], cy = n->n_y + kDy[d];
            // A closed cell is not reconsidered, so its cost and parent stay fixed.
            if (closedtable(x).count(key(cx, cy)))
                continue;
            const bool goal = cx == goalx && cy == goaly;
            const atom_long g = n->n_g + (goal ? 0 : move(x, n, cx, cy, d));
            _astarnode *m = nullptr;
            auto it = opentable(x).find(key(cx, cy));
            if (it != opentable(x).end()) {
                // An equal cost keeps the earlier parent and the node's place in the heap.
                if (g >= it->second->n_g)
                    continue;
                m = it->second; // reopened: its old heap entry goes stale
            } else {
                m = node_new(x);
                if (!m)
                    return -1;
            }
            m->n_g = g;
            m->n_h = guess(x, cx, cy);
            m->n_f = g + m->n_h;
            m->n_parent = n;
            m->n_direction = d;
            m->n_x = cx;
            m->n_y = cy;
            // Comes after the fields are filled, because push copies n_f into the heap and files
            // the node by n_x and n_y.
            push(x, m);
        }
    }
}

long astar_getpath(_astar *x, long *count, atom_long **cells)
{
    if (count)
        *count = 0;
    if (cells)
        *cells = nullptr;
    if (!x || !x->a_closedtable || !count || !cells)
        return -1;
    auto it = closedtable(x).find(key(x->a_goalx, x->a_goaly));
    // An unreached goal is not an error: the answer is 0 with a count of 0.
    if (it == closedtable(x).end())
        return 0;
    long n = 0;
    for (_astarnode *p = it->second; p; p = p->n_parent)
        n++;
    auto *out = static_cast<atom_long *>(
        sysmem_newptr(static_cast<long>(sizeof(atom_long) * 2 * static_cast<size_t>(n))));
    if (!out)
        return -1;
    // The links run from goal to start, so the block is filled from its end. For three cells the
    // goal lands in out[4] and out[5], the start in out[0] and out[1].
    long k = n;
    for (_astarnode *p = it->second; p; p = p->n_parent) {
        k--;
        out[2 * k] = p->n_x;
        out[2 * k + 1] = p->n_y;
    }
    *count = n;
    *cells = out;
    return 0;
}

} // extern "C"
