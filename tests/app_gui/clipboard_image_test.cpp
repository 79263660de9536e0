// Images on the X11 clipboard: put and read by another program (xclip),
// and offered by hostile owners (a small Xlib client on a thread of its
// own).
#include <gtest/gtest.h>

#include "support/gui_harness.h"

#include "app/clipboard.h"
#include "app/clipboardimage.h"
#include "graphics/imagecodec.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/kernel.h"
#include "kernel/sysmem.h"
#include "objects/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A small opaque image whose pixels all differ.
juce::Image source_image(int w = 5, int h = 3)
{
    // Red depends on x alone and green on y alone, so no two pixels match even where blue wraps.
    // At (4, 2) the colour is 167, 123, 188; in the 7 x 4 image blue at (6, 3) is 298, which the
    // cast makes 42.
    juce::Image image(juce::Image::ARGB, w, h, true);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            image.setPixelAt(x, y,
                             juce::Colour(uint8_t(40 * x + 7), uint8_t(60 * y + 3),
                                          uint8_t(x * y * 11 + 100), uint8_t(255)));
    return image;
}

std::string png_of(const juce::Image &image)
{
    // The string serves as a byte buffer: its length is given explicitly, since a PNG holds zero
    // bytes.
    juce::MemoryBlock b = kiv_image_encode_png(image, 0);
    return std::string(static_cast<const char *>(b.getData()), b.getSize());
}

std::string write_temp(const std::string &bytes, const char *ext)
{
    // The process id keeps parallel runs apart. Within one run, a second call with the same ext
    // overwrites the first file.
    std::string path = "/tmp/kiv_clipimage_" + std::to_string(getpid()) + ext;
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path goes to xclip.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Whether the surface's pixels are those of the image, within tol of 255.
void expect_pixels(t_jsurface *s, const juce::Image &image, int tol)
{
    // A failed ASSERT leaves only this helper, not the calling test. It still keeps the samples
    // below from reading outside a surface of the wrong size.
    ASSERT_EQ(jgraphics_image_surface_get_width(s), image.getWidth());
    ASSERT_EQ(jgraphics_image_surface_get_height(s), image.getHeight());
    // Four samples stand for the whole: for a 5 x 3 image they are (0,0), (4,0), (1,2) and (4,2).
    // A flipped or shifted image fails, as the source's colours vary with both x and y.
    for (auto [x, y] : {std::pair{0, 0},
                        {image.getWidth() - 1, 0},
                        {1, image.getHeight() - 1},
                        {image.getWidth() - 1, image.getHeight() - 1}}) {
        _jrgba c;
        jgraphics_image_surface_get_pixel(s, x, y, &c);
        const juce::Colour want = image.getPixelAt(x, y);
        // The surface gives components from 0 to 1 and the image gives bytes, hence the scaling.
        // Alpha is not compared.
        EXPECT_NEAR(c.red * 255, want.getRed(), tol) << x << "," << y;
        EXPECT_NEAR(c.green * 255, want.getGreen(), tol) << x << "," << y;
        EXPECT_NEAR(c.blue * 255, want.getBlue(), tol) << x << "," << y;
    }
}

// For images the handle argument is really the place for a surface pointer. It is nulled first, so
// a test can tell that a failed read gave nothing. On success the caller destroys the surface.
long getimage(t_jsurface **out)
{
    *out = nullptr;
    return systemclip_getimage(reinterpret_cast<char **>(out));
}

class XImageClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip returns from here before the clipboard mode is touched. TearDown still runs after
        // a skip, which is why it asks for the display again.
        if (!guitest::display_ready() || access("/usr/bin/xclip", X_OK) != 0)
            GTEST_SKIP() << "no display, xdotool or xclip";
        kiv::app::clipboard_use_memory(false);
    }
    void TearDown() override
    {
        // Takes the clipboard back, which ends any xclip still serving.
        if (guitest::display_ready())
            systemclip_puttext("", 0);
        for (const auto &p : temps_)
            std::remove(p.c_str());
    }
    // xclip offers the file's bytes under the target, serving in the
    // background until another program takes the clipboard.
    void xclip_put(const std::string &bytes, const char *target, const char *ext)
    {
        // The path is recorded before xclip starts, so TearDown removes the file even when the
        // command fails.
        temps_.push_back(write_temp(bytes, ext));
        int status = -1;
        // The redirection keeps the xclip left in the background from holding the command's output
        // open for as long as it serves.
        guitest::run_pumping(std::string("xclip -selection clipboard -t ") + target + " -i " +
                                 temps_.back() + " >/dev/null 2>&1",
                             &status);
        EXPECT_EQ(status, 0);
    }
    std::vector<std::string> temps_;
};

