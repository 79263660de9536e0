// The patcher's message table: every selector dispatches, the method
// marks, and messages that arrive on other threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "patcher/jpatcher_document.h"
#include "patcher/patcher_fixture.h"
#include "support/atoms.h"
#include "support/test_pump.h"

using namespace kivtest::atoms;
using ptest::PatcherTest;

namespace {

// Splits on runs of white space. The long lists below are built from adjacent string literals,
// which join with nothing between them, so each literal but the last must end in a space. Without
// it two selectors would fuse into one name, and the lookup by name would fail on it.
std::vector<std::string> words(const char *text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The selectors by argument code, as the class declares them.
const char *const kDirect =
    "noedit allowedit assist imbed allowmod snaptogrid_notify frontcoll setcoll savewindow "
    "getnextloadbang setnextloadbang filename deleteobj mousedoubleclick dblclick editobject "
    "appendtodictionary getkivworkspacedata restorefromkivworkspace notifykivworkspacechange "
    "ownervis scale iterate traverse traverseunique traverseclear getparent getvnewobj "
    "getvnewobjparent getname setname settitle getcompiledflag setcompiledflag getdspchain "
    "setdspchain getfreed getlocked getassoc setassoc subpatcher extension acceptsdrag "
    "couldacceptdrag dragenter dragmove dragexit dragdrop dragfail insertdrag isindrop "
    "drag_attr_dollarargs drag_attr_noargs drag_attr_values drag_attr_attrui drag_message "
    "drag_patcher_abstraction drag_patcher_subpatcher drag_patcher_insert drag_patcher_bpatcher "
    "drag_patcher_open drag_object_new drag_prototype drag_snippet drag_clipping_patcher "
    "drag_clipping_bpatcher drag_clipping_open drag_file_message drag_image_fpic "
    "drag_image_embedded drag_audiofile_sound drag_movie_playlist drag_dict_playlist "
    "drag_audiofile_sfplay drag_audiofile_buffer drag_patcher_pfft drag_patcher_poly "
    "drag_audioplugin_vst drag_movie_imovie drag_movie_qtmovie drag_javascript_jsui "
    "drag_javascript_js drag_text_text drag_shader_shader drag_shader_slab drag_pass drag_model "
    "drag_material drag_zubdsp drag_zubvrt drag_webpage_jweb drag_folder_umenu "
    "drag_folder_folder drag_color_bg drag_color_editingbg drag_url drag_kivforquil_qkvd "
    "drag_kivforquil drag_patcher_dictionary drag_module drag_patchermodule notify patchernotify "
    "linefromobjects getboxnames "
    "getnamedbox pupdate filechanged addpvar deletepvar makeview inspector_rect "
    "inspector_color inspector_title inspector_customize inspector_fontattr inspector_toolbarid "
    "contextmenu setrock find openoriginal openparent opentoppatcher embedproject savetohandle "
    "savequildevicetohandle buildtohandle classupdate getdependencylist notifypreview boxspan "
    "hittest getneighbors gethub baglines restorelines freelinesconnectedto findconnected "
    "updatepathids makemixerpatcherowner showproject getproject signal_getcpuusage "
    "getoverriddenprototype releaseresources getdontshowsubpatcher setdontshowsubpatcher "
    "candisplayview getboxview holdsqkvd getplugdevice isinquil isinkivtilde startprogress "
    "stopprogress excludetoolbaritem includetoolbaritem pastefrompatcher getsnippetinfo "
    "defineattributes saveattributes";
// These are sent as typed messages with the four integers 0 0 1 0. For connect that is a box
// index, an outlet, a second box index and an inlet, which is why the dispatch test puts two boxes
// in its patcher first.
const char *const kList =
    "moveboxes sizeboxes script patcher p brgb brgba connect disconnect sendpatchline remove "
    "replace grabfocus bringtofront sendtoback bringforward sendbackward includebg excludebg "
    "button toggle slider message newobj newex comment number flonum inlet outlet user bpatcher "
    "vpicture preset objectname window hidden fasten error errorwithlink view selectbox "
    "dependency";
// Sent with a count of zero and no atoms, in both passes of the typed dispatch test.
const char *const kNone =
    "dirty clean write writeas dispose wclose path loadbang closebang front frontnocheck select "
    "getlinecount background noclick dumpboxes listfiles helpname getnthview updatedependencies "
    "resolveconflicts lockdown";
// Messages the loader sends that were declared without arguments before
// the table existed ("vis" is direct in the table; "setclass" and
// "clearclass" too): any code answers them.
const char *const kLoaderSent = "vis setclass clearclass";

// One row of the dispatch test: selectors separated by spaces that share the same arguments.
struct Typed {
    const char *names;
    // An empty vector is a valid row. Its count is then 0 and the data pointer is not to be read.
    std::vector<atom> args; // well-formed arguments
};

// Joins the four lists with fourteen selectors whose arguments fit none of them. Those fourteen
// appear again, grouped by argument shape, in the case table of the typed dispatch test, so a
// selector added here needs a row there too.
std::vector<std::string> all_selectors()
{
    std::vector<std::string> all;
    for (const char *group : {kDirect, kList, kNone, kLoaderSent})
        for (auto &w : words(group))
            all.push_back(w);
    for (const char *w : {"fullscreen", "topmost", "lcolor", "setbglock", "border",
                          "setundoredopos", "scalefonts", "newobject", "newpatchline",
                          "setclassnamespace", "pop", "origin", "offset", "backtodefault"})
        all.push_back(w);
    return all;
}

// Gives the object that carries a method's attributes, or null when either the class or the method
// is missing. Callers can thus report the selector's name and need not tell the two failures
// apart.
object *method_of(const char *name)
{
    kivclass *c = class_findbyname(gensym("nobox"), gensym("jpatcher"));
    return c ? class_getmethod_object(c, gensym(name)) : nullptr;
}

} // namespace

TEST_F(PatcherTest, EverySelectorOfTheTableIsThereAndTheMarksAreSet)
{
    const auto all = all_selectors();
    // Both checks are needed. The set drops duplicates, so a selector listed twice makes it
    // smaller than the vector, while the fixed count catches a selector added or lost. One name
    // doubled and another removed would still give 243, and then the set comparison alone fails.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
    EXPECT_EQ(all.size(), 243u);
    for (const auto &name : all) {
        object *mo = method_of(name.c_str());
        // Stops the test here, since the next check reads an attribute of this object.
        ASSERT_NE(mo, nullptr) << name;
        // The flag is inverted: the two selectors counted as documented must read 0 and the rest
        // of the list 1.
        const bool documented = name == "noedit" || name == "allowedit";
        EXPECT_EQ(object_attr_getlong(mo, gensym("undocumented")), documented ? 0 : 1) << name;
    }
    // Methods added elsewhere in the class set-up are marked too.
    EXPECT_EQ(object_attr_getlong(method_of("parentpatcher"), gensym("undocumented")), 1);
    symbol *label = object_attr_getsym(method_of("editobject"), gensym("label"));
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label->name, "Open");
    object *transform = method_of("transform_tobpatcher");
    ASSERT_NE(transform, nullptr);
    symbol *tlabel = object_attr_getsym(transform, gensym("transformlabel"));
    ASSERT_NE(tlabel, nullptr);
    EXPECT_STREQ(tlabel->name, "Patcher to Bpatcher");
}

