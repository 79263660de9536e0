// The inspector box's answers for each cell of its data view, and how an
// edit in a Value cell becomes one undoable change of the objects.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kiv.h"
#include "app/interface.h"
#include "box/box.h"
#include "dataview/jinspector_internal.h"
#include "files/filekind.h"
#include "files/translation.h"
#include "kernel/attr.h"
#include "kernel/attrquery.h"
#include "kernel/attrstate.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"

using namespace kiv_inspector;

namespace {

// Relative luminance of a colour as seen on a white window (alpha mixes it
// with white), for the contrast rule below.
double luminance(const _jrgba &c)
{
    // Alpha mixes each channel with white before the curve is applied: a black channel at alpha
    // 0.5 becomes 0 * 0.5 + 0.5 = 0.5. That lies above the linear toe of the curve, so it gives
    // ((0.5 + 0.055) / 1.055)^2.4, about 0.214.
    auto lin = [&](double v) {
        v = std::clamp(v * c.alpha + (1 - c.alpha), 0.0, 1.0);
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so black gives 0, white gives 1 and the result stays in that
    // range.
    return 0.2126 * lin(c.red) + 0.7152 * lin(c.green) + 0.0722 * lin(c.blue);
}

} // namespace

namespace kiv_inspector {

double contrast_ratio(const _jrgba &a, const _jrgba &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Returns the text colour, made opaque, shifted just far enough to reach the wanted contrast on
// both row colours. A colour that already reaches it keeps its red, green and blue. If even pure
// black or white falls short, that extreme is returned, so the ratio is a goal and not a
// guarantee.
_jrgba readable_text(Inspector *x, _jrgba text, double ratio)
{
    const _jrgba rows[2] = {{x->brgba[0], x->brgba[1], x->brgba[2], x->brgba[3]},
                            {x->frgba[0], x->frgba[1], x->frgba[2], x->frgba[3]}};
    // Rows may be painted in either colour, so the weaker of the two contrasts decides.
    auto worst = [&](const _jrgba &t) {
        return std::min(contrast_ratio(t, rows[0]), contrast_ratio(t, rows[1]));
    };
    // Towards black on light rows, towards white on dark ones, in small
    // steps so that a colour keeps as much of its hue as it can.
    const bool light = luminance(rows[0]) + luminance(rows[1]) > 2 * 0.18;
    const double goal = light ? 0.0 : 1.0;
    _jrgba t = text;
    t.alpha = 1;
    // Each step is computed from the original colour and not from the previous step, so rounding
    // does not build up and step 20 lands exactly on the goal. On light rows a channel of 0.9 is
    // at 0.9 - 0.9 * 0.5 = 0.45 after step 10.
    for (int step = 1; step <= 20 && worst(t) < ratio; step++) {
        const double f = step / 20.0;
        t.red = text.red + (goal - text.red) * f;
        t.green = text.green + (goal - text.green) * f;
        t.blue = text.blue + (goal - text.blue) * f;
    }
    return t;
}

} // namespace kiv_inspector

namespace {

// Cell components of the data view (kinds) and their option bits.
enum CellKind { kPlain = 0, kCheck = 1, kText = 2, kColour = 4, kMenu = 5 };
// A bit has to be read together with the cell kind, since 16 serves twice: value_component sets
// kChoose only on text cells and kNoFontPanel only on menu cells.
enum CellOption : long {
    kOneSymbol = 1,
    kFontMenu = 2,
    kSideButton = 8,
    kChoose = 16,
    kNoFontPanel = 16,
    kClearItem = 32,
    kEditWindow = 64,
    kUnitMenu = 128,
    kDragFloat = 256,
    kDragInt = 512,
    kNoDoubleClickEdit = 1024,
    kStepArrows = 2048,
    kDisabled = 4096,
    kFilterChars = 8192,
    kStringObject = 16384,
    kPitch = 32768,
    kSetClear = 65536
};

// The editor a row stands for, only when it is one of this box's.
AttrEditor *row_editor(Inspector *x, void *row)
{
    // The row arrives as a bare pointer from the data view. It is compared with the editors of
    // this box and not dereferenced, so a row that no longer belongs to the box yields null.
    // Handlers that use a row's editor go through here and must cope with null.
    if (!x->editors || !row)
        return nullptr;
    for (auto &kv : *x->editors)
        if (kv.second == row)
            return kv.second;
    return nullptr;
}

// Cuts on a character boundary: never inside a UTF-8 sequence.
void copy_cut(const std::string &text, char *buf, long size)
{
    // One byte of size is kept for the terminator. With no buffer or no room even for that byte,
    // nothing is written.
    if (!buf || size < 1)
        return;
    size_t n = std::min(text.size(), size_t(size - 1));
    // Steps back while the first byte left out is a UTF-8 continuation byte. A two-byte character
    // cut for size 2 starts at n = 1, finds its second byte there and goes back to 0, leaving an
    // empty text. A text that fits whole has n equal to its size and skips the loop.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80)
        n--;
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
}

// The text comes from the row's first object alone, also when several objects are inspected. A
// frozen of 0 asks for the current value and 1 for the frozen one; a failed query gives an empty
// string.
std::string value_text(AttrEditor *e, long frozen)
{
    long size = 0;
    char *t = nullptr;
    std::string out;
    if (object_attr_gettext_frozen(first_object(e), e->name, frozen, &size, &t) == 0 && t)
        out = t;
    // The buffer is released whatever the query returned, since it may have been filled even when
    // the result is not 0.
    if (t)
        sysmem_freeptr(t);
    return out;
}

// The label, or the attribute's own name if it has no label, followed by the frozen value in
// braces. A label "Size" with the frozen value 12 reads "Size {12}".
std::string name_text(AttrEditor *e)
{
    object *first = first_object(e);
    symbol *label = object_attr_getlabel(first, e->name);
    std::string text = label ? label->name : e->name->name;
    if (objectlist_attr_anyfrozen(e->objects, e->name)) {
        // The first object that has the attribute frozen names the frozen value.
        for (long i = 0; i < objectlist_count(e->objects); i++) {
            object *o = objectlist_getnth(e->objects, i);
            // Objects without a frozen value are passed over, as the first object of the row need
            // not be the frozen one.
            if (!object_attr_frozen(o, e->name))
                continue;
            long size = 0;
            char *t = nullptr;
            object_attr_gettext_frozen(o, e->name, 1, &size, &t);
            if (t && t[0])
                text += std::string(" {") + t + "}";
            if (t)
                sysmem_freeptr(t);
            // Stops at the first frozen object even if its text was empty, so at most one value is
            // appended.
            break;
        }
    }
    return text;
}

std::string cell_text(AttrEditor *e, symbol *col)
{
    if (col == S("name"))
        return name_text(e);
    if (col == S("value"))
        return value_text(e, 0);
    // Attributes whose name starts with an underscore keep their row, but the name column shows a
    // translated placeholder for them.
    if (col == S("attrname"))
        return e->name->name[0] == '_' ? str_tr("(hidden)") : e->name->name;
    return {};
}

void inspector_getcelltext(Inspector *x, symbol *col, void *row, char *buf, long size)
{
    if (AttrEditor *e = row_editor(x, row))
        copy_cut(cell_text(e, col), buf, size);
    else if (buf && size > 0)
        buf[0] = 0;
}

// Counts bytes without the terminator, from the same cell_text that inspector_getcelltext copies.
// A buffer needs one byte more than this to hold the text uncut.
void inspector_getcelltextlength(Inspector *x, symbol *col, void *row, long *length)
{
    if (!length)
        return;
    AttrEditor *e = row_editor(x, row);
    *length = e ? long(cell_text(e, col).size()) : 0;
}

bool is_fill(AttrEditor *e)
{
    return object_attr_attr_get(first_object(e), e->name, S("fill")) != nullptr;
}

void inspector_getcellvalue(Inspector *x, symbol *col, void *row, long *count, atom *av)
{
    if (!count)
        return;
    // count works both ways: on entry it is the room in av, on return the number of atoms written.
    // It is set to 0 early so that each early return below reports an empty cell.
    const long capacity = *count;
    *count = 0;
    AttrEditor *e = row_editor(x, row);
    if (!e || !av || capacity < 1)
        return;
    object *first = first_object(e);
    if (col == S("name")) {
        atom_setsym(av, object_attr_getlabel(first, e->name));
        *count = 1;
    } else if (col == S("attrname")) {
        atom_setsym(av, e->name);
        *count = 1;
    } else if (col == S("value")) {
        Values v;
        object_attr_getvalueof(first, e->name, &v.ac, &v.av);
        long n = std::min(v.ac, capacity);
        // A colour cell takes four components. An attribute with a "fill" attribute of its own may
        // carry more than a plain colour, so its values are passed on up to the caller's capacity.
        if (object_attr_geteditortype(first, e->name) == S("rgba") && !is_fill(e))
            n = std::min(n, 4L);
        for (long i = 0; i < n; i++)
            av[i] = v.av[i];
        *count = n;
    }
}

// Fills three answers for a Value cell: the menu items, an optional array of enabled flags and the
// index of the current item. They are preset to none, null and -1, so a caller can read them after
// any early return.
void inspector_getcellmenu(Inspector *x, symbol *col, void *row, long *count, atom *av,
                           char **enabled, long *current)
{
    const long capacity = count ? *count : 0;
    if (count)
        *count = 0;
    if (enabled)
        *enabled = nullptr;
    if (current)
        *current = -1;
    AttrEditor *e = row_editor(x, row);
    if (!e || col != S("value") || !count || !av)
        return;
    object *first = first_object(e);
    Values items;
    // The items come from the first object's "enumvals", while the enabled flags below take all
    // objects of the row into account.
    object_attr_attr_getvalueof(first, e->name, S("enumvals"), &items.ac, &items.av);
    const long n = std::min(items.ac, capacity);
    for (long i = 0; i < n; i++)
        av[i] = items.av[i];
    *count = n;
    Values on;
    objectlist_attr_getenumenabled(e->objects, e->name, &on.ac, &on.av);
    if (enabled && on.ac > 0 && n > 0) {
        *enabled = static_cast<char *>(sysmem_newptrclear(n));
        for (long i = 0; *enabled && i < n; i++)
            (*enabled)[i] = char(i < on.ac ? atom_getlong(on.av + i) : 1);
    }
    if (!current)
        return;
    Values now;
    object_attr_getvalueof(first, e->name, &now.ac, &now.av);
    if (now.ac < 1)
        return;
    symbol *type = object_attr_geteditortype(first, e->name);
    // These types store the item itself, so its position has to be searched for and stays -1 when
    // the value is not in the menu. With "enumindex" the stored value already is the position.
    if (type == S("enum") || type == S("fontsize")) {
        for (long i = 0; i < n; i++)
            if (atom_equal(av + i, now.av) ||
                (atom_gettype(av + i) == A_SYM && atom_gettype(now.av) == A_SYM &&
                 atom_getsym(av + i) == atom_getsym(now.av))) {
                *current = i;
                break;
            }
    } else if (type == S("enumindex")) {
        *current = long(atom_getlong(now.av));
    }
}

void inspector_getcellunits(Inspector *x, symbol *col, void *row, char *buf, long size)
{
    // The buffer is emptied first, so a row whose object has no "getunitstext" method shows no
    // units.
    if (buf && size > 0)
        buf[0] = 0;
    AttrEditor *e = row_editor(x, row);
    object *first = e ? first_object(e) : nullptr;
    if (col == S("value") && first && object_getmethod(first, S("getunitstext")))
        object_method(first, S("getunitstext"), e->name, buf, reinterpret_cast<void *>(size));
}

// The new unit goes to all objects of the row, whereas the unit queries ask only the first.
void inspector_setcellunits(Inspector *x, symbol *col, void *row, symbol *units)
{
    if (AttrEditor *e = row_editor(x, row); e && col == S("value"))
        objectlist_attr_setunits(e->objects, e->name, units);
}

void inspector_getcellunitsyms(Inspector *x, symbol *col, void *row, long *count, atom **av)
{
    if (!count || !av)
        return;
    *count = 0;
    *av = nullptr;
    if (AttrEditor *e = row_editor(x, row); e && col == S("value"))
        object_attr_attr_getvalueof(first_object(e), e->name, S("units"), count, av);
}

// The file types a file-choosing cell offers; *folder 1 makes it choose a
// folder or a file of those types.
void inspector_getcellfiletypes(Inspector *x, symbol *, void *row, long *count, filetype **types,
                                char *folder)
{
    if (!count || !types || !folder)
        return;
    *count = 0;
    *types = nullptr;
    *folder = 0;
    AttrEditor *e = row_editor(x, row);
    // value_component records editortype when it meets a file or patcher type, so the cell's
    // component has to be worked out before its file types are asked for.
    if (!e || !e->editortype || !e->editortype->name[0])
        return;
    object *first = first_object(e);
    if (e->editortype == S("file")) {
        Values msg;
        object_attr_attr_getvalueof(first, e->name, S("filetypemessage"), &msg.ac, &msg.av);
        // The object may name one of its own methods in "filetypemessage" to supply the list. The
        // method is looked up before the call; without one the answer stays at no types and no
        // folder.
        if (msg.ac > 0 && atom_gettype(msg.av) == A_SYM && object_getmethod(first, atom_getsym(msg.av)))
            object_method(first, atom_getsym(msg.av), count, types, folder);
        return;
    }
    if (e->editortype == S("filefolder")) {
        *types = static_cast<filetype *>(sysmem_newptr(sizeof(filetype)));
        if (*types) {
            **types = filetype('f') << 24 | filetype('o') << 16 | filetype('l') << 8 | filetype('d');
            *count = 1;
        }
        *folder = 1;
        return;
    }
    long set = 0;
    // Any other recorded type is looked up as a file kind. The outputs are cleared again on
    // failure because the lookup was given the caller's pointers.
    if (filekind_getfiletypes(e->editortype, count, types, &set) != 0) {
        *count = 0;
        *types = nullptr;
        return;
    }
    *folder = 1;
}

void inspector_getcelldescription(Inspector *x, symbol *, void *row, char *buf)
{
    if (!buf)
        return;
    AttrEditor *e = row_editor(x, row);
    symbol *label = e ? object_attr_getlabel(first_object(e), e->name) : nullptr;
    // The data view offers at least JDATAVIEW_TEXT_MIN bytes here.
    copy_cut(label ? label->name : "", buf, 256);
}

void inspector_getcellcolor(Inspector *x, symbol *, void *, long alternate, _jrgba *c)
{
    if (!c)
        return;
    // These are the same two colours that readable_text tests against, so text colours stay
    // legible only while both functions use the same pair.
    const double *v = alternate ? x->frgba : x->brgba;
    *c = {v[0], v[1], v[2], v[3]};
}

symbol *inspector_getcellfilterval(Inspector *x, symbol *, void *row)
{
    AttrEditor *e = row_editor(x, row);
    if (!e)
        return nullptr;
    Values v;
    object_attr_attr_getvalueof(first_object(e), e->name, S("filterval"), &v.ac, &v.av);
    return v.ac > 0 && atom_gettype(v.av) == A_SYM ? atom_getsym(v.av) : nullptr;
}

long inspector_getcellindentlevel(Inspector *x, symbol *col, void *)
{
    // The indentation sits on the attribute name column while that is visible, and moves to the
    // label column when it is hidden or absent.
    if (col == S("attrname"))
        return 1;
    if (col == S("name")) {
        t_jcolumn *c = x->dv ? jdataview_getnamedcolumn(x->dv, S("attrname")) : nullptr;
        return !c || !jcolumn_getvisible(c) ? 1 : 0;
    }
    return 0;
}

object *inspector_getrowobject(Inspector *x, void *row)
{
    AttrEditor *e = row_editor(x, row);
    return e ? &e->ob : nullptr;
}

void inspector_selected(Inspector *x, symbol *, void *row)
{
    object_notify(&x->box.b_ob, S("selectedrow"), row);
}

void inspector_doubleclick(Inspector *x, symbol *col, void *row)
{
    // A double click on the label opens the editor of the Value cell in the same row.
    if (row_editor(x, row) && col == S("name") && x->dv)
        jdataview_editcell(x->dv, S("value"), row);
}

bool is_instanceattr(Inspector *x, AttrEditor *e)
{
    // Asks the first inspectee and not the row's first object. The attribute must be found there
    // before its "instanceattr" mark is read.
    object *first = objectlist_getfirst(x->inspectees);
    return first && object_attr_get(first, e->name) &&
           object_attr_attr_getlong(first, e->name, S("instanceattr")) != 0;
}

void inspector_name_rowcomponent(Inspector *x, symbol *, void *row, long *kind, long *options,
                                 symbol **name)
{
    AttrEditor *e = row_editor(x, row);
    if (kind)
        *kind = e && is_instanceattr(x, e) ? kText : kPlain;
    if (options)
        *options = e && is_instanceattr(x, e) ? long(kOneSymbol) : 0L;
    if (name)
        *name = e ? e->name : nullptr;
}

void inspector_name_textcolor(Inspector *x, symbol *, void *row, _jrgba *c)
{
    AttrEditor *e = row_editor(x, row);
    if (!c || !e)
        return;
    // The greys are made for dark rows; readable_text darkens them on the
    // light rows of Kiv's own colour table.
    if (object_attr_getdisabled(first_object(e), e->name)) {
        *c = readable_text(x, {0.6, 0.6, 0.6, 1}, kDisabledTextContrast);
    } else if (objectlist_attr_anyfrozen(e->objects, e->name)) {
        _jrgba on = {0.4, 0.7, 0.9, 1};
        jcolor_getcolor(S("iceice"), &on, nullptr);
        *c = readable_text(x, on, kTextContrast);
    } else {
        *c = readable_text(x, {0.9, 0.9, 0.9, 1}, kValueContrast);
    }
}

void inspector_name_textstyle(Inspector *x, symbol *, void *row, long *style, long *)
{
    AttrEditor *e = row_editor(x, row);
    if (!style || !e || !x->showsaveable)
        return;
    object *first = first_object(e);
    // Marks a row whose value would not be kept: not saveable on all objects, frozen on none and
    // not a parameter of the first. In all other cases the caller's style is left as it was.
    if (!objectlist_attr_allsaveable(e->objects, e->name) &&
        !objectlist_attr_anyfrozen(e->objects, e->name) && !object_attr_isparam(first, e->name))
        *style = 2;
}

// The Value cell's component, by the rules the rows' editor types follow;
// "fileclear" is tested before "file".
void value_component(AttrEditor *e, bool instance, long *kind, long *options)
{
    object *first = first_object(e);
    long k = kPlain, o = 0;
    // An attribute the user cannot set stays plain, except on an instance attribute, whose cell is
    // still a text cell. Its editor type is then not looked at.
    if (!object_attr_usercanset(first, e->name)) {
        k = instance ? kText : kPlain;
    } else {
        symbol *type = object_attr_geteditortype(first, e->name);
        const char *t = type ? type->name : "";
        // A marker counts only if it exists and is not zero, so an explicit 0 on the attribute
        // switches the option off.
        auto marked = [&](const char *which) {
            return object_attr_attr_get(first, e->name, S(which)) &&
                   object_attr_attr_getlong(first, e->name, S(which)) != 0;
        };
        if (!std::strcmp(t, "rgba")) {
            k = kColour;
        } else if (!std::strcmp(t, "onoff")) {
            k = kCheck;
        } else if (!std::strcmp(t, "enum")) {
            k = kMenu, o = kSideButton;
        } else if (!std::strcmp(t, "enumindex")) {
            k = kMenu, o = kSideButton | 1;
        } else if (!std::strcmp(t, "font")) {
            k = kMenu, o = kSideButton | kFontMenu;
            if (marked("nofontpanel"))
                o |= kNoFontPanel;
            if (marked("clearitem"))
                o |= kClearItem;
        } else if (!std::strcmp(t, "fontsize")) {
            k = kText, o = kStepArrows;
        } else if (!std::strcmp(t, "text_onesymbol")) {
            // Exact names are tested before the substring tests where they matter, and "fileclear"
            // must come before "file" because it contains it. "filefolder" and other types
            // containing "file" or "patcher" take the second substring branch.
            k = kText, o = kOneSymbol;
        } else if (std::strstr(t, "fileclear")) {
            k = kText, o = kOneSymbol | kSideButton | kSetClear;
            // Besides computing the component, this stores the type on the editor, where
            // inspector_getcellfiletypes picks it up later.
            e->editortype = type;
        } else if (std::strstr(t, "file") || std::strstr(t, "patcher")) {
            k = kText, o = kOneSymbol | kSideButton | kChoose;
            e->editortype = type;
        } else if (!std::strcmp(t, "text_large")) {
            k = kText, o = kSideButton | kEditWindow;
        } else if (!std::strcmp(t, "text_large_stringobject")) {
            k = kText, o = kSideButton | kEditWindow | kNoDoubleClickEdit | kStringObject;
        } else if (!std::strcmp(t, "time")) {
            k = kText, o = kUnitMenu;
        } else if (!std::strcmp(t, "filtertext")) {
            k = kText, o = kFilterChars;
        } else if (!std::strcmp(t, "pitch")) {
            k = kText, o = kPitch;
        } else if (!std::strcmp(t, "style")) {
            k = kMenu, o = kSideButton | kEditWindow;
        } else {
            k = kText;
            const long numeric = object_attr_numeric(first, e->name);
            // Unknown types fall back to text. A numeric result of 1 adds dragging in whole
            // numbers, 2 dragging in fractions, anything else no dragging.
            o = numeric == 1 ? long(kDragInt) : numeric == 2 ? long(kDragFloat) : 0L;
        }
    }
    // Added after the type's own options, so a disabled cell keeps its kind and only gains the
    // bit.
    if (object_attr_getdisabled(first, e->name))
        o |= kDisabled;
    if (kind)
        *kind = k;
    if (options)
        *options = o;
}

void inspector_value_rowcomponent(Inspector *x, symbol *, void *row, long *kind, long *options,
                                  symbol **name)
{
    AttrEditor *e = row_editor(x, row);
    if (!e) {
        if (kind)
            *kind = kPlain;
        if (options)
            *options = 0;
        return;
    }
    value_component(e, is_instanceattr(x, e), kind, options);
    if (name)
        *name = e->name;
}

// A drag or a typed edit sends beginchange, any number of setvalue calls and then endchange. The
// transaction opened here stays open in between, which makes the whole gesture one undo step.
void inspector_value_beginchange(Inspector *x, symbol *, void *row)
{
    if (AttrEditor *e = row_editor(x, row))
        begin_change(x, e);
}

void inspector_value_setvalue(Inspector *x, symbol *, void *row, long ac, atom *av)
{
    if (AttrEditor *e = row_editor(x, row))
        set_value(x, e, ac, av);
}

void inspector_value_endchange(Inspector *x, symbol *, void *)
{
    end_change(x);
}

void inspector_columnheaderclue(Inspector *, symbol *col, symbol **cls, symbol **name, long *flag)
{
    if (cls)
        *cls = S("inspector");
    if (name)
        *name = col == S("attrname") ? S("attrnameheader")
                : col == S("name")   ? S("nameheader")
                                     : S("valueheader");
    if (flag)
        *flag = 1;
}

// The text of a clue belongs to the caller: texts made with sysmem.
char *dup(const char *s)
{
    const size_t n = std::strlen(s);
    char *t = static_cast<char *>(sysmem_newptr(long(n + 1)));
    if (t)
        std::memcpy(t, s, n + 1);
    return t;
}

void inspector_cell_clue(Inspector *x, symbol *col, void *row, char **title, char **text,
                         char *isclue, char *colourkind)
{
    if (isclue)
        *isclue = 0;
    if (colourkind)
        *colourkind = 0;
    AttrEditor *e = row_editor(x, row);
    if (!e || col == S("tool") || !title || !text)
        return;
    symbol *label = object_attr_getlabel(first_object(e), e->name);
    // No reference service answers here: the row's own description, if
    // any, else the default text; with the box's look-up the clue window
    // finds the text by class and name instead.
    Values desc;
    object_attr_attr_getvalueof(first_object(e), e->name, S("description"), &desc.ac, &desc.av);
    const bool described = desc.ac > 0 && atom_gettype(desc.av) == A_SYM;
    // Without a description, a box with cluelookupattr set hands out a class name and the
    // attribute name as keys and sets isclue to 1. Otherwise title and text are ready to display
    // and isclue stays 0.
    if (!described && x->cluelookupattr) {
        *title = dup(x->clueclass ? x->clueclass->name : "inspector");
        *text = dup(e->name->name);
        if (isclue)
            *isclue = 1;
        return;
    }
    *title = dup(label ? label->name : e->name->name);
    *text = dup(described ? atom_getsym(desc.av)->name
                          : str_tr("No reference description available"));
}

void inspector_sortdata(Inspector *x, symbol *, t_jdv_sortrequest *request)
{
    if (request)
        x->sortforwards = request->direction;
}

long order_of(AttrEditor *e)
{
    object *o = first_object(e);
    // An explicit order of 0 and a missing one both give 0, so both sort among the unordered rows.
    if (!o || !object_attr_attr_get(o, e->name, S("order")))
        return 0;
    return long(object_attr_attr_getlong(o, e->name, S("order")));
}

int label_compare(AttrEditor *a, AttrEditor *b)
{
    symbol *la = object_attr_getlabel(first_object(a), a->name);
    symbol *lb = object_attr_getlabel(first_object(b), b->name);
    return std::strcmp(la ? la->name : "", lb ? lb->name : "");
}

// True when row a comes before row b in ascending order: positive orders
// first (smaller first), then the unordered rows by label, then negative
// orders nearest to zero first.
bool ascending_before(AttrEditor *a, AttrEditor *b)
{
    // Orders 2, none, -5, 1 and -1 come out as 1, 2, none, -1, -5. Labels decide only between two
    // unordered rows or two equal orders, and rows that tie there as well are before each other in
    // neither direction.
    const long A = order_of(a), B = order_of(b);
    if (!A && !B)
        return label_compare(a, b) < 0;
    if (!A)
        return B < 0;
    if (!B)
        return A > 0;
    if ((A > 0) != (B > 0))
        return A > 0;
    if (A == B)
        return label_compare(a, b) < 0;
    return A > 0 ? A < B : A > B;
}

} // namespace

namespace {

// The direction of the sort in progress: "sortdata" comes before every
// custom sort, and the comparison gets nothing but two rows.
char s_sortforwards = 1;

} // namespace

extern "C" long jinspector_name_sort(void *a, void *b)
{
    auto *ea = static_cast<AttrEditor *>(a);
    auto *eb = static_cast<AttrEditor *>(b);
    if (!ea || !eb)
        return 0;
    const bool forwards = s_sortforwards != 0;
    // Descending order swaps the arguments and does not negate the result. Negating would report 1
    // both ways for two equal rows, which breaks a sort that expects a strict order.
    return (forwards ? ascending_before(ea, eb) : ascending_before(eb, ea)) ? 1 : 0;
}

namespace {

void inspector_sortdata_rec(Inspector *x, symbol *col, t_jdv_sortrequest *request)
{
    inspector_sortdata(x, col, request);
    // The direction is shared by all inspector boxes, so each box must send "sortdata" right
    // before its own sort or the comparison would use the direction of another.
    s_sortforwards = x->sortforwards;
}

void inspector_name_setvalue(Inspector *x, symbol *, void *row, long ac, atom *av);

} // namespace

namespace kiv_inspector {

void add_cell_methods(kivclass *c)
{
    // Handlers with many different parameter lists pass through one method type here, so the
    // compiler cannot check them against the arguments the data view sends. Changing a signature
    // means changing its callers too.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, A_CANT, 0); };
    cant(kiv::as_method(inspector_getcelltext), "getcelltext");
    cant(kiv::as_method(inspector_getcelltextlength), "getcelltextlength");
    cant(kiv::as_method(inspector_getcellvalue), "getcellvalue");
    cant(kiv::as_method(inspector_getcellmenu), "getcellmenu");
    cant(kiv::as_method(inspector_getcellunits), "getcellunits");
    cant(kiv::as_method(inspector_setcellunits), "setcellunits");
    cant(kiv::as_method(inspector_getcellunitsyms), "getcellunitsyms");
    cant(kiv::as_method(inspector_getcelldescription), "getcelldescription");
    cant(kiv::as_method(inspector_getcellfiletypes), "getcellfiletypes");
    cant(kiv::as_method(inspector_getcellcolor), "getcellcolor");
    cant(kiv::as_method(inspector_getcellfilterval), "getcellfilterval");
    cant(kiv::as_method(inspector_getcellindentlevel), "getcellindentlevel");
    cant(kiv::as_method(inspector_getrowobject), "getrowobject");
    cant(kiv::as_method(inspector_selected), "selected");
    cant(kiv::as_method(inspector_doubleclick), "doubleclick");
    cant(kiv::as_method(inspector_name_rowcomponent), "name_rowcomponent");
    cant(kiv::as_method(inspector_name_setvalue), "name_setvalue");
    cant(kiv::as_method(inspector_name_textcolor), "name_textcolor");
    cant(kiv::as_method(inspector_name_textstyle), "name_textstyle");
    cant(kiv::as_method(inspector_value_rowcomponent), "value_rowcomponent");
    cant(kiv::as_method(inspector_value_setvalue), "value_setvalue");
    cant(kiv::as_method(inspector_value_beginchange), "value_beginchange");
    cant(kiv::as_method(inspector_value_endchange), "value_endchange");
    cant(kiv::as_method(inspector_columnheaderclue), "columnheaderclue");
    cant(kiv::as_method(inspector_cell_clue), "cell_clue");
    // The recording variant is registered, not inspector_sortdata itself, because
    // jinspector_name_sort reads the direction from the static variable.
    cant(kiv::as_method(inspector_sortdata_rec), "sortdata");
    cant(kiv::as_method(jinspector_name_sort), "name_sort");
}

} // namespace kiv_inspector

// ------------------------------------------------------------------- edits

namespace {

// Finds whose undo history an edit belongs to: for inspected boxes that of the patcher holding the
// first one, for an inspected patcher its own. The result is null for other objects, and name is
// set only in the two known cases, so callers must check the result before they use it.
_jpatchercontroller *controller_for(Inspector *x, object **patcher, const char **name)
{
    object *first = objectlist_getfirst(x->inspectees);
    *patcher = nullptr;
    if (!first)
        return nullptr;
    if (x->boxtarget && jbox_isbox(first)) {
        *patcher = jbox_get_patcher(first);
        *name = "attrchange";
    } else if (jpatcher_is_patcher(first)) {
        *patcher = first;
        *name = "patcherattrchange";
    }
    return *patcher ? jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(*patcher)) : nullptr;
}

// Renaming: a new identifier-like name that none of the objects has.
bool acceptable_name(symbol *s)
{
    // Accepts "gain_2.x" and "_a-b"; refuses the empty name, "2gain" for its first digit and "a b"
    // for the space. The longest name allowed has 255 bytes.
    if (!s || !s->name[0])
        return false;
    // The character tests are undefined for negative values, which a plain char can hold for bytes
    // above 127, hence the conversion.
    const unsigned char c0 = static_cast<unsigned char>(s->name[0]);
    if (!(std::isalpha(c0) || c0 == '_'))
        return false;
    for (const char *p = s->name; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.'))
            return false;
    }
    return std::strlen(s->name) < 256;
}

void inspector_name_setvalue(Inspector *x, symbol *, void *row, long ac, atom *av)
{
    AttrEditor *e = row_editor(x, row);
    if (!e || ac < 1 || !av || atom_gettype(av) != A_SYM)
        return;
    symbol *to = atom_getsym(av);
    if (to == e->name)
        return;
    // All refusals come before the first change, so a rejected name leaves the objects and the
    // editor as they were.
    if (!is_instanceattr(x, e))
        return;
    if (!acceptable_name(to)) {
        object_error(&x->box.b_ob, "%s is not a usable attribute name", to->name);
        return;
    }
    // The new name has to be free on every inspectee, since the attribute is added to all of them
    // below.
    for (long i = 0; i < objectlist_count(x->inspectees); i++)
        if (object_attr_get(objectlist_getnth(x->inspectees, i), to)) {
            object_error(&x->box.b_ob, "an attribute named %s exists", to->name);
            return;
        }
    symbol *from = e->name;
    atom names[2];
    atom_setsym(names, from);
    atom_setsym(names + 1, to);
    // The objects hear of the old and the new name while the old attribute still exists.
    objectlist_notify(e->objects, S("attr_renamed"), names);
    Values v;
    // The value has to be read before the old attribute is deleted. It comes from the row's first
    // object and is passed along for the new attribute on the inspectees.
    object_attr_getvalueof(first_object(e), from, &v.ac, &v.av);
    object *attr = objectlist_addattr(x->inspectees, to, S("atom"), 0, v.ac, v.av);
    objectlist_deleteattr(e->objects, from);
    // Removes only the map entry; the editor lives on and is filed under the new name below. The
    // data view knows the row by this pointer, so keeping it keeps the row.
    x->editors->erase(from);
    // If adding the attribute has already produced an editor under the new name, it is dropped to
    // leave one row per attribute.
    if (auto old = x->editors->find(to); old != x->editors->end())
        editor_drop(x, old->second);
    e->attr = attr;
    e->name = to;
    (*x->editors)[to] = e;
    if (x->dv && e->shown)
        jdataview_redrawrow(x->dv, e);
}

} // namespace

namespace kiv_inspector {

void close_open_transaction(Inspector *x)
{
    if (!x->opencontroller)
        return;
    object *p = x->openpatcher ? weakref_get(x->openpatcher) : nullptr;
    // The patcher is held weakly and may have gone during the edit. The transaction is ended only
    // if the patcher still exists and still has the same controller; the fields are cleared either
    // way, so a later change can open a new one.
    if (p && jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(p)) == x->opencontroller)
        jpatchercontroller_endtransaction(x->opencontroller);
    weakref_free(x->openpatcher);
    x->openpatcher = nullptr;
    x->opencontroller = nullptr;
}

void begin_change(Inspector *x, AttrEditor *e)
{
    x->changing = 1;
    // Keeps the value from before the first change for a later revert. It is taken once per
    // editor, only for a single object, and before any new value is set. The array is taken over
    // from v rather than copied, so v must give up its pointer.
    if (!e->revertcount && objectlist_count(e->objects) == 1) {
        Values v;
        object_attr_getvalueof(first_object(e), e->name, &v.ac, &v.av);
        if (v.ac > 0) {
            e->revertvalues = v.av;
            e->revertcount = v.ac;
            v.av = nullptr;
        }
    }
    if (x->opencontroller)
        return; // a change already open keeps its transaction
    object *patcher = nullptr;
    const char *name = nullptr;
    _jpatchercontroller *c = controller_for(x, &patcher, &name);
    // Objects without a controller are still edited, only without an undo transaction; the
    // changing flag is already set at this point.
    if (!c)
        return;
    jpatchercontroller_begintransaction_localized(c, S(name));
    x->opencontroller = c;
    // Remembered together with the controller, so that close_open_transaction can tell whether the
    // controller is still there.
    x->openpatcher = weakref_new(patcher);
}

void set_value(Inspector *x, AttrEditor *e, long ac, atom *av)
{
    long kind = 0, options = 0;
    value_component(e, is_instanceattr(x, e), &kind, &options);
    object *first = objectlist_getfirst(x->inspectees);
    // An edit that did not announce itself is still one named step.
    const bool own = !x->opencontroller;
    if (own)
        begin_change(x, e);
    if (x->boxtarget && first && jbox_isbox(first)) {
        object *patcher = jbox_get_patcher(first);
        _jpatchercontroller *c =
            patcher ? jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(patcher)) : nullptr;
        // Box attributes are set through the controller. When the row's objects are not boxes, the
        // values are set on them directly.
        if (c && jbox_isbox(first_object(e)))
            objectlist_setattr(e->objects, e->name, c, ac, av);
        else
            objectlist_attr_setvalueof(e->objects, e->name, ac, av);
    } else {
        objectlist_attr_setvalueof(e->objects, e->name, ac, av);
        // Only edits made outside the box path are announced to notifytarget.
        if (x->notifytarget)
            object_notify(x->notifytarget, S("inspectorchange"), e->name);
    }
    if (own)
        end_change(x);
}

void end_change(Inspector *x)
{
    // An endchange without a matching begin does nothing.
    if (!x->changing && !x->opencontroller)
        return;
    // Must be read before the transaction is closed, since closing clears opencontroller. Boxes
    // are then redrawn only if the edit recorded something.
    const bool recorded =
        x->opencontroller && !jpatchercontroller_currenttransactionisempty(x->opencontroller);
    close_open_transaction(x);
    if (x->boxtarget && recorded)
        objectlist_redraw(x->inspectees);
    x->changing = 0;
}

} // namespace kiv_inspector
