// "jdatatest" and "fcb": boxes that own a data view and answer its cell
// questions.
#include "dataview/testclients.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "kiv.h"
#include "box/box.h"
#include "box/jbox.h"
#include "box/jbox_hit.h"
#include "dataview/jdataview.h"
#include "graphics/jgraphics_draw.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "patcher/jpatcher.h"
#include "view/patcherview.h"

namespace {

// Each pointer stays null until its class is registered, so it doubles as the "already
// initialised" mark. The constructors return null while it is unset, and testclient_dataview
// compares against it to tell which struct a box really is.
kivclass *s_jdatatest = nullptr;
kivclass *s_fcb = nullptr;

symbol *S(const char *s)
{
    return gensym(s);
}

// A row handle is the row number itself stored in a pointer, never an address, so it must not be
// dereferenced. row_of is the inverse. Numbering starts at 1, which keeps the handle of a real row
// from being a null pointer.
long row_number(void *row)
{
    return long(reinterpret_cast<ptr_int>(row));
}

void *row_of(long n)
{
    return reinterpret_cast<void *>(ptr_int(n));
}

// Returns the first argument that is an object of class "dictionary". The type test has to come
// before the class test, because the atom holds an object pointer only when its type is A_OBJ.
// Both constructors give up when this returns null.
_dictionary *dictionary_in(long argc, atom *argv)
{
    for (long i = 0; i < argc; i++)
        if (atom_gettype(argv + i) == A_OBJ &&
            object_classname(static_cast<object *>(atom_getobj(argv + i))) == S("dictionary"))
            return static_cast<_dictionary *>(atom_getobj(argv + i));
    return nullptr;
}

// ================================================================ jdatatest

struct JDataTest {
    // Must stay the first member: the struct is reached by casting from the allocated object, and
    // testclient_dataview casts an object pointer straight back to this type.
    _jbox box;
    t_jdataview *dataview;
    void *outlet;
    // Number of the last row handed to the data view. addrow raises it before use and nothing
    // lowers it, so row numbers are not repeated within a box.
    long rowCounter;
    object *patcher; // listened to, for box changes
};

// The check states of rows 1 to 4; rows beyond are neither stored nor read.
constexpr long kCheckRows = 4;
// Indexed directly by row number, hence one slot more than kCheckRows; rows 1 and 3 start checked.
// This and the four statics around it live outside the struct, so all jdatatest boxes share them
// and a change made in one box is seen by the others.
long s_checks[kCheckRows + 1] = {0, 1, 0, 1, 0};
long s_rowOneValue = 1;
long s_rowThreeValue = 0;
// Copy of the latest sort request. jdatatest_sort3 receives two row handles and no box, so it has
// to find the direction here.
t_jdv_sortrequest s_sortRecord{};
bool s_rowTwoEditable = false;

constexpr long kJDataTestClassFlags = 0x2000;
constexpr long kJDataTestBoxFlags = 0x147;
constexpr long kFcbClassFlags = 0x102000;
constexpr long kFcbBoxFlags = 0x47;

long column_number(symbol *col)
{
    if (col == S("one"))
        return 1;
    if (col == S("two"))
        return 2;
    if (col == S("three"))
        return 3;
    return 0;
}

// Column "two" prints twice the row number with no upper limit, so row 3 gives "6" and row 7 gives
// "14". Other columns print the column number and the row, with 0 for a column outside one to
// three or a row outside 1 to 4: column "one", row 2 gives "1--2", while column "four", row 7
// gives "0--0".
void jdatatest_getcelltext(JDataTest *, symbol *col, void *row, char *text, long size)
{
    if (!text || size < 1)
        return;
    const long n = row_number(row);
    const long r = n >= 1 && n <= kCheckRows ? n : 0;
    if (col == S("two"))
        std::snprintf(text, size_t(size), "%ld", 2 * n);
    else
        std::snprintf(text, size_t(size), "%ld--%ld", column_number(col), r);
}

// On entry *count is the room in av; on return it is the number of atoms written. With no room or
// no array it becomes 0. Columns without a value, such as "one" and "three", also report 0.
void jdatatest_getcellvalue(JDataTest *, symbol *col, void *row, long *count, atom *av)
{
    const long n = row_number(row);
    if (!count || !av || *count < 1) {
        if (count)
            *count = 0;
        return;
    }
    if (col == S("two")) {
        atom_setlong(av, 2 * n);
        *count = 1;
    } else if (col == S("four")) {
        // Rows added later lie beyond the array, so they read as unchecked rather than indexing
        // past its end.
        atom_setlong(av, n >= 1 && n <= kCheckRows ? s_checks[n] : 0);
        *count = 1;
    } else if (col == S("five")) {
        // Rows 1 and 3 return what jdatatest_value5 last stored. Other rows still report one atom,
        // but of type A_NOTHING, which differs from the count of 0 used for columns that have no
        // value.
        if (n == 3)
            atom_setlong(av, s_rowThreeValue);
        else if (n == 1)
            atom_setlong(av, s_rowOneValue);
        else
            av->type = A_NOTHING;
        *count = 1;
    } else {
        *count = 0;
    }
}

void jdatatest_getcellcolor(JDataTest *, symbol *col, void *, long selected, _jrgba *c)
{
    if (!c)
        return;
    // Starting colour for columns not named below, here "four" and "five". Components are written
    // on a 0 to 255 scale and divided at the end.
    double r = 239, g = 211, b = 225;
    if (col == S("one"))
        r = g = b = 198;
    else if (col == S("two"))
        r = 215, g = 232, b = 137;
    else if (col == S("three"))
        r = 185, g = 206, b = 226;
    // Selection darkens the column's own colour by a tenth instead of replacing it: column "one"
    // goes from 198/255, about 0.78, to about 0.70. Alpha stays at 1.
    const double k = selected ? 0.9 : 1.0;
    *c = {r / 255.0 * k, g / 255.0 * k, b / 255.0 * k, 1.0};
}

long jdatatest_getcelleditable(JDataTest *, symbol *, void *row)
{
    if (row_number(row) != 2)
        return 1;
    // The answer for row 2 flips on each query, so asking has a side effect: the first call
    // returns 1, the second 0, the third 1. Because the flag is static, queries from different
    // boxes advance the same sequence.
    s_rowTwoEditable = !s_rowTwoEditable;
    return s_rowTwoEditable ? 1 : 0;
}

// Custom painter for column "three", reached through the message name given to
// jcolumn_setcustompaint. It draws in cell coordinates from the width and height passed in.
void jdatatest_paint3(JDataTest *, object *view, symbol *, void *, long, long, double width,
                      double height)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    jgraphics_set_source_rgba(g, 0.9, 0.9, 0.9, 1.0);
    // Inset by 5 on each side, so a cell 100 wide is filled from 5 to 95. The crossing diagonals
    // drawn afterwards reach to within 1 of the edges and therefore extend beyond the grey area.
    jgraphics_rectangle(g, 5, 5, width - 10, height - 10);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_set_line_width(g, 1);
    jgraphics_set_line_cap(g, 2);
    jgraphics_move_to(g, 1, 1);
    jgraphics_line_to(g, width - 1, height - 1);
    jgraphics_move_to(g, width - 1, 1);
    jgraphics_line_to(g, 1, height - 1);
    jgraphics_stroke(g);
}

