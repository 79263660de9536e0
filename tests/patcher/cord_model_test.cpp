// The cord and box bookkeeping against a plain model of the two lists:
// random runs of linking, freeing and renumbering cords (ends pending or
// not, several cords with the same ends), moving, unlinking and linking
// boxes, and cords whose ends change behind the patcher's back. After
// every step each lookup must answer what a scan of the model answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "kernel/method_cast.h"
#include "patcher/patcher_fixture.h"

using ptest::PatcherTest;

namespace {

// A cord record that only links itself when asked and unlinks when freed:
// the bookkeeping alone, without the cord layer's connections.
kivclass *s_cord = nullptr;

void cord_free(_jpatchline *l)
{
    jpatcher_unlinkline(reinterpret_cast<_jpatcher *>(l->l_patcher), l);
}

_jpatchline *new_cord(_jpatcher *p, _jbox *src, long outlet, _jbox *dst, long inlet)
{
    if (!s_cord)
        s_cord = class_new("modelcord", nullptr, kiv::as_method(cord_free), sizeof(_jpatchline),
                           nullptr, 0);
    auto *l = reinterpret_cast<_jpatchline *>(object_alloc(s_cord));
    l->l_patcher = &p->p_ob;
    l->l_box1 = src;
    l->l_outletnum = outlet;
    l->l_box2 = dst;
    l->l_inletnum = inlet;
    return l;
}

struct Cord {
    _jpatchline *l;
    bool renumbered; // its place in its boxes' lists is then approximate
};

class Model {
public:
    Model(_jpatcher *p, std::mt19937 &rng) : p_(p), rng_(rng) {}

    void add_box() { linked_.insert(linked_.begin(), ptest::make_box(p_)); }

    // Links the boxes taken out again, so that the patcher frees them.
    void finish()
    {
        for (_jbox *b : unlinked_)
            jpatcher_linkbox(p_, b);
        unlinked_.clear();
    }

    void step()
    {
        switch (pick(12)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            _jpatchline *l = new_cord(p_, any_end(), pick(3), any_end(), pick(3));
            jpatcher_linkline(p_, l);
            cords_.insert(cords_.begin(), Cord{l, false});
            break;
        }
        case 4:
        case 5:
            if (!cords_.empty()) {
                const size_t i = pick(cords_.size());
                object_free(cords_[i].l);
                cords_.erase(cords_.begin() + static_cast<long>(i));
            }
            break;
        case 6:
        case 7:
            if (!cords_.empty()) {
                Cord &c = cords_[pick(cords_.size())];
                _jpatchline *l = c.l;
                _jbox *b1 = l->l_box1, *b2 = l->l_box2;
                const atom_long o = l->l_outletnum, i = l->l_inletnum;
                // One end or number at a time, or all four.
                switch (pick(3)) {
                case 0:
                    l->l_inletnum = pick(3);
                    break;
                case 1:
                    l->l_box1 = any_end();
                    break;
                default:
                    l->l_box1 = any_end();
                    l->l_outletnum = pick(3);
                    l->l_box2 = any_end();
                    l->l_inletnum = pick(3);
                }
                jpatcher_linerekey(p_, l, b1, o, b2, i);
                c.renumbered = true;
            }
            break;
        case 8:
            // Ends changed without a word, then the cord goes: nothing of
            // it may stay behind (AddressSanitizer reads every list).
            if (!cords_.empty()) {
                const size_t i = pick(cords_.size());
                _jpatchline *l = cords_[i].l;
                l->l_box2 = any_end();
                l->l_inletnum = pick(3) + 5;
                if (pick(2))
                    l->l_box1 = any_end();
                object_free(l);
                cords_.erase(cords_.begin() + static_cast<long>(i));
            }
            break;
        case 9:
            // Linked again after a change of number: still linked once.
            if (!cords_.empty()) {
                _jpatchline *l = cords_[pick(cords_.size())].l;
                const atom_long o = l->l_outletnum;
                l->l_outletnum = o + 7;
                jpatcher_linkline(p_, l);
                l->l_outletnum = o;
            }
            break;
        case 10:
            if (!linked_.empty()) {
                const size_t from = pick(linked_.size());
                const size_t to = pick(linked_.size());
                _jbox *b = linked_[from];
                jpatcher_movebox(p_, b, static_cast<atom_long>(to));
                linked_.erase(linked_.begin() + static_cast<long>(from));
                linked_.insert(linked_.begin() + static_cast<long>(to), b);
            }
            break;
        default:
            if (!unlinked_.empty() && pick(2)) {
                const size_t i = pick(unlinked_.size());
                jpatcher_linkbox(p_, unlinked_[i]);
                linked_.insert(linked_.begin(), unlinked_[i]);
                unlinked_.erase(unlinked_.begin() + static_cast<long>(i));
            } else if (linked_.size() > 2) {
                const size_t i = pick(linked_.size());
                jpatcher_unlinkbox(p_, linked_[i]);
                unlinked_.push_back(linked_[i]);
                linked_.erase(linked_.begin() + static_cast<long>(i));
            }
        }
    }

