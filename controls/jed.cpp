// The text-editor window object: its record, attributes, life, text,
// syntax, font and window rectangle. Commands live in jed_commands.cpp,
// files in jed_file.cpp.
#include "controls/jed.h"
#include "controls/codebox.h"
#include "controls/jed_internal.h"

#include <cmath>
#include <cstring>

#include "controls/fontpanel.h"
#include "data/charset.h"
#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/filetype.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/preferences.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jgraphics.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/obex.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

using kiv::jed::editor_of;
using kiv::jed::frame_of;

// Implements the text-editor object, which ties together a JUCE frame with its editor component, a
// separate window object and an optional owner. Many requests go to the owner first, if it has a
// method for them, and fall back to the window or to the record. jed_initclass must run before
// jed_new can make anything. The default font is shared by all editors: a new one starts from it,
// and apply_font overwrites it. Files and text enter through set_text, while jed_updatesyntax
// rebuilds the editor component and carries text and errors over.
symbol *sym(const char *s)
{
    return gensym(s);
}

// Null until jed_initclass has registered the class; it is also the guard against a second setup.
kivclass *s_jed_class = nullptr;
symbol *s_jed_default_fontname = nullptr;
// A name from the preferences is checked for fixed width only when an
// editor first needs it: the check asks the system's font lookup, which a
// start-up that opens no text window should not load.
bool s_jed_fontname_checked = false;
double s_jed_default_fontsize = 12.0;
// Null stands for "jwind", a choice that jed_new makes.
symbol *s_windclass = nullptr;

constexpr filetype kTextType = 0x54455854; // 'TEXT'

// The window object of a new editor is of this size until it is placed.
constexpr double kDefaultRect[4] = {0, 0, 640, 480};

struct SyntaxEntry {
    symbol *suffix;
    symbol *syntax;
};
SyntaxEntry s_jed_syntax[JED_SYNTAX_COUNT];
// Despite its name a flag and no count: true once the table is filled.
bool s_jed_syntaxcount = false;

void syntax_table_init()
{
    if (s_jed_syntaxcount)
        return;
    // Adding a pair means raising JED_SYNTAX_COUNT too. A count above the number of pairs would
    // leave null names for sym to take.
    const char *pairs[JED_SYNTAX_COUNT][2] = {
        {".cp", ".cpp"}, {".cpp", ".cpp"}, {".js", ".js"}, {".lua", ".lua"}, {".zubexpr", ".zubexpr"}};
    for (int i = 0; i < JED_SYNTAX_COUNT; i++)
        s_jed_syntax[i] = {sym(pairs[i][0]), sym(pairs[i][1])};
    s_jed_syntaxcount = true;
}

symbol *empty()
{
    return sym("");
}

// ------------------------------------------------------------ the font

juce::Font make_font(t_jed *x)
{
    // A null or empty name means the default fixed-width font.
    const char *name = x->font_name && x->font_name->name[0] ? x->font_name->name
                                                              : jfont_get_default_fixedwidth_name();
    const long face = x->font_face;
    // Face 1 is bold, 2 is italic and 3 is both; any other value gives the plain font.
    const long weight = (face == 1 || face == 3) ? 1 : 0;
    const long slant = (face == 2 || face == 3) ? 1 : 0;
    // The scale is applied here and not stored: with a size of 12 and a scale of 1.5 the font is
    // made at 18, while font_size stays 12.
    return jgraphics_juce_font(name, slant, weight, x->font_size * jgraphics_getfontscale());
}

void apply_font(t_jed *x)
{
    if (JedTextEditor *e = editor_of(x))
        e->getCodeEditor().setFontAndNotify(make_font(x));
    // The next new editor starts with the font last used.
    s_jed_default_fontsize = x->font_size;
    s_jed_default_fontname = x->font_name;
    // Keeps jed_default_fontname from replacing this font, so a proportional one picked in the
    // panel carries over to the next editor.
    s_jed_fontname_checked = true;
}

