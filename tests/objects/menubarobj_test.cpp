// The menubar box: its script, its errors, putting its bar up and taking
// it down, the choices that come back out of its outlets, and editing the
// script in the box editor.
#include "objects_fixture.h"

#include <juce_events/juce_events.h>

#include "app/boxeditor.h"
#include "app/interface.h"
#include "app/menubar.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "data/binbuf.h"
#include "objects/menubarobj.h"
#include "support/files.h"

#include <string>
#include <vector>

using namespace kivtest::atoms;
using kivtest::PostRecorder;

namespace {

symbol *sym(const char *s)
{
    return gensym(s);
}

// The shipped interface definitions: read at start-up, as the program's
// kernel start runs the application's steps.
void load_interface()
{
    // The ASSERT macros need a function that returns void, and a failure here leaves this helper,
    // not the SetUp that called it.
    ASSERT_NE(jmenu_interface_getdictionary(), nullptr);
    ASSERT_NE(jmenu_lookup(sym("customfilemenu")), nullptr);
}

// The script as the box writes it, one message a line.
std::string script(object *x)
{
    binbuf *b = binbuf_new();
    object_method(x, sym("save"), b);
    kiv_handle h = sysmem_newhandle(0);
    long len = 0;
    binbuf_totext(b, h, &len);
    // The length comes from binbuf_totext and not from a terminating zero; an empty handle is read
    // through "" instead of a null pointer.
    std::string text(*h ? *h : "", static_cast<size_t>(len));
    sysmem_freehandle(h);
    freeobject(b);
    // Line ends come out as carriage returns; turning them into newlines lets the tests compare
    // with ordinary string literals.
    for (char &c : text)
        if (c == '\r')
            c = '\n';
    return text;
}

// Evaluates script text with "#X" naming x, as loading a patcher does.
void run_script(object *x, const std::string &text)
{
    binbuf *b = binbuf_new();
    // binbuf_text takes the address of a writable char pointer, so it gets p, set to the start of
    // a private copy that stays alive until the text has been read.
    std::string copy = text;
    char *p = copy.data();
    binbuf_text(b, &p, static_cast<long>(copy.size()));
    // The earlier binding is put back after the evaluation, so that one script does not leave "#X"
    // naming its object for the next.
    void *before = sym("#X")->thing;
    sym("#X")->thing = x;
    binbuf_eval(b, 0, nullptr, nullptr);
    sym("#X")->thing = before;
    freeobject(b);
}

long outlets_of(object *x)
{
    long n = 0;
    for (outlet *o = x->outlets; o; o = o->next)
        n++;
    return n;
}

// The titles of the bar the application shows.
std::vector<std::string> bar_titles()
{
    std::vector<std::string> out;
    auto *model = reinterpret_cast<KivMenuModel *>(jm_getbar());
    if (!model)
        return out;
    for (const juce::String &s : model->getMenuBarNames())
        out.push_back(s.toStdString());
    return out;
}

// The command id of item `position` of the bar's menu titled `title`.
long item_id(const char *title, long position)
{
    // Returns 0 when no bar is up, no menu has the title or the position holds no item. With an
    // application menu in the bar the search starts at index 1: for Kiv, File, Edit, Tools it
    // looks at File first and finds Tools at index 3. Item positions count from 1.
    auto *model = reinterpret_cast<KivMenuModel *>(jm_getbar());
    for (long i = 0; model && i < model->count(); i++)
        if (t_jm *m = model->menuAt(i + (model->appMenu() ? 1 : 0)))
            if (std::string(m->title->name) == title)
                if (t_jm *item = jm_getitem(m, position))
                    return item->cmdid;
    return 0;
}

// Covers each kind of line once: a shortcut ("/E"), a disabled item ("(Nudge"), a titled menu and
// a text ending in a bare slash. Titled menus are numbered from 5, and menu 5 sends from outlet 4,
// although in the bar it stands between Edit and Window.
const char *const kScript = "#X about My Kiv;\n"
                            "#X closeitem;\n"
                            "#X file 1 Export/E;\n"
                            "#X edit 1 (Nudge;\n"
                            "#X menutitle 5 Tools;\n"
                            "#X item 5 1 Go Now/G;\n"
                            "#X item 5 2 x/;\n"
                            "#X end;\n";

// Gives each test a small application bar of its own and checks afterwards that this same bar is
// current again, so a test may end with its menubar still installed. The bar that was up before is
// set aside and restored untouched.
class Menubar : public objtest::Objects {
protected:
    void SetUp() override
    {
        Objects::SetUp();
        // Creates JUCE's message manager if there is none yet; the thread that creates it counts
        // as the message thread.
        juce::MessageManager::getInstance();
        menubar_initclass();
        load_interface();
        // An application bar, to be given back; a bar another test left
        // up is put back at the end.
        outer_bar_ = jm_getbar();
        // With the outer bar no longer current, the two menus inserted next cannot end up in it.
        jm_setbar(nullptr);
        jm_insertmenu(jmenu_lookup(sym("appmenu"))->native, 0);
        jm_insertmenu(jmenu_lookup(sym("filemenu"))->native, 0);
        app_bar_ = jm_getbar();
        jm_setbar(app_bar_);
    }
    void TearDown() override
    {
        // The objects go first: a menubar still installed gives the saved bar back when it is
        // freed, which the check below relies on, and app_bar_ may be destroyed only after that.
        Objects::TearDown();
        // Takes out the editor callback a test may have set, since it can hold references to that
        // test's locals.
        kiv::app::boxeditor_setscript(nullptr);
        EXPECT_EQ(jm_getbar(), app_bar_) << "a freed menubar gives the bar back";
        jm_destroybar(app_bar_);
        jm_setbar(outer_bar_);
    }

