// The clipboard: the in-memory stand-in, and the X11 clipboard read and
// set by another program (xclip) on a virtual display.
#include <gtest/gtest.h>

#include "support/gui_harness.h"

#include "app/clipboard.h"
#include "data/dictionary.h"
#include "data/jsonreader.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_clipboard.h"
#include "support/kernel_fixture.h"

#include <unistd.h>

#include <string>

namespace {

// Text beyond ASCII: accents, a check mark, CJK, an emoji, a new line.
const std::string kText = "h\xc3\xa9llo \xe2\x9c\x93\n\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9";

std::string gettext_handle(long *status)
{
    // The handle starts empty and the call fills it. The text is then copied by its reported
    // length, not up to a zero byte, and the handle is freed here, so callers get a plain string.
    char **h = sysmem_newhandle(0);
    long len = -1;
    *status = systemclip_gettext(&len, h);
    std::string out = *h ? std::string(*h, size_t(len)) : std::string();
    sysmem_freehandle(h);
    return out;
}

class MemoryClipboardTest : public ::testing::Test {
protected:
    // The switch holds for the whole process, so TearDown turns it back for the tests that need
    // the X clipboard.
    void SetUp() override { kiv::app::clipboard_use_memory(true); }
    void TearDown() override { kiv::app::clipboard_use_memory(false); }
};

TEST_F(MemoryClipboardTest, TextComesBackByteForByteAndTheCountGrows)
{
    long before = systemclip_changenumber();
    EXPECT_EQ(systemclip_puttext(kText.data(), long(kText.size())), 0);
    EXPECT_GT(systemclip_changenumber(), before);
    long len = -1;
    // Without a handle the call returns -1 yet still writes the length, so the return value alone
    // does not tell whether len is valid.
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
    // The length of 5 is ignored when the text is null. Reading back gives an empty text with
    // status 0, so empty counts as success, not as failure.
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
    // The depth is compared with its value on entry, not with 0, so the test holds whatever ran
    // before. Each begin needs its end, or later code would find the depth one too high.
    long depth = s_system_clipboard_patcher_context;
    systemclip_beginpatchercontext();
    EXPECT_EQ(s_system_clipboard_patcher_context, depth + 1);
    systemclip_endpatchercontext();
    EXPECT_EQ(s_system_clipboard_patcher_context, depth);
}

TEST_F(MemoryClipboardTest, AnImageStandsInUntilTextReplacesIt)
{
    juce::Image image(juce::Image::ARGB, 3, 2, true);
    // Only the last pixel is coloured, so finding its blue of 30 again also shows that rows and
    // columns kept their places.
    image.setPixelAt(2, 1, juce::Colour(10, 20, 30));
    t_jsurface *s = jgraphics_image_surface_create_from_juce_image(image);
    const long before = systemclip_changenumber();
    EXPECT_EQ(systemclip_putimage(s), 0);
    EXPECT_EQ(systemclip_putimage(nullptr), -1);
    EXPECT_GT(systemclip_changenumber(), before);
    // The clipboard holds a copy: drawing on the surface later changes nothing.
    jgraphics_image_surface_set_pixel(s, 2, 1, _jrgba{1, 1, 1, 1});
    jgraphics_surface_destroy(s);
    EXPECT_EQ(systemclip_getimage(nullptr), 0);
    t_jsurface *out = nullptr;
    ASSERT_EQ(systemclip_getimage(reinterpret_cast<char **>(&out)), 0);
    _jrgba c;
    jgraphics_image_surface_get_pixel(out, 2, 1, &c);
    EXPECT_NEAR(c.blue * 255, 30, 0.5);
    jgraphics_surface_destroy(out);
    // Text and image do not coexist: putting a text drops the image, and the query goes from 0 to
    // -1.
    systemclip_puttext("t", 1);
    EXPECT_EQ(systemclip_getimage(nullptr), -1);
}

class XClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready() || access("/usr/bin/xclip", X_OK) != 0)
            GTEST_SKIP() << "no display, xdotool or xclip";
        // In memory mode xclip would see nothing of what Kiv puts, so these tests need the real
        // clipboard.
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
    // The target is named so that xclip asks for the text as UTF-8. The status is left unchecked
    // here; what matters is that no bytes come out.
    read = guitest::run_pumping("xclip -o -selection clipboard -t UTF8_STRING", &status);
    EXPECT_EQ(read, "");
}

