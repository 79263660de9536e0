// Drops on a view's canvas through a real pointer on a virtual display: a
// drag from a component of Kiv's own onto the canvas tells the patcher of
// its enter, moves and drop in canvas units; a drag resting over a locked
// view with Alt held is taken without another move; files dropped from
// another program (an XDND source, as a file manager is one) are named by
// their bare names when the search path finds them, and with Alt the drop
// menu opens where they fell and the keys choose from it.
#include <gtest/gtest.h>

#include "kiv.h"
#include "app/legacy.h"
#include "box/box.h"
#include "box/textfield.h"
#include "files/searchpath.h"
#include "kernel/method_cast.h"
#include "kernel/smallutils.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "support/canvas_items.h"
#include "support/file_drop.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "support/test_pump.h"
#include "view/jdrag.h"
#include "view/patchercomponent.h"
#include "view/patcherview_internal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/keysym.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

// What the patcher heard of the drag, in the order it heard it.
struct Heard {
    std::string what;
    double x = 0, y = 0;
    std::vector<std::string> names; // the items' names at a drop
};
std::vector<Heard> s_heard;

using Enter = void (*)(object *, object *, object *, object *, double, double);
using Move = void (*)(object *, object *, object *, object *, double, double, long *);
using Drop = Enter;
Enter s_enter = nullptr;
Move s_move = nullptr;
Drop s_drop = nullptr;

void heard_enter(object *p, object *drag, object *view, object *c, double x, double y)
{
    s_heard.push_back({"dragenter", x, y, {}});
    s_enter(p, drag, view, c, x, y);
}

void heard_move(object *p, object *drag, object *view, object *c, double x, double y,
                long *again)
{
    s_heard.push_back({"dragmove", x, y, {}});
    s_move(p, drag, view, c, x, y, again);
}

void heard_drop(object *p, object *drag, object *view, object *c, double x, double y)
{
    Heard h{"dragdrop", x, y, {}};
    auto *d = reinterpret_cast<_jdrag *>(drag);
    for (long i = 0; i < jdrag_itemcount(d); i++)
        h.names.push_back(jdrag_getitemstring(d, i, 0, 0));
    s_heard.push_back(h);
    s_drop(p, drag, view, c, x, y);
}

// A strip that starts an internal drag with the description it is given,
// as the browser's and the palette's items will.
class DragSource : public juce::Component {
public:
    std::function<juce::String()> description;

    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::orange); }
    void mouseDrag(const juce::MouseEvent &) override
    {
        auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
        if (container && !container->isDragAndDropActive())
            container->startDragging(description(), this);
    }
};

// The source at the left, the view at the right, in one window: the drag
// image finds its targets in the window it was started in.
class Holder : public juce::Component, public juce::DragAndDropContainer {
public:
    static constexpr int kSourceWidth = 80;
    DragSource source;
    juce::Component *canvas = nullptr;

    void resized() override
    {
        source.setBounds(0, 0, kSourceWidth, getHeight());
        if (canvas)
            canvas->setBounds(kSourceWidth, 0, getWidth() - kSourceWidth, getHeight());
    }
};