// ------------------------------------------------------- the rectangle

bool owner_rect(t_jed *x, const char *message, double *r)
{
    object *o = kiv::jed::owner_with(x, message);
    if (!o)
        return false;
    // A non-null answer means the owner has dealt with the rectangle; null sends the caller to its
    // own fallback.
    return object_method(o, sym(message), x, r) != nullptr;
}

// Asks the owner, then the window, and takes the stored rectangle when neither gives one.
void get_rect(t_jed *x, double *r)
{
    // The slab of the GL layer answers its own "getrect" in another form.
    if (x->owner && object_classname(x->owner) != sym("vrt.gl.slab") && owner_rect(x, "getrect", r))
        return;
    if (x->wind && zgetfn(x->wind, sym("getrect"))) {
        // The window object fills the rectangle only while it has a native
        // window; its answer itself says nothing.
        double filled[4] = {std::nan(""), std::nan(""), std::nan(""), std::nan("")};
        object_method(x->wind, sym("getrect"), filled);
        // The NaN put in beforehand tells an untouched rectangle from one really filled with
        // zeros. The third value speaks for all four.
        if (!std::isnan(filled[2])) {
            std::memcpy(r, filled, sizeof filled);
            return;
        }
    }
    std::memcpy(r, x->rect, sizeof x->rect);
}

// Just one place takes the new rectangle. x->rect changes only when neither the owner nor a window
// does.
void set_rect(t_jed *x, double *r)
{
    if (owner_rect(x, "setrect", r))
        return;
    if (x->wind) {
        object_method(x->wind, sym("setrect"), r);
        return;
    }
    std::memcpy(x->rect, r, sizeof x->rect);
}

bool answer_room(long *ac, atom **av, long n)
{
    char alloc = 0;
    return ac && av && atom_alloc_array(n, ac, av, &alloc) == 0;
}

// Fewer than four values leave r unset, so callers must not use it after false. Values beyond the
// fourth are ignored.
bool read4(long ac, atom *av, double *r)
{
    if (ac < 4 || !av)
        return false;
    for (int i = 0; i < 4; i++)
        r[i] = atom_getfloat(av + i);
    return true;
}

kiv_err answer_rect(const double *r, long *ac, atom **av)
{
    if (!answer_room(ac, av, 4))
        return -1;
    for (int i = 0; i < 4; i++)
        atom_setfloat(*av + i, r[i]);
    return 0;
}

kiv_err rect_get(t_jed *x, object *, long *ac, atom **av)
{
    double r[4];
    get_rect(x, r);
    return answer_rect(r, ac, av);
}

// A list that is too short is ignored without an error.
kiv_err rect_set(t_jed *x, object *, long ac, atom *av)
{
    double r[4];
    if (read4(ac, av, r))
        set_rect(x, r);
    return 0;
}

kiv_err windowrect_get(t_jed *x, object *, long *ac, atom **av)
{
    double r[4];
    // An owner without "getwindowrect" still gets a chance through "getrect", which get_rect tries
    // first.
    if (!owner_rect(x, "getwindowrect", r))
        get_rect(x, r);
    return answer_rect(r, ac, av);
}

kiv_err windowrect_set(t_jed *x, object *, long ac, atom *av)
{
    double r[4];
    // Unlike in set_rect, the owner's "setrect" is not tried here: without "setwindowrect" the
    // value goes straight to the window or the record.
    if (!read4(ac, av, r) || owner_rect(x, "setwindowrect", r))
        return 0;
    if (x->wind)
        object_method(x->wind, sym("setrect"), r);
    else
        std::memcpy(x->rect, r, sizeof x->rect);
    return 0;
}

// ---------------------------------------------------- other attributes

void jed_vis(t_jed *x);
void jed_invis(t_jed *x);

