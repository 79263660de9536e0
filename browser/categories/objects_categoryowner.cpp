// The objects category's owner and the object export.
#include "browser/categories/objects_categoryowner.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "browser/categories/categoryowner_base.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "data/atomicfile.h"
#include "docs/reference/refpage.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/prefkeys.h"
#include "files/translation.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_help.h"

namespace kiv::browser {

namespace {

// Answers the browser for the objects in the database and exports the same kind of rows as CSV
// lines. The base pass comes first: step 0 gathers package names, each later step reads the tags
// of one package, and finalize turns them into filter tabs and bars further passes. ouc_dictionary
// then names the category and subcategory of a chosen tab, and query turns these and the search
// text into SQL, leaving out operators unless the option is on. makedetails remembers the selected
// name for help. The functions after the class pass kernel messages on to it.
symbol *S(const char *s)
{
    return gensym(s);
}

// Serves both as the label the user sees and as the mark for no restriction: ouc_dictionary writes
// it and query compares symbol pointers against it, so both must get it from here.
symbol *all()
{
    return symbol_tr(S("All"));
}

// The three object families whose names keep their tags to themselves: a
// tag naming one of them belongs only to that package.
const char *const kFamilies[] = {"Vep", "Kiv", "Vortil"};

// The package whose objects get no subcategories.
const char *const kNoSubcategories = "Kiv for Quil";

// Objects of these tag words are listed only with the operators option.
const char *const kOperatorConditions =
    " AND (_tags NOT LIKE 'Operator%' AND _tags NOT LIKE '%,Operator%'"
    " AND _tags NOT LIKE 'Math%' AND _tags NOT LIKE '%,Math%')";

// A package's place in packages_ sets its numbers elsewhere: the one at index 0 is filled by
// base-query step 1 and shown as tab 1, because step 0 lists the packages and tab 0 is All.
struct Package {
    symbol *name;
    // Subcategory name to the tag it stands for; the first tag wins.
    std::map<symbol *, symbol *> tags;
    // The keys of tags in the order finalize sorts them; subcategory number sub stands for
    // sorted[sub - 1]. The map itself is ordered by symbol address, which is no order for a menu.
    std::vector<symbol *> sorted;
};

std::string upper_first(std::string s)
{
    // Only the first byte is changed. The cast is needed because toupper is undefined for a
    // negative char, which a byte of a UTF-8 sequence may be.
    if (!s.empty())
        s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// Reads a text entry of the reference information whether it was stored
// as a symbol or as a string.
std::string info_text(_dictionary *info, const char *key)
{
    if (!info)
        return {};
    const char *text = nullptr;
    if (dictionary_getstring(info, S(key), &text) != 0 || !text)
        return {};
    return text;
}

_dictionary *class_info(const char *classname)
{
    return object_refpage_get_class_info_fromclassname_ex(S("box"), S(classname ? classname : ""));
}

class ObjectsOwner : public CategoryOwnerBase {
public:
    // Runs inside new_owner after the text fields were set to the empty symbol, so prefix and
    // results_classname, which are not set here, stay empty.
    explicit ObjectsOwner(t_categoryowner *o) : CategoryOwnerBase(o)
    {
        o->rowheight = 22;
        o->detailsheight = 60;
        o->label = symbol_tr(S("Objects"));
        o->description = symbol_tr(S("objects"));
        o->omnistring = S("kind:object factory:true");
        o->kind = S("object");
        o->multiselect = 0;
    }

    // tabs_ is freed here and the clone last handed out by the base destructor, which runs
    // afterwards; the two are separate dictionaries.
    ~ObjectsOwner() override
    {
        post_to_log();
        forget_options();
        if (tabs_)
            object_free(reinterpret_cast<object *>(tabs_));
        db_statement_free(statement_);
    }

    const t_db_statement *basequery(long step) override
    {
        // After finalize the packages are fixed, so a later pass ends at its first step and the
        // tabs keep their numbers.
        if (finalized_)
            return nullptr;
        if (step == 0)
            return keep(db_statement_new("SELECT DISTINCT _package FROM _things WHERE _status = '' "
                                         "AND _kind = 'object' AND _type = 'kvXT' "
                                         "GROUP BY LOWER(_package)"));
        // Steps 1 to temp_.size() take one package each and the step after them ends the pass.
        // With three packages, steps 1, 2 and 3 yield statements and step 4 yields null.
        if (step < 1 || step > long(temp_.size()))
            return nullptr;
        t_db_statement *st = db_statement_new("SELECT _tags FROM _things WHERE _status = '' AND "
                                              "_kind = 'object' AND _type = 'kvXT' AND _package = ?");
        db_statement_bindtext(st, temp_[size_t(step - 1)].c_str());
        return keep(st);
    }

    void baseresult(long step, long, long nfields, const char **fields) override
    {
        if (finalized_ || nfields < 1 || !fields)
            return;
        const char *field = fields[0] ? fields[0] : "";
        if (step == 0) {
            // Rows without a package name and the package testpackage get no step and therefore no
            // tab.
            if (*field && std::strcmp(field, "testpackage") != 0)
                temp_.push_back(field);
            return;
        }
        // The first tag row closes the list of names: packages_ is built in the order of temp_, so
        // that step - 1 indexes the same package in both. table_ keeps the index for query.
        if (packages_.empty())
            for (const std::string &name : temp_) {
                table_[S(name.c_str())] = long(packages_.size());
                packages_.push_back({S(name.c_str()), {}, {}});
            }
        if (step > long(packages_.size()))
            return;
        Package &p = packages_[size_t(step - 1)];
        std::string tags = field;
        // Splits at commas. For "a,b" the first round takes "a" and sets start to 2, the second
        // finds no comma, takes the rest "b" and stops. An empty field gives one empty tag, which
        // add_tag drops.
        for (size_t start = 0;;) {
            const size_t comma = tags.find(',', start);
            add_tag(p, tags.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }

    void finalize() override
    {
        if (finalized_)
            return;
        std::vector<atom> tabs;
        auto add = [&](_dictionary *tab) {
            atom a;
            atom_setobj(&a, tab);
            tabs.push_back(a);
        };
        // Tab 0 has a label but no subcategories; the packages follow as tabs 1 and up in the
        // order of packages_, which ouc_dictionary and submenucount rely on.
        _dictionary *first = dictionary_new();
        dictionary_appendsym(first, S("label"), all());
        add(first);
        for (Package &p : packages_) {
            // Filled from the map's keys, each of which is there once, so no subcategory shows up
            // twice.
            p.sorted.clear();
            for (const auto &entry : p.tags)
                p.sorted.push_back(entry.first);
            if (!p.sorted.empty())
                symbolarray_sort(long(p.sorted.size()), p.sorted.data());
            _dictionary *tab = dictionary_new();
            dictionary_appendsym(tab, S("label"), p.name);
            // One slot more than there are subcategories, because entry 0 is All. Two
            // subcategories fill entries 1 and 2, matching sub - 1 in ouc_dictionary.
            std::vector<atom> subs(p.sorted.size() + 1);
            atom_setsym(&subs[0], all());
            for (size_t i = 0; i < p.sorted.size(); i++)
                atom_setsym(&subs[i + 1], p.sorted[i]);
            dictionary_appendatoms(tab, S("subcategories"), long(subs.size()), subs.data());
            add(tab);
        }
        tabs_ = dictionary_new();
        dictionary_appendatoms(tabs_, S("tabs"), long(tabs.size()), tabs.data());
        dictionary_appendlong(tabs_, S("defaultvalue"), 0);
        // basequery reads temp_ for its step count, so the names can go only now that the pass is
        // over.
        temp_.clear();
        finalized_ = true;
    }

    // Each browser gets a copy it may keep for as long as it likes.
    _dictionary *make_filtertab() override
    {
        // The base frees what it was handed before, so it must get a clone; given tabs_ itself, it
        // would free the dictionary this owner goes on using. Before finalize there are no tabs
        // and the answer is null.
        return tabs_ ? dictionary_clone(tabs_) : nullptr;
    }

    _dictionary *ouc_dictionary(long tab, long sub) override
    {
        _dictionary *d = dictionary_new();
        if (!d)
            return nullptr;
        // Tab 0 and numbers out of range mean all packages. No subcategory is stored then; query
        // falls back to All for a missing key.
        if (tab <= 0 || tab > long(packages_.size())) {
            dictionary_appendsym(d, S("category"), all());
            return d;
        }
        const Package &p = packages_[size_t(tab - 1)];
        dictionary_appendsym(d, S("category"), p.name);
        dictionary_appendsym(d, S("subcategory"), sub > 0 && sub <= long(p.sorted.size())
                                                      ? p.sorted[size_t(sub - 1)]
                                                      : all());
        return d;
    }

    // Counts the subcategories without the All entry that finalize puts before them, so a package
    // with two subcategories answers 2.
    long submenucount(long tab) const
    {
        if (tab <= 0 || tab > long(packages_.size()))
            return 0;
        return long(packages_[size_t(tab - 1)].sorted.size());
    }

    const t_db_statement *query(symbol *text, _dictionary *extra) override
    {
        // Both start as All and keep that value when there is no dictionary or it lacks the key,
        // so a plain search covers every package.
        symbol *category = all(), *subcategory = all();
        if (extra) {
            dictionary_getdefsym(extra, S("category"), &category, all());
            dictionary_getdefsym(extra, S("subcategory"), &subcategory, all());
        }
        t_db_statement *st = db_statement_new(
            "SELECT _name FROM _things WHERE _kind = 'object' AND _type = 'kvXT' AND _status = ''");
        const Package *p = nullptr;
        // The package name restricts the SQL even when table_ does not know it; p stays null then
        // and the subcategory is ignored, since only the package can turn it back into a tag.
        if (category != all()) {
            db_statement_appendsql(st, " AND _package = ?");
            db_statement_bindtext(st, category->name);
            auto found = table_.find(category);
            if (found != table_.end())
                p = &packages_[size_t(found->second)];
        }
        // Flag 1 lets a text of fewer than three characters match after a dot as well: "ma" finds
        // names that start with "ma" or hold ".ma".
        categoryowner_setfiltercondition(st, "_name", text, 1);
        if (p && subcategory != all()) {
            auto tag = p->tags.find(subcategory);
            // The menu shows a shortened name, while the database holds the full tag. In package
            // Vep, "Audio" may stand for the tag "Vep audio"; the patterns are then "Vep audio%"
            // for a tag at the start of the list and "%,Vep audio%" for one after a comma.
            if (tag != p->tags.end()) {
                const std::string escaped = kiv::db::like_escape(tag->second->name);
                db_statement_appendsql(
                    st, " AND (_tags LIKE ? ESCAPE '\\' OR _tags LIKE ? ESCAPE '\\')");
                db_statement_bindtext(st, (escaped + "%").c_str());
                db_statement_bindtext(st, ("%," + escaped + "%").c_str());
            }
        }
        if (!operators_)
            db_statement_appendsql(st, kOperatorConditions);
        // The ordering must be appended last, after every condition, for the statement to be valid
        // SQL.
        db_statement_appendsql(st, " ORDER BY _name");
        return keep(st);
    }

    std::string makedetails(_dictionary *result) override
    {
        symbol *name = nullptr;
        if (!result || dictionary_getsym(result, S("filename"), &name) != 0 || !name)
            name = S("");
        // help works on this name, so the details of a result must be asked for before its help
        // can open. A result without a file name stores the empty symbol, which makes help do
        // nothing.
        current_ = name;
        return std::string("<b>") + name->name + "</b> - " + info_text(class_info(name->name), "digest");
    }

    void help(bool reference)
    {
        if (!current_ || !*current_->name)
            return;
        if (reference)
            classname_openrefpage(current_->name);
        else
            classname_openhelp(current_->name);
    }

    // Puts the operators check box and its label at the option rectangle of
    // the browser's patcher; a second layout moves the ones it made.
    void option_layout(object *browser, object *patcher, _jrect *r)
    {
        browser_ = browser;
        if (!patcher || !r)
            return;
        // The label starts 18 units right of the box's left edge, so the two rectangles overlap by
        // 6. For an option rectangle at x 10, y 0 the box lies at 15, 2 and the label at 33, 2.
        const _jrect boxrect{r->x + 5, r->y + 2, 24, 24};
        const _jrect labelrect{r->x + 23, r->y + 2, 115, 24};
        if (option_) {
            // The attribute may have changed operators_ since the last layout, so the box is set
            // to the current state before it is moved.
            object_method(option_, S("set"), long(operators_));
            jbox_set_patching_rect(option_, &boxrect);
            if (label_)
                jbox_set_patching_rect(label_, &labelrect);
            return;
        }
        option_ = make_box(patcher, "radiogroup", boxrect, [](_dictionary *d) {
            dictionary_appendlong(d, S("itemtype"), 1);
            dictionary_appendlong(d, S("size"), 1);
            append_rgba(d, "bgcolor", 0, 0, 0, 0);
            append_rgba(d, "activecolor", 0.8, 0.8, 0.8, 1);
        });
        // The label can outlive the option box, since notify clears each pointer on its own; one
        // that is still there is kept.
        if (!label_)
            label_ = make_box(patcher, "comment", labelrect, [](_dictionary *d) {
                dictionary_appendlong(d, S("fontsize"), 11);
                dictionary_appendsym(d, S("fontname"), preferences_getsystemfontname());
                dictionary_appendsym(d, S("text"), symbol_tr(S("Show Math Operators")));
                append_rgba(d, "textcolor", 0.8, 0.8, 0.8, 1);
            });
        if (label_)
            object_attach_byptr(ob(), label_);
        if (option_) {
            // The box shows the stored state before the owner attaches to it and starts to get its
            // notifications.
            object_method(option_, S("set"), long(operators_));
            object_attach_byptr(ob(), option_);
        }
    }

    // Reached for the boxes because option_layout attached the owner to them. Clearing the pointer
    // on "free" keeps close, a later layout and the destructor from using a box that no longer
    // exists.
    void notify(symbol *, symbol *msg, object *sender, void *) override
    {
        if (msg == S("free")) {
            if (sender == option_)
                option_ = nullptr;
            if (sender == label_)
                label_ = nullptr;
            // The boxes live in the browser's patcher: once they go, so
            // does the browser.
            if (!option_ && !label_)
                browser_ = nullptr;
            return;
        }
        // The null test on sender matters: with no option box option_ is null too, and a null
        // sender would otherwise pass as the box.
        if (msg == S("modified") && sender && sender == option_) {
            // The box's value is stored first, because the search repeated through "sendquery"
            // reads operators_ in query.
            operators_ = object_attr_getlong(option_, S("value")) != 0;
            if (browser_)
                categoryowner_tellbrowser(browser_, S("sendquery"));
        }
    }

    // The option box goes with its label (the browser's patcher frees both
    // otherwise), so that the next layout makes one of each again.
    void close() override
    {
        for (object *box : {option_, label_}) {
            if (!box)
                continue;
            // Detached before it is deleted, so the deletion does not come back through notify;
            // the pointers are cleared after the loop instead.
            object_detach_byptr(ob(), box);
            if (object *patcher = jbox_get_patcher(box))
                object_method(patcher, S("deleteobj"), patcher, box);
        }
        option_ = label_ = nullptr;
    }

    bool operators() const { return operators_; }
    void set_operators(bool on) { operators_ = on; }

private:
    template <typename Fill>
    static object *make_box(object *patcher, const char *classname, const _jrect &r, Fill fill)
    {
        _dictionary *box = dictionary_new();
        if (!box)
            return nullptr;
        dictionary_appendsym(box, S("kivclass"), S(classname));
        append_rgba(box, "patching_rect", r.x, r.y, r.width, r.height);
        fill(box);
        // newobject_fromdictionary expects the box's description under the key "box" of an outer
        // dictionary. The inner one belongs to the outer from here on, so freeing d frees both.
        _dictionary *d = dictionary_new();
        dictionary_appenddictionary(d, S("box"), reinterpret_cast<object *>(box));
        object *made = newobject_fromdictionary(patcher, d);
        object_free(reinterpret_cast<object *>(d));
        return made;
    }

    // Stores four floats in the order given; make_box uses it for the rectangle too, as x, y,
    // width and height.
    static void append_rgba(_dictionary *d, const char *key, double a, double b, double c, double e)
    {
        atom v[4];
        atom_setfloat(v, a);
        atom_setfloat(v + 1, b);
        atom_setfloat(v + 2, c);
        atom_setfloat(v + 3, e);
        dictionary_appendatoms(d, S(key), 4, v);
    }

    // The tag's subcategory, unless the tag is the package's own name, its
    // package takes no subcategories or it names another object family.
    void add_tag(Package &p, const std::string &tag)
    {
        const std::string package = p.name->name;
        // A tag equal to the package name would only repeat the tab itself.
        if (package == kNoSubcategories || tag == package)
            return;
        // For package Vep the tag "Kiv data" is dropped, while "Vep data" passes because the
        // family found is the package itself.
        for (const char *family : kFamilies)
            if (tag.find(family) != std::string::npos && package != family)
                return;
        std::string name;
        // An empty package name would be found at position 0 of any tag, so it is treated as not
        // found and the whole tag becomes the name.
        const size_t at = package.empty() ? std::string::npos : tag.find(package);
        if (at != std::string::npos) {
            size_t from = at + package.size();
            while (from < tag.size() && (tag[from] == ' ' || tag[from] == '\t'))
                from++;
            // In package Vep the tag "Vep audio" is matched at 0, from moves from 3 past the blank
            // to 4, and "audio" becomes "Audio". Anything before the package name is dropped as
            // well.
            name = upper_first(tag.substr(from));
        } else {
            name = upper_first(tag);
        }
        if (name.empty())
            return;
        // emplace leaves an existing entry alone, so a second tag that shortens to the same name
        // does not replace the first.
        p.tags.emplace(S(name.c_str()), S(tag.c_str()));
    }

    // basequery and query share this one slot: a statement handed out by either is freed at the
    // next call that makes a new one, and the last by the destructor.
    const t_db_statement *keep(t_db_statement *st)
    {
        db_statement_free(statement_);
        statement_ = st;
        return st;
    }

    // Only lets go of the boxes and leaves them in their patcher, unlike close, which deletes
    // them.
    void forget_options()
    {
        for (object *box : {option_, label_})
            if (box)
                object_detach_byptr(ob(), box);
        option_ = label_ = nullptr;
        browser_ = nullptr;
    }

    static void post_to_log() { cpost("objects_categoryowner_free\n"); }

    t_db_statement *statement_ = nullptr;
    // Package names of step 0, needed until finalize because they set the number of steps.
    std::vector<std::string> temp_;
    std::vector<Package> packages_;
    // Package name to its index in packages_. Symbols are unique per text, so comparing pointers
    // is enough.
    std::map<symbol *, long> table_;
    _dictionary *tabs_ = nullptr;
    bool finalized_ = false;
    bool operators_ = false;
    symbol *current_ = nullptr;
    object *browser_ = nullptr;
    object *option_ = nullptr;
    object *label_ = nullptr;
};

// Null for an object that is no owner and for an owner of another category, so each caller below
// tests the result.
ObjectsOwner *objects(object *x)
{
    return dynamic_cast<ObjectsOwner *>(owner_impl(x));
}

void *owner_submenucount(object *x, long tab, long *count)
{
    if (count)
        *count = objects(x) ? objects(x)->submenucount(tab) : 0;
    return nullptr;
}

void *owner_help(object *x, symbol *, long, atom *)
{
    if (ObjectsOwner *o = objects(x))
        o->help(false);
    return nullptr;
}

void *owner_ref(object *x, symbol *, long, atom *)
{
    if (ObjectsOwner *o = objects(x))
        o->help(true);
    return nullptr;
}

void *owner_option_layout(object *x, object *browser, object *patcher, object *, _jrect *r)
{
    if (ObjectsOwner *o = objects(x))
        o->option_layout(browser, patcher, r);
    return nullptr;
}

kiv_err operators_get(object *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    // atom_alloc supplies the atom when the caller brought none; *av must not be written before it
    // succeeds.
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    atom_setlong(*av, objects(x) && objects(x)->operators() ? 1 : 0);
    return 0;
}

// Takes the first atom only and ignores an empty list. Nothing is sent to the browser: the new
// state counts from the next query on, and the option box shows it at the next layout.
kiv_err operators_set(object *x, object *, long ac, atom *av)
{
    if (ObjectsOwner *o = objects(x); o && ac > 0 && av)
        o->set_operators(atom_getlong(av) != 0);
    return 0;
}

} // namespace

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside. The text say "hi" becomes "say ""hi""", while plain text comes back unchanged.
std::string csv_field(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace kiv::browser

namespace {

// A name the export may create in the default folder: no folder part and
// no name of a folder.
bool plain_file_name(const char *name)
{
    return name && *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           !std::strchr(name, '/');
}

} // namespace

extern "C" {

void objects_categoryowner_initclass(void)
{
    using kiv::browser::OwnerClass;
    kivclass *c = OwnerClass<kiv::browser::ObjectsOwner>::init(
        "objects_categoryowner", "browser_objects",
        CATEGORYOWNER_ATTR_ROWHEIGHT | CATEGORYOWNER_ATTR_DETAILSHEIGHT | CATEGORYOWNER_ATTR_LABEL |
            CATEGORYOWNER_ATTR_DESCRIPTION | CATEGORYOWNER_ATTR_OMNISTRING |
            CATEGORYOWNER_ATTR_KIND | CATEGORYOWNER_ATTR_MULTISELECT);
    // OwnerClass::init returns the same class on a repeated call; this flag keeps the messages and
    // the attribute from being added to it twice.
    static bool extended = false;
    if (!c || extended)
        return;
    extended = true;
    using namespace kiv::browser;
    class_addmethod(c, kiv::as_method(owner_submenucount), "submenucount", A_CANT, 0);
    class_addmethod(c, kiv::as_method(owner_help), "help", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(owner_ref), "ref", A_GIMME, 0);
    class_addmethod(c, kiv::as_method(owner_option_layout), "option_layout", A_CANT, 0);
    object *attr = attribute_new("operators", gensym("char"), 0, kiv::as_method(operators_get),
                                 kiv::as_method(operators_set));
    class_addattr(c, attr);
    object_attr_setsym(attr, gensym("label"), symbol_tr(gensym("Show Math Operators")));
}

// Lists the objects with the columns name, reference file, digest, package and tags. Without a
// file name each line is posted to the console; with one, the lines go to a file of that name in
// the default folder. The return value is null in every case, so failures show only as error
// messages, if at all.
void *kiv_exportobjects(struct t_kivobject *, symbol *filename)
{
    object *db = kivdb_getdb();
    if (!db)
        return nullptr;
    const char *name = filename ? filename->name : "";
    std::string path;
    // The name is checked before the database is queried, so a bad one costs no work. From here on
    // an empty path means output to the console.
    if (*name) {
        char full[KIV_PATH_BUFSIZE] = {};
        if (!plain_file_name(name) || path_toabsolutesystempath(path_getdefault(), name, full) != 0) {
            error("exportobjects: bad file name %s", name);
            return nullptr;
        }
        path = full;
    }
    object *result = nullptr;
    if (db_query_direct(db, &result,
                        "SELECT _name, _package, _tags FROM _things WHERE _kind = 'object' AND "
                        "_type = 'kvXT' AND _status = '' ORDER BY _name") != 0 ||
        !result) {
        return nullptr;
    }
    // The whole export is gathered in memory first, so the file is not opened until every row has
    // been read.
    std::string text;
    while (const char **row = db_result_nextrecord(result)) {
        const char *cls = row[0] ? row[0] : "";
        _dictionary *info = kiv::browser::class_info(cls);
        using kiv::browser::csv_field;
        std::string line = csv_field(cls) + "," +
                           csv_field(kiv::browser::info_text(info, "reffile")) + "," +
                           csv_field(kiv::browser::info_text(info, "digest")) + "," +
                           csv_field(row[1] ? row[1] : "") + "," + csv_field(row[2] ? row[2] : "");
        if (path.empty())
            post("%s", line.c_str());
        else
            text += line + "\r\n";
    }
    object_free(result);
    if (path.empty())
        return nullptr;
    kiv::data::AtomicFile file;
    // The tests run from left to right and stop at the first failure, so commit is reached only
    // after open and write have both succeeded.
    if (file.open(path.c_str()) != 0 || file.write(text.data(), text.size()) != 0 ||
        file.commit() != 0)
        error("exportobjects: can't write %s", name);
    return nullptr;
}

} // extern "C"
