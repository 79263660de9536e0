// The client protocol: each question the data view or its components ask
// of the client and each report of a user action, with what is used when
// the client has no answer. Clients are externals too: every answer that
// sizes or indexes something is checked.
#include <algorithm>
#include <cstring>

#include "window/clue.h"
#include "dataview/jdataview_internal.h"
#include "data/charset.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"

using kiv_dataview::model;

namespace {

// The capacity of a cell value's atoms ("getcellvalue").
constexpr long kCellValueAtoms = 16;

// Null for a null view, a view whose model is gone, or a view without a client, so one test of the
// result covers all three.
object *client_of(t_jdataview *dv)
{
    return dv && dv->m ? dv->m->client : nullptr;
}

// The common precondition of the questions about a cell. The empty symbol counts as no name;
// comparing addresses is enough because gensym gives the same symbol for the same text.
bool can_ask(t_jdataview *dv, symbol *colname, void *row)
{
    return client_of(dv) && row && colname && colname != gensym("");
}

// A null client or a null message counts as no method, so a column's unset message can be passed
// in without a test of its own.
bool has_method(object *client, symbol *s)
{
    return client && s && my_object_getmethod(client, s);
}

t_jcolumn *column(t_jdataview *dv, symbol *colname)
{
    return jdataview_getnamedcolumn(dv, colname);
}

// Does not check the client: callers do that first, through can_ask, has_method or client_of.
// Arguments travel as pointer-sized values, so integers are cast on the way in. Doubles by value
// do not fit this form, and messages that carry them are called through a typed function pointer
// instead.
void *ask(t_jdataview *dv, const char *msg, void *a1 = nullptr, void *a2 = nullptr,
          void *a3 = nullptr, void *a4 = nullptr, void *a5 = nullptr, void *a6 = nullptr)
{
    return object_method(client_of(dv), gensym(msg), a1, a2, a3, a4, a5, a6);
}

} // namespace

namespace kiv_dataview {

std::string valid_utf8(const char *text, size_t length)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    // A first guess at the size: each bad byte grows into three, so the three bytes 'a', 0xFF, 'b'
    // become five.
    out.reserve(length);
    for (size_t i = 0; i < length;) {
        const size_t len = size_t(charset_utf8_charlength(text + i, long(length - i)));
        // Length 0 marks a byte that starts no valid character. Stepping over that one byte keeps
        // the loop moving and lets a valid character right after it survive.
        if (len == 0) {
            out += kReplacement;
            i++;
        } else {
            out.append(text + i, len);
            i += len;
        }
    }
    return out;
}

// Text that already fits is returned whole. Otherwise the cut moves back from max until it no
// longer falls inside a character.
size_t utf8_cut(const char *text, size_t length, size_t max)
{
    if (length <= max)
        return length;
    size_t cut = max;
    // Bytes of the form 10xxxxxx continue a character. For "a", a two-byte character and "b" with
    // max 2, the byte at 2 is such a continuation, so the cut moves to 1 and the half character is
    // dropped.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        cut--;
    return cut;
}

// Asks for the length, makes a buffer for it and lets jdataview_getcelltext fill and repair the
// text. An empty string can mean that nothing could be asked or that the cell is empty.
std::string cell_text(t_jdataview *dv, symbol *colname, void *row)
{
    if (!can_ask(dv, colname, row))
        return {};
    long length = 0;
    long size = JDATAVIEW_TEXT_MIN;
    // A client without the length method, or one that answers out of range, gets the minimum size.
    // A believed length needs one byte more for the terminator, and the range check comes first so
    // that the addition works on a bounded number.
    if (jdataview_getcelltextlength(dv, colname, row, &length) == 0 && length >= 0 &&
        length <= JDATAVIEW_TEXT_MAX)
        size = std::max<long>(size, length + 1);
    std::string buffer(size_t(size), '\0');
    if (jdataview_getcelltext(dv, colname, row, buffer.data(), size) != 0)
        return {};
    // The buffer is larger than the text as a rule; without this the string would carry the zero
    // bytes after the terminator as content.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

} // namespace kiv_dataview

