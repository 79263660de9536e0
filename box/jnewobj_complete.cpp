// The object box's completion answers and class information.
#include "box/jnewobj_complete.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "browser/db/db.h"
#include "data/dictionary.h"
#include "data/hashtab.h"
#include "data/userhistory.h"
#include "files/filekind.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/subclass.h"
#include "kernel/utils.h"
#include "patcher/jpatcher.h"

namespace {

// Answers the object box's text editor while a class name and its arguments are typed. Completion
// splits on the patcher's class namespace: one other than "box" filters its registered classes,
// while "box" merges database names, recently typed texts and the user history, and falls back on
// registered classes in mode 0. Both paths gather names and kinds in parallel vectors and copy
// them into blocks the caller owns. Descriptions, digests, arguments and attributes are read from
// one information dictionary per class, found through a replaceable lookup. The messages keep
// nothing between calls except that lookup pointer.
symbol *S(const char *s)
{
    return gensym(s);
}

// Shared by every box and read afresh at each lookup, so a replacement takes effect at the next
// message. Null selects the reference-page lookup.
jnewobj_classinfo_fn s_classinfo = nullptr;

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char *skip_blanks(const char *s)
{
    while (*s && blank(*s))
        s++;
    return s;
}

// Looks a class up in the box's own namespace, so the same name can give different information in
// another patcher. A null name gives null, which the callers treat as a class without information.
_dictionary *class_info(_jnewobj *x, symbol *name)
{
    if (!name)
        return nullptr;
    symbol *ns = jnewobj_classnamespace(x);
    return s_classinfo ? s_classinfo(ns, name) : object_refpage_get_class_info_fromclassname_ex(ns, name);
}

// Makes a zeroed block for n items. The record makers below rely on the zeroes: a string they do
// not set reads as null, and the attribute flag stays 0.
template <typename T>
T *new_block(size_t n)
{
    auto *p = static_cast<T *>(sysmem_newptrclear(static_cast<long>(n * sizeof(T))));
    return p;
}

// Copies both lists into blocks that pass to the caller. The three outputs are set together at the
// end or not at all: if either block cannot be made, the other is released and the count still
// agrees with the arrays the caller had. Both lists must have the same length, as the count is
// taken from the names alone.
void hand_out(const std::vector<symbol *> &names, const std::vector<symbol *> &kinds, long *count,
              symbol ***outnames, symbol ***outkinds)
{
    symbol **n = new_block<symbol *>(names.size());
    symbol **k = new_block<symbol *>(kinds.size());
    if (!n || !k) {
        sysmem_freeptr(n);
        sysmem_freeptr(k);
        return;
    }
    std::copy(names.begin(), names.end(), n);
    std::copy(kinds.begin(), kinds.end(), k);
    *count = static_cast<long>(names.size());
    *outnames = n;
    *outkinds = k;
}

// Builds the table from typed text to date for the "newobj" category. Null means no match or no
// table; the entries found are released even when the table could not be made.
_hashtab *search_history(const char *text)
{
    long n = 0;
    historyentry *found = nullptr;
    userhistory_search(S("newobj"), text, &n, &found);
    if (n <= 0 || !found)
        return nullptr;
    _hashtab *h = hashtab_new(0);
    if (h) {
        // The values stored below are plain numbers, not objects, and the flag has to be set
        // before they go in.
        hashtab_flags(h, HASHTAB_FLAG_DATA);
        for (long i = 0; i < n; i++)
            if (found[i].text)
                hashtab_storelong(h, found[i].text, static_cast<atom_long>(found[i].date));
    }
    sysmem_freeptr(found);
    return h;
}

// The class name within a box text: "  metro 500" gives "metro". A text of blanks alone gives an
// empty string, which callers must skip, as it names no class.
std::string first_word(const char *text)
{
    const char *s = skip_blanks(text);
    const char *e = s;
    while (*e && !blank(*e))
        e++;
    return std::string(s, e);
}

bool contains(const std::string &s, const std::string &t)
{
    return s.find(t) != std::string::npos;
}

// One search of the content database: the column key holds the pattern;
// objects (kind "object") select distinct names and kinds, abstractions
// (kind "patcher") are tagged "abstraction".
_dictionary *search(const char *column, const std::string &pattern, bool patcher,
                    bool select = true)
{
    _dictionary *d = dictionary_new();
    dictionary_appendstring(d, S(column), pattern.c_str());
    dictionary_appendsym(d, S("_kind"), S(patcher ? "patcher" : "object"));
    dictionary_appendsym(d, S("_status"), S(""));
    if (patcher) {
        dictionary_appendstring(d, S("_tags"), "%abstraction%");
    } else if (select) {
        atom sel[2];
        atom_setsym(sel, S("_name"));
        atom_setsym(sel + 1, S("_kind"));
        dictionary_appendatoms(d, S("select"), 2, sel);
        dictionary_appendlong(d, S("distinct"), 1);
    }
    return d;
}

// The searches of a query mode, on the typed text escaped for the
// database's LIKE patterns ("_", "%" and "\" after a backslash; its length
// counts them).
std::vector<_dictionary *> searches(const char *text, long mode)
{
    // Escaping comes before the wildcards are added, so a "%" typed by the user stays a literal
    // character while those added here still match anything.
    const std::string t = kiv::db::like_escape(text ? text : "");
    const std::string prefix = t + "%", inner = "%" + t + "%";
    // Each search is a closure because calling it allocates a dictionary. Only those a mode
    // returns are made, and the caller has to free each of them.
    auto s1 = [&] { return search("_name", prefix, false); };
    auto s2 = [&] { return search("_name", prefix, true); };
    auto s3 = [&] { return search("_name", "%." + prefix, false); };
    auto s4 = [&] { return search("_name", inner, false); };
    auto s5 = [&] { return search("_name", inner, true); };
    auto s6 = [&] { return search("_desc", inner, false, false); };
    auto s7 = [&] { return search("_desc", inner, true); };
    auto s8 = [&] { return search("_tags", inner, false); };
    auto s9 = [&] {
        _dictionary *d = search("_tags", inner, true);
        atom tags[2];
        atom_setsym(tags, S(inner.c_str()));
        atom_setsym(tags + 1, S("%abstraction%"));
        // The abstraction search has already put its own pattern under "_tags". The entry is
        // replaced by a list of two, so that the typed text and the abstraction tag are both in
        // the query.
        dictionary_deleteentry(d, S("_tags"));
        dictionary_appendatoms(d, S("_tags"), 2, tags);
        return d;
    };
    switch (mode) {
    case 0:
        return {s1(), s2()};
    case 1:
        return {s3()};
    case 2:
        return {s3(), s4(), s6(), s7(), s8(), s9()};
    case 3: {
        std::vector<_dictionary *> out;
        // Longer text widens the search. "a" looks for names by prefix, "ab" for names containing
        // it, and "abc" also looks through tags and descriptions.
        if (t.size() >= 2)
            out = {s4(), s5()};
        else
            out = {s1(), s2()};
        if (t.size() >= 3)
            for (_dictionary *d : {s8(), s9(), s6(), s7()})
                out.push_back(d);
        return out;
    }
    default:
        // An unknown mode gives no searches, and database_names then returns before touching the
        // database.
        return {};
    }
}

// What the database found: "results", each with "_name" and "_kind".
void database_names(const char *text, long mode, std::vector<symbol *> &names,
                    std::vector<symbol *> &kinds)
{
    std::vector<_dictionary *> list = searches(text, mode);
    if (list.empty())
        return;
    _dictionary *results = dictionary_new();
    if (list.size() == 1)
        kivdb_search(results, list[0]);
    else
        kivdb_search_or(results, static_cast<long>(list.size()), list.data());
    // The searches are needed only for the call above, and are released here whether or not
    // anything was found.
    for (_dictionary *d : list)
        object_free(d);
    atom_long n = 0;
    atom *av = nullptr;
    const size_t typed = std::strlen(text);
    if (dictionary_getatoms(results, S("results"), &n, &av) == 0) {
        for (atom_long i = 0; i < n; i++) {
            // Each result is checked to be an object before it is used as a dictionary. One
            // lacking a name or a kind is passed over, which keeps the two output lists in step.
            auto *r = atom_gettype(av + i) == A_OBJ
                          ? static_cast<_dictionary *>(atom_getobj(av + i))
                          : nullptr;
            const char *name = nullptr, *kind = nullptr;
            if (!r || dictionary_getstring(r, S("_name"), &name) != 0 ||
                dictionary_getstring(r, S("_kind"), &kind) != 0 || !name || !kind)
                continue;
            // Names that begin with the typed text belong to mode 0, so the other modes drop them.
            // Empty text begins every name, so outside mode 0 it gives nothing.
            if (mode != 0 && std::strncmp(name, text, typed) == 0)
                continue;
            // The strings belong to the results dictionary, which is freed below; interning them
            // as symbols lets the names outlive it.
            names.push_back(S(name));
            kinds.push_back(S(kind));
        }
    }
    object_free(results);
}

// The box-class query: the content database's names, then, as it answers
// nothing here, the first words of the texts typed into object boxes
// lately (newest first), matched as its searches would: mode 0 by prefix,
// mode 1 after a "." (S3), modes 2 and 3 anywhere; above 3 nothing. Mode 0
// adds the user history's names and, when all of these give nothing, the
// registered "box" classes.
void namespace_query(_jnewobj *x, symbol *ns, const char *text, long mode, long *count,
                     symbol ***names, symbol ***kinds, _hashtab **history);

// Sources are added in order of rank: database, recent texts, then history. A name already present
// keeps its earlier place. The history table goes to the caller even when no name is found.
void boxclass_query(_jnewobj *x, const char *text, long mode, long *count, symbol ***names,
                    symbol ***kinds, _hashtab **history)
{
    *count = 0;
    std::vector<symbol *> found, kind;
    auto add = [&](const std::string &name) {
        symbol *s = S(name.c_str());
        // Symbols are interned, so comparing pointers is enough to find a duplicate, including one
        // the database supplied.
        if (std::find(found.begin(), found.end(), s) == found.end()) {
            found.push_back(s);
            kind.push_back(S("object"));
        }
    };
    database_names(text, mode, found, kind);
    const std::string typed = text;
    long n = 0;
    symbol **recent = nullptr;
    objectcollection_gettexts(jnewobj_classnamespace(x), S("newobj"), S("recent"), &n, &recent);
    // The list is walked from its end to offer the newest first. The bounds on the mode match
    // those of the database searches, so an unknown mode offers nothing from here either.
    for (long i = n - 1; i >= 0 && mode >= 0 && mode <= 3; i--) {
        const std::string name = recent[i] ? first_word(recent[i]->name) : std::string();
        if (name.empty())
            continue;
        const bool prefix = name.compare(0, typed.size(), typed) == 0;
        // With "gl" typed, mode 1 takes "jit.gl.mesh" because it holds ".gl"; mode 0 would need
        // the name to start with "gl".
        const bool match = mode == 0   ? prefix
                           : mode == 1 ? contains(name, "." + typed)
                                       : contains(name, typed);
        // Modes other than 0 leave out what mode 0 has offered.
        if (!match || (mode != 0 && prefix))
            continue;
        add(name);
    }
    sysmem_freeptr(recent);
    *history = search_history(text);
    // Names typed before count even when the recent list has lost them.
    long keyc = 0;
    symbol **keys = nullptr;
    if (mode == 0 && *history && hashtab_getkeys(*history, &keyc, &keys) == 0) {
        // The keys are copied because the loop below adds names to the same table, and the walk
        // must not depend on a table that changes under it.
        std::vector<symbol *> dated(keys, keys + keyc);
        std::sort(dated.begin(), dated.end(), [h = *history](symbol *a, symbol *b) {
            atom_long ta = 0, tb = 0;
            hashtab_lookuplong(h, a, &ta);
            hashtab_lookuplong(h, b, &tb);
            return ta > tb;
        });
        for (symbol *text_sym : dated) {
            const std::string name = first_word(text_sym->name);
            if (name.empty() || name.compare(0, typed.size(), typed) != 0)
                continue;
            add(name);
            // Ranking looks names up: a name dates from its newest text.
            atom_long when = 0;
            // As texts come newest first, the first one with a given name dates it and later ones
            // find it stored. With "metro 500" dated 20 and "metro 250" dated 10, and no key
            // "metro", the name gets 20.
            if (hashtab_lookuplong(*history, S(name.c_str()), &when) != 0) {
                hashtab_lookuplong(*history, text_sym, &when);
                hashtab_storelong(*history, S(name.c_str()), when);
            }
        }
    }
    sysmem_freeptr(keys);
    if (!found.empty()) {
        hand_out(found, kind, count, names, kinds);
        return;
    }
    // A fresh install has neither: the registered classes stand in, so that
    // typing a class name offers something.
    if (mode == 0) {
        // The namespace query sets its history output to null on entry. A throwaway variable takes
        // that, so the table already handed to the caller is not lost.
        _hashtab *none = nullptr;
        namespace_query(x, S("box"), text, mode, count, names, kinds, &none);
    }
}

// Filters the namespace's class names by one test per mode: 0 takes a prefix, 1 a match further
// inside, 2 a match in the digest only. The tests exclude each other, so a caller asking the modes
// in turn sees no name twice.
void namespace_query(_jnewobj *x, symbol *ns, const char *text, long mode, long *count,
                     symbol ***names, symbol ***kinds, _hashtab **history)
{
    *history = nullptr;
    _hashtab *classes = class_namespace_fromsym(ns);
    long n = 0;
    symbol **keys = nullptr;
    if (!classes || hashtab_getkeys(classes, &n, &keys) != 0 || n <= 0) {
        sysmem_freeptr(keys);
        return;
    }
    // Sorting comes before the loop because the loop stops at the maximum: what is cut off is then
    // the end of the sorted order, not an arbitrary part.
    symbolarray_sort(n, keys);
    const std::string typed = text;
    const size_t len = typed.size();
    std::vector<symbol *> found, kind;
    for (long i = 0; i < n && found.size() < JNEWOBJ_COMPLETION_MAX; i++) {
        const std::string name = keys[i]->name;
        const bool prefix = name.compare(0, len, typed) == 0;
        // Inner and digest matches need at least two characters. Typing "et" finds "metro" in mode
        // 1, while "e" finds nothing there.
        const bool inner = !prefix && len > 1 && contains(name, typed);
        bool take = (mode == 0 && prefix) || (mode == 1 && inner);
        // The digest is fetched only when the name itself does not match, which spares a class
        // lookup for names the other modes offer.
        if (mode == 2 && len > 1 && !prefix && !inner) {
            const char *digest = nullptr;
            if (_dictionary *info = class_info(x, keys[i]))
                dictionary_getstring(info, S("digest"), &digest);
            take = digest && contains(digest, typed);
        }
        if (take) {
            found.push_back(keys[i]);
            kind.push_back(S("object"));
        }
    }
    sysmem_freeptr(keys);
    if (!found.empty())
        hand_out(found, kind, count, names, kinds);
}

// Gives a string still owned by the dictionary, or null when the dictionary or the key is missing.
// Callers can therefore pass on the result of a failed lookup unchecked.
const char *string_of(_dictionary *d, const char *key)
{
    const char *s = nullptr;
    return d && dictionary_getstring(d, S(key), &s) == 0 ? s : nullptr;
}

// Gives a nested dictionary, checking the object's class before the cast, as the value could be
// another kind of object. A null dictionary gives null, so lookups can be chained.
_dictionary *sub(_dictionary *d, symbol *key)
{
    object *o = nullptr;
    return d && dictionary_getdictionary(d, key, &o) == 0 && o &&
                   object_classname(o) == S("dictionary")
               ? reinterpret_cast<_dictionary *>(o)
               : nullptr;
}

} // namespace