    // Every lookup against a scan of the model.
    void check(int step) const
    {
        SCOPED_TRACE(::testing::Message() << "step " << step);
        ASSERT_EQ(jpatcher_getlinecount(p_), static_cast<atom_long>(cords_.size()));
        ASSERT_EQ(linklist_getsize(p_->p_lines), static_cast<atom_long>(cords_.size()));
        ASSERT_EQ(jpatcher_getboxcount(p_), static_cast<atom_long>(linked_.size()));
        for (size_t i = 0; i < linked_.size(); i++)
            ASSERT_EQ(jpatcher_getnthobject(p_, static_cast<atom_long>(i)), linked_[i]);
        ASSERT_EQ(jpatcher_getnthobject(p_, static_cast<atom_long>(linked_.size())), nullptr);
        std::vector<_jbox *> ends = all_boxes();
        ends.push_back(nullptr);
        for (_jbox *src : ends)
            for (long o = 0; o < 3; o++)
                for (_jbox *dst : ends)
                    for (long i = 0; i < 3; i++)
                        ASSERT_EQ(jpatcher_getpatchline(p_, src, o, dst, i),
                                  first_with(src, o, dst, i));
        for (_jbox *b : all_boxes()) {
            check_list(b, true);
            check_list(b, false);
        }
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    std::vector<_jbox *> all_boxes() const
    {
        std::vector<_jbox *> all = linked_;
        all.insert(all.end(), unlinked_.begin(), unlinked_.end());
        return all;
    }

    // A box of the patcher, linked or not, or now and then none.
    _jbox *any_end()
    {
        std::vector<_jbox *> all = all_boxes();
        if (pick(10) == 0)
            return nullptr;
        return all[pick(all.size())];
    }

    _jpatchline *first_with(_jbox *src, long o, _jbox *dst, long i) const
    {
        for (const Cord &c : cords_)
            if (c.l->l_box1 == src && c.l->l_outletnum == o && c.l->l_box2 == dst &&
                c.l->l_inletnum == i)
                return c.l;
        return nullptr;
    }

    // The box's cords each way, each once; those never renumbered in the
    // order of the cord list.
    void check_list(_jbox *b, bool out) const
    {
        long n = -1;
        _jpatchline **got = out ? jpatcher_getlinesout(p_, b, &n) : jpatcher_getlinesin(p_, b, &n);
        std::vector<_jpatchline *> listed(got, got + (got ? n : 0));
        std::vector<_jpatchline *> want, kept_order;
        for (const Cord &c : cords_)
            if ((out ? c.l->l_box1 : c.l->l_box2) == b) {
                want.push_back(c.l);
                if (!c.renumbered)
                    kept_order.push_back(c.l);
            }
        std::vector<_jpatchline *> seen_order;
        for (_jpatchline *l : listed)
            if (std::find(kept_order.begin(), kept_order.end(), l) != kept_order.end())
                seen_order.push_back(l);
        EXPECT_EQ(seen_order, kept_order) << (out ? "out" : "in");
        std::sort(listed.begin(), listed.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(listed, want) << (out ? "out" : "in");
    }

    _jpatcher *p_;
    std::mt19937 &rng_;
    std::vector<_jbox *> linked_;   // the box list, newest first
    std::vector<_jbox *> unlinked_; // boxes taken out of it, still alive
    std::vector<Cord> cords_;       // the cord list, newest first
};

TEST_F(PatcherTest, CordAndBoxLookupsMatchAScanOfTheListsThroughRandomRuns)
{
    for (unsigned seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        _jpatcher *p = keep(ptest::new_patcher());
        Model model(p, rng);
        for (int i = 0; i < 5; i++)
            model.add_box();
        for (int step = 0; step < 600; step++) {
            model.step();
            model.check(step);
            if (::testing::Test::HasFatalFailure())
                break;
        }
        model.finish();
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace
