// The patcher interface classes as start-up left them: every entry of the
// table in its order, each filled entry run once and its classes there, the
// JSON suffix handed to the application object, and a second call that
// does nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "files/filetype.h"
#include "kiv.h"
#include "patcher/jpatcher_document.h"
#include "support/kernel_fixture.h"

namespace {

// One row per table entry, in table order. Listing a class says that it exists once the whole
// table has run, not that this entry alone made it: "nobox/jpatchercontroller" is listed under
// steps 4 and 7, "nobox/boxlayer" under 5 and 26.
struct Expected {
    // Entries may share a step, and those that do stand together; steps run from 1 to 58 without
    // gaps.
    long step;
    const char *name;
    // "namespace/class" of each class the entry sets up; empty for an
    // entry whose subsystem Kiv does not build, or one that makes tables
    // rather than classes.
    std::vector<std::string> classes;
};

// The order start-up follows, with what each built entry leaves behind.
const std::vector<Expected> kTable = {
    {1, "jpatcher_syms_init", {}},
    {2, "jgraphics_init", {}},
    {2, "mgraphics_initclass",
     {"nobox/mgraphics", "nobox/mgraphics_pattern", "nobox/mgraphics_path", "nobox/mgraphics_svg"}},
    {3, "style_initclass", {"nobox/style"}},
    {4, "jpatcher_initclass",
     {"nobox/jpatcher", "nobox/patchertabimpl", "nobox/filewatchermanager",
      "nobox/filewatcherclient", "nobox/jpatchercontroller"}},
    {5, "patcherview_initclass", {"nobox/patcherview", "nobox/boxlayer"}},
    {5, "jwind_initclass", {"nobox/jwind", "box/closebutton"}},
    {6, "jpatchline_initclass", {"nobox/jpatchline"}},
    {7, "jpatchercontroller_initclass", {"nobox/jpatchercontroller"}},
    {7, "undomanager_initclass",
     {"nobox/undomanager", "nobox/invocation", "nobox/undoable_command"}},
    {8, "jsoundfile_initclass", {"nobox/jsoundfile"}},
    {9, "localize_init", {}},
    {10, "jnewobj_initclass", {"box/newobj", "box/newex"}},
    {10, "textfield_initclass", {"nobox/textfield"}},
    {10, "jcomment_initclass", {"box/comment"}},
    {10, "jmessage_initclass", {"box/message"}},
    {11, "jinlet_initclass", {"box/inlet"}},
    {11, "joutlet_initclass", {"box/outlet"}},
    {12, "clipboard_initclass", {"nobox/clipboard"}},
    {13, "jkivwindow_initclass", {"nobox/jkivwindow", "nobox/postrow"}},
    {13, "cweb_initclass", {"box/jweb"}},
    {13, "kivcefbrowser_initclass", {"nobox/kivcefbrowser"}},
    {14, "jglbox_initclass", {}},
    {14, "qd_initclass", {"nobox/qd"}},
    {15, "jbpatcher_initclass", {"box/bpatcher"}},
    {16, "jpatcherholder_initclass", {"nobox/jpatcherholder"}},
    {16, "jpopupholder_initclass", {"nobox/jpopupholder"}},
    {17, "jgraphics_tester_initclass", {"box/jgraphics_tester"}},
    {18, "jdatatest_initclass", {"box/jdatatest", "box/fcb"}},
    {18, "indexmap_initclass", {}},
    {18, "jdataview_initclass", {"nobox/jdataview", "nobox/jcolumn"}},
    {18, "jdatatree_initclass", {}},
    {18, "jinspector_initclass",
     {"box/inspector", "nobox/attreditor", "box/tab", "box/quil.line", "nobox/fifo",
      "nobox/inspectorcontroller"}},
    {19, "jdrag_initclass", {"nobox/jdrag", "nobox/filedrag", "nobox/colordrag", "nobox/urldrag"}},
    {19, "wiretap_initclass",
     {"nobox/wiretap", "nobox/history", "box/tapviewer", "nobox/tapdisplay", "nobox/tapcontroller"}},
    {20, "jbogus_initclass", {"box/jbogus", "box/juibogus"}},
    {20, "jclue_initclass", {"nobox/jclue"}},
    {21, "unibrowser_initclass", {"nobox/unibrowser"}},
    {21, "unibrowser_search_initclass", {"nobox/searchterm_token"}},
    {21, "unibrowser_communicator_initclass", {}},
    {22, "refbarwindow_initclass", {}},
    {22, "snapshotwindow_initclass", {}},
    {23, "jed_initclass", {"nobox/jed", "box/codebox"}},
    {24, "drawercontroller_initclass", {"nobox/drawercontroller"}},
    {25, "jpreset_initclass", {"box/preset"}},
    {26, "boxlayer_initclass", {"nobox/boxlayer"}},
    {27, "quilwind_initclass", {}},
    {28, "dependencylist_initclass", {"nobox/dependencylist"}},
    {28, "dependency_initclass", {}},
    {29, "objdata_init", {}},
    {29, "explorer_initclass", {}},
    {29, "details_initclass", {}},
    {29, "obc_initclass", {}},
    {29, "iconpalette_initclass", {}},
    {29, "querykind_initclass", {"nobox/querykind"}},
    {29, "querylist_initclass", {}},
    {30, "refbar_initclass", {}},
    {31, "rolodex_initclass", {}},
    {32, "projectview_initclass", {}},
    {33, "jpluginwrapper_initclass", {}},
    {33, "jaudiowrapper_initclass", {"nobox/jaw_typelist", "nobox/jaudiowrapper"}},
    {33, "jipcwrapper_initclass", {"nobox/ipcwrapper", "nobox/jurl"}},
    {34, "colorpanel_initclass", {"nobox/colorpanel", "nobox/colorproxy", "box/colorselector"}},
    {35, "markup_initclass", {"box/markup", "nobox/layout"}},
    {36, "dictionaryview_initclass", {"box/dict.view", "box/dvwindow"}},
    {37, "helpover_initclass", {}},
    {38, "draglist_initclass", {}},
    {39, "toolbarmeterslider_initclass", {"nobox/toolbarmeterslider"}},
    {39, "toolbarsearchbar_initclass", {"nobox/toolbarsearchbar"}},
    {39, "toolbartitle_initclass", {"nobox/toolbartitle"}},
    {39, "viewzoommenu_initclass", {"nobox/viewzoommenu"}},
    {40, "patcherbrowser_initclass",
     {"box/patcherbrowser", "nobox/browserdragger", "box/textbutton", "box/radiogroup",
      "box/searchentry"}},
    {41, "toolbartransport_initclass", {"nobox/toolbartransport"}},
    {41, "toolbarcalendar_initclass", {"nobox/toolbarcalendar"}},
    {42, "browsermodel_initclass", {"nobox/browsermodel"}},
    {42, "results_initclass", {"box/results"}},
    {42, "browsercategories_initclass", {}},
    {42, "playcircle_initclass", {"box/playcircle"}},
    {42, "photogrid2_initclass", {}},
    {43, "colorwell_initclass", {}},
    {44, "favoritesave_initclass", {"nobox/favoritesave"}},
    {45, "svgcolor_initclass", {"box/svgcolor"}},
    {46, "palettepopup_initclass", {}},
    {46, "collection_initclass", {"nobox/collection", "nobox/collectionlist", "nobox/collectionmanager"}},
    {47, "lesson_initclass", {}},
    {47, "lessonwindow_initclass", {}},
    {47, "lessonbrowser_initclass", {}},
    {48, "closebutton_initclass", {"box/closebutton"}},
    {49, "calendargrid_initclass", {}},
    {49, "calendar_init", {}},
    {49, "calendarstream_initclass", {}},
    {50, "objectsearch_initclass", {"nobox/objectsearch"}},
    {51, "objectcollection_initclass", {"nobox/objectcollection"}},
    {52, "caption_initclass", {"nobox/caption"}},
    {53, "rectbar_initclass", {}},
    {54, "toolbarautosavesnapshot_initclass", {"nobox/toolbarautosavesnapshot"}},
    {54, "toolbarsnapshotmenu_initclass", {"box/toolbarsnapshotmenu"}},
    {54, "toolbaraudiopower_initclass", {"nobox/toolbaraudiopower"}},
    {55, "jpatcher_registerfileformats", {}},
    {56, "jboxgroup_initclass", {}},
    {57, "tourguide_initclass", {}},
    {58, "jmidifile_initclass", {}},
};

// Entries with classes of their own that Kiv builds: the rest must stay
// empty until their owner exists.
const std::vector<std::string> kFilled = {
    "jgraphics_init",       "style_initclass",      "jpatcher_initclass",
    "patcherview_initclass", "jwind_initclass",     "jpatchline_initclass",
    "jpatchercontroller_initclass", "undomanager_initclass", "jsoundfile_initclass",
    "localize_init",        "colorpanel_initclass",
    "jnewobj_initclass",    "textfield_initclass",  "jcomment_initclass",
    "jmessage_initclass",   "jinlet_initclass",
    "joutlet_initclass",    "clipboard_initclass",  "jkivwindow_initclass", "cweb_initclass", "kivcefbrowser_initclass",
    "jbpatcher_initclass",  "jbogus_initclass",     "jclue_initclass",
    "jpreset_initclass",
    "boxlayer_initclass",   "dependencylist_initclass", "closebutton_initclass",
    "jpatcher_registerfileformats", "jboxgroup_initclass", "indexmap_initclass",
    "jdataview_initclass", "jdatatest_initclass", "jinspector_initclass", "dictionaryview_initclass", "jdrag_initclass", "unibrowser_communicator_initclass",
    "objectcollection_initclass",
    "unibrowser_search_initclass", "collection_initclass",
    "unibrowser_initclass", "querykind_initclass", "browsermodel_initclass",
    "browsercategories_initclass", "results_initclass", "playcircle_initclass", "objectsearch_initclass",
    "patcherbrowser_initclass",
    "viewzoommenu_initclass", "caption_initclass", "toolbarsearchbar_initclass",
    "toolbartitle_initclass", "toolbartransport_initclass", "toolbarcalendar_initclass",
    "toolbarmeterslider_initclass", "toolbarautosavesnapshot_initclass",
    "toolbarsnapshotmenu_initclass", "toolbaraudiopower_initclass", "jaudiowrapper_initclass",
    "drawercontroller_initclass", "favoritesave_initclass",
    "jpatcherholder_initclass", "jpopupholder_initclass", "jipcwrapper_initclass",
    "mgraphics_initclass", "qd_initclass", "jgraphics_tester_initclass",
    "wiretap_initclass", "markup_initclass", "jed_initclass", "svgcolor_initclass",
};

// Whether Kiv builds the entry, which is a separate question from whether it leaves classes:
// localize_init is filled yet has none listed. An entry that gains a function has to be added to
// kFilled, or the trace test fails on its function pointer.
bool filled(const std::string &name)
{
    for (const std::string &f : kFilled)
        if (f == name)
            return true;
    return false;
}

// Copies the table as it stands at the moment of the call. The ran numbers in a copy do not change
// afterwards, so a test comparing before and after has to call this twice.
std::vector<t_jpatcher_api_entry> entries()
{
    long n = 0;
    const t_jpatcher_api_entry *rows = jpatcher_api_entries(&n);
    return std::vector<t_jpatcher_api_entry>(rows, rows + n);
}

// Splits at the first slash, which the string must contain: "box/quil.line" gives namespace "box"
// and class "quil.line". The lookup covers only classes already loaded and gives null for others,
// so asking cannot itself bring in a missing class and hide the failure.
kivclass *loaded(const std::string &qualified)
{
    const auto slash = qualified.find('/');
    return class_getifloaded(gensym(qualified.substr(0, slash).c_str()),
                             gensym(qualified.substr(slash + 1).c_str()));
}

// Compares the table with kTable row by row, so adding, removing or moving an entry in one means
// changing the other. An entry has a function exactly when kFilled names it.
TEST(InterfaceStartup, TraceNamesEveryEntryInOrder)
{
    const auto rows = entries();
    // Has to stop the test on a mismatch, since the loop below indexes kTable by the position in
    // the other table.
    ASSERT_EQ(rows.size(), kTable.size());
    std::vector<long> steps;
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_STREQ(rows[i].name, kTable[i].name) << "entry " << i;
        EXPECT_EQ(rows[i].step, kTable[i].step) << kTable[i].name;
        EXPECT_EQ(rows[i].fn != nullptr, filled(kTable[i].name)) << kTable[i].name;
        // Keeps one number for each run of equal steps: 1, 2, 2, 3 becomes 1, 2, 3. A step that
        // came back after another would be added a second time and make the count or the order
        // wrong.
        if (steps.empty() || steps.back() != rows[i].step)
            steps.push_back(rows[i].step);
    }
    // Every step from 1 to 58 once, none split or out of order.
    ASSERT_EQ(steps.size(), 58u);
    for (size_t i = 0; i < steps.size(); i++)
        EXPECT_EQ(steps[i], long(i + 1));
}

