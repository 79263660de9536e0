// The "clipboard" class: patcher content to and from the system clipboard.
#include "objects/clipboard.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/clipboard.h"
#include "controls/jed.h"
#include "data/binbuf.h"
#include "data/compression.h"
#include "data/dictionary.h"
#include "data/jsonreader.h"
#include "data/jsonwriter.h"
#include "data/tokenizer.h"
#include "files/loadbang.h"
#include "graphics/jgraphics.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/post.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller_clipboard.h"
#include "window/jwind.h"

namespace {

// Sorts the system clipboard's text into patcher text, JSON or other text, and converts it to and
// from binbufs and dictionaries. Most readers copy the text with read_text, then let
// is_patcher_text and json_type judge it by its opening characters and a few key words. The type
// bits and the object count are cached against the clipboard's change number, so repeated
// questions cost no new read. clipboard_newfrom uses the type bits to choose between pasting into
// a new patcher and opening a text window.
kivclass *s_class = nullptr;

// Cached answers, each valid while the clipboard's change count is the
// one stored with it. -1: never computed.
struct Cache {
    long change = -1;
    long value = 0;
};
// Two entries, because the answers are computed by separate calls: one can be current while the
// other is stale.
Cache s_types;
Cache s_count;

// Patcher message text wrapped as a patcher: the default patcher window
// of 600 by 400 placed at 100, 100.
constexpr long kWrapLeft = 100;
constexpr long kWrapTop = 100;
// The header takes edges, not a size, so it reads "vpatcher 100 100 700 500".
constexpr long kWrapRight = 100 + 600;
constexpr long kWrapBottom = 100 + 400;

constexpr const char *kMarker = "kiv v2;";

// Unlike isspace, this does not depend on the locale and accepts negative char values, such as the
// bytes of UTF-8 text.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The clipboard text, or false when there is none to read.
bool read_text(std::string &out)
{
    long len = 0;
    char **h = sysmem_newhandle(0);
    if (!h)
        return false;
    const bool ok = systemclip_gettext(&len, h) == 0;
    // The copy goes by length, not up to a terminator. On failure out is left as it was, and the
    // handle is freed either way.
    if (ok)
        out.assign(*h, size_t(len));
    sysmem_freehandle(h);
    return ok;
}

// Only the start counts, after any white space: rfind at position 0 is a prefix test, so a "#P"
// further on does not make a text patcher text.
bool is_patcher_text(const std::string &t)
{
    size_t i = 0;
    while (i < t.size() && is_space(t[i]))
        i++;
    const std::string rest = t.substr(i);
    return rest.rfind(kMarker, 0) == 0 || rest.rfind("#P", 0) == 0 || rest.rfind("#N", 0) == 0;
}

// CLIPBOARD_PATCHERJSON, CLIPBOARD_ATTRJSON or 0.
long json_type(const std::string &t)
{
    size_t i = 0;
    while (i < t.size() && is_space(t[i]))
        i++;
    if (i >= t.size())
        return 0;
    if (t[i] == '{') {
        // A substring search, not a parse. "boxes" is tried first and wins when both keys occur; a
        // text opening with a brace but holding neither is 0 and is not tried as compressed JSON.
        if (t.find("\"boxes\"") != std::string::npos)
            return CLIPBOARD_PATCHERJSON;
        if (t.find("\"attributes\"") != std::string::npos)
            return CLIPBOARD_ATTRJSON;
        return 0;
    }
    return compression_istextcompressedjson(t.c_str(), long(t.size())) ? CLIPBOARD_PATCHERJSON
                                                                       : 0;
}

// Gives one code, not a set of bits as clipboard_datatypes does. A 0 from json_type means no known
// JSON, and the patcher test then decides.
long text_type(const std::string &t)
{
    if (const long j = json_type(t))
        return j;
    return is_patcher_text(t) ? CLIPBOARD_PATCHERTEXT : CLIPBOARD_OTHER;
}

// The answer stops at 2: callers learn whether there are none, one or several objects, not how
// many.
long count_objects(const std::string &t)
{
    if (is_patcher_text(t)) {
        const size_t at = t.find("window clipboard copycount");
        if (at != std::string::npos) {
            // The phrase is 26 characters long, so the number starts 27 past its beginning, after
            // one space. "copycount 5" gives 2, a negative count gives 0, and so does a text that
            // ends before the number.
            const long n = at + 27 < t.size() ? std::atol(t.c_str() + at + 27) : 0;
            return n > 2 ? 2 : (n < 0 ? 0 : n);
        }
        static const char *const kNotObjects[] = {" window setfont", " connect", " pop",
                                                  " fasten", " objectname", " window linecount"};
        long n = 0;
        for (size_t p = t.find("#P"); p != std::string::npos && n < 2; p = t.find("#P", p + 2)) {
            const std::string after = t.substr(p + 2);
            bool object = true;
            for (const char *name : kNotObjects) {
                // The comparison is cut to what is left of the text, so a line broken off within a
                // name still matches it. A final "#P" with nothing after it compares zero
                // characters, matches and is not counted.
                const size_t len = std::min(std::strlen(name), after.size());
                if (after.compare(0, len, name, len) == 0) {
                    object = false;
                    break;
                }
            }
            if (object)
                n++;
        }
        return n;
    }
    if (json_type(t) == CLIPBOARD_PATCHERJSON) {
        const size_t key = t.find("\"box\"");
        if (key == std::string::npos)
            return 0;
        const size_t open = t.find('{', key);
        if (open == std::string::npos)
            return 0;
        const char *end = json_skipobject(t.c_str() + open);
        if (!end)
            return 0;
        // The search goes on after the first box's whole object, so boxes nested inside it do not
        // count. The quotes in the pattern keep it from matching "boxes".
        return std::strstr(end, "\"box\"") ? 2 : 1;
    }
    return 0;
}

long put_text(const std::string &t)
{
    return systemclip_puttext(t.data(), long(t.size()));
}

template <typename Fn> void add(kivclass *c, Fn fn, const char *name)
{
    class_addmethod(c, kiv::as_method(fn), name, A_CANT, 0);
}

} // namespace