// Return codes are not compared. The test asks that each handler gets through a well-formed call
// and then a call with nothing to read.
TEST_F(PatcherTest, EveryTypedSelectorDispatchesWithItsArgumentsAndWithNone)
{
    const Typed cases[] = {
        {kList, {L(0), L(0), L(1), L(0)}},
        {kNone, {}},
        {"fullscreen topmost lcolor setbglock border pop", {L(1)}},
        {"setundoredopos scalefonts", {F(1.0)}},
        {"setclassnamespace backtodefault", {S("box")}},
        {"origin offset", {L(3), L(4)}},
        {"newobject newpatchline", {S("newobj"), S("@text"), S("x")}},
    };
    for (const auto &c : cases) {
        for (const auto &name : words(c.names)) {
            // A new patcher for each selector keeps the effects apart: the lists hold messages
            // such as remove, clean and dispose, which could leave the next selector with a
            // different patcher to work on.
            _jpatcher *p = ptest::new_patcher();
            ptest::make_box(p);
            ptest::make_box(p);
            atom rv{};
            // The case table is const, so the atoms are copied into a vector whose storage may be
            // handed over as writable.
            std::vector<atom> args = c.args;
            object_method_typed(p, gensym(name.c_str()), long(args.size()), args.data(), &rv);
            // The same selector with a count of zero and a null pointer: a handler that reads its
            // first atom without looking at the count would go wrong here.
            object_method_typed(p, gensym(name.c_str()), 0, nullptr, &rv);
            object_free(p);
        }
    }
}

