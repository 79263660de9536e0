// The search compiler: token trees to conditions over `_things`, every
// value bound beside the text.
#include "browser/search/searchquery.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "browser/collections/collection.h"
#include "browser/db/kivdb.h"
#include "browser/db/schema.h"
#include "browser/search/searchterm.h"
#include "files/packages.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/recent.h"
#include "files/searchpath.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The escape clause every pattern ends with: values are always escaped
// with kiv_like_escape, so the backslash always escapes.
constexpr const char *kEscape = " ESCAPE '\\' ";

// "<column> LIKE ? ESCAPE '\' " bound to the pattern.
void like(t_unibrowser_sql &out, const char *column, const std::string &pattern)
{
    out.sql(column).sql(" LIKE ").value(pattern).sql(kEscape);
}

// "(<column> LIKE 'v%' OR <column> LIKE '% v%' OR '%.v%' OR '%-v%' OR
// '%\_v%')": a word start inside the column.
void word_starts(t_unibrowser_sql &out, const char *column, const std::string &v)
{
    // The outer bracket holds the five ORs together, so that the result can be joined to other
    // conditions as one test.
    out.sql("(");
    like(out, column, v + "%");
    for (const char *before : {"% ", "%.", "%-", "%\\_"}) {
        out.sql("OR ");
        like(out, column, before + v + "%");
    }
    out.sql(")");
}

// The word before a piece. An OR on the first piece is dropped, as there is nothing to its left.
// The pieces are not bracketed in pairs, so SQL's precedence applies: a, then b with OR, then c
// with NOT reads as a OR (b AND NOT c).
std::string connective(const t_searchterm_token *t, bool first)
{
    const bool negated = t->flags == SEARCHTERM_NOT;
    if (first)
        return negated ? "NOT" : "";
    if (negated)
        return "AND NOT";
    return t->flags == SEARCHTERM_OR ? "OR" : "AND";
}

// The value of a group token is a list, that of a term a text, so this may be called only after
// the type has been checked.
_linklist *members(t_searchterm_token *group)
{
    return static_cast<_linklist *>(group->value);
}

std::vector<t_searchterm_token *> tokens_of(_linklist *list)
{
    // Only the pointers are copied; the tokens still belong to the list. A null list gives an
    // empty vector.
    std::vector<t_searchterm_token *> out;
    const atom_long n = list ? linklist_getsize(list) : 0;
    for (atom_long i = 0; i < n; i++)
        out.push_back(static_cast<t_searchterm_token *>(linklist_getindex(list, i)));
    return out;
}

// The general pattern of a word without a key.
void general_pattern(t_unibrowser_sql &out, const std::string &w, const std::string &v)
{
    out.sql(w).sql("((");
    like(out, "_filename", v + "%");
    out.sql(") OR (");
    like(out, "_name", v + "%");
    // The reach of a word grows with its length. A single character must begin the file name or
    // the name, two may also begin a word inside either, and three or more may stand anywhere in
    // them, begin a tag or begin a word of the description.
    if (v.size() > 2) {
        out.sql(" OR (");
        like(out, "_filename", "%" + v + "%");
        out.sql(") OR (");
        like(out, "_name", "%" + v + "%");
        out.sql(") OR (");
        like(out, "_tags", v + "%");
        out.sql("OR ");
        like(out, "_tags", "% " + v + "%");
        out.sql(") OR ");
        word_starts(out, "_desc", v);
    } else if (v.size() == 2) {
        for (const char *column : {"_filename", "_name"})
            for (const char *before : {"% ", "%.", "%-", "%\\_"}) {
                out.sql(" OR ");
                like(out, column, before + v + "%");
            }
    }
    out.sql(")) ");
}

