/*
 * The seam a web engine plugs into. Kiv ships no engine in this build: the
 * absent engine answers kivweb_isavailable() with 0, and web boxes cannot
 * be made (they load and save as placeholders). An engine, in a helper
 * process of its own, implements kivweb::Engine and turns the C functions
 * on.
 */
#ifndef KIV_WEB_ENGINE_H
#define KIV_WEB_ENGINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when a web engine can be used, else 0. Any thread. */
long kivweb_isavailable(void);

/* Starts the engine: -1 when there is none or it was started here; 0 or
 * more only when this process is one of the engine's own helpers (the
 * value is its exit code). Main thread, at start-up. */
int kivweb_startup(void);

/* Stops the engine when one runs; touches nothing otherwise. 0. Main
 * thread, first thing at quit. */
int kivweb_shutdown(void);

#ifdef __cplusplus
}

#include <memory>
#include <string>
#include <vector>

namespace kivweb {

// One page view of an engine. Every call is made on the main thread; an
// engine hands its own threads' events back there.
class Engine {
public:
    virtual ~Engine() = default;

    // A view shown in a window of its own (on screen) or drawn into an
    // image (off screen), of the size given.
    virtual bool create_view(bool onscreen, int width, int height) = 0;
    virtual void load(const std::string &url) = 0;
    virtual void navigate(int delta) = 0; // -1 back, 1 forward, 0 reload
    // Runs script text in the page (the bridge's answers are such texts).
    virtual void run_script(const std::string &script) = 0;
    virtual void bridge_reply(const std::string &script) { run_script(script); }
    virtual void resize(int width, int height) = 0;
    // A key or mouse event, as the text of its description.
    virtual void input(const std::string &event) = 0;
    // The last off-screen frame as 32-bit ARGB pixels, width * height.
    virtual bool snapshot(std::vector<uint32_t> &pixels, int &width, int &height) = 0;
    virtual void destroy() = 0;
};

// A new view of the running engine, or null when there is none.
std::unique_ptr<Engine> make_engine();

} // namespace kivweb
#endif

#endif
