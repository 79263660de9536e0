// SVG pictures: creation from files, text and resources (always through
// the pre-check), the threading rules of making and freeing drawables,
// drawing, and the cache of named pictures.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/quit.h"
#include "data/fileio_internal.h"
#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/jsvg_juce.h"
#include "graphics/limits.h"
#include "graphics/svg_precheck.h"
#include "kiv.h"

struct _jsvg {
    std::unique_ptr<juce::Drawable> drawable;
    bool cached = false; // the cache's: jsvg_destroy leaves it alone
};

namespace {

namespace limits = kiv::graphics::limits;

// How often a thread that is not JUCE's, waiting for the message thread,
// looks whether Kiv is quitting.
constexpr auto kQuitPoll = std::chrono::milliseconds(20);

bool quitting()
{
    return __atomic_load_n(&g_kiv_quit, __ATOMIC_RELAXED) != 0;
}

// The message-manager lock for making a drawable on the calling thread.
// Nothing to take on the message thread, or when there is no message
// manager (nothing else paints). A JUCE thread waits until it is asked to
// exit; any other thread until Kiv quits: a helper aborts the wait then,
// since the message thread may be joining this one and never come to it.
class CreationLock {
public:
    CreationLock()
    {
        auto *mm = juce::MessageManager::getInstanceWithoutCreating();
        if (!mm || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager()) {
            held_ = true;
            return;
        }
        if (juce::Thread *thread = juce::Thread::getCurrentThread()) {
            juceLock_.emplace(thread);
            held_ = juceLock_->lockWasGained();
            return;
        }
        held_ = waitUnlessQuitting();
    }
    ~CreationLock()
    {
        if (ownLockHeld_)
            lock_.exit();
    }
    CreationLock(const CreationLock &) = delete;
    CreationLock &operator=(const CreationLock &) = delete;

    bool held() const { return held_; }

private:
    bool waitUnlessQuitting()
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread watcher([&] {
            std::unique_lock<std::mutex> guard(m);
            while (!done) {
                if (quitting())
                    lock_.abort();
                cv.wait_for(guard, kQuitPoll);
            }
        });
        bool gained = false;
        while (!quitting()) {
            if (lock_.tryEnter()) {
                gained = true;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> guard(m);
            done = true;
        }
        cv.notify_one();
        watcher.join();
        ownLockHeld_ = gained;
        return gained;
    }

    bool held_ = false;
    bool ownLockHeld_ = false;
    juce::MessageManager::Lock lock_;
    std::optional<juce::MessageManagerLock> juceLock_;
};

void post_refusal(const std::string &reason)
{
    error("jsvg: SVG refused (%s)", reason.c_str());
}

// The one way SVG bytes become a picture: the pre-check, then JUCE's
// reader and SVG parser on the cleaned text only.
t_jsvg *create_from_bytes(const char *bytes, size_t size, const char *name)
{
    const kiv_svg_checked checked = kiv_svg_precheck(bytes, size, name);
    if (!checked.refusal.empty()) {
        post_refusal(checked.refusal);
        return nullptr;
    }
    std::unique_ptr<juce::XmlElement> xml =
        juce::parseXML(juce::String::fromUTF8(checked.text.data(), int(checked.text.size())));
    if (!xml)
        return nullptr;
    std::unique_ptr<juce::Drawable> drawable;
    {
        CreationLock lock;
        if (!lock.held())
            return nullptr;
        drawable = juce::Drawable::createFromSVG(*xml);
    }
    return jsvg_create_from_drawable(std::move(drawable));
}

// The cache of named pictures: resolved path -> picture (not owned by
// the table), kept for the run and freed with JUCE's other singletons at
// shutdown, while the message thread still exists. Main thread.
class Cache : public juce::DeletedAtShutdown {
public:
    static Cache &get()
    {
        if (!s_instance)
            s_instance = new Cache;
        return *s_instance;
    }
    ~Cache() override
    {
        for (t_jsvg *svg : pictures_)
            delete svg;
        if (table_)
            object_free(table_);
        s_instance = nullptr;
    }

    t_jsvg *find(symbol *key) const
    {
        void *held = nullptr;
        return table_ && hashtab_lookup(table_, key, &held) == 0 ? static_cast<t_jsvg *>(held)
                                                                 : nullptr;
    }
    void keep(symbol *key, t_jsvg *svg)
    {
        svg->cached = true;
        pictures_.push_back(svg);
        if (table_)
            hashtab_storeflags(table_, key, svg, HASHTAB_FLAG_DATA);
    }

private:
    Cache() : table_(hashtab_new(0)) {}
    _hashtab *table_;
    std::vector<t_jsvg *> pictures_;
    static inline Cache *s_instance = nullptr;
};

} // namespace

t_jsvg *jsvg_create_from_drawable(std::unique_ptr<juce::Drawable> drawable)
{
    if (!drawable)
        return nullptr;
    auto *svg = new _jsvg;
    svg->drawable = std::move(drawable);
    return svg;
}

juce::Drawable *jsvg_get_drawable(t_jsvg *svg)
{
    return svg ? svg->drawable.get() : nullptr;
}

juce::Drawable *jsvg_load_drawable(symbol *name, juce::Drawable **drawable)
{
    t_jsvg *svg = nullptr;
    if (jsvg_load_cached(name, &svg) != 0 || !svg)
        return nullptr;
    if (drawable)
        *drawable = svg->drawable.get();
    return svg->drawable.get();
}