// Reads the marks that start-up left; no entry is run here, so the table must have run before the
// tests begin.
TEST(InterfaceStartup, FilledEntriesRanInOrderAndLeftTheirClasses)
{
    EXPECT_EQ(jpatcher_api_done(), 1);
    const bool windowed = kiv_startup_windowed() != 0;
    long last = 0;
    for (const t_jpatcher_api_entry &e : entries()) {
        SCOPED_TRACE(e.name);
        // An entry is due if it has a function and either the run is windowed or it carries no
        // windowed mark. Without a display patcherview_initclass and jwind_initclass must
        // therefore show 0, and the next filled entry, jpatchline_initclass, takes the number
        // right after jpatcher_initclass.
        const bool due = e.fn && (windowed || !(e.flags & JPATCHER_API_WINDOWED));
        if (!due) {
            EXPECT_EQ(e.ran, 0);
            continue;
        }
        // Numbered as they ran: along the table, without gaps.
        EXPECT_EQ(e.ran, last + 1);
        last = e.ran;
        for (const Expected &x : kTable) {
            if (e.name != std::string(x.name))
                continue;
            for (const std::string &c : x.classes)
                EXPECT_NE(loaded(c), nullptr) << c;
        }
    }
    // Without this the test would pass even if no entry had been due.
    EXPECT_GT(last, 0);
}

