// Finding boxes by text, the file list, help names, descriptions, window
// titles and unique global patcher names.
#include "patcher/jpatcher_find.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/hashtab.h"
#include "files/filetype.h"
#include "files/locatefile.h"
#include "files/pathname.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"

namespace {

// Searches a patcher's boxes and derives lists, names and titles from it. The search and the file
// list work alike: jpatcher_iterate runs a callback that fills a collector local to the call, and
// the result is built once the walk is over, so nothing is kept between calls. Pattern and box
// text go through the same preparation, which makes them comparable. The search hands its results
// over in newly allocated atom arrays that become the caller's. The naming functions fall back
// step by step from the most specific name to a general one.
symbol *S(const char *s)
{
    return gensym(s);
}

// The text cut to the find limit, case-folded unless the case counts.
std::string prepared(const char *text, size_t length, bool casesensitive)
{
    std::string t(text, std::min(length, size_t(JPATCHER_FIND_TEXTMAX - 1)));
    if (!casesensitive && !t.empty()) {
        utf8proc_uint8_t *folded = nullptr;
        // The length argument is 0 because NULLTERM makes the library read to the terminating
        // zero. COMPOSE makes a letter followed by a combining accent equal to the single accented
        // character, so both spellings find each other.
        const utf8proc_ssize_t n = utf8proc_map(
            reinterpret_cast<const utf8proc_uint8_t *>(t.c_str()), 0, &folded,
            static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE |
                                           UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
        if (n >= 0)
            t.assign(reinterpret_cast<char *>(folded), size_t(n));
        else // not UTF-8: folded byte by byte
            std::transform(t.begin(), t.end(), t.begin(),
                           [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
        // The library allocates the result with malloc. On an error the pointer is null, which
        // free accepts.
        std::free(folded);
        if (t.size() > JPATCHER_FIND_TEXTMAX - 1)
            t.resize(JPATCHER_FIND_TEXTMAX - 1);
    }
    return t;
}

// What the walk collects. Hits directly in top are kept as box ids; deeper ones only as a count
// for the patcher that holds them, in the order of their first hit.
struct Find {
    _jpatcher *top;
    std::string pattern;
    long flags;
    std::vector<symbol *> boxes;
    std::vector<std::pair<symbol *, long>> subs;
};

// Expects f.pattern to be prepared already with the same case flag. Pattern "osc" matches the text
// "Osc 440" when case does not count, but not with the WHOLE flag, which wants the full text to be
// equal.
bool matches(const Find &f, const char *text, size_t length)
{
    const std::string t = prepared(text, length, f.flags & JPATCHER_FIND_CASESENSITIVE);
    return (f.flags & JPATCHER_FIND_WHOLE) ? t == f.pattern : t.find(f.pattern) != std::string::npos;
}

// The text of a box's text field, or false when it has none.
bool box_text(_jbox *b, std::string *out)
{
    object *tf = jbox_get_textfield(&b->b_ob);
    if (!tf || !zgetfn(tf, S("gettextptr")))
        return false;
    char *ptr = nullptr;
    object_method(tf, S("gettextptr"), &ptr, nullptr);
    if (!ptr)
        return false;
    // Copied at once, so callers do not depend on how long the field keeps its own buffer.
    out->assign(ptr);
    return true;
}

// A box counts once, however many of its texts match: class name, text and scripting name are
// tried in that order, each only if its flag is set and nothing matched before.
long find_cb(void *arg, object *box)
{
    auto &f = *static_cast<Find *>(arg);
    auto *b = reinterpret_cast<_jbox *>(box);
    object *o = jbox_get_object(box);
    bool hit = false;
    if ((f.flags & JPATCHER_FIND_CLASSNAME) && o) {
        const char *cls = object_classname(o)->name;
        hit = matches(f, cls, std::strlen(cls));
    }
    std::string text;
    if (!hit && (f.flags & JPATCHER_FIND_TEXT) && box_text(b, &text))
        hit = matches(f, text.c_str(), text.size());
    if (!hit && (f.flags & JPATCHER_FIND_VARNAME) && b->b_varname && b->b_varname->name[0])
        hit = matches(f, b->b_varname->name, std::strlen(b->b_varname->name));
    if (!hit)
        return 0;
    auto *owner = reinterpret_cast<_jpatcher *>(b->b_patcher);
    // Deeper hits belong to the patcher directly around the box, not to the one nearest to top.
    // Three hits in one nested patcher give a single pair with the count 3.
    if (owner == f.top) {
        f.boxes.push_back(b->b_id);
        return 0;
    }
    symbol *id = owner ? owner->p_patcherid : kiv_patcher::empty();
    auto at = std::find_if(f.subs.begin(), f.subs.end(), [&](auto &p) { return p.first == id; });
    if (at == f.subs.end())
        f.subs.emplace_back(id, 1);
    else
        at->second++;
    return 0;
}

// ------------------------------------------------------------ file list

struct Item {
    // One row of the list. The patcher flag separates two groups of names, so a patcher and an
    // external of the same name both get a row.
    object *obj;
    bool patcher;
    std::string name;    // sorting and uniqueness: the patcher's or class's name
    std::string display;
    std::string where;
    std::string kind;
};

// Tries the file name, then the title, then the old-format file name, and ends with an empty
// string, so a null symbol never reaches the std::string.
std::string display_name(_jpatcher *p)
{
    if (p->p_filename && p->p_filename->name[0])
        return p->p_filename->name;
    if (p->p_title && p->p_title->name[0])
        return p->p_title->name;
    return p->p_oldtextfilename ? p->p_oldtextfilename->name : "";
}

// Adds a row unless the same group already has the name, so fifty boxes of one external give one
// row. Patchers and classes whose path is 0 are left out.
void add_unique(std::vector<Item> &items, object *o)
{
    if (jpatcher_is(o)) {
        auto *p = reinterpret_cast<_jpatcher *>(o);
        if (p->p_path == 0 || !p->p_name)
            return;
        for (const Item &i : items)
            if (i.patcher && i.name == p->p_name->name)
                return;
        items.push_back({o, true, p->p_name->name, display_name(p),
                         jpatcher_getfilepath(p)->name, "Abstraction    "});
        return;
    }
    kivclass *c = object_class(o);
    if (!c || class_getpath(c) == 0)
        return;
    const std::string cls = c->name->name;
    for (const Item &i : items)
        if (!i.patcher && i.name == cls)
            return;
    char folder[KIV_PATH_BUFSIZE] = "";
    path_topathname(class_getpath(c), "", folder);
    // The order matters: an object with both methods is listed as Vep64. The kind texts are all
    // padded to 15 characters, which the column width in jpatcher_listfiles counts on.
    const char *kind = zgetfn(o, S("dsp64"))  ? "Vep64 Object   "
                       : zgetfn(o, S("dsp")) ? "Vep32 Object   "
                                              : "Kiv Object     ";
    items.push_back({o, false, cls, cls + ".kvo", folder, kind});
}

long collect_cb(void *arg, object *o)
{
    auto &items = *static_cast<std::vector<Item> *>(arg);
    // The object and its subpatchers are both offered. A patcher met more than once during the
    // walk does no harm, because add_unique drops repeats.
    add_unique(items, o);
    for (long i = 0; i < 4096; i++) {
        object *sub = kiv_patcher::subpatcher_of(o, i, nullptr);
        if (!sub)
            break;
        if (jpatcher_is(sub))
            add_unique(items, sub);
    }
    return 0;
}

// ------------------------------------------------------------ messages

void *patcher_find(_jpatcher *x, symbol *pattern, long flags, long *boxcount, atom **boxes,
                   long *subcount, atom **pairs)
{
    // The long result travels in the pointer-sized return value of a method, so a caller has to
    // cast it back rather than follow it.
    return reinterpret_cast<void *>(
        jpatcher_find(x, pattern, flags, boxcount, boxes, subcount, pairs));
}

void patcher_listfiles(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, S("listfiles"), 0, nullptr))
        return;
    jpatcher_listfiles(x);
}

} // namespace

extern "C" {

long jpatcher_find(_jpatcher *x, symbol *pattern, long flags, long *boxcount, atom **boxes,
                   long *subcount, atom **pairs)
{
    // The outputs are cleared before the arguments are checked, so even after -1 those that were
    // given hold 0 or null.
    if (boxcount)
        *boxcount = 0;
    if (boxes)
        *boxes = nullptr;
    if (subcount)
        *subcount = 0;
    if (pairs)
        *pairs = nullptr;
    if (!x || !pattern || !boxcount || !boxes || !subcount || !pairs)
        return -1;
    // An empty pattern would be found in any text, so it is answered with no hits instead.
    if (!pattern->name[0])
        return 0;
    Find f{x, prepared(pattern->name, std::strlen(pattern->name),
                       flags & JPATCHER_FIND_CASESENSITIVE),
           flags, {}, {}};
    jpatcher_iterate(&x->p_ob, find_cb, &f,
                     JPATCHER_ITERATE_DESCEND | JPATCHER_ITERATE_NOEMPTY | JPATCHER_ITERATE_BOXES,
                     nullptr);
    if (!f.boxes.empty()) {
        *boxes = static_cast<atom *>(sysmem_newptr(long(f.boxes.size() * sizeof(atom))));
        // The count is set only once the array exists, so it never promises more entries than
        // there are. If memory fails, it stays 0 and the pointer null.
        if (*boxes) {
            for (size_t i = 0; i < f.boxes.size(); i++)
                atom_setsym(*boxes + i, f.boxes[i]);
            *boxcount = long(f.boxes.size());
        }
    }
    if (!f.subs.empty()) {
        *pairs = static_cast<atom *>(sysmem_newptr(long(f.subs.size() * 2 * sizeof(atom))));
        if (*pairs) {
            // Patcher id and hit count alternate. Two patchers fill four atoms, while subcount is
            // 2, the number of pairs.
            for (size_t i = 0; i < f.subs.size(); i++) {
                atom_setsym(*pairs + 2 * i, f.subs[i].first);
                atom_setlong(*pairs + 2 * i + 1, f.subs[i].second);
            }
            *subcount = long(f.subs.size());
        }
    }
    return 0;
}

void jpatcher_listfiles(_jpatcher *x)
{
    if (!x)
        return;
    std::vector<Item> items;
    jpatcher_iterate(&x->p_ob, collect_cb, &items, JPATCHER_ITERATE_DESCEND, nullptr);
    // Patchers first by name, then externals by class name; equal names
    // keep their order.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        // When just one of the two is a patcher, that one comes first.
        if (a.patcher != b.patcher)
            return a.patcher;
        // Compares bytes, so capitals sort before small letters: "Zed" comes before "alpha".
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    size_t longest = 0;
    for (const Item &i : items)
        longest = std::max(longest, i.display.size());
    const char *name = x->p_name ? x->p_name->name : "";
    std::vector<std::string> lines;
    char heading[KIV_PATH_BUFSIZE];
    std::snprintf(heading, sizeof heading, "Externals and subpatcher files for %s:\n", name);
    lines.push_back(heading);
    for (const Item &i : items) {
        std::string left = i.kind + i.display;
        // 19 is the 15 characters of the kind plus a gap of 4 after the longest name. With a
        // longest name of 10, each left part is padded to 29 and the folders line up.
        left.resize(std::max(left.size(), longest + 19), ' ');
        lines.push_back(left + i.where + "\n");
    }

    // No owner: the patcher would take the editor's Cut, Copy and Paste
    // over as its own.
    auto *ed = class_findbyname(S("nobox"), S("jed"))
                   ? static_cast<object *>(object_new_typed(S("nobox"), S("jed"), 0, nullptr))
                   : nullptr;
    if (!ed) {
        // No text editor window yet: the console shows the list.
        for (std::string &line : lines) {
            // The rows carry a line end for the editor window; in the console each row is a post
            // of its own and needs none.
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            post("%s", line.c_str());
        }
        return;
    }
    char title[KIV_PATH_BUFSIZE];
    std::snprintf(title, sizeof title, "File List (%s)", name);
    object_attr_setsym(ed, S("title"), S(title));
    if (zgetfn(ed, S("inserttext")))
        for (const std::string &line : lines)
            object_method(ed, S("inserttext"), line.c_str(), S("utf-8"));
    // Done after the inserting, so that a list nobody has typed in is not left marked as changed.
    object_attr_setlong(ed, S("dirty"), 0);
}

// The buffer must hold JPATCHER_HELPNAME_BUFSIZE bytes, as no size is passed. It is emptied first,
// so a null patcher yields an empty name.
void jpatcher_helpname(_jpatcher *x, char *name)
{
    if (!name)
        return;
    name[0] = '\0';
    if (!x)
        return;
    char own[JPATCHER_HELPNAME_BUFSIZE];
    std::snprintf(own, sizeof own, "%s", x->p_name ? x->p_name->name : "");
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    typelist_make(types, 1, &count);
    // The name is used without its file suffix, since help suffixes are appended below. If nothing
    // is left, the title is used, and after that "patcher".
    fileformat_stripsuffixnosub(own, types, count, 1);
    if (!own[0] && x->p_title)
        std::snprintf(own, sizeof own, "%s", x->p_title->name);
    if (!own[0])
        std::snprintf(own, sizeof own, "patcher");
    // Written before the search, so the early returns below leave this name as the answer.
    std::snprintf(name, JPATCHER_HELPNAME_BUFSIZE, "%s", own);
    if (!x->p_box)
        return;
    // A patcher in a box keeps its own name only if a help file for it can be found: for "foo",
    // first "foo.kivhelp", then "foo.help". Otherwise the class name of the box is used, with
    // "newobj" replaced by "patcher".
    for (const char *format : {"%s.kivhelp", "%s.help"}) {
        char file[KIV_PATH_BUFSIZE];
        std::snprintf(file, sizeof file, format, own);
        pathid path = 0;
        filetype type = 0;
        if (locatefile_extended(file, &path, &type, nullptr, 0) == 0)
            return;
    }
    symbol *cls = object_classname(&x->p_box->b_ob);
    std::snprintf(name, JPATCHER_HELPNAME_BUFSIZE, "%s",
                  cls == S("newobj") ? "patcher" : cls->name);
}

void jpatcher_getdescription(_jpatcher *x, char *buf, long size)
{
    if (!buf || size <= 0)
        return;
    buf[0] = '\0';
    if (!x || !x->p_box)
        return;
    char text[JPATCHER_DESCRIPTION_BUFSIZE] = "";
    const char *file = x->p_filename ? x->p_filename->name : "";
    symbol *cls = object_classname(&x->p_box->b_ob);
    if (cls == S("newobj")) {
        if (file[0]) {
            std::snprintf(text, sizeof text, "abstraction %s", file);
        } else {
            std::string boxtext;
            box_text(x->p_box, &boxtext);
            // Drops the first word, the object's name, from the box text: "p my filter" gives
            // "subpatcher my filter". With no blank, or no text at all, nothing follows the word
            // "subpatcher".
            const size_t blank = boxtext.find(' ');
            std::snprintf(text, sizeof text, "subpatcher %s",
                          blank == std::string::npos ? "" : boxtext.c_str() + blank + 1);
        }
    } else {
        std::snprintf(text, sizeof text, "%s %s", cls->name, file);
    }
    // The text is built in a local buffer and cut here to the caller's size, with the terminating
    // zero included.
    std::snprintf(buf, size_t(size), "%s", text);
}

// The flag is 1 only when the title supplied the result. A patcher with neither title nor name
// gets the empty symbol, never null.
symbol *jpatcher_get_windowtitle(_jpatcher *x, long *flag)
{
    if (flag)
        *flag = 0;
    if (!x)
        return kiv_patcher::empty();
    if (x->p_title && x->p_title->name[0]) {
        if (flag)
            *flag = 1;
        return x->p_title;
    }
    return (x->p_name && x->p_name->name[0]) ? x->p_name : kiv_patcher::empty();
}

_jpatcher *jpatcher_windowalreadyopen(const char *, short)
{
    // The windows are listed by the window layer, which keeps no list yet.
    return nullptr;
}

// If other patchers hold "foo" and "foo[1]", the result is "foo[2]". The number always follows the
// original name, so suffixes do not pile up. Nothing is reserved here: until the name is entered
// in the table, another patcher would be given the same one.
symbol *jpatcher_uniqueglobalpatchername(_jpatcher *x, symbol *name)
{
    _hashtab *names = jpatcher_globalnametable();
    if (!name || !names)
        return name;
    symbol *candidate = name;
    for (long n = 1;; n++) {
        void *found = nullptr;
        // An entry that belongs to x itself counts as free, so asking again for a name x already
        // holds returns it unchanged.
        if (hashtab_lookup(names, candidate, &found) != 0 || found == x)
            return candidate;
        // Made whole, however long the name: a cut one could come back the
        // same for every n, and the search would never end.
        candidate = gensym((std::string(name->name) + "[" + std::to_string(n) + "]").c_str());
    }
}

void jpatcher_find_declare(kivclass *c)
{
    // "find" takes raw pointers for its results, so it is declared A_CANT and cannot be sent as an
    // ordinary message; "listfiles" has no arguments and can.
    class_addmethod(c, kiv::as_method(patcher_find), "find", A_CANT, 0);
    class_addmethod(c, kiv::as_method(patcher_listfiles), "listfiles", 0);
}

} // extern "C"