extern "C" {

t_jsvg *jsvg_create_from_file(const char *filename, pathid path)
{
    if (!filename)
        return nullptr;
    char name[KIV_PATH_BUFSIZE];
    strncpy_zero(name, filename, sizeof name);
    char tempname[KIV_FILENAME_BUFSIZE] = {0};
    pathid temppath = 0;
    const bool copied = path > 0;
    if (copied) {
        if (path_copytotempfile(path, name, &temppath, tempname) != 0) {
            error("jsvg_create_from_file: unable to write temp file");
            return nullptr;
        }
    }
    const char *readname = copied ? tempname : name;
    const pathid readpath = copied ? temppath : path;
    char pathname[KIV_PATH_BUFSIZE];
    char native[KIV_PATH_BUFSIZE];
    std::vector<char> bytes;
    long err = -1;
    // A name that does not resolve is no picture: nothing is posted.
    if (path_topathname(readpath, readname, pathname) == 0) {
        if (path_nameconform(pathname, native, PATH_STYLE_SLASH, PATH_TYPE_BOOT) != 0)
            error("jsvg_create_from_file: can't get pathname");
        else
            err = kiv::data::read_file(native, bytes, limits::kSvgTextMaxBytes);
    }
    // The copy has served once it is read: it is not kept until quit.
    if (copied)
        path_deletefile(tempname, temppath);
    if (err == EFBIG) {
        post_refusal("too large");
        return nullptr;
    }
    if (err != 0) {
        if (err > 0)
            kiv::data::post_refused_file(name, err, limits::kSvgTextMaxBytes);
        return nullptr;
    }
    return create_from_bytes(bytes.data(), bytes.size(), name);
}

t_jsvg *jsvg_create_from_xmlstring(const char *xml)
{
    if (!xml)
        return nullptr;
    return create_from_bytes(xml, std::strlen(xml), nullptr);
}

t_jsvg *jsvg_create_from_resource(const void *bundle, const char *name)
{
    atom ext;
    atom_setsym(&ext, gensym("svg"));
    void *data = nullptr;
    unsigned long size = 0;
    jgraphics_get_resource_data(bundle, name, 1, &ext, &data, &size);
    if (!data)
        return nullptr;
    t_jsvg *svg = size ? create_from_bytes(static_cast<const char *>(data), size, name) : nullptr;
    sysmem_freeptr(data);
    return svg;
}

void jsvg_get_size(t_jsvg *svg, double *width, double *height)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (!svg || !svg->drawable)
        return;
    const juce::Rectangle<int> bounds = svg->drawable->getBounds();
    if (width)
        *width = bounds.getRight();
    if (height)
        *height = bounds.getBottom();
}

void jsvg_destroy(t_jsvg *svg)
{
    if (!svg || svg->cached)
        return;
    auto *mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm && !mm->isThisTheMessageThread() && svg->drawable) {
        // No lock: the message thread may be waiting for this thread. The
        // drawable goes at the message thread's next pass; when nothing
        // runs messages any more it is freed here.
        juce::Drawable *d = svg->drawable.release();
        if (!juce::MessageManager::callAsync([d] { delete d; }))
            delete d;
    }
    delete svg;
}

void jsvg_render(t_jsvg *svg, t_jgraphics *g)
{
    if (!svg || !svg->drawable || !g)
        return;
    juce::Graphics *gfx = kiv::graphics::context_graphics(g);
    if (!gfx)
        return;
    svg->drawable->draw(*gfx, 1.0f, kiv::graphics::user_to_output(g->state));
}

void jgraphics_draw_jsvg(t_jgraphics *g, t_jsvg *svg, _jrect *rect, double opacity)
{
    if (!g || !svg || !svg->drawable || !rect)
        return;
    juce::Graphics *gfx = kiv::graphics::context_graphics(g);
    if (!gfx)
        return;
    const juce::Rectangle<float> area(float(rect->x), float(rect->y), float(rect->width),
                                      float(rect->height));
    // 36: centred both ways, keeping the aspect ratio, scaled to just fit.
    const juce::RectanglePlacement placement(36);
    const juce::AffineTransform fit =
        placement.getTransformToFit(svg->drawable->getDrawableBounds(), area);
    svg->drawable->draw(*gfx, float(opacity), fit.followedBy(g->state->base));
}

long jsvg_load_cached(symbol *name, t_jsvg **svg)
{
    if (!name || !svg)
        return -1;
    char filename[KIV_PATH_BUFSIZE];
    strncpy_zero(filename, name->name, sizeof filename);
    pathid path = 0;
    filetype type = 0;
    const filetype svgtype = 0x73766720; // 'svg '
    if (locatefile_extended(filename, &path, &type, &svgtype, 1) != 0)
        return -1;
    char resolved[KIV_PATH_BUFSIZE];
    if (path_topathname(path, filename, resolved) != 0)
        return -1;
    symbol *key = gensym(resolved);
    Cache &cache = Cache::get();
    if (t_jsvg *held = cache.find(key)) {
        *svg = held;
        return 0;
    }
    t_jsvg *loaded = jsvg_create_from_file(filename, path);
    if (!loaded)
        return -1;
    cache.keep(key, loaded);
    *svg = loaded;
    return 0;
}

} // extern "C"
