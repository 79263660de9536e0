// The edit commands of a view: what the enablers answer by lock, selection,
// clipboard and undo state; cut, copy, paste, clear, select all, undo and
// redo through the commands and through the view's owner; the selection
// summary; the view's services (coordinates, tinges, children on top);
// and under a display the real Edit menu and its keys on a patcher window.
#include <gtest/gtest.h>

#include "kiv.h"
#include "app/clipboard.h"
#include "app/interface.h"
#include "app/menudispatch.h"
#include "app/menubar.h"
#include "app/menus.h"
#include "box/box.h"
#include "box/jbox_geometry.h"
#include "box/jbox_io.h"
#include "kernel/attr.h"
#include "kernel/command.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/weakref.h"
#include "objects/clipboard.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"
#include "support/canvas_items.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/patcher_boxes.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/patcherview_commands.h"
#include "view/patcherview_internal.h"
#include "view/textfield.h"
#include "window/closebutton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

// A view's direct method with its own argument types (doubles cannot go
// through object_method's pointer-size arguments).
template <typename... Args> void direct(object *v, const char *name, Args... args)
{
    using Fn = void *(*)(object *, Args...);
    reinterpret_cast<Fn>(object_method_direct_getmethod(v, gensym(name)))(v, args...);
}

/* ------------------------------------------------ test classes' methods */

// What the boxes' locked-view messages heard: (message, view).
std::vector<std::pair<std::string, object *>> g_boxheard;
// Whether canvas boxes tinge themselves.
long g_tingehandled = 0;

void box_bmessage(object *, object *view)
{
    // The selector is not passed to a direct method: each has its own.
    (void)view;
}

#define BMESSAGE(name)                                                                             \
    void box_##name(object *, object *view) { g_boxheard.push_back({#name, view}); }
BMESSAGE(bcut)
BMESSAGE(bcopy)
BMESSAGE(bpaste)
BMESSAGE(bclear)
#undef BMESSAGE

void box_tingeaction(object *, atom *, long *answer)
{
    if (answer)
        *answer = g_tingehandled;
}

void add_box_methods()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    kivclass *c = class_findbyname(S("box"), S("kivtestcanvasbox"));
    ASSERT_NE(c, nullptr);
    class_addmethod(c, kiv::as_method(box_bcut), "bcut", A_CANT, 0);
    class_addmethod(c, kiv::as_method(box_bcopy), "bcopy", A_CANT, 0);
    class_addmethod(c, kiv::as_method(box_bpaste), "bpaste", A_CANT, 0);
    class_addmethod(c, kiv::as_method(box_bclear), "bclear", A_CANT, 0);
    class_addmethod(c, kiv::as_method(box_tingeaction), "tingeaction", A_CANT, 0);
    (void)box_bmessage;
}

// "kivtestmenutextbox": a box with a text field, counting how often the
// menus' edits of its text tell it so.
struct MenuTextBox {
    _jbox box;
};
kivclass *s_menutextbox = nullptr;
long g_textchangedfrommenu = 0;

void *menutextbox_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<MenuTextBox *>(object_alloc(s_menutextbox));
    if (x) {
        jbox_new(&x->box, JBOX_TEXTFIELD, argc, argv);
        jbox_ready(&x->box);
    }
    return x;
}

void menutextbox_free(MenuTextBox *x)
{
    jbox_free(&x->box);
}

void menutextbox_settext(MenuTextBox *x, const char *text)
{
    jbox_settext(&x->box, text);
}

void menutextbox_textchangedfrommenu(MenuTextBox *)
{
    g_textchangedfrommenu++;
}

void register_menutextbox()
{
    if (s_menutextbox)
        return;
    kivclass *c = class_new("kivtestmenutextbox", kiv::as_method(menutextbox_new),
                            kiv::as_method(menutextbox_free), sizeof(MenuTextBox), nullptr,
                            A_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_CLASS_TEXTBOX);
    class_addmethod(c, kiv::as_method(menutextbox_settext), "settext", A_CANT, 0);
    class_addmethod(c, kiv::as_method(menutextbox_textchangedfrommenu), "textchangedfrommenu",
                    A_CANT, 0);
    class_register(S("box"), c);
    s_menutextbox = c;
}

// An owner of views: it may take "cut" itself, answer "updatecommand", or
// close its view from inside a command.
struct Owner {
    object ob;
    object *activeview;
};
long g_ownercut = 0;          // what the owner's "cut" answers
long g_ownerupdate = LONG_MIN; // what it writes into "updatecommand"'s slot
bool g_ownercloses = false;
std::vector<object *> g_owneractive;

void *owner_cut(Owner *x, symbol *, long, atom *, atom *rv)
{
    g_owneractive.push_back(x->activeview);
    if (g_ownercloses && x->activeview)
        object_free(x->activeview);
    atom_setlong(rv, g_ownercut);
    return nullptr;
}

void owner_updatecommand(Owner *, symbol *, long *slot)
{
    if (g_ownerupdate != LONG_MIN && slot)
        *slot = g_ownerupdate;
}

kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivtestviewowner", nullptr, nullptr, long(sizeof(Owner)),
                                nullptr, 0);
        class_addmethod(k, kiv::as_method(owner_cut), "cut", A_GIMMEBACK, 0);
        class_addmethod(k, kiv::as_method(owner_updatecommand), "updatecommand", A_CANT, 0);
        class_addattr(k, attr_offset_new("activeview", S("object"), 0, nullptr, nullptr,
                                         offsetof(Owner, activeview)));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

/* ------------------------------------------------------------- fixture */

class PatcherViewCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(jpatcher_init(), 0);
        ASSERT_EQ(jbox_init(), 0);
        kivtest::register_patcher_test_classes();
        kivtest::register_canvas_box();
        ASSERT_EQ(kivtest::use_real_patcherview(), 0);
        add_box_methods();
        register_menutextbox();
        kiv::app::clipboard_use_memory(true);
        systemclip_puttext("", 0);
        savedFade_ = PatcherComponent::s_boxfadetime;
        PatcherComponent::s_boxfadetime = 0;
        p_ = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p_, nullptr);
        watch_ = std::make_unique<kiv::WeakWatch>(&p_->p_ob);
        a_ = box(10, 10);
        b_ = box(100, 10);
        c_ = box(10, 100);
        cord_ = cord(a_, b_);
        v_ = view();
        object_attr_setlong(v_, S("locked"), 0);
        pc_ = component_of(reinterpret_cast<_patcherview *>(v_));
        g_boxheard.clear();
    }

    void TearDown() override
    {
        if (p_ && !watch_->gone())
            object_free(&p_->p_ob);
        guitest::pump_pending();
        PatcherComponent::s_boxfadetime = savedFade_;
        g_ownercut = 0;
        g_ownerupdate = LONG_MIN;
        g_ownercloses = false;
        g_owneractive.clear();
        g_tingehandled = 0;
        g_textchangedfrommenu = 0;
        g_msg_debug_stepping = g_msg_debug_intraceloop = 0;
    }

    object *view(object *owner = nullptr)
    {
        atom a[2];
        atom_setobj(a, p_);
        if (owner)
            atom_setobj(a + 1, owner);
        else
            atom_setsym(a + 1, S(""));
        return static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    }

    _jbox *box(double x, double y)
    {
        return kivtest::canvas_box(p_, x, y, 30, 20, R"("numinlets": 1, "numoutlets": 1)");
    }

    _jpatchline *cord(_jbox *from, _jbox *to)
    {
        atom av[5];
        atom_setobj(av, p_);
        atom_setobj(av + 1, from);
        atom_setlong(av + 2, 0);
        atom_setobj(av + 3, to);
        atom_setlong(av + 4, 0);
        return static_cast<_jpatchline *>(object_new_typed(S("nobox"), S("jpatchline"), 5, av));
    }

    _jpatchercontroller *controller()
    {
        return reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(&p_->p_ob));
    }

    // The command as the menus send it: typed, with the command id.
    long command(const char *name)
    {
        atom id, rv;
        atom_setlong(&id, 1);
        return object_method_typed(v_, S(name), 1, &id, &rv);
    }

    long enabled(const char *name)
    {
        return long(reinterpret_cast<intptr_t>(
            object_method(v_, S("updatecommand"), S(name), nullptr, nullptr)));
    }

    void select(std::vector<object *> boxes, std::vector<object *> lines)
    {
        pc_->deselectAll();
        for (object *b : boxes)
            pc_->selectBox(b, true);
        for (object *l : lines)
            pc_->selectLine(l, true);
    }

    // The patcher as a text: each box's rectangle (oldest first), each
    // cord's ends by box index.
    std::string dump()
    {
        std::vector<object *> boxes;
        for (object *b = jpatcher_get_firstobject(&p_->p_ob); b; b = jbox_get_nextobject(b))
            boxes.push_back(b);
        std::string out;
        char one[128];
        for (object *b : boxes) {
            _jrect r{};
            jbox_get_patching_rect(b, &r);
            std::snprintf(one, sizeof one, "box %g %g %g %g\n", r.x, r.y, r.width, r.height);
            out += one;
        }
        auto index = [&](object *b) {
            for (size_t i = 0; i < boxes.size(); i++)
                if (boxes[i] == b)
                    return long(i);
            return -1L;
        };
        std::vector<std::string> cords;
        for (object *l = jpatcher_get_firstline(&p_->p_ob); l; l = jpatchline_get_nextline(l)) {
            std::snprintf(one, sizeof one, "cord %ld:%ld -> %ld:%ld\n",
                          index(jpatchline_get_box1(l)), long(jpatchline_get_outletnum(l)),
                          index(jpatchline_get_box2(l)), long(jpatchline_get_inletnum(l)));
            cords.push_back(one);
        }
        std::sort(cords.begin(), cords.end());
        for (auto &c : cords)
            out += c;
        return out;
    }

    long box_count() { return linklist_getsize(p_->p_boxes); }

    object *first_of_class(const char *cls)
    {
        for (object *b = jpatcher_get_firstobject(&p_->p_ob); b; b = jbox_get_nextobject(b))
            if (object_classname(b) == S(cls))
                return b;
        return nullptr;
    }

    // A box with a text field holding the text, editable in an unlocked
    // view.
    object *text_box(double x, double y, const char *text)
    {
        _jbox *b = kivtest::box_of_class(p_, "kivtestmenutextbox", x, y, 80, 22,
                                         std::string(R"("text": ")") + text + "\"");
        if (!b)
            return nullptr;
        object_attr_setlong(jbox_get_textfield(&b->b_ob), S("editwhenunlocked"), 1);
        return &b->b_ob;
    }

    // The view's box being edited in place: its editor (null when none).
    TextfieldTextEditor *begin_edit(object *box)
    {
        atom a;
        atom_setobj(&a, box);
        object_method_typed(v_, S("begineditbox"), 1, &a, nullptr);
        auto *bc = dynamic_cast<BoxComponent *>(pc_->boxComponentFromBox(box));
        return bc && bc->getTextfieldComponent() ? bc->getTextfieldComponent()->getEditor()
                                                 : nullptr;
    }

    static std::string text_of(object *box)
    {
        const char *t =
            static_cast<const char *>(object_method(jbox_get_textfield(box), S("getptr")));
        return t ? t : "";
    }

    // The text box's text once the editor's change notices (posted) have
    // arrived; undo may have brought back a new box.
    std::string text_box_text()
    {
        guitest::pump_pending();
        object *b = first_of_class("kivtestmenutextbox");
        return b ? text_of(b) : "<no box>";
    }

    // Moves box c by the controller: one undo step of the patcher.
    void move_c()
    {
        atom box;
        atom_setobj(&box, c_);
        const _jrect moved{12, 140, 30, 20};
        jpatchercontroller_setboxrect(controller(), 1, &box, S("patching_rect"), &moved);
    }

    _jpatcher *p_ = nullptr;
    std::unique_ptr<kiv::WeakWatch> watch_;
    _jbox *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
    _jpatchline *cord_ = nullptr;
    object *v_ = nullptr;
    PatcherComponent *pc_ = nullptr;
    int savedFade_ = 0;
};

/* ------------------------------------------------------------ enablers */

