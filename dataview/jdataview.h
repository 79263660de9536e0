/*
 * The data view (nobox class "jdataview"): a table of rows and columns,
 * divided into sections, that a client object fills and answers for. The
 * data view holds the structure only: its sections, its columns
 * (dataview/jcolumn.h) and, per section, the rows in order
 * (dataview/indexmap.h). A row is an opaque non-null pointer-size value
 * chosen by the client and held at most once per section. Every cell text,
 * value, colour and menu is asked of the client by message when needed,
 * and every user action is reported to it by message (the client protocol
 * below).
 *
 * A data view is shown by one component per patcher view
 * (jdataview_patchervis); it tells its components every change by a
 * notification symbol, and each component forwards it with object_notify
 * from the data view, so objects attached to the data view hear each
 * notification once per component.
 *
 * Threads: everything runs on the main thread (asserted in debug builds)
 * except jdataview_redrawcell, jdataview_redrawrow and
 * jdataview_redrawcolumn, which any thread may call: off the main thread
 * they keep the row and column name and the main thread resolves them when
 * it delivers (a row deleted or a section cleared in between is then
 * skipped); the requests of one pass are delivered once each.
 *
 * Client protocol (messages sent to the client with object_method; the
 * column argument is the column's name, rows are row values; a message is
 * not sent when the client, the row or the column name is missing):
 *   "getcelltextlength" (column, row, long *length)
 *   "getcelltext" (column, row, char *buffer, long size): the client copies
 *       at most size - 1 bytes, cut on a character boundary; texts that are
 *       not valid UTF-8 are shown with replacement characters
 *   "getcellvalue" (column, row, long *count, atom *av)
 *   "getcellunitsyms" (column, row, long *count, atom **av)
 *   "getcellmenu" (column, row, long *count, atom *av, char **enabled,
 *       long *current)
 *   "getcelltooltip" (column, row, _jrect *cell, char *buffer, long size)
 *   "getcellicon" (column, row, t_jsurface **icon)
 *   "getcellcolor" (column, row, long odd, _jrgba *colour)
 *   "getrowcolor" (row, long odd, _jrgba *colour)
 *   "getcellindentlevel" (column, row) -> long
 *   "getcelldescription" (column, row, char *buffer)
 *   "getcellfiletypes" (column, row, long *count, filetype **types,
 *       char *allocated)
 *   "getcellfilterval" (column, row) -> symbol
 *   "getcelleditable" (column, row) -> long (direct)
 *   "getrowobject" (row) -> object
 *   "selected" (column, row) -> answer passed back; "selectedrow" (row);
 *   "doubleclick" (column, row); "contextualclick" (column, row)
 *   "sortdata" (column, t_jdv_sortrequest *) before a custom sort
 *   the column's custom sort message: its function compares (row a, row b)
 *   the column's custom paint message (direct): (patcher view, column, row,
 *       long selected, long index, double width, double height)
 *   the column's value message (column, row, long count, atom *av), begin-
 *       and end-change messages (column, row), row-component message
 *       (column, row, long *kind, long *flags, symbol **sym), text-colour
 *       message (column, row, _jrgba *), text-style message (column, row,
 *       long *style, long *justification), clue message (column, row,
 *       char **a, char **b, char *isclue, char *colourkind), cell-enter,
 *       -exit and -moved messages (direct: column, row, double x, double y)
 *   "getfonttarget" (long *count, atom **objects, object **view)
 *   "dragreceiver" () -> object
 */
#ifndef KIV_DATAVIEW_JDATAVIEW_H
#define KIV_DATAVIEW_JDATAVIEW_H

#include "box/jbox.h"
#include "graphics/jgraphics.h"
#include "dataview/indexmap.h"
#include "dataview/jcolumn.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jdataview t_jdataview;
typedef struct _jdv_section t_jdv_section;
struct _dictionary;

/* One cell: its row's index within its section (-1: not in the data
 * view), its column id (-1: unknown name) and its section. */