TEST_F(XImageClipboardTest, APngOrJpegFromAnotherProgramBecomesASurface)
{
    const juce::Image image = source_image();
    xclip_put(png_of(image), "image/png", ".png");
    // With a null argument the call only tells whether an image is offered, 0 meaning yes. xclip
    // takes the clipboard in its own time, so the test polls before it reads.
    ASSERT_TRUE(guitest::pump_until([] { return systemclip_getimage(nullptr) == 0; }));
    t_jsurface *s = nullptr;
    ASSERT_EQ(getimage(&s), 0);
    expect_pixels(s, image, 0);
    jgraphics_surface_destroy(s);

    // The "clipboard" object's "getimage" and "getdata" of type 8 give the same.
    _clipboard *cb = clipboard_new();
    void *out = nullptr;
    ASSERT_EQ(clipboard_getimage(cb, &out), 0);
    expect_pixels(static_cast<t_jsurface *>(out), image, 0);
    jgraphics_surface_destroy(static_cast<t_jsurface *>(out));
    // For CLIPBOARD_IMAGE the char pointer handed back is a surface in disguise, not bytes. It
    // must be cast and destroyed as one, never freed as a handle.
    char *h = nullptr;
    ASSERT_EQ(clipboard_getdata(cb, &h, CLIPBOARD_IMAGE), 0);
    expect_pixels(reinterpret_cast<t_jsurface *>(h), image, 0);
    jgraphics_surface_destroy(reinterpret_cast<t_jsurface *>(h));
    EXPECT_EQ(clipboard_datatypes(cb) & CLIPBOARD_IMAGE, CLIPBOARD_IMAGE);
    object_free(cb);

    // A JPEG of one colour (the codec's loss kept out of the comparison).
    juce::Image flat(juce::Image::RGB, 16, 8, true);
    flat.clear(flat.getBounds(), juce::Colour(200, 40, 90));
    t_jsurface *fs = jgraphics_image_surface_create_from_juce_image(flat);
    void *jpeg = nullptr;
    long size = 0;
    jgraphics_write_image_surface_to_filedata(fs, 1, &jpeg, &size);
    jgraphics_surface_destroy(fs);
    ASSERT_GT(size, 0);
    xclip_put(std::string(static_cast<char *>(jpeg), size_t(size)), "image/jpeg", ".jpg");
    // The encoded bytes are the caller's to free. That is fine at this point, because xclip_put
    // has already written them to a file.
    sysmem_freeptr(jpeg);
    // Until the new xclip takes over, a read may still give the earlier PNG, 5 pixels wide. Width
    // 16 tells the JPEG apart, so pixels are compared only once it has arrived, with 3 steps of
    // 255 allowed for the codec.
    ASSERT_TRUE(guitest::pump_until([&] {
        t_jsurface *j = nullptr;
        if (getimage(&j) != 0)
            return false;
        const bool right = jgraphics_image_surface_get_width(j) == 16;
        if (right)
            expect_pixels(j, flat, 3);
        jgraphics_surface_destroy(j);
        return right;
    }));
}

TEST_F(XImageClipboardTest, TextOnTheClipboardIsNoImage)
{
    int status = -1;
    guitest::run_pumping("printf 'just words' | xclip -i -selection clipboard >/dev/null 2>&1",
                         &status);
    EXPECT_EQ(status, 0);
    // Waiting for the text makes the -1 below mean "text, not an image" rather than "nothing there
    // yet". The words printed are 10 bytes long, which is the length looked for.
    ASSERT_TRUE(guitest::pump_until([] {
        char **h = sysmem_newhandle(0);
        long len = 0;
        systemclip_gettext(&len, h);
        const bool there = len == 10;
        sysmem_freehandle(h);
        return there;
    }));
    EXPECT_EQ(systemclip_getimage(nullptr), -1);
    t_jsurface *s = nullptr;
    EXPECT_EQ(getimage(&s), -1);
    EXPECT_EQ(s, nullptr);

    // Kiv's own text is no image either, and saying so takes no waiting
    // (JUCE, which holds it, answers only from the message loop).
    systemclip_puttext("ours", 4);
    // One start time covers both calls, so even a single full wait of kWaitMs in either would
    // break the limit of half that.
    const auto start = Clock::now();
    EXPECT_EQ(systemclip_getimage(nullptr), -1);
    EXPECT_EQ(getimage(&s), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kiv::app::clipimage::kWaitMs / 2));
}