TEST_F(PatcherViewCommandsTest, EnablersFollowTheLockTheSelectionTheClipboardAndTheUndoStack)
{
    const std::string json = R"({"boxes": [], "lines": []})";
    const std::string attrs = R"({"attributes": {"color": [1, 0, 0, 1]}})";
    const std::string msgtext = "kiv v2;\n#P newex 10 10 50 196617 t;\n";
    enum Sel { kNone, kBoxes, kCords, kBoth };
    struct Row {
        const char *what;
        bool locked;
        Sel sel;
        std::string clip;
        bool undoable;
        // cut copy copycompressed paste clr dup undo redo selectall
        std::vector<long> expect;
    } rows[] = {
        {"unlocked, nothing", false, kNone, "", false, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"unlocked, boxes", false, kBoxes, "", false, {1, 1, 1, 0, 1, 1, 0, 0, 1}},
        {"unlocked, cords only", false, kCords, "", false, {0, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"unlocked, both", false, kBoth, "", false, {1, 1, 1, 0, 1, 1, 0, 0, 1}},
        {"plain text", false, kNone, "hello", false, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"patcher JSON", false, kNone, json, false, {0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"patcher message text", false, kNone, msgtext, false, {0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"attribute JSON alone", false, kNone, attrs, false, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"locked, no focused box", true, kBoxes, json, false, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Undone steps stay for redo until a new step is made.
        {"undo available", false, kNone, "", true, {0, 0, 0, 0, 0, 0, 1, 0, 1}},
        {"undone, redo available", false, kNone, "", false, {0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"locked, undo available", true, kNone, "", true, {0, 0, 0, 0, 0, 0, 1, 0, 0}},
    };
    const char *names[] = {"cut", "copy", "copycompressed", "paste", "clr",
                           "dup", "undo", "redo", "selectall"};
    for (const Row &r : rows) {
        while (jpatchercontroller_canundo(controller()))
            jpatchercontroller_undo(controller());
        jpatchercontroller_freesavedselections(controller());
        if (r.undoable)
            move_c();
        object_attr_setlong(v_, S("locked"), r.locked ? 1 : 0);
        systemclip_puttext(r.clip.c_str(), long(r.clip.size()));
        select(r.sel == kBoxes || r.sel == kBoth ? std::vector<object *>{&a_->b_ob}
                                                  : std::vector<object *>{},
               r.sel == kCords || r.sel == kBoth ? std::vector<object *>{&cord_->l_ob}
                                                  : std::vector<object *>{});
        std::vector<long> got;
        for (const char *n : names)
            got.push_back(enabled(n));
        EXPECT_EQ(got, r.expect) << r.what;
    }
    // "contextualpaste" asks what "paste" asks.
    object_attr_setlong(v_, S("locked"), 0);
    systemclip_puttext(json.c_str(), long(json.size()));
    EXPECT_EQ(enabled("contextualpaste"), 1);
    // Unknown commands are disabled; the fixed enablers answer as named.
    EXPECT_EQ(enabled("nonsense"), 0);
    EXPECT_EQ(patcherview_always_enable(v_, S("x")), 1);
    EXPECT_EQ(patcherview_donothing_enabler(v_, S("x")), 0);
}

// While a box is edited in place the edit commands work on its text,
// whatever the lock, the selection or the patcher's undo steps: copy and
// cut need highlighted text, paste needs text that is no JSON patcher.
TEST_F(PatcherViewCommandsTest, EnablersWhileABoxIsEditedFollowItsTextAndTheClipboard)
{
    const std::string json = R"({"boxes": [], "lines": []})";
    const std::string attrs = R"({"attributes": {"color": [1, 0, 0, 1]}})";
    const std::string msgtext = "kiv v2;\n#P newex 10 10 50 196617 t;\n";
    struct Row {
        const char *what;
        bool locked, highlighted, undoable;
        std::string clip;
        // cut copy copycompressed paste clr dup undo redo selectall
        std::vector<long> expect;
    } rows[] = {
        {"caret only, empty clipboard", false, false, false, "", {0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"highlighted", false, true, false, "", {1, 1, 1, 0, 1, 1, 1, 1, 1}},
        {"plain text", false, false, false, "hello", {0, 0, 0, 1, 1, 1, 1, 1, 1}},
        {"patcher JSON", false, true, false, json, {1, 1, 1, 0, 1, 1, 1, 1, 1}},
        {"patcher message text", false, false, false, msgtext, {0, 0, 0, 1, 1, 1, 1, 1, 1}},
        {"attribute JSON", false, false, false, attrs, {0, 0, 0, 1, 1, 1, 1, 1, 1}},
        {"patcher can undo", false, false, true, "", {0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"locked, highlighted", true, true, false, "hello", {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"locked, patcher JSON", true, false, true, json, {0, 0, 0, 0, 1, 1, 1, 1, 1}},
    };
    const char *names[] = {"cut", "copy", "copycompressed", "paste", "clr",
                           "dup", "undo", "redo", "selectall"};
    ASSERT_NE(text_box(200, 200, "abc"), nullptr);
    object *t = nullptr;
    for (const Row &r : rows) {
        while (jpatchercontroller_canundo(controller()))
            jpatchercontroller_undo(controller());
        // Undoing an ended edit brings back a new box.
        t = first_of_class("kivtestmenutextbox");
        ASSERT_NE(t, nullptr);
        if (r.undoable)
            move_c();
        object_attr_setlong(v_, S("locked"), r.locked ? 1 : 0);
        select({&a_->b_ob}, {&cord_->l_ob});
        systemclip_puttext(r.clip.c_str(), long(r.clip.size()));
        TextfieldTextEditor *e = begin_edit(t);
        ASSERT_NE(e, nullptr) << r.what;
        if (r.highlighted)
            e->setHighlightedRegion({0, 2});
        else
            e->setCaretPosition(1);
        std::vector<long> got;
        for (const char *n : names)
            got.push_back(enabled(n));
        EXPECT_EQ(got, r.expect) << r.what;
        pc_->endEditBox();
    }
    // The debugger stepping turns cut and clear off, also for edited text;
    // copy stays.
    object_attr_setlong(v_, S("locked"), 0);
    TextfieldTextEditor *e = begin_edit(t);
    ASSERT_NE(e, nullptr);
    e->setHighlightedRegion({0, 2});
    g_msg_debug_stepping = g_msg_debug_intraceloop = 1;
    ASSERT_TRUE(msg_debug_canstep());
    EXPECT_EQ(enabled("cut"), 0);
    EXPECT_EQ(enabled("clr"), 0);
    EXPECT_EQ(enabled("copy"), 1);
    pc_->endEditBox();
    select({&a_->b_ob}, {});
    EXPECT_EQ(enabled("cut"), 0);
    EXPECT_EQ(enabled("clr"), 0);
    EXPECT_EQ(enabled("copy"), 1);
}

TEST_F(PatcherViewCommandsTest, InsideATransactionTheMenusKeepWhatTheyShow)
{
    select({&a_->b_ob}, {});
    long out = 7;
    jpatchercontroller_begintransaction(controller(), "drag");
    EXPECT_EQ(patcherview_updatecommand(reinterpret_cast<_patcherview *>(v_), S("copy"), &out), -1);
    EXPECT_EQ(out, 7) << "the slot stays untouched";
    EXPECT_EQ(enabled("cut"), -1);
    jpatchercontroller_endtransaction(controller());
    EXPECT_EQ(patcherview_updatecommand(reinterpret_cast<_patcherview *>(v_), S("copy"), &out), 1);
    EXPECT_EQ(out, 1);
}

/* ------------------------------------------------------- the operations */

TEST_F(PatcherViewCommandsTest, CopyPasteCutClearAndSelectAllWorkThroughTheCommands)
{
    const std::string before = dump();
    // Select all takes every box and cord.
    command("selectall");
    EXPECT_EQ(pc_->boxselectcount(), 3);
    EXPECT_EQ(pc_->lineselectcount(), 1);

    // Copy puts the boxes on the clipboard as patcher JSON.
    select({&a_->b_ob, &b_->b_ob}, {});
    command("copy");
    _clipboard *clip = clipboard_new();
    EXPECT_TRUE(clipboard_datatypes(clip) & CLIPBOARD_PATCHERJSON);
    object_free(clip);
    EXPECT_EQ(dump(), before) << "copying changes nothing";
    EXPECT_EQ(jpatchercontroller_canundo(controller()), 0) << "and records nothing";

    // Paste makes copies 15, 15 away, with the cord between them, in one
    // undo step.
    command("paste");
    ASSERT_EQ(box_count(), 5);
    std::vector<object *> pasted = pc_->getSelectedBoxes();
    ASSERT_EQ(pasted.size(), 2u);
    _jrect r{};
    jbox_get_patching_rect(pasted[0], &r);
    EXPECT_TRUE((r.x == 25 && r.y == 25) || (r.x == 115 && r.y == 25)) << r.x << " " << r.y;
    EXPECT_EQ(linklist_getsize(p_->p_lines), 2);
    jpatchercontroller_undo(controller());
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(jpatchercontroller_canundo(controller()), 0);

    // Cut removes the boxes (and their cord) and keeps them on the
    // clipboard; undone in one step.
    select({&b_->b_ob}, {});
    systemclip_puttext("", 0);
    command("cut");
    EXPECT_EQ(box_count(), 2);
    EXPECT_EQ(linklist_getsize(p_->p_lines), 0);
    clip = clipboard_new();
    EXPECT_TRUE(clipboard_datatypes(clip) & CLIPBOARD_PATCHERJSON);
    object_free(clip);
    jpatchercontroller_undo(controller());
    EXPECT_EQ(dump(), before);

    // Clear of boxes and cords is one step too.
    command("selectall");
    command("clr");
    EXPECT_EQ(box_count(), 0);
    jpatchercontroller_undo(controller());
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(jpatchercontroller_canundo(controller()), 0);
}

TEST_F(PatcherViewCommandsTest, ContextualPastePlacesTheCopyAtTheMouse)
{
    select({&a_->b_ob}, {});
    command("copy");
    // The last mouse position the component saw, in canvas units.
    pc_->mouseUp(guitest::mouse_event(*pc_, {150, 120}));
    double x = 0, y = 0;
    pc_->componentPositionToCanvas(pc_, 150, 120, x, y);
    EXPECT_EQ(command("contextualpaste"), 0);
    ASSERT_EQ(box_count(), 4);
    std::vector<object *> pasted = pc_->getSelectedBoxes();
    ASSERT_EQ(pasted.size(), 1u);
    _jrect r{};
    jbox_get_patching_rect(pasted[0], &r);
    EXPECT_NEAR(r.x, x, 0.5);
    EXPECT_NEAR(r.y, y, 0.5);
}

TEST_F(PatcherViewCommandsTest, ClearWithOnlyACordSelectedRemovesTheCord)
{
    select({}, {&cord_->l_ob});
    EXPECT_EQ(enabled("copy"), 0);
    EXPECT_EQ(enabled("clr"), 1);
    command("clr");
    EXPECT_EQ(linklist_getsize(p_->p_lines), 0);
    EXPECT_EQ(box_count(), 3);
}

TEST_F(PatcherViewCommandsTest, TextThatIsNoPatcherPastesNothingAndLeavesNoUndoStep)
{
    for (const char *text : {"hello", "{\"attributes\": {}}", ""}) {
        systemclip_puttext(text, long(std::strlen(text)));
        const std::string before = dump();
        EXPECT_EQ(command("paste"), -1) << text;
        EXPECT_EQ(dump(), before) << text;
        EXPECT_EQ(jpatchercontroller_canundo(controller()), 0) << text;
    }
}

TEST_F(PatcherViewCommandsTest, UndoAndRedoCommandsStepOnceEachAndRestoreThePatcherExactly)
{
    const std::string before = dump();
    select({&a_->b_ob, &b_->b_ob}, {});
    command("copy");
    command("paste");
    const std::string after = dump();
    ASSERT_NE(after, before);
    EXPECT_EQ(enabled("undo"), 1);
    EXPECT_EQ(enabled("redo"), 0);
    command("undo");
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(enabled("undo"), 0) << "nothing left to undo";
    EXPECT_EQ(enabled("redo"), 1);
    command("redo");
    EXPECT_EQ(dump(), after);
    EXPECT_EQ(enabled("redo"), 0);
    // Undo works in a locked view too.
    object_attr_setlong(v_, S("locked"), 1);
    EXPECT_EQ(enabled("undo"), 1);
    command("undo");
    EXPECT_EQ(dump(), before);
    // Nothing to undo: the command does nothing.
    command("undo");
    EXPECT_EQ(dump(), before);
}

// In an edited box Undo and Redo step through the editor's own changes and
// tell the box; the patcher's undo steps stay until the edit ends, and the
// ended edit is then one step of the patcher.
TEST_F(PatcherViewCommandsTest, UndoAndRedoInAnEditedBoxAreTheEditorsOwn)
{
    object *t = text_box(200, 200, "abc");
    ASSERT_NE(t, nullptr);
    move_c();
    const std::string step = jpatchercontroller_topundoname(controller());
    // The patcher as it stands; the edited box may fit itself to its text.
    auto unchanged = [&] {
        _jrect r{};
        jbox_get_patching_rect(&c_->b_ob, &r);
        return r.x == 12 && r.y == 140 && jpatchercontroller_canundo(controller()) &&
               jpatchercontroller_topundoname(controller()) == step && box_count() == 4;
    };
    TextfieldTextEditor *e = begin_edit(t);
    ASSERT_NE(e, nullptr);
    e->setCaretPosition(3);
    e->insertTextAtCaret("de");
    ASSERT_EQ(e->getText(), "abcde");
    ASSERT_EQ(text_box_text(), "abcde") << "typing reaches the box";

    command("undo");
    EXPECT_EQ(e->getText(), "abc");
    EXPECT_EQ(text_box_text(), "abc");
    EXPECT_EQ(g_textchangedfrommenu, 1);
    EXPECT_TRUE(unchanged()) << "the patcher's step is untouched";
    command("redo");
    EXPECT_EQ(e->getText(), "abcde");
    EXPECT_EQ(text_box_text(), "abcde");
    EXPECT_EQ(g_textchangedfrommenu, 2);
    // Nothing left to redo: the box hears nothing.
    command("redo");
    EXPECT_EQ(e->getText(), "abcde");
    EXPECT_EQ(g_textchangedfrommenu, 2);
    EXPECT_TRUE(unchanged());

    // Once the edit ends, Undo is the patcher's again: first the typing, then
    // the move.
    pc_->endEditBox();
    ASSERT_EQ(pc_->getEditBox(), nullptr);
    EXPECT_EQ(text_box_text(), "abcde");
    ASSERT_STRNE(jpatchercontroller_topundoname(controller()), step.c_str());
    command("undo");
    EXPECT_EQ(text_box_text(), "abc");
    EXPECT_TRUE(unchanged());
    command("undo");
    _jrect r{};
    jbox_get_patching_rect(&c_->b_ob, &r);
    EXPECT_EQ(r.y, 100) << "the move undone";
    EXPECT_EQ(g_textchangedfrommenu, 2);
}

// An edit command chosen from the Edit menu while typing into a box: the
// menu took the focus from the editor, whose notice of the loss comes a
// message later and brings the editor's text value up to the typed text;
// the value tells the editor of it one message after that, once the
// command has run, and the editor then took that text back. Undo, Cut,
// Paste and Clear seemed to do nothing, and the box kept the old text.
TEST_F(PatcherViewCommandsTest, AnEditCommandChosenAsTheEditorLosesTheFocusKeepsItsChange)
{
    // The editor pastes from the display's clipboard: with no display there
    // is none, and Paste adds nothing.
    juce::SystemClipboard::copyTextToClipboard("xy");
    const std::string pasted = juce::SystemClipboard::getTextFromClipboard().toStdString();
    struct Case {
        const char *command;
        int start, end; // the highlighted region when the command is chosen
        std::string after;
    };
    const Case cases[] = {
        {"undo", 5, 5, "abc"},
        {"paste", 5, 5, "abcde" + pasted},
        {"cut", 0, 2, "cde"},
        {"clr", 1, 3, "ade"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        object *t = text_box(200, 200, "abc");
        ASSERT_NE(t, nullptr);
        TextfieldTextEditor *e = begin_edit(t);
        ASSERT_NE(e, nullptr);
        e->setCaretPosition(3);
        e->insertTextAtCaret("de");
        ASSERT_EQ(text_box_text(), "abcde");
        e->setHighlightedRegion({c.start, c.end});
        e->focusLost(juce::Component::focusChangedByMouseClick);
        juce::MessageManager::callAsync([this, &c] { command(c.command); });
        for (int i = 0; i < 3; i++)
            guitest::pump_pending();
        EXPECT_EQ(e->getText().toStdString(), c.after);
        EXPECT_EQ(text_box_text(), c.after);
        pc_->endEditBox();
        object_free(first_of_class("kivtestmenutextbox"));
        guitest::pump_pending();
    }
}

/* ------------------------------------------------------------ the owner */

TEST_F(PatcherViewCommandsTest, TheOwnerIsOfferedEachCommandFirst)
{
    auto *owner = reinterpret_cast<Owner *>(object_alloc(owner_class()));
    object *v = view(&owner->ob);
    ASSERT_NE(v, nullptr);
    object_attr_setlong(v, S("locked"), 0);
    PatcherComponent *pc = component_of(reinterpret_cast<_patcherview *>(v));
    pc->selectBox(&a_->b_ob, true);
    atom id, rv;
    atom_setlong(&id, 1);

    // A non-zero answer of the owner is the answer: the view cuts nothing.
    g_ownercut = 5;
    EXPECT_EQ(object_method_typed(v, S("cut"), 1, &id, &rv), 5);
    EXPECT_EQ(box_count(), 3);
    ASSERT_EQ(g_owneractive.size(), 1u);
    EXPECT_EQ(g_owneractive[0], v) << "the owner sees which view asks";
    EXPECT_EQ(owner->activeview, nullptr) << "and forgets it afterwards";

    // Zero: the view's own command runs.
    g_ownercut = 0;
    object_method_typed(v, S("cut"), 1, &id, &rv);
    EXPECT_EQ(box_count(), 2);

    // "updatecommand": the owner's slot decides when it fills it.
    pc->selectBox(&b_->b_ob, true);
    auto *pv = reinterpret_cast<_patcherview *>(v);
    EXPECT_EQ(patcherview_updatecommand(pv, S("copy"), nullptr), 1);
    g_ownerupdate = 0;
    EXPECT_EQ(patcherview_updatecommand(pv, S("copy"), nullptr), 0);

    // An owner closing the view from inside the command: nothing touches
    // the freed view (AddressSanitizer).
    g_ownercloses = true;
    g_ownercut = 0;
    kiv::WeakWatch gone(v);
    object_method_typed(v, S("cut"), 1, &id, &rv);
    EXPECT_TRUE(gone.gone());
    object_free(&owner->ob);
}

/* ------------------------------------------------- the selection summary */

TEST_F(PatcherViewCommandsTest, TheSelectionSummaryCountsEachKindAndZeroesTheRest)
{
    _jbox *hidden = kivtest::canvas_box(p_, 200, 10, 30, 20, R"("hidden": 1)");
    _jbox *bg = kivtest::canvas_box(p_, 200, 50, 30, 20, R"("background": 1)");
    _jbox *deaf = kivtest::canvas_box(p_, 200, 90, 30, 20, R"("ignoreclick": 1)");
    _jbox *shown = kivtest::canvas_box(p_, 200, 130, 30, 20, R"("presentation": 1)");
    _jpatchline *second = cord(b_, c_);
    object_attr_setlong(&second->l_ob, S("hidden"), 1);
    object_attr_setlong(&second->l_ob, S("disabled"), 1);
    atom mid[2];
    atom_setfloat(mid, 60);
    atom_setfloat(mid + 1, 60);
    object_attr_setvalueof(&second->l_ob, S("midpoints"), 2, mid);

    struct Row {
        const char *what;
        std::vector<object *> boxes, lines;
        // boxes lines hidden hiddenlines clickable settable background
        // presentation midpoints disabled oneclass
        std::vector<int64_t> expect;
    } rows[] = {
        {"nothing", {}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"one plain box", {&a_->b_ob}, {}, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
        {"the four kinds", {&hidden->b_ob, &bg->b_ob, &deaf->b_ob, &shown->b_ob}, {},
         {4, 0, 1, 0, 3, 1, 1, 1, 0, 0, 1}},
        {"cords only", {}, {&cord_->l_ob, &second->l_ob}, {0, 2, 0, 1, 0, 0, 0, 0, 1, 1, 1}},
    };
    for (const Row &r : rows) {
        select(r.boxes, r.lines);
        _pvselinfo info;
        std::memset(&info, 0x55, sizeof info);
        patcherview_selectioninfo(reinterpret_cast<_patcherview *>(v_), &info);
        std::vector<int64_t> got = {info.boxes,          info.lines,
                                    info.hiddenboxes,    info.hiddenlines,
                                    info.clickableboxes, info.settableclickboxes,
                                    info.backgroundboxes, info.presentationboxes,
                                    info.lineswithmidpoints, info.disabledlines,
                                    info.oneclass};
        EXPECT_EQ(got, r.expect) << r.what;
        EXPECT_EQ(info.unused, 0) << r.what << ": the field nobody fills is zeroed";
        EXPECT_EQ(info.editing, 0) << r.what;
        EXPECT_EQ(info.watchedlines, 0) << r.what;
    }
    // The colour of the selection: a cord's before a box's.
    _jrgba red{1, 0, 0, 1}, got{};
    jpatchline_set_color(&cord_->l_ob, &red);
    select({&a_->b_ob}, {&cord_->l_ob});
    EXPECT_EQ(pc_->getColorOfSelection(&got), 1);
    EXPECT_EQ(got.red, 1);
    EXPECT_EQ(got.green, 0);
    select({}, {});
    EXPECT_EQ(pc_->getColorOfSelection(&got), 0);
}

TEST_F(PatcherViewCommandsTest, TheReferenceItemFollowsTheSelection)
{
    auto *pv = reinterpret_cast<_patcherview *>(v_);
    struct Row {
        const char *what;
        std::vector<object *> boxes;
        const char *command;
        long expect;
    } rows[] = {
        {"nothing selected", {}, "reference", 1},
        {"two boxes", {&a_->b_ob, &b_->b_ob}, "reference", 1},
        {"one box, the reference command", {&a_->b_ob}, "reference", 1},
        {"one box, another command in a patcher of objects", {&a_->b_ob}, "helpref", 0},
    };
    // Outside a patcher of boxes only "reference" itself is offered.
    object_attr_setsym(&p_->p_ob, S("classnamespace"), S("dsp.zub"));
    ASSERT_EQ(jpatcher_is_box_namespace(&p_->p_ob), 0);
    for (const Row &r : rows) {
        select(r.boxes, {});
        EXPECT_EQ(patcherview_referenceitem_enable(pv, S(r.command), "Reference"), r.expect)
            << r.what;
        EXPECT_EQ(long(intptr_t(object_method(v_, S("reference_enable"), S(r.command)))),
                  r.expect)
            << r.what;
    }
}

/* ------------------------------------------------------------- services */

TEST_F(PatcherViewCommandsTest, CanvasAndScreenPointsRoundTripAtZoomOneAndTwo)
{
    struct Row {
        double zoom, x, y;
    } rows[] = {{1, 0, 0}, {1, 10.5, 20}, {1, -30, 45}, {2, 0, 0}, {2, 10.5, 20}, {2, -30, 45}};
    for (const Row &r : rows) {
        object_attr_setfloat(v_, S("zoomfactor"), r.zoom);
        long sx = 0, sy = 0, ox = 0, oy = 0;
        direct(v_, "canvastoscreen", r.x, r.y, &sx, &sy);
        direct(v_, "canvastoscreen", 0.0, 0.0, &ox, &oy);
        // Canvas units are zoom pixels apart on screen.
        EXPECT_NEAR(double(sx - ox), r.x * r.zoom, 1) << r.zoom << " " << r.x;
        EXPECT_NEAR(double(sy - oy), r.y * r.zoom, 1) << r.zoom << " " << r.y;
        double cx = 0, cy = 0;
        direct(v_, "screentocanvas", sx, sy, &cx, &cy);
        EXPECT_NEAR(cx, r.x, 1.0 / r.zoom) << r.zoom << " " << r.x;
        EXPECT_NEAR(cy, r.y, 1.0 / r.zoom) << r.zoom << " " << r.y;
        // Either out pointer may be null.
        direct(v_, "screentocanvas", sx, sy, static_cast<double *>(nullptr), &cy);
    }
    // "updateoffset" brings the canvas point (-x, -y) to the top-left.
    object_attr_setfloat(v_, S("zoomfactor"), 1.0);
    direct(v_, "updateoffset", 40.0, 25.0);
    _jrect vis{};
    patcherview_getvisiblecanvasrect(reinterpret_cast<_patcherview *>(v_), &vis);
    EXPECT_NEAR(vis.x, -40, 1);
    EXPECT_NEAR(vis.y, -25, 1);
}

// The scrolling messages bring canvas points and rectangles into view, and
// the selection with a margin.
TEST_F(PatcherViewCommandsTest, ScrollingMessagesBringTheAskedPartIntoView)
{
    auto *pv = reinterpret_cast<_patcherview *>(v_);
    pc_->setSize(400, 300);
    kivtest::canvas_box(p_, 2000, 1500, 30, 20);
    pc_->initBoundsAndVisibility();
    auto visible = [&] {
        _jrect r{};
        patcherview_getvisiblecanvasrect(pv, &r);
        return r;
    };
    auto shows = [&](const _jrect &box) {
        const _jrect r = visible();
        return box.x >= r.x && box.y >= r.y && box.x + box.width <= r.x + r.width &&
               box.y + box.height <= r.y + r.height;
    };
    direct(v_, "scrollto", 500.0, 400.0, 0L);
    EXPECT_NEAR(visible().x, 500, 1);
    EXPECT_NEAR(visible().y, 400, 1);
    const _jrect far{2000, 1500, 30, 20};
    ASSERT_FALSE(shows(far));
    object_method(v_, S("scrollviewtoshow"), &far, 0L);
    EXPECT_TRUE(shows(far));
    // Left of and above the view: it comes to the top-left corner, 20 units
    // in.
    _jbox *mid = kivtest::canvas_box(p_, 600, 500, 30, 20);
    select({&mid->b_ob}, {});
    object_method(v_, S("scrollselectedobjectsintoview"), 0L);
    EXPECT_NEAR(visible().x, 580, 1);
    EXPECT_NEAR(visible().y, 480, 1);
}

TEST_F(PatcherViewCommandsTest, TingesAreNumbersThatFadeOnceAndBoxesMayTingeThemselves)
{
    auto *pv = reinterpret_cast<_patcherview *>(v_);
    atom boxes[2];
    atom_setobj(boxes, a_);
    atom_setobj(boxes + 1, b_);
    // Boxes that all tinge themselves: nothing drawn, 0.
    g_tingehandled = 1;
    EXPECT_EQ(object_method(v_, S("tinge"), 2L, boxes, nullptr, 0L, 1L, 1L), nullptr);
    EXPECT_EQ(pc_->getTingeCount(), 0);
    // Otherwise the span is tinged; with the third flag the handle comes back.
    g_tingehandled = 0;
    EXPECT_EQ(patcherview_tinge(pv, 2, boxes, nullptr, 0, 1, 0), 0);
    EXPECT_EQ(pc_->getTingeCount(), 1);
    const long handle = patcherview_tinge(pv, 2, boxes, nullptr, 0, 1, 1);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(pc_->getTingeCount(), 2);
    object_method(v_, S("fadetinge"), handle);
    EXPECT_EQ(pc_->getTingeCount(), 1);
    // A stale or unknown handle does nothing (AddressSanitizer).
    object_method(v_, S("fadetinge"), handle);
    object_method(v_, S("fadetinge"), 987654L);
    EXPECT_EQ(pc_->getTingeCount(), 1);
    // Nothing without boxes.
    EXPECT_EQ(patcherview_tinge(pv, 0, boxes, nullptr, 0, 0, 1), 0);
}

TEST_F(PatcherViewCommandsTest, ServiceMessagesReachTheComponent)
{
    EXPECT_EQ(object_method(v_, S("disableui"), 1L), nullptr);
    EXPECT_TRUE(pc_->getPatcherDisabled());
    object_method(v_, S("disableui"), 0L);
    EXPECT_FALSE(pc_->getPatcherDisabled());
    direct(v_, "showtarget", 1L, 10.0, 20.0);
    EXPECT_TRUE(pc_->getTargetShown());
    direct(v_, "showtarget", 0L, 0.0, 0.0);
    EXPECT_FALSE(pc_->getTargetShown());
    object_method(v_, S("dragactive"), 1L);
    EXPECT_TRUE(pc_->getDragAndDropActive());
    // A box without a contained component answers none; one of another
    // patcher has no component here.
    juce::Component *contained = reinterpret_cast<juce::Component *>(1);
    object_method(v_, S("getcontainedcomponent"), a_, &contained);
    EXPECT_EQ(contained, nullptr);
    _jpatcher *other = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    _jbox *stranger = kivtest::canvas_box(other, 0, 0, 10, 10);
    EXPECT_EQ(object_method(v_, S("forgetcontainedcomponent"), stranger),
              reinterpret_cast<void *>(intptr_t(-1)));
    object_free(&other->p_ob);
}

TEST_F(PatcherViewCommandsTest, ChildComponentsSurviveTheViewThatShowedThem)
{
    auto child = std::make_unique<juce::Component>();
    object_method(v_, S("setchildcomponent"), child.get());
    EXPECT_EQ(child->getParentComponent(), pc_);
    EXPECT_TRUE(child->isVisible());
    EXPECT_EQ(pc_->getIndexOfChildComponent(child.get()), pc_->getNumChildComponents() - 1)
        << "on top";
    object_free(v_);
    v_ = nullptr;
    pc_ = nullptr;
    // Still ours: deleting it is no double free.
    EXPECT_EQ(child->getParentComponent(), nullptr);
    child.reset();
}

// A component handed to the view for a box shows inside that box, takes
// clicks only while the view is locked, and is the view's from then on: a
// new one replaces it and it goes with its box or its view.
TEST_F(PatcherViewCommandsTest, AContainedComponentLivesInItsBoxAndGoesWithIt)
{
    pc_->setSize(400, 300);
    auto *bc = dynamic_cast<BoxComponent *>(pc_->boxComponentFromBox(&a_->b_ob));
    ASSERT_NE(bc, nullptr);
    auto *first = new juce::Component();
    first->setInterceptsMouseClicks(true, true);
    juce::Component::SafePointer<juce::Component> firstAlive(first);
    EXPECT_EQ(object_method(v_, S("setcontainedcomponent"), a_, first), nullptr);
    EXPECT_EQ(first->getParentComponent(), bc);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->getBounds().isEmpty());
    EXPECT_TRUE(bc->getLocalBounds().contains(first->getBounds()));
    bool self = true, children = true;
    first->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children) << "unlocked: clicks go to the box";
    object_attr_setlong(v_, S("locked"), 1);
    first->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self && children) << "locked: the component takes its clicks";
    juce::Component *got = nullptr;
    object_method(v_, S("getcontainedcomponent"), a_, &got);
    EXPECT_EQ(got, first);

    // Handed over a second time it stays (AddressSanitizer).
    object_method(v_, S("setcontainedcomponent"), a_, first);
    ASSERT_TRUE(firstAlive != nullptr);
    EXPECT_EQ(first->getParentComponent(), bc);

    // A new one replaces it; the old one is deleted.
    auto *second = new juce::Component();
    juce::Component::SafePointer<juce::Component> secondAlive(second);
    object_method(v_, S("setcontainedcomponent"), a_, second);
    EXPECT_TRUE(firstAlive == nullptr);
    EXPECT_EQ(second->getParentComponent(), bc);

    // A box with no component in this view takes nothing: the component
    // stays the caller's.
    _jpatcher *other =
        static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    _jbox *stranger = kivtest::canvas_box(other, 0, 0, 10, 10);
    auto mine = std::make_unique<juce::Component>();
    EXPECT_EQ(object_method(v_, S("setcontainedcomponent"), stranger, mine.get()),
              reinterpret_cast<void *>(intptr_t(-1)));
    EXPECT_EQ(mine->getParentComponent(), nullptr);
    mine.reset();
    object_free(&other->p_ob);

    // It goes with its box...
    object_free(&a_->b_ob);
    a_ = nullptr;
    EXPECT_TRUE(guitest::pump_until([&] { return secondAlive == nullptr; }));
    // ...or with the view.
    auto *third = new juce::Component();
    juce::Component::SafePointer<juce::Component> thirdAlive(third);
    object_method(v_, S("setcontainedcomponent"), b_, third);
    ASSERT_NE(third->getParentComponent(), nullptr);
    object_free(v_);
    v_ = nullptr;
    pc_ = nullptr;
    EXPECT_TRUE(guitest::pump_until([&] { return thirdAlive == nullptr; }));
}

// A box class that hands its button to each view shows it inside the box.
TEST_F(PatcherViewCommandsTest, AClosebuttonBoxShowsItsButtonInTheView)
{
    ASSERT_EQ(closebutton_initclass(), 0);
    _jbox *b = kivtest::box_from_json(p_, "closebutton", R"("patching_rect": [300, 10, 13, 13])");
    ASSERT_NE(b, nullptr);
    CloseButton *button = closebutton_button(b);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getParentComponent(), pc_->boxComponentFromBox(&b->b_ob));
    EXPECT_TRUE(button->isVisible());
    juce::Component::SafePointer<juce::Component> alive(button);
    object_free(&b->b_ob);
    EXPECT_TRUE(guitest::pump_until([&] { return alive == nullptr; }));
}

// A progress bar over the caller's value: one at a time, gone on
// "stopprogress", and gone with its box at once, before the box's component
// itself goes, so that its timer never reads a value freed with the box.
TEST_F(PatcherViewCommandsTest, AProgressBarStopsWhenAskedAndWhenItsBoxIsFreed)
{
    auto *bc = dynamic_cast<BoxComponent *>(pc_->boxComponentFromBox(&a_->b_ob));
    ASSERT_NE(bc, nullptr);
    double value = 0.25, other = 0.5;
    EXPECT_EQ(object_method(v_, S("startprogress"), a_, &value), nullptr);
    auto *bar = dynamic_cast<juce::ProgressBar *>(bc->getProgressBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getParentComponent(), bc);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bc->getLocalBounds().contains(bar->getBounds()));
    object_method(v_, S("startprogress"), a_, &other);
    EXPECT_EQ(bc->getProgressBar(), bar) << "one bar at a time";
    EXPECT_EQ(object_method(v_, S("stopprogress"), a_), nullptr);
    EXPECT_EQ(bc->getProgressBar(), nullptr);
    object_method(v_, S("stopprogress"), a_);

    // A box with no component here answers -1.
    _jpatcher *stranger =
        static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    _jbox *sb = kivtest::canvas_box(stranger, 0, 0, 10, 10);
    EXPECT_EQ(object_method(v_, S("startprogress"), sb, &value),
              reinterpret_cast<void *>(intptr_t(-1)));
    EXPECT_EQ(object_method(v_, S("stopprogress"), sb), reinterpret_cast<void *>(intptr_t(-1)));
    object_free(&stranger->p_ob);

    // The value lives as long as its box.
    auto *owned = new double(0.5);
    auto *cc = dynamic_cast<BoxComponent *>(pc_->boxComponentFromBox(&c_->b_ob));
    ASSERT_NE(cc, nullptr);
    juce::Component::SafePointer<juce::Component> ccAlive(cc);
    object_method(v_, S("startprogress"), c_, owned);
    juce::Component::SafePointer<juce::Component> barAlive(cc->getProgressBar());
    ASSERT_TRUE(barAlive != nullptr);
    object_free(&c_->b_ob);
    c_ = nullptr;
    delete owned;
    EXPECT_TRUE(barAlive == nullptr) << "the bar went with the box";
    // Past the bar's timer period and the component's own deletion
    // (AddressSanitizer would catch a late read of the value).
    bool later = false;
    juce::Timer::callAfterDelay(100, [&later] { later = true; });
    EXPECT_TRUE(guitest::pump_until([&] { return later && ccAlive == nullptr; }));
}

/* ------------------------------------------------- locked, with a window */

class PatcherViewCommandsWindowTest : public PatcherViewCommandsTest {
protected:
    void SetUp() override
    {
        if (!guitest::display_ready())
            GTEST_SKIP() << "no display or xdotool";
        PatcherViewCommandsTest::SetUp();
    }
};

TEST_F(PatcherViewCommandsWindowTest, LockedCommandsGoToTheFocusedBoxOnly)
{
    object_attr_setlong(v_, S("locked"), 1);
    pc_->setSize(400, 300);
    guitest::TestWindow window("Kiv locked commands", *pc_, 400, 300);
    ASSERT_TRUE(window.waitShown());
    auto *bc = dynamic_cast<BoxComponent *>(pc_->boxComponentFromBox(&a_->b_ob));
    ASSERT_NE(bc, nullptr);
    const std::string json = R"({"boxes": [], "lines": []})";
    systemclip_puttext(json.c_str(), long(json.size()));
    // No focused box: every locked edit command is off and does nothing.
    pc_->getContentComponent()->setWantsKeyboardFocus(true);
    ASSERT_TRUE(guitest::focus_window("Kiv locked commands", *pc_->getContentComponent()));
    for (const char *n : {"cut", "copy", "paste", "clr", "dup"})
        EXPECT_EQ(enabled(n), 0) << n;
    for (const char *n : {"cut", "copy", "paste", "clr"})
        command(n);
    EXPECT_TRUE(g_boxheard.empty());

    // The focused box has all four: each command reaches it with the view;
    // "copycompressed" and duplicate stay off.
    bc->setWantsKeyboardFocus(true);
    bc->grabKeyboardFocus();
    ASSERT_TRUE(guitest::pump_until([&] { return bc->hasKeyboardFocus(true); }));
    ASSERT_EQ(pc_->getFocusedChildBoxComponent(), bc);
    struct Row {
        const char *command, *heard;
    } rows[] = {{"cut", "bcut"}, {"copy", "bcopy"}, {"paste", "bpaste"}, {"clr", "bclear"}};
    for (const Row &r : rows) {
        EXPECT_EQ(enabled(r.command), 1) << r.command;
        g_boxheard.clear();
        command(r.command);
        ASSERT_EQ(g_boxheard.size(), 1u) << r.command;
        EXPECT_EQ(g_boxheard[0].first, r.heard);
        EXPECT_EQ(g_boxheard[0].second, v_);
    }
    EXPECT_EQ(enabled("copycompressed"), 0);
    EXPECT_EQ(enabled("dup"), 0);
    EXPECT_EQ(box_count(), 3) << "the patcher is untouched";
}

TEST_F(PatcherViewCommandsWindowTest, SelectGivesTheCanvasTheKeyboardFocus)
{
    pc_->setSize(400, 300);
    juce::TextEditor elsewhere;
    elsewhere.setSize(100, 20);
    juce::Component both;
    both.setSize(400, 330);
    both.addAndMakeVisible(pc_);
    both.addAndMakeVisible(elsewhere);
    elsewhere.setTopLeftPosition(0, 305);
    guitest::TestWindow window("Kiv view focus", both, 400, 330);
    ASSERT_TRUE(window.waitShown());
    ASSERT_TRUE(guitest::focus_window("Kiv view focus", elsewhere));
    EXPECT_EQ(object_method(v_, S("hasfocus")), nullptr);
    object_method(v_, S("select"));
    EXPECT_TRUE(guitest::pump_until([&] { return pc_->getContentComponent()->hasKeyboardFocus(false); }));
    EXPECT_EQ(object_method(v_, S("hasfocus")), reinterpret_cast<void *>(1));
    both.removeChildComponent(pc_);
}

/* ------------------------------------ the real Edit menu and its keys */

// A patcher window of the real window class with the shipped menus, on the
// real X clipboard.
class PatcherViewEditMenuTest : public PatcherViewCommandsWindowTest {
protected:
    void SetUp() override
    {
        PatcherViewCommandsWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        kiv::app::clipboard_use_memory(false);
        // Once per program: commands cannot be defined twice.
        if (!jmenu_lookup(S("editmenu"))) {
            ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json",
                                               kivtest::register_path(KIV_SHIPPED_INTERFACES)),
                      0);
        }
        jm_destroybar(jm_getbar());
        jmenu_startup();
        atom a[2];
        atom_setobj(a, p_);
        atom_setsym(a + 1, S("jwind"));
        wv_ = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
        ASSERT_NE(wv_, nullptr);
        object_attr_setlong(wv_, S("locked"), 0);
        object_method(wv_, S("vis"));
        wpc_ = component_of(reinterpret_cast<_patcherview *>(wv_));
        title_ = juce::String(object_attr_getsym(wv_, S("title"))->name);
        ASSERT_TRUE(guitest::pump_until([&] { return wpc_->isShowing(); }));
        ASSERT_TRUE(guitest::focus_window(title_, *wpc_->getContentComponent()));
    }

    void TearDown() override
    {
        kiv::app::clipboard_use_memory(true);
        jm_destroybar(jm_getbar());
        PatcherViewCommandsWindowTest::TearDown();
    }

    juce::DocumentWindow *window()
    {
        return dynamic_cast<juce::DocumentWindow *>(wpc_->getTopLevelComponent());
    }

    int key(const char *k) { return guitest::run_xdotool({"key", k}); }

    // Chooses the first enabled item of the Edit menu with a click on the
    // bar's title and the keys (the keys skip greyed items).
    void choose_from_edit()
    {
        juce::DocumentWindow *w = window();
        ASSERT_NE(w, nullptr);
        auto *bar = w->getMenuBarComponent();
        ASSERT_NE(bar, nullptr);
        auto names = jm_model(false)->getMenuBarNames();
        int x = 0, index = names.indexOf("Edit");
        ASSERT_GE(index, 0);
        for (int i = 0; i < index; i++)
            x += w->getLookAndFeel().getMenuBarItemWidth(
                *static_cast<juce::MenuBarComponent *>(bar), i, names[i]);
        const auto p = bar->localPointToGlobal(juce::Point<int>(x + 8, bar->getHeight() / 2));
        guitest::Gate menu(guitest::menu_showing);
        std::vector<std::string> words = {"mousemove", std::to_string(p.x), std::to_string(p.y),
                                          ";", "click", "1", ";", guitest::kUntil, menu.path()};
        words.insert(words.end(), {";", "key", "Down", ";", "key", "Return"});
        ASSERT_EQ(guitest::drive_pumping("", words), 0);
    }

    // Whether the Edit menu's Undo item is enabled, as the menu shows it
    // when it opens.
    long undo_item_enabled()
    {
        t_jmenu *edit = jmenu_lookup(S("editmenu"));
        if (!edit)
            return -1;
        object *holder = static_cast<object *>(object_method(wv_, S("getholder")));
        interface_setmenus_forwindow(holder, edit->native);
        return jm_getitem(edit->native, 1)->enabled;
    }

    object *wv_ = nullptr;
    PatcherComponent *wpc_ = nullptr;
    juce::String title_;
};

TEST_F(PatcherViewEditMenuTest, CopyPasteUndoAndRedoByKeysAndTheEditMenu)
{
    const std::string before = dump();
    wpc_->selectBox(&a_->b_ob, true);
    wpc_->selectBox(&b_->b_ob, true);
    EXPECT_EQ(undo_item_enabled(), 0) << "nothing to undo yet";

    // Ctrl+C: the X clipboard holds the boxes as JSON another program reads.
    ASSERT_EQ(key("ctrl+c"), 0);
    // The key is handled (the clipboard taken) before another program asks.
    ASSERT_TRUE(guitest::pump_until([] {
        return juce::SystemClipboard::getTextFromClipboard().contains("\"boxes\"");
    }));
    int status = -1;
    const std::string copied = guitest::run_pumping("xclip -selection clipboard -o", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(copied.find("\"boxes\""), std::string::npos) << copied;

    // Ctrl+V: copies 15, 15 away, one undo step.
    ASSERT_EQ(key("ctrl+v"), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return box_count() == 5; }));
    std::vector<object *> pasted = wpc_->getSelectedBoxes();
    ASSERT_EQ(pasted.size(), 2u);
    for (object *b : pasted) {
        _jrect r{};
        jbox_get_patching_rect(b, &r);
        EXPECT_TRUE((r.x == 25 && r.y == 25) || (r.x == 115 && r.y == 25)) << r.x << " " << r.y;
    }
    const std::string after = dump();
    EXPECT_EQ(undo_item_enabled(), 1);

    // Ctrl+Z removes the paste in one step; Ctrl+Shift+Z brings it back.
    ASSERT_EQ(key("ctrl+z"), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return box_count() == 3; }));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(undo_item_enabled(), 0) << "nothing left to undo";
    ASSERT_EQ(key("ctrl+shift+z"), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return box_count() == 5; }));
    EXPECT_EQ(dump(), after);

    // The Edit menu's Undo and Redo do the same. Once undone, Undo is greyed,
    // so the first item the keys reach is Redo.
    choose_from_edit();
    ASSERT_TRUE(guitest::pump_until([&] { return box_count() == 3; }));
    EXPECT_EQ(dump(), before);
    choose_from_edit();
    ASSERT_TRUE(guitest::pump_until([&] { return box_count() == 5; }));
    EXPECT_EQ(dump(), after);

    // Ctrl+D duplicates the selection.
    wpc_->deselectAll();
    wpc_->selectBox(&a_->b_ob, true);
    ASSERT_EQ(key("ctrl+d"), 0);
    EXPECT_TRUE(guitest::pump_until([&] { return box_count() == 6; }));
}

