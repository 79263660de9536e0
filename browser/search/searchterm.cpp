// Search terms: the tokenizer of the browser's search language, the
// optimizer that gathers "kind" and "package" terms and writes the
// normalised text, and the small text routines the search shares.
#include "browser/search/searchterm.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/db/db.h"
#include "browser/search/search.h"
#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

using kiv::as_method;

// Stays null until unibrowser_search_initclass has run. searchterm_token_new tests it and starts
// the initialisation itself, so a token can be made before anyone registers the class.
kivclass *s_class = nullptr;

// The cast matters: std::isspace takes an unsigned char value, and a byte of 0x80 or above in
// UTF-8 text would be negative where char is signed.
bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// At most max bytes of text, stepping back over the continuation bytes of
// a UTF-8 sequence the cut would split (at most three: text that is no
// UTF-8 is cut where it stands).
std::string_view cut(std::string_view text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t n = max;
    // text[n] is the first byte left out, so the cut is good once that byte starts a character.
    // With max 4 and "abc" followed by the bytes C3 A9, text[4] is A9, n drops to 3 and the result
    // is "abc".
    for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; back++)
        n--;
    if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n = max;
    return text.substr(0, n);
}

// The copy is terminated and belongs to the caller, who releases it with sysmem_freeptr. Null when
// memory fails.
char *copy_text(std::string_view text)
{
    auto *p = static_cast<char *>(sysmem_newptr(long(text.size() + 1)));
    if (!p)
        return nullptr;
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

// Valid for groups only: the value of a term is a character string, so test the type before
// calling.
_linklist *members(t_searchterm_token *group)
{
    return static_cast<_linklist *>(group->value);
}

// Exact and case-sensitive. A missing key on either side is no match, not even with another
// missing key.
bool has_key(const t_searchterm_token *t, const char *key)
{
    return t->key && key && std::strcmp(t->key, key) == 0;
}

// The list's tokens in order (a snapshot: the list may change after).
std::vector<t_searchterm_token *> tokens_of(_linklist *list)
{
    const atom_long n = list ? linklist_getsize(list) : 0;
    std::vector<void *> ptrs(size_t(std::max<atom_long>(n, 0)));
    const atom_long got = n > 0 ? linklist_makearray(list, ptrs.data(), n) : 0;
    std::vector<t_searchterm_token *> out;
    for (atom_long i = 0; i < got; i++)
        out.push_back(static_cast<t_searchterm_token *>(ptrs[size_t(i)]));
    return out;
}

// Empties the list without freeing its tokens: from the head, one step each.
void unlink_all(_linklist *list)
{
    // The break is needed because a head that could not be removed would keep the loop running
    // forever.
    while (list->head)
        if (linklist_chuckptr(list, list->head) < 0)
            break;
}

// ---------------------------------------------------------------- tokenizer

bool is_key_char(char c)
{
    return c != '(' && c != ')' && c != ':' && !is_space(c);
}

// Reads the text once from left to right with the cursor i_. A key and the connectives are only
// remembered when met and are given to the next element; current_ is the innermost open group, and
// new tokens go into its list, or into the top list when it is null.
class Tokenizer {
public:
    Tokenizer(std::string_view text, _linklist *top) : s_(text), top_(top) {}

    void run()
    {
        while (true) {
            while (i_ < s_.size() && is_space(s_[i_]))
                i_++;
            if (i_ >= s_.size())
                break;
            // Keys are tried before connectives, so "AND:x" is a term with the key "AND". While a
            // key is pending no second one is read: "kind:audio:x" gives the key "kind" and the
            // term "audio:x".
            if (!key_pending_ && take_key())
                continue;
            if (take_connective())
                continue;
            const char c = s_[i_];
            if (c == '(' && depth_ < SEARCHTERM_DEPTH_MAX) {
                i_++;
                open_group();
            } else if (c == ')') {
                i_++;
                // A ")" with no open group is passed over and adds nothing.
                if (current_)
                    close_group();
            } else {
                // Whatever reaches this branch makes take_term move the cursor by at least one
                // byte, which is what lets the loop end.
                take_term();
            }
        }
        // Groups still open at the end of the text are closed here, innermost first, so "(a"
        // collapses to its single member just as "(a)" does.
        while (current_)
            close_group();
    }

private:
    // key ":" [white space] non-white: the key is pending, reading goes on
    // after the ":".
    bool take_key()
    {
        size_t j = i_;
        while (j < s_.size() && is_key_char(s_[j]))
            j++;
        if (j == i_ || j >= s_.size() || s_[j] != ':')
            return false;
        size_t k = j + 1;
        while (k < s_.size() && is_space(s_[k]))
            k++;
        // With nothing but white space after the ":" there is no key, and the cursor has not
        // moved: "kind:" at the end of the text is then read as an ordinary term, colon included.
        if (k >= s_.size())
            return false;
        key_ = cut(s_.substr(i_, j - i_), SEARCHTERM_KEY_MAX);
        key_pending_ = true;
        i_ = j + 1;
        return true;
    }

    // Words match in capitals only and must be followed by white space, "(" or the end of the
    // text, so "ORANGE" stays a term while "NOT(" is a connective. Bits add up, so "AND NOT"
    // leaves both pending for take_flags to settle.
    bool take_connective()
    {
        static constexpr std::pair<std::string_view, int> kWords[] = {
            {"AND", SEARCHTERM_AND}, {"OR", SEARCHTERM_OR}, {"NOT", SEARCHTERM_NOT}};
        for (const auto &[word, bit] : kWords) {
            if (s_.substr(i_, word.size()) != word)
                continue;
            const size_t after = i_ + word.size();
            if (after < s_.size() && !is_space(s_[after]) && s_[after] != '(')
                continue;
            pending_ |= bit;
            i_ = after;
            return true;
        }
        return false;
    }

    // Reduces the pending bits to one flag, NOT before AND before OR, because the rest of the code
    // compares a token's flags with a single value. It clears nothing; take_term and open_group do
    // that.
    long take_flags() const
    {
        if (pending_ & SEARCHTERM_NOT)
            return SEARCHTERM_NOT;
        if (pending_ & SEARCHTERM_AND)
            return SEARCHTERM_AND;
        return pending_ & SEARCHTERM_OR ? SEARCHTERM_OR : 0;
    }

    // Points into key_, so it holds only until take_term clears that string; searchterm_token_new
    // makes its own copy.
    const char *key() const { return key_pending_ ? key_.c_str() : nullptr; }
    _linklist *list() const { return current_ ? members(current_) : top_; }

    void open_group()
    {
        // The parent passed is the group open until now, so the new group must be created and
        // appended before current_ moves on to it.
        t_searchterm_token *g = searchterm_token_new(SEARCHTERM_GROUP, current_, key(), nullptr, take_flags());
        if (!g)
            return;
        linklist_append(list(), g);
        current_ = g;
        depth_++;
        // The key and an AND or OR wait for the group's first element.
        pending_ &= ~SEARCHTERM_NOT;
    }

    // A group of one member gives way to it; the member takes its NOT.
    void close_group()
    {
        // Groups of no members or of two and more stay as they are. Dropping the wrapper does not
        // lose its key, since the first element inside was given the same one: "kind:(audio)" ends
        // as the term "audio" with the key "kind".
        t_searchterm_token *g = current_;
        current_ = g->parent;
        depth_--;
        _linklist *inner = members(g);
        if (linklist_getsize(inner) != 1)
            return;
        _linklist *outer = list();
        // g was the last element of its parent's list when it opened, and
        // everything since went inside it.
        if (!outer->tail || outer->tail->thing != g)
            return;
        auto *member = static_cast<t_searchterm_token *>(inner->head->thing);
        // The member has to leave the inner list before object_free(g), because freeing a group
        // frees its list as well.
        linklist_chuckptr(inner, inner->head);
        member->parent = g->parent;
        if (g->flags == SEARCHTERM_NOT)
            member->flags = SEARCHTERM_NOT;
        linklist_chuckptr(outer, outer->tail);
        linklist_append(outer, member);
        object_free(g);
    }

    void take_term()
    {
        std::string_view text;
        if (s_[i_] == '"') {
            const size_t end = s_.find('"', i_ + 1);
            // A missing closing quote makes the term run to the end of the text. Spaces and
            // parentheses inside the quotes are kept as plain characters.
            const size_t stop = end == std::string_view::npos ? s_.size() : end;
            text = s_.substr(i_ + 1, stop - i_ - 1);
            i_ = end == std::string_view::npos ? s_.size() : end + 1;
        } else {
            // Past the deepest group a "(" is part of the term.
            const bool paren_ends = depth_ < SEARCHTERM_DEPTH_MAX;
            size_t j = i_;
            while (j < s_.size() && !is_space(s_[j]) && s_[j] != ')' && !(paren_ends && s_[j] == '('))
                j++;
            text = s_.substr(i_, j - i_);
            i_ = j;
        }
        if (!text.empty()) {
            const std::string value(cut(text, SEARCHTERM_TERM_MAX));
            if (t_searchterm_token *t = searchterm_token_new(SEARCHTERM_TERM, current_, key(), value.c_str(), take_flags()))
                linklist_append(list(), t);
        }
        // Reset even when no token was made, so a key serves one term only: in kind:"" x the empty
        // quotes use up the key and x gets none.
        key_pending_ = false;
        key_.clear();
        pending_ = 0;
    }

    std::string_view s_;
    size_t i_ = 0;
    _linklist *top_;
    t_searchterm_token *current_ = nullptr;
    int depth_ = 0;
    std::string key_;
    bool key_pending_ = false;
    int pending_ = 0;
};

// ---------------------------------------------------------------- optimizer

// The positive terms by name; a name touched again moves to the end.
struct Elements {
    // The clock rises with each add, so no two names share a touched value. Adding to kind, tags
    // and kind again leaves tags at 2 and kind at 3, and write puts tags first.
    struct Entry {
        std::vector<symbol *> values;
        long touched = 0;
    };
    std::map<symbol *, Entry> names;
    long clock = 0;

    void add(symbol *name, symbol *value)
    {
        Entry &e = names[name];
        e.values.push_back(value);
        e.touched = ++clock;
    }

    // Appends to what the dictionary holds, each touched entry moved to the
    // end in the order it was last touched.
    void write(_dictionary *d) const
    {
        std::vector<std::pair<long, symbol *>> order;
        for (const auto &[name, e] : names)
            order.emplace_back(e.touched, name);
        std::sort(order.begin(), order.end());
        for (const auto &[touched, name] : order) {
            (void)touched;
            std::vector<atom> av;
            atom_long n = 0;
            atom *old = nullptr;
            // Values already stored under the name stay in front of the new ones, and repeated
            // values are kept.
            if (dictionary_getatoms(d, name, &n, &old) == 0)
                av.assign(old, old + n);
            for (symbol *v : names.at(name).values) {
                atom a;
                atom_setsym(&a, v);
                av.push_back(a);
            }
            // Copies first: deleting the entry frees what old points into.
            dictionary_deleteentry(d, name);
            dictionary_appendatoms(d, name, atom_long(av.size()), av.data());
        }
    }
};

bool is_gathered_key(const char *key)
{
    return key && (std::strcmp(key, "kind") == 0 || std::strcmp(key, "package") == 0);
}

// Writes the text and changes the tokens in the same walk, calling itself for each group with that
// group's key as enclosing. "kind:audio kind:midi" is first gathered into one group, last term
// first, and comes out as "kind:(midi OR audio) ". Each element leaves one trailing space, which
// the caller strips where it is unwanted.
void optimize(_linklist *list, std::string &out, Elements *elements, const char *enclosing)
{
    unibrowser_search_do_optimize(list, "kind");
    unibrowser_search_do_optimize(list, "package");
    // Taken only after both gathering passes, since they reorder the list and may free groups that
    // an earlier snapshot would still point to.
    const std::vector<t_searchterm_token *> items = tokens_of(list);
    for (size_t i = 0; i < items.size(); i++) {
        t_searchterm_token *t = items[i];
        if (t->type == SEARCHTERM_GROUP) {
            if (linklist_getsize(members(t)) == 0)
                continue;
            if (t->flags == SEARCHTERM_NOT)
                out += "NOT ";
            else if (t->flags == SEARCHTERM_OR)
                out += "OR ";
            if (t->key && t->key[0])
                out += std::string(t->key) + ":";
            out += "(";
            // The key passed down is this group's own, even when it has none, so an unkeyed group
            // inside a keyed one writes its members' keys again.
            optimize(members(t), out, elements, t->key);
            if (!out.empty() && out.back() == ' ')
                out.pop_back();
            out += ") ";
            continue;
        }
        const bool negated = t->flags == SEARCHTERM_NOT;
        if (is_gathered_key(enclosing) && !negated) {
            // Positive members of a kind or package group are alternatives whatever connective was
            // typed. The flag is changed on the token too, so the list agrees with the text.
            t->flags = SEARCHTERM_OR;
            if (i > 0)
                out += "OR ";
        } else if (negated) {
            out += "NOT ";
        } else if (t->flags == SEARCHTERM_OR && i > 0) {
            out += "OR ";
        }
        // Inside a keyed group the key is written once, before the "(", and not repeated for its
        // members.
        if (!enclosing && t->key && t->key[0])
            out += std::string(t->key) + ":";
        out += static_cast<const char *>(t->value);
        out += " ";
        // A NOT on the term or on its direct parent group keeps it out of the elements; its text
        // has already been written by now.
        if (!elements || negated || (t->parent && t->parent->flags == SEARCHTERM_NOT))
            continue;
        // The enclosing key wins over the term's own, and a term with neither goes under "other".
        // "tag:drum loop" therefore gives "drum" under "tags" and "loop" under "other".
        const char *name = enclosing ? enclosing : (t->key && t->key[0] ? t->key : "other");
        if (std::strcmp(name, "tag") == 0 || std::strcmp(name, "tags") == 0)
            name = "tags";
        elements->add(gensym(name), gensym(static_cast<const char *>(t->value)));
    }
}

// The optimizer over one list: the text it writes, the elements written
// into the dictionary (when not null).
std::string optimize_list(_linklist *list, _dictionary *elements, const char *enclosing)
{
    std::string out;
    Elements found;
    optimize(list, out, elements ? &found : nullptr, enclosing);
    if (elements)
        found.write(elements);
    return out;
}

} // namespace

