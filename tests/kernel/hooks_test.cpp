/*
 * Checks that a PostRecorder stores posted text verbatim, "%s" included, and that once it has gone
 * out of scope the post hook is still set and the patcher hook answers null.
 */
#include <gtest/gtest.h>

#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

TEST(Hooks, RecorderCapturesRowsAndResetRestoresDefaults)
{
    {
        kivtest::PostRecorder rec;
        g_kiv_hooks.object_poststring(nullptr, 1, 7, "text with %s");
        ASSERT_EQ(rec.rows().size(), 1u);
        EXPECT_EQ(rec.rows()[0].kind, 1);
        EXPECT_EQ(rec.rows()[0].text, "text with %s");
    }
    EXPECT_NE(g_kiv_hooks.object_poststring, nullptr);
    EXPECT_EQ(g_kiv_hooks.jbox_get_patcher(nullptr), nullptr);
}