// The kind condition of one gathered kind term.
void kind_condition(t_unibrowser_sql &out, const t_searchterm_token *t)
{
    const bool negated = t->flags == SEARCHTERM_NOT;
    const std::string value = static_cast<const char *>(t->value);
    const std::string no = negated ? "NOT " : "";
    struct Family {
        const char *word;
        const char *list;
    };
    // These words stand for several stored kinds at once. Their lists are fixed text of the code,
    // so they can be written into the statement without binding.
    static constexpr Family kFamilies[] = {
        {"code", "IN ('java', 'javascript')"},
        {"opengl", "IN ('shader', 'pass', 'material', 'model')"},
        {"zub", "IN ('zubdsp', 'zubvrt', 'zubexpr')"},
        {"image", "IN ('imagefile', 'vectorimagefile')"},
        {"picture", "IN ('imagefile', 'vectorimagefile')"},
        {"text", "IN ('textfile', 'json', 'xmlfile', 'yaml')"},
    };
    for (const Family &f : kFamilies)
        if (value == f.word) {
            out.sql("(_kind ").sql(no).sql(f.list).sql(") ");
            return;
        }
    if (value == "zubobject") {
        // The underscore is escaped, so it stands for itself: the kind must begin with
        // "zubobject_", not with "zubobject" and any one character.
        out.sql("(_kind ").sql(no).sql("LIKE 'zubobject\\_%' ESCAPE '\\') ");
        return;
    }
    // "other" means neither a known kind nor documentation. Its negation turns the AND of two NOT
    // INs into an OR of two INs.
    if (value == "other") {
        if (negated)
            out.sql("(_kind IN " KIVDB_KINDS_KNOWN "OR _kind IN " KIVDB_KINDS_DOCUMENTATION ") ");
        else
            out.sql("(_kind NOT IN " KIVDB_KINDS_KNOWN "AND _kind NOT IN " KIVDB_KINDS_DOCUMENTATION
                    ") ");
        return;
    }
    // The everyday words are turned into the stored kind names. Other values are bound as they
    // are, so an unknown kind simply equals no stored one.
    std::string kind = value;
    if (kind == "audio" || kind == "sound")
        kind = "audiofile";
    else if (kind == "video" || kind == "movie")
        kind = "moviefile";
    else if (kind == "snippet")
        kind = "snippetfile";
    out.sql("(_kind IS ").sql(no).value(kind).sql(") ");
}

void package_condition(t_unibrowser_sql &out, const t_searchterm_token *t)
{
    const bool negated = t->flags == SEARCHTERM_NOT;
    const std::string value = static_cast<const char *>(t->value);
    // The word NULL asks for things without a package. A null and an empty text both count as
    // none, so both have to be tested, with OR for the question and AND for its negation.
    if (value == "NULL")
        out.sql(negated ? "(_package IS NOT NULL AND _package IS NOT '') "
                        : "(_package IS NULL OR _package IS '') ");
    else
        out.sql("(_package IS ").sql(negated ? "NOT " : "").value(value).sql(") ");
}

// A non-negative integer read from the front of text, clamped to what a
// limit holds; 0 for text that is no number.
long clamped_count(const char *text)
{
    errno = 0;
    char *end = nullptr;
    // Trailing text is ignored and a number too large for strtoll comes back as its maximum. So
    // "5" and "5x" give 5, "true" and "-3" give 0, and "99999999999" gives 2147483647.
    const long long n = std::strtoll(text, &end, 10);
    if (end == text || n <= 0)
        return 0;
    return n > INT32_MAX ? INT32_MAX : long(n);
}

// Compiles a group's members under its key into conditions of q.
bool compile_group(t_unibrowser_queryinfo *q, t_searchterm_token *g, const std::string &w)
{
    if (linklist_getsize(members(g)) == 0)
        return false;
    // The group gets conditions of its own but starts with the outer factory setting and the chain
    // of open collections, so a collection named inside a group is still checked against that
    // chain.
    t_unibrowser_queryinfo inner(members(g), q->includefactory);
    inner.collections = q->collections;
    // The group's key serves its members that have none, so the members of a tag group are all tag
    // terms. The inner parser is called rather than unibrowser_search_parse, because the factory
    // condition belongs once at the end of the whole, not in each group.
    if (unibrowser_search_parse_do(&inner, g->key) != 0)
        return false;
    // This must come before querystring: it moves ordering and limit outwards, and either of them
    // inside the brackets would break the statement.
    inner.passto(*q);
    q->conditions.sql(" ").sql(w).sql(" ( ").append(inner.querystring()).sql(" ) ");
    return true;
}

