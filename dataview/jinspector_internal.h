// The records of the inspector box and its attribute editors, shared by
// the box's source files only.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "box/jbox.h"
#include "data/dictionary.h"
#include "kernel/sysmem.h"
#include "dataview/jdataview.h"
#include "dataview/jinspector.h"
#include "dataview/objectlist.h"
#include "kernel/weakref.h"

struct _jpatchercontroller;

struct AttrEditor {
    object ob;
    object *attr;           // the first object's attribute object
    object *inspectorbox;   // owner
    objectlist *objects;    // the box's inspectee or held list (not owned)
    symbol *name;
    symbol *dragrole;       // "attribute"
    atom *revertvalues;     // owned
    symbol *editortype;     // remembered by file-choosing cells
    atom_long revertcount;
    char hasprototype;
    char shown;
    char objectattr;
    char boxattr;
    char basic;
};

struct CategoryEntry {
    t_jdv_section *section = nullptr;
    char marked = 0;
    long menuitem = 0;
};

// Categories in name order (strcmp), as sections and menu items show them.
struct ByName {
    bool operator()(const symbol *a, const symbol *b) const
    {
        return std::strcmp(a->name, b->name) < 0;
    }
};

struct Inspector {
    _jbox box;
    double brgba[4];
    double frgba[4];
    double selectcolor[4];
    t_jdataview *dv;
    objectlist *inspectees;  // owned
    objectlist *heldobjects; // owned, may be null
    std::map<symbol *, AttrEditor *> *editors; // owned editors
    double name_width, name_minwidth, name_maxwidth;
    double attrname_width, attrname_minwidth, attrname_maxwidth;
    double value_width, value_minwidth, value_maxwidth;
    double rowheight;
    char autosize, boxtarget, attrvisible, cluelookupattr, showsaveable;
    atom_long untitledcount;
    symbol *clueclass;
    char objtype, modal;
    long top_inset, bottom_inset;
    char savelasttab, changing;
    object *controller;   // not owned
    object *notifytarget; // not owned
    symbol *category;
    std::map<symbol *, CategoryEntry, ByName> *categories;
    symbol *searchtext;
    uint64_t lastmenutime;
    long currentview;
    // The transaction this box opened on "value_beginchange": the patcher
    // whose controller holds it, watched so that a freed patcher is never
    // asked to close it.
    weakref *openpatcher;
    struct _jpatchercontroller *opencontroller;
    void *sortrecord_column;
    char sortforwards;
};

namespace kiv_inspector {

// A value fetched with the count-and-array convention, freed on leaving.
struct Values {
    long ac = 0;
    atom *av = nullptr;
    Values() = default;
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;
    ~Values()
    {
        if (av)
            sysmem_freeptr(av);
    }
};

// The box dictionary among a box constructor's arguments, or null.
_dictionary *box_dictionary(long argc, atom *argv);

Inspector *as_inspector(object *x);
AttrEditor *as_editor(object *x);
symbol *S(const char *s);

// Editors (jinspector_tools.cpp).
AttrEditor *editor_new(Inspector *x, objectlist *list, symbol *name, long shown, long objectattr);
void editor_drop(Inspector *x, AttrEditor *e);
object *first_object(AttrEditor *e);
void editor_initclass();

// Rows and views (jinspector.cpp).
void select_view(Inspector *x, long view);
void add_row_now(Inspector *x, AttrEditor *e);
void remove_row(Inspector *x, AttrEditor *e);

// Text colours (jinspector_cells.cpp). The least contrast between a text
// and either row colour: values read like the labels beside them; frozen
// values keep some of their tint, section titles are large; disabled
// values may read fainter.
constexpr double kValueContrast = 7.0;
constexpr double kTextContrast = 4.5;
constexpr double kDisabledTextContrast = 3.0;
// The contrast of two colours as seen on a white window, 1 to 21.
double contrast_ratio(const _jrgba &a, const _jrgba &b);
// The text colour, moved towards black on light rows or white on dark
// ones until it has the contrast with both row colours, opaque.
_jrgba readable_text(Inspector *x, _jrgba text, double ratio);

// Edits (jinspector_cells.cpp).
void begin_change(Inspector *x, AttrEditor *e);
void set_value(Inspector *x, AttrEditor *e, long ac, atom *av);
void end_change(Inspector *x);
void close_open_transaction(Inspector *x);
void add_cell_methods(kivclass *c);

// The tab and line boxes (tabbox.cpp).
void tab_initclass();

} // namespace kiv_inspector