TEST_F(XClipboardTest, TheCountGrowsWhenAnotherProgramCopies)
{
    // The count is taken before xclip runs, so its growth can only come from the copy made in
    // between.
    long before = systemclip_changenumber();
    int status = -1;
    // xclip keeps serving in the background until one paste is made.
    guitest::run_pumping("printf 'from xclip \\303\\251' | xclip -i -selection clipboard -l 1",
                         &status);
    EXPECT_EQ(status, 0);
    // News of another program's copy comes through the event loop, so the count is polled while
    // pumping, not read once.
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
    // At 1,000,017 bytes the text is too long to be served to other programs. It is put twice to
    // show that the warning does not repeat, while Kiv still reads it back whole.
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

// A patcher made from the JSON text of its dictionary (empty: a new one).
_jpatcher *patcher_from(const char *json)
{
    _dictionary *d = nullptr;
    if (json && *json) {
        _jsonreader *r = jsonreader_new();
        atom result;
        // The result starts as a plain number, so it holds an object only if the parser put one
        // there. Bad JSON thus leaves d null and the function returns null.
        atom_setlong(&result, 0);
        if (jsonreader_parse(r, json, &result) == 0 && atom_gettype(&result) == A_OBJ)
            d = static_cast<_dictionary *>(atom_getobj(&result));
        object_free(r);
        if (!d)
            return nullptr;
    }
    atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), d ? 1 : 0, d ? &a : nullptr));
    // The dictionary still belongs to this function after the patcher is built from it, so it is
    // freed here, and only when there was one.
    if (d)
        object_free(d);
    return p;
}

// The line refers to its boxes by id, from outlet 0 of the first to inlet 0 of the second. The
// test looks the boxes up by the same ids.
const char *const kTwoBoxes = R"({"boxes": [
    {"box": {"kivclass": "newobj", "id": "obj-1", "text": "t b b", "patching_rect": [10, 10, 60, 22]}},
    {"box": {"kivclass": "newobj", "id": "obj-2", "text": "print a", "patching_rect": [10, 60, 60, 22]}}],
  "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]})";

// Copy and paste between patchers through the X clipboard, as between two
// windows or two programs.
TEST_F(XClipboardTest, BoxesCopiedInOnePatcherPasteInAnotherThroughTheXClipboard)
{
    _jpatcher *from = patcher_from(kTwoBoxes);
    _jpatcher *to = patcher_from("");
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    ASSERT_EQ(jpatcher_getboxcount(from), 2);
    atom boxes[2];
    atom_setobj(boxes, jpatcher_getboxfromid(from, gensym("obj-1")));
    atom_setobj(boxes + 1, jpatcher_getboxfromid(from, gensym("obj-2")));
    ASSERT_EQ(jpatchercontroller_copyboxes(jpatcher_getcontroller(from), 2, boxes, 0), 0);
    // Another program reads JSON holding the boxes.
    int status = -1;
    const std::string read = guitest::run_pumping("xclip -o -selection clipboard", &status);
    EXPECT_EQ(status, 0);
    // Both searches must land on the same place: the first character that is not white space is
    // the opening brace, so nothing comes before the JSON.
    EXPECT_EQ(read.find_first_not_of(" \t\r\n"), read.find('{'));
    EXPECT_NE(read.find("\"boxes\""), std::string::npos);
    EXPECT_NE(read.find("\"print a\""), std::string::npos);
    _jpatchercontroller *c = jpatcher_getcontroller(to);
    ASSERT_EQ(jpatchercontroller_paste(c), 0);
    EXPECT_EQ(jpatcher_getboxcount(to), 2);
    EXPECT_EQ(jpatcher_getlinecount(to), 1) << "the cord between them comes along";

    // Patcher JSON another program put there pastes as boxes.
    const long before = systemclip_changenumber();
    const std::string json = R"({"boxes": [{"box": {"kivclass": "newobj", "id": "obj-9",
        "text": "print from_xclip", "patching_rect": [200, 10, 90, 22]}}], "lines": []})";
    // Passing the JSON as an argument to '%s' keeps printf from reading it as a format. The single
    // quotes guard it from the shell, so the JSON itself must hold none.
    guitest::run_pumping("printf '%s' '" + json + "' | xclip -i -selection clipboard", &status);
    EXPECT_EQ(status, 0);
    // Pasting before the new owner is noticed would take the two boxes copied earlier again,
    // giving 4 boxes instead of 3.
    ASSERT_TRUE(guitest::pump_until([&] { return systemclip_changenumber() > before; }));
    ASSERT_EQ(jpatchercontroller_paste(c), 0);
    EXPECT_EQ(jpatcher_getboxcount(to), 3);
    // One undo takes back the last paste only: 3 boxes become 2, and the pair pasted first stays.
    ASSERT_EQ(jpatchercontroller_undo(c), 0);
    EXPECT_EQ(jpatcher_getboxcount(to), 2);
    // Ours again: xclip, serving until another owner comes, ends.
    systemclip_puttext("", 0);
    object_free(&to->p_ob);
    object_free(&from->p_ob);
}

} // namespace