extern "C" {

// Judges the text passed in and does not touch the clipboard. The length bounds the copy, so the
// text needs no terminator.
long clipboard_texttype(const char *text, long length)
{
    if (!text || length <= 0)
        return CLIPBOARD_OTHER;
    return text_type(std::string(text, size_t(length)));
}

long clipboard_datatypes(_clipboard *)
{
    // Read before the content: if the clipboard changes during the reads below, the answer is
    // stored under the older number and the next call computes it again.
    const long change = systemclip_changenumber();
    if (s_types.change == change)
        return s_types.value;
    long bits = 0;
    // With a null handle this only asks whether there is an image; 0 means there is.
    if (systemclip_getimage(nullptr) == 0)
        bits |= CLIPBOARD_IMAGE;
    std::string t;
    if (read_text(t) && !t.empty()) {
        if (is_patcher_text(t))
            bits |= CLIPBOARD_TEXT | CLIPBOARD_PATCHERTEXT;
        else
            bits |= CLIPBOARD_TEXT | json_type(t);
    }
    s_types = {change, bits};
    return bits;
}

// When several bits are asked for, one of them being present is enough for a 1.
long clipboard_hasdatatype(_clipboard *x, long bits)
{
    return (clipboard_datatypes(x) & bits) ? 1 : 0;
}

// wrap works both ways. Nonzero on entry asks for text without the marker to be wrapped as a
// patcher; on return it is 1 only if the clipboard's own text held the marker, so it is 0 after a
// wrap made here.
long clipboard_tobinbuf(_clipboard *, binbuf *b, short *wrap)
{
    std::string t;
    if (!read_text(t))
        return -1;
    if (!b)
        return -1;
    const bool marked = t.find(kMarker) != std::string::npos;
    if (wrap && *wrap && !marked) {
        char head[96];
        std::snprintf(head, sizeof head, "%s\r#N vpatcher %ld %ld %ld %ld;\r", kMarker, kWrapLeft,
                      kWrapTop, kWrapRight, kWrapBottom);
        t = head + t + "#P pop;\r";
    }
    if (wrap)
        *wrap = marked ? 1 : 0;
    // The old reading mode holds for this one parse. The previous setting is put back before
    // returning, or later parsing elsewhere would inherit it.
    const long was = cmdlex_setoldreadatom(1);
    char *text = t.data();
    const long r = binbuf_text(b, &text, long(t.size()));
    cmdlex_setoldreadatom(was);
    return r;
}

long clipboard_frombinbuf(_clipboard *, binbuf *b)
{
    if (!b)
        return -1;
    char **h = sysmem_newhandle(0);
    if (!h)
        return -1;
    long len = 0;
    long r = binbuf_totext(b, h, &len);
    if (r == 0)
        r = systemclip_puttext(len > 0 ? *h : "", len);
    sysmem_freehandle(h);
    return r;
}

// On success the dictionary is handed to the caller and not freed here; on failure *out is not
// written. The result is -1 or the JSON reader's own error code.
long clipboard_todictionary(_clipboard *, _dictionary **out)
{
    if (!out)
        return -1;
    std::string t;
    if (!read_text(t))
        return -1;
    if (compression_istextcompressedjson(t.c_str(), long(t.size()))) {
        char **h = sysmem_newhandle(0);
        if (!h)
            return -1;
        // A text that does not decode (damaged, or past the expansion
        // bound, which posts its own error) is no dictionary: its raw text
        // would only fail to parse.
        const long r = compression_decompressjson(t.c_str(), long(t.size()), h);
        if (r == 0)
            t.assign(*h);
        sysmem_freehandle(h);
        if (r != 0)
            return -1;
    }
    _jsonreader *reader = jsonreader_new();
    if (!reader)
        return -1;
    atom result;
    // Starts as a null object, so a parse that reports success but sets nothing ends in the -1
    // below.
    atom_setobj(&result, nullptr);
    const long err = jsonreader_parse_len(reader, t.c_str(), long(t.size()), &result);
    if (err != 0) {
        char why[JSONREADER_ERRORSTRING_SIZE];
        // The reason has to be fetched while the reader still exists.
        jsonreader_errorstring(reader, t.c_str(), why);
        error("clipboard JSON conversion");
        error("%s", why);
        object_free(reader);
        return err;
    }
    object_free(reader);
    object *o = result.type == A_OBJ ? static_cast<object *>(result.value.obj) : nullptr;
    if (o && object_classname(o) == gensym("dictionary")) {
        *out = reinterpret_cast<_dictionary *>(o);
        return 0;
    }
    // Valid JSON whose top level is not a dictionary: the object never reaches the caller, so it
    // is freed here.
    if (o)
        object_free(o);
    return -1;
}

long clipboard_fromdictionary_compress(_clipboard *, _dictionary *d, long flag)
{
    if (!d)
        return -1;
    _jsonwriter *w = jsonwriter_new();
    if (!w)
        return -1;
    char **text = nullptr;
    long r = jsonwriter_writedictionary(w, d);
    if (r == 0)
        r = jsonwriter_getoutput(w, &text);
    if (r == 0 && text) {
        if (flag) {
            char **packed = sysmem_newhandle(0);
            // A failed allocation counts as a failed compression: r becomes -1 and the clipboard
            // keeps what it had.
            r = packed ? compression_compressjson(*text, long(std::strlen(*text)), packed) : -1;
            if (r == 0)
                r = put_text(*packed);
            if (packed)
                sysmem_freehandle(packed);
        } else {
            r = put_text(*text);
        }
    }
    object_free(w);
    return r;
}

long clipboard_fromdictionary(_clipboard *x, _dictionary *d)
{
    return clipboard_fromdictionary_compress(x, d, 0);
}

long clipboard_getcopytext(_clipboard *, char **handle)
{
    std::string t;
    if (!handle || !read_text(t) || !is_patcher_text(t))
        return -1;
    const size_t marker = t.find("window clipboard copytext");
    if (marker == std::string::npos)
        return -1;
    // The phrase is 25 characters, so 26 also skips the space after it.
    size_t from = marker + 26;
    const size_t end = from < t.size() ? t.find("#E", from) : std::string::npos;
    if (end == std::string::npos || end == 0)
        return -1;
    if (from < end && t[from] == '"')
        from++;
    // Drops the character just before "#E" too. From "abc";#E with its quotes, the opening quote
    // is skipped above, this takes abc" without the semicolon, and the closing quote is removed
    // next. The test on end - 1 gives an empty string when nothing lies between.
    std::string copy = from < end - 1 ? t.substr(from, end - 1 - from) : std::string();
    if (!copy.empty() && copy.back() == '"')
        copy.pop_back();
    if (sysmem_resizehandle(handle, long(copy.size() + 1)) != 0)
        return -1;
    std::memcpy(*handle, copy.c_str(), copy.size() + 1);
    return 0;
}

long clipboard_objectcount(_clipboard *)
{
    const long change = systemclip_changenumber();
    if (s_count.change == change)
        return s_count.value;
    std::string t;
    // Text that cannot be read counts as 0, and that answer is cached as well.
    const long n = read_text(t) ? count_objects(t) : 0;
    s_count = {change, n};
    return n;
}

long clipboard_newfrom(_clipboard *x)
{
    loadbang_dequeue();
    const long types = clipboard_datatypes(x);
    // Tested before plain text, because a clipboard with patcher text or JSON has the text bit set
    // too.
    if (types & (CLIPBOARD_PATCHERTEXT | CLIPBOARD_PATCHERJSON)) {
        atom none;
        atom_setlong(&none, 0);
        // No default template exists here: a new empty patcher.
        auto *p = static_cast<_jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"),
                                                            0, &none));
        _jpatchercontroller *c = p ? jpatcher_getcontroller(p) : nullptr;
        // Covers both failures: no patcher at all, or a patcher without a controller, which must
        // then be freed.
        if (!c) {
            if (p)
                object_free(&p->p_ob);
            return -1;
        }
        jpatchercontroller_begintransaction(c, "New From Clipboard");
        jpatchercontroller_paste(c);
        jpatchercontroller_endtransaction(c);
        object_attr_setsym(&p->p_ob, gensym("name"), jwind_nextuntitled());
        object_attr_setlong(&p->p_ob, gensym("locked"), 0);
        object_method(&p->p_ob, gensym("vis"));
        loadbang_patcher(&p->p_ob);
        loadbang_dequeue();
        // The "dirty" attribute is read-only: the message marks it.
        object_method(&p->p_ob, gensym("dirty"));
        return 0;
    }
    std::string t;
    if (!read_text(t) || t.empty())
        return -1;
    // Plain text opens in an untitled text window, as if pasted there: the
    // window is changed and the paste can be undone.
    t_jed *ed = jed_new(nullptr, JED_FLAG_NOVIS);
    if (!ed)
        return -1;
    // The window is created hidden, so its title and text are in place before "vis" shows it.
    object_attr_setsym(&ed->j_ob, gensym("title"), jwind_nextuntitled());
    object_method(&ed->j_ob, gensym("inserttext"), t.c_str(), gensym("utf-8"));
    object_method(&ed->j_ob, gensym("vis"));
    return 0;
}

