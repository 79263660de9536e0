// SVG pictures: sizes, drawing and fitting, the cache, colour remapping,
// the pre-check's limits and links, collectives' temporary copies and the
// threading rules of making and freeing pictures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/quit.h"
#include "files/sysfile_internal.h"
#include "graphics/imagecodec.h"
#include "graphics/jgraphics.h"
#include "graphics/jsvg_juce.h"
#include "graphics/svg_precheck.h"
#include "kiv.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A bound on every wait of these tests, never a measure of speed.
constexpr auto kGuard = 20s;

// The attributes replace the default size as a whole, so a caller that passes a viewBox must give
// width and height too. The xlink prefix is declared here so that bodies can use xlink:href;
// without it they would not be namespace-correct.
std::string svg(const std::string &body, const char *attrs = "width=\"20\" height=\"20\"")
{
    return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                       "xmlns:xlink=\"http://www.w3.org/1999/xlink\" ") +
           attrs + ">" + body + "</svg>";
}

// Builds the text in loops rather than by recursion, so that a depth of 200,000 costs the test
// itself no stack.
std::string nested_groups(int depth)
{
    std::string text;
    // Each level adds seven characters, three for the opening tag and four for the closing one;
    // 200 covers the rest. At a depth of 200,000 that is about 1.4 MB.
    text.reserve(size_t(depth) * 7 + 200);
    text += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\">";
    for (int i = 0; i < depth; ++i)
        text += "<g>";
    // The only shape sits in the innermost group, so a green pixel proves that the whole nesting
    // was read and drawn.
    text += "<rect width=\"20\" height=\"20\" fill=\"#00ff00\"/>";
    for (int i = 0; i < depth; ++i)
        text += "</g>";
    return text + "</svg>";
}

// A solid w x h ARGB image as PNG bytes.
std::string png_of(int w, int h, juce::Colour c)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), c);
    const juce::MemoryBlock block = kiv_image_encode_png(image, 0);
    // The length is given explicitly because PNG data contains zero bytes, at which a plain C
    // string would end.
    return std::string(static_cast<const char *>(block.getData()), block.getSize());
}

// Copies the encoder's buffer into a string and frees it here, so callers own nothing. The check
// is an EXPECT because ASSERT can only be used in functions that return void, and a null buffer
// gives an empty string.
std::string base64_of(const std::string &bytes)
{
    char *text = nullptr;
    long n = 0;
    EXPECT_EQ(b64_encode_nonl(bytes.data(), long(bytes.size()), &text, &n), 0);
    std::string out(text ? text : "");
    sysmem_freeptr(text);
    return out;
}

// The picture drawn into a new w x h surface by draw (the context's user
// transform left as the caller sets it), read back pixel by pixel.
class Canvas {
public:
    Canvas(int w, int h) : surface_(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h))
    {
        g_ = jgraphics_create(surface_);
    }
    // The context draws into the surface, so it goes first.
    ~Canvas()
    {
        jgraphics_destroy(g_);
        jgraphics_surface_destroy(surface_);
    }
    t_jgraphics *g() { return g_; }
    _jrgba at(long x, long y)
    {
        // Zeroed first, so that a pixel the call does not fill in reads as transparent black.
        _jrgba c{};
        jgraphics_image_surface_get_pixel(surface_, x, y, &c);
        return c;
    }
    // The threshold of one half ignores the faint pixels that antialiasing leaves along an edge.
    bool painted(long x, long y) { return at(x, y).alpha > 0.5; }

private:
    t_jsurface *surface_;
    t_jgraphics *g_;
};

// The tolerance is about five steps of an 8-bit channel (5 / 255 = 0.0196), enough for a half,
// which can only be stored as 127 or 128 of 255.
bool near(double a, double b)
{
    return std::abs(a - b) < 0.02;
}