extern "C" {

void unibrowser_search_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("searchterm_token", as_method(searchterm_token_new),
                            as_method(searchterm_token_free), long(sizeof(t_searchterm_token)), nullptr,
                            A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_class = c;
    for (const char *name : {"kind", "package", "tags", "other"})
        gensym(name);
    unibrowser_search_bindootd();
}

// The token is not put into any list: parent is only a back pointer, and the caller appends the
// token and owns it until then. Key and value are copied and cut to their maximum lengths. Null
// for a term without text or when memory fails.
t_searchterm_token *searchterm_token_new(long type, t_searchterm_token *parent, const char *key,
                                         const char *value, long flags)
{
    if (type == SEARCHTERM_TERM && (!value || !value[0]))
        return nullptr;
    if (!s_class)
        unibrowser_search_initclass();
    auto *x = reinterpret_cast<t_searchterm_token *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->type = int32_t(type == SEARCHTERM_TERM ? SEARCHTERM_TERM : SEARCHTERM_GROUP);
    x->parent = parent;
    x->flags = int32_t(flags);
    x->key = key ? copy_text(cut(key, SEARCHTERM_KEY_MAX)) : nullptr;
    if (x->type == SEARCHTERM_TERM)
        x->value = copy_text(cut(value, SEARCHTERM_TERM_MAX));
    else
        x->value = linklist_new();
    // object_free runs searchterm_token_free, which releases the key and copes with the null
    // value.
    if (!x->value) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void searchterm_token_free(t_searchterm_token *x)
{
    if (x->key)
        sysmem_freeptr(x->key);
    x->key = nullptr;
    if (x->value) {
        // The type decides how value is released, so it must not change during a token's life.
        if (x->type == SEARCHTERM_TERM)
            sysmem_freeptr(x->value);
        else
            object_free(static_cast<_linklist *>(x->value));
    }
    x->value = nullptr;
}

// The caller owns the list. A null text gives an empty list, and null comes back only when the
// list itself could not be made.
_linklist *unibrowser_search_searchstring_to_tokenlist(const char *text)
{
    _linklist *list = linklist_new();
    if (list && text)
        Tokenizer(text, list).run();
    return list;
}

// Works in place on this one list without descending; optimize reaches the inner lists. The first
// group that already has the key is the target, otherwise a new AND group is made once there are
// two terms to gather.
void unibrowser_search_do_optimize(_linklist *list, const char *key)
{
    if (!list || !key)
        return;
    std::vector<t_searchterm_token *> items = tokens_of(list);
    t_searchterm_token *target = nullptr;
    for (t_searchterm_token *t : items)
        if (t->type == SEARCHTERM_GROUP && has_key(t, key)) {
            target = t;
            break;
        }
    if (!target) {
        const auto first = std::find_if(items.begin(), items.end(), [key](t_searchterm_token *t) {
            return t->type == SEARCHTERM_TERM && has_key(t, key);
        });
        const auto terms = std::count_if(items.begin(), items.end(), [key](t_searchterm_token *t) {
            return t->type == SEARCHTERM_TERM && has_key(t, key);
        });
        if (terms < 2)
            return;
        t_searchterm_token *parent = (*first)->parent;
        // Also what ends the recursion: the group made below carries AND, so when optimize comes
        // to its members, which still have the key, they are not gathered into yet another group.
        if (parent && parent->flags != 0)
            return;
        target = searchterm_token_new(SEARCHTERM_GROUP, parent, key, nullptr, SEARCHTERM_AND);
        if (!target)
            return;
        // The group takes the place of the first gathered term: "a kind:x b kind:y" becomes a, the
        // kind group, b. The iterator is invalid after the insertion.
        items.insert(first, target);
    }
    // From the last element to the first, over the snapshot: what moves
    // into the target is appended there, so gathered terms stand in the
    // reverse of their order in the text.
    std::vector<bool> keep(items.size(), true);
    _linklist *into = members(target);
    for (size_t i = items.size(); i-- > 0;) {
        t_searchterm_token *t = items[i];
        // The target has the key as well and must not be moved into itself.
        if (t == target || !has_key(t, key))
            continue;
        if (t->type == SEARCHTERM_TERM) {
            keep[i] = false;
            t->parent = target;
            // Appended while the old list still holds the token too; the rebuild at the end
            // removes that second reference.
            linklist_append(into, t);
        } else if (t->flags == target->flags) {
            keep[i] = false;
            for (t_searchterm_token *m : tokens_of(members(t))) {
                m->parent = target;
                linklist_append(into, m);
            }
            // Emptied before object_free(t), so that freeing the group does not reach members that
            // now belong to the target.
            unlink_all(members(t));
            items[i] = nullptr;
            object_free(t);
        }
    }
    // The list is rebuilt from the snapshot, which puts a new target in its place and leaves out
    // whatever was moved.
    unlink_all(list);
    for (size_t i = 0; i < items.size(); i++)
        if (keep[i])
            linklist_append(list, items[i]);
}

// Text and elements may each be null, but the list is rearranged in any case. The text is appended
// to what the string holds and keeps its trailing space, unlike the result of normalise.
void unibrowser_search_optimize(_linklist *list, _string *text, _dictionary *elements,
                                const char *enclosingkey)
{
    if (!list)
        return;
    const std::string out = optimize_list(list, elements, enclosingkey);
    if (text)
        string_append(text, out.c_str());
}

void trim(char *text)
{
    if (!text)
        return;
    size_t n = std::strlen(text);
    while (n > 0 && is_space(text[n - 1]))
        n--;
    size_t start = 0;
    while (start < n && is_space(text[start]))
        start++;
    // Source and destination overlap, hence memmove. For "  ab " n is 4 and start is 2, so two
    // bytes move to the front; a text of white space alone becomes empty.
    std::memmove(text, text + start, n - start);
    text[n - start] = '\0';
}

char *escape_forlike(const char *text)
{
    return text ? copy_text(kiv::db::like_escape(text)) : nullptr;
}

// Takes at most one quote mark off each end, and the two need not match or both be there. A lone
// quote gives an empty text, because the second test looks at what the first one left. The caller
// releases the result with sysmem_freeptr.
char *unquote(const char *text)
{
    if (!text)
        return nullptr;
    std::string_view s(text);
    if (!s.empty() && (s.front() == '"' || s.front() == '\''))
        s.remove_prefix(1);
    if (!s.empty() && (s.back() == '"' || s.back() == '\''))
        s.remove_suffix(1);
    return copy_text(s);
}

} // extern "C"

namespace kiv::search {

// Rearranges the tokens as it goes, so the list afterwards has the same grouping as the returned
// text. Null tokens give an empty text and leave the elements untouched.
std::string normalise(_linklist *tokens, _dictionary *elements)
{
    std::string out = tokens ? optimize_list(tokens, elements, nullptr) : std::string();
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace kiv::search