long jdatatest_sort3(void *a, void *b)
{
    const bool less = row_number(a) < row_number(b);
    return (s_sortRecord.direction == 0 ? !less : less) ? 1 : 0;
}

// Copies the whole request instead of keeping the pointer, so the later comparisons do not depend
// on how long the caller's record lives.
void jdatatest_sortdata(JDataTest *, symbol *, t_jdv_sortrequest *request)
{
    if (request)
        s_sortRecord = *request;
}

// Receives the new state of a checkbox in column "four". The range test guards the array, since
// rows made by addrow are numbered from 5; clicks on those are dropped and they keep reading as 0.
void jdatatest_check4(JDataTest *, symbol *, void *row, long count, atom *av)
{
    const long n = row_number(row);
    if (n >= 1 && n <= kCheckRows && count >= 1 && av)
        s_checks[n] = long(atom_getlong(av));
}

// Gives rows 1 to 4 four different component kinds, equal to the row number, and later rows kind
// 0. The flags are cleared and the last output parameter is left as the caller set it.
void jdatatest_rowcomp5(JDataTest *, symbol *, void *row, long *kind, long *flags, symbol **)
{
    const long n = row_number(row);
    if (kind)
        *kind = n >= 1 && n <= kCheckRows ? n : 0;
    if (flags)
        *flags = 0;
}

// Value message of column "five". Rows 1 and 3 each have a static that jdatatest_getcellvalue
// reads back; for any other row the value is posted about but not kept. A call without atoms
// counts as the value 0.
void jdatatest_value5(JDataTest *x, symbol *, void *row, long count, atom *av)
{
    const long n = row_number(row);
    const long v = count >= 1 && av ? long(atom_getlong(av)) : 0;
    if (n == 3) {
        object_post(&x->box.b_ob, "row three value5");
        s_rowThreeValue = v;
    } else if (n == 1) {
        object_post(&x->box.b_ob, "row one value5");
        s_rowOneValue = v;
    } else {
        object_post(&x->box.b_ob, "some other value row %lx", n);
    }
}

void jdatatest_getdrawparams(JDataTest *, object *, _jboxdrawparams *p)
{
    if (!p)
        return;
    p->d_inletheight = 3;
    p->d_inletvoffset = 0;
    p->d_outletheight = 3;
    p->d_outletvoffset = 0;
    p->d_cornersize = 0;
    p->d_borderthickness = 0;
    // Zero alpha makes the border and the box fill fully transparent, leaving the data view as the
    // visible content. Fields not assigned here keep the values the caller put in them.
    p->d_bordercolor.alpha = 0;
    p->d_boxfillcolor.alpha = 0;
}