extern "C" {

// Returns -1 when the question cannot be put, and then leaves text alone. A 0 means the client was
// asked; the buffer holds terminated, valid UTF-8, possibly empty.
long jdataview_getcelltext(t_jdataview *dv, symbol *colname, void *row, char *text, long maxlen)
{
    if (!can_ask(dv, colname, row) || !text || maxlen <= 0)
        return -1;
    // A client that writes nothing leaves an empty string, and one that forgets the terminator
    // still ends on a zero.
    std::memset(text, 0, size_t(maxlen));
    ask(dv, "getcelltext", colname, row, text, reinterpret_cast<void *>(maxlen));
    // The client may have filled the whole buffer, or sent bytes that are
    // no text: what is shown ends inside the buffer on a character.
    text[maxlen - 1] = '\0';
    const size_t n = std::strlen(text);
    const std::string valid = kiv_dataview::valid_utf8(text, n);
    // Repair can lengthen the text, so it is cut again to the buffer. With maxlen 4 and the bytes
    // 'a', 0xFF, 'b', the repaired text has five bytes; the limit of 3 falls inside the
    // replacement character, the cut moves back to 1, and "a" remains.
    const size_t keep = kiv_dataview::utf8_cut(valid.c_str(), valid.size(), size_t(maxlen - 1));
    std::memcpy(text, valid.c_str(), keep);
    text[keep] = '\0';
    return 0;
}

// Unlike most questions this one fails when the client lacks the method, which lets cell_text fall
// back to its minimum size. The number is passed on as the client gave it; cell_text checks its
// range.
long jdataview_getcelltextlength(t_jdataview *dv, symbol *colname, void *row, long *length)
{
    if (!can_ask(dv, colname, row) || !length ||
        !has_method(client_of(dv), gensym("getcelltextlength")))
        return -1;
    ask(dv, "getcelltextlength", colname, row, length);
    return 0;
}

// On entry *argc is the capacity of argv. A count of 0 or less is taken to mean kCellValueAtoms,
// so argv must then have room for that many.
long jdataview_getcellvalue(t_jdataview *dv, symbol *colname, void *row, long *argc, atom *argv)
{
    if (!can_ask(dv, colname, row) || !argc || !argv)
        return -1;
    // Read before the call, because the client overwrites *argc with its own count.
    const long capacity = *argc > 0 ? *argc : kCellValueAtoms;
    ask(dv, "getcellvalue", colname, row, argc, argv);
    *argc = std::clamp(*argc, 0L, capacity);
    return 0;
}

// A return of 0 says that the question was sent, not that it was answered. Set argc and argv to
// empty values beforehand to tell the two apart.
long jdataview_getcellunitsyms(t_jdataview *dv, symbol *colname, void *row, long *argc,
                               atom **argv)
{
    if (!can_ask(dv, colname, row))
        return -1;
    ask(dv, "getcellunitsyms", colname, row, argc, argv);
    return 0;
}

// As with the unit symbols, 0 means the question was sent, so the output variables need starting
// values from the caller.
long jdataview_getcellmenu(t_jdataview *dv, symbol *colname, void *row, long *argc, atom *argv,
                           char **enabled, long *currentitemindex)
{
    if (!can_ask(dv, colname, row))
        return -1;
    ask(dv, "getcellmenu", colname, row, argc, argv, enabled, currentitemindex);
    return 0;
}

long jdataview_getcelltooltip(t_jdataview *dv, symbol *colname, void *row, _jrect *cellrect,
                              char *text, long maxlen)
{
    if (!can_ask(dv, colname, row) || !text || maxlen <= 0)
        return -1;
    std::memset(text, 0, size_t(maxlen));
    ask(dv, "getcelltooltip", colname, row, cellrect, text, reinterpret_cast<void *>(maxlen));
    // The client may have filled the buffer to the end; the last byte is given up so the text is
    // terminated.
    text[maxlen - 1] = '\0';
    return 0;
}

long jdataview_getcellicon(t_jdataview *dv, symbol *colname, void *row, t_jsurface **icon)
{
    if (!can_ask(dv, colname, row))
        return -1;
    ask(dv, "getcellicon", colname, row, icon);
    return 0;
}

// Having the "getcellcolor" method is itself the switch: there is no separate setting, and
// jdataview_getcellcolor uses the same test.
long jdataview_colorbycell(t_jdataview *dv)
{
    return has_method(client_of(dv), gensym("getcellcolor")) ? 1 : 0;
}

// The stripe colour is filled in first, so a client that leaves c untouched, or has no
// "getrowcolor", gets the alternating default.
void jdataview_getrowcolor(t_jdataview *dv, void *row, long odd, _jrgba *c)
{
    if (!dv || !c)
        return;
    *c = odd ? model(dv).rowcolor2 : model(dv).rowcolor1;
    if (row && has_method(client_of(dv), gensym("getrowcolor")))
        ask(dv, "getrowcolor", row, reinterpret_cast<void *>(odd), c);
}

void jdataview_getcellcolor(t_jdataview *dv, symbol *colname, void *row, long odd, _jrgba *c)
{
    if (!dv || !c)
        return;
    // Without a cell colour to ask for, the row's answer is used. Once the client has
    // "getcellcolor", "getrowcolor" is not asked for that cell, and the colour the client starts
    // from is the plain stripe.
    if (!jdataview_colorbycell(dv) || !can_ask(dv, colname, row)) {
        jdataview_getrowcolor(dv, row, odd, c);
        return;
    }
    *c = odd ? model(dv).rowcolor2 : model(dv).rowcolor1;
    ask(dv, "getcellcolor", colname, row, reinterpret_cast<void *>(odd), c);
}

// The indent is the client's level times the column's spacing: level 3 with a spacing of 12 gives
// 36. A spacing of 0 skips the question, since the product would be 0 anyway.
double jdataview_getcellindent(t_jdataview *dv, symbol *colname, void *row)
{
    t_jcolumn *c = column(dv, colname);
    if (!c || c->indentspacing == 0 || !can_ask(dv, colname, row))
        return 0;
    const auto level = reinterpret_cast<ptr_int>(ask(dv, "getcellindentlevel", colname, row));
    return double(level) * c->indentspacing;
}

long jdataview_getcelldescription(t_jdataview *dv, symbol *colname, void *row, char *text)
{
    if (!can_ask(dv, colname, row) || !text)
        return -1;
    // Emptied first, so a client that writes nothing leaves an empty description.
    text[0] = '\0';
    ask(dv, "getcelldescription", colname, row, text);
    return 0;
}

long jdataview_getcellfiletypes(t_jdataview *dv, symbol *colname, void *row, long *count,
                                filetype **types, char *alloc)
{
    if (!can_ask(dv, colname, row))
        return -1;
    ask(dv, "getcellfiletypes", colname, row, count, types, alloc);
    return 0;
}

// The result is not null: a cell that cannot be asked and a client that answers null both give the
// empty symbol.
symbol *jdataview_getcellfilterval(t_jdataview *dv, symbol *colname, void *row)
{
    if (!can_ask(dv, colname, row))
        return gensym("");
    auto *s = static_cast<symbol *>(ask(dv, "getcellfilterval", colname, row));
    return s ? s : gensym("");
}

// Cells are editable unless the client says otherwise, so a missing method, row or name gives 1.
long jdataview_getcelleditable(t_jdataview *dv, symbol *colname, void *row)
{
    object *client = client_of(dv);
    method m = has_method(client, gensym("getcelleditable"))
                   ? object_method_direct_getmethod(client, gensym("getcelleditable"))
                   : nullptr;
    if (!m || !row || !colname)
        return 1;
    auto *target = static_cast<object *>(
        object_method_direct_getobject(client, gensym("getcelleditable")));
    // Called directly with its real signature. The target comes from the same lookup as the
    // method, so it need not be the client itself.
    return kiv::fn_cast<long (*)(object *, symbol *, void *)>(m)(target, colname, row);
}

// The default colour is in place before the client is asked, so an unknown column or an unset
// message leaves a usable colour.
void jdataview_getcelltextcolor(t_jdataview *dv, symbol *colname, void *row, _jrgba *c)
{
    if (!c)
        return;
    *c = kiv_dataview::default_textcolor();
    t_jcolumn *col = column(dv, colname);
    if (col && row && has_method(client_of(dv), col->celltextcolormsg))
        object_method(client_of(dv), col->celltextcolormsg, colname, row, c);
}

// Style and alignment start at 0. The client writes to both, so it is asked only when the caller
// supplied both pointers.
void jdataview_getcelltextstyle(t_jdataview *dv, symbol *colname, void *row, long *style,
                                long *align)
{
    if (style)
        *style = 0;
    if (align)
        *align = 0;
    t_jcolumn *col = column(dv, colname);
    if (col && row && style && align && has_method(client_of(dv), col->celltextstylemsg))
        object_method(client_of(dv), col->celltextstylemsg, colname, row, style, align);
}

void jdataview_setcellvalue(t_jdataview *dv, symbol *colname, void *row, long argc, atom *argv)
{
    t_jcolumn *col = column(dv, colname);
    if (!client_of(dv) || !row || !col)
        return;
    // A column without a value message cannot take edits; the value is dropped with a warning on
    // the view's object.
    if (!col->valuemsg) {
        object_warn(&dv->ob, "trying to call NULL method");
        return;
    }
    object_method(client_of(dv), col->valuemsg, colname, row, reinterpret_cast<void *>(argc),
                  argv);
}

// Flags and symbol are reset before the checks, so the early returns leave 0 and the empty symbol
// behind.
long jdataview_getcellcomponent(t_jdataview *dv, symbol *colname, void *row, long *flags,
                                symbol **sym)
{
    if (flags)
        *flags = 0;
    if (sym)
        *sym = gensym("");
    t_jcolumn *col = column(dv, colname);
    if (!can_ask(dv, colname, row) || !col)
        return JCOLUMN_COMPONENT_NONE;
    // Without a message for single rows, the column's own component applies to all its rows.
    if (!col->rowcomponentmsg)
        return col->component;
    long kind = JCOLUMN_COMPONENT_NONE;
    long f = 0;
    symbol *s = gensym("");
    object_method(client_of(dv), col->rowcomponentmsg, colname, row, &kind, &f, &s);
    // The kind comes from the client and selects a component, so a value outside NONE to MENU is
    // treated as no component.
    if (kind < JCOLUMN_COMPONENT_NONE || kind > JCOLUMN_COMPONENT_MENU)
        kind = JCOLUMN_COMPONENT_NONE;
    if (flags)
        *flags = f;
    if (sym)
        *sym = s ? s : gensym("");
    return kind;
}

void jdataview_begincellchange(t_jdataview *dv, symbol *colname, void *row)
{
    t_jcolumn *col = column(dv, colname);
    if (!col)
        return;
    // Set even when the client cannot be told, so the view's state does not depend on the column
    // having a begin message. jdataview_endcellchange clears it again.
    model(dv).changeinprogress = 1;
    if (client_of(dv) && row && col->beginchangemsg)
        object_method(client_of(dv), col->beginchangemsg, colname, row);
}

void jdataview_endcellchange(t_jdataview *dv, symbol *colname, void *row)
{
    t_jcolumn *col = column(dv, colname);
    if (!col)
        return;
    // Cleared before the client hears of it, so its handler already finds the change finished.
    // While the view is being freed the flag is still cleared, but the client is not called.
    model(dv).changeinprogress = 0;
    if (!model(dv).freeing && client_of(dv) && row && col->endchangemsg)
        object_method(client_of(dv), col->endchangemsg, colname, row);
}

// The message is supplied by the caller. A client without it, or a null message, simply paints
// nothing.
void jdataview_clientpaintcell(t_jdataview *dv, symbol *msg, object *pv, symbol *colname,
                               void *row, double width, double height, long selected,
                               long index)
{
    object *client = client_of(dv);
    if (!client || !row || !colname || !has_method(client, msg))
        return;
    method m = object_method_direct_getmethod(client, msg);
    auto *target = static_cast<object *>(object_method_direct_getobject(client, msg));
    // The client's function takes selected and index before width and height, unlike this
    // function's parameters. The cast has to match that signature exactly, as the doubles are
    // passed by value.
    kiv::fn_cast<void (*)(object *, object *, symbol *, void *, long, long, double, double)>(m)(
        target, pv, colname, row, selected, index, width, height);
}

} // extern "C"