typedef struct _celldesc {
    long row;
    long column;
    t_jdv_section *section;
} t_celldesc;

/* "rowenabled" and "cellenabled" carry a cell and the enable value. */
typedef struct _celldesc_enable {
    t_celldesc cell;
    long enable;
} t_celldesc_enable;

/* The request a client's custom sort reads (given with "sortdata"): four
 * words, the direction (1 forwards, 0 backwards) in the low byte of the
 * second. */
typedef struct _jdv_sortrequest {
    t_jcolumn *column;
    char direction;
    object *client;
    t_jdataview *dataview;
} t_jdv_sortrequest;

/* Limits of row texts. */
enum {
    JDATAVIEW_TEXT_MIN = 2048,       /* the smallest buffer a sender offers */
    JDATAVIEW_TEXT_MAX = 1048576     /* longer "getcelltextlength" answers are not believed */
};

/* Registers the classes "jcolumn", "indexmap" and "jdataview" (once). */
void jdataview_initclass(void);

/* ---------------------------------------------------------- life cycle */

/* A new data view with one open section "default" whose header is hidden;
 * free it with object_free once its views are gone (components still
 * attached are detached and left inert, with a bug posted). */
t_jdataview *jdataview_new(void);
void jdataview_setclient(t_jdataview *dv, object *client);
object *jdataview_getclient(t_jdataview *dv);
/* Makes the component of the patcher view, hands it to the view for the
 * box ("setcontainedcomponent") and brings it up to date. */
void jdataview_patchervis(t_jdataview *dv, object *patcherview, object *box);
/* Forgets the view's component (the view deletes it). */
void jdataview_patcherinvis(t_jdataview *dv, object *patcherview);
/* The view's component closes the pop-ups of its cells. */
void jdataview_obscuring(t_jdataview *dv, object *patcherview);
void jdataview_setcontext(t_jdataview *dv, object *context);
object *jdataview_getcontext(t_jdataview *dv);

/* ------------------------------------------------------------ sections */

/* A new section, appended (its name from the text, "" for null). */
t_jdv_section *jdataview_newsection(t_jdataview *dv, const char *name, void *clientdata,
                                    t_jsurface *icon, char open, char headervisible);
long jdataview_numsections(t_jdataview *dv);
/* The section at the index, null outside. */
t_jdv_section *jdataview_getnthsection(t_jdataview *dv, long index);
long jdataview_section_isopen(t_jdataview *dv, t_jdv_section *section);
long jdataview_section_headervisible(t_jdataview *dv, t_jdv_section *section);
symbol *jdataview_section_getname(t_jdataview *dv, t_jdv_section *section);
t_jsurface *jdataview_section_geticon(t_jdataview *dv, t_jdv_section *section);
void *jdataview_section_getclientdata(t_jdataview *dv, t_jdv_section *section);
/* "numrowschanged" when the state changes. */
void jdataview_section_setopen(t_jdataview *dv, t_jdv_section *section, long open);
/* A new block (sysmem_freeptr) of sections + 1 bytes, byte i the open
 * flag of section i. */
void jdataview_getsectionopenness(t_jdataview *dv, char **state);
void jdataview_setsectionopenness(t_jdataview *dv, char *state);
void jdataview_setheadertextcolor(t_jdataview *dv, _jrgba *c);
void jdataview_getheadertextcolor(t_jdataview *dv, _jrgba *c);
void jdataview_getheaderbgcolor(t_jdataview *dv, _jrgba *c);
long jdataview_getheadersolidcolor(t_jdataview *dv);

/* ---------------------------------------------------------------- rows */

/* Appends to the first section / the given one; "numrowschanged" once. A
 * null row or one the section already holds is refused with an error
 * posted (the others are added). */