long clipboard_clear(_clipboard *)
{
    systemclip_clear();
    return 0;
}

long clipboard_getdatasize(_clipboard *, long type)
{
    if (type == CLIPBOARD_IMAGE)
        return 0;
    long len = 0;
    // A null handle asks for the length alone; len stays 0 if the call does not set it.
    systemclip_gettext(&len, nullptr);
    return len;
}

long clipboard_getdata(_clipboard *, char **handle, long type)
{
    if (!handle)
        return -1;
    if (type == CLIPBOARD_IMAGE)
        return systemclip_getimage(handle);
    long len = 0;
    return systemclip_gettext(&len, handle);
}

long clipboard_setdata(_clipboard *, long length, long type, const char *text)
{
    // An image comes as the bytes of its file (PNG, JPEG or GIF): a text
    // that is no image is refused, never taken for a pointer.
    if (type == CLIPBOARD_IMAGE) {
        if (!text || length <= 0)
            return -1;
        t_jsurface *s = jgraphics_image_surface_create_from_filedata(text, (unsigned long)length);
        if (!s)
            return -1;
        // The result is kept so that the surface made here is destroyed whether or not the
        // clipboard took it.
        const long err = systemclip_putimage(s);
        jgraphics_surface_destroy(s);
        return err;
    }
    // Every type other than the image is stored as text.
    return systemclip_puttext(text, length);
}