extern "C" {

void jnewobj_setclassinfo(jnewobj_classinfo_fn fn)
{
    s_classinfo = fn;
}

symbol *jnewobj_classnamespace(_jnewobj *x)
{
    auto *p = x ? reinterpret_cast<_jpatcher *>(x->j_box.b_patcher) : nullptr;
    symbol *ns = p ? p->p_classnamespace : nullptr;
    return ns && ns->name[0] ? ns : S("box");
}

long jnewobj_tokenmode(_jnewobj *, const char *text, long caret, const char **start)
{
    if (!text)
        return 0;
    const char *s = skip_blanks(text);
    if (start)
        *start = s;
    const char *space = s;
    while (*space && !blank(*space))
        space++;
    // Offsets count from the start of the whole text, leading blanks included, as the caret does.
    // In "metro 500" the blank is at 5: caret 4 is in the name, caret 5 already in the arguments.
    // Without a blank after the first word the answer is 0 wherever the caret is.
    if (!*space || space - text > caret)
        return 0;
    // Every word after the first is examined, whatever the caret's position, so "metro 500 @active
    // 1" gives 2 even with the caret in "500".
    for (const char *w = space; *w;) {
        w = skip_blanks(w);
        if (*w == '@')
            return 2;
        while (*w && !blank(*w))
            w++;
    }
    return 1;
}

long jnewobj_autocompletion_query(_jnewobj *x, const char *text, long mode, long *count,
                                  symbol ***names, symbol ***kinds, _hashtab **history)
{
    if (!count || !names || !kinds || !history)
        return -1;
    // The queries build strings from the text and measure it, which a null pointer would break;
    // null is treated as nothing typed.
    if (!text)
        text = "";
    auto *p = x ? reinterpret_cast<_jpatcher *>(x->j_box.b_patcher) : nullptr;
    symbol *ns = p ? p->p_classnamespace : nullptr;
    if (ns && ns->name[0] && ns != S("box"))
        namespace_query(x, ns, text, mode, count, names, kinds, history);
    else
        boxclass_query(x, text, mode, count, names, kinds, history);
    return 0;
}

long jnewobj_replacenametext(_jnewobj *, const char *chosen, const char *current, long,
                             char **newtext, long *selstart, long *selend)
{
    if (!chosen || !newtext)
        return -1;
    const char *s = skip_blanks(current ? current : "");
    const char *space = s;
    while (*space && !blank(*space))
        space++;
    // The rest is kept from its first blank on, so the separator survives: choosing "metro" over "
    // met 500" gives "metro 500", with both selection ends at 5.
    const std::string text = std::string(chosen) + space;
    *newtext = static_cast<char *>(sysmem_newptr(static_cast<long>(text.size() + 1)));
    if (!*newtext)
        return -1;
    std::memcpy(*newtext, text.c_str(), text.size() + 1);
    const long end = static_cast<long>(std::strlen(chosen));
    if (selstart)
        *selstart = end;
    if (selend)
        *selend = end;
    return 0;
}

long jnewobj_getdescription(_jnewobj *x, symbol *classname, long, const char **text)
{
    _dictionary *info = class_info(x, classname);
    if (!info || !text)
        return 0;
    // The XML description is preferred to the plain one. Once information exists the output is
    // always written, and becomes null when the class has neither.
    const char *d = string_of(info, "description_xml");
    *text = d ? d : string_of(info, "description");
    return 0;
}

long jnewobj_getnametextandicon(_jnewobj *x, symbol *classname, symbol *kind, const char **text,
                                void **icon)
{
    if (_dictionary *info = class_info(x, classname); info && text)
        *text = string_of(info, "digest");
    // The icon depends on the kind alone, so it is answered even for a class without information.
    if (icon)
        *icon = filekind_nametoicon(kind);
    return 0;
}

long jnewobj_getargumentinfo(_jnewobj *x, symbol *classname, long *count,
                             t_jnewobj_argument **args)
{
    if (!count || !args)
        return 0;
    *count = 0;
    *args = nullptr;
    _hashtab *classes = class_namespace_fromsym(jnewobj_classnamespace(x));
    kivclass *c = nullptr;
    if (classes && classname)
        c = class_findbyname_casefree(jnewobj_classnamespace(x), classname);
    _dictionary *info = class_info(x, classname);
    // A class flagged as a user interface class gets no argument records. One that is not
    // registered is no obstacle: its information alone decides.
    if ((c && (c->flags & CLASS_FLAG_UI)) || !info)
        return 0;
    _dictionary *objargs = sub(info, S("objargs"));
    long n = 0;
    symbol **keys = nullptr;
    if (!objargs || dictionary_getkeys_ordered(objargs, &n, &keys) != 0 || n <= 0)
        return 0;
    *args = new_block<t_jnewobj_argument>(static_cast<size_t>(n));
    if (*args) {
        for (long i = 0; i < n; i++) {
            t_jnewobj_argument &a = (*args)[i];
            a.name = keys[i];
            // An argument counts as optional unless its own dictionary says otherwise; an entry
            // that is no dictionary keeps just its name and this default.
            a.optional = 1;
            if (_dictionary *d = sub(objargs, keys[i])) {
                a.fullname = string_of(d, "fullname");
                a.type = string_of(d, "type");
                a.digest = string_of(d, "digest");
                a.description = string_of(d, "description");
                atom_long optional = 1;
                dictionary_getlong(d, S("optional"), &optional);
                a.optional = optional;
            }
        }
        *count = n;
    }
    dictionary_freekeys(objargs, n, keys);
    return *count;
}

long jnewobj_getattributeinfo(_jnewobj *x, symbol *classname, long *count,
                              t_jnewobj_attribute **attrs)
{
    if (!count || !attrs)
        return 0;
    *count = 0;
    *attrs = nullptr;
    _dictionary *attributes = sub(class_info(x, classname), S("attributes"));
    long n = 0;
    symbol **keys = nullptr;
    if (!attributes || dictionary_getkeys_ordered(attributes, &n, &keys) != 0 || n <= 0)
        return 0;
    *attrs = new_block<t_jnewobj_attribute>(static_cast<size_t>(n));
    long kept = 0;
    // Attributes marked as not settable are left out and the rest packed at the front of a block
    // sized for all: of 5 with 2 not settable, records 0 to 2 are filled. A missing "set" key
    // counts as settable. If the block could not be made, the loop does not run.
    for (long i = 0; *attrs && i < n; i++) {
        _dictionary *d = sub(attributes, keys[i]);
        atom_long settable = 1;
        if (d && dictionary_getlong(d, S("set"), &settable) == 0 && settable == 0)
            continue;
        t_jnewobj_attribute &a = (*attrs)[kept++];
        a.name = keys[i];
        if (d) {
            a.type = string_of(d, "type");
            a.description = string_of(d, "description");
            a.digest = string_of(d, "digest");
            atom_long size = 1;
            dictionary_getlong(d, S("size"), &size);
            a.size = size;
        }
    }
    dictionary_freekeys(attributes, n, keys);
    // With nothing kept the block is released, so that a count of 0 always comes with a null array
    // and the caller has nothing to free.
    if (!kept) {
        sysmem_freeptr(*attrs);
        *attrs = nullptr;
    }
    *count = kept;
    return kept;
}

void jnewobj_complete_addmessages(kivclass *c)
{
    using kiv::as_method;
    // The cast to a plain method drops each signature, so a caller of these messages must pass
    // exactly the parameters declared. "autocompletion" answers with the box itself.
    const std::pair<const char *, method> rows[] = {
        {"autocompletion", as_method(+[](_jnewobj *x, object *) -> void * { return x; })},
        {"tokenmode", as_method(jnewobj_tokenmode)},
        {"autocompletion_query", as_method(jnewobj_autocompletion_query)},
        {"replacenametext", as_method(jnewobj_replacenametext)},
        {"getdescription", as_method(jnewobj_getdescription)},
        {"getnametextandicon", as_method(jnewobj_getnametextandicon)},
        {"getargumentinfo", as_method(jnewobj_getargumentinfo)},
        {"getattributeinfo", as_method(jnewobj_getattributeinfo)}};
    for (const auto &[name, m] : rows)
        class_addmethod(c, m, name, A_CANT, 0);
}

} // extern "C"