TEST_F(PatcherTest, DirectSelectorsAreRefusedByTypedDispatchAndAnswerNothingDirectly)
{
    // Handlers built already read their own arguments: only the stubs are
    // called bare.
    const std::set<std::string> built = {
        "getnextloadbang", "setnextloadbang", "filename",        "appendtodictionary",
        "iterate",         "traverse",        "traverseunique",  "traverseclear",
        "getparent",       "getvnewobj",      "getvnewobjparent", "getname",
        "setname",         "settitle",        "getcompiledflag", "setcompiledflag",
        "getdspchain",     "setdspchain",     "getfreed",        "getlocked",
        "getassoc",        "setassoc",        "subpatcher",      "extension",
        "scale",           "patchernotify",   "addpvar",         "deletepvar",
        "setrock",         "freelinesconnectedto", "hittest",  "boxspan",
        "getneighbors",    "baglines",        "restorelines",    "findconnected",
        "ownervis",        "mousedoubleclick", "dblclick",       "editobject",
        "savewindow",      "frontcoll",       "setcoll",         "makeview",
        "makemixerpatcherowner", "getkivworkspacedata", "restorefromkivworkspace",
        "notifykivworkspacechange", "imbed", "allowmod", "deleteobj", "snaptogrid_notify",
        "noedit",          "allowedit",       "pupdate",         "filechanged",
        "classupdate",     "updatepathids",   "find",            "getdependencylist",
        "notify",          "notifypreview",
        "getboxnames",     "getnamedbox",     "candisplayview",  "getboxview",
        "getdontshowsubpatcher", "setdontshowsubpatcher", "inspector_rect", "inspector_color",
        "inspector_title", "inspector_customize", "inspector_fontattr", "inspector_toolbarid",
        "contextmenu",     "openoriginal",    "openparent",      "opentoppatcher",
        "savetohandle",    "savequildevicetohandle", "buildtohandle", "releaseresources",
        "startprogress",   "stopprogress",    "excludetoolbaritem", "includetoolbaritem",
        "pastefrompatcher", "linefromobjects", "embedproject", "defineattributes",
        "saveattributes", "getplugdevice", "signal_getcpuusage", "getoverriddenprototype",
        "gethub", "getsnippetinfo"};
    _jpatcher *p = keep(ptest::new_patcher());
    for (const auto &name : words(kDirect)) {
        atom rv{};
        // Checked before the skip below, so typed dispatch has to refuse the built handlers and
        // the drag messages as well as the stubs.
        EXPECT_EQ(object_method_typed(p, gensym(name.c_str()), 0, nullptr, &rv), -1) << name;
        // The drag messages and drop actions are built too.
        const bool drag = name.find("drag") != std::string::npos || name == "isindrop";
        // A search for "drag" anywhere in the name covers acceptsdrag, insertdrag and the drag_
        // family alike. isindrop lacks that text and is named by itself. What remains to be called
        // bare is assist, showproject, getproject, holdsqkvd, isinquil and isinkivtilde. When one
        // of them gets a handler that reads arguments, it must join the set above, because a bare
        // call passes none.
        if (built.count(name) || drag)
            continue;
        EXPECT_EQ(object_method(p, gensym(name.c_str())), nullptr) << name;
    }
}