class DropWindowTest : public ::testing::Test {
protected:
    static constexpr const char *kTitle = "drop window test";

    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        ASSERT_EQ(jdrag_initclass(), 0);
        kivtest::register_patcher_test_classes();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        queue_ = std::make_unique<kivtest::TestPump>();
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        listen();
        view_ = kivtest::real_view_new(p_);
        ASSERT_NE(view_, nullptr);
        // Exact points: what snapping does is tested headless.
        object_attr_setchar(view_, S("gridsnap"), 0);
        object_attr_setchar(view_, S("snaptoobjects"), 0);
        holder_.addAndMakeVisible(holder_.source);
        holder_.canvas = pc();
        holder_.addAndMakeVisible(pc());
        window_ = std::make_unique<guitest::TestWindow>(kTitle, holder_, 640, 420);
        ASSERT_TRUE(window_->waitShown());
        ASSERT_TRUE(guitest::focus_window(kTitle, *pc()->getContentComponent()));
    }

    void TearDown() override
    {
        jdrag_setmenuchooser({});
        window_.reset();
        if (p_) {
            holder_.removeChildComponent(pc());
            object_free(&p_->p_ob);
        }
        forget();
        jdrag_new();
        guitest::pump_pending();
        queue_.reset();
        for (pathid folder : folders_)
            path_removepath(folder);
        s_heard.clear();
    }

    // The patcher class's enter, move and drop, heard on their way.
    void listen()
    {
        kivclass *c = class_findbyname(S("nobox"), S("jpatcher"));
        ASSERT_NE(c, nullptr);
        s_enter = kiv::fn_cast<Enter>(my_object_getmethod(&p_->p_ob, S("dragenter")));
        s_move = kiv::fn_cast<Move>(my_object_getmethod(&p_->p_ob, S("dragmove")));
        s_drop = kiv::fn_cast<Drop>(my_object_getmethod(&p_->p_ob, S("dragdrop")));
        ASSERT_TRUE(s_enter && s_move && s_drop);
        class_addmethod(c, kiv::as_method(heard_enter), "dragenter", A_CANT, 0);
        class_addmethod(c, kiv::as_method(heard_move), "dragmove", A_CANT, 0);
        class_addmethod(c, kiv::as_method(heard_drop), "dragdrop", A_CANT, 0);
    }

    void forget()
    {
        kivclass *c = class_findbyname(S("nobox"), S("jpatcher"));
        if (!c || !s_enter)
            return;
        class_addmethod(c, kiv::as_method(s_enter), "dragenter", A_CANT, 0);
        class_addmethod(c, kiv::as_method(s_move), "dragmove", A_CANT, 0);
        class_addmethod(c, kiv::as_method(s_drop), "dragdrop", A_CANT, 0);
        s_enter = nullptr;
    }

    PatcherComponent *pc() const { return component_of(reinterpret_cast<_patcherview *>(view_)); }

    juce::Point<int> screen(juce::Point<double> canvas) const
    {
        return guitest::canvas_to_screen(view_, canvas.x, canvas.y);
    }

    juce::Point<int> sourcePoint() const
    {
        return guitest::screen_point(holder_.source, holder_.source.getLocalBounds().getCentre());
    }

    const Heard *last(const std::string &what) const
    {
        for (auto h = s_heard.rbegin(); h != s_heard.rend(); ++h)
            if (h->what == what)
                return &*h;
        return nullptr;
    }

    long boxCount() const { return jpatcher_get_count(&p_->p_ob); }

    // A folder of the sandbox with a file of the name; on the search path
    // when searched.
    std::string file(const std::string &folder, const std::string &name, bool searched)
    {
        const std::string dir = kivtest::sandbox() + "/" + folder;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/" + name) << "text\n";
        if (searched) {
            pathid id = kivtest::register_path(dir);
            EXPECT_NE(id, 0);
            path_addpath(id, 0, 0);
            folders_.push_back(id);
        }
        return dir + "/" + name;
    }

    // Starts the file drop at the screen point; answers the helper's id.
    pid_t dropFiles(juce::Point<int> at, const std::vector<std::string> &files)
    {
        return kivtest::start_file_drop(KIVTEST_XDND_DROP, at, files);
    }

    // Pumps the message loop until the helper ended; its exit status.
    int finishPumping(pid_t pid) { return kivtest::pump_until_exit(pid); }

    std::unique_ptr<kivtest::TestPump> queue_;
    _jpatcher *p_ = nullptr;
    object *view_ = nullptr;
    Holder holder_;
    std::unique_ptr<guitest::TestWindow> window_;
    std::vector<pathid> folders_;
};

TEST_F(DropWindowTest, AnInternalDragTellsThePatcherInCanvasUnits)
{
    holder_.source.description = [] { return juce::String(jdrag_url_tostring("object:t")); };
    const juce::Point<double> to{120, 90};
    const long boxes = boxCount();
    ASSERT_TRUE(guitest::drag(sourcePoint(), screen(to), 8));
    ASSERT_TRUE(guitest::pump_until([&] { return last("dragdrop") != nullptr; }));

    ASSERT_FALSE(s_heard.empty());
    EXPECT_EQ(s_heard.front().what, "dragenter");
    const Heard *move = last("dragmove");
    const Heard *drop = last("dragdrop");
    ASSERT_NE(move, nullptr);
    ASSERT_NE(drop, nullptr);
    // The last move and the drop are where the pointer let go, in canvas
    // units (to a pixel: the screen has whole pixels).
    for (const Heard *h : {move, drop}) {
        SCOPED_TRACE(h->what);
        EXPECT_NEAR(h->x, to.x, 1.0);
        EXPECT_NEAR(h->y, to.y, 1.0);
    }
    // The patcher's one action for an object made the object there.
    EXPECT_EQ(boxCount(), boxes + 1);
    double lx = 0, ly = 0;
    jdrag_getlocation(jdrag_fromstring(jdrag_url_tostring("object:t")), view_, &lx, &ly);
    EXPECT_NEAR(lx, to.x, 1.0);
    EXPECT_NEAR(ly, to.y, 1.0);
    EXPECT_FALSE(pc()->getDragAndDropActive());
}

