// The inspector box: its class, its rows and views, and how it follows the
// objects it inspects.
#include "dataview/jinspector.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "kiv.h"
#include "app/interface.h"
#include "box/box.h"
#include "data/dictionary.h"
#include "dataview/fifo.h"
#include "dataview/inspectorcontroller.h"
#include "dataview/jinspector_internal.h"
#include "files/locatefile.h"
#include "files/preferences.h"
#include "files/translation.h"
#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_svg.h"
#include "kernel/attr.h"
#include "kernel/attrquery.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/systime.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patcherview.h"
#include "window/jpopupmenu.h"

using namespace kiv_inspector;

namespace {

// Null until jinspector_initclass has built and registered the class. While it is null,
// inspector_new makes nothing and as_inspector rejects each object; once it is set, a further
// jinspector_initclass returns at once.
kivclass *s_inspector = nullptr;

constexpr long kClassFlags = 0x142000;
constexpr long kBoxFlags = 0x147;
// A click on the All tab this soon after its menu closed is the click that
// closed it, not a wish to open it again.
constexpr uint64_t kMenuReopenMs = 1001;
// The search compares at most this many characters of a name or label.
constexpr size_t kSearchChars = 511;
// Used when the preference for the column header is on; make_dataview passes 0 otherwise.
constexpr double kColumnHeaderHeight = 24;

// Returns a copy of the table's pointers, so sender_freed can drop editors inside its loop without
// holding an iterator into the map. The order is that of the symbol addresses, which means nothing
// to a user; sorted_editors gives an order that does not change between runs. A missing table
// gives an empty vector.
std::vector<AttrEditor *> editors_of(Inspector *x)
{
    std::vector<AttrEditor *> out;
    if (x->editors)
        for (auto &kv : *x->editors)
            out.push_back(kv.second);
    return out;
}

// Name order (strcmp), the order rows are made and added in.
std::vector<AttrEditor *> sorted_editors(Inspector *x)
{
    auto v = editors_of(x);
    std::sort(v.begin(), v.end(), [](AttrEditor *a, AttrEditor *b) {
        return std::strcmp(a->name->name, b->name->name) < 0;
    });
    return v;
}

// Null becomes the empty string. The cut to kSearchChars comes first, so a longer text is compared
// by its first 511 bytes. The cast to unsigned char is needed because toupper is undefined for the
// negative values a plain char may have.
std::string upper(const char *s)
{
    std::string out(s ? s : "");
    if (out.size() > kSearchChars)
        out.resize(kSearchChars);
    for (char &c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// An empty search lets each row through. Otherwise the text may stand anywhere in the attribute's
// name or its label, tried first as typed and then with both sides in upper case: "Col" is not in
// "bgcolor" as typed, but "COL" is in "BGCOLOR". The first try reads the full strings; the cut to
// kSearchChars applies to the second. Without a label the name serves for both.
bool search_passes(Inspector *x, AttrEditor *e)
{
    if (!x->searchtext || !x->searchtext->name[0])
        return true;
    const char *text = x->searchtext->name;
    symbol *label = object_attr_getlabel(first_object(e), e->name);
    const char *l = label ? label->name : e->name->name;
    if (std::strstr(e->name->name, text) || std::strstr(l, text))
        return true;
    const std::string t = upper(text);
    return upper(e->name->name).find(t) != std::string::npos ||
           upper(l).find(t) != std::string::npos;
}

// An editor whose list has no object counts as not purgeable. The All and category views leave
// purgeable attributes out; the other views do not ask.
bool purgeable(AttrEditor *e)
{
    object *o = first_object(e);
    return o && object_attr_params_purgeable(o, e->name);
}

// The recent list is keyed by the first object's class, whether the row is a box attribute, and
// the name, so an attribute changed on one class does not turn up as recent for another.
// patching_rect is refused before the list is asked.
bool recent_passes(AttrEditor *e)
{
    if (e->name == S("patching_rect"))
        return false;
    object *o = first_object(e);
    return o && recentattrs_contains(object_classname(o), e->boxattr, e->name);
}

// Three ways to belong. The translated Color category goes by editor type, so an rgba attribute
// filed under another category passes too. Otherwise the row's own category must match, or the
// category may be the class name of the row's object list, which lets through that list's rows
// from any category. The symbols are compared by address, so x->category must hold the same
// translated symbol that gensym_tr gives.
bool category_passes(Inspector *x, AttrEditor *e)
{
    if (purgeable(e) || !x->category)
        return false;
    if (x->category == gensym_tr("Color"))
        return object_attr_geteditortype(first_object(e), e->name) == S("rgba");
    if (attreditor_getcategory(&e->ob) == x->category)
        return true;
    symbol *c = objectlist_classname(e->objects);
    return c && c == x->category;
}

// The controller writes the function through the pointer. With no controller, or one without this
// message, the result stays null and view_passes then shows no row in the Common view.
jinspector_filter_fn common_filter(Inspector *x)
{
    jinspector_filter_fn fn = nullptr;
    if (x->controller && object_getmethod(x->controller, S("getcommontabfiltermethod")))
        object_method(x->controller, S("getcommontabfiltermethod"), &fn);
    return fn;
}

// Decides on the view alone; select_view combines the answer with search_passes. The common filter
// is passed in so that the controller is asked once for a whole pass over the rows. A view number
// outside the cases passes nothing.
bool view_passes(Inspector *x, long view, AttrEditor *e, jinspector_filter_fn common)
{
    switch (view) {
    case JINSPECTOR_VIEW_BASIC:
        return e->basic;
    case JINSPECTOR_VIEW_COMMON:
        return common && common(&x->box.b_ob, &e->ob);
    case JINSPECTOR_VIEW_RECENT:
        return recent_passes(e);
    case JINSPECTOR_VIEW_ALL:
        return !purgeable(e);
    case JINSPECTOR_VIEW_CATEGORY:
        return category_passes(x, e);
    default:
        return false;
    }
}

// The result doubles as an identity: inspector_selectcategory and jinspector_tabcallback compare
// it by address with the symbol they are given. The All tab's name therefore includes the space
// and the three-byte character added below, and a plain "All" does not match it. The controller
// may rename the Common tab; if it leaves the name null, the translated word is used.
symbol *tab_name(Inspector *x, long view)
{
    switch (view) {
    case JINSPECTOR_VIEW_BASIC:
        return gensym_tr("Basic");
    case JINSPECTOR_VIEW_COMMON: {
        symbol *name = nullptr;
        if (x->controller && object_getmethod(x->controller, S("getcommontabname")))
            object_method(x->controller, S("getcommontabname"), &name);
        return name ? name : gensym_tr("Common");
    }
    case JINSPECTOR_VIEW_RECENT:
        return gensym_tr("Recent");
    case JINSPECTOR_VIEW_ALL: {
        std::string all = str_tr("All");
        all += " \xe2\x96\xbe";
        return gensym(all.c_str());
    }
    default:
        return x->category;
    }
}

// SVG drawings of categories, rendered once per name for the program's
// life: few categories carry drawings, so the cache stays small.
std::map<symbol *, t_jsurface *> &icon_cache()
{
    // Allocated once and not deleted, so no destructor runs at exit and the map can still be used
    // by code that runs late in shutdown.
    static auto *m = new std::map<symbol *, t_jsurface *>();
    return *m;
}

bool is_svg_name(symbol *name)
{
    return name && std::strstr(name->name, ".svg");
}

// Takes off the last four bytes whatever they are, so callers first ask is_svg_name: "color.svg"
// becomes "color". A name shorter than four bytes comes back whole.
std::string without_ending(symbol *name)
{
    std::string s = name->name;
    return s.size() >= 4 ? s.substr(0, s.size() - 4) : s;
}

// A failure is cached as null just like a drawing, so a category whose file is missing is looked
// up once and not at each view change. The cache hands the same surface out again on later calls,
// so a caller must not destroy what it gets.
t_jsurface *category_icon(symbol *name)
{
    auto &cache = icon_cache();
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    t_jsurface *surface = nullptr;
    char file[512];
    std::snprintf(file, sizeof file, "%s", name->name);
    pathid path = 0;
    filetype type = 0;
    if (locatefile_extended(file, &path, &type, nullptr, 0) == 0) {
        if (t_jsvg *svg = jsvg_create_from_file(file, path)) {
            double w = 0, h = 0;
            jsvg_get_size(svg, &w, &h);
            // The size is cut to whole pixels below, so a side of 0.8 would become 0; 24.5 by 24.5
            // gives a 24 by 24 surface. The upper limit keeps a huge drawing from asking for a
            // huge surface: 4096 by 4096 at four bytes a pixel is already 64 MB. A NaN side fails
            // these comparisons as well.
            if (w >= 1 && h >= 1 && w <= 4096 && h <= 4096) {
                surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, long(w), long(h));
                if (surface) {
                    t_jgraphics *g = jgraphics_create(surface);
                    if (g) {
                        jsvg_render(svg, g);
                        jgraphics_destroy(g);
                    }
                }
            }
            jsvg_destroy(svg);
        }
    }
    cache[name] = surface;
    return surface;
}

// Fills up a Basic view that has two basic rows or fewer. It counts over the whole table, so it
// must run after the editors of both object lists exist. With one basic row it goes over the first
// four object rows in name order: if the basic one is among them it uses up a turn and the view
// ends with four rows, otherwise with five.
void mark_basic_rows(Inspector *x)
{
    auto rows = sorted_editors(x);
    long notbox = 0, basic = 0;
    for (AttrEditor *e : rows) {
        if (!e->boxattr)
            notbox++;
        if (e->basic)
            basic++;
    }
    if (basic > 2)
        return;
    // The first 5 - B rows that are not box attributes, basic ones among
    // them counted, become basic.
    long taken = 0;
    for (AttrEditor *e : rows) {
        if (taken >= 5 - basic)
            break;
        if (e->boxattr)
            continue;
        e->basic = 1;
        taken++;
    }
    // With at most two object rows the loop above has little to mark, so the four box attributes
    // named below join the Basic view. Each is taken only if it exists and its editor is for a box
    // attribute; an object's own attribute of the same name is left as it was.
    if (notbox > 2)
        return;
    for (const char *n : {"hidden", "varname", "annotation", "color"}) {
        auto it = x->editors->find(S(n));
        if (it != x->editors->end() && it->second->boxattr)
            it->second->basic = 1;
    }
}

// Rebuilds the set from nothing, so section pointers held by the old entries are forgotten;
// select_view fills them in again. The bare index expression is what creates an entry.
void collect_categories(Inspector *x)
{
    x->categories->clear();
    for (AttrEditor *e : editors_of(x))
        (*x->categories)[attreditor_getcategory(&e->ob)];
}

// Compares by position and identity: the same objects in another order count as different.
bool lists_differ(objectlist *a, objectlist *b)
{
    const long n = objectlist_count(a);
    if (n != objectlist_count(b))
        return true;
    for (long i = 0; i < n; i++)
        if (objectlist_getnth(a, i) != objectlist_getnth(b, i))
            return true;
    return false;
}

// Reads the names that all objects of the list share, as box or as object attributes, and makes an
// editor for each. editor_new puts the editor into x->editors itself, which is why make_rows can
// count the table to see whether rows came of it. The array of names belongs to this function and
// is freed here; the objects stay with the list.
void make_editors_for(Inspector *x, objectlist *list, bool objectattr, bool common_box)
{
    long n = 0;
    symbol **names = nullptr;
    if (common_box)
        objectlist_getcommonboxattributes(list, &n, &names);
    else
        objectlist_getcommonobjattributes(list, &n, &names);
    for (long i = 0; i < n; i++)
        editor_new(x, list, names[i], 0, objectattr);
    if (names)
        sysmem_freeptr(names);
}

// Makes the editors, not the visible rows: those appear when select_view runs. A box can hold a
// separate object with attributes of its own, so up to two lists are used, the held objects first
// and then the boxes. The kind of the first inspectee decides for the whole selection.
void make_rows(Inspector *x)
{
    object *first = objectlist_getfirst(x->inspectees);
    if (!first)
        return;
    bool held_rows = false;
    if (jbox_isbox(first) && !reinterpret_cast<_jbox *>(first)->b_inspectbox) {
        x->heldobjects = objectlist_fromboxobjectlist(x->inspectees);
        // A box that is its own object gives back the same list, and its attributes would then be
        // asked for twice. The table is measured before and after because a different list may
        // still share no attributes worth a row.
        if (x->heldobjects && lists_differ(x->heldobjects, x->inspectees)) {
            const size_t before = x->editors->size();
            make_editors_for(x, x->heldobjects, true, false);
            held_rows = x->editors->size() > before;
        }
    }
    make_editors_for(x, x->inspectees, false, true);
    // Nothing to show: no attachment is made, so no notices from these objects arrive through this
    // path, and the held list is freed here. The inspectees stay, since inspector_free releases
    // them.
    if (x->editors->empty()) {
        if (x->heldobjects)
            object_free(reinterpret_cast<object *>(x->heldobjects));
        x->heldobjects = nullptr;
        return;
    }
    collect_categories(x);
    mark_basic_rows(x);
    objectlist_attach(x->inspectees, &x->box.b_ob);
    // The held list is kept and listened to only when it gave rows. Otherwise it is freed and the
    // pointer nulled, since inspector_notify, sender_freed and inspector_free all read it later.
    if (held_rows) {
        objectlist_attach(x->heldobjects, &x->box.b_ob);
    } else if (x->heldobjects) {
        object_free(reinterpret_cast<object *>(x->heldobjects));
        x->heldobjects = nullptr;
    }
}

// The limits go in before the width, so the width is given to a column that already has its own
// range. Fractions are cut off: a width of 160.7 becomes 160.
void set_column(t_jcolumn *c, symbol *label, double w, double minw, double maxw)
{
    jcolumn_setlabel(c, label);
    jcolumn_setminwidth(c, long(minw));
    jcolumn_setmaxwidth(c, long(maxw));
    jcolumn_setwidth(c, long(w));
}

// Copies the inspector's font, colors, insets and widths into a new dataview, so these must have
// their final values by the time it is called. The columns are added hidden, and show_columns
// brings them into view once the editors exist. If no dataview can be made, x->dv stays null,
// which is why the other functions test it before use.
void make_dataview(Inspector *x)
{
    t_jdataview *dv = x->dv = jdataview_new();
    if (!dv)
        return;
    // The client is the inspector itself, so message names given to the columns below, such as the
    // custom sort, must be methods of the inspector class.
    jdataview_setclient(dv, &x->box.b_ob);
    jdataview_setheight(dv, x->rowheight);
    if (symbol *f = jbox_get_fontname(&x->box.b_ob))
        jdataview_setfontname(dv, f);
    jdataview_setfontsize(dv, jbox_get_fontsize(&x->box.b_ob));
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 0);
    jdataview_setdragenabled(dv, 1);
    jdataview_setcolumnheadercluemsg(dv, S("columnheaderclue"));
    jdataview_setcolumnheaderheight(
        dv, preferences_getlong("inspector_showcolumnheader") ? kColumnHeaderHeight : 0);
    jdataview_setrowinset(dv, x->top_inset);
    jdataview_setpaintcellseparator(dv, 0);
    jdataview_setdrawgrid(dv, 0);
    _jrgba c1 = {x->brgba[0], x->brgba[1], x->brgba[2], x->brgba[3]};
    _jrgba c2 = {x->frgba[0], x->frgba[1], x->frgba[2], x->frgba[3]};
    jdataview_setrowcolor1(dv, &c1);
    jdataview_setrowcolor2(dv, &c2);
    _jrgba sel = {x->selectcolor[0], x->selectcolor[1], x->selectcolor[2], x->selectcolor[3]};
    jdataview_setselectcolor(dv, &sel);
    // White titles are made for dark rows; light rows get dark ones.
    _jrgba title = readable_text(x, {1, 1, 1, 1}, kTextContrast);
    jdataview_setheadertextcolor(dv, &title);
    jdataview_setcontext(dv, objectlist_getfirst(x->inspectees));
    jdataview_setautosizerightcolumn(dv, 1);

    t_jcolumn *c = jdataview_addcolumn_hidden(dv, S("attrname"), nullptr);
    set_column(c, gensym_tr("Attribute"), x->attrname_width, x->attrname_minwidth,
               x->attrname_maxwidth);
    jcolumn_sethideable(c, 1);
    jcolumn_setrowcomponentmsg(c, S("name_rowcomponent"));
    jcolumn_setvaluemsg(c, S("name_setvalue"), nullptr, nullptr);
    jcolumn_setcellcluemsg(c, S("cell_clue"));
    jcolumn_setindentspacing(c, 20);
    jcolumn_setcustomsort(c, S("name_sort"));

    c = jdataview_addcolumn_hidden(dv, S("name"), nullptr);
    set_column(c, gensym_tr("Setting"), x->name_width, x->name_minwidth, x->name_maxwidth);
    jcolumn_setrowcomponentmsg(c, S("name_rowcomponent"));
    jcolumn_setvaluemsg(c, S("name_setvalue"), nullptr, nullptr);
    jcolumn_setcellcluemsg(c, S("cell_clue"));
    // Type-ahead reads this column: jdataview_keynavigate searches its cell texts in the open
    // sections and then selects the matching cell here.
    jdataview_setsearchcolumn(dv, c);
    jcolumn_setindentspacing(c, 20);
    // Both name columns share one comparison. sort_section first sends the client "sortdata" with
    // the request, then calls this method on pairs of rows and takes a nonzero result to mean that
    // the first goes before the second. The direction is not an argument, so the method has to
    // take it from the request.
    jcolumn_setcustomsort(c, S("name_sort"));
    jcolumn_setshowinfobutton(c, 1);

    c = jdataview_addcolumn_hidden(dv, S("value"), nullptr);
    set_column(c, gensym_tr("Value"), x->value_width, x->value_minwidth, x->value_maxwidth);
    jcolumn_setrowcomponentmsg(c, S("value_rowcomponent"));
    jcolumn_setvaluemsg(c, S("value_setvalue"), S("value_beginchange"), S("value_endchange"));
    jcolumn_setcellcluemsg(c, S("cell_clue"));
    jdataview_setreturnkeycolumn(dv, c);
    jcolumn_setcelltextcolormsg(c, S("name_textcolor"));
    jcolumn_setcelltextstylemsg(c, S("name_textstyle"));
}

// Runs after make_rows, and sets each width before its column becomes visible. The attrname column
// stays hidden unless attrvisible is set, so the name column is the one a plain inspector shows.
void show_columns(Inspector *x)
{
    if (!x->dv)
        return;
    if (x->attrvisible)
        if (t_jcolumn *c = jdataview_getnamedcolumn(x->dv, S("attrname"))) {
            jcolumn_setwidth(c, long(x->attrname_width));
            jcolumn_setvisible(c, 1);
        }
    if (t_jcolumn *c = jdataview_getnamedcolumn(x->dv, S("name"))) {
        jcolumn_setwidth(c, long(x->name_width));
        jcolumn_setvisible(c, 1);
    }
    if (t_jcolumn *c = jdataview_getnamedcolumn(x->dv, S("value"))) {
        jcolumn_setwidth(c, long(x->value_width));
        jcolumn_setvisible(c, 1);
    }
}

// ---- messages

void *inspector_new(symbol *, long argc, atom *argv)
{
    // An inspector can be made only from a dictionary that names its inspectees. The three tests
    // here fail quietly, while an empty or unreadable list posts an error. Creation ends without a
    // selected view: the box is complete but shows no rows until a selectview or selectcategory
    // message arrives.
    _dictionary *d = box_dictionary(argc, argv);
    if (!d || !s_inspector || !dictionary_hasentry(d, S("inspectees")))
        return nullptr;
    // The objects come as tokens only; anything else names nothing.
    atom_long n = 0;
    atom *tokens = nullptr;
    dictionary_getatoms(d, S("inspectees"), &n, &tokens);
    objectlist *list = objectlist_new_fromatoms(long(n), tokens, 1);
    if (!list || objectlist_count(list) == 0) {
        if (list)
            object_free(reinterpret_cast<object *>(list));
        object_error(nullptr, "could not make inspector");
        return nullptr;
    }
    // Until the inspector exists, the list belongs to this function and has to be freed on
    // failure. From the assignment to x->inspectees on, it belongs to the inspector and
    // inspector_free releases it.
    auto *x = reinterpret_cast<Inspector *>(object_alloc(s_inspector));
    if (!x) {
        object_free(reinterpret_cast<object *>(list));
        return nullptr;
    }
    x->inspectees = list;
    x->editors = new std::map<symbol *, AttrEditor *>();
    x->categories = new std::map<symbol *, CategoryEntry, ByName>();
    x->untitledcount = 1;
    x->searchtext = S("");
    x->clueclass = S("inspector");
    // These values must be in place before attr_dictionary_process, which overwrites the ones the
    // dictionary carries. They repeat the defaults declared in jinspector_initclass, so a change
    // to one side needs the same change on the other.
    x->name_width = 160, x->name_minwidth = 100, x->name_maxwidth = 550;
    x->attrname_width = 120, x->attrname_minwidth = 60, x->attrname_maxwidth = 450;
    x->value_width = 180, x->value_minwidth = 100, x->value_maxwidth = 450;
    x->rowheight = 24;
    // -1 means no view has been chosen yet. add_row_now and jinspector_setsearchtext test for it
    // and leave the dataview alone; the first select_view picks up the rows and the search text.
    x->currentview = -1;
    x->sortforwards = 1;
    _jrgba sel = {0.2, 0.4, 0.8, 1};
    // The color set just above stands if the lookup writes nothing.
    jcolor_getcolor(S("inspector_selectedrow"), &sel, nullptr);
    x->selectcolor[0] = sel.red, x->selectcolor[1] = sel.green, x->selectcolor[2] = sel.blue,
    x->selectcolor[3] = sel.alpha;
    jbox_new(&x->box, kBoxFlags, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    // The order of the next steps matters: the dictionary's attributes first, then the inspected
    // object's own changes, and only then make_dataview, which copies widths, colors, row height
    // and inset. A value changed after the copy would not reach the dataview by itself. While the
    // attributes are read x->dv is still null, which the inset setter allows for.
    attr_dictionary_process(&x->box.b_ob, d);
    if (object *first = objectlist_getfirst(x->inspectees))
        if (object_getmethod(first, S("inspector_customize")))
            object_method(first, S("inspector_customize"), x);
    make_dataview(x);
    make_rows(x);
    show_columns(x);
    if (x->dv)
        jdataview_sortcolumn(x->dv, S("name"), 1);
    jbox_ready(&x->box);
    // The inspector listens to itself, so a change of its own font arrives in inspector_notify
    // with the box as sender. inspector_free undoes this attachment.
    object_attach_byptr_register(&x->box.b_ob, &x->box.b_ob, S("box"));
    return x;
}

// Takes things down in order of use. An open transaction is closed while its editors and objects
// still exist, and the attachments go before the lists that name the objects. The dataview is
// freed before the editors because its row handles are the editor pointers. The held list is null
// for many inspectors.
void inspector_free(Inspector *x)
{
    close_open_transaction(x);
    objectlist_detach(x->inspectees, &x->box.b_ob);
    objectlist_detach(x->heldobjects, &x->box.b_ob);
    object_detach_byptr(&x->box.b_ob, &x->box.b_ob);
    jbox_free(&x->box);
    if (x->dv)
        object_free(x->dv);
    x->dv = nullptr;
    if (x->editors) {
        for (auto &kv : *x->editors)
            object_free(&kv.second->ob);
        delete x->editors;
        x->editors = nullptr;
    }
    delete x->categories;
    x->categories = nullptr;
    if (x->inspectees)
        object_free(reinterpret_cast<object *>(x->inspectees));
    if (x->heldobjects)
        object_free(reinterpret_cast<object *>(x->heldobjects));
    x->inspectees = x->heldobjects = nullptr;
}

// Ends an open edit ahead of the actual freeing; inspector_free makes the same call again.
void inspector_wantfree(Inspector *x)
{
    close_open_transaction(x);
}

void inspector_newpatcherview(Inspector *x, object *view)
{
    if (x->dv)
        jdataview_patchervis(x->dv, view, &x->box.b_ob);
}

void inspector_freepatcherview(Inspector *x, object *view)
{
    if (x->dv)
        jdataview_patcherinvis(x->dv, view);
}

void inspector_containersizechange(Inspector *x)
{
    if (x->dv)
        object_method(x->dv, S("containersizechange"));
}

void inspector_selectview(Inspector *x, long view)
{
    select_view(x, view);
}

// Accepts a tab's title as well as a category, so a name stored by objectlist_savetabpreference
// can be passed back here to restore either. Tab titles are tried first, so a category with the
// same name as a tab selects the tab. The plain word Common is accepted too, since the controller
// may have given that tab another title.
void inspector_selectcategory(Inspector *x, symbol *name)
{
    if (!name)
        return;
    for (long v = JINSPECTOR_VIEW_BASIC; v <= JINSPECTOR_VIEW_ALL; v++) {
        if (name == tab_name(x, v) || (v == JINSPECTOR_VIEW_COMMON && name == S("Common"))) {
            select_view(x, v);
            return;
        }
    }
    // The category must be set before select_view, whose filter reads it. The preference is saved
    // here because select_view saves it only for the views up to All.
    x->category = name;
    select_view(x, JINSPECTOR_VIEW_CATEGORY);
    objectlist_savetabpreference(x->inspectees, name);
}

// A row that the current view or search leaves out has no cell to edit, so the request is ignored.
void inspector_editattr(Inspector *x, symbol *name, long)
{
    if (!x->dv || !name || !x->editors)
        return;
    auto it = x->editors->find(name);
    if (it != x->editors->end() && it->second->shown)
        jdataview_editcell(x->dv, S("value"), it->second);
}

void inspector_getselected(Inspector *x, object **row)
{
    if (!row)
        return;
    *row = nullptr;
    // The handle of a row is its AttrEditor pointer, which is read here as an object; that works
    // only while ob is the first member of AttrEditor. With several rows selected the first one is
    // given. The array is the caller's to free, the editors in it are not.
    void **rows = x->dv ? jdataview_getselectedrows(x->dv) : nullptr;
    if (rows) {
        *row = static_cast<object *>(rows[0]);
        sysmem_freeptr(rows);
    }
}

void inspector_getfonttarget(Inspector *x, long *count, atom **atoms, object **view)
{
    if (count && atoms)
        objectlist_toatoms(x->inspectees, count, atoms);
    if (view) {
        *view = nullptr;
        if (x->controller && object_getmethod(x->controller, S("getfontview")))
            *view = static_cast<object *>(object_method(x->controller, S("getfontview")));
    }
}

void inspector_cut(Inspector *x)
{
    if (x->dv)
        jdataview_cellcut(x->dv);
}
void inspector_copy(Inspector *x)
{
    if (x->dv)
        jdataview_cellcopy(x->dv);
}
void inspector_paste(Inspector *x)
{
    if (x->dv)
        jdataview_cellpaste(x->dv);
}

long inspector_textselected(Inspector *x, long justfocused)
{
    return x->dv ? jdataview_iscelltextselected(x->dv, char(justfocused)) : 0;
}

// Only the first inspectee is asked whether the attribute may be shown. A name that already has an
// editor is ignored, so a repeated notice makes no second row.
void inspector_attr_added(Inspector *x, symbol *name)
{
    if (!name || x->editors->count(name))
        return;
    object *first = objectlist_getfirst(x->inspectees);
    if (!first || !object_attr_inspectable(first, name))
        return;
    if (AttrEditor *e = editor_new(x, x->inspectees, name, 0, 0))
        add_row_now(x, e);
}

void inspector_attr_deleted(Inspector *x, symbol *name)
{
    auto it = name ? x->editors->find(name) : x->editors->end();
    if (it != x->editors->end())
        editor_drop(x, it->second);
}

// Answers with the font of the first inspected object, not that of the inspector box. The type
// behind result depends on the question: a symbol pointer for the name, a double for the size, a
// long for the face. Without an inspectee the result is left untouched, so callers should set it
// beforehand.
void inspector_clientfont(Inspector *x, symbol *which, void *result)
{
    object *first = objectlist_getfirst(x->inspectees);
    if (!first || !result)
        return;
    if (which == S("clientfontname"))
        *static_cast<symbol **>(result) = jbox_get_fontname(first);
    else if (which == S("clientfontsize"))
        *static_cast<double *>(result) = jbox_get_fontsize(first);
    else
        *static_cast<long *>(result) = long(object_attr_getlong(first, S("fontface")));
}
void inspector_clientfontname(Inspector *x, void *r)
{
    inspector_clientfont(x, S("clientfontname"), r);
}
void inspector_clientfontsize(Inspector *x, void *r)
{
    inspector_clientfont(x, S("clientfontsize"), r);
}
void inspector_clientfontface(Inspector *x, void *r)
{
    inspector_clientfont(x, S("clientfontface"), r);
}

// ---- notifications

AttrEditor *editor_named(Inspector *x, symbol *name)
{
    if (!x->editors || !name)
        return nullptr;
    auto it = x->editors->find(name);
    return it == x->editors->end() ? nullptr : it->second;
}

// Null stands for a missing pointer or something without a class name. Call it only for notices
// known to carry an attribute, since the cast cannot tell one kind of object from another.
symbol *attribute_name(void *data)
{
    object *attr = static_cast<object *>(data);
    if (!attr || !object_classname(attr))
        return nullptr;
    return attr_getname(reinterpret_cast<_attr *>(attr));
}

// Asks the controller to look at the selection again, with the force argument at 1. The call is
// put off with defer_low so that it does not run in the middle of the notification that led to it,
// while the caller still works on the editors and lists. The lambda captures nothing, so the
// argument travels as an atom.
void defer_rebuild(Inspector *x)
{
    if (x->controller && object_getmethod(x->controller, S("checkselection"))) {
        atom force;
        atom_setlong(&force, 1);
        defer_low(x->controller, kiv::as_method(+[](object *c, symbol *, short ac, atom *av) {
                      object_method(c, gensym("checkselection"), ac > 0 ? atom_getlong(av) : 1);
                  }),
                  nullptr, 1, &force);
    }
}

// An editor stands for an attribute common to its whole list, so when one object goes, all editors
// of that list go, even if other objects remain. The membership tests must come before the object
// is taken out of the lists, since the loop depends on their answers. New editors come from the
// controller's deferred check.
void sender_freed(Inspector *x, object *sender)
{
    const bool inspected = objectlist_contains(x->inspectees, sender);
    const bool held = objectlist_contains(x->heldobjects, sender);
    if (x->dv)
        jdataview_clear(x->dv);
    // The dataview is already empty here, so the zero in shown is true for the editors that stay,
    // and it keeps remove_row from looking for a row that no longer exists.
    for (AttrEditor *e : editors_of(x)) {
        e->shown = 0;
        if ((inspected && e->objects == x->inspectees) || (held && e->objects == x->heldobjects))
            editor_drop(x, e);
    }
    object_detach_byptr(&x->box.b_ob, sender);
    objectlist_remove(x->inspectees, sender);
    objectlist_remove(x->heldobjects, sender);
    defer_rebuild(x);
}

// Handles three kinds of sender: the box itself, an object in either list, and anything else,
// which is ignored. A "free" notice is dealt with before data is looked at, because it carries no
// attribute to read.
void inspector_notify(Inspector *x, symbol *s, symbol *msg, void *sender, void *data)
{
    object *from = static_cast<object *>(sender);
    // Own notices end here whatever they say, so the inspector's font changes are not taken for
    // changes to an inspected attribute. With boxtarget set they also go through the usual box
    // handling first.
    if (from == &x->box.b_ob) {
        if (x->boxtarget)
            jbox_notify(&x->box, s, msg, sender, data);
        if (msg == S("attr_modified") && x->dv) {
            symbol *name = attribute_name(data);
            if (name == S("fontname"))
                jdataview_setfontname(x->dv, jbox_get_fontname(&x->box.b_ob));
            else if (name == S("fontsize"))
                jdataview_setfontsize(x->dv, jbox_get_fontsize(&x->box.b_ob));
        }
        return;
    }
    const bool ours = objectlist_contains(x->inspectees, from) ||
                      objectlist_contains(x->heldobjects, from);
    if (!ours)
        return;
    if (msg == S("free")) {
        sender_freed(x, from);
        return;
    }
    // Only these three carry an attribute object; other notices carry
    // anything (atoms, symbols) and are not read.
    if (msg != S("attr_modified") && msg != S("attr_setdisabled") &&
        msg != S("attr_setinvisible"))
        return;
    symbol *name = attribute_name(data);
    if (msg == S("attr_modified")) {
        if (!name || !name->name[0])
            return;
        AttrEditor *e = editor_named(x, name);
        // A row hidden by the view or search needs no redraw; its cell is drawn from the object
        // when it is next shown.
        if (e && e->shown && x->dv)
            jdataview_redrawcell(x->dv, S("value"), e);
        if (name == S("parameter_enable") && x->controller &&
            object_classname(x->controller) == S("inspectorcontroller"))
            defer_rebuild(x);
        if (x->controller)
            recentattrs_record(from, name);
    } else if (msg == S("attr_setdisabled")) {
        AttrEditor *e = editor_named(x, name);
        if (e && e->shown && x->dv)
            jdataview_enablerow(x->dv, e, object_attr_getdisabled(from, name) ? 0 : 1);
    } else if (msg == S("attr_setinvisible")) {
        AttrEditor *e = editor_named(x, name);
        // The one notice serves both directions, so the present state decides: no editor and now
        // inspectable makes a row, an editor and no longer inspectable drops it, and anything else
        // changes nothing.
        if (!e && object_attr_inspectable(from, name)) {
            objectlist *list = objectlist_contains(x->inspectees, from) ? x->inspectees
                                                                         : x->heldobjects;
            // The last argument marks an attribute of a held object and must agree with the list
            // chosen above, as it does in make_rows.
            if (AttrEditor *made = editor_new(x, list, name, 0, list == x->heldobjects))
                add_row_now(x, made);
        } else if (e && !object_attr_inspectable(from, name)) {
            editor_drop(x, e);
        }
    }
}

// ---- the category menu of the All tab

struct MenuChoice {
    object *box;
    symbol *category;
};

// A category has a section only if the current view shows one of its rows; without one nothing is
// opened or closed. Otherwise its section is opened, the others are closed, and the view scrolls
// to it last, when the heights above it have settled.
void open_only_section(Inspector *x, symbol *category)
{
    auto it = x->categories->find(category);
    if (it == x->categories->end() || !it->second.section || !x->dv)
        return;
    const long n = jdataview_numsections(x->dv);
    for (long i = 0; i < n; i++) {
        t_jdv_section *s = jdataview_getnthsection(x->dv, i);
        jdataview_section_setopen(x->dv, s, s == it->second.section ? 1 : 0);
    }
    jdataview_scrolltosection(x->dv, it->second.section);
}

} // namespace

namespace kiv_inspector {

// gensym gives the same pointer for the same text, so symbols are compared with == throughout.
symbol *S(const char *s)
{
    return gensym(s);
}

// Returns the first dictionary among the arguments, or null. It stays with whoever passed the
// arguments and is not freed here.
_dictionary *box_dictionary(long argc, atom *argv)
{
    for (long i = 0; i < argc; i++)
        if (atom_gettype(argv + i) == A_OBJ &&
            object_classname(static_cast<object *>(atom_getobj(argv + i))) == S("dictionary"))
            return static_cast<_dictionary *>(atom_getobj(argv + i));
    return nullptr;
}

// Compares the class pointer before casting, so null or an object of another class gives null. The
// functions exported for other code take a plain object and go through this check before they
// touch a field.
Inspector *as_inspector(object *x)
{
    return x && s_inspector && object_class(x) == s_inspector ? reinterpret_cast<Inspector *>(x)
                                                               : nullptr;
}

// The editor must be out of the editors table already: a row in a
// category section goes by showing the view again without it.
void remove_row(Inspector *x, AttrEditor *e)
{
    if (!e->shown || !x->dv) {
        e->shown = 0;
        return;
    }
    e->shown = 0;
    t_jdv_section *section = nullptr;
    jdataview_row2id(x->dv, e, &section);
    // A row in the first section, or in no section that can be found, can be deleted alone. In the
    // other case the whole view is built again, which also scrolls back to the top.
    if (!section || section == jdataview_getnthsection(x->dv, 0))
        jdataview_deleterow(x->dv, e);
    else
        select_view(x, x->currentview);
}

// A row made while the inspector shows: appended to the first section, or
// left for the next view selection when no section is there.
void add_row_now(Inspector *x, AttrEditor *e)
{
    // Without a selected view there is nothing to add to; the editor is in the table, and the
    // first select_view will find it there.
    if (!x->dv || x->currentview < 0)
        return;
    collect_categories(x);
    t_jdv_section *first = nullptr;
    if (jdataview_numsections(x->dv) > 0)
        first = jdataview_getnthsection(x->dv, 0);
    if (!first)
        return;
    // The new row goes into the first section whatever its category, and the view and search
    // filters are not applied. The next select_view files it under its own category or leaves it
    // out.
    jdataview_addrowtosection(x->dv, first, e);
    e->shown = 1;
}

// Builds the visible rows from the editors table in passes: clear the old sections, mark each
// category that has a passing row, make the marked sections, then add the rows. The marks come
// first so that empty categories get no section and the sections follow the order of the category
// map, not that of the rows. A view number out of range changes nothing.
void select_view(Inspector *x, long view)
{
    if (view < JINSPECTOR_VIEW_BASIC || view > JINSPECTOR_VIEW_CATEGORY || !x->dv)
        return;
    x->currentview = view;
    jdataview_clear(x->dv);
    // The clear above removed the sections, so the pointers to them have to go too;
    // open_only_section and the menu take a null section to mean that the category is not on show.
    for (auto &kv : *x->categories) {
        kv.second.marked = 0;
        kv.second.section = nullptr;
    }
    jinspector_filter_fn common = common_filter(x);
    auto rows = sorted_editors(x);
    for (AttrEditor *e : rows) {
        e->shown = 0;
        if (view_passes(x, view, e, common) && search_passes(x, e)) {
            e->shown = 1;
            (*x->categories)[attreditor_getcategory(&e->ob)].marked = 1;
        }
    }
    for (auto &kv : *x->categories) {
        if (!kv.second.marked)
            continue;
        t_jsurface *icon = nullptr;
        std::string title = kv.first->name;
        if (is_svg_name(kv.first)) {
            title = without_ending(kv.first);
            icon = category_icon(kv.first);
        }
        // The section keeps the full category symbol as its name, with the ending, while the title
        // shown has it removed. A drawing that could not be loaded leaves the icon null and the
        // title alone.
        kv.second.section = jdataview_newsection(x->dv, title.c_str(), kv.first, icon, 1, 1);
    }
    // Reuses the sorted list and the shown flags from the first pass, so the filters are not run a
    // second time. Each shown row has its category marked, hence a section to go to if one could
    // be made.
    for (AttrEditor *e : rows)
        if (e->shown)
            if (t_jdv_section *s = (*x->categories)[attreditor_getcategory(&e->ob)].section)
                jdataview_addrowtosection(x->dv, s, e);
    jdataview_resort(x->dv);
    jdataview_scrolltotop(x->dv);
    // Category views are saved by inspector_selectcategory instead.
    if (view <= JINSPECTOR_VIEW_ALL)
        objectlist_savetabpreference(x->inspectees, tab_name(x, view));
}

} // namespace kiv_inspector

extern "C" {

long jinspector_isinspector(object *x)
{
    return as_inspector(x) ? 1 : 0;
}

t_jdataview *jinspector_getdataview(object *box)
{
    Inspector *x = as_inspector(box);
    return x ? x->dv : nullptr;
}

objectlist *jinspector_getinspectees(object *box)
{
    Inspector *x = as_inspector(box);
    return x ? x->inspectees : nullptr;
}

// Gives the editors in name order, in an array the caller frees with sysmem_freeptr; the editors
// themselves still belong to the inspector. The outputs are cleared first and the count is set
// last, so a wrong box, an empty table or a failed allocation all read as zero editors and a null
// array.
void jinspector_geteditors(object *box, long *count, object ***out)
{
    if (!count || !out)
        return;
    *count = 0;
    *out = nullptr;
    Inspector *x = as_inspector(box);
    if (!x)
        return;
    auto v = sorted_editors(x);
    if (v.empty())
        return;
    *out = static_cast<object **>(sysmem_newptr(long(v.size() * sizeof(object *))));
    if (!*out)
        return;
    for (size_t i = 0; i < v.size(); i++)
        (*out)[i] = &v[i]->ob;
    *count = long(v.size());
}

object *jinspector_geteditor(object *box, symbol *name)
{
    Inspector *x = as_inspector(box);
    AttrEditor *e = x ? editor_named(x, name) : nullptr;
    return e ? &e->ob : nullptr;
}

// Null means no search. The text is kept even before a view is chosen; with one chosen, the rows
// are filtered again at once.
void jinspector_setsearchtext(object *box, symbol *text)
{
    Inspector *x = as_inspector(box);
    if (!x)
        return;
    x->searchtext = text ? text : S("");
    if (x->currentview >= 0)
        select_view(x, x->currentview);
}

// Has the form in which view_passes calls a Common tab filter: the inspector box first, the editor
// second, nonzero to show the row. It lets box attributes through except the four named below.
long jinspector_layoutfilter(object *, object *editor)
{
    AttrEditor *e = as_editor(editor);
    if (!e || !e->boxattr)
        return 0;
    for (const char *n : {"ignoreclick", "varname", "hint", "annotation"})
        if (e->name == S(n))
            return 0;
    return 1;
}

long jinspector_colorfilter(object *, object *editor)
{
    AttrEditor *e = as_editor(editor);
    return e && object_attr_geteditortype(first_object(e), e->name) == S("rgba") ? 1 : 0;
}

// Opens the category menu when the All tab is clicked. A null tab clears the stored time, so the
// next click on All opens the menu without the waiting rule.
void jinspector_tabcallback(object *box, object *tabbox, symbol *tab, double left)
{
    Inspector *x = as_inspector(box);
    if (!x)
        return;
    if (!tab) {
        x->lastmenutime = 0;
        return;
    }
    if (tab != tab_name(x, JINSPECTOR_VIEW_ALL))
        return;
    const uint64_t now = systime_ms();
    // Times count from when the last menu closed. With a close at 5000, a click at 5600 is 600 ms
    // later and is ignored; at 6001 the difference is 1001, which is not below the limit, and the
    // menu opens.
    if (x->lastmenutime && now - x->lastmenutime < kMenuReopenMs)
        return;
    x->lastmenutime = 1;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    // Ids start at 1, so a result of 0 matches no entry. The local map ties each id to its
    // category symbol, which remains valid even if the category table is rebuilt while the menu is
    // open.
    long item = 1;
    std::map<long, symbol *> items;
    for (auto &kv : *x->categories) {
        kv.second.menuitem = item;
        items[item] = kv.first;
        if (is_svg_name(kv.first))
            jpopupmenu_additem(menu, int(item), without_ending(kv.first).c_str(), nullptr, 0, 0,
                               category_icon(kv.first));
        else
            jpopupmenu_additem(menu, int(item), kv.first->name, nullptr, 0, 0, nullptr);
        item++;
    }
    _jrect r = {0, 0, 0, 0};
    _jrect tabrect = {0, 0, 0, 0};
    jbox_get_patching_rect(tabbox, &tabrect);
    object *view = jpatcher_get_firstview(jbox_get_patcher(tabbox));
    if (view)
        patcherview_getrect(reinterpret_cast<_patcherview *>(view), &r);
    // Moves the tab box by the view's origin, then shifts the left edge to the clicked tab while
    // the right edge stays. With the view at 100, the box at 20, a width of 200 and left at 50,
    // the area starts at 170 and is 150 wide, ending at 320 as before. Without a view the origin
    // counts as 0.
    _jrect below = {r.x + tabrect.x + left, r.y + tabrect.y, tabrect.width - left, tabrect.height};
    // The inspector can be freed while the menu is open, so x must not be used after the popup
    // until the watch has been asked. The menu is destroyed before that test, so it is released on
    // both paths.
    kiv::WeakWatch watch(box);
    const int chosen = jpopupmenu_popup_belowrect(menu, below, 0);
    jpopupmenu_destroy(menu);
    if (watch.gone())
        return;
    auto it = items.find(chosen);
    if (it != items.end()) {
        // The category is looked up again because the table may have changed while the menu was
        // open. A category without a section in the current view is passed over here.
        auto entry = x->categories->find(it->second);
        if (entry != x->categories->end() && entry->second.section) {
            atom a;
            atom_setsym(&a, it->second);
            // The section is opened later, outside the click handling, and the box is checked
            // again at that time. The category travels as a symbol rather than as a section
            // pointer, since another view change could come in between.
            defer_low(box, kiv::as_method(+[](object *b, symbol *, short ac, atom *av) {
                          if (Inspector *y = as_inspector(b); y && ac > 0)
                              open_only_section(y, atom_getsym(av));
                      }),
                      nullptr, 1, &a);
        }
    }
    // Set after the popup returns, so the waiting time starts when the menu closes, however long
    // it was open.
    x->lastmenutime = systime_ms();
}

// Sets up the classes an inspector needs, then its own messages and attributes, and publishes the
// class in s_inspector near the end. Calling it again after success is harmless. If class_new
// fails, s_inspector stays null, so no inspector can be made and a later call tries again.
long jinspector_initclass(void)
{
    if (s_inspector)
        return 0;
    jdataview_initclass();
    editor_initclass();
    tab_initclass();
    recentattrs_boxlist(); // registers the bounded list's class with it
    recentattrs_init();
    kivclass *c = class_new("inspector", kiv::as_method(inspector_new),
                            kiv::as_method(inspector_free), sizeof(Inspector), nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    // inspector_new gives up unless it finds a dictionary among its arguments, so the class
    // depends on this flag.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, kClassFlags);
    // These methods are entered without an argument list. Most take raw pointers to fill in or
    // objects, which typed message arguments cannot describe, so they are for calls from code.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, A_CANT, 0); };
    cant(kiv::as_method(inspector_notify), "notify");
    cant(kiv::as_method(inspector_newpatcherview), "newpatcherview");
    cant(kiv::as_method(inspector_freepatcherview), "freepatcherview");
    cant(kiv::as_method(inspector_containersizechange), "containersizechange");
    cant(kiv::as_method(inspector_getselected), "getselected");
    cant(kiv::as_method(inspector_getfonttarget), "getfonttarget");
    cant(kiv::as_method(inspector_clientfontname), "clientfontname");
    cant(kiv::as_method(inspector_clientfontsize), "clientfontsize");
    cant(kiv::as_method(inspector_clientfontface), "clientfontface");
    cant(kiv::as_method(inspector_wantfree), "wantfree");
    class_addmethod(c, kiv::as_method(inspector_selectview), "selectview", A_LONG, 0);
    class_addmethod(c, kiv::as_method(inspector_selectcategory), "selectcategory", A_SYM, 0);
    class_addmethod(c, kiv::as_method(inspector_editattr), "editattr", A_SYM, A_DEFLONG, 0);
    class_addmethod(c, kiv::as_method(inspector_cut), "cut", 0);
    class_addmethod(c, kiv::as_method(inspector_copy), "copy", 0);
    class_addmethod(c, kiv::as_method(inspector_paste), "paste", 0);
    class_addmethod(c, kiv::as_method(inspector_textselected), "textselected", A_DEFLONG, 0);
    class_addmethod(c, kiv::as_method(inspector_attr_added), "attr_added", A_SYM, 0);
    class_addmethod(c, kiv::as_method(inspector_attr_deleted), "attr_deleted", A_SYM, 0);
    add_cell_methods(c);

    // The attribute reads and writes the struct directly at the given offset, so each field named
    // below must be a double. The text is the attribute's default and should agree with the number
    // inspector_new puts in the same field.
    auto dbl = [c](const char *name, size_t offset, const char *def) {
        class_addattr(c, attr_offset_new(name, S("float64"), 0, nullptr, nullptr, long(offset)));
        class_attr_addattr_parse(c, name, "default", S("float64"), 0, def);
    };
    dbl("name_width", offsetof(Inspector, name_width), "160");
    dbl("name_minwidth", offsetof(Inspector, name_minwidth), "100");
    dbl("name_maxwidth", offsetof(Inspector, name_maxwidth), "550");
    dbl("attrname_width", offsetof(Inspector, attrname_width), "120");
    dbl("attrname_minwidth", offsetof(Inspector, attrname_minwidth), "60");
    dbl("attrname_maxwidth", offsetof(Inspector, attrname_maxwidth), "450");
    dbl("value_width", offsetof(Inspector, value_width), "180");
    dbl("value_minwidth", offsetof(Inspector, value_minwidth), "100");
    dbl("value_maxwidth", offsetof(Inspector, value_maxwidth), "450");
    dbl("rowheight", offsetof(Inspector, rowheight), "24");
    // As above, but the fields must be char; these flags get no default here.
    auto chr = [c](const char *name, size_t offset) {
        class_addattr(c, attr_offset_new(name, S("char"), 0, nullptr, nullptr, long(offset)));
    };
    chr("attrvisible", offsetof(Inspector, attrvisible));
    chr("autosize", offsetof(Inspector, autosize));
    chr("boxtarget", offsetof(Inspector, boxtarget));
    chr("cluelookupattr", offsetof(Inspector, cluelookupattr));
    chr("showsaveable", offsetof(Inspector, showsaveable));
    chr("objtype", offsetof(Inspector, objtype));
    chr("savelasttab", offsetof(Inspector, savelasttab));
    chr("modal", offsetof(Inspector, modal));
    class_addattr(c, attr_offset_new("clueclass", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(Inspector, clueclass))));
    class_addattr(c, attr_offset_array_new("brgba", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(Inspector, brgba))));
    class_attr_addattr_parse(c, "brgba", "style", S("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "brgba", "paint", S("long"), 0, "1");
    class_addattr(c, attr_offset_array_new("frgba", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(Inspector, frgba))));
    class_attr_addattr_parse(c, "frgba", "style", S("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "frgba", "paint", S("long"), 0, "1");
    // One setter serves both insets and tells them apart by the attribute's name. A call without
    // values changes nothing. Only the top inset goes to the dataview, so setting the bottom one
    // just passes the current top value again. Before the dataview exists the number is merely
    // stored, and make_dataview applies it.
    auto inset = +[](Inspector *x, object *attr, long ac, atom *av) -> kiv_err {
        if (ac < 1 || !av)
            return 0;
        const long v = long(atom_getlong(av));
        if (attr_getname(reinterpret_cast<_attr *>(attr)) == gensym("top_inset"))
            x->top_inset = v;
        else
            x->bottom_inset = v;
        if (x->dv)
            jdataview_setrowinset(x->dv, x->top_inset);
        return 0;
    };
    class_addattr(c, attr_offset_new("top_inset", S("long"), 0, nullptr, kiv::as_method(inset),
                                     long(offsetof(Inspector, top_inset))));
    class_addattr(c, attr_offset_new("bottom_inset", S("long"), 0, nullptr, kiv::as_method(inset),
                                     long(offsetof(Inspector, bottom_inset))));
    class_addattr(c, attr_offset_new("controller", S("object"), ATTR_FLAG_USER_NOT_SETTABLE,
                                     nullptr, nullptr, long(offsetof(Inspector, controller))));
    class_addattr(c, attr_offset_new("dv", S("object"), ATTR_FLAG_NOT_SETTABLE, nullptr, nullptr,
                                     long(offsetof(Inspector, dv))));
    // Never saved, never set after creation, never read back as addresses.
    auto none_get = +[](Inspector *, object *, long *ac, atom **) -> kiv_err {
        if (ac)
            *ac = 0;
        return 0;
    };
    auto none_set = +[](Inspector *, object *, long, atom *) -> kiv_err { return 0; };
    // inspector_new reads this entry from the dictionary itself. When attr_dictionary_process
    // meets the same entry, the setter accepts it without acting, so the list already built is not
    // disturbed.
    class_addattr(c, attribute_new("inspectees", S("atom"), ATTR_FLAG_USER_NOT_SETTABLE,
                                   kiv::as_method(none_get), kiv::as_method(none_set)));
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    class_attr_addattr_parse(c, "fontsize", "default", S("float64"), 0, "10");
    class_register(S("box"), c);
    // Set once the methods and attributes are complete, because from here on inspector_new will
    // make boxes of this class.
    s_inspector = c;
    // The shared controller comes with the classes it builds on.
    return inspectorcontroller_initclass();
}

} // extern "C"