    // A count of 6 leaves numbers 5 and 6 for titled menus. The script titles only 5, so 6 stays
    // in range but without a title, which the assist test uses.
    object *scripted(long count = 6)
    {
        object *x = made("menubar", {L(count)});
        run_script(x, kScript);
        return x;
    }

    // Built in SetUp and destroyed in TearDown; the bar that an installed menubar has to give
    // back.
    t_jmbar *app_bar_ = nullptr;
    // Borrowed, possibly null: it is put back but not destroyed here.
    t_jmbar *outer_bar_ = nullptr;
};

TEST_F(Menubar, TheMenuCountIsClampedAndNamesTheOutlets)
{
    // The count is held between 4 and 64 and there is one outlet for each menu: 0 and 2 both give
    // 4, 100 gives 64.
    const struct {
        long count;
        long outlets;
    } rows[] = {{0, 4}, {2, 4}, {6, 6}, {64, 64}, {100, 64}};
    for (const auto &row : rows) {
        object *x = make("menubar", {L(row.count)});
        EXPECT_EQ(outlets_of(x), row.outlets) << row.count;
    }
    object *x = scripted();
    EXPECT_EQ(assist(x, 1, 0), "1 Enables Menus, 0 Disables Menus");
    EXPECT_EQ(assist(x, 2, 1), "File Menu Item Index Chosen");
    // Outlet 4 belongs to menu 5 and takes its title from the script; outlet 5 belongs to the
    // untitled menu 6 and falls back to its number.
    EXPECT_EQ(assist(x, 2, 4), "Tools Menu Item Index Chosen");
    EXPECT_EQ(assist(x, 2, 5), "Menu 6 Item Index Chosen");
}

TEST_F(Menubar, TheScriptIsWrittenInItsMarkedFormAndReadsBackTheSame)
{
    object *x = scripted();
    // The item texts come back in their marked form: "(" for disabled,
    // "/G" for a shortcut, and "x/" too short to carry one.
    const std::string want = std::string("#N menubar 6 0;\n") + kScript;
    EXPECT_EQ(script(x), want);

    object *copy = make("menubar", {L(6)});
    // The first line, "#N menubar 6 0;", is cut off because the object already exists; what is
    // left is the messages sent to "#X".
    run_script(copy, want.substr(want.find('\n') + 1));
    EXPECT_EQ(script(copy), want);

    // Numbers of the application's own File commands are written only
    // when set.
    run_script(x, "#X about A;\n#X open 2;\n#X newitem 3;\n#X saveas 4;\n#X end;\n");
    EXPECT_NE(script(x).find("#X open 2;\n#X newitem 3;\n#X saveas 4;\n"), std::string::npos);
}

TEST_F(Menubar, RefusedMessagesPostWhyAndChangeNothing)
{
    object *x = scripted();
    const std::string before = script(x);
    struct Row {
        const char *text;
        const char *post;
    };
    // The script of x was closed by its "end", so these messages arrive when no script is being
    // read.
    const Row outside[] = {
        {"#X file 2 More;", "file: not reading a script"},
        {"#X item 5 3 More;", "item: not reading a script"},
        {"#X menutitle 6 More;", "menutitle: not reading a script"},
    };
    // With six menus, menutitle accepts 5 and 6, so 4 and 7 fall just outside. For item, 6 is in
    // range but has no title yet, while 3 is one of the fixed menus and is refused as a number.
    const Row inside[] = {
        {"#X about;", "about: bad or missing arguments"},
        {"#X file More;", "file: bad or missing arguments"},
        {"#X menutitle 4 Four;", "menutitle: index must be >= 5 (was 4)"},
        {"#X menutitle 7 Seven;", "menutitle: index must be <= 6 (was 7)"},
        {"#X item 6 1 Lost;", "item: menu 6 not initialized with menutitle message"},
        {"#X item 3 1 Lost;", "item: 3 illegal as item number"},
        {"#X item Tools Go Lost;", "item: bad or missing arguments"},
        {"#X append 9 1 Lost;", "append: 9 illegal as item number"},
    };
    for (const Row &row : outside) {
        PostRecorder posts;
        run_script(x, row.text);
        // Comparing the whole list also proves that each refusal posts once and no more.
        EXPECT_EQ(posts.texts(), std::vector<std::string>{row.post}) << row.text;
    }
    EXPECT_EQ(script(x), before);
    object *fresh = make("menubar", {L(6)});
    for (const Row &row : inside) {
        PostRecorder posts;
        // Reading goes on after an error: "about" starts it first.
        run_script(fresh, std::string("#X about Kiv;\n") + row.text);
        EXPECT_EQ(posts.texts(), std::vector<std::string>{row.post}) << row.text;
    }
    // One object has taken all the rows in turn, and none left a trace. The "closeitem" line is
    // written although no row sent it.
    EXPECT_EQ(script(fresh), "#N menubar 6 0;\n#X about Kiv;\n#X closeitem;\n#X end;\n");
}

TEST_F(Menubar, InstallingSwapsTheBarAndRemovingGivesTheSavedOneBack)
{
    object *x = scripted();
    send_int(x, 1);
    ASSERT_NE(jm_getbar(), app_bar_);
    EXPECT_EQ(bar_titles(), (std::vector<std::string>{"Kiv", "File", "Edit", "Tools", "Window",
                                                       "Help"}));
    // The items came with their marks: a disabled Nudge, Go Now with G.
    t_jmenu *edit = jmenu_lookup(sym("customeditmenu"));
    // The script's Edit items go in after the standard ones, so Nudge is the last entry; the list
    // counts from 0, hence size minus 1.
    t_jmenuitem *nudge = static_cast<t_jmenuitem *>(
        linklist_getindex(edit->items, linklist_getsize(edit->items) - 1));
    EXPECT_EQ(nudge->enabled, 0);
    EXPECT_EQ(nudge->command->label, sym("Nudge"));
    // "Go Now/G" is split into a label and the key G, while "x/" has nothing after its slash and
    // stays whole as the label.
    EXPECT_EQ(jcommand_fromid(item_id("Tools", 1))->shortcut.key, 'G');
    EXPECT_EQ(jcommand_fromid(item_id("Tools", 2))->label, sym("x/"));
    EXPECT_EQ(jcommand_lookup(sym("customabout"))->label, sym("My Kiv"));

    // Installing twice builds nothing new; "0" gives the bar back.
    t_jmbar *mine = jm_getbar();
    send_int(x, 1);
    EXPECT_EQ(jm_getbar(), mine);
    send_int(x, 0);
    EXPECT_EQ(jm_getbar(), app_bar_);

    // A second menubar's bar replaces the first one's: only one is up, and
    // taking it down gives the application's back.
    object *other = scripted();
    send_int(x, 1);
    send_int(other, 1);
    // Still six titles: the menus of the second menubar take the place of the first one's and are
    // not added to them.
    EXPECT_EQ(bar_titles().size(), 6u);
    send_int(other, 0);
    EXPECT_EQ(jm_getbar(), app_bar_);
}

TEST_F(Menubar, ChoicesComeOutOfTheOutletOfTheirMenu)
{
    object *x = scripted();
    send_int(x, 1);
    // Empties the log, so that the comparison below sees nothing but the choices.
    take();
    ASSERT_NE(item_id("Tools", 2), 0);
    jmenu_process(item_id("Tools", 2), nullptr);
    // Export is the last item of the File menu, so the list's size is its position counted from 1.
    // The outlet still sends 1, the number from "file 1 Export", and not that position.
    const long export_at = linklist_getsize(jmenu_lookup(sym("customfilemenu"))->items);
    jmenu_process(item_id("File", export_at), nullptr);
    EXPECT_EQ(take(), (objtest::Log{"o4 int 2", "o1 int 1"}));

    // The application's About, and the window menu's index.
    object_method_typed(sym("menubar")->thing, sym("customabout"), 1, std::vector{L(1)}.data(),
                        nullptr);
    // The index goes through unchanged, 7 in and 7 out. The temporary vector lives until the end
    // of the full expression, so its data stays valid during the call.
    object_method_typed(sym("menubar")->thing, sym("windowmenuindex"), 1,
                        std::vector{L(7)}.data(), nullptr);
    EXPECT_EQ(take(), (objtest::Log{"o0 int 1", "o3 int 7"}));

    // Nothing reaches a menubar that is not up.
    send_int(x, 0);
    object_method_typed(sym("menubar")->thing, sym("customabout"), 1, std::vector{L(1)}.data(),
                        nullptr);
    EXPECT_EQ(take(), objtest::Log{});
}

TEST_F(Menubar, FileCommandsOutputTheirNumbersOrReachTheApplication)
{
    object *x = scripted();
    object *kiv = objtest::recorder("kiv");
    keep(kiv);
    void *real_kiv = sym("kiv")->thing;
    // The recorder stands in for the application, so that "newjpatcher" and "jopen" are logged and
    // not carried out. The real binding has to be back before the fixture frees the recorder.
    sym("kiv")->thing = kiv;
    send_int(x, 1);
    take();
    auto choose = [](const char *command) {
        object_method_typed(sym("menubar")->thing, sym(command), 1, std::vector{L(1)}.data(),
                            nullptr);
    };
    choose("customnew");
    choose("customopen");
    EXPECT_EQ(take(), (objtest::Log{"kiv msg[newjpatcher]", "kiv msg[jopen]"}));

    // Read while the bar is up, the numbers take effect without another 1 to the inlet. The five
    // choices then give four outputs and nothing for the application; the 2 among them is not a
    // number in this script.
    run_script(x, "#X about My Kiv;\n#X newitem 7;\n#X open 8;\n#X saveas 3;\n#X end;\n");
    choose("customnew");
    choose("customopen");
    choose("customsave");
    choose("customsaveas");
    choose("customclose");
    EXPECT_EQ(take(), (objtest::Log{"o1 int 7", "o1 int 8", "o1 int 2", "o1 int 3"}));
    send_int(x, 0);
    sym("kiv")->thing = real_kiv;
}

TEST_F(Menubar, ItemStateMessagesReachTheDefinitionsTheItemsAreIn)
{
    object *x = scripted();
    send_int(x, 1);
    t_jmenu *file = jmenu_lookup(sym("customfilemenu"));
    const long export_at = linklist_getsize(file->items);
    // The item is named by its position in the whole File menu, counted from 1, and not by the 1
    // the script gave Export; the list lookup below counts from 0 and so subtracts one.
    send(x, "checkitem", {L(1), L(export_at), L(1)});
    long state = 0;
    jmenuitem_getcheck(static_cast<t_jmenuitem *>(linklist_getindex(file->items, export_at - 1)),
                       &state);
    EXPECT_EQ(state, 1);
    send(x, "enableitem", {L(5), L(1), L(0)});
    auto *model = reinterpret_cast<KivMenuModel *>(jm_getbar());
    t_jm *tools = model->menuAt(3);
    // Index 3 follows Kiv, File and Edit; the title is checked first so that the state is not read
    // from some other menu.
    ASSERT_EQ(std::string(tools->title->name), "Tools");
    EXPECT_EQ(jm_getitem(tools, 1)->enabled, 0);
    send_int(x, 0);
}

TEST_F(Menubar, AppendAddsAnItemAtOnceAndItIsKeptInTheScript)
{
    object *x = scripted();
    send_int(x, 1);
    // Unlike "item", which is refused outside a script, "append" works on a finished script and on
    // the bar already showing.
    send(x, "append", {L(5), L(3), S("Later")});
    take();
    auto *model = reinterpret_cast<KivMenuModel *>(jm_getbar());
    EXPECT_EQ(jm_itemcount(model->menuAt(3)), 3);
    jmenu_process(item_id("Tools", 3), nullptr);
    EXPECT_EQ(take(), objtest::Log{"o4 int 3"});
    EXPECT_NE(script(x).find("#X item 5 3 Later;"), std::string::npos);
    // Put up again, the appended item is still there.
    send_int(x, 0);
    send_int(x, 1);
    // The model is fetched again because the bar was taken down and put up in between; the earlier
    // pointer is not to be relied on.
    model = reinterpret_cast<KivMenuModel *>(jm_getbar());
    EXPECT_EQ(jm_itemcount(model->menuAt(3)), 3);
    send_int(x, 0);
    {
        PostRecorder posts;
        // With five menus 5 is the highest number, so 6 is refused.
        object *small = make("menubar", {L(5)});
        send(small, "append", {L(6), L(1), S("Too far")});
        EXPECT_EQ(posts.texts(), std::vector<std::string>{"append: 6 illegal as item number"});
    }
}

TEST_F(Menubar, EditingTheScriptReinstallsTheNewMenusAndACancelChangesNothing)
{
    object *x = scripted();
    send_int(x, 1);
    std::string shown;
    // The callback takes the editor's place: returning 1 cancels, returning 0 accepts the text
    // left in the last argument. It notes title and text joined by a bar sign, which the checks
    // below split again.
    kiv::app::boxeditor_setscript([&](object *, const char *title, const char *text,
                                      std::string *) {
        shown = std::string(title) + "|" + text;
        return 1L;
    });
    t_jmbar *before = jm_getbar();
    object_method(x, sym("dblclick"));
    EXPECT_EQ(shown.substr(0, shown.find('|')), "menubar script");
    // The editor gets the script without its "#N" line.
    EXPECT_EQ(shown.substr(shown.find('|') + 1, 16), "#X about My Kiv;");
    EXPECT_EQ(jm_getbar(), before);

    kiv::app::boxeditor_setscript([](object *, const char *, const char *, std::string *edited) {
        *edited = "#X about Other; #X menutitle 5 Stuff; #X item 5 1 One; #X end;";
        return 0L;
    });
    object_method(x, sym("dblclick"));
    // Accepting the text is enough to change the bar in place; no further 1 is sent.
    EXPECT_EQ(bar_titles(), (std::vector<std::string>{"Kiv", "File", "Edit", "Stuff", "Window",
                                                       "Help"}));
    // The edited text replaces the whole script, so Export and Nudge are gone along with Tools,
    // and the one-line input is written back one message a line.
    EXPECT_EQ(script(x), "#N menubar 6 0;\n#X about Other;\n#X closeitem;\n"
                         "#X menutitle 5 Stuff;\n#X item 5 1 One;\n#X end;\n");
    send_int(x, 0);
    EXPECT_EQ(jm_getbar(), app_bar_);
}

TEST_F(Menubar, FreeingAnInstalledMenubarGivesTheBarBackAndLetsGoOfHashX)
{
    // Made and driven without cords, so that nothing points at it once
    // it is freed.
    object *x = make("menubar", {L(6)});
    run_script(x, kScript);
    object_method_typed(x, sym("int"), 1, std::vector{L(1)}.data(), nullptr);
    ASSERT_NE(jm_getbar(), app_bar_);
    // Leaves "#X" naming x, as if its script were still loading, so that freeing it has a binding
    // to clear.
    sym("#X")->thing = x;
    // The fixture frees whatever is in made_, so x must leave the list before it is freed by hand,
    // or it would be freed twice.
    made_.erase(std::find(made_.begin(), made_.end(), x));
    object_free(x);
    EXPECT_EQ(jm_getbar(), app_bar_);
    EXPECT_EQ(sym("#X")->thing, nullptr);
    // The File definition is shared with later menubars and must still have its item list after
    // this one is gone.
    EXPECT_EQ(jmenu_lookup(sym("customfilemenu"))->items ? 1 : 0, 1);
}

} // namespace