TEST_F(PatcherTest, PAndPatcherAreTheSameMessageAndUnknownSelectorsAreRefused)
{
    kivclass *c = class_findbyname(gensym("nobox"), gensym("jpatcher"));
    ASSERT_NE(c, nullptr);
    messlist *p = class_mess(c, gensym("p"));
    messlist *patcher = class_mess(c, gensym("patcher"));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(patcher, nullptr);
    // Compares all eight argument codes. Building the strings from a pair of pointers keeps zero
    // bytes, so codes after the first zero count too, which a comparison as C strings would miss.
    EXPECT_EQ(std::string(p->codes, p->codes + 8), std::string(patcher->codes, patcher->codes + 8));
    _jpatcher *x = keep(ptest::new_patcher());
    atom rv{};
    std::vector<atom> name = {S("a")};
    // Equal codes do not prove that both names work, so each is also sent with one symbol and has
    // to return 0.
    EXPECT_EQ(object_method_typed(x, gensym("p"), 1, name.data(), &rv), 0);
    EXPECT_EQ(object_method_typed(x, gensym("patcher"), 1, name.data(), &rv), 0);
    // Neither a message nor an attribute.
    EXPECT_EQ(object_method_typed(x, gensym("no_such_message"), 0, nullptr, &rv), -1);
}

// Adds nothing to the fixture; it gives the tests with worker threads a suite name of their own.
class MessagesThreadTest : public PatcherTest {};

TEST_F(MessagesThreadTest, MessagesFromAWorkerRunOnTheMainThreadOrAnswerMinusOne)
{
    // Stands in for the main thread's queue: what the worker defers waits until drain() is called,
    // so the test can look at the patcher both before and after delivery.
    kivtest::TestPump pump;
    _jpatcher *p = keep(ptest::new_patcher());
    _jbox *a = ptest::make_box(p);
    _jbox *b = ptest::make_box(p);
    // Cleared after the boxes are made, so that the later change from 0 to 1 can come only from
    // the worker's messages.
    jpatcher_setdirty(p, 0);
    // Both results start at values other than -1, so finding -1 afterwards shows that the call
    // itself answered it.
    long result_newobject = 0;
    void *result_direct = nullptr;
    std::thread worker([&] {
        // This vector is gone when the worker ends, long before the queue is drained. The cord
        // still has to appear, so a deferred message must carry its own copy of the atoms.
        std::vector<atom> ends = {L(0), L(0), L(1), L(0)};
        object_method_typed(p, gensym("connect"), 4, ends.data(), nullptr);
        object_method(p, gensym("dirty"));
        atom rv{};
        std::vector<atom> text = {S("x")};
        // Unlike connect and dirty, which are put off until the drain, newobject and the direct
        // hittest below are refused on the worker and answer -1 at once.
        result_newobject = object_method_typed(p, gensym("newobject"), 1, text.data(), &rv);
        result_direct = object_method(p, gensym("hittest"));
    });
    // The lambda writes to the test's locals by reference; joining first makes those writes
    // complete and visible to the checks.
    worker.join();
    // Nothing ran on the worker.
    EXPECT_EQ(jpatcher_getlinecount(p), 0);
    EXPECT_EQ(jpatcher_getdirty(p), 0);
    EXPECT_EQ(result_newobject, -1);
    EXPECT_EQ(reinterpret_cast<intptr_t>(result_direct), -1);
    pump.drain();
    EXPECT_EQ(jpatcher_getlinecount(p), 1);
    // The indexes sent were 0 and 1, yet the cord runs from b to a: index 0 is the box made last.
    // It leaves outlet 0 of b and enters inlet 0 of a.
    EXPECT_NE(jpatcher_getpatchline(p, b, 0, a, 0), nullptr);
    EXPECT_EQ(jpatcher_getdirty(p), 1);
    const auto texts = posts().texts();
    // Each refusal also leaves a line naming its selector. The whole list is searched, so other
    // posted lines and their order do not matter.
    for (const char *name : {"newobject", "hittest"}) {
        const std::string want = std::string("patcher: ") + name + " needs the main thread";
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << name;
    }
}

TEST_F(MessagesThreadTest, AMessageDeferredToAFreedPatcherIsDropped)
{
    kivtest::TestPump pump;
    // Not handed to keep(), since the test frees this patcher itself between the sending and the
    // drain.
    _jpatcher *p = ptest::new_patcher();
    std::thread worker([&] {
        std::vector<atom> args = {S("a"), L(1)};
        object_method_typed(p, gensym("script"), 2, args.data(), nullptr);
        object_method(p, gensym("dirty"));
    });
    worker.join();
    // The order is the point: both messages are queued by now and the patcher goes before either
    // runs. There is no value to compare; a message delivered to the freed patcher would touch
    // released memory during the drain.
    object_free(p);
    pump.drain();
}