// The piece of one term, by its key; empty when it writes nothing now.
t_unibrowser_sql compile_term(t_unibrowser_queryinfo *q, t_searchterm_token *t, const char *key,
                              const std::string &w, std::vector<t_searchterm_token *> &kinds,
                              std::vector<t_searchterm_token *> &packages,
                              t_unibrowser_sql &lastadded)
{
    t_unibrowser_sql out;
    // Points into the token itself, so it is valid only while the token keeps this value; the date
    // branch below replaces it.
    const char *raw = static_cast<const char *>(t->value);
    const std::string v = kiv::db::like_escape(raw);
    const std::string k = key ? key : "";
    if (k.empty()) {
        general_pattern(out, w, v);
    } else if (k == "name" || k == "filename") {
        out.sql(w).sql(" (");
        word_starts(out, "_filename", v);
        out.sql(" OR ");
        word_starts(out, "_name", v);
        out.sql(") ");
    } else if (k == "tag" || k == "tags") {
        out.sql(w).sql(" (");
        like(out, "_tags", v + "%");
        out.sql("OR ");
        like(out, "_tags", "% " + v + "%");
        out.sql("OR ");
        like(out, "_tags", "%," + v + "%");
        out.sql(") ");
    } else if (k == "text") {
        out.sql(w).sql(" (");
        like(out, "_filtertext", v + "%");
        out.sql("OR ");
        like(out, "_filtertext", "% " + v + "%");
        out.sql(") ");
    } else if (k == "path" || k == "location") {
        out.sql(w).sql(" (");
        like(out, "_path", "%" + v + "%");
        out.sql(") ");
        // Asking for a place has to reach factory folders too, so the factory condition is
        // switched off. The collection, recent and package terms do the same.
        q->includefactory = 1;
    } else if (k == "before" || k == "after") {
        // A successful fixdate frees the old value, so the date is read from the token again and
        // not through raw. Text that is no date writes nothing, and the term drops out.
        if (unibrowser_search_fixdate(t) == 0)
            out.sql(w)
                .sql(k == "before" ? " (_modified < " : " (_modified > ")
                .value(static_cast<const char *>(t->value))
                .sql(") ");
    } else if (k == "collection") {
        const t_unibrowser_sql c = unibrowser_search_collection_contents_to_string(raw, q);
        // No condition means the collection was not found, gave nothing or is already being
        // compiled. The term then drops out, connective included.
        if (!c.text.empty()) {
            out.sql(w).append(c);
            q->includefactory = 1;
        }
    } else if (k == "recent") {
        // Only the exact word "true" asks for recent files; any other value asks for those that
        // are not recent.
        const bool on = std::strcmp(raw, "true") == 0;
        out.sql(w).sql(" (_filename").sql(on ? "" : " NOT").sql(" IN (");
        out.append(unibrowser_search_recentfiles_to_string()).sql(")) ");
        q->includefactory = 1;
    } else if (k == "factory") {
        // A switch only, which writes no condition: a search of nothing but this term compiles to
        // nothing. Terms are taken in order, so a later path or collection term sets the switch
        // again.
        q->includefactory = std::strcmp(raw, "true") == 0 ? 1 : 0;
    } else if (k == "lastadded") {
        // The last such term supplies the condition, while the first ordering and the first limit
        // above zero are the ones that stay. "lastadded:5" sorts the newest first and stops at 5
        // rows; "lastadded:true" sets no limit, since it holds no number.
        lastadded = {};
        if (t->flags == SEARCHTERM_NOT)
            lastadded.sql("NOT");
        lastadded.sql(" (_added > (SELECT _value from _environment WHERE _key IS 'builddate')) ");
        if (q->ordering.empty())
            q->ordering = "_added DESC";
        const long n = clamped_count(raw);
        if (q->limit == 0 && n != 0)
            q->limit = n;
    } else if (k == "kind") {
        // Kind and package terms are only gathered here, because each sort is written as one
        // bracket after the loop. Their place among the other terms and their connective word are
        // therefore lost.
        kinds.push_back(t);
    } else if (k == "package") {
        packages.push_back(t);
        q->includefactory = 1;
    }
    return out;
}

// Where a collection of an owner is looked for: the list file (null for a
// folder) and the folder.
struct Place {
    const char *listfile;
    pathid path;
};