TEST_F(DropWindowTest, AltRestingOverALockedViewIsTakenWithoutAMove)
{
    object_attr_setlong(view_, S("locked"), 1);
    holder_.source.description = [] { return juce::String(jdrag_url_tostring("object:t")); };
    guitest::HeldInput input;
    ASSERT_TRUE(input.ok());
    const juce::Point<int> from = sourcePoint(), to = screen({150, 100});
    ASSERT_TRUE(input.move(from));
    ASSERT_TRUE(input.press(1));
    for (int i = 1; i <= 6; i++)
        ASSERT_TRUE(input.move(from + (to - from) * i / 6));
    ASSERT_TRUE(guitest::pump_until([&] { return last("dragenter") != nullptr; }));
    _jdrag *drag = jdrag_fromstring(jdrag_url_tostring("object:t"));
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(jdrag_actioncount(drag), 0);
    EXPECT_NE(object_attr_getlong(view_, S("locked")), 0);

    // Only the key changes: the resting drag is asked again by itself.
    ASSERT_TRUE(input.keyDown(XK_Alt_L));
    EXPECT_TRUE(guitest::pump_until([&] { return jdrag_actioncount(drag) > 0; }));
    EXPECT_EQ(object_attr_getlong(view_, S("locked")), 0);
    EXPECT_TRUE(pc()->getDragAndDropActive());
    ASSERT_TRUE(input.keyUp(XK_Alt_L));
    ASSERT_TRUE(input.release(1));
    EXPECT_TRUE(guitest::pump_until([&] { return last("dragdrop") != nullptr; }));
}

TEST_F(DropWindowTest, FilesFromTheSearchPathAreDroppedByTheirBareNames)
{
    const std::string found = file("searched", "dropfound.txt", true);
    const std::string elsewhere = file("elsewhere", "dropelsewhere.txt", false);
    const long boxes = boxCount();
    const pid_t helper = dropFiles(screen({100, 80}), {found, elsewhere});
    ASSERT_EQ(finishPumping(helper), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return last("dragdrop") != nullptr; }));
    const Heard *drop = last("dragdrop");
    EXPECT_NEAR(drop->x, 100, 1.0);
    EXPECT_NEAR(drop->y, 80, 1.0);
    EXPECT_EQ(drop->names, (std::vector<std::string>{"dropfound.txt", elsewhere}));
    EXPECT_GT(boxCount(), boxes);
}

TEST_F(DropWindowTest, AltOpensTheDropMenuWhereTheFilesFellAndKeysChoose)
{
    const std::string found = file("searched", "dropmenu.txt", true);
    const std::string elsewhere = file("elsewhere", "dropmenu2.txt", false);
    guitest::HeldInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(input.keyDown(XK_Alt_L));

    // Alt is let go once the menu shows, and only then are the keys typed.
    // Whether the first item is already lit when they come depends on how
    // long the pointer has rested over the menu (the toolkit lights the
    // item under a resting pointer after a while, and a key ends that), so
    // the keys count from the end: Up lights the last item from either
    // state, and each further Up the one above it.
    juce::Rectangle<int> menuBounds;
    int items = 0;
    pid_t keys = -1;
    // Letting Alt go pumps the message loop, which runs this gate again
    // inside itself: only the outer run may start the keys, or they come
    // twice.
    bool lettingGo = false;
    guitest::Gate shown([&] {
        if (keys > 0)
            return true;
        if (lettingGo)
            return false;
        if (!guitest::menu_showing())
            return false;
        // The menu is looked at once, as it first shows; later looks could
        // meet it already gone.
        if (menuBounds.isEmpty()) {
            juce::Component *menu = juce::ModalComponentManager::getInstance()->getModalComponent(0);
            menuBounds = menu->getScreenBounds();
            for (juce::Component *c : menu->getChildren())
                if (c->isVisible() && c->getHeight() > 0)
                    items++;
            lettingGo = true;
            input.keyUp(XK_Alt_L);
            lettingGo = false;
        }
        if ((CurrentOptionKeysDown() & 0x800) != 0)
            return false;
        std::vector<std::string> words;
        for (int i = 0; i + 1 < items; i++)
            words.insert(words.end(), {"key", "Up", ";"});
        words.insert(words.end(), {"key", "Return"});
        keys = guitest::drive("", words);
        return true;
    });
    const juce::Point<int> at = screen({100, 80});
    const pid_t helper = dropFiles(at, {found, elsewhere});
    EXPECT_EQ(finishPumping(helper), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return keys > 0; }));
    EXPECT_EQ(finishPumping(keys), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return boxCount() > 0; }));

    // The menu opened at the drop point.
    EXPECT_LE(std::abs(menuBounds.getX() - at.x), 2) << menuBounds.toString();
    EXPECT_LE(std::abs(menuBounds.getY() - at.y), 2) << menuBounds.toString();
    const Heard *drop = last("dragdrop");
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->names, (std::vector<std::string>{"dropmenu.txt", elsewhere}));
    // The second action: a message box reading the first file by its name.
    std::vector<std::string> texts;
    for (object *b = jpatcher_get_firstobject(&p_->p_ob); b; b = jbox_get_nextobject(b)) {
        const char *t =
            static_cast<const char *>(object_method(jbox_get_textfield(b), S("getptr")));
        texts.push_back(t ? t : "");
    }
    EXPECT_EQ(texts, std::vector<std::string>{"read dropmenu.txt"});
}

} // namespace
