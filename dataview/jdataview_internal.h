// The records behind the data view's C interface, shared by its source
// files. Not part of the external interface.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <juce_core/juce_core.h>

#include "dataview/dataviewcomponent.h"
#include "dataview/jdataview.h"
#include "kernel/kernel.h"

struct _jcolumn {
    object ob;
    symbol *name;
    t_jdataview *dataview;
    long id;
    long width;
    long maxwidth;
    long minwidth;
    symbol *label;
    symbol *customsort;
    char overridesort;
    symbol *custompaint;
    symbol *valuemsg;
    symbol *beginchangemsg;
    symbol *endchangemsg;
    symbol *rowcomponentmsg;
    char sortable;
    long initiallysorted;
    long sortdirection;
    long component;
    char hideable;
    char hidden;
    char numeric;
    char draggable;
    char showinfobutton;
    void *reference;
    double indentspacing;
    symbol *insertbefore;
    symbol *cellcluemsg;
    symbol *celltextcolormsg;
    symbol *celltextstylemsg;
    symbol *cellentermsg;
    symbol *cellexitmsg;
    symbol *cellmovedmsg;
};

struct _jdv_section {
    symbol *name;
    char open;
    char headervisible;
    t_indexmap *rows;
    void *clientdata;
    t_jsurface *icon;
};

namespace kiv_dataview {

// One entry of the type-ahead cache: at most 31 bytes of the search
// column's text, upper-cased, cut on a character boundary.
constexpr size_t kNavTextMax = 31;
struct NavEntry {
    char text[kNavTextMax + 1];
    void *row;
};

// A redraw asked for off the main thread, resolved when delivered.
enum class RedrawKind { cell, row, column };
struct PendingRedraw {
    RedrawKind kind;
    symbol *column;
    void *row;
    bool operator==(const PendingRedraw &o) const
    {
        return kind == o.kind && column == o.column && row == o.row;
    }
};

struct Model {
    std::vector<DataViewComponentBase *> components; // not owned
    // Components no view took (headless views): deleted with their view
    // or with the data view.
    std::vector<DataViewComponentBase *> owned;
    object *client = nullptr;
    std::unordered_map<symbol *, t_jcolumn *> byname;
    std::unordered_map<long, t_jcolumn *> byid;
    std::vector<t_jcolumn *> columns; // owned

    double rowheight = 18.0;
    _jrgba rowcolor1{}, rowcolor2{}, selectcolor{}, bordercolor{};
    char hasbordercolor = 0;
    char canselectmultiple = 0;
    long inset = 0;
    char autosizeright = 0, autosizebottom = 0;
    char dragenabled = 0;
    symbol *fontname = nullptr;
    double fontsize = 14.0;
    symbol *headercluemsg = nullptr;
    char autosizerightcolumn = 0;
    char customselectcolor = 0;
    kiv_qelem *redrawq = nullptr;
    double columnheaderheight = 22.0;
    char drawgrid = 1;
    long rowinsettop = 0, rowinsetbottom = 0;
    long borderthickness = 0;
    char keyfocusable = 1;
    char enabledeletekey = 0;
    char usegradient = 0;
    char changeinprogress = 0;
    char hscroll = 1, vscroll = 1, scrollset = 0;
    char overridefocus = 0;
    char usesystemfont = 1;
    t_jcolumn *searchcolumn = nullptr;
    t_jcolumn *returnkeycolumn = nullptr;
    bool navbuilt = false;
    std::vector<NavEntry> navcache;
    char usecharheightfont = 0;
    std::vector<t_jdv_section *> sections; // owned
    char paintcellseparator = 0;
    t_jcolumn *pendingsort = nullptr;
    char headersolidcolor = 0;
    _jrgba headerbgcolor{}, headertextcolor{};
    object *context = nullptr;
    bool freeing = false;

    // Redraws asked for off the main thread.
    std::mutex pendingLock;
    std::vector<PendingRedraw> pending;
    bool deliveryQueued = false;
};

Model &model(t_jdataview *dv);

// The notification to every component, in list order (the list may change
// while it is walked: a copy is walked, and components removed meanwhile
// are skipped).
void notify_all(t_jdataview *dv, symbol *s, void *data);

// The component of the view; the first for a null view; null without one.
DataViewComponentBase *component_for(t_jdataview *dv, object *view);

// A cell's text as the client answers it: "getcelltextlength" sizes the
// buffer (at least JDATAVIEW_TEXT_MIN bytes; an answer below 0 or above
// JDATAVIEW_TEXT_MAX is not believed), and bytes that are not UTF-8 become
// replacement characters. Empty without client, row or column name.
std::string cell_text(t_jdataview *dv, symbol *colname, void *row);

// The text made valid UTF-8 (each bad byte a replacement character).
std::string valid_utf8(const char *text, size_t length);
// The length of the longest prefix of at most max bytes that ends on a
// character boundary of the (valid UTF-8) text.
size_t utf8_cut(const char *text, size_t length, size_t max);

// The section and index of a row (jdataview_row2id).
long row_index(t_jdataview *dv, void *row, t_jdv_section **section);

// The redraw of one cell, row or column, resolved on the main thread.
// `deferred`: asked for from another thread; a row that is gone is then
// skipped instead of redrawing every cell.
void redraw_now(t_jdataview *dv, const PendingRedraw &r, bool deferred);

// Frees the pending redraws and the navigation cache (jdataview_free).
void navcache_free(t_jdataview *dv);

} // namespace kiv_dataview

struct _jdataview {
    object ob;
    void *obex;
    kiv_dataview::Model *m;
};

// Main-thread operations check their thread in debug builds.
#define JDATAVIEW_MAIN_THREAD() jassert(systhread_ismainthread())

namespace kiv_dataview {

void jcolumn_initclass();
// A new column of the data view (not yet in its tables), or null.
t_jcolumn *jcolumn_new(t_jdataview *dv, symbol *name, symbol *before);

// Resizable when the minimum is below the maximum or there is no maximum
// (a negative one); the header's maximum is then -1.
inline bool jcolumn_resizable(const t_jcolumn *c)
{
    return c->maxwidth < 0 || c->minwidth < c->maxwidth;
}
inline long jcolumn_headermaxwidth(const t_jcolumn *c)
{
    return c->maxwidth < 0 ? -1 : c->maxwidth;
}

// The default cell text colour (read with the row colours by the first
// jdataview_new).
_jrgba default_textcolor();

} // namespace kiv_dataview