long clipboard_getimage(_clipboard *, void **surface)
{
    // Refused here because systemclip_getimage takes a null as a mere question, as in
    // clipboard_datatypes, and would deliver no surface.
    if (!surface)
        return -1;
    return systemclip_getimage(reinterpret_cast<char **>(surface));
}

_clipboard *clipboard_new(void)
{
    // The class must be registered before object_new can find it by name; once it is, this call
    // returns at once.
    clipboard_initclass();
    return static_cast<_clipboard *>(object_new(gensym("nobox"), gensym("clipboard")));
}

void clipboard_initclass(void)
{
    if (s_class)
        return;
    // The lambda reads s_class when an object is made, not now, while it is still null. The plus
    // sign turns it into a plain function pointer.
    kivclass *c = class_new("clipboard", kiv::as_method(+[]() -> void * {
                                return object_alloc(s_class);
                            }),
                            nullptr, sizeof(_clipboard), nullptr, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(_clipboard, obex));
    add(c, clipboard_datatypes, "datatypes");
    add(c, clipboard_hasdatatype, "hasdatatype");
    add(c, clipboard_tobinbuf, "tobinbuf");
    add(c, clipboard_frombinbuf, "frombinbuf");
    add(c, clipboard_todictionary, "todictionary");
    add(c, clipboard_fromdictionary, "fromdictionary");
    add(c, clipboard_fromdictionary_compress, "fromdictionary_compress");
    add(c, clipboard_getcopytext, "getcopytext");
    class_addmethod(c, kiv::as_method(clipboard_objectcount), "objectcount", 0);
    class_addmethod(c, kiv::as_method(clipboard_newfrom), "newfrom", 0);
    add(c, clipboard_clear, "clear");
    add(c, clipboard_getdatasize, "getdatasize");
    add(c, clipboard_getdata, "getdata");
    add(c, clipboard_setdata, "setdata");
    add(c, clipboard_getimage, "getimage");
    class_register(gensym("nobox"), c);
    s_class = c;
}

} // extern "C"