// Shows the data view in a patcher view that has just opened. The counterpart below must be given
// the same view when it goes away, so the two calls stay paired per view.
void jdatatest_newpatcherview(JDataTest *x, object *view)
{
    jdataview_patchervis(x->dataview, view, &x->box.b_ob);
}

void jdatatest_freepatcherview(JDataTest *x, object *view)
{
    jdataview_patcherinvis(x->dataview, view);
}

// Looks a column up by name and returns null for a null or unknown name, which is how the column
// messages below ignore a bad name without an error.
t_jcolumn *named(JDataTest *x, symbol *name)
{
    return name ? jdataview_getnamedcolumn(x->dataview, name) : nullptr;
}

// Arguments are positional and all optional: name, label, width, minimum width, maximum width, and
// the column to insert before. A name or label that is missing or not a symbol falls back to a
// generated one, "col 6" when five columns exist.
void jdatatest_addcolumn(JDataTest *x, symbol *, long argc, atom *argv)
{
    char def[32];
    std::snprintf(def, sizeof def, "col %ld", jdataview_getnumcolumns(x->dataview) + 1);
    symbol *name = argc > 0 && atom_gettype(argv) == A_SYM ? atom_getsym(argv) : S(def);
    symbol *label = argc > 1 && atom_gettype(argv + 1) == A_SYM ? atom_getsym(argv + 1) : S(def);
    const long width = argc > 2 ? long(atom_getlong(argv + 2)) : 100;
    const long minw = argc > 3 ? long(atom_getlong(argv + 3)) : 50;
    const long maxw = argc > 4 ? long(atom_getlong(argv + 4)) : 200;
    symbol *before = argc > 5 && atom_gettype(argv + 5) == A_SYM ? atom_getsym(argv + 5) : nullptr;
    // Column names are the key for every lookup and cell callback, so a second column with the
    // same name is refused before anything is created.
    if (jdataview_getnamedcolumn(x->dataview, name)) {
        object_error(&x->box.b_ob, "a column named %s exists", name->name);
        return;
    }
    // The column is added hidden and made visible as the last step, so it first appears with its
    // label and widths already set.
    t_jcolumn *c = jdataview_addcolumn_hidden(x->dataview, name, before);
    if (!c)
        return;
    jcolumn_setlabel(c, label);
    jcolumn_setwidth(c, width);
    jcolumn_setminwidth(c, minw);
    jcolumn_setmaxwidth(c, maxw);
    jcolumn_setvisible(c, 1);
}

// The counter goes up first because it holds the last number used. A new box has rows 1 to 4, so
// its first added row is 5.
void jdatatest_addrow(JDataTest *x)
{
    x->rowCounter++;
    jdataview_addrow(x->dataview, row_of(x->rowCounter));
}

void jdatatest_bang(JDataTest *x)
{
    object_post(&x->box.b_ob, "test");
}

// Changes the label of column "three" whatever symbol is passed. The column's name is untouched,
// so lookups and cell callbacks keep working after the header reads "oof!".
void jdatatest_colname(JDataTest *x, symbol *)
{
    if (t_jcolumn *c = named(x, S("three"))) {
        jcolumn_setlabel(c, S("oof!"));
        jcolumn_update(c, S("columnnamechanged"));
    }
}

void jdatatest_deletecolumn(JDataTest *x, symbol *name)
{
    if (t_jcolumn *c = named(x, name)) {
        // The view has to let go of the column while the pointer is still valid; the column object
        // is then freed here.
        jdataview_deletecolumn(x->dataview, c);
        object_free(c);
    }
}

// Generates one message method per column property. They share the symbol and long parameters that
// the A_SYM, A_LONG registrations in jdatatest_initclass promise, so a setter with another
// signature cannot be added through this macro.
#define JDT_COLUMN_SETTER(fn, setter)                                                        \
    void fn(JDataTest *x, symbol *name, long value)                                          \
    {                                                                                        \
        if (t_jcolumn *c = named(x, name))                                                   \
            setter(c, value);                                                                \
    }
JDT_COLUMN_SETTER(jdatatest_setcolumnvisible, jcolumn_setvisible)
JDT_COLUMN_SETTER(jdatatest_setcolumndraggable, jcolumn_setdraggable)
JDT_COLUMN_SETTER(jdatatest_setcolumnsortable, jcolumn_setsortable)
JDT_COLUMN_SETTER(jdatatest_setcolumnhideable, jcolumn_sethideable)
JDT_COLUMN_SETTER(jdatatest_setcolumnwidth, jcolumn_setwidth)
#undef JDT_COLUMN_SETTER

void jdatatest_setcolumnresizable(JDataTest *, symbol *, long) {}

// The row in the message is the same 1-based number used as the handle, so it is converted without
// an offset.
void jdatatest_editcell(JDataTest *x, symbol *name, long row)
{
    jdataview_editcell(x->dataview, name, row_of(row));
}