void jdataview_addrow(t_jdataview *dv, void *row);
void jdataview_addrows(t_jdataview *dv, long count, void **rows);
void jdataview_addrowtosection(t_jdataview *dv, t_jdv_section *section, void *row);
void jdataview_addrowstosection(t_jdataview *dv, t_jdv_section *section, long count, void **rows);
/* Removes from the first section; "numrowschanged" in any case. */
void jdataview_deleterow(t_jdataview *dv, void *row);
void jdataview_deleterows(t_jdataview *dv, long count, void **rows);
/* Empties every section and removes all but the first. */
void jdataview_clear(t_jdataview *dv);
long jdataview_getnumrows(t_jdataview *dv);
long jdataview_section_getnumrows(t_jdataview *dv, t_jdv_section *section);
/* The first section holding the row and its index there; -1 and the
 * first section for a row in none. */
long jdataview_row2id(t_jdataview *dv, void *row, t_jdv_section **section);
/* The row at the index of the section, or null. */
void *jdataview_id2row(t_jdataview *dv, t_jdv_section *section, long index);
/* Fills the cell of the named column and the row. */
void jdataview_celldesc(t_jdataview *dv, symbol *colname, void *row, t_celldesc *desc);
/* A new null-terminated array (sysmem_freeptr) of every row, section by
 * section in each section's present order; null when there is none. */
void **jdataview_getallrows(t_jdataview *dv);
/* The texts of the rows' cells, non-empty ones joined by the separator,
 * each row with text ending in "\r"; a new block (sysmem_freeptr) in
 * *text, left alone when the whole text is empty. */
void jdataview_gettextinrows(t_jdataview *dv, void **rows, char *separator, char **text);
void *jdataview_getrowobject(t_jdataview *dv, void *row);

/* ----------------------------------------------------------- selection */
/* Selection belongs to a component: without a view (or a null view) the
 * first component's. Without a component: null, 0, nothing. */
void **jdataview_getselectedrows(t_jdataview *dv);
void **jdataview_getselectedrowsforview(t_jdataview *dv, object *patcherview);
long jdataview_selectedrowcount(t_jdataview *dv);
long jdataview_selectedrowcountforview(t_jdataview *dv, object *patcherview);
void jdataview_selectallforview(t_jdataview *dv, object *patcherview);
void jdataview_selectnone(t_jdataview *dv);
void jdataview_deleteselectedrows(t_jdataview *dv);
void jdataview_deleteselectedrowsforview(t_jdataview *dv, object *patcherview);
/* "selectcell" to every component, then "selected" to the client, whose
 * answer it returns. */
void *jdataview_selectcell(t_jdataview *dv, symbol *colname, void *row);
void *jdataview_selectcellinview(t_jdataview *dv, object *patcherview, symbol *colname, void *row);
void *jdataview_selected(t_jdataview *dv, symbol *colname, void *row);
void jdataview_selectedrow(t_jdataview *dv, void *row);
void jdataview_doubleclick(t_jdataview *dv, symbol *colname, void *row);
void jdataview_contextualclick(t_jdataview *dv, symbol *colname, void *row);

/* ------------------------------------------------------------ settings */