// The File menu's Save and Save As stayed greyed in every patcher window,
// modified or not: the view took them as plain messages, which have no
// enabler, so the menus could never save a patcher.
TEST_F(PatcherViewEditMenuTest, TheFileMenuOffersSaveAndSaveAsInAPatcherWindow)
{
    t_jmenu *file = jmenu_lookup(S("filemenu"));
    ASSERT_NE(file, nullptr);
    object *holder = static_cast<object *>(object_method(wv_, S("getholder")));
    object_method(&p_->p_ob, S("dirty"));
    for (int modified : {1, 0}) {
        SCOPED_TRACE(modified ? "modified" : "saved");
        if (!modified)
            jpatcher_setdirty(p_, 0);
        interface_setmenus_forwindow(holder, file->native);
        for (const char *label : {"Save", "Save As..."}) {
            long found = 0;
            for (long i = 1; i <= jm_itemcount(file->native); i++) {
                char text[JMENU_TEXT_MAX] = "";
                jm_gettext(file->native, i, text);
                if (std::strcmp(text, label) == 0) {
                    found = i;
                    EXPECT_EQ(jm_getitem(file->native, i)->enabled, 1) << label;
                }
            }
            EXPECT_NE(found, 0) << label << " is not in the File menu";
        }
    }
}