void jdatatest_scrollstuff(JDataTest *x)
{
    // Zeroed so that the first post prints defined numbers even if the call fills nothing in. The
    // array is reused for the vertical values.
    double v[4] = {0, 0, 0, 0};
    jdataview_gethorizscrollvalues(x->dataview, v, v + 1, v + 2, v + 3);
    object_post(&x->box.b_ob, "horiz %.2f %.2f %.2f %.2f", v[0], v[1], v[2], v[3]);
    jdataview_getvertscrollvalues(x->dataview, v, v + 1, v + 2, v + 3);
    object_post(&x->box.b_ob, "vert %.2f %.2f %.2f %.2f", v[0], v[1], v[2], v[3]);
}

void jdatatest_setscroll(JDataTest *x, double h, double v)
{
    double w[4] = {0, 0, 0, 0};
    // Reads the current values first because the setter takes two: the new position and the fourth
    // value read, which is passed back unchanged. The vertical direction does the same.
    jdataview_gethorizscrollvalues(x->dataview, w, w + 1, w + 2, w + 3);
    jdataview_sethorizscrollvalues(x->dataview, h, w[3]);
    jdataview_getvertscrollvalues(x->dataview, w, w + 1, w + 2, w + 3);
    jdataview_setvertscrollvalues(x->dataview, v, w[3]);
}

void jdatatest_key(JDataTest *x)
{
    object_post(&x->box.b_ob, "key!");
}

void jdatatest_boxmouse(JDataTest *x, const char *what, object *box)
{
    object_post(&x->box.b_ob, "%s %lx", what, long(reinterpret_cast<ptr_int>(box)));
}
void jdatatest_boxmouseenter(JDataTest *x, object *box)
{
    jdatatest_boxmouse(x, "boxmouseenter", box);
}
void jdatatest_boxmousemove(JDataTest *x, object *box)
{
    jdatatest_boxmouse(x, "boxmousemove", box);
}
void jdatatest_boxmouseleave(JDataTest *x, object *box)
{
    jdatatest_boxmouse(x, "boxmouseleave", box);
}

// Builds the box in a fixed order: data view, columns, sections with rows, then the box itself,
// its listener and its saved attributes. jbox_ready comes last, once everything a view may ask for
// exists. Returns null without a dictionary or before the class is registered.
void *jdatatest_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = dictionary_in(argc, argv);
    if (!d || !s_jdatatest)
        return nullptr;
    auto *x = reinterpret_cast<JDataTest *>(object_alloc(s_jdatatest));
    if (!x)
        return nullptr;
    x->dataview = jdataview_new();
    if (!x->dataview) {
        object_free(x);
        return nullptr;
    }
    t_jdataview *dv = x->dataview;
    jdataview_setclient(dv, &x->box.b_ob);
    jdataview_setcolumnheaderheight(dv, 40);
    jdataview_setoverridefocus(dv, 1);
    // These names are what the cell callbacks compare against; labels are display text. Column
    // four shows this, being named "four" but labelled "checked?". Renaming a column here means
    // changing the callbacks too.
    t_jcolumn *c = jdataview_addcolumn(dv, S("one"), nullptr, 1);
    jcolumn_setlabel(c, S("one"));
    c = jdataview_addcolumn(dv, S("two"), nullptr, 1);
    jcolumn_setlabel(c, S("two"));
    jcolumn_setnumeric(c, 1);
    jcolumn_setinitiallysorted(c, 1);
    c = jdataview_addcolumn(dv, S("three"), nullptr, 1);
    jcolumn_setlabel(c, S("three"));
    // Names a method by symbol. "paint3", "sort3", "check4", "rowcomp5" and "value5" must match
    // the names registered in jdatatest_initclass exactly, since nothing checks the link at
    // compile time.
    jcolumn_setcustompaint(c, S("paint3"));
    jcolumn_setcustomsort(c, S("sort3"));
    jcolumn_setsortable(c, 0);
    jcolumn_sethideable(c, 1);
    c = jdataview_addcolumn(dv, S("four"), nullptr, 1);
    jcolumn_setlabel(c, S("checked?"));
    jcolumn_setcheckbox(c, S("check4"));
    c = jdataview_addcolumn(dv, S("five"), nullptr, 1);
    jcolumn_setlabel(c, S("five"));
    jcolumn_setrowcomponentmsg(c, S("rowcomp5"));
    jcolumn_setvaluemsg(c, S("value5"), nullptr, nullptr);
    jcolumn_setdraggable(c, 0);
    // The data view's own first section stays empty and headerless (rows
    // added later go there); the fixture's rows go into two of its own.
    t_jdv_section *s1 = jdataview_newsection(dv, "section one", nullptr, nullptr, 1, 1);
    t_jdv_section *s2 = jdataview_newsection(dv, "section two", nullptr, nullptr, 1, 1);
    void *r1[2] = {row_of(1), row_of(2)};
    void *r2[2] = {row_of(3), row_of(4)};
    jdataview_addrowstosection(dv, s1, 2, r1);
    jdataview_addrowstosection(dv, s2, 2, r2);
    // Matches the four handles just added, so that addrow continues with 5 rather than reusing an
    // existing row.
    x->rowCounter = 4;
    jbox_new(&x->box, kJDataTestBoxFlags, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    x->outlet = outlet_new(x, nullptr);
    x->patcher = nullptr;
    // "#P" is bound to the patcher being loaded while its boxes are created and may be unbound
    // otherwise. The pointer is kept because the listener has to be removed from this same patcher
    // in jdatatest_free.
    if (object *p = static_cast<object *>(S("#P")->thing)) {
        x->patcher = p;
        jpatcher_addboxlistener(reinterpret_cast<_jpatcher *>(p), &x->box.b_ob);
    }
    attr_dictionary_process(&x->box.b_ob, d);
    jbox_ready(&x->box);
    return x;
}