// Patchers of a run without a display get no views or windows: the only
// filled entries left out are the two marked for windowed runs.
TEST(InterfaceStartup, HeadlessRunLeavesOutOnlyViewsAndWindows)
{
    // The test holds for a run without a display only, and stops here in a windowed one.
    ASSERT_EQ(kiv_startup_windowed(), 0);
    std::vector<std::string> skipped;
    for (const t_jpatcher_api_entry &e : entries())
        if (e.fn && !e.ran)
            skipped.push_back(e.name);
    EXPECT_EQ(skipped, (std::vector<std::string>{"patcherview_initclass", "jwind_initclass"}));
    // Goes over unfilled entries too, so a windowed mark on an entry outside step 5 is caught even
    // before that entry has a function.
    for (const t_jpatcher_api_entry &e : entries()) {
        if (e.flags & JPATCHER_API_WINDOWED) {
            EXPECT_EQ(e.step, 5) << e.name;
        }
    }
}

// A stand-in for the application object: it keeps the "fileformat"
// messages it gets.
struct StandIn {
    object ob;
    // Borrowed from the fixture, which sets it right after allocating; the class has no
    // constructor to do so, and a message arriving earlier would have nowhere to go.
    std::vector<std::vector<std::string>> *got;
};

// Made on the first call and kept for the rest of the process. The class is not registered in a
// namespace, so it does not enter the class counts that the second-call test compares.
kivclass *standin_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("interfacestartup_kiv", nullptr, nullptr, sizeof(StandIn), nullptr, 0);
        // The unary plus turns the lambda into a plain function pointer, the form in which a
        // method is added to a class. With A_GIMME the method gets the message name, the argument
        // count and the arguments.
        class_addmethod(k, kivtest::M(+[](StandIn *x, symbol *, long ac, atom *av) {
                            std::vector<std::string> words;
                            // An argument that is not a symbol is written as "?", so a wrong type
                            // fails the comparison instead of being read as a symbol pointer.
                            for (long i = 0; i < ac; i++)
                                words.push_back(atom_gettype(av + i) == A_SYM
                                                    ? atom_getsym(av + i)->name
                                                    : "?");
                            x->got->push_back(words);
                        }),
                        "fileformat", A_GIMME, 0);
        return k;
    }();
    return c;
}