// A patcher saved under a new name, or given a title, names its window so
// at once: the window took the new name only with its next change of
// modified mark, so that after Save As it still named the old file.
TEST_F(PatcherViewEditMenuTest, TheWindowTakesThePatchersNewNameAndTitle)
{
    jpatcher_setdirty(p_, 0);
    struct Row {
        const char *what;
        std::function<void()> change;
        const char *shown;
    };
    const Row rows[] = {
        {"new file name", [&] { jpatcher_filename(p_, "renamed.kivpat", 0); }, "renamed"},
        {"title", [&] { jpatcher_set_title(&p_->p_ob, S("Shown Title")); }, "Shown Title"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.change();
        EXPECT_TRUE(guitest::pump_until([&] { return window()->getName() == r.shown; }))
            << window()->getName();
    }
}

// The commands on an edited box's text go through the real X clipboard, as
// the editor's own cut, copy and paste do; the patcher is left alone.
TEST_F(PatcherViewEditMenuTest, CutCopyPasteAndClearWorkOnTheEditedText)
{
    object *t = text_box(200, 200, "abc");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(guitest::pump_until([&] { return wpc_->boxComponentFromBox(t) != nullptr; }));
    atom a;
    atom_setobj(&a, t);
    object_method_typed(wv_, S("begineditbox"), 1, &a, nullptr);
    auto *bc = dynamic_cast<BoxComponent *>(wpc_->boxComponentFromBox(t));
    ASSERT_TRUE(bc && bc->isEditing());
    TextfieldTextEditor *e = bc->getTextfieldComponent()->getEditor();
    const long boxes = box_count();
    auto run = [&](const char *name) {
        atom id, rv;
        atom_setlong(&id, 1);
        object_method_typed(wv_, S(name), 1, &id, &rv);
    };
    auto on = [&](const char *name) {
        return long(intptr_t(object_method(wv_, S("updatecommand"), S(name), nullptr, nullptr)));
    };

    // Select all takes the text, not the boxes; copy puts it on the
    // clipboard another program reads.
    run("selectall");
    EXPECT_EQ(e->getHighlightedRegion(), juce::Range<int>(0, 3));
    EXPECT_TRUE(wpc_->getSelectedBoxes().empty());
    EXPECT_EQ(on("copy"), 1);
    run("copy");
    // Another program asks the X server, which may not have seen the new
    // owner yet: ask until the answer comes.
    auto reads = [](const std::string &text) {
        return guitest::pump_until([&] {
            int status = -1;
            return guitest::run_pumping("xclip -selection clipboard -o", &status) == text &&
                   status == 0;
        });
    };
    EXPECT_TRUE(reads("abc"));
    EXPECT_EQ(g_textchangedfrommenu, 0) << "copying changes no text";

    // Paste at the caret; the box is told the menu changed its text.
    e->setCaretPosition(3);
    EXPECT_EQ(on("copy"), 0) << "nothing highlighted";
    EXPECT_EQ(on("paste"), 1);
    run("paste");
    EXPECT_EQ(e->getText(), "abcabc");
    EXPECT_EQ(text_box_text(), "abcabc");
    EXPECT_EQ(g_textchangedfrommenu, 1);

    // Cut the highlighted part.
    e->setHighlightedRegion({1, 4});
    run("cut");
    EXPECT_EQ(e->getText(), "abc");
    EXPECT_EQ(text_box_text(), "abc");
    EXPECT_EQ(g_textchangedfrommenu, 2);
    EXPECT_TRUE(reads("bca"));

    // Clear deletes the highlighted text as the forward-delete key does.
    e->setHighlightedRegion({0, 2});
    run("clr");
    EXPECT_EQ(e->getText(), "c");
    EXPECT_EQ(text_box_text(), "c");

    // A patcher on the clipboard is not pasted into text.
    const std::string json = R"({"boxes": [], "lines": []})";
    systemclip_puttext(json.c_str(), long(json.size()));
    ASSERT_TRUE(guitest::pump_until([] {
        return juce::SystemClipboard::getTextFromClipboard().contains("\"boxes\"");
    }));
    EXPECT_EQ(on("paste"), 0);
    EXPECT_EQ(box_count(), boxes) << "no box made or removed";
    EXPECT_TRUE(bc->isEditing());
}

// The main road with the real pointer: a box dragged moves, a drag from an
// outlet to an inlet makes a cord, and Ctrl+Z undoes each in one step.
TEST_F(PatcherViewEditMenuTest, ABoxDraggedMovesAndCtrlZPutsItBack)
{
    // No snapping: the box lands exactly where the pointer takes it.
    object_attr_setchar(wv_, S("gridsnap"), 0);
    object_attr_setchar(wv_, S("snaptoobjects"), 0);
    const std::string before = dump();
    const juce::Point<int> from = guitest::canvas_to_screen(wv_, 22, 110);
    ASSERT_TRUE(guitest::drag(from, from + juce::Point<int>(50, 60), 6));
    auto at = [&](double x, double y) {
        _jrect r{};
        jbox_get_patching_rect(&c_->b_ob, &r);
        return r.x == x && r.y == y;
    };
    // The box reaches its place with the last move, before the release.
    ASSERT_TRUE(guitest::pump_until([&] { return at(60, 160) && !wpc_->isMovingBoxes(); }))
        << "the release ends the move " << dump();
    EXPECT_TRUE(wpc_->getSelectedBoxes() == std::vector<object *>{&c_->b_ob});
    ASSERT_EQ(key("ctrl+z"), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return at(10, 100); })) << dump();
    EXPECT_EQ(dump(), before);
}