// Turns the part after "@" into places to look in. Without an owner the order is user, factory,
// then packages, and it matters: the caller stops at the first place whose collection gives a
// condition. A package that is not found gives no place at all.
std::vector<Place> places_of(const std::string &owner)
{
    std::vector<Place> out;
    auto factory = [&out] {
        pathid interfaces = 0;
        if (path_sysnameinpath("interfaces", &interfaces) == 0)
            out.push_back({COLLECTION_FACTORY_FILE, interfaces});
    };
    if (owner == "velmora") {
        factory();
    } else if (owner == "user") {
        out.push_back({nullptr, 0});
    } else if (!owner.empty()) {
        const pathid package = packages_getpackagepath(owner.c_str());
        pathid folder = 0;
        if (package && path_getpath(package, "collections", &folder) == 0 && folder)
            out.push_back({nullptr, folder});
    } else {
        out.push_back({nullptr, 0});
        factory();
        _linklist *list = packages_createsubpathlist("collections", 0);
        for (long i = 0, n = list ? long(linklist_getsize(list)) : 0; i < n; i++)
            out.push_back({nullptr, packages_subpathlist_getpath(list, i)});
        if (list)
            object_free(list);
    }
    return out;
}

// The text of a collection's contents (atom_gettext with the flags).
std::string contents_text(t_collection *c, long flags)
{
    _atomarray *contents = collection_getcontents(c);
    const std::string out = unibrowser_search_contents_text(contents, flags);
    if (contents)
        object_free(contents);
    return out;
}

// The members of a file list: its string objects' texts (symbols too).
std::vector<std::string> member_names(t_collection *c)
{
    std::vector<std::string> out;
    _atomarray *contents = collection_getcontents(c);
    if (!contents)
        return out;
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(contents, &ac, &av);
    // Symbols and string objects give names; other atoms are skipped. The texts are copied into
    // strings because the array is freed before they are used.
    for (long i = 0; i < ac; i++) {
        if (atom_gettype(av + i) == A_SYM) {
            out.emplace_back(atom_getsym(av + i)->name);
        } else if (atom_gettype(av + i) == A_OBJ) {
            auto *o = static_cast<object *>(atom_getobj(av + i));
            // The class is checked before the cast, since an object atom says nothing about what
            // kind of object it holds.
            if (o && object_classname(o) == S("string"))
                if (const char *t = string_getptr(reinterpret_cast<_string *>(o)))
                    out.emplace_back(t);
        }
    }
    object_free(contents);
    return out;
}

// The condition of one found collection (unibrowser_search_do_contents_to_string).
t_unibrowser_sql contents_condition(t_collection *c, const std::string &chainname,
                                    t_unibrowser_queryinfo *q)
{
    t_unibrowser_sql out;
    if (c->type == COLLECTION_TYPE_FILELIST) {
        // Each member bound whole: a name holding ", " stays one name.
        out.sql(" (_filename IN (");
        bool any = false;
        for (const std::string &file : member_names(c)) {
            // Two members give "(_filename IN (?,?))" with both names bound in order.
            out.sql(any ? "," : "").value(file);
            any = true;
        }
        out.sql(")) ");
    } else if (c->type == COLLECTION_TYPE_QUERY) {
        const std::string search = contents_text(c, ATOM_GETTEXT_SYM_NO_ESCAPE);
        _linklist *tokens = unibrowser_search_searchstring_to_tokenlist(search.c_str());
        if (!tokens)
            return out;
        // Starting with factory content included keeps the factory condition out of the brackets,
        // unless the stored search itself asks for "factory:false".
        t_unibrowser_queryinfo inner(tokens, 1);
        inner.collections = q->collections;
        // The name joins the chain before the stored search is compiled, so a collection that
        // leads back to itself is found there and gives nothing instead of recursing.
        inner.collections.push_back(chainname);
        if (unibrowser_search_parse(&inner, nullptr) == 0) {
            inner.passto(*q);
            const t_unibrowser_sql text = inner.querystring();
            if (!text.text.empty())
                out.sql(" (").append(text).sql(") ");
        }
        // The inner query info only points at this list, so it is freed after its last use.
        object_free(tokens);
    }
    return out;
}

} // namespace

/* ------------------------------------------------------------ sql text */

object *unibrowser_search_run(object *db, const t_unibrowser_sql &sql)
{
    // The statement is no longer needed once the query has run. A result that comes with an error
    // code is freed here, so a non-null answer means success, and the caller then owns it.
    t_db_statement *st = sql.statement();
    if (!st)
        return nullptr;
    object *result = nullptr;
    const long rc = db_query_bound(db, &result, st);
    db_statement_free(st);
    if (rc != 0 && result) {
        object_free(result);
        result = nullptr;
    }
    return result;
}