// Gives each test an empty folder, known both as a native path and as a path id, and destroys the
// pictures handed to keep() when the test ends, even if an ASSERT left it early.
class JsvgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The kernel is started before anything else here, as the path registration and the tests
        // depend on it.
        kivtest::start_kernel();
        // Drawables are components: they are made on the message thread.
        ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        folder_ = kivtest::sandbox() + "/jsvg";
        // Emptied for each test, because the folder's name is shared and one test leaves a FIFO in
        // it, which mkfifo could not create again.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    void TearDown() override
    {
        for (t_jsvg *s : made_)
            jsvg_destroy(s);
    }

    // Hands a picture over to TearDown and returns it, so that it can wrap a creating call
    // directly. Null passes through unrecorded. Pass each picture only once, since each entry is
    // destroyed, and do not destroy it by hand as well.
    t_jsvg *keep(t_jsvg *s)
    {
        if (s)
            made_.push_back(s);
        return s;
    }
    t_jsvg *from_text(const std::string &text) { return keep(jsvg_create_from_xmlstring(text.c_str())); }
    std::string at(const std::string &name) const { return folder_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes)
    {
        // The temporary stream closes at the end of the statement, so the file is complete when
        // write() returns.
        std::ofstream(at(name), std::ios::binary) << bytes;
    }

    std::string folder_;
    pathid path_ = 0;
    std::vector<t_jsvg *> made_;
};

// ------------------------------------------------------ the handle's cases