TEST_F(PatcherViewEditMenuTest, ADragFromAnOutletToAnInletMakesACordAndCtrlZRemovesIt)
{
    auto centre = [&](_jbox *b, bool outlet) {
        _jrect r{};
        EXPECT_EQ(jbox_ioplacement(b, wv_, 0, &r, nullptr, outlet), 0);
        return guitest::canvas_to_screen(wv_, b->b_patching_rect.x + r.x + r.width / 2,
                                         b->b_patching_rect.y + r.y + r.height / 2);
    };
    const std::string before = dump();
    auto joined = [&] {
        for (object *l = jpatcher_get_firstline(&p_->p_ob); l; l = jpatchline_get_nextline(l))
            if (jpatchline_get_box1(l) == &c_->b_ob && jpatchline_get_box2(l) == &b_->b_ob &&
                reinterpret_cast<_jpatchline *>(l)->l_plugged)
                return true;
        return false;
    };
    ASSERT_TRUE(guitest::drag(centre(c_, true), centre(b_, false), 8));
    ASSERT_TRUE(guitest::pump_until(joined)) << dump();
    EXPECT_TRUE(wpc_->getPendingLines().empty());
    EXPECT_EQ(wpc_->getSelectedLines().size(), 1u) << "the new cord is selected";
    ASSERT_EQ(key("ctrl+z"), 0);
    ASSERT_TRUE(guitest::pump_until([&] { return !joined(); }));
    EXPECT_EQ(dump(), before);
}

} // namespace