std::string unibrowser_search_contents_text(_atomarray *contents, long flags)
{
    long ac = 0;
    atom *av = nullptr;
    if (!contents || atomarray_getatoms(contents, &ac, &av) != 0)
        return {};
    std::string out;
    // Text and size start empty, which leaves the allocation to atom_gettext. The text is freed
    // here in either case, even when the call reports an error.
    char *text = nullptr;
    long size = 0;
    if (ac > 0 && atom_gettext(ac, av, &size, &text, flags) == 0 && text)
        out = text;
    if (text)
        sysmem_freeptr(text);
    return out;
}

// For text written by the code only. A question mark must not be added this way, as it would have
// no value beside it and would shift the ones that follow.
t_unibrowser_sql &t_unibrowser_sql::sql(std::string_view piece)
{
    text += piece;
    return *this;
}

// Keeps the rule the whole compiler rests on: the nth question mark in the text belongs to the nth
// entry of values. User input goes through here and so never becomes part of the SQL.
t_unibrowser_sql &t_unibrowser_sql::value(std::string_view v)
{
    text += "?";
    values.emplace_back(v);
    return *this;
}

// Text and values are both added at the end, so the pairing holds as long as pieces are appended
// in the order in which they stand in the statement.
t_unibrowser_sql &t_unibrowser_sql::append(const t_unibrowser_sql &other)
{
    text += other.text;
    values.insert(values.end(), other.values.begin(), other.values.end());
    return *this;
}

t_db_statement *t_unibrowser_sql::statement() const
{
    t_db_statement *st = db_statement_new(text.c_str());
    // The values are bound in sequence without an index, so their order is all that ties them to
    // their places. When no statement could be made, null is returned.
    if (st)
        for (const std::string &v : values)
            db_statement_bindtext(st, v.c_str());
    return st;
}

/* ---------------------------------------------------------- query info */

t_unibrowser_queryinfo::t_unibrowser_queryinfo(_linklist *list, char factory)
    : tokens(list), includefactory(factory), limit(0)
{
}

t_unibrowser_sql t_unibrowser_queryinfo::querystring() const
{
    t_unibrowser_sql out;
    // The parts follow the order SQL demands: head, conditions, ordering, limit. With an ordering
    // of "_added DESC" and a limit of 5 the text ends in ORDER BY _added DESC LIMIT 5. A limit of
    // 0 means none.
    out.append(head).append(conditions);
    if (!ordering.empty())
        out.sql(" ORDER BY ").sql(ordering).sql(" ");
    if (limit != 0)
        out.sql(" LIMIT ").sql(std::to_string(limit)).sql(" ");
    return out;
}

void t_unibrowser_queryinfo::passto(t_unibrowser_queryinfo &outer)
{
    // An ordering or limit the outer query already has wins. Both are cleared here either way, so
    // that a later querystring of this query can stand inside brackets.
    if (!ordering.empty() && outer.ordering.empty())
        outer.ordering = ordering;
    ordering.clear();
    if (limit != 0 && outer.limit == 0)
        outer.limit = limit;
    limit = 0;
    // Copied without a test, so a switch made inside carries outwards in both directions: a
    // "factory:false" in a group also turns the outer setting off.
    outer.includefactory = includefactory;
}

/* ------------------------------------------------------------ compiler */

long unibrowser_search_parse(t_unibrowser_queryinfo *q, const char *defaultkey)
{
    if (!q || unibrowser_search_parse_do(q, defaultkey) != 0)
        return -1;
    // Tested only after the terms are compiled, because they are what sets or clears the switch.
    if (!q->includefactory)
        q->conditions.sql("AND").append(unibrowser_search_factory_query());
    return 0;
}

