// The clipboard: the in-memory stand-in, and the X11 clipboard read and
// set by another program (xclip) on a virtual display.
#include <gtest/gtest.h>

#include "support/gui_harness.h"

#include "app/clipboard.h"
#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"

#include <unistd.h>

#include <string>

namespace {

// Text beyond ASCII: accents, a check mark, CJK, an emoji, a new line.
const std::string kText = "h\xc3\xa9llo \xe2\x9c\x93\n\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9";

std::string gettext_handle(long *status)
{
    char **h = sysmem_newhandle(0);
    long len = -1;
    *status = systemclip_gettext(&len, h);
    std::string out = *h ? std::string(*h, size_t(len)) : std::string();
    sysmem_freehandle(h);
    return out;
}

class MemoryClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { kiv::app::clipboard_use_memory(true); }
    void TearDown() override { kiv::app::clipboard_use_memory(false); }
};

TEST_F(MemoryClipboardTest, TextComesBackByteForByteAndTheCountGrows)
{
    long before = systemclip_changenumber();
    EXPECT_EQ(systemclip_puttext(kText.data(), long(kText.size())), 0);
    EXPECT_GT(systemclip_changenumber(), before);
    long len = -1;
    EXPECT_EQ(systemclip_gettext(&len, nullptr), -1);  // the length alone
    EXPECT_EQ(len, long(kText.size()));
    long status = -1;
    EXPECT_EQ(gettext_handle(&status), kText);
    EXPECT_EQ(status, 0);
    // Only the first len bytes are put.
    systemclip_puttext_open("abcdef", 3);
    EXPECT_EQ(gettext_handle(&status), "abc");
    EXPECT_EQ(systemclip_privatechangenumber(), 0);
}

TEST_F(MemoryClipboardTest, NullTextEmptiesAndNeitherArgumentDoesNothing)
{
    systemclip_puttext("x", 1);
    systemclip_puttext(nullptr, 5);
    long status = -1;
    EXPECT_EQ(gettext_handle(&status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(systemclip_gettext(nullptr, nullptr), -1);
    EXPECT_EQ(systemclip_getimage(nullptr), -1);
    char **h = sysmem_newhandle(0);
    EXPECT_EQ(systemclip_getimage(h), -1);
    sysmem_freehandle(h);
    EXPECT_EQ(systemclip_clear(), -1);
    long depth = s_system_clipboard_patcher_context;
    systemclip_beginpatchercontext();
    EXPECT_EQ(s_system_clipboard_patcher_context, depth + 1);
    systemclip_endpatchercontext();
    EXPECT_EQ(s_system_clipboard_patcher_context, depth);
}

class XClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready() || access("/usr/bin/xclip", X_OK) != 0)
            GTEST_SKIP() << "no display, xdotool or xclip";
        kiv::app::clipboard_use_memory(false);
    }
};

TEST_F(XClipboardTest, AnotherProgramReadsOurTextByteForByte)
{
    systemclip_puttext(kText.data(), long(kText.size()));
    int status = -1;
    std::string read = guitest::run_pumping("xclip -o -selection clipboard", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read, kText);
    // A null text empties what others read.
    systemclip_puttext(nullptr, 0);
    read = guitest::run_pumping("xclip -o -selection clipboard -t UTF8_STRING", &status);
    EXPECT_EQ(read, "");
}

TEST_F(XClipboardTest, TheCountGrowsWhenAnotherProgramCopies)
{
    long before = systemclip_changenumber();
    int status = -1;
    // xclip keeps serving in the background until one paste is made.
    guitest::run_pumping("printf 'from xclip \\303\\251' | xclip -i -selection clipboard -l 1",
                         &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(guitest::pump_until([&] { return systemclip_changenumber() > before; }));
    long status2 = -1;
    EXPECT_EQ(gettext_handle(&status2), "from xclip \xc3\xa9");
    // And when we copy again.
    long mid = systemclip_changenumber();
    systemclip_puttext("ours", 4);
    EXPECT_GT(systemclip_changenumber(), mid);
}

TEST_F(XClipboardTest, AMegabytePastesInsideKivAndWarnsOnce)
{
    kivtest::PostRecorder rec;
    std::string big(1000 * 1000 + 17, 'k');
    systemclip_puttext(big.data(), long(big.size()));
    systemclip_puttext(big.data(), long(big.size()));
    long status = -1;
    EXPECT_EQ(gettext_handle(&status), big);
    long warnings = 0;
    for (const auto &r : rec.rows())
        if (r.kind == 2 && r.text.find("pastes in Kiv only") != std::string::npos)
            warnings++;
    EXPECT_EQ(warnings, 1);
    // A text just within the limit still reaches other programs.
    std::string fits(size_t(kiv::app::kClipboardServedMax), 'f');
    systemclip_puttext(fits.data(), long(fits.size()));
    int st = -1;
    EXPECT_EQ(guitest::run_pumping("xclip -o -selection clipboard", &st).size(), fits.size());
}

} // namespace
