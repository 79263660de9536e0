// Redraw requests from other threads reach the components on the main
// thread, resolved there.
#include <atomic>
#include <thread>

#include "dataview_fixture.h"
#include "support/test_pump.h"

using dvtest::R;
using dvtest::S;

namespace {

class DataViewRedrawThreadTest : public DataViewTest {};

TEST_F(DataViewRedrawThreadTest, RequestsForRowsGoneBeforeDeliveryAreSkippedAndRepeatsCoalesce)
{
    jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    add({1, 2, 3});
    t_jdv_section *b = jdataview_newsection(dv_, "b", nullptr, nullptr, 1, 1);
    add({10, 11}, b);
    dvtest::Recorder *r = show();
    kivtest::TestPump pump;
    // Delivers whatever showing the view has queued, so that the log starts empty for the requests
    // under test.
    pump.drain();
    r->log.clear();

    std::thread worker([dv = dv_] {
        for (int i = 0; i < 3; i++) {
            jdataview_redrawcell(dv, S("a"), R(2));  // deleted below
            jdataview_redrawrow(dv, R(10));          // its section is cleared below
            jdataview_redrawcell(dv, S("a"), R(3));  // stays
            jdataview_redrawcolumn(dv, S("a"));
        }
    });
    // Joining here puts all twelve requests ahead of the row changes below, which makes the
    // outcome independent of thread timing.
    worker.join();
    EXPECT_TRUE(r->log.empty()); // nothing before the main thread delivers
    jdataview_deleterow(dv_, R(2));
    jdataview_clear(dv_);
    add({3});
    // Deleting, clearing and adding rows may notify the component as well, and those entries are
    // not wanted.
    r->log.clear();
    ASSERT_TRUE(pump.run_until([&] { return r->log.size() >= 2; }, std::chrono::seconds(5)));
    // The wait ends at two entries; draining afterwards lets surplus deliveries show up and fail
    // the comparison.
    pump.drain();
    const std::string id = std::to_string(jdataview_colname2id(dv_, S("a")));
    // Row 3 stood at position 2 when it was requested and at 0 on delivery, so the 0 shows that
    // positions are worked out late.
    EXPECT_EQ(r->log, (std::vector<std::string>{"1cellchanged 0," + id, "columnchanged -1," + id}));
}

TEST_F(DataViewRedrawThreadTest, WorkersRedrawWhileTheMainThreadChangesRows)
{
    jdataview_addcolumn(dv_, S("a"), nullptr, 1);
    for (long i = 1; i <= 50; i++)
        jdataview_addrow(dv_, R(i));
    show();
    kivtest::TestPump pump;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; w++) {
        workers.emplace_back([dv = dv_, w, &stop] {
            long i = 0;
            while (!stop.load()) {
                // Steps of 7 modulo 60 reach every row from 1 to 60, so some requests name rows 51
                // to 60, which never exist.
                const long row = 1 + (i++ * 7 + w) % 60;
                jdataview_redrawcell(dv, S("a"), R(row));
                jdataview_redrawrow(dv, R(row));
                if (i % 16 == 0)
                    jdataview_redrawcell(dv, nullptr, nullptr);
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
        });
    }
    // Each round removes one block of ten rows and adds it again, for example 41 to 50 in round 4,
    // so the total returns to 50.
    for (int round = 0; round < 40; round++) {
        for (long i = 1; i <= 10; i++)
            jdataview_deleterow(dv_, R(round % 5 * 10 + i));
        for (long i = 1; i <= 10; i++)
            jdataview_addrow(dv_, R(round % 5 * 10 + i));
        pump.run_once();
    }
    // The workers hold stop by reference and loop until it is set, so it must be set before the
    // joins.
    stop = true;
    for (std::thread &t : workers)
        t.join();
    pump.drain();
    EXPECT_EQ(jdataview_getnumrows(dv_), 50);
}

} // namespace