namespace {

// A column's direct cell-enter, -exit or -moved message.
void cell_pointer(t_jdataview *dv, symbol *msg, symbol *colname, void *row, double x, double y)
{
    object *client = client_of(dv);
    // A column whose enter, exit or moved message is unset ends here, since has_method refuses a
    // null message.
    if (!client || !row || !colname || !has_method(client, msg))
        return;
    method m = object_method_direct_getmethod(client, msg);
    auto *target = static_cast<object *>(object_method_direct_getobject(client, msg));
    kiv::fn_cast<void (*)(object *, symbol *, void *, double, double)>(m)(target, colname, row,
                                                                         x, y);
}

// The defaults stand for no clue, so a client that fills in part of the answer leaves the rest
// well defined. The texts are not freed here.
struct Clue {
    char *a = nullptr;
    char *b = nullptr;
    char isclue = 0;
    char colourkind = 0;
};

// True means the client was asked, not that it supplied a text, so callers still have to look at
// the pointers.
bool ask_clue(t_jdataview *dv, symbol *colname, void *row, Clue &clue)
{
    t_jcolumn *col = column(dv, colname);
    if (!col || !can_ask(dv, colname, row) || !has_method(client_of(dv), col->cellcluemsg))
        return false;
    object_method(client_of(dv), col->cellcluemsg, colname, row, &clue.a, &clue.b, &clue.isclue,
                  &clue.colourkind);
    return true;
}

} // namespace

extern "C" {

// Shows the clue first and then sends the column's enter message; the second step happens whether
// or not there was a clue.
void jdataview_cellenter(t_jdataview *dv, symbol *colname, void *row, double x, double y)
{
    Clue clue;
    if (ask_clue(dv, colname, row, clue)) {
        // A message needs both texts. With one of them missing, the answer is shown as plain text
        // even if isclue is set, and with neither nothing is written.
        if (clue.isclue && clue.a && clue.b)
            jclue_writemessage(clue.a, clue.b);
        else if (clue.a || clue.b)
            jclue_writetext(clue.colourkind, clue.a, clue.b);
    }
    t_jcolumn *col = column(dv, colname);
    if (col)
        cell_pointer(dv, col->cellentermsg, colname, row, x, y);
}

void jdataview_cellexit(t_jdataview *dv, symbol *colname, void *row, double x, double y)
{
    // Done before the column is looked up, so the clue also goes away when the column has been
    // deleted under the pointer.
    jclue_clear();
    t_jcolumn *col = column(dv, colname);
    if (col)
        cell_pointer(dv, col->cellexitmsg, colname, row, x, y);
}

void jdataview_cellmove(t_jdataview *dv, symbol *colname, void *row, double x, double y)
{
    t_jcolumn *col = column(dv, colname);
    if (col)
        cell_pointer(dv, col->cellmovedmsg, colname, row, x, y);
}

// Gives the second of the clue's texts. When the client cannot be asked, *text keeps the caller's
// value; when it is asked but sets no text, *text becomes null.
void jdataview_getcellclue(t_jdataview *dv, symbol *colname, void *row, char **text)
{
    Clue clue;
    if (text && ask_clue(dv, colname, row, clue))
        *text = clue.b;
}

// Column name and row go to the client as they are, null included, because the check here is for
// the method and not for a cell.
void *jdataview_selected(t_jdataview *dv, symbol *colname, void *row)
{
    if (!has_method(client_of(dv), gensym("selected")))
        return nullptr;
    return ask(dv, "selected", colname, row);
}

void jdataview_selectedrow(t_jdataview *dv, void *row)
{
    if (!dv || !has_method(client_of(dv), gensym("selectedrow")))
        return;
    // A row the view does not know has a negative index and is not reported.
    if (kiv_dataview::row_index(dv, row, nullptr) >= 0)
        ask(dv, "selectedrow", row);
}

void jdataview_doubleclick(t_jdataview *dv, symbol *colname, void *row)
{
    if (has_method(client_of(dv), gensym("doubleclick")))
        ask(dv, "doubleclick", colname, row);
}

void jdataview_contextualclick(t_jdataview *dv, symbol *colname, void *row)
{
    if (has_method(client_of(dv), gensym("contextualclick")))
        ask(dv, "contextualclick", colname, row);
}

// Without a client, or without any objects in its answer, there is nothing to give back.
void jdataview_updatefontpanelforclient(t_jdataview *dv, long show)
{
    if (!client_of(dv))
        return;
    long count = 0;
    atom *objects = nullptr;
    object *view = nullptr;
    ask(dv, "getfonttarget", &count, &objects, &view);
    if (!count || !objects)
        return;
    // Kiv has no font panel yet: the target is asked and given back.
    (void)show;
    // The client hands over the array with its answer, so it is released here.
    sysmem_freeptr(objects);
}

object *jdataview_getdragreceiver(t_jdataview *dv)
{
    if (!client_of(dv))
        return nullptr;
    return static_cast<object *>(ask(dv, "dragreceiver"));
}

// Returns 0 when neither direction sizes itself. Otherwise the box's own handler decides if it has
// one, and its answer is returned. Without a handler the maximum is used: with autosizeright alone
// and maxwidth 400, the width becomes 400 and the height stays as it was.
char jdataview_containersize(t_jdataview *dv, object *box, double *width, double *height,
                             double maxwidth, double maxheight)
{
    if (!dv)
        return 0;
    const auto &m = model(dv);
    if (!m.autosizeright && !m.autosizebottom)
        return 0;
    if (box && has_method(box, gensym("containersizechange"))) {
        method fn = object_method_direct_getmethod(box, gensym("containersizechange"));
        return kiv::fn_cast<char (*)(object *, double *, double *, long, long, double, double)>(
            fn)(box, width, height, m.autosizeright, m.autosizebottom, maxwidth, maxheight);
    }
    if (m.autosizeright && width)
        *width = maxwidth;
    if (m.autosizebottom && height)
        *height = maxheight;
    return 1;
}

// The maximum is measured in the box's surroundings, so the box's position is subtracted: at x 30
// with maxwidth 400 the width becomes 370. Returns 0 when the box is null or has no rectangle to
// read.
char jdataview_containersizechange(object *box, double *width, double *height,
                                   long autosizeright, long autosizebottom, double maxwidth,
                                   double maxheight)
{
    _jrect r{};
    if (!box || jbox_get_patching_rect(box, &r) != 0)
        return 0;
    // Starts from the present size, so a direction that does not size itself keeps its value when
    // both are written back.
    double size[2] = {r.width, r.height};
    if (autosizeright) {
        size[0] = maxwidth - r.x;
        if (width)
            *width = size[0];
    }
    if (autosizebottom) {
        size[1] = maxheight - r.y;
        if (height)
            *height = size[1];
    }
    jbox_set_patching_size(box, size);
    return 1;
}

} // extern "C"
