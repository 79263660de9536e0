// Undo and redo deep in a long editing session: a patcher of 1,000 object
// boxes with cords takes 10,000 undoable edits, each its own transaction,
// in turn a move, a creation with a cord, a stacking change and a removal.
// After the 10th and after the 10,000th edit one more edit of each kind is
// made and its undo and redo are timed (median of 100 pairs). Printed: the
// times, their ratio (target: the 10,000th at most twice the 10th), the
// undo manager's counted bytes and the growth of the resident memory, with
// the default undo memory and with 8 MB (each in a process of its own;
// "bench_patcher_undo default" or "bench_patcher_undo 8" runs one).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_start.h"
#include "kiv.h"
#include "box/box.h"
#include "data/binbuf.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/undo.h"

namespace {

constexpr long kBoxes = 1000;
constexpr long kEdits = 10000;
constexpr int kPairs = 100;
const char *const kKinds[] = {"move", "creation with a cord", "stacking", "removal"};

long resident_kb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

_jpatcher *new_patcher()
{
    auto *p = static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    std::string text;
    for (long i = 0; i < kBoxes; i++)
        text += "#P newex " + std::to_string(20 + 60 * (i % 40)) + " " +
                std::to_string(20 + 40 * (i / 40)) + " 50 196617 t b;\r";
    // Box i (index kBoxes - 1 - i of the list) sends to box i + 1.
    for (long i = 0; i + 1 < kBoxes; i++)
        text += "#P connect " + std::to_string(kBoxes - 1 - i) + " 0 " +
                std::to_string(kBoxes - 2 - i) + " 0;\r";
    binbuf *b = binbuf_new();
    char *t = text.data();
    binbuf_text(b, &t, long(text.size()));
    jpatcher_pastefrombinbuf(p, b, 0);
    object_free(b);
    return p;
}

struct Session {
    _jpatcher *p;
    _jpatchercontroller *c;
    long serial = 0;
    _jbox *made = nullptr; // the box the last creation made

    _jbox *some_box(long k) { return jpatcher_getnthobject(p, k % (jpatcher_getboxcount(p) - 1)); }

    void edit(long k)
    {
        atom a;
        switch (k % 4) {
        case 0: { // move
            _jbox *b = some_box(k * 7);
            _jrect r = b->b_patching_rect;
            r.x += 1;
            atom_setobj(&a, b);
            jpatchercontroller_setboxrect(c, 1, &a, gensym("patching_rect"), &r);
            break;
        }
        case 1: { // creation with a cord
            _dictionary *box = dictionary_new();
            dictionary_appendsym(box, gensym("kivclass"), gensym("newobj"));
            dictionary_appendsym(box, gensym("text"), gensym("t b"));
            atom rect[4];
            for (int i = 0; i < 4; i++)
                atom_setfloat(rect + i, i < 2 ? 300 + k % 50 : 50);
            dictionary_appendatoms(box, gensym("patching_rect"), 4, rect);
            jpatchercontroller_begintransaction(c, "create");
            made = jpatchercontroller_createobject(c, box, 0);
            if (made)
                jpatchercontroller_connectobjects(c, made, 0, some_box(k * 13), 0, nullptr);
            jpatchercontroller_endtransaction(c);
            object_free(box);
            break;
        }
        case 2: { // stacking
            atom_setobj(&a, some_box(k * 11));
            jpatchercontroller_modifyzorder_imp(c, gensym("bringtofront"), 1, &a);
            break;
        }
        default: { // removal of the box made last, with its cord
            atom_setobj(&a, made ? made : some_box(k));
            jpatchercontroller_removeobjects(c, 1, &a);
            made = nullptr;
            break;
        }
        }
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median microseconds of undo and of redo of the top command.
std::pair<double, double> time_top(Session &s)
{
    std::vector<double> undo, redo;
    for (int i = 0; i < kPairs; i++) {
        auto t0 = std::chrono::steady_clock::now();
        jpatchercontroller_undo(s.c);
        auto t1 = std::chrono::steady_clock::now();
        jpatchercontroller_redo(s.c);
        auto t2 = std::chrono::steady_clock::now();
        undo.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        redo.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    return {median(undo), median(redo)};
}

void run(size_t limit_bytes, const char *label)
{
    undomanager_setmemorylimit_bytes(limit_bytes);
    const long rss0 = resident_kb();
    Session s{new_patcher(), nullptr};
    s.c = jpatcher_getcontroller(s.p);
    std::pair<double, double> early[4], late[4];
    for (long k = 0; k < kEdits; k++) {
        s.edit(k);
        if (k + 1 == 10 || k + 1 == kEdits) {
            // One more edit of each kind, each timed while on top.
            for (long kind = 0; kind < 4; kind++) {
                s.edit(kind + 4 * (k + 1));
                (k + 1 == 10 ? early : late)[kind] = time_top(s);
            }
        }
    }
    std::printf("\n%s: %ld boxes, %ld edits; undo stack %ld commands, %zu bytes counted, "
                "resident memory grew %ld KB\n",
                label, kBoxes, kEdits, long(linklist_getsize(s.c->c_manager->m_undo)),
                s.c->c_manager->m_bytes, resident_kb() - rss0);
    for (int kind = 0; kind < 4; kind++) {
        const double ru = late[kind].first / early[kind].first;
        const double rr = late[kind].second / early[kind].second;
        std::printf("  %-22s undo %8.1f us -> %8.1f us (x%.2f), redo %8.1f us -> %8.1f us "
                    "(x%.2f): %s\n",
                    kKinds[kind], early[kind].first, late[kind].first, ru, early[kind].second,
                    late[kind].second, rr, ru <= 2 && rr <= 2 ? "met" : "MISSED");
    }
    object_free(&s.p->p_ob);
    undomanager_setmemorylimit_bytes(0);
}

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_application();
    // Each setting in a process of its own, so that the second run's
    // resident memory does not reuse what the first one freed.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty()) {
        const std::string self = argv[0];
        return std::system((self + " default").c_str()) | std::system((self + " 8").c_str());
    }
    if (only == "8")
        run(size_t(8) << 20, "undo memory 8 MB");
    else
        run(0, "default undo memory");
    return 0;
}