// A nonzero value calls jed_vis even for a visible editor, which sends "vis" to the window again
// and may move the keyboard focus.
kiv_err visible_set(t_jed *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    if (atom_getlong(av))
        jed_vis(x);
    else if (x->visible)
        jed_invis(x);
    return 0;
}

// Worked out anew on each request, so it can differ from x->syntax until jed_updatesyntax has run.
kiv_err syntax_get(t_jed *x, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    atom_setsym(*av, jed_getsyntax(x));
    return 0;
}

kiv_err filepath_get(t_jed *x, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    symbol *out = empty();
    if (x->filename && x->filename->name[0]) {
        char buf[KIV_PATH_BUFSIZE] = {};
        // With path 0 the name is given back as it stands. With another path the answer is the
        // full path, or empty when it can't be built.
        if (x->path != 0 && path_toabsolutesystempath(x->path, x->filename->name, buf) == 0)
            out = sym(buf);
        else if (x->path == 0)
            out = x->filename;
    }
    atom_setsym(*av, out);
    return 0;
}

// ------------------------------------------------------------ the life

void make_frame(t_jed *x)
{
    auto *frame = new JedFrameComponent(&x->j_ob);
    frame->setSize(int(kDefaultRect[2]), int(kDefaultRect[3]));
    // The frame belongs to this object, while x->editor merely points at the editor inside it and
    // goes away with the frame.
    x->frame = frame;
    x->editor = frame->getEditor();
}

// Arguments are the owner and the flags. A first argument that is no object means no owner, but
// the flags are still read from the second.
void *jed_new_typed(symbol *, long ac, atom *av)
{
    object *owner = ac >= 1 && av && atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av)) : nullptr;
    const long flags = ac >= 2 && av ? long(atom_getlong(av + 1)) : 0;
    return jed_new(owner, flags);
}

// The order matters: the owner gets the text while the editor component still exists, then window,
// frame and error list go.
void jed_free(t_jed *x)
{
    if (x->wind && x->visible)
        object_method(x->wind, sym("invis"));
    x->visible = 0;
    if (object *o = kiv::jed::owner_with(x, "edclose")) {
        long length = 0;
        if (char **h = kiv::jed::text_handle(x, &length)) {
            // The handle is freed right after this call, so the owner has to copy whatever text it
            // wants to keep.
            object_method(o, sym("edclose"), h, reinterpret_cast<void *>(intptr_t(length)), x);
            sysmem_freehandle(h);
        } else {
            error("jed_free: error allocating memory");
        }
    }
    // The window goes before the frame it shows.
    if (object *w = x->wind) {
        // Cleared before the free, so code that reaches this editor while the window goes down
        // finds no window.
        x->wind = nullptr;
        object_free(w);
    }
    delete frame_of(x);
    x->frame = nullptr;
    x->editor = nullptr;
    // Pairs with the object_register in jed_new.
    object_unregister(&x->j_ob);
    if (x->errors) {
        object_free(x->errors);
        x->errors = nullptr;
    }
}

// ---------------------------------------------------------- messages

void jed_vis(t_jed *x)
{
    if (x->wind)
        object_method(x->wind, sym("vis"));
    // Set even without a window; jed_invis and jed_free go by this flag when deciding whether to
    // send "invis".
    x->visible = 1;
    if (JedTextEditor *e = editor_of(x)) {
        JedCodeEditorComponent &code = e->getCodeEditor();
        // JUCE expects a component to be on screen when it takes the keyboard focus, so an editor
        // not yet showing is passed over.
        if (code.isShowing())
            code.grabKeyboardFocus();
    }
}

void jed_invis(t_jed *x)
{
    if (!x->visible)
        return;
    if (x->wind)
        object_method(x->wind, sym("invis"));
    x->visible = 0;
}

// Name and path belong together and change together. The syntax is not updated here; that takes a
// call to jed_updatesyntax.
void jed_filename(t_jed *x, const char *name, short path)
{
    x->filename = sym(name ? name : "");
    x->path = path;
    object_attr_setsym(&x->j_ob, sym("title"), x->filename);
}

// Without an owner's answer the list is one type, in new memory that passes to the caller. If
// memory fails, the count is 0.
void jed_gettypelist(t_jed *x, long *count, filetype **types)
{
    if (object *o = kiv::jed::owner_with(x, "gettypelist")) {
        object_method(o, sym("gettypelist"), count, types);
        return;
    }
    if (!count || !types)
        return;
    *types = static_cast<filetype *>(sysmem_newptr(sizeof(filetype)));
    *count = *types ? 1 : 0;
    if (*types)
        **types = kTextType;
}

// The fallback is cut to fit and still ends in a zero: a size of 3 leaves ".t" in the buffer.
void jed_getdefext(t_jed *x, char *buffer, long size)
{
    if (object *o = kiv::jed::owner_with(x, "getdefext")) {
        object_method(o, sym("getdefext"), buffer, reinterpret_cast<void *>(intptr_t(size)));
        return;
    }
    // Callers before the size was passed gave 16 bytes at least.
    if (buffer)
        std::snprintf(buffer, size > 0 ? size_t(size) : 16, "%s", ".txt");
}

void jed_getdeftype(t_jed *x, filetype *type)
{
    if (object *o = kiv::jed::owner_with(x, "getdeftype")) {
        object_method(o, sym("getdeftype"), type);
        return;
    }
    if (type)
        *type = kTextType;
}

void jed_getwind(t_jed *x, object **out)
{
    if (out)
        *out = x->wind;
}

// The frame is lent, not given: jed_free deletes it.
void jed_getcomponent(t_jed *x, juce::Component **out)
{
    if (out)
        *out = frame_of(x);
}

long jed_settext(t_jed *x, const char *text, symbol *encoding)
{
    return kiv::jed::set_text(x, text, encoding);
}

void jed_gettext(t_jed *x, char **out)
{
    if (!out)
        return;
    *out = nullptr;
    JedTextEditor *e = editor_of(x);
    if (!e)
        return;
    const juce::String text = e->getText();
    const size_t n = text.getNumBytesAsUTF8();
    // The extra cleared byte ends the string. The caller owns the copy, and gets null if memory
    // fails or there is no editor.
    auto *p = static_cast<char *>(sysmem_newptrclear(long(n + 1)));
    if (p)
        std::memcpy(p, text.toRawUTF8(), n);
    *out = p;
}

long jed_getpath(t_jed *x, short *out)
{
    if (!out)
        return -1;
    *out = x->path;
    return 0;
}

// Unlike set_text, a null encoding is taken as UTF-8 without a look at the bytes, and the dirty
// flag is not reset.
long jed_inserttext(t_jed *x, const char *text, symbol *encoding)
{
    JedTextEditor *e = editor_of(x);
    if (!e || !text)
        return -1;
    juce::String s;
    if (!encoding || encoding == sym("utf-8")) {
        s = juce::String::fromUTF8(text);
    } else {
        char *out = nullptr;
        long len = 0;
        const kiv_err err = charset_convert(encoding, text, long(std::strlen(text)), sym("utf-8"), &out, &len);
        // A conversion that reports success but gives no text counts as a failure too, with -1.
        if (err != 0 || !out)
            return err ? err : -1;
        s = juce::String::fromUTF8(out);
        sysmem_freeptr(out);
    }
    e->getCodeEditor().insertTextAtCaret(s);
    return 0;
}

void jed_okclose(t_jed *x, char *prompt, short *result)
{
    if (!result)
        return;
    *result = x->scratch ? 3 : 0;
    // Asked after the default is stored, so an owner that leaves result alone keeps it.
    if (object *o = kiv::jed::owner_with(x, "okclose"))
        object_method(o, sym("okclose"), prompt, result);
}

void jed_close(t_jed *x)
{
    object_free(&x->j_ob);
}

// With a window, the closing is left to the window's own "close"; without one the editor is freed
// at once, as in jed_close.
void jed_wclose(t_jed *x)
{
    if (x->wind)
        object_method(x->wind, sym("close"));
    else
        object_free(&x->j_ob);
}

// Reads back the font attributes and copies them into the record. An empty name or a size of 0
// keeps the current value, but the face is taken as it comes, since 0 is a real face.
void jed_fontinfochanged(t_jed *x)
{
    symbol *name = nullptr;
    double size = 0;
    long face = 0;
    fontpanel_clientwindow_getfontinfo(&x->j_ob, &name, &size, &face);
    if (name && name->name[0])
        x->font_name = name;
    if (size > 0)
        x->font_size = size;
    x->font_face = face;
    apply_font(x);
}

void jed_errorstatuschanged(t_jed *x)
{
    if (JedFrameComponent *f = frame_of(x))
        if (f->getStatusLine())
            f->getStatusLine()->repaint();
}

// Without an owner that answers, out is left untouched, so the caller has to preset it.
void jed_geterrorstatus(t_jed *x, char **out)
{
    if (object *o = kiv::jed::owner_with(x, "geterrorstatus"))
        object_method(o, sym("geterrorstatus"), out);
}

void jed_normalize(t_jed *x)
{
    if (JedTextEditor *e = editor_of(x))
        e->normalize();
}

void add_error_annotation(t_jed *x, _dictionary *d)
{
    if (JedTextEditor *e = editor_of(x))
        annotation_component_add_annotation_to_editor(&e->getAnnotationComponent(), d);
}

// The marks in the editor and the stored list go together. If the list stayed, jed_updatesyntax
// would bring the marks back.
long jed_clearerrors(t_jed *x, symbol *, long, atom *, atom *rv)
{
    if (JedTextEditor *e = editor_of(x))
        e->getAnnotationComponent().clearAnnotations();
    if (x->errors)
        object_free(x->errors);
    x->errors = linklist_new();
    if (rv)
        atom_setlong(rv, 0);
    return 0;
}

long jed_seterror(t_jed *x, symbol *, long ac, atom *av, atom *rv)
{
    if (rv)
        atom_setlong(rv, 0);
    _dictionary *clone = annotation_clone_error_argument(ac, av);
    if (!clone)
        return 0;
    // The same clone is shown in the editor and kept in x->errors, from which jed_updatesyntax
    // puts the marks back into a rebuilt editor.
    add_error_annotation(x, clone);
    if (!x->errors)
        x->errors = linklist_new();
    linklist_append(x->errors, clone);
    return 0;
}

// ------------------------------------------------------- preferences

kiv_err pref_fontname_get(object *, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    // A stored name is given without the fixed-width check; that check runs here only when there
    // is no name yet.
    atom_setsym(*av, s_jed_default_fontname ? s_jed_default_fontname : jed_default_fontname());
    return 0;
}

// Just stores the name and marks it unchecked; jed_default_fontname does the check later. A value
// that is no symbol is ignored.
kiv_err pref_fontname_set(object *, object *, long ac, atom *av)
{
    if (ac >= 1 && av && atom_gettype(av) == A_SYM) {
        s_jed_default_fontname = atom_getsym(av);
        s_jed_fontname_checked = false;
    }
    return 0;
}

kiv_err pref_fontsize_get(object *, object *, long *ac, atom **av)
{
    if (!answer_room(ac, av, 1))
        return -1;
    atom_setfloat(*av, s_jed_default_fontsize);
    return 0;
}

kiv_err pref_fontsize_set(object *, object *, long ac, atom *av)
{
    // A size of nothing or below would give no visible text.
    if (ac >= 1 && av && atom_getfloat(av) > 0)
        s_jed_default_fontsize = atom_getfloat(av);
    return 0;
}

template <typename F>
void direct(kivclass *c, F f, const char *name)
{
    // The cast drops the function's signature, so a caller by name has to pass exactly the
    // parameters the function declares.
    class_addmethod(c, kiv::as_method(f), name, A_CANT, 0);
}

void add_attr(kivclass *c, const char *name, const char *type, long flags, method get, method set,
              long offset)
{
    class_addattr(c, attr_offset_new(name, sym(type), flags, get, set, offset));
}

} // namespace

namespace kiv::jed {

// The test and the lookup in one: a non-null result is an owner that has the method, so callers
// can send the message straight away. A missing editor, owner or method gives null.
object *owner_with(t_jed *x, const char *method)
{
    return x && x->owner && zgetfn(x->owner, gensym(method)) ? x->owner : nullptr;
}

// The length counts UTF-8 bytes without the closing zero: for "é" it is 2 and the handle has 3
// bytes. Without an editor the text is empty. The caller frees the handle.
char **text_handle(t_jed *x, long *length)
{
    JedTextEditor *e = editor_of(x);
    const juce::String text = e ? e->getText() : juce::String();
    const size_t n = text.getNumBytesAsUTF8();
    char **h = sysmem_newhandleclear(long(n + 1));
    if (!h)
        return nullptr;
    std::memcpy(*h, text.toRawUTF8(), n);
    if (length)
        *length = long(n);
    return h;
}

long set_text(t_jed *x, const char *text, symbol *encoding)
{
    JedTextEditor *e = editor_of(x);
    if (!e || !text)
        return -1;
    const size_t n = std::strlen(text);
    // Without a named encoding the bytes decide. A lone byte 0x8E is not valid UTF-8, so the text
    // is read as MacRoman, where it is "é". The length is capped because JUCE takes an int.
    if (!encoding || !encoding->name[0])
        encoding = juce::CharPointer_UTF8::isValidString(text, int(std::min<size_t>(n, INT32_MAX)))
                       ? sym("utf-8")
                       : sym("macroman");
    juce::String s;
    if (encoding == sym("utf-8")) {
        s = juce::String::fromUTF8(text, int(std::min<size_t>(n, INT32_MAX)));
    } else {
        char *out = nullptr;
        long len = 0;
        const kiv_err err = charset_convert(encoding, text, long(n), sym("utf-8"), &out, &len);
        if (err != 0 || !out)
            return err ? err : -1;
        s = juce::String::fromUTF8(out);
        sysmem_freeptr(out);
    }
    e->setText(s, true);
    // Comes after setText, so a dirty mark set by that change is dropped and newly loaded text
    // counts as unchanged.
    x->dirty = 0;
    return 0;
}

// Affects editors made from now on; existing ones keep their window.
void set_window_class(symbol *name)
{
    s_windclass = name;
}

} // namespace kiv::jed