void jdatatest_free(JDataTest *x)
{
    // Unsubscribes before the box is torn down, so the patcher is not left notifying an object
    // that no longer exists. The data view belongs to the box and is freed here as well.
    if (x->patcher)
        jpatcher_removeboxlistener(reinterpret_cast<_jpatcher *>(x->patcher), &x->box.b_ob);
    jbox_free(&x->box);
    if (x->dataview)
        object_free(x->dataview);
    x->dataview = nullptr;
}

// ====================================================================== fcb

struct Fcb {
    _jbox box;
    t_jdataview *dataview;
    void *outlet;
    long numRows;
    long numColumns;
    // Held by pointer because the struct comes from object_alloc, which runs no C++ constructors;
    // a vector stored as a direct member would never be constructed. fcb_new creates both vectors
    // and fcb_free deletes them.
    std::vector<double> *values;  // numRows x numColumns, row-major
    // One flag per cell, laid out like values, so the same index serves both and they must be
    // resized together.
    std::vector<char> *selected;
};

// Recovers the index from names of the form made by fcb_addcolumnnamed. It skips the first
// character, and %d skips the blank: "c 7" gives 7. A null, empty or non-numeric name gives -1,
// which fcb_cell then rejects.
long fcb_column_index(symbol *col)
{
    int index = -1;
    if (!col || !col->name[0] || std::sscanf(col->name + 1, "%d", &index) != 1)
        return -1;
    return index;
}

// Shared bounds check and index calculation for cells counted from 0. With 10 columns, row 2,
// column 3 becomes 23. *at is written only on success, so callers must test the result before
// using it.
bool fcb_cell(Fcb *x, long row, long column, size_t *at)
{
    if (row < 0 || row >= x->numRows || column < 0 || column >= x->numColumns)
        return false;
    *at = size_t(row * x->numColumns + column);
    return true;
}

// The zero-based index is encoded in the column name, which is how the cell callbacks find their
// column again. Edits are routed to the method registered as "setcellvalue".
void fcb_addcolumnnamed(Fcb *x, long index)
{
    char name[32];
    std::snprintf(name, sizeof name, "c %ld", index);
    t_jcolumn *c = jdataview_addcolumn(x->dataview, S(name), nullptr, 1);
    if (!c)
        return;
    jcolumn_setsortable(c, 0);
    jcolumn_sethideable(c, 0);
    jcolumn_setdraggable(c, 0);
    jcolumn_setvaluemsg(c, S("setcellvalue"), nullptr, nullptr);
}

void fcb_getcelltext(Fcb *x, symbol *col, void *row, char *text, long size)
{
    if (!text || size < 1)
        return;
    size_t at = 0;
    // Handles count from 1 and storage from 0, hence the subtraction here and in the other cell
    // callbacks. A cell outside the grid becomes an empty string, so the buffer is terminated in
    // either case.
    if (!fcb_cell(x, row_number(row) - 1, fcb_column_index(col), &at)) {
        text[0] = 0;
        return;
    }
    std::snprintf(text, size_t(size), "%.2f", (*x->values)[at]);
}

void fcb_setcellvalue(Fcb *x, symbol *col, void *row, long count, atom *av)
{
    size_t at = 0;
    // Unlike the setcell message, this accepts float atoms alone; an integer atom leaves the cell
    // as it was.
    if (count >= 1 && av && atom_gettype(av) == A_FLOAT &&
        fcb_cell(x, row_number(row) - 1, fcb_column_index(col), &at))
        (*x->values)[at] = atom_getfloat(av);
}

void fcb_getcellvalue(Fcb *, symbol *, void *, long *count, atom *av)
{
    if (count && av && *count >= 1) {
        atom_setlong(av, 0);
        *count = 1;
    } else if (count) {
        *count = 0;
    }
}

