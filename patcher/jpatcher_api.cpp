// The start-up table of the patcher interface classes: one entry per
// set-up function, run once in this order. An entry whose class is not
// built in Kiv stays empty; its owner fills it with a direct call.
#include <iterator>

#include "app/console.h"
#include "app/startup.h"
#include "box/jbogus.h"
#include "box/jbpatcher.h"
#include "box/jinout.h"
#include "box/jnewobj.h"
#include "box/jpatchline.h"
#include "box/patcherdomain.h"
#include "box/style.h"
#include "box/textboxes.h"
#include "box/textfield.h"
#include "browser/categories/categoryowner.h"
#include "browser/categories/querykind.h"
#include "controls/jed.h"
#include "browser/collections/collection.h"
#include "browser/collections/objectcollection.h"
#include "browser/db/kivdb.h"
#include "browser/search/browsermodel.h"
#include "browser/search/objectsearch.h"
#include "browser/search/searchterm.h"
#include "browser/views/patcherbrowser.h"
#include "browser/views/playcircle.h"
#include "browser/views/results.h"
#include "browser/views/unibrowser.h"
#include "controls/colorpanel.h"
#include "controls/svgcolor.h"
#include "data/localize.h"
#include "docs/markup/markupbox.h"
#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_tester_box.h"
#include "graphics/mgraphics.h"
#include "graphics/qd.h"
#include "dataview/indexmap.h"
#include "dataview/dictionaryview.h"
#include "dataview/jdataview.h"
#include "dataview/jinspector.h"
#include "dataview/testclients.h"
#include "kernel/kernel.h"
#include "midi/jaudiowrapper.h"
#include "midi/jsoundfile.h"
#include "objects/clipboard.h"
#include "objects/preset.h"
#include "patcher/jpatcher_dependency.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/undo.h"
#include "view/boxlayer.h"
#include "view/jdrag.h"
#include "view/patcherview.h"
#include "view/wiretap.h"
#include "web/jweb.h"
#include "window/clue.h"
#include "window/closebutton.h"
#include "window/drawercontroller.h"
#include "window/favoritesave.h"
#include "window/jwind.h"
#include "window/patcherholder.h"
#include "window/popupholder.h"
#include "window/toolbarcontrols.h"
#include "window/toolbaritem.h"
#include "web/ipcwrapper.h"