extern "C" {

symbol *jed_default_fontname(void)
{
    if (!s_jed_fontname_checked) {
        // A missing or proportional family falls back to the system's
        // fixed-width default.
        s_jed_default_fontname = fontpanel_enforce_fixedwidth(s_jed_default_fontname);
        s_jed_fontname_checked = true;
    }
    return s_jed_default_fontname;
}

double jed_default_fontsize(void)
{
    return s_jed_default_fontsize;
}

// The owner decides first; if it leaves the answer null, the file name's suffix does. A suffix of
// ".cp" gives ".cpp", and one that is not in the table gives the empty symbol.
symbol *jed_getsyntax(t_jed *x)
{
    if (!x)
        return gensym("");
    if (object *o = kiv::jed::owner_with(x, "getsyntax")) {
        symbol *out = nullptr;
        object_method(o, gensym("getsyntax"), &out, x);
        if (out)
            return out;
    }
    syntax_table_init();
    if (x->filename && x->filename->name[0]) {
        char suffix[KIV_FILENAME_BUFSIZE] = {};
        fileformat_suffix(x->filename->name, suffix);
        symbol *s = gensym(suffix);
        // Comparing pointers is enough, as gensym returns the same symbol for the same text.
        for (const SyntaxEntry &e : s_jed_syntax)
            if (e.suffix == s)
                return e.syntax;
    }
    return gensym("");
}

void jed_updatesyntax(t_jed *x)
{
    if (!x)
        return;
    symbol *now = jed_getsyntax(x);
    if (now == x->syntax)
        return;
    x->syntax = now;
    JedFrameComponent *frame = frame_of(x);
    if (!frame)
        return;
    // Taken before the components are deleted, since the text lives in them.
    const juce::String text = editor_of(x) ? editor_of(x)->getText() : juce::String();
    frame->deleteEditorComponents();
    frame->makeEditorComponents();
    frame->resized();
    // The old editor component is gone, so the pointer has to be renewed before the font and the
    // text are put in.
    x->editor = frame->getEditor();
    apply_font(x);
    if (JedTextEditor *e = editor_of(x)) {
        // Goes to the component and not through set_text, which would clear x->dirty although
        // unsaved changes may remain.
        e->setText(text, true);
        e->getAnnotationComponent().clearAnnotations();
        if (x->errors)
            for (atom_long i = 0, n = linklist_getsize(x->errors); i < n; i++)
                add_error_annotation(x, static_cast<_dictionary *>(linklist_getindex(x->errors, i)));
    }
}

t_jed *jed_new(object *owner, long flags)
{
    if (!s_jed_class)
        return nullptr;
    auto *x = reinterpret_cast<t_jed *>(object_alloc(s_jed_class));
    if (!x)
        return nullptr;
    // Clears the record from owner to its end; what lies before owner stays as object_alloc left
    // it.
    std::memset(reinterpret_cast<char *>(x) + offsetof(t_jed, owner), 0,
                sizeof(t_jed) - offsetof(t_jed, owner));
    object_register(gensym("nobox"), symbol_unique(), &x->j_ob);
    fontpanel_clientwindow_new(&x->j_ob);
    object_attr_setchar(&x->j_ob, gensym("fontpanel_isfixedwidth"), 1);
    x->owner = owner;
    x->filename = gensym("");
    x->title = gensym("");
    // Needs owner and filename to be set already, because jed_getsyntax reads both.
    x->syntax = jed_getsyntax(x);
    make_frame(x);
    std::memcpy(x->rect, kDefaultRect, sizeof x->rect);
    x->errors = linklist_new();
    x->font_name = jed_default_fontname();
    x->font_size = s_jed_default_fontsize;
    x->font_face = 0;
    // Copies the font from the record into the attributes, so that the font panel finds the one
    // the editor uses.
    fontpanel_clientwindow_setfontinfo(&x->j_ob, x->font_name, x->font_face, x->font_size);
    atom a;
    atom_setobj(&a, x);
    symbol *windclass = s_windclass ? s_windclass : gensym("jwind");
    // If the window class is not registered, x->wind stays null and the editor works without a
    // window, with its rectangle kept in x->rect.
    if (class_findbyname(gensym("nobox"), windclass))
        x->wind = static_cast<object *>(object_new_typed(gensym("nobox"), windclass, 1, &a));
    // Needs the frame from make_frame, as the font goes into its editor component.
    apply_font(x);
    if (!(flags & JED_FLAG_NOVIS))
        jed_vis(x);
    return x;
}

void jed_initclass(void)
{
    if (s_jed_class)
        return;
    syntax_table_init();
    kivclass *c = class_new("jed", kiv::as_method(jed_new), kiv::as_method(jed_free), sizeof(t_jed),
                            nullptr, A_CANT, 0);
    if (!c)
        return;
    class_obexoffset_set(c, long(offsetof(t_jed, j_obex)));
    class_addtypedwrapper(c, kiv::as_method(jed_new_typed), "new", A_GIMME, 0);

    constexpr long kReadOnly = 0x202;
    add_attr(c, "dirty", "char", 0, nullptr, nullptr, offsetof(t_jed, dirty));
    add_attr(c, "visible", "char", 0, nullptr, kiv::as_method(visible_set), offsetof(t_jed, visible));
    add_attr(c, "filename", "symbol", 0, nullptr, nullptr, offsetof(t_jed, filename));
    add_attr(c, "syntax", "symbol", 0, kiv::as_method(syntax_get), nullptr, offsetof(t_jed, syntax));
    add_attr(c, "title", "symbol", 0, nullptr, nullptr, offsetof(t_jed, title));
    // A second name for "visible": both share the same field and setter.
    add_attr(c, "listwindow", "char", 0, nullptr, kiv::as_method(visible_set), offsetof(t_jed, visible));
    add_attr(c, "wind", "object", kReadOnly, nullptr, nullptr, offsetof(t_jed, wind));
    add_attr(c, "scratch", "char", 0, nullptr, nullptr, offsetof(t_jed, scratch));
    // The offset names the filename field, but what is read comes from filepath_get.
    add_attr(c, "filepath", "symbol", kReadOnly, kiv::as_method(filepath_get), nullptr,
             offsetof(t_jed, filename));
    class_addattr(c, attr_offset_array_new("rect", gensym("float64"), 4, 0, kiv::as_method(rect_get),
                                           kiv::as_method(rect_set), 0, offsetof(t_jed, rect)));
    // Shares its storage with "rect"; the two differ in which owner methods their getters and
    // setters try.
    class_addattr(c, attr_offset_array_new("windowrect", gensym("float64"), 4, 0,
                                           kiv::as_method(windowrect_get),
                                           kiv::as_method(windowrect_set), 0, offsetof(t_jed, rect)));
    // Adds the font-panel attributes to the class; the values jed_new sets on an editor build on
    // them.
    fontpanel_clientwindow_initclass(c, 0);

    direct(c, jed_filename, "filename");
    direct(c, jed_gettypelist, "gettypelist");
    direct(c, jed_getdefext, "getdefext");
    direct(c, jed_getdeftype, "getdeftype");
    direct(c, jed_getwind, "getwind");
    direct(c, jed_getcomponent, "getcomponent");
    direct(c, jed_vis, "vis");
    direct(c, jed_invis, "invis");
    direct(c, jed_normalize, "normalize");
    direct(c, jed_settext, "settext");
    direct(c, jed_gettext, "gettext");
    direct(c, jed_getpath, "getpath");
    direct(c, jed_inserttext, "inserttext");
    direct(c, jed_okclose, "okclose");
    direct(c, jed_close, "close");
    direct(c, jed_wclose, "wclose");
    direct(c, jed_fontinfochanged, "fontinfochanged");
    direct(c, jed_errorstatuschanged, "errorstatuschanged");
    direct(c, jed_geterrorstatus, "geterrorstatus");
    class_addmethod(c, kiv::as_method(jed_clearerrors), "clearerrors", A_GIMMEBACK, 0);
    class_addmethod(c, kiv::as_method(jed_seterror), "seterror", A_GIMMEBACK, 0);
    kiv::jed::add_command_messages(c);
    kiv::jed::add_file_messages(c);

    class_register(gensym("nobox"), c);
    // From here on jed_new can make editors, as the class has its attributes and messages.
    s_jed_class = c;
    // The loader (below this folder) opens text files and shows message
    // buffers through these.
    g_kiv_hooks.jed_openfile = jed_openfile;
    g_kiv_hooks.jed_binbuf = jed_binbuf;

    // The accessors work on the same defaults that apply_font writes, so the preference also shows
    // the font last used in an editor.
    preferences_define("jed_fontname", "symbol", "Text Editor Font", "font", "Font", 0,
                       kiv::as_method(pref_fontname_get), kiv::as_method(pref_fontname_set), 0);
    preferences_define("jed_fontsize", "float64", "Text Editor Font Size", nullptr, "Font", 0,
                       kiv::as_method(pref_fontsize_get), kiv::as_method(pref_fontsize_set), 0);
    codebox_initclass();
}

} // extern "C"