void jdataview_setheight(t_jdataview *dv, double height);
double jdataview_getheight(t_jdataview *dv);
void jdataview_setcolumnheaderheight(t_jdataview *dv, double height);
double jdataview_getcolumnheaderheight(t_jdataview *dv);
void jdataview_setrowcolor1(t_jdataview *dv, _jrgba *c);
void jdataview_getrowcolor1(t_jdataview *dv, _jrgba *c);
void jdataview_setrowcolor2(t_jdataview *dv, _jrgba *c);
void jdataview_getrowcolor2(t_jdataview *dv, _jrgba *c);
void jdataview_setselectcolor(t_jdataview *dv, _jrgba *c);
void jdataview_getselectcolor(t_jdataview *dv, _jrgba *c);
void jdataview_setcustomselectcolor(t_jdataview *dv, long flag);
long jdataview_getcustomselectcolor(t_jdataview *dv);
void jdataview_setusegradient(t_jdataview *dv, long flag);
long jdataview_getusegradient(t_jdataview *dv);
void jdataview_setcanselectmultiple(t_jdataview *dv, long flag);
long jdataview_getcanselectmultiple(t_jdataview *dv);
void jdataview_setautosizeright(t_jdataview *dv, long flag);
long jdataview_getautosizeright(t_jdataview *dv);
void jdataview_setautosizebottom(t_jdataview *dv, long flag);
long jdataview_getautosizebottom(t_jdataview *dv);
void jdataview_setautosizerightcolumn(t_jdataview *dv, long flag);
long jdataview_getautosizerightcolumn(t_jdataview *dv);
void jdataview_setdragenabled(t_jdataview *dv, long flag);
long jdataview_getdragenabled(t_jdataview *dv);
void jdataview_setborderthickness(t_jdataview *dv, long thickness);
long jdataview_getborderthickness(t_jdataview *dv);
void jdataview_setbordercolor(t_jdataview *dv, _jrgba *c);
/* 1 with the colour when one was set; 0, c untouched, otherwise. */
long jdataview_getbordercolor(t_jdataview *dv, _jrgba *c);
void jdataview_setkeyfocusable(t_jdataview *dv, long flag);
long jdataview_getkeyfocusable(t_jdataview *dv);
void jdataview_setenabledeletekey(t_jdataview *dv, long flag);
long jdataview_getenabledeletekey(t_jdataview *dv);
void jdataview_setdrawgrid(t_jdataview *dv, long flag);
long jdataview_getdrawgrid(t_jdataview *dv);
void jdataview_setrowinset(t_jdataview *dv, long inset);
void jdataview_getrowinset(t_jdataview *dv, long *top, long *bottom);
void jdataview_setpaintcellseparator(t_jdataview *dv, long flag);
long jdataview_getpaintcellseparator(t_jdataview *dv);
void jdataview_setfontname(t_jdataview *dv, symbol *name);
symbol *jdataview_getfontname(t_jdataview *dv);
void jdataview_setfontsize(t_jdataview *dv, double size);
double jdataview_getfontsize(t_jdataview *dv);
void jdataview_setusesystemfont(t_jdataview *dv, long flag);
long jdataview_getusesystemfont(t_jdataview *dv);
void jdataview_setusecharheightfont(t_jdataview *dv, long flag);
long jdataview_getusecharheightfont(t_jdataview *dv);
void jdataview_setoverridefocus(t_jdataview *dv, long flag);
long jdataview_getoverridefocus(t_jdataview *dv);
void jdataview_setsearchcolumn(t_jdataview *dv, t_jcolumn *c);
t_jcolumn *jdataview_getsearchcolumn(t_jdataview *dv);
void jdataview_setreturnkeycolumn(t_jdataview *dv, t_jcolumn *c);
t_jcolumn *jdataview_getreturnkeycolumn(t_jdataview *dv);
void jdataview_setcolumnheadercluemsg(t_jdataview *dv, symbol *msg);
symbol *jdataview_getcolumnheadercluemsg(t_jdataview *dv);
long jdataview_getinset(t_jdataview *dv);
/* Scroll bars of every component shown when needed (non-zero) or never. */
void jdataview_setscrollvisible(t_jdataview *dv, long vertical, long horizontal);

/* ----------------------------------------------------------- scrolling */

void jdataview_showrow(t_jdataview *dv, void *row);
void jdataview_forcecellvisible(t_jdataview *dv, symbol *colname, void *row);
void jdataview_scrolltotop(t_jdataview *dv);
void jdataview_scrolltosection(t_jdataview *dv, t_jdv_section *section);
/* From the first component's bar: 0, or -1 without one. */
long jdataview_gethorizscrollvalues(t_jdataview *dv, double *min, double *max, double *start,
                                    double *size);
long jdataview_getvertscrollvalues(t_jdataview *dv, double *min, double *max, double *start,
                                   double *size);