namespace {

// Set-up functions answer an error code or nothing; start-up goes on
// either way, each class reporting its own failures.
template <auto F>
void run()
{
    (void)F();
}

// Marks an entry that needs a display. jpatcher_api_init passes over entries with this bit when
// kiv_startup_windowed() answers zero; in the table below, the patcherview and jwind entries carry
// it.
constexpr long W = JPATCHER_API_WINDOWED;

// An entry holds a number, a name, the function or null, the flags, and the place it took in the
// run, which starts at 0. Entries run by their position in the array; jpatcher_api_init does not
// read the leading number, so moving a line changes the start-up order even if its number stays. A
// function with the type the field expects is named directly, and others go through run<>, which
// drops their result. The table is not const because the last field is written during start-up.
t_jpatcher_api_entry s_entries[] = {
    {1, "jpatcher_syms_init", nullptr, 0, 0},
    {2, "jgraphics_init", run<jgraphics_init>, 0, 0},
    {2, "mgraphics_initclass", mgraphics_initclass, 0, 0},
    {3, "style_initclass", run<style_initclass>, 0, 0},
    {4, "jpatcher_initclass", run<jpatcher_initclass>, 0, 0},
    {5, "patcherview_initclass", run<patcherview_initclass>, W, 0},
    {5, "jwind_initclass", run<jwind_initclass>, W, 0},
    {6, "jpatchline_initclass", run<jpatchline_initclass>, 0, 0},
    {7, "jpatchercontroller_initclass", run<jpatchercontroller_initclass>, 0, 0},
    {7, "undomanager_initclass", run<undomanager_initclass>, 0, 0},
    {8, "jsoundfile_initclass", jsoundfile_initclass, 0, 0},
    {9, "localize_init", run<localize_init>, 0, 0},
    {10, "jnewobj_initclass", run<jnewobj_initclass>, 0, 0},
    {10, "textfield_initclass", run<textfield_initclass>, 0, 0},
    {10, "jcomment_initclass", jcomment_initclass, 0, 0},
    {10, "jmessage_initclass", jmessage_initclass, 0, 0},
    {11, "jinlet_initclass", run<jinlet_initclass>, 0, 0},
    {11, "joutlet_initclass", run<joutlet_initclass>, 0, 0},
    {12, "clipboard_initclass", run<clipboard_initclass>, 0, 0},
    {13, "jkivwindow_initclass", run<jkivwindow_initclass>, 0, 0},
    {13, "cweb_initclass", run<cweb_initclass>, 0, 0},
    {13, "kivcefbrowser_initclass", run<kivcefbrowser_initclass>, 0, 0},
    {14, "jglbox_initclass", nullptr, 0, 0},
    {14, "qd_initclass", qd_initclass, 0, 0},
    {15, "jbpatcher_initclass", run<jbpatcher_initclass>, 0, 0},
    {16, "jpatcherholder_initclass", jpatcherholder_initclass, 0, 0},
    {16, "jpopupholder_initclass", jpopupholder_initclass, 0, 0},
    {17, "jgraphics_tester_initclass", jgraphics_tester_initclass, 0, 0},
    {18, "jdatatest_initclass", run<jdatatest_initclass>, 0, 0},
    {18, "indexmap_initclass", indexmap_initclass, 0, 0},
    {18, "jdataview_initclass", jdataview_initclass, 0, 0},
    {18, "jdatatree_initclass", nullptr, 0, 0},
    {18, "jinspector_initclass", run<jinspector_initclass>, 0, 0},
    {19, "jdrag_initclass", run<jdrag_initclass>, 0, 0},
    {19, "wiretap_initclass", run<wiretap_initclass>, 0, 0},
    {20, "jbogus_initclass", run<jbogus_initclass>, 0, 0},
    {20, "jclue_initclass", jclue_initclass, 0, 0},
    {21, "unibrowser_initclass", unibrowser_initclass, 0, 0},
    {21, "unibrowser_search_initclass", unibrowser_search_initclass, 0, 0},
    {21, "unibrowser_communicator_initclass", unibrowser_communicator_initclass, 0, 0},
    {22, "refbarwindow_initclass", nullptr, 0, 0},
    {22, "snapshotwindow_initclass", nullptr, 0, 0},
    {23, "jed_initclass", jed_initclass, 0, 0},
    {24, "drawercontroller_initclass", run<drawercontroller_initclass>, 0, 0},
    {25, "jpreset_initclass", run<jpreset_initclass>, 0, 0},
    {26, "boxlayer_initclass", run<boxlayer_initclass>, 0, 0},
    // The host sequencer's window holder has no place on this platform.
    {27, "quilwind_initclass", nullptr, 0, 0},
    {28, "dependencylist_initclass", run<dependencylist_initclass>, 0, 0},
    {28, "dependency_initclass", nullptr, 0, 0},
    {29, "objdata_init", nullptr, 0, 0},
    {29, "explorer_initclass", nullptr, 0, 0},
    {29, "details_initclass", nullptr, 0, 0},
    {29, "obc_initclass", nullptr, 0, 0},
    {29, "iconpalette_initclass", nullptr, 0, 0},
    {29, "querykind_initclass", querykind_initclass, 0, 0},
    {29, "querylist_initclass", nullptr, 0, 0},
    {30, "refbar_initclass", nullptr, 0, 0},
    {31, "rolodex_initclass", nullptr, 0, 0},
    {32, "projectview_initclass", nullptr, 0, 0},
    {33, "jpluginwrapper_initclass", nullptr, 0, 0},
    {33, "jaudiowrapper_initclass", jaudiowrapper_initclass, 0, 0},
    {33, "jipcwrapper_initclass", jipcwrapper_initclass, 0, 0},
    {34, "colorpanel_initclass", run<colorpanel_initclass>, 0, 0},
    {35, "markup_initclass", run<markup_initclass>, 0, 0},
    {36, "dictionaryview_initclass", run<dictionaryview_initclass>, 0, 0},
    {37, "helpover_initclass", nullptr, 0, 0},
    {38, "draglist_initclass", nullptr, 0, 0},
    {39, "toolbarmeterslider_initclass", run<toolbarmeterslider_initclass>, 0, 0},
    {39, "toolbarsearchbar_initclass", run<toolbarsearchbar_initclass>, 0, 0},
    {39, "toolbartitle_initclass", run<toolbartitle_initclass>, 0, 0},
    {39, "viewzoommenu_initclass", run<viewzoommenu_initclass>, 0, 0},
    {40, "patcherbrowser_initclass", run<patcherbrowser_initclass>, 0, 0},
    {41, "toolbartransport_initclass", run<toolbartransport_initclass>, 0, 0},
    {41, "toolbarcalendar_initclass", run<toolbarcalendar_initclass>, 0, 0},
    {42, "browsermodel_initclass", browsermodel_initclass, 0, 0},
    {42, "results_initclass", run<results_initclass>, 0, 0},
    {42, "browsercategories_initclass", browsercategories_initclass, 0, 0},
    {42, "playcircle_initclass", run<playcircle_initclass>, 0, 0},
    {42, "photogrid2_initclass", nullptr, 0, 0},
    {43, "colorwell_initclass", nullptr, 0, 0},
    {44, "favoritesave_initclass", run<favoritesave_initclass>, 0, 0},
    {45, "svgcolor_initclass", run<svgcolor_initclass>, 0, 0},
    {46, "palettepopup_initclass", nullptr, 0, 0},
    {46, "collection_initclass", collection_initclass, 0, 0},
    {47, "lesson_initclass", nullptr, 0, 0},
    {47, "lessonwindow_initclass", nullptr, 0, 0},
    {47, "lessonbrowser_initclass", nullptr, 0, 0},
    {48, "closebutton_initclass", run<closebutton_initclass>, 0, 0},
    {49, "calendargrid_initclass", nullptr, 0, 0},
    {49, "calendar_init", nullptr, 0, 0},
    {49, "calendarstream_initclass", nullptr, 0, 0},
    {50, "objectsearch_initclass", run<objectsearch_initclass>, 0, 0},
    {51, "objectcollection_initclass", objectcollection_initclass, 0, 0},
    {52, "caption_initclass", run<caption_initclass>, 0, 0},
    {53, "rectbar_initclass", nullptr, 0, 0},
    {54, "toolbarautosavesnapshot_initclass", run<toolbarautosavesnapshot_initclass>, 0, 0},
    {54, "toolbarsnapshotmenu_initclass", run<toolbarsnapshotmenu_initclass>, 0, 0},
    {54, "toolbaraudiopower_initclass", run<toolbaraudiopower_initclass>, 0, 0},
    {55, "jpatcher_registerfileformats", jpatcher_registerfileformats, 0, 0},
    {56, "jboxgroup_initclass", run<jboxgroup_initclass>, 0, 0},
    {57, "tourguide_initclass", nullptr, 0, 0},
    {58, "jmidifile_initclass", nullptr, 0, 0},
};

// Set when the set-up begins and not reset in this code. It is read and written without a lock, so
// the once-only rule holds for calls that do not overlap on different threads.
bool s_done = false;

} // namespace