TEST_F(XImageClipboardTest, AnotherProgramReadsBackThePngKivPuts)
{
    const juce::Image image = source_image(7, 4);
    // JUCE images share their pixels when copied by value, so createCopy gives the surface pixels
    // of its own and leaves the reference image alone.
    t_jsurface *s = jgraphics_image_surface_create_from_juce_image(image.createCopy());
    const long before = systemclip_changenumber();
    ASSERT_EQ(systemclip_putimage(s), 0);
    // Destroying the surface right after the put means every later read must come from what the
    // clipboard itself keeps.
    jgraphics_surface_destroy(s);
    EXPECT_GT(systemclip_changenumber(), before);
    // Kiv reads its own image back, and has no text to give meanwhile.
    t_jsurface *mine = nullptr;
    ASSERT_EQ(getimage(&mine), 0);
    expect_pixels(mine, image, 0);
    jgraphics_surface_destroy(mine);
    // Starting at -1 makes the 0 below something the call wrote, not a leftover.
    long len = -1;
    systemclip_gettext(&len, nullptr);
    EXPECT_EQ(len, 0);

    int status = -1;
    // This process owns the selection, so it must go on handling events while xclip waits for its
    // answer. A plain blocking call would leave both waiting on each other.
    std::string targets = guitest::run_pumping("xclip -o -selection clipboard -t TARGETS", &status);
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    std::string png = guitest::run_pumping("xclip -o -selection clipboard -t image/png", &status);
    EXPECT_EQ(status, 0);
    juce::Image back = kiv_image_decode(png.data(), png.size());
    ASSERT_TRUE(back.isValid());
    ASSERT_EQ(back.getBounds(), image.getBounds());
    // PNG loses nothing and the source is opaque, so each pixel, alpha included, has to match
    // exactly.
    for (int y = 0; y < image.getHeight(); y++)
        for (int x = 0; x < image.getWidth(); x++)
            EXPECT_EQ(back.getPixelAt(x, y).getARGB(), image.getPixelAt(x, y).getARGB());

    // The "clipboard" object puts image file bytes; a text that is none is refused.
    _clipboard *cb = clipboard_new();
    const std::string other = png_of(source_image(2, 2));
    EXPECT_EQ(clipboard_setdata(cb, long(other.size()), CLIPBOARD_IMAGE, other.data()), 0);
    // The refused put comes after the good one on purpose: the width of 2 read back below also
    // shows that a refusal leaves the earlier image in place.
    EXPECT_EQ(clipboard_setdata(cb, 3, CLIPBOARD_IMAGE, "abc"), -1);
    object_free(cb);
    png = guitest::run_pumping("xclip -o -selection clipboard -t image/png", &status);
    back = kiv_image_decode(png.data(), png.size());
    EXPECT_EQ(back.getWidth(), 2);

    // Once another program copies, Kiv's image is gone.
    guitest::run_pumping("printf x | xclip -i -selection clipboard >/dev/null 2>&1", &status);
    // The loss of ownership arrives as an event, so it has to be pumped for. Only then does
    // owned() tell that the image was really given up.
    ASSERT_TRUE(guitest::pump_until([] { return systemclip_getimage(nullptr) == -1; }));
    EXPECT_FALSE(kiv::app::clipimage::owned());
}

// ------------------------------------------------------------ hostile owners