void jdataview_sethorizscrollvalues(t_jdataview *dv, double start, double size);
void jdataview_setvertscrollvalues(t_jdataview *dv, double start, double size);

/* ------------------------------------------------------------- sorting */

/* Stores the direction in the column and sends "sortcolumn", or keeps the
 * column for the first component; an unknown name does nothing. */
void jdataview_sortcolumn(t_jdataview *dv, symbol *colname, long forwards);
void jdataview_resort(t_jdataview *dv);
/* The first component's sort column id, 0 without one. */
long jdataview_getsortcolumn(t_jdataview *dv);
/* Sorts every section's rows by the column: by the client's comparison,
 * by value (numeric columns) or by text without regard to case. Each row's
 * value or text is asked once. An unknown or unsortable column does
 * nothing; a sort started while another runs is refused (a bug posted). */
void jdataview_sort(t_jdataview *dv, symbol *colname, long forwards);

/* ----------------------------------------------------------- redrawing */

/* Any thread (see above). */
void jdataview_redrawcell(t_jdataview *dv, symbol *colname, void *row);
void jdataview_redrawrow(t_jdataview *dv, void *row);
void jdataview_redrawcolumn(t_jdataview *dv, symbol *colname);
/* "rowenabled" then "rowchanged". */
void jdataview_enablerow(t_jdataview *dv, void *row, long enable);
/* "cellenabled" then "1cellchanged"; an unknown column does nothing. */
void jdataview_enablecell(t_jdataview *dv, symbol *colname, void *row, long enable);

/* ------------------------------------------------------------- editing */

/* "editcell" 300 ms later. */
void jdataview_editcell(t_jdataview *dv, symbol *colname, void *row);
long jdataview_iscelltextselected(t_jdataview *dv, char justfocused);
void jdataview_cellcut(t_jdataview *dv);
void jdataview_cellcopy(t_jdataview *dv);
void jdataview_cellpaste(t_jdataview *dv);
/* Sets the client's char attribute "modal". */
void jdataview_entermodalstate(t_jdataview *dv, long flag);

/* ------------------------------------------------------------- columns */

/* A new column (visible unless visible is 0), before the column of the
 * insert-before name when there is one, else at the end; "columnadded" or
 * "columnadded_hidden". A name the data view already has is refused: the
 * existing column is answered and an error posted. */
t_jcolumn *jdataview_addcolumn(t_jdataview *dv, symbol *name, symbol *before, short visible);
t_jcolumn *jdataview_addcolumn_hidden(t_jdataview *dv, symbol *name, symbol *before);
/* "columndeleted", then the column leaves the data view, owned by the
 * caller from then on. */
void jdataview_deletecolumn(t_jdataview *dv, t_jcolumn *column);
t_jcolumn *jdataview_getnamedcolumn(t_jdataview *dv, symbol *name);
t_jcolumn *jdataview_id2column(t_jdataview *dv, long id);
symbol *jdataview_id2colname(t_jdataview *dv, long id);
long jdataview_colname2id(t_jdataview *dv, symbol *name);
long jdataview_colname2index(t_jdataview *dv, symbol *name);
long jdataview_getnumcolumns(t_jdataview *dv);
/* In the first component's header order when there is a component,
 * hidden columns counted; else in model order; null beyond the end. */
t_jcolumn *jdataview_getnthcolumn(t_jdataview *dv, long index);
/* A new dictionary (the caller's): per column of the first component's
 * header its width, 0 for a hidden one; empty without a component. */
void jdataview_savecolumnwidths(t_jdataview *dv, struct _dictionary **d);
/* 0 hides, any other value shows and sets the width; unknown names are
 * ignored. */
void jdataview_restorecolumnwidths(t_jdataview *dv, struct _dictionary *d);

/* -------------------------------------------------- the client protocol */

/* Each asks the client by the message of the protocol above. -1 (nothing
 * sent) without client, row or column name. */