// Runs the table once, from top to bottom, and records in each entry that ran its place in the
// sequence. A second call returns without touching the table. No result is collected, so a set-up
// function that fails does not stop the ones after it.
extern "C" void jpatcher_api_init(void)
{
    if (s_done)
        return;
    // Set before the loop, so a set-up function that calls back into jpatcher_api_init returns at
    // once and does not start a second pass over the table.
    s_done = true;
    // Views and windows only where they can be shown: a headless run
    // opens its patchers without them.
    const long skip = kiv_startup_windowed() ? 0 : JPATCHER_API_WINDOWED;
    // Counts the entries that ran, not the lines of the table. The first entry has no function, so
    // jgraphics_init gets 1, and jpatchline_initclass gets 7 in a windowed run. In a headless run
    // the two windowed entries before it are passed over and it gets 5.
    long order = 0;
    // Taken by reference, so that the place in the run is stored in the table itself and not in a
    // copy.
    for (t_jpatcher_api_entry &e : s_entries) {
        // In a windowed run skip is 0 and the mask test cannot match, so only a null function
        // leaves an entry out. Entries passed over keep 0 in ran.
        if (!e.fn || (e.flags & skip))
            continue;
        e.fn();
        // Written after the function returns: while an entry is running, its own ran is still 0,
        // and the entries that finished before it already have their numbers.
        e.ran = ++order;
    }
}

// Answers 1 from the moment start-up begins, so code called from inside a set-up function already
// sees 1 although later entries have yet to run.
extern "C" long jpatcher_api_done(void)
{
    return s_done ? 1 : 0;
}

// Gives the live table, not a copy: the caller must not free it, and the ran fields read through
// it change while start-up proceeds. Once start-up is over, an entry with ran 0 was either empty
// or passed over in a headless run.
extern "C" const t_jpatcher_api_entry *jpatcher_api_entries(long *count)
{
    // A caller that needs just the pointer may pass null for the count.
    if (count)
        *count = long(std::size(s_entries));
    return s_entries;
}

// Tells the application object about the JSON file format. It is one of the table's entries, but
// being an ordinary C function it can also be called directly.
extern "C" void jpatcher_registerfileformats(void)
{
    // The application object is found through the symbol it is bound to. If nothing is bound yet,
    // nothing is registered, and start-up does not try again because the table runs once.
    auto *app = static_cast<object *>(gensym("kiv")->thing);
    if (!app)
        return;
    // The first atom is the extension with its dot, the second the name of the type; the message
    // depends on that order. Both live on the stack and last until this function returns.
    atom av[2];
    atom_setsym(av, gensym(".json"));
    atom_setsym(av + 1, gensym("JSON"));
    object_method_typed(app, gensym("fileformat"), 2, av, nullptr);
}