uint32_t crc32_of(const unsigned char *p, size_t n)
{
    // This is the CRC-32 that PNG uses, worked bit by bit without a table: it starts from all ones
    // and is inverted at the end.
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A valid PNG whose header claims another size (its checksum mended).
std::string png_claiming(uint32_t w, uint32_t h)
{
    std::string png = png_of(source_image(2, 2));
    auto *b = reinterpret_cast<unsigned char *>(png.data());
    // Width and height sit at offsets 16 and 20, highest byte first. 100000 is 0x000186a0, so it
    // is written as 00 01 86 a0.
    for (int i = 0; i < 4; i++) {
        b[16 + i] = uint8_t(w >> (24 - 8 * i));
        b[20 + i] = uint8_t(h >> (24 - 8 * i));
    }
    // The header's checksum covers its 4-byte type and 13 data bytes, that is 17 bytes from offset
    // 12 to 28, and is stored at 29. Without this step a decoder could refuse the file for its
    // checksum, and the claimed size would go untested.
    const uint32_t crc = crc32_of(b + 12, 17);
    for (int i = 0; i < 4; i++)
        b[29 + i] = uint8_t(crc >> (24 - 8 * i));
    return png;
}

// The choice sets how many chunks run() may send: one for Stalls, three for Completes. With No, no
// transfer window is ever noted, so the chunk branch stays idle.
enum class Incr { No, Stalls, Completes };

// Owns CLIPBOARD from its own connection and thread, answering TARGETS
// with `extra` atoms before TARGETS and "image/png", and "image/png" with
// the bytes: whole, or as an incremental transfer in two halves that
// stops after the first or ends properly.
class HostileOwner {
public:
    HostileOwner(std::string png, Incr incr, int extra)
        : png_(std::move(png)), incr_(incr), extra_(extra)
    {
        // The thread starts in the body, not in the initialiser list, because the atomics it uses
        // are declared after thread_ and would not be initialised yet.
        thread_ = std::thread([this] { run(); });
        const auto end = Clock::now() + std::chrono::seconds(10);
        // The test may only read once the selection is taken, so the constructor waits for that.
        // After 10 seconds it gives up and leaves ready() false for the test to report.
        while (!ready_ && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~HostileOwner()
    {
        // The flag must be set before the join, or run() would never leave its loop. Its 20 ms
        // poll bounds how long an idle thread takes to notice.
        stop_ = true;
        thread_.join();
    }
    bool ready() const { return ready_; }

private:
    void run()
    {
        // The connection is opened, used and closed on this thread alone, so Xlib needs no locking
        // between threads.
        Display *d = XOpenDisplay(nullptr);
        if (!d)
            return;
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        const Atom targets = XInternAtom(d, "TARGETS", False);
        const Atom png = XInternAtom(d, "image/png", False);
        const Atom incr = XInternAtom(d, "INCR", False);
        XSetWindowAttributes attrs{};
        // The window is never mapped. It exists because a selection must be owned by a window, and
        // requests are delivered to it.
        const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent,
                                       InputOnly, CopyFromParent, 0, &attrs);
        XSetSelectionOwner(d, clipboard, w, CurrentTime);
        // Asking the server for the owner is a round trip, so ready_ turns true only once the
        // server has really recorded this window.
        ready_ = XGetSelectionOwner(d, clipboard) == w;
        Window incr_window = 0;
        Atom incr_property = None;
        int chunks = 0;
        while (!stop_) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            // The short timeout lets the loop see stop_. XPending is asked even after a timeout,
            // as it also finds events Xlib has already read, which poll would not report.
            poll(&p, 1, 20);
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                // Only deletions count. Writing a chunk raises a PropertyNotify too, with another
                // state, and taking that for a request would send the next chunk before the reader
                // had fetched this one.
                if (ev.type == PropertyNotify && ev.xproperty.window == incr_window &&
                    ev.xproperty.atom == incr_property && ev.xproperty.state == PropertyDelete &&
                    chunks < (incr_ == Incr::Stalls ? 1 : 3)) {
                    // Each deletion asks for the next chunk: two halves, then
                    // the empty one that ends the transfer.
                    const size_t half = png_.size() / 2;
                    // With 101 bytes, half is 50 and the chunks are 0 to 50, 50 to 101, then 101
                    // to 101, the empty one.
                    const size_t from = chunks == 0 ? 0 : chunks == 1 ? half : png_.size();
                    const size_t to = chunks == 0 ? half : png_.size();
                    XChangeProperty(d, incr_window, incr_property, png, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(png_.data() + from),
                                    int(to - from));
                    chunks++;
                    XFlush(d);
                }
                if (ev.type != SelectionRequest)
                    continue;
                const XSelectionRequestEvent &req = ev.xselectionrequest;
                XSelectionEvent n{};
                n.type = SelectionNotify;
                n.requestor = req.requestor;
                n.selection = req.selection;
                n.target = req.target;
                n.time = req.time;
                // The reply echoes the request. Naming the property means the data is there; the
                // last branch below sets None, which refuses any other target.
                n.property = req.property;
                if (req.target == targets) {
                    // Xlib takes 32-bit property items as an array of long, even where long has 64
                    // bits, so the list must not be made of 32-bit integers.
                    std::vector<long> list;
                    // The made-up atoms go first, so a reader has to get past all of them: with
                    // 10000 extra, "image/png" is at index 10001.
                    for (int i = 0; i < extra_; i++)
                        list.push_back(long(100000 + i));
                    list.push_back(long(targets));
                    list.push_back(long(png));
                    XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char *>(list.data()),
                                    int(list.size()));
                } else if (req.target == png && incr_ != Incr::No) {
                    // Property events are selected before the INCR property is written. The other
                    // way round, the reader could delete it unnoticed and the transfer would never
                    // start.
                    XSelectInput(d, req.requestor, PropertyChangeMask);
                    long size = long(png_.size());
                    XChangeProperty(d, req.requestor, req.property, incr, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char *>(&size), 1);
                    incr_window = req.requestor;
                    incr_property = req.property;
                } else if (req.target == png) {
                    XChangeProperty(d, req.requestor, req.property, png, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(png_.data()),
                                    int(png_.size()));
                } else {
                    n.property = None;
                }
                // The notice goes out after the property is written, since the reader fetches the
                // data as soon as it hears. The flush sends it at once instead of leaving it in
                // Xlib's buffer.
                XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&n));
                XFlush(d);
            }
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }

    std::string png_;
    Incr incr_;
    int extra_;
    std::thread thread_;
    // These two flags are what both threads touch while running, hence atomic. The bytes, mode and
    // count are set before the thread starts and only read afterwards.
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
};