long unibrowser_search_parse_do(t_unibrowser_queryinfo *q, const char *defaultkey)
{
    if (!q)
        return -1;
    // Stays true until something has been written, not just for the first token. If "before:xyz"
    // comes first and writes nothing, the next term still gets no AND, which would have nothing to
    // its left.
    bool first = true;
    std::vector<t_searchterm_token *> kinds, packages;
    t_unibrowser_sql lastadded;
    const std::vector<t_searchterm_token *> items = tokens_of(q->tokens);
    for (size_t i = 0; i < items.size(); i++) {
        t_searchterm_token *t = items[i];
        const std::string w = connective(t, i == 0 || first);
        if (t->type == SEARCHTERM_GROUP) {
            if (compile_group(q, t, w))
                first = false;
            continue;
        }
        // A term's own key goes before the one inherited from its group; an empty key counts as
        // none.
        const char *key = t->key && t->key[0] ? t->key : defaultkey;
        const t_unibrowser_sql piece = compile_term(q, t, key, w, kinds, packages, lastadded);
        if (!piece.text.empty()) {
            q->conditions.append(piece);
            first = false;
        }
    }
    // Several kinds widen the search among themselves but narrow the rest: "drum kind:patcher
    // kind:audio" asks for drum AND (patcher OR audiofile). Packages are treated the same way
    // below.
    if (!kinds.empty()) {
        q->conditions.sql(first ? "" : "AND").sql(" (");
        for (size_t i = 0; i < kinds.size(); i++) {
            if (i > 0)
                q->conditions.sql("OR ");
            kind_condition(q->conditions, kinds[i]);
        }
        q->conditions.sql(") ");
        first = false;
    }
    if (!packages.empty()) {
        q->conditions.sql(first ? "" : "AND").sql(" (");
        for (size_t i = 0; i < packages.size(); i++) {
            if (i > 0)
                q->conditions.sql("OR ");
            package_condition(q->conditions, packages[i]);
        }
        q->conditions.sql(") ");
        first = false;
    }
    // Written last, with the NOT of a negated term already in its text. Things just added may come
    // from the factory, so the factory condition is switched off.
    if (!lastadded.text.empty()) {
        q->conditions.sql(first ? "" : " AND ").append(lastadded);
        q->includefactory = 1;
        first = false;
    }
    // -1 tells the callers that no condition was written, so that none of them puts an AND or a
    // bracket around nothing.
    return first ? -1 : 0;
}

const t_unibrowser_sql &unibrowser_search_factory_query()
{
    // Built at the first call and kept for the rest of the run: the folders it names are those
    // known at that moment, and later changes to them are not seen.
    static const t_unibrowser_sql text = [] {
        t_unibrowser_sql out;
        out.sql(" (_path NOT LIKE 'Vmr:/%' AND _path NOT LIKE './%'");
        if (const char *repos = kivdb_vmrrepos()) {
            out.sql(" AND ");
            out.sql("_path NOT LIKE ").value(kiv::db::like_escape(repos) + "%").sql(kEscape);
        }
        const pathid shared = path_systemkivfolder();
        pathid examples = 0;
        std::vector<char> name(KIV_PATH_BUFSIZE);
        // The examples folder is left out only when it exists and has a path. An empty name would
        // turn the pattern into a bare "%" and shut out every file.
        if (shared && path_getpath(shared, "Examples", &examples) == 0 && examples &&
            path_topathname(examples, "", name.data()) == 0 && name[0]) {
            out.sql(" AND ");
            out.sql("_path NOT LIKE ").value(kiv::db::like_escape(name.data()) + "%").sql(kEscape);
        }
        out.sql(") ");
        return out;
    }();
    return text;
}

void unibrowser_search_addprojectstatus(t_unibrowser_sql &out)
{
    // The symbol's thing may be unset or something else, so its class is checked before it is used
    // as a list. Each piece begins with OR, so the caller must already have written a first test
    // inside a bracket.
    auto *list = static_cast<object *>(S("##currently_open_projects##")->thing);
    if (!list || object_classname(list) != S("linklist"))
        return;
    auto *projects = reinterpret_cast<_linklist *>(list);
    for (atom_long i = 0, n = linklist_getsize(projects); i < n; i++) {
        auto *project = static_cast<object *>(linklist_getindex(projects, i));
        symbol *name = project ? object_attr_getsym(project, S("name")) : nullptr;
        if (name && name->name[0])
            out.sql(" OR _status IS ").value(std::string(KIVDB_STATUS_PROJECT) + name->name);
    }
}