// A selected cell is plain grey and overrides the pattern. Otherwise rows alternate between light
// grey and white, and odd columns get a lower red component: row handle 1, column 1 is 0.7, 0.8,
// 0.8, and row handle 2, column 1 is 0.9, 1, 1.
void fcb_getcellcolor(Fcb *x, symbol *col, void *row, long, _jrgba *c)
{
    if (!c)
        return;
    const long r = row_number(row) - 1, k = fcb_column_index(col);
    size_t at = 0;
    if (fcb_cell(x, r, k, &at) && (*x->selected)[at]) {
        *c = {0.67, 0.67, 0.67, 1};
        return;
    }
    const bool oddRow = (r & 1) != 0;
    *c = oddRow ? _jrgba{1, 1, 1, 1} : _jrgba{0.8, 0.8, 0.8, 1};
    if (k & 1)
        c->red = oddRow ? 0.9 : 0.7;
}

// Clearing all flags before setting one keeps at most one cell selected, which the search in
// fcb_selected relies on. The index must already have passed fcb_cell.
void fcb_select_only(Fcb *x, size_t at)
{
    std::fill(x->selected->begin(), x->selected->end(), 0);
    (*x->selected)[at] = 1;
}

void *fcb_selected(Fcb *x, symbol *col, void *row)
{
    const long r = row_number(row) - 1, k = fcb_column_index(col);
    size_t at = 0;
    // Returns early when the cell is already selected, as no colour would change, and when it lies
    // outside the grid.
    if (!fcb_cell(x, r, k, &at) || (*x->selected)[at])
        return nullptr;
    // A cell selected before in another row is redrawn with this one.
    long previous = -1;
    // Has to run before fcb_select_only, which wipes the old flag. Integer division turns the flat
    // index into a row: index 37 with 10 columns is row 3.
    for (size_t i = 0; i < x->selected->size(); i++)
        if ((*x->selected)[i])
            previous = long(i) / x->numColumns;
    fcb_select_only(x, at);
    jdataview_redrawrow(x->dataview, row);
    // The old row needs its own redraw to lose the highlight; when both cells share a row, the
    // redraw above already covers it. The 1 is added to turn the storage row back into a handle.
    if (previous >= 0 && previous != r)
        jdataview_redrawrow(x->dataview, row_of(previous + 1));
    return nullptr;
}

// Reallocates both arrays at the new size and copies the overlapping area, leaving new cells at 0
// and unselected. The copy goes cell by cell because the row stride changes with the column count:
// going from 10 to 11 columns moves row 1, column 0 from index 10 to 11.
void fcb_grow(Fcb *x, long rows, long columns)
{
    auto *values = new std::vector<double>(size_t(rows * columns), 0.0);
    auto *selected = new std::vector<char>(size_t(rows * columns), 0);
    for (long i = 0; i < std::min(rows, x->numRows); i++)
        for (long j = 0; j < std::min(columns, x->numColumns); j++) {
            (*values)[size_t(i * columns + j)] = (*x->values)[size_t(i * x->numColumns + j)];
            (*selected)[size_t(i * columns + j)] = (*x->selected)[size_t(i * x->numColumns + j)];
        }
    delete x->values;
    delete x->selected;
    x->values = values;
    x->selected = selected;
    x->numRows = rows;
    x->numColumns = columns;
}

void fcb_addrow(Fcb *x)
{
    // Storage grows before the view learns of the row, so a cell query made while adding it finds
    // valid data. numRows is then the new count, which is also the 1-based handle: the first added
    // row is 11.
    fcb_grow(x, x->numRows + 1, x->numColumns);
    jdataview_addrow(x->dataview, row_of(x->numRows));
}

void fcb_addcolumn(Fcb *x)
{
    // The count before growing is the zero-based index of the new column, so a box with 10 columns
    // gets "c 10".
    const long old = x->numColumns;
    fcb_grow(x, x->numRows, x->numColumns + 1);
    fcb_addcolumnnamed(x, old);
}

void fcb_nothing_long(Fcb *, long) {}
void fcb_bang(Fcb *) {}

bool is_number(const atom *a)
{
    return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT;
}

// Rows and columns from 0; out of range, or not numbers: nothing.
void fcb_setcell(Fcb *x, symbol *, long argc, atom *argv)
{
    if (argc != 3 || atom_gettype(argv) != A_LONG || atom_gettype(argv + 1) != A_LONG ||
        !is_number(argv + 2))
        return;
    const long r = long(atom_getlong(argv)), k = long(atom_getlong(argv + 1));
    size_t at = 0;
    if (!fcb_cell(x, r, k, &at))
        return;
    (*x->values)[at] = atom_getfloat(argv + 2);
    // Message rows count from 0 and handles from 1: "setcell 2 3 7" stores 7.0 at index 23 and
    // redraws handle 3.
    jdataview_redrawrow(x->dataview, row_of(r + 1));
}

// Three items write a cell through fcb_setcell. Two integers read one: the row, column and value
// go out of the outlet and the cell becomes the selected one. On a fresh box "2 3" sends 2, 3 and
// 26.0, since the initial value is 20 + 2 * 3.
void fcb_list(Fcb *x, symbol *s, long argc, atom *argv)
{
    if (argc == 3) {
        fcb_setcell(x, s, argc, argv);
        return;
    }
    if (argc != 2 || atom_gettype(argv) != A_LONG || atom_gettype(argv + 1) != A_LONG)
        return;
    const long r = long(atom_getlong(argv)), k = long(atom_getlong(argv + 1));
    size_t at = 0;
    if (!fcb_cell(x, r, k, &at))
        return;
    atom out[3];
    atom_setlong(out, r);
    atom_setlong(out + 1, k);
    atom_setfloat(out + 2, (*x->values)[at]);
    outlet_list(x->outlet, nullptr, 3, out);
    fcb_select_only(x, at);
    jdataview_redrawrow(x->dataview, row_of(r + 1));
}