TEST_F(JsvgTest, SizeIsTheRightAndBottomEdgesOfTheIntegerBounds)
{
    t_jsvg *s = from_text(svg("<rect x=\"10\" y=\"10\" width=\"30\" height=\"20\"/>",
                              "viewBox=\"10 10 30 20\" width=\"30\" height=\"20\""));
    ASSERT_NE(s, nullptr);
    // The starting values of -1 cannot be mistaken for a result, in particular not for the zeros
    // that a null picture gives below.
    double w = -1, h = -1;
    jsvg_get_size(s, &w, &h);
    // The right edge is 10 + 30 = 40 and the bottom edge 10 + 20 = 30, so the offset of the shape
    // counts towards the size even though the viewBox starts at the same point.
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    jsvg_get_size(s, nullptr, &h); // either output may be missing
    jsvg_get_size(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(JsvgTest, DrawingFitsTheSquareCentredWhateverTheUserTransform)
{
    t_jsvg *s = from_text(svg("<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/>",
                              "viewBox=\"0 0 10 10\" width=\"10\" height=\"10\""));
    ASSERT_NE(s, nullptr);
    Canvas c(100, 50);
    // This transform must have no effect on the drawing below. If it were applied, the picture's
    // left edge at x 25 would land at 30 + 3 * 25 = 105, outside the surface.
    jgraphics_translate(c.g(), 30, 7);
    jgraphics_scale(c.g(), 3, 0.5);
    _jrect r{0, 0, 100, 50};
    jgraphics_draw_jsvg(c.g(), s, &r, 1.0);
    // 50 x 50 in the middle: x 25 to 75, the whole height.
    EXPECT_TRUE(c.painted(26, 1));
    // The probes lie two pixels or so on either side of the edges at 25 and 75, clear of any
    // antialiasing. The scale is the smaller of 100 / 10 and 50 / 10, so 5.
    EXPECT_TRUE(c.painted(73, 48));
    EXPECT_FALSE(c.painted(23, 25));
    EXPECT_FALSE(c.painted(77, 25));
    EXPECT_TRUE(near(c.at(50, 25).red, 1));

    // jsvg_render does apply the user transform.
    Canvas moved(40, 40);
    // The 10 x 10 picture now covers 20 to 30 on both axes, which leaves (5, 5) empty and puts
    // (25, 25) in its middle.
    jgraphics_translate(moved.g(), 20, 20);
    jsvg_render(s, moved.g());
    EXPECT_FALSE(moved.painted(5, 5));
    EXPECT_TRUE(moved.painted(25, 25));
    // A null picture and a missing rectangle are both accepted; these two calls only have to
    // return.
    jsvg_render(nullptr, moved.g());
    jgraphics_draw_jsvg(moved.g(), s, nullptr, 1.0);
}

TEST_F(JsvgTest, TextThatIsNotXmlMakesNoPicture)
{
    kivtest::PostRecorder rec;
    EXPECT_EQ(jsvg_create_from_xmlstring("this is < not XML"), nullptr);
    EXPECT_EQ(jsvg_create_from_xmlstring(nullptr), nullptr);
    bool refused = false;
    // All the posts are searched rather than the last one, because the call with null text comes
    // after the one whose message is wanted.
    for (const std::string &t : rec.texts())
        refused = refused || t == "jsvg: SVG refused (not XML)";
    EXPECT_TRUE(refused);
}

TEST_F(JsvgTest, RemappingChangesExactlyTheMappedColourInACopy)
{
    // Three cases of the same red: an opaque fill on the left half, a half-transparent fill on the
    // right, and an opaque stroke. The stroke is 4 wide and centred on y 10, so it covers y 8 to
    // 12 and the probe at (3, 11) hits it on top of the first fill.
    t_jsvg *s = from_text(svg("<rect width=\"10\" height=\"20\" fill=\"#ff0000\"/>"
                              "<rect x=\"10\" width=\"10\" height=\"20\" fill=\"#ff0000\" "
                              "fill-opacity=\"0.5\"/>"
                              "<rect y=\"10\" width=\"10\" height=\"10\" fill=\"none\" "
                              "stroke=\"#ff0000\" stroke-width=\"4\"/>"));
    ASSERT_NE(s, nullptr);
    t_jsvg_remap *r = jsvg_remap_create(s);
    ASSERT_NE(r, nullptr);
    const _jrgba red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    jsvg_remap_addcolor(r, &red, &blue);
    t_jsvg *copy = nullptr;
    void *drawable = jsvg_remap_perform(r, &copy);
    // Registered before the assertions, so that the copy is freed whichever of them fails. The
    // copy is a picture of its own, separate from the source that is also in the list.
    keep(copy);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(drawable, jsvg_get_drawable(copy));
    // The remapper goes before the copy is drawn, so the copy must not depend on it.
    jsvg_remap_destroy(r);

    Canvas after(20, 20), before(20, 20);
    jsvg_render(copy, after.g());
    jsvg_render(s, before.g());
    EXPECT_TRUE(near(after.at(3, 3).blue, 1)) << "opaque red fill became blue";
    EXPECT_TRUE(near(after.at(3, 3).red, 0));
    EXPECT_TRUE(near(after.at(3, 11).blue, 1)) << "opaque red stroke became blue";
    // A colour is matched together with its alpha: the map holds opaque red, and red at half alpha
    // is a different key. The colour read back is not multiplied by alpha, hence red 1 beside
    // alpha 0.5.
    EXPECT_TRUE(near(after.at(15, 5).red, 1)) << "half-transparent red stays red";
    EXPECT_TRUE(near(after.at(15, 5).alpha, 0.5));
    EXPECT_TRUE(near(before.at(3, 3).red, 1)) << "the source picture is unchanged";
    EXPECT_TRUE(near(before.at(3, 3).blue, 0));

    // The map holds one entry a colour: a later mapping replaces it.
    DrawableRemapper remapper(jsvg_get_drawable(s));
    remapper.setMapColor(juce::Colours::red, juce::Colours::blue);
    remapper.setMapColor(juce::Colours::red, juce::Colour(0xff00ff00));
    auto green = remapper.copyAndRemap();
    // Emptying the map affects only copies made from now on: the green one already exists and
    // keeps its colour, while the next comes out in the original red.
    remapper.clear();
    auto same = remapper.copyAndRemap();
    juce::Image a(juce::Image::ARGB, 20, 20, true), b(juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics ga(a), gb(b);
        green->draw(ga, 1.0f);
        same->draw(gb, 1.0f);
    }
    EXPECT_EQ(a.getPixelAt(3, 3).getARGB(), 0xff00ff00u);
    EXPECT_EQ(b.getPixelAt(3, 3).getARGB(), 0xffff0000u);
}

// ------------------------------------------------------------ the pre-check

TEST_F(JsvgTest, PrecheckRefusesWhatJuceCouldNotReadSafely)
{
    // Each entity repeats the one before it ten times, starting from ten digits. The seventh
    // therefore expands to 10 * 10^7 = 100 million characters, from a text of less than a
    // kilobyte.
    std::string laughs = "<!DOCTYPE svg [ <!ENTITY e0 \"0123456789\">";
    for (int level = 1; level <= 7; ++level) {
        laughs += " <!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += "&e" + std::to_string(level - 1) + ";";
        laughs += "\">";
    }
    laughs += " ]><svg><text>&e7;</text></svg>";
    // 9 MiB, 9,437,184 spaces, inside a root that is otherwise well-formed, so that size is the
    // only ground for refusing it.
    std::string huge = "<svg>" + std::string(9u << 20, ' ') + "</svg>";

    struct Case {
        const char *what;
        std::string text;
        // "*" stands for any refusal, whatever its reason.
        const char *refusal; // "" accepted
    };
    // Some rows also fix the order of the checks: 9 MB of text that is not XML must be reported as
    // too large, so size is judged before syntax. The circular rows reach their loops through
    // uses, attributes and style sheet rules, and the last row shows that ordinary references are
    // still accepted.
    const Case cases[] = {
        {"nesting 200", nested_groups(200), ""},
        {"nesting 300", nested_groups(300), "too deep"},
        {"nesting 20,000", nested_groups(20000), "too deep"},
        {"nesting 200,000", nested_groups(200000), "too deep"},
        {"9 MB", huge, "too large"},
        {"9 MB that is not even XML", std::string(9u << 20, '<'), "too large"},
        {"seven levels of entities", laughs, "*"},
        {"not XML", "<svg><g></svg>", "not XML"},
        {"no svg root", "<html><svg/></html>", "no svg root"},
        {"no element at all", "<!-- nothing -->", "not XML"},
        {"a prefixed root", "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"/>", ""},
        {"a use of itself", svg("<use id=\"u\" xlink:href=\"#u\"/>"), "circular reference"},
        {"two uses of each other",
         svg("<use id=\"a\" xlink:href=\"#b\"/><use id=\"b\" xlink:href=\"#a\"/>"),
         "circular reference"},
        {"a clip path clipped by itself",
         svg("<g clip-path=\"url(#c)\"><clipPath id=\"c\"><g><rect width=\"5\" "
             "height=\"5\"/></g></clipPath></g>"),
         "circular reference"},
        {"a clip path named by a style sheet inside it",
         svg("<style>.k { clip-path: url(#c) }</style><clipPath id=\"c\"><g><rect "
             "class=\"k\" width=\"5\" height=\"5\"/></g></clipPath>"),
         "circular reference"},
        {"plain references",
         svg("<defs><linearGradient id=\"lg\"><stop offset=\"0\" stop-color=\"red\"/>"
             "</linearGradient><clipPath id=\"c\"><rect width=\"5\" height=\"5\"/></clipPath>"
             "<rect id=\"r\" width=\"4\" height=\"4\"/></defs>"
             "<g clip-path=\"url(#c)\" fill=\"url(#lg)\"><use xlink:href=\"#r\"/></g>"),
         ""},
    };
    for (const Case &c : cases) {
        const kiv_svg_checked checked = kiv_svg_precheck(c.text.data(), c.text.size());
        if (std::strcmp(c.refusal, "*") == 0)
            EXPECT_FALSE(checked.refusal.empty()) << c.what << ": any refusal";
        else
            EXPECT_EQ(checked.refusal, c.refusal) << c.what;
        // The checked text is empty exactly when there is a refusal, so a caller can never go on
        // with text that was turned down. For "" the right side is false and text is required; for
        // any reason, "*" included, it is true.
        EXPECT_EQ(checked.text.empty(), c.refusal[0] != 0) << c.what;
    }

    // A chain of uses deep enough to nest JUCE's parse past the limit,
    // and enough references searched through a long document to cost
    // JUCE more than the largest text would.
    std::string chain;
    // The elements are siblings, so the document itself is flat, and no use leads back to an
    // earlier one. The depth appears only by following the links from u0 through to the rectangle
    // u300.
    for (int i = 0; i < 300; ++i)
        chain += "<use id=\"u" + std::to_string(i) + "\" xlink:href=\"#u" + std::to_string(i + 1) +
                 "\"/>";
    chain += "<rect id=\"u300\" width=\"1\" height=\"1\"/>";
    // The data and the size come from two temporaries with equal text, and both live until the end
    // of the full expression, so the pointer stays valid throughout the call.
    EXPECT_EQ(kiv_svg_precheck(svg(chain).data(), svg(chain).size()).refusal, "too deep");
    std::string costly = "<g fill=\"url(#last)\">";
    // Each rectangle inherits the group's fill, and the gradient it names comes last. Looking it
    // up once for each of them means passing about 4,000 elements 4,000 times, some 16 million
    // steps from a short text.
    for (int i = 0; i < 4000; ++i)
        costly += "<rect/>";
    costly += "</g><linearGradient id=\"last\"/>";
    EXPECT_EQ(kiv_svg_precheck(svg(costly).data(), svg(costly).size()).refusal, "too large");

    // Through the handles: the nesting of 200 draws, 300 is refused with
    // its reason posted.
    kivtest::PostRecorder rec;
    t_jsvg *deep = from_text(nested_groups(200));
    ASSERT_NE(deep, nullptr);
    Canvas canvas(20, 20);
    jsvg_render(deep, canvas.g());
    EXPECT_TRUE(near(canvas.at(10, 10).green, 1));
    EXPECT_EQ(from_text(nested_groups(300)), nullptr);
    EXPECT_EQ(rec.texts().back(), "jsvg: SVG refused (too deep)");
}

TEST_F(JsvgTest, LinksDrawEmbeddedImagesOnlyAndOpenNoFile)
{
    const std::string png = png_of(4, 4, juce::Colour(0xff0000ff));
    // Puts the image over the upper left quarter of a green square. At (5, 5) a drawn image shows
    // blue and an absent one lets the green through, while (15, 15) is green either way.
    auto image = [](const std::string &href, const char *size = "width=\"10\" height=\"10\"") {
        return std::string("<rect width=\"20\" height=\"20\" fill=\"#00ff00\"/><image x=\"0\" "
                           "y=\"0\" ") +
               size + " xlink:href=\"" + href + "\"/>";
    };
    // The file exists and is a valid picture, so when the links to its full path draw nothing it
    // is because the link was dropped, not because nothing was there.
    write("blue.png", png);

    // A valid PNG still draws (re-encoded by Kiv).
    Canvas good(20, 20);
    jsvg_render(from_text(svg(image("data:image/png;base64," + base64_of(png)))), good.g());
    EXPECT_TRUE(near(good.at(5, 5).blue, 1));
    EXPECT_TRUE(near(good.at(15, 15).green, 1));

    const std::string data = "data:image/png;base64," + base64_of(png);
    struct Case {
        const char *what;
        std::string href;
        const char *size;
    };
    // The first four rows vary the link and keep a usable size. The last three use the PNG that
    // has just been shown to draw, so only the size can be the cause.
    const Case cases[] = {
        {"a truncated PNG", "data:image/png;base64," + base64_of(png.substr(0, png.size() / 2)),
         "width=\"10\" height=\"10\""},
        {"an absolute link to an image file", at("blue.png"), "width=\"10\" height=\"10\""},
        {"a relative link", "blue.png", "width=\"10\" height=\"10\""},
        {"a file URL", "file://" + at("blue.png"), "width=\"10\" height=\"10\""},
        {"an image drawn wider than the limits", data, "width=\"100000\" height=\"10\""},
        {"an image drawn with no width", data, "width=\"0.5\" height=\"10\""},
        {"an image drawn at a size JUCE reads as 0", data, "width=\"0x10\" height=\"10\""},
    };
    for (const Case &c : cases) {
        t_jsvg *s = from_text(svg(image(c.href, c.size)));
        // Dropping an image must not cost the whole picture: the handle is still made, and the
        // green square behind is looked for next.
        ASSERT_NE(s, nullptr) << c.what;
        Canvas canvas(20, 20);
        jsvg_render(s, canvas.g());
        EXPECT_TRUE(near(canvas.at(5, 5).green, 1)) << c.what << ": the other shapes draw";
        EXPECT_TRUE(near(canvas.at(5, 5).blue, 0)) << c.what << ": the image is absent";
    }
    const kiv_svg_checked cleaned =
        kiv_svg_precheck(svg(image(at("blue.png"))).data(), svg(image(at("blue.png"))).size());
    // The path must be gone from the text itself, not just left undrawn, so that whatever parses
    // this text next has no file name to open.
    EXPECT_EQ(cleaned.text.find("blue.png"), std::string::npos) << cleaned.text;

    // A link to a FIFO is never opened: creation returns at once rather
    // than waiting for a writer.
    const std::string fifo = at("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO is named both by an image and by a use that points into another document, so both
    // kinds of link are covered.
    const std::string text = svg(image(fifo) + "<use xlink:href=\"" + fifo + "#x\"/>");
    // Run on another thread so that a blocked open cannot hang the test at once. The text is
    // captured by value, and the future returned by std::async waits for its thread when
    // destroyed.
    auto made = std::async(std::launch::async, [text] {
        return jsvg_create_from_xmlstring(text.c_str());
    });
    // The maker waits for the message thread, which runs meanwhile.
    juce::MessageManager *mm = juce::MessageManager::getInstance();
    const auto until = std::chrono::steady_clock::now() + kGuard;
    // A wait of zero only polls. Messages run in slices of 5 ms between polls, since blocking on
    // the future here would starve the maker of the thread it waits for.
    while (made.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until)
        mm->runDispatchLoopUntil(5);
    if (made.wait_for(0s) != std::future_status::ready) {
        // Unblock the reader so the test can end, and fail.
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails with ENXIO if nobody has the FIFO open for
        // reading, hence the check. If a reader is waiting, the open releases it and the close
        // gives it end of file.
        if (fd >= 0)
            close(fd);
        FAIL() << "creation waited on the FIFO";
    }
    EXPECT_NE(keep(made.get()), nullptr);
}

// ----------------------------------------------------- files and the cache

TEST_F(JsvgTest, FilesAreReadThroughThePrecheckAndTheCacheReadsEachOnce)
{
    kivtest::PostRecorder rec;
    write("square.svg", svg("<rect width=\"20\" height=\"20\" fill=\"#ff0000\"/>"));
    write("deep.svg", nested_groups(300));
    write("big.svg", "<svg>" + std::string(9u << 20, ' ') + "</svg>");
    t_jsvg *s = keep(jsvg_create_from_file("square.svg", path_));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(jsvg_create_from_file("deep.svg", path_), nullptr);
    EXPECT_EQ(rec.texts().back(), "jsvg: SVG refused (too deep)");
    EXPECT_EQ(jsvg_create_from_file("big.svg", path_), nullptr);
    EXPECT_EQ(rec.texts().back(), "jsvg: SVG refused (too large)");
    // Cleared so that the check for silence sees only what the missing file causes, not the two
    // refusals above.
    rec.clear();
    EXPECT_EQ(jsvg_create_from_file("missing.svg", path_), nullptr);
    EXPECT_TRUE(rec.texts().empty()) << "a missing file posts nothing of its own: "
                                     << (rec.texts().empty() ? "" : rec.texts()[0]);

    // The cache: a name found on the search path is read once for the run.
    fileformat_add(gensym(".svg"), gensym("svg "), 0, gensym("SVG image"), gensym("image"));
    // The default folder is shared by the whole process. It is pointed at the test's folder so
    // that a bare name can be found, and put back at the end.
    const pathid saved_default = path_getdefault();
    path_setdefault(path_, 0);
    t_jsvg *first = nullptr, *second = nullptr;
    // The process id makes the name unlikely to match another file on the search path. The entry
    // outlives this test, so no other test in the process should load the same name.
    const std::string name = "cached" + std::to_string(getpid()) + ".svg";
    write(name, svg("<rect width=\"20\" height=\"20\" fill=\"#ff0000\"/>"));
    EXPECT_EQ(jsvg_load_cached(gensym(name.c_str()), &first), 0);
    ASSERT_NE(first, nullptr);
    // If the second load read the file again it would find no SVG in it, so getting the first
    // handle back can only come from the cache.
    write(name, "no longer a picture");
    EXPECT_EQ(jsvg_load_cached(gensym(name.c_str()), &second), 0);
    EXPECT_EQ(second, first) << "the file was not read again";
    juce::Drawable *drawable = nullptr;
    // The drawable is delivered twice, as the return value and through the output, and both must
    // be the one belonging to the cached handle.
    EXPECT_EQ(jsvg_load_drawable(gensym(name.c_str()), &drawable), jsvg_get_drawable(first));
    EXPECT_EQ(drawable, jsvg_get_drawable(first));
    // Destroying a cached handle must leave it usable, as the next line checks. The cache owns it,
    // which is why it is not passed to keep().
    jsvg_destroy(first); // the cache's picture stays
    EXPECT_NE(jsvg_get_drawable(first), nullptr);
    // A marker that is compared but never dereferenced. It shows that a failed load returns -1 and
    // leaves the output as it was, rather than setting it to null.
    t_jsvg *untouched = reinterpret_cast<t_jsvg *>(0x1);
    EXPECT_EQ(jsvg_load_cached(gensym("nosuchpicture.svg"), &untouched), -1);
    EXPECT_EQ(untouched, reinterpret_cast<t_jsvg *>(0x1));
    path_setdefault(saved_default, 0);
}

// A collective's entries are files of a folder here: the volume number
// stands for the collective, as the collective layer's hook would.
std::string s_collective_folder;

// Stands in for the hook that opens an entry. It ignores the volume and the last argument and
// returns 0 on success or -1 on failure. The hook is a plain function pointer and cannot capture
// anything, so the folder comes from a global.
long open_collective_entry(const char *name, short, void **file, short)
{
    const int fd = open((s_collective_folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    *file = kiv::files::sysfile_fromfd(fd);
    return *file ? 0 : -1;
}

// Lists the names in the temporary folder, to be compared before and after a creation. A folder
// that cannot be resolved or opened gives an empty list, as the iterator is given an error code
// instead of throwing.
std::vector<std::string> temporary_files()
{
    char folder[KIV_PATH_BUFSIZE];
    std::vector<std::string> names;
    if (path_topathname(path_tempfolder(), "", folder) != 0)
        return names;
    char native[KIV_PATH_BUFSIZE];
    // The folder comes in Kiv's own path form and has to be turned into a native one before
    // std::filesystem can read it.
    path_nameconform(folder, native, PATH_STYLE_SLASH, PATH_TYPE_BOOT);
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(native, ec))
        names.push_back(e.path().filename().string());
    return names;
}

TEST_F(JsvgTest, TheTemporaryCopyOfACollectiveEntryIsGoneAfterCreation)
{
    kivtest::HookGuard hooks;
    s_collective_folder = at("collective");
    fs::create_directories(s_collective_folder);
    std::ofstream(s_collective_folder + "/icon.svg")
        << svg("<rect width=\"20\" height=\"20\" fill=\"#ff0000\"/>");
    // From here on an open on volume 7 is answered from the folder above. The hook must be in
    // place before the picture is created.
    g_kiv_hooks.xpcoll_openfile = open_collective_entry;
    // Taken after the set-up and just before the creation, so that a copy left behind shows up as
    // an extra name.
    const std::vector<std::string> before = temporary_files();
    t_jsvg *s = keep(jsvg_create_from_file("icon.svg", 7));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(temporary_files(), before);
    EXPECT_EQ(jsvg_create_from_file("absent.svg", 7), nullptr);
}

// ------------------------------------------------------------------ threads

TEST(JsvgThreadTest, DestroyingOnAWorkerWhileTheMessageThreadIsBlockedDoesNotDeadlock)
{
    kivtest::start_kernel();
    juce::MessageManager *mm = juce::MessageManager::getInstance();
    ASSERT_TRUE(mm->isThisTheMessageThread());
    t_jsvg *s = jsvg_create_from_xmlstring(svg("<rect width=\"5\" height=\"5\"/>").c_str());
    ASSERT_NE(s, nullptr);
    // A SafePointer turns null when its component is deleted, so the test can tell whether the
    // drawable still exists without touching freed memory.
    juce::Component::SafePointer<juce::Component> watch(jsvg_get_drawable(s));
    // The message thread does nothing but wait for the worker.
    std::thread worker([s] { jsvg_destroy(s); });
    // No messages run during the join. If destroying had to wait for the message thread, neither
    // thread could go on and the test would hang here.
    worker.join();
    EXPECT_NE(watch.getComponent(), nullptr) << "deleted on the message thread, not the worker";
    const auto until = std::chrono::steady_clock::now() + kGuard;
    // Runs messages until the deferred deletion has happened, and stops at the guard time if it
    // never does.
    while (watch.getComponent() && std::chrono::steady_clock::now() < until)
        mm->runDispatchLoopUntil(5);
    EXPECT_EQ(watch.getComponent(), nullptr) << "deleted at the next pump";
}

TEST(JsvgThreadTest, CreationOffTheMessageThreadWaitsForItOrGivesUp)
{
    kivtest::start_kernel();
    juce::MessageManager *mm = juce::MessageManager::getInstance();
    const std::string text = svg("<rect width=\"5\" height=\"5\"/>");

    // While the message thread runs messages, a worker's creation is let
    // through.
    std::atomic<t_jsvg *> made{nullptr};
    // Set after the result is stored, so once the loop sees it the creation has returned. The
    // pointer alone would not do, because null is also what a failed creation gives.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        made = jsvg_create_from_xmlstring(text.c_str());
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + kGuard;
    // This loop is what lets the worker through: its creation needs the message thread, which must
    // keep dispatching rather than go straight to the join.
    while (!done && std::chrono::steady_clock::now() < until)
        mm->runDispatchLoopUntil(5);
    worker.join();
    ASSERT_NE(made.load(), nullptr);
    jsvg_destroy(made.load());

    // A JUCE thread asked to exit gives up while the message thread waits
    // for it.
    struct Maker : juce::Thread {
        // Keeps its own copy of the text, so the thread does not depend on the variable outside.
        explicit Maker(std::string t) : juce::Thread("svg maker"), text(std::move(t)) {}
        void run() override { result = jsvg_create_from_xmlstring(text.c_str()); }
        std::string text;
        // Starts as a non-null marker, so that a null afterwards can only have been stored by
        // run().
        std::atomic<t_jsvg *> result{reinterpret_cast<t_jsvg *>(1)};
    } maker(text);
    ASSERT_TRUE(maker.startThread());
    // Asks the thread to exit and then blocks for up to 20,000 ms without running messages. The
    // creation therefore cannot be served and has to notice the request; a true result means the
    // thread ended in time.
    EXPECT_TRUE(maker.stopThread(int(std::chrono::milliseconds(kGuard).count())));
    EXPECT_EQ(maker.result.load(), nullptr);

    // Any other thread gives up once Kiv quits, whether it was already
    // waiting then or not.
    made = reinterpret_cast<t_jsvg *>(1);
    std::thread quitter([&] { made = jsvg_create_from_xmlstring(text.c_str()); });
    // Written atomically because the other thread may be reading the flag at this moment. Relaxed
    // order is enough: no other data is passed along with the flag, and the join orders the
    // result.
    __atomic_store_n(&g_kiv_quit, 1, __ATOMIC_RELAXED);
    quitter.join();
    // Cleared only after the join, since a thread that had not yet seen the flag would go on
    // waiting. It has to be cleared, as the flag is global and later tests in this process would
    // find Kiv quitting.
    __atomic_store_n(&g_kiv_quit, 0, __ATOMIC_RELAXED);
    EXPECT_EQ(made.load(), nullptr);
    // Messages the abandoned waits left behind run harmlessly.
    mm->runDispatchLoopUntil(5);
}

} // namespace