long unibrowser_search_fixdate(t_searchterm_token *t)
{
    if (!t || t->type != SEARCHTERM_TERM || !t->value)
        return -1;
    const char *text = static_cast<const char *>(t->value);
    int y = 0, m = 0, d = 0;
    // Takes dashes or slashes, in the order year, month, day. "2021-3-7" and "2021/3/7" both
    // become "2021-03-07"; the padding is what lets dates compared as text sort by time.
    if (std::sscanf(text, "%d-%d-%d", &y, &m, &d) != 3 && std::sscanf(text, "%d/%d/%d", &y, &m, &d) != 3)
        return -1;
    // These ranges also bound the length: with four, two and two digits the date takes ten
    // characters and fits the buffer.
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < 0 || y > 9999)
        return -1;
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
    char *copy = static_cast<char *>(sysmem_newptr(long(std::strlen(date) + 1)));
    if (!copy)
        return -1;
    // The old value is freed only once its replacement exists, so a failure leaves the token as it
    // was. The copy comes from the same allocator, so it can be freed like the value before it.
    std::strcpy(copy, date);
    sysmem_freeptr(t->value);
    t->value = copy;
    return 0;
}

namespace {
// The sources of recent files can be replaced through the setter below, which puts the default
// back when given null. Neither pointer is therefore ever null when called.
unibrowser_recentlist_fn s_recentfiles = recent_getlist;
unibrowser_recentlist_fn s_recentprojects = recent_project_getlist;
} // namespace

void unibrowser_search_setrecentlists(unibrowser_recentlist_fn files,
                                      unibrowser_recentlist_fn projects)
{
    s_recentfiles = files ? files : recent_getlist;
    s_recentprojects = projects ? projects : recent_project_getlist;
}

t_unibrowser_sql unibrowser_search_recentfiles_to_string()
{
    t_unibrowser_sql out;
    // Declared outside both loops, so the comma is also written between the last name of one list
    // and the first of the next.
    bool any = false;
    for (auto getlist : {s_recentfiles, s_recentprojects}) {
        long count = 0;
        atom *av = nullptr;
        getlist(&count, &av);
        for (long i = 0; i < count; i++) {
            if (atom_gettype(av + i) != A_SYM)
                continue;
            pathid path = 0;
            char name[KIV_FILENAME_BUFSIZE] = {};
            // Only the file name is kept and the folder is dropped, so a file of the same name in
            // another folder counts as recent too. Entries that give no name are skipped.
            if (path_frompathname(atom_getsym(av + i)->name, &path, name) != 0 || !name[0])
                continue;
            out.sql(any ? "," : "").value(name);
            any = true;
        }
        if (av)
            sysmem_freeptr(av);
    }
    return out;
}

t_unibrowser_sql unibrowser_search_collection_contents_to_string(const char *text,
                                                                 t_unibrowser_queryinfo *q)
{
    t_unibrowser_sql out;
    // Limits how deep stored searches may refer to one another, in addition to the check for
    // repeated names below.
    if (!text || !q || q->collections.size() >= UNIBROWSER_COLLECTION_DEPTH_MAX)
        return out;
    std::unique_ptr<char, void (*)(char *)> bare(unquote(text), [](char *p) { sysmem_freeptr(p); });
    if (!bare)
        return out;
    std::string name = bare.get(), owner;
    // "Drums@velmora" gives the name "Drums" and the owner "velmora". Without an "@" the owner
    // stays empty and all the places are searched.
    if (const size_t at = name.find('@'); at != std::string::npos) {
        owner = name.substr(at + 1);
        name.resize(at);
    }
    if (name.empty())
        return out;
    // The chain holds names without owners, so inside "Drums@velmora" a "Drums@user" is stopped as
    // well.
    if (std::find(q->collections.begin(), q->collections.end(), name) != q->collections.end())
        return out;
    for (const Place &p : places_of(owner)) {
        t_collection *c = collection_getnamedinvol(p.listfile, p.path, name.c_str());
        if (!c)
            continue;
        out = contents_condition(c, name, q);
        object_free(&c->ob);
        // A collection that was found but gave no condition does not end the search; the next
        // place may hold one of the same name that does.
        if (!out.text.empty())
            break;
    }
    return out;
}

t_unibrowser_sql unibrowser_search_quote_filelist(const char *text)
{
    t_unibrowser_sql out;
    std::string_view rest = text ? text : "";
    bool any = false;
    while (true) {
        // Splits only at a comma followed by a blank: "a, b" gives "?,?" with two values, while
        // "a,b" stays one name. Empty pieces are left out, and the last piece runs to the end of
        // the text.
        const size_t at = rest.find(", ");
        const std::string_view piece = rest.substr(0, at);
        if (!piece.empty()) {
            out.sql(any ? "," : "").value(piece);
            any = true;
        }
        if (at == std::string_view::npos)
            break;
        rest.remove_prefix(at + 2);
    }
    return out;
}