void fcb_setscroll(Fcb *x, long vertical, long horizontal)
{
    jdataview_setscrollvisible(x->dataview, vertical, horizontal);
    double v[4];
    // Makes the call for its return code: a negative result is posted as a problem, and the four
    // values read are not used.
    if (jdataview_getvertscrollvalues(x->dataview, v, v + 1, v + 2, v + 3) < 0)
        object_post(&x->box.b_ob, "scroller call problematic");
    else
        object_post(&x->box.b_ob, "scroller call succeeded");
}

void fcb_newpatcherview(Fcb *x, object *view)
{
    jdataview_patchervis(x->dataview, view, &x->box.b_ob);
}

void fcb_freepatcherview(Fcb *x, object *view)
{
    jdataview_patcherinvis(x->dataview, view);
}

void *fcb_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = dictionary_in(argc, argv);
    if (!d || !s_fcb)
        return nullptr;
    auto *x = reinterpret_cast<Fcb *>(object_alloc(s_fcb));
    if (!x)
        return nullptr;
    // The box is set up before the data view here, and the attributes are processed before it too.
    // Grid size and values are in place ahead of the view, since the cell callbacks read them as
    // soon as rows are shown.
    jbox_new(&x->box, kFcbBoxFlags, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    x->numRows = 10;
    x->numColumns = 10;
    x->values = new std::vector<double>(100);
    x->selected = new std::vector<char>(100, 0);
    // Fills the grid with 20 plus row times column, counted from 0: the first row and first column
    // are all 20.00 and the last cell is 101.00.
    for (long i = 0; i < 10; i++)
        for (long j = 0; j < 10; j++)
            (*x->values)[size_t(i * 10 + j)] = 20.0 + double(i * j);
    attr_dictionary_process(&x->box.b_ob, d);
    x->dataview = jdataview_new();
    if (x->dataview) {
        jdataview_setclient(x->dataview, &x->box.b_ob);
        jdataview_setcustomselectcolor(x->dataview, 1);
        jdataview_setborderthickness(x->dataview, 1);
        for (long j = 0; j < x->numColumns; j++)
            fcb_addcolumnnamed(x, j);
        std::vector<void *> rows;
        // Handles run from 1 to numRows, matching the subtraction in the cell callbacks. The
        // vector is a temporary; the view receives the array of handles and its length.
        for (long i = 1; i <= x->numRows; i++)
            rows.push_back(row_of(i));
        jdataview_addrows(x->dataview, long(rows.size()), rows.data());
    }
    x->outlet = outlet_new(x, nullptr);
    jbox_ready(&x->box);
    return x;
}

void fcb_free(Fcb *x)
{
    jbox_free(&x->box);
    if (x->dataview)
        object_free(x->dataview);
    x->dataview = nullptr;
    delete x->values;
    delete x->selected;
}

// Registers a method as A_CANT, meaning it is called by the program and cannot be typed as a
// message in a patch. No argument types are declared, so the function's parameters must match what
// the caller passes.
void add(kivclass *c, method m, const char *name)
{
    class_addmethod(c, m, name, A_CANT, 0);
}

// Registers the class once; later calls return 0 at the top. s_fcb is assigned after registration,
// so a failed class_new leaves it null and can be retried.
long fcb_initclass()
{
    if (s_fcb)
        return 0;
    kivclass *c = class_new("fcb", kiv::as_method(fcb_new), kiv::as_method(fcb_free), sizeof(Fcb),
                            nullptr, A_GIMME, 0);
    if (!c)
        return -1;
    // Asks for new objects to be created from a dictionary, the argument that fcb_new searches for
    // and cannot do without.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, kFcbClassFlags);
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    add(c, kiv::as_method(fcb_newpatcherview), "newpatcherview");
    add(c, kiv::as_method(fcb_freepatcherview), "freepatcherview");
    add(c, kiv::as_method(fcb_getcelltext), "getcelltext");
    add(c, kiv::as_method(fcb_setcellvalue), "setcellvalue");
    add(c, kiv::as_method(fcb_getcellvalue), "getcellvalue");
    add(c, kiv::as_method(fcb_getcellcolor), "getcellcolor");
    add(c, kiv::as_method(fcb_selected), "selected");
    class_addmethod(c, kiv::as_method(fcb_addrow), "addrow", 0);
    class_addmethod(c, kiv::as_method(fcb_addcolumn), "addcolumn", 0);
    class_addmethod(c, kiv::as_method(fcb_nothing_long), "deleterow", A_LONG, 0);
    class_addmethod(c, kiv::as_method(fcb_nothing_long), "deletecolumn", A_LONG, 0);
    class_addmethod(c, kiv::as_method(fcb_setcell), "setcell", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(fcb_list), "list", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(fcb_bang), "bang", 0);
    class_addmethod(c, kiv::as_method(fcb_setscroll), "setscroll", A_LONG, A_LONG, 0);
    class_register(S("box"), c);
    s_fcb = c;
    return 0;
}

} // namespace