TEST_F(XImageClipboardTest, HostileOwnersGetAnAnswerWithinTheBoundedWait)
{
    std::string noisy;
    {
        juce::Image big(juce::Image::ARGB, 64, 64, true);
        // Random pixels hardly compress, so half of the PNG really lacks picture data. The fixed
        // seed gives the same bytes in each run.
        juce::Random r(7);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                big.setPixelAt(x, y, juce::Colour(uint32_t(r.nextInt()) | 0xff000000u));
        noisy = png_of(big);
    }
    struct Case {
        const char *name;
        std::string png;
        Incr incr;
        int extra;
        int width; // of the image read, or 0 for none
    };
    const Case cases[] = {
        {"100000 x 100000 claimed", png_claiming(100000, 100000), Incr::No, 0, 0},
        {"truncated", noisy.substr(0, noisy.size() / 2), Incr::No, 0, 0},
        {"incremental transfer stopping midway", noisy, Incr::Stalls, 0, 0},
        {"incremental transfer ending properly", png_of(source_image()), Incr::Completes, 0, 5},
        {"10,000 targets", png_of(source_image()), Incr::No, 10000, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own owner, which is joined and gives up the clipboard at the end of
        // the turn, before the next one claims it.
        HostileOwner owner(c.png, c.incr, c.extra);
        ASSERT_TRUE(owner.ready());
        kiv::graphics::codec::reset_largest_request();
        const auto start = Clock::now();
        // The null query says 0 in each case, even where the read then fails: it tells that an
        // image is offered, not that it can be decoded.
        EXPECT_EQ(systemclip_getimage(nullptr), 0);
        t_jsurface *s = nullptr;
        const long got = getimage(&s);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The time covers both calls. It allows one full kWaitMs plus 1.5 seconds for everything
        // else, so a stalled transfer cannot hold the reader indefinitely.
        EXPECT_LT(ms, kiv::app::clipimage::kWaitMs + 1500);
        // The limit is 1,048,576, while the first case claims 10,000,000,000 pixels. Staying below
        // it shows that the header's size is not believed when memory is asked for.
        EXPECT_LE(kiv::graphics::codec::largest_request(), size_t(1) << 20);
        if (c.width) {
            ASSERT_EQ(got, 0);
            expect_pixels(s, source_image(), 0);
        } else {
            EXPECT_EQ(got, -1);
        }
        if (s)
            jgraphics_surface_destroy(s);
    }
}

} // namespace