class InterfaceStartupKiv : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = gensym("kiv")->thing;
        standin_ = reinterpret_cast<StandIn *>(object_alloc(standin_class()));
        standin_->got = &got_;
    }
    void TearDown() override
    {
        gensym("kiv")->thing = saved_;
        object_free(&standin_->ob);
    }
    void *saved_ = nullptr;
    StandIn *standin_ = nullptr;
    std::vector<std::vector<std::string>> got_;
};

TEST_F(InterfaceStartupKiv, FormatGoesToTheApplicationObjectOnlyWhenThereIsOne)
{
    struct Case {
        const char *what;
        bool bound;
        std::vector<std::vector<std::string>> expected;
    };
    const Case cases[] = {
        {"no application object", false, {}},
        {"a stand-in bound to kiv", true, {{".json", "JSON"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        got_.clear();
        gensym("kiv")->thing = c.bound ? standin_ : nullptr;
        // Called directly, not through the table, so it sends its message although start-up has
        // already run that entry.
        jpatcher_registerfileformats();
        EXPECT_EQ(got_, c.expected);
    }
}

// The table ran at start-up: calling it again runs no entry, so the
// application object hears nothing and the trace keeps its numbers.
TEST_F(InterfaceStartupKiv, SecondCallChangesNothing)
{
    std::vector<long> before;
    for (const t_jpatcher_api_entry &e : entries())
        before.push_back(e.ran);
    // Only the counts matter. The call allocates the array of names and the caller frees it, so
    // the same pointer is used for each call in turn.
    long boxes = 0, noboxes = 0;
    symbol **names = nullptr;
    ASSERT_EQ(class_namespace_getclassnames(gensym("box"), &boxes, &names), 0);
    sysmem_freeptr(names);
    ASSERT_EQ(class_namespace_getclassnames(gensym("nobox"), &noboxes, &names), 0);
    sysmem_freeptr(names);

    // Bound only now, just before the call: if jpatcher_registerfileformats ran again, its message
    // would land in got_.
    gensym("kiv")->thing = standin_;
    jpatcher_api_init();

    EXPECT_TRUE(got_.empty());
    std::vector<long> after;
    for (const t_jpatcher_api_entry &e : entries())
        after.push_back(e.ran);
    EXPECT_EQ(after, before);
    long boxes2 = 0, noboxes2 = 0;
    ASSERT_EQ(class_namespace_getclassnames(gensym("box"), &boxes2, &names), 0);
    sysmem_freeptr(names);
    ASSERT_EQ(class_namespace_getclassnames(gensym("nobox"), &noboxes2, &names), 0);
    sysmem_freeptr(names);
    EXPECT_EQ(boxes2, boxes);
    EXPECT_EQ(noboxes2, noboxes);
}

// With the real application object, start-up gave ".json" files the JSON
// type, which the open dialogs and the loader go by.
TEST(InterfaceStartup, JsonSuffixHasTheJsonType)
{
    ASSERT_NE(gensym("kiv")->thing, nullptr);
    // Both sides are looked up, so the test does not fix the numeric value of the type, only that
    // suffix and name agree on it.
    EXPECT_EQ(fileformat_suffixtotype(gensym(".json")), fileformat_symtofiletype(gensym("JSON")));
    filetype type = 0;
    // The capital suffix checks that case is ignored: "settings.JSON" is found through the
    // registered ".json", the call returns 1 and the type comes back through the pointer.
    EXPECT_EQ(fileformat_type("settings.JSON", &type), 1);
    EXPECT_EQ(type, fileformat_symtofiletype(gensym("JSON")));
}

} // namespace