extern "C" {

// The data view class is initialised first because both constructors create one. If the jdatatest
// class cannot be made, it returns -1 and fcb is not attempted; otherwise the result is that of
// fcb_initclass. A repeated call skips the classes already registered.
long jdatatest_initclass(void)
{
    jdataview_initclass();
    if (!s_jdatatest) {
        kivclass *c = class_new("jdatatest", kiv::as_method(jdatatest_new),
                                kiv::as_method(jdatatest_free), sizeof(JDataTest), nullptr,
                                A_GIMME, 0);
        if (!c)
            return -1;
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, kJDataTestClassFlags);
        class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 320. 240.");
        add(c, kiv::as_method(jdatatest_newpatcherview), "newpatcherview");
        add(c, kiv::as_method(jdatatest_freepatcherview), "freepatcherview");
        add(c, kiv::as_method(jdatatest_getcelltext), "getcelltext");
        add(c, kiv::as_method(jdatatest_getcellvalue), "getcellvalue");
        add(c, kiv::as_method(jdatatest_getcellcolor), "getcellcolor");
        add(c, kiv::as_method(jdatatest_getcelleditable), "getcelleditable");
        add(c, kiv::as_method(jdatatest_paint3), "paint3");
        add(c, kiv::as_method(jdatatest_sort3), "sort3");
        add(c, kiv::as_method(jdatatest_sortdata), "sortdata");
        add(c, kiv::as_method(jdatatest_check4), "check4");
        add(c, kiv::as_method(jdatatest_rowcomp5), "rowcomp5");
        add(c, kiv::as_method(jdatatest_value5), "value5");
        add(c, kiv::as_method(jdatatest_getdrawparams), "getdrawparams");
        add(c, kiv::as_method(jdatatest_key), "key");
        add(c, kiv::as_method(jdatatest_boxmouseenter), "boxmouseenter");
        add(c, kiv::as_method(jdatatest_boxmousemove), "boxmousemove");
        add(c, kiv::as_method(jdatatest_boxmouseleave), "boxmouseleave");
        class_addmethod(c, kiv::as_method(jdatatest_addcolumn), "addcolumn", A_GIMME, 0);
        class_addmethod(c, kiv::as_method(jdatatest_addrow), "addrow", 0);
        class_addmethod(c, kiv::as_method(jdatatest_bang), "bang", 0);
        class_addmethod(c, kiv::as_method(jdatatest_colname), "colname", A_DEFSYM, 0);
        class_addmethod(c, kiv::as_method(jdatatest_deletecolumn), "deletecolumn", A_SYM, 0);
        class_addmethod(c, kiv::as_method(jdatatest_setcolumnvisible), "setcolumnvisible", A_SYM, A_LONG, 0);
        class_addmethod(c, kiv::as_method(jdatatest_setcolumndraggable), "setcolumndraggable", A_SYM, A_LONG, 0);
        class_addmethod(c, kiv::as_method(jdatatest_setcolumnsortable), "setcolumnsortable", A_SYM, A_LONG, 0);
        class_addmethod(c, kiv::as_method(jdatatest_setcolumnhideable), "setcolumnhideable", A_SYM, A_LONG, 0);
        class_addmethod(c, kiv::as_method(jdatatest_setcolumnwidth), "setcolumnwidth", A_SYM, A_LONG, 0);
        class_addmethod(c, kiv::as_method(jdatatest_setcolumnresizable), "setcolumnresizable", A_SYM, A_LONG, 0);
        class_addmethod(c, kiv::as_method(jdatatest_editcell), "editcell", A_SYM, A_LONG, 0);
        class_addmethod(c, kiv::as_method(jdatatest_scrollstuff), "scrollstuff", 0);
        class_addmethod(c, kiv::as_method(jdatatest_setscroll), "setscroll", A_FLOAT, A_FLOAT, 0);
        class_register(S("box"), c);
        s_jdatatest = c;
    }
    return fcb_initclass();
}

// Returns the data view inside either kind of box, or null for a null object or one of another
// class. The class comparison must precede the cast, because the two structs are unrelated types.
// The box keeps ownership, so the caller must not free the result.
t_jdataview *testclient_dataview(object *box)
{
    if (!box)
        return nullptr;
    kivclass *c = object_class(box);
    if (s_jdatatest && c == s_jdatatest)
        return reinterpret_cast<JDataTest *>(box)->dataview;
    if (s_fcb && c == s_fcb)
        return reinterpret_cast<Fcb *>(box)->dataview;
    return nullptr;
}

} // extern "C"