long jdataview_getcelltext(t_jdataview *dv, symbol *colname, void *row, char *text, long maxlen);
long jdataview_getcelltextlength(t_jdataview *dv, symbol *colname, void *row, long *length);
long jdataview_getcellvalue(t_jdataview *dv, symbol *colname, void *row, long *argc, atom *argv);
long jdataview_getcellunitsyms(t_jdataview *dv, symbol *colname, void *row, long *argc,
                               atom **argv);
long jdataview_getcellmenu(t_jdataview *dv, symbol *colname, void *row, long *argc, atom *argv,
                           char **enabled, long *currentitemindex);
long jdataview_getcelltooltip(t_jdataview *dv, symbol *colname, void *row, _jrect *cellrect,
                              char *text, long maxlen);
long jdataview_getcellicon(t_jdataview *dv, symbol *colname, void *row, t_jsurface **icon);
/* 1 when the client has "getcellcolor". */
long jdataview_colorbycell(t_jdataview *dv);
void jdataview_getcellcolor(t_jdataview *dv, symbol *colname, void *row, long odd, _jrgba *c);
void jdataview_getrowcolor(t_jdataview *dv, void *row, long odd, _jrgba *c);
double jdataview_getcellindent(t_jdataview *dv, symbol *colname, void *row);
long jdataview_getcelldescription(t_jdataview *dv, symbol *colname, void *row, char *text);
long jdataview_getcellfiletypes(t_jdataview *dv, symbol *colname, void *row, long *count,
                                filetype **types, char *alloc);
symbol *jdataview_getcellfilterval(t_jdataview *dv, symbol *colname, void *row);
long jdataview_getcelleditable(t_jdataview *dv, symbol *colname, void *row);
void jdataview_getcelltextcolor(t_jdataview *dv, symbol *colname, void *row, _jrgba *c);
void jdataview_getcelltextstyle(t_jdataview *dv, symbol *colname, void *row, long *style,
                                long *align);
void jdataview_setcellvalue(t_jdataview *dv, symbol *colname, void *row, long argc, atom *argv);
long jdataview_getcellcomponent(t_jdataview *dv, symbol *colname, void *row, long *flags,
                                symbol **sym);
void jdataview_begincellchange(t_jdataview *dv, symbol *colname, void *row);
void jdataview_endcellchange(t_jdataview *dv, symbol *colname, void *row);
void jdataview_clientpaintcell(t_jdataview *dv, symbol *msg, object *pv, symbol *colname,
                               void *row, double width, double height, long selected,
                               long index);
void jdataview_cellenter(t_jdataview *dv, symbol *colname, void *row, double x, double y);
void jdataview_cellexit(t_jdataview *dv, symbol *colname, void *row, double x, double y);
void jdataview_cellmove(t_jdataview *dv, symbol *colname, void *row, double x, double y);
/* The clue message's second text, or null (the client's memory). */
void jdataview_getcellclue(t_jdataview *dv, symbol *colname, void *row, char **text);

/* ---------------------------------------------------------- type-ahead */

/* Finds the row whose search-column text best matches the text, shows it
 * in every component and selects it; the empty text ends the burst and
 * frees the cache. */
void jdataview_keynavigate(t_jdataview *dv, char *text);

/* ------------------------------------------------------- miscellaneous */

/* Gives the client's font target to the font panel, when Kiv has one. */
void jdataview_updatefontpanelforclient(t_jdataview *dv, long show);
object *jdataview_getdragreceiver(t_jdataview *dv);
/* The box's new size when it follows the canvas (auto-size right or
 * bottom): true with *width and *height set. */
char jdataview_containersize(t_jdataview *dv, object *box, double *width, double *height,
                             double maxwidth, double maxheight);
/* The standard "containersizechange" method of a box hosting a data view. */
char jdataview_containersizechange(object *box, double *width, double *height,
                                   long autosizeright, long autosizebottom, double maxwidth,
                                   double maxheight);

#ifdef __cplusplus
}
#endif

#endif
