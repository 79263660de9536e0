// dict: a patcher's access to a named, shared dictionary.
#include "objects/dict.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/method_cast.h"
#include "kiv.h"
#include "app/quit.h"
#include "objects/objects_internal.h"

using kiv::as_method;

namespace {

// Null until the init functions have run, and those functions test these pointers to avoid
// registering a class twice. dictobj_new makes nothing while the class it needs is null.
kivclass *s_dict_class;
kivclass *s_dictwrap_class;
// Made in dictobj_initclass and tested for null before use elsewhere. dictobj_modify walks it to
// find the objects that share a name; dictobj_new adds to it and dictobj_free takes out.
_linklist *s_all; // every dict object and wrapper alive

// gensym gives one symbol per text, which is why names and selectors in this code are compared by
// pointer.
symbol *sym(const char *text)
{
    return gensym(text);
}

// True for a null symbol, a symbol without text and the empty symbol alike. Callers take it as "no
// name given" and then make up a name, open a dialog or give up.
bool is_empty(symbol *s)
{
    return !s || !s->name || !s->name[0];
}

// Tests the class name, so the pointer must be null or point to a live object. Atoms are checked
// for A_OBJ before their pointer comes here.
bool is_dictionary(const void *o)
{
    return o && object_classname(const_cast<void *>(o)) == sym("dictionary");
}

// Holds the transaction lock of the object's dictionary for the length of
// an operation; the "modified" notifications go out after it is released.
class Txn {
public:
    // A null dictionary is accepted and makes both constructor and destructor do nothing, so
    // callers need no branch of their own around the lock.
    explicit Txn(_dictionary *d) : d_(d)
    {
        if (d_)
            dictionary_transaction_lock(d_);
    }
    // Runs on early returns too, so a function may leave the locked block at any point. Code that
    // notifies closes the block first and calls dictobj_modify after it.
    ~Txn()
    {
        if (d_)
            dictionary_transaction_unlock(d_);
    }
    // A copy would release the same lock a second time, so copying is ruled out.
    Txn(const Txn &) = delete;
    Txn &operator=(const Txn &) = delete;

private:
    _dictionary *d_;
};

// The dictionary of the name, retained, or a new one registered under it.
_dictionary *take_dictionary(symbol *name)
{
    // The lookup retains, so the caller holds a reference in this case as well as for a new
    // dictionary, and gives it back with dictobj_release.
    if (_dictionary *d = dictobj_findregistered_retain(name))
        return d;
    _dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    // Registration gets a copy of the name by address. Whatever it writes there, the name asked
    // for stays at hand for the second lookup below.
    symbol *n = name;
    _dictionary *reg = dictobj_register(d, &n);
    if (reg != d) {
        // Another thread registered the name first, or it is taken by an
        // object of another class (d was freed then).
        return dictobj_findregistered_retain(name);
    }
    return d;
}

// Turns a key atom into text: a symbol gives its name, a string object its characters and the
// integer 12 the text "12". A null atom, a float or another object gives an empty text, which most
// callers read as "no key".
std::string text_of_key(const atom *a)
{
    if (!a)
        return "";
    if (a->type == A_LONG) {
        // The longest 64-bit value, -9223372036854775808, takes 20 characters and a terminator, so
        // 32 bytes are enough.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a->value.integer));
        return buf;
    }
    if (a->type == A_SYM && a->value.sym)
        return a->value.sym->name;
    if (a->type == A_OBJ && a->value.obj && object_classname(a->value.obj) == sym("string"))
        return string_getptr(reinterpret_cast<_string *>(a->value.obj));
    return "";
}

// Stores count converted values under key; 0 when stored, -1 otherwise.
kiv_err store_values(dictobj *x, _dictionary *d, symbol *key, long count, const atom *av)
{
    // The count becomes a vector size, so it must not be negative. The callers here pass at least
    // 1, since dictobj_doset handles the case without values itself.
    std::vector<atom> conv(static_cast<size_t>(count));
    dictobj_convertatoms(count, av, conv.data());
    // One value is stored as a plain entry and several as an array. For a single object the append
    // call differs, and a null object or an atom of another type ends in the error below with
    // nothing reported as stored.
    if (count == 1) {
        const atom &a = conv[0];
        switch (a.type) {
        case A_LONG:
        case A_FLOAT:
        case A_SYM:
            return dictionary_appendatom(d, key, &a);
        case A_OBJ:
            if (a.value.obj && dictionary_appendobject(d, key, static_cast<object *>(a.value.obj)) == 0)
                return 0;
            break;
        default:
            break;
        }
        object_error(&x->ob, "can't set key with this data type");
        return -1;
    }
    return dictionary_appendatoms(d, key, count, conv.data());
}

// Copies the dictionary's values (and takes its nested dictionary) for a
// send made after the lock is let go.
struct Values {
    std::vector<atom> av;
    // The clones owned by this struct. It has to be declared outside the locked block, so that the
    // destructor frees them after the send and not before it.
    std::vector<object *> held;
    ~Values()
    {
        for (object *o : held)
            object_free(o);
    }
};

} // namespace

extern "C" {

kivclass *dictwrap_class(void)
{
    return s_dictwrap_class;
}

// Announces a change; call it with the transaction lock released. The changed dictionary is
// notified first, then the object's own one if that is another (a key path can lead into a nested
// dictionary), then the dict objects and wrappers of the same name. A null changed is allowed and
// skips the first step.
void dictobj_modify(dictobj *x, _dictionary *changed)
{
    if (!x)
        return;
    if (changed)
        object_notify(&changed->ob, sym("modified"), nullptr);
    if (x->dictionary && changed != x->dictionary)
        object_notify(&x->dictionary->ob, sym("modified"), nullptr);
    // A snapshot of the holders of the name: a client may make or free
    // dict objects while hearing the notification.
    std::vector<dictobj *> peers;
    if (s_all) {
        atom_long n = linklist_getsize(s_all);
        for (atom_long i = 0; i < n; i++) {
            auto *o = static_cast<dictobj *>(linklist_getindex(s_all, i));
            // Sharing is decided by the name symbol, not by the dictionary pointer, and the object
            // itself is among the peers once it has joined the list.
            if (o && o->name == x->name)
                peers.push_back(o);
        }
    }
    for (dictobj *o : peers) {
        object_notify(&o->ob, sym("modified"), nullptr);
        if (o->embed) {
            object *p = nullptr;
            // The patcher's "dirty" attribute is read-only: only the
            // message marks it, and an unmarked patcher closes without
            // asking, losing the embedded change.
            if (object_obex_lookup(o, sym("#P"), &p) == 0 && p)
                object_method(p, sym("dirty"));
        }
    }
}

// Setter of the "name" attribute, also called directly by dictobj_new. Name and dictionary change
// together: after success x holds one reference to the dictionary registered under x->name.
kiv_err dictobj_setname(dictobj *x, void *, long ac, atom *av)
{
    symbol *name = ac > 0 && av && av->type == A_SYM ? av->value.sym : nullptr;
    // Without a usable name the object gets a fresh unique one, so it still has a dictionary of
    // its own. dictobj_names leaves such names out unless asked for all.
    if (is_empty(name))
        name = symbol_unique();
    if (name == x->name)
        return 0;
    // The new dictionary is taken before the old one is released. If that fails, the object keeps
    // its old name and contents and answers -1.
    _dictionary *d = take_dictionary(name);
    if (!d)
        return -1;
    _dictionary *old = x->dictionary;
    x->dictionary = d;
    x->name = name;
    if (old)
        dictobj_release(old);
    return 0;
}

// Constructor of both classes; the selector tells them apart, and a wrapper gets no outlets or
// second inlet. The order matters: the name and its dictionary first, then the attributes, then
// the saved contents, and last a file named by the second argument, as these later steps fill the
// dictionary the earlier ones chose.
void *dictobj_new(symbol *s, long ac, atom *av)
{
    const bool wrapper = s == sym("dictwrap");
    kivclass *c = wrapper ? dictwrap_class() : s_dict_class;
    if (!c)
        return nullptr;
    auto *x = reinterpret_cast<dictobj *>(object_alloc(c));
    if (!x)
        return nullptr;
    // The number of plain arguments before the first attribute. With "foo data.json @embed 1" it
    // is 2: av[0] names the dictionary and av[1] the file. The count is cut to SHRT_MAX because
    // the attribute functions take a short.
    long lead = ac > 0 && av ? attr_args_offset(static_cast<short>(std::min<long>(ac, SHRT_MAX)), av) : 0;
    if (!wrapper) {
        // Outlets are made from the highest index down. dictobj_assist counts the other way:
        // out_dictionary is index 0, out_value 1, out_keys 2 and out_names 3. Changing the order
        // here means changing the texts there.
        x->out_names = outlet_new(x, nullptr);
        x->out_keys = outlet_new(x, nullptr);
        x->out_value = outlet_new(x, nullptr);
        x->out_dictionary = outlet_new(x, "dictionary");
        x->inlet1 = proxy_new(&x->ob, 1, &x->inletnum);
    }
    symbol *name = nullptr;
    // Set when the first argument is a dictionary object. The new object then joins that
    // dictionary by its registered name, and the saved box contents are not copied over it.
    bool given_dictionary = false;
    if (lead > 0) {
        if (av[0].type == A_SYM) {
            name = av[0].value.sym;
        } else if (av[0].type == A_OBJ && is_dictionary(av[0].value.obj)) {
            given_dictionary = true;
            name = dictobj_namefromptr(reinterpret_cast<_dictionary *>(av[0].value.obj));
        } else if (av[0].type == A_OBJ) {
            std::string t = text_of_key(&av[0]);
            name = t.empty() ? nullptr : sym(t.c_str());
        }
    }
    atom a;
    atom_setsym(&a, name ? name : sym(""));
    dictobj_setname(x, nullptr, 1, &a);
    // Runs after the first dictobj_setname, so a "name" attribute among the arguments replaces the
    // name given as plain argument.
    if (ac > lead)
        attr_args_process(&x->ob, static_cast<short>(std::min<long>(ac, SHRT_MAX)), av);
    if (!given_dictionary) {
        // The box dictionary of the box being made, while the kernel has it
        // bound: its "data" is the saved contents.
        void *bound = sym("#D")->thing;
        object *data = nullptr;
        if (is_dictionary(bound) && x->dictionary &&
            dictionary_getdictionary(static_cast<_dictionary *>(bound), sym("data"), &data) == 0 &&
            is_dictionary(data)) {
            Txn t(x->dictionary);
            dictionary_clone_to_existing(reinterpret_cast<_dictionary *>(data), x->dictionary);
        }
    }
    // The second plain argument is a file to read at once, sent along the same path as the "read"
    // message.
    if (lead > 1) {
        std::string file = text_of_key(&av[1]);
        if (!file.empty()) {
            atom f;
            atom_setsym(&f, sym(file.c_str()));
            dictobj_read(x, sym("read"), 1, &f);
        }
    }
    // Joins the list as the last step, so a dictobj_modify on another object of the same name does
    // not reach this one while it is still being built.
    if (s_all)
        linklist_append(s_all, x);
    return x;
}

// Leaves the shared list first, so a later dictobj_modify cannot find the object. The dictionary
// is released and not freed, because other holders of the name may still use it. A wrapper has no
// inlet1, hence the test.
void dictobj_free(dictobj *x)
{
    if (s_all)
        linklist_chuckobject(s_all, &x->ob);
    if (x->text)
        object_free(x->text);
    x->text = nullptr;
    if (x->dictionary)
        dictobj_release(x->dictionary);
    x->dictionary = nullptr;
    if (x->editor)
        object_free(x->editor);
    x->editor = nullptr;
    if (x->inlet1)
        object_free(x->inlet1);
}

// Sends the dictionary's name and not its contents; the receiver looks the dictionary up by that
// name, as dictobj_dictionary does.
void dictobj_bang(dictobj *x)
{
    atom a;
    atom_setsym(&a, x->name);
    outlet_anything(x->out_dictionary, sym("dictionary"), 1, &a);
}

void dictobj_clear(dictobj *x)
{
    if (!x->dictionary)
        return;
    {
        Txn t(x->dictionary);
        dictionary_clear(x->dictionary);
    }
    // Called after the inner block has closed, so listeners hear the change with the lock already
    // released.
    dictobj_modify(x, x->dictionary);
}

// 0 when copied.
long dictobj_copyfrom(dictobj *x, symbol *name)
{
    if (!x->dictionary || is_empty(name))
        return -1;
    // A name equal to the object's own would make source and target the same dictionary, so it is
    // refused with a warning before any lock is taken.
    if (name == x->name) {
        object_warn(&x->ob, "cannot clone dictionary '%s' to itself.", name->name);
        return -1;
    }
    // Retained for the length of the copy, so the source cannot go away if its last holder lets go
    // in the meantime. The release below pairs with it.
    _dictionary *src = dictobj_findregistered_retain(name);
    if (!src)
        return -1;
    {
        // Both locks, in the order of their addresses: two objects cloning
        // each other's dictionaries at once must not wait on each other.
        _dictionary *first = std::min(src, x->dictionary);
        _dictionary *second = std::max(src, x->dictionary);
        // The destructors run in reverse, so the second lock is released before the first.
        Txn a(first), b(second);
        dictionary_clone_to_existing(src, x->dictionary);
    }
    dictobj_release(src);
    dictobj_modify(x, x->dictionary);
    return 0;
}

void dictobj_clone(dictobj *x, symbol *name)
{
    dictobj_copyfrom(x, name);
}

void dictobj_dictionary(dictobj *x, symbol *name)
{
    // Read before the copy, since the copy sends notifications and their listeners may send this
    // object messages through another inlet. Inlet 0 copies and then bangs; the other inlet copies
    // without sending.
    long in = proxy_getinlet(&x->ob);
    if (dictobj_copyfrom(x, name) == 0 && in == 0)
        dictobj_bang(x);
}

// Works in two phases: the values are copied under the lock into v, then sent out with the lock
// released, so objects further down the patch may change this same dictionary while they receive.
void dictobj_get(dictobj *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av || !x->dictionary)
        return;
    std::string key = text_of_key(av);
    // An empty text from a symbol is let through, as the empty symbol is a possible key. From any
    // other atom it means the atom could not serve as a key.
    if (key.empty() && av->type != A_SYM)
        return;
    Values v;
    bool found = false;
    {
        Txn t(x->dictionary);
        atom_long n = 0;
        atom *got = nullptr;
        char err[256] = {};
        dictionary_get_ex_n(x->dictionary, sym(key.c_str()), &n, &got, err, sizeof err);
        if (err[0])
            object_error(&x->ob, "%s", err);
        if (n > 0 && got) {
            found = true;
            for (atom_long i = 0; i < n; i++) {
                atom a = got[i];
                // An atom without a type goes out as the integer 0, so the list keeps its length
                // and positions.
                if (a.type == A_NOTHING)
                    atom_setlong(&a, 0);
                // Nested dictionaries and strings go out as copies taken
                // under the lock: the stored ones may change once it is let go.
                if (a.type == A_OBJ && a.value.obj &&
                    (is_dictionary(a.value.obj) ||
                     object_classname(a.value.obj) == sym("string"))) {
                    object *copy = object_clone(static_cast<object *>(a.value.obj));
                    if (copy) {
                        v.held.push_back(copy);
                        atom_setobj(&a, copy);
                    }
                }
                v.av.push_back(a);
            }
        }
    }
    // Also reached when the key exists but yields no values. The quiet attribute suppresses this
    // message, but not the lookup error posted above.
    if (!found) {
        if (!x->quiet)
            object_error(&x->ob, "index out of range for key %s", key.c_str());
        return;
    }
    // A dictionary value goes out under a name of its own: the copy is
    // registered for the length of the send.
    dictobj_outlet_atoms_prefix(x->out_value, sym(key.c_str()), static_cast<long>(v.av.size()), v.av.data());
    // Copies that got a name for the send are unregistered here, before the destructor of v frees
    // them; otherwise the name would outlive the object.
    for (object *o : v.held)
        if (is_dictionary(o) && dictobj_namefromptr(reinterpret_cast<_dictionary *>(o)))
            object_unregister(o);
}

// Serves both "set" and "replace"; the selector makes the difference through the create flag given
// to the key parser. After parsing, d is the dictionary that holds the final key, possibly a
// nested one, and an index of 0 or more means one array member is meant. Returns from inside the
// block send no notification.
void dictobj_doset(dictobj *x, symbol *s, long ac, atom *av)
{
    if (ac < 1 || !av || !x->dictionary)
        return;
    const bool create = s == sym("replace");
    _dictionary *changed = nullptr;
    {
        Txn t(x->dictionary);
        _dictionary *d = nullptr;
        symbol *key = nullptr;
        long index = -1;
        if (dictobj_key_parse(&x->ob, x->dictionary, av, create, &d, &key, &index) != 0)
            return;
        long m = ac - 1;
        const atom *vals = av + 1;
        if (index >= 0) {
            // A member takes exactly one value, since writing several would change the length of
            // the array.
            if (m != 1) {
                object_error(&x->ob, "wrong number of values for setting array member %s", text_of_key(av).c_str());
                return;
            }
            atom_long n = 0;
            atom *cur = nullptr;
            if (dictionary_getatoms(d, key, &n, &cur) != 0 || n <= 0)
                return;
            if (index >= n) {
                if (!x->quiet)
                    object_error(&x->ob, "index out of range for key %s", text_of_key(av).c_str());
                return;
            }
            // The whole array is rebuilt. With the values 10 20 30, index 1 and the new value 99,
            // copy becomes 10 99 30 and is stored under the key in place of the old entry.
            std::vector<atom> copy(cur, cur + n);
            atom conv;
            dictobj_convertatoms(1, vals, &conv);
            copy[static_cast<size_t>(index)] = conv;
            // The new array owns what it holds; the old one frees the
            // replaced value with itself, so the others are cloned.
            std::vector<atom> owned(copy);
            for (size_t i = 0; i < owned.size(); i++) {
                if (static_cast<long>(i) != index && owned[i].type == A_OBJ && owned[i].value.obj) {
                    object *c = object_clone(static_cast<object *>(owned[i].value.obj));
                    if (c)
                        atom_setobj(&owned[i], c);
                }
            }
            // An entry with one value goes back through store_values, which picks the right call
            // for a plain value or an object instead of storing an array.
            if (n == 1)
                store_values(x, d, key, 1, &owned[0]);
            else
                dictionary_appendatoms(d, key, n, owned.data());
        } else if (m == 0) {
            // A key given without values is stored with the empty symbol, so the key exists
            // afterwards.
            dictionary_appendsym(d, key, sym(""));
        } else if (m >= 2 && vals[0].type == A_SYM && vals[0].value.sym == sym("dictionary") &&
                   vals[1].type == A_SYM) {
            // The words "dictionary" and a name store a copy of the named dictionary as a nested
            // one, so later changes to the original do not show here. If no dictionary has that
            // name, the words are stored as ordinary values.
            _dictionary *copy = dictobj_findregistered_clone(vals[1].value.sym);
            if (copy)
                dictionary_appenddictionary(d, key, &copy->ob);
            else
                store_values(x, d, key, m, vals);
        } else if (store_values(x, d, key, m, vals) != 0) {
            return;
        }
        changed = d;
    }
    dictobj_modify(x, changed);
}

// Adds values behind those a key already has. There are three cases: an absent key is handed to
// dictobj_doset, an existing atom array is extended in place, and another kind of entry is read
// out, joined with the new values and stored again as an array.
void dictobj_append(dictobj *x, symbol *s, long ac, atom *av)
{
    if (ac < 1 || !av || !x->dictionary)
        return;
    if (av->type != A_SYM && !(av->type == A_OBJ && av->value.obj &&
                               object_classname(av->value.obj) == sym("string")))
        return;
    _dictionary *changed = nullptr;
    bool as_set = false;
    {
        Txn t(x->dictionary);
        _dictionary *d = nullptr;
        symbol *key = nullptr;
        if (dictobj_key_parse(&x->ob, x->dictionary, av, 1, &d, &key, nullptr) != 0)
            return;
        long m = ac - 1;
        std::vector<atom> conv(static_cast<size_t>(std::max<long>(m, 0)));
        object *arr = nullptr;
        if (!dictionary_hasentry(d, key)) {
            // Just noted here. dictobj_doset takes the lock itself and notifies after releasing
            // it, so it must run once this block is closed; called inside, its notifications would
            // go out under the outer lock.
            as_set = true;
        } else if (dictionary_getatomarray(d, key, &arr) == 0 && arr) {
            dictobj_convertatoms(m, av + 1, conv.data());
            atomarray_appendatoms(reinterpret_cast<_atomarray *>(arr), m, conv.data());
            changed = d;
        } else {
            atom_long n = 0;
            atom *cur = nullptr;
            dictionary_getatoms(d, key, &n, &cur);
            std::vector<atom> all;
            for (atom_long i = 0; i < n; i++) {
                atom a = cur[i];
                // Storing under the same key replaces the old entry, which takes its objects with
                // it. The joined array therefore gets clones.
                if (a.type == A_OBJ && a.value.obj) {
                    object *c = object_clone(static_cast<object *>(a.value.obj));
                    if (c)
                        atom_setobj(&a, c);
                }
                all.push_back(a);
            }
            dictobj_convertatoms(m, av + 1, conv.data());
            // Old values come first: an entry holding 5, with 6 and 7 appended, is stored as 5 6
            // 7.
            all.insert(all.end(), conv.begin(), conv.end());
            dictionary_appendatoms(d, key, static_cast<atom_long>(all.size()), all.data());
            changed = d;
        }
    }
    if (as_set) {
        dictobj_doset(x, sym("replace"), ac, av);
        return;
    }
    dictobj_modify(x, changed);
}

void dictobj_remove(dictobj *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av || !x->dictionary)
        return;
    _dictionary *changed = nullptr;
    {
        Txn t(x->dictionary);
        _dictionary *d = nullptr;
        symbol *key = nullptr;
        if (dictobj_key_parse(&x->ob, x->dictionary, av, 0, &d, &key, nullptr) != 0)
            return;
        // With quiet set, a failed delete posts no error and still counts as a change, so the
        // notification goes out in that case too.
        if (dictionary_deleteentry(d, key) == 0 || x->quiet)
            changed = d;
        else
            object_error(&x->ob, "failed to remove key named '%s'", key->name);
    }
    if (changed)
        dictobj_modify(x, changed);
}

// Answers 1 or 0 without posting a missing key as a result. A path that does not resolve counts as
// absent. Both the dict message and the wrapper's "contains" use it.
long dictobj_contains_key(dictobj *x, const atom *key)
{
    if (!x->dictionary || !key)
        return 0;
    Txn t(x->dictionary);
    _dictionary *d = nullptr;
    symbol *k = nullptr;
    if (dictobj_key_parse_ex(&x->ob, x->dictionary, key, 0, &d, &k, nullptr, 1) != 0)
        return 0;
    return dictionary_hasentry(d, k) ? 1 : 0;
}

void dictobj_contains(dictobj *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return;
    outlet_int(x->out_keys, dictobj_contains_key(x, av));
}

// Answers 0 and fills both out values, or -1 and leaves them alone when the key path does not
// resolve. Both out pointers must be valid. "getsize" and "gettype" share it and pick the value
// they need.
long dictobj_size_or_type(dictobj *x, const atom *akey, atom_long *size, symbol **type)
{
    if (!x->dictionary || !akey)
        return -1;
    Txn t(x->dictionary);
    _dictionary *d = nullptr;
    symbol *key = nullptr;
    long index = -1;
    if (dictobj_key_parse(&x->ob, x->dictionary, akey, 0, &d, &key, &index) != 0)
        return -1;
    atom_long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, key, &n, &av) != 0 || !av)
        n = 0;
    // For an array member the size is the entry count of a nested dictionary and 0 for another
    // value. Without an index it is the number of values: three values give 3 and "array", while a
    // single one gives 1 and its own type.
    if (index >= 0) {
        // Past the end: 0 and the empty symbol, never a read past the values.
        const atom *e = index < n ? &av[index] : nullptr;
        *size = e && e->type == A_OBJ && is_dictionary(e->value.obj)
                    ? dictionary_getentrycount(reinterpret_cast<_dictionary *>(e->value.obj))
                    : 0;
        *type = dictobj_atomtotype(e);
    } else {
        *size = n;
        *type = n >= 2 ? sym("array") : dictobj_atomtotype(n == 1 ? av : nullptr);
    }
    return 0;
}

// "getsize" and "gettype": the key and its count or type out of outlet 1;
// nothing when the path does not resolve.
static void send_size_or_type(dictobj *x, symbol *s, long ac, atom *av)
{
    atom_long size = 0;
    symbol *type = nullptr;
    if (ac < 1 || !av || dictobj_size_or_type(x, av, &size, &type) != 0)
        return;
    atom a;
    if (s == sym("gettype"))
        atom_setsym(&a, type);
    else
        atom_setlong(&a, size);
    outlet_anything(x->out_value, sym(text_of_key(av).c_str()), 1, &a);
}

// Gives back its own vector, so the caller can use the keys after the lock is released. Without
// sorting they keep the dictionary's order.
std::vector<symbol *> dictobj_keys(dictobj *x, long sorted)
{
    std::vector<symbol *> out;
    if (!x->dictionary)
        return out;
    Txn t(x->dictionary);
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(x->dictionary, &n, &keys) != 0)
        return out;
    // The symbols are copied out before the key array goes back to the dictionary; the array must
    // not be used after that.
    out.assign(keys, keys + n);
    dictionary_freekeys(x->dictionary, n, keys);
    // Sorted by character codes and not by number or language rules: "10" comes before "2", and
    // "Z" before "a".
    if (sorted)
        std::sort(out.begin(), out.end(),
                  [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

std::vector<symbol *> dictobj_names(long all)
{
    std::vector<symbol *> out;
    long n = 0;
    symbol **names = nullptr;
    if (object_register_getnames(sym("dictionary"), &n, &names) != 0)
        return out;
    // With all at 0, names of the kind symbol_unique makes are left out, so dictionaries without a
    // name given by the user stay off the list.
    for (long i = 0; i < n; i++)
        if (all || !symbol_is_unique(names[i]))
            out.push_back(names[i]);
    if (names)
        sysmem_freeptr(names);
    std::sort(out.begin(), out.end(),
              [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

// Sends the symbols as one message with the first as its selector: a, b and c go out as the
// message "a" with the arguments b and c. An empty vector sends an empty "list" or nothing, as the
// flag says. That differs for keys and names.
static void send_symbols(void *out, const std::vector<symbol *> &syms, bool empty_as_list)
{
    if (syms.empty()) {
        if (empty_as_list)
            outlet_anything(out, sym("list"), 0, nullptr);
        return;
    }
    std::vector<atom> av(syms.size() - 1);
    for (size_t i = 1; i < syms.size(); i++)
        atom_setsym(&av[i - 1], syms[i]);
    // The outlet takes a short count, so symbols beyond SHRT_MAX arguments are cut off.
    outlet_anything(out, syms[0], static_cast<short>(std::min<size_t>(av.size(), SHRT_MAX)), av.data());
}

void dictobj_getkeys(dictobj *x, long sorted)
{
    send_symbols(x->out_keys, dictobj_keys(x, sorted), false);
}

void dictobj_getnames(dictobj *x, long all)
{
    send_symbols(x->out_names, dictobj_names(all), true);
}

// The text is parsed into a separate dictionary before the lock is taken, so input that yields no
// dictionary leaves the old contents in place. The notification is sent in either case.
void dictobj_parse(dictobj *x, symbol *, long ac, atom *av)
{
    _dictionary *made = nullptr;
    if (ac > 0 && av)
        dictobj_dictionaryfromatoms_extended(&made, ac, av);
    if (made && x->dictionary) {
        Txn t(x->dictionary);
        // Clearing and copying happen under one lock, so others that take the lock never see the
        // dictionary empty in between.
        dictionary_clear(x->dictionary);
        dictionary_clone_to_existing(made, x->dictionary);
    }
    if (made)
        object_free(made);
    dictobj_modify(x, x->dictionary);
}

// The first atom is the key and the rest is parsed as dictionary text. The result becomes a nested
// dictionary under that key; with nothing parsed, the key gets a null object.
void dictobj_setparse(dictobj *x, symbol *, long ac, atom *av)
{
    if (ac < 1 || !av || !x->dictionary)
        return;
    _dictionary *made = nullptr;
    if (ac > 1)
        dictobj_dictionaryfromatoms_extended(&made, ac - 1, av + 1);
    _dictionary *changed = nullptr;
    {
        Txn t(x->dictionary);
        _dictionary *d = nullptr;
        symbol *key = nullptr;
        if (dictobj_key_parse(&x->ob, x->dictionary, av, 0, &d, &key, nullptr) == 0) {
            if (made) {
                dictionary_appenddictionary(d, key, &made->ob);
                // The nested dictionary now belongs to its parent. Clearing the pointer keeps the
                // cleanup below from freeing it; that cleanup is for a key path that did not
                // resolve.
                made = nullptr;
            } else {
                atom none;
                atom_setobj(&none, nullptr);
                dictionary_appendatom(d, key, &none);
            }
            changed = d;
        }
    }
    if (made)
        object_free(made);
    dictobj_modify(x, changed ? changed : x->dictionary);
}

// Saves the contents into the box dictionary when embed is on. The key "data" must match the one
// dictobj_new reads back. A copy is stored, so later changes to the live dictionary do not reach
// what was saved.
void dictobj_appendtodictionary(dictobj *x, _dictionary *boxdict)
{
    if (!x->embed || !boxdict || !x->dictionary)
        return;
    _dictionary *copy = dictionary_new();
    if (!copy)
        return;
    {
        Txn t(x->dictionary);
        dictionary_clone_to_existing(x->dictionary, copy);
    }
    // On success the box dictionary takes over the copy; on failure it still belongs to this
    // function and is freed here.
    if (dictionary_appenddictionary(boxdict, sym("data"), &copy->ob) != 0)
        object_free(copy);
}

void dictobj_getvalueof(dictobj *x, long *ac, atom **av)
{
    if (!ac || !av)
        return;
    // A caller that brings no atom gets one made with sysmem_newptr, which is then the caller's to
    // free.
    if (!*av || *ac < 1) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av) {
            *ac = 0;
            return;
        }
    }
    *ac = 1;
    // The answer is the live dictionary itself, neither copied nor retained. dictobj_setvalueof
    // allows for getting this same pointer back.
    atom_setobj(*av, x->dictionary);
}

void dictobj_setvalueof(dictobj *x, long ac, atom *av)
{
    if (ac < 1 || !av || av->type != A_OBJ || !is_dictionary(av->value.obj) || !x->dictionary)
        return;
    auto *src = reinterpret_cast<_dictionary *>(av->value.obj);
    // If the source is the object's own dictionary, clearing it first would destroy the values
    // about to be copied, so the copy is skipped and just the bang is sent.
    if (src != x->dictionary) {
        Txn t(x->dictionary);
        dictionary_clear(x->dictionary);
        dictionary_clone_to_existing(src, x->dictionary);
    }
    dictobj_bang(x);
}

void dictobj_assist(dictobj *, void *, long io, long index, char *dst)
{
    using namespace kiv::objects;
    if (io == kAssistInlet)
        assist_text(dst, "%s", index == 0 ? "dictionary input clones and sends, bang sends"
                                          : "dictionary input clones but does not send");
    else
        switch (index) {
        case 0:
            assist_text(dst, "dictionary");
            break;
        case 1:
            assist_text(dst, "value for an invidual key in response to the 'get' message");
            break;
        case 2:
            assist_text(dst, "list of keys in response to 'getkeys' message");
            break;
        default:
            assist_text(dst, "list of dictionaries in response to 'getnames' message");
            break;
        }
}

// Registers "dict" as a box class and then the wrapper class. Some methods serve several messages,
// such as dictobj_doset for "set" and "replace" or send_size_or_type for "getsize" and "gettype",
// and look at the selector to tell them apart, so renaming a message here can change what they do.
void dictobj_initclass(void)
{
    if (s_dict_class)
        return;
    s_all = linklist_new();
    kivclass *c = class_new("dict", as_method(dictobj_new), as_method(dictobj_free), sizeof(dictobj),
                            nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_bang), "bang", 0);
    class_addmethod(c, as_method(dictobj_clear), "clear", 0);
    class_addmethod(c, as_method(dictobj_clone), "clone", A_SYM, 0);
    class_addmethod(c, as_method(dictobj_dictionary), "dictionary", A_SYM, 0);
    class_addmethod(c, as_method(dictobj_get), "get", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_doset), "set", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_doset), "replace", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_append), "append", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_remove), "remove", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_contains), "contains", A_GIMME, 0);
    class_addmethod(c, as_method(send_size_or_type), "getsize", A_GIMME, 0);
    class_addmethod(c, as_method(send_size_or_type), "gettype", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_getkeys), "getkeys", A_DEFLONG, 0);
    class_addmethod(c, as_method(dictobj_getnames), "getnames", A_DEFLONG, 0);
    class_addmethod(c, as_method(dictobj_parse), "parse", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_setparse), "setparse", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_read), "read", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_read), "import", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_read), "readany", A_GIMME, 0);
    class_addmethod(c, as_method(dictobj_write), "write", A_DEFSYM, 0);
    class_addmethod(c, as_method(dictobj_write), "export", A_DEFSYM, 0);
    class_addmethod(c, as_method(dictobj_writeagain), "writeagain", 0);
    class_addmethod(c, as_method(dictobj_pullfromcoll), "pull_from_coll", A_SYM, 0);
    class_addmethod(c, as_method(dictobj_pushtocoll), "push_to_coll", A_SYM, 0);
    class_addmethod(c, as_method(dictobj_edit), "edit", 0);
    class_addmethod(c, as_method(dictobj_wclose), "wclose", 0);
    class_addmethod(c, as_method(dictobj_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(dictobj_okclose), "okclose", A_CANT, 0);
    class_addmethod(c, as_method(dictobj_edclose), "edclose", A_CANT, 0);
    class_addmethod(c, as_method(dictobj_getsyntax), "getsyntax", A_CANT, 0);
    class_addmethod(c, as_method(dictobj_appendtodictionary), "appendtodictionary", A_CANT, 0);
    class_addmethod(c, as_method(dictobj_getvalueof), "getvalueof", A_CANT, 0);
    class_addmethod(c, as_method(dictobj_setvalueof), "setvalueof", A_CANT, 0);
    class_addmethod(c, as_method(dictobj_assist), "assist", A_CANT, 0);
    class_addmethod(c, as_method(stdinletinfo), "inletinfo", A_CANT, 0);
    for (const char *m : {"gettype", "parse", "readany", "setparse", "wclose"})
        class_attr_addattr_parse(c, m, "introduced", sym("symbol"), 0, "7.0.0");

    // The only attribute here with a setter of its own: writing the field directly would change
    // the name without switching the dictionary.
    if (object *a = attr_offset_new("name", sym("symbol"), 0, nullptr, as_method(dictobj_setname),
                                    long(offsetof(dictobj, name)))) {
        class_addattr(c, a);
        class_attr_addattr_parse(c, "name", "label", sym("symbol"), 0, "Name");
        class_attr_addattr_parse(c, "name", "category", sym("symbol"), 0, "Dictionary");
        class_attr_addattr_parse(c, "name", "basic", sym("long"), 0, "1");
    }
    if (object *a = attr_offset_new("embed", sym("char"), 0, nullptr, nullptr, long(offsetof(dictobj, embed)))) {
        class_addattr(c, a);
        class_attr_addattr_parse(c, "embed", "label", sym("symbol"), 0, "Embed");
        class_attr_addattr_parse(c, "embed", "category", sym("symbol"), 0, "Storage");
        class_attr_addattr_parse(c, "embed", "style", sym("symbol"), 0, "onoff");
        class_attr_addattr_parse(c, "embed", "basic", sym("long"), 0, "1");
        class_attr_addattr_parse(c, "embed", "save", sym("long"), 0, "1");
    }
    if (object *a = attr_offset_new("quiet", sym("char"), 0, nullptr, nullptr, long(offsetof(dictobj, quiet)))) {
        class_addattr(c, a);
        class_attr_addattr_parse(c, "quiet", "label", sym("symbol"), 0, "Quiet");
        class_attr_addattr_parse(c, "quiet", "basic", sym("long"), 0, "1");
        class_attr_addattr_parse(c, "quiet", "introduced", sym("symbol"), 0, "7.0.0");
    }
    class_register(sym("box"), c);
    s_dict_class = c;
    dictwrap_initclass();
}

} // extern "C"

// ------------------------------------------------------------------ files

namespace {

// Packs four characters into one number, the first in the highest byte: "JSON" gives 0x4A534F4E.
// The array type takes a literal of exactly four characters and its terminator. The casts to
// unsigned char keep a character above 127 from spreading its sign into the higher bytes.
constexpr filetype fourcc(const char (&code)[5])
{
    return (static_cast<filetype>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<filetype>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<filetype>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<filetype>(static_cast<unsigned char>(code[3]));
}

const filetype kJSON = fourcc("JSON");
const filetype kYAML = fourcc("YAML");
const filetype kDICT = fourcc("DICT");

// Compares from the last dot to the end, with case: "a.b.json" has the suffix ".json" and "a.JSON"
// does not. A name without a dot has none.
bool has_suffix(const std::string &name, const char *suffix)
{
    size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot, std::string::npos, suffix) == 0;
}

// Reached through defer from dictobj_read. Reads the file into a dictionary of its own and
// replaces the contents after a successful read, so a missing or broken file leaves the old
// contents as they were.
void do_import(dictobj *x, symbol *s, long ac, atom *av)
{
    char name[KIV_PATH_BUFSIZE] = {};
    pathid path = 0;
    filetype type = 0;
    if (ac > 0 && av && av->type == A_SYM && !is_empty(av->value.sym)) {
        std::snprintf(name, sizeof name, "%s", av->value.sym->name);
        // "readany" looks for the name exactly as given. The other messages complete it first:
        // "foo" becomes "foo.json", while "foo.yml" stays. The type found on the way is dropped,
        // as locating the file supplies its own.
        if (s != sym("readany")) {
            filetype none = 0;
            dictobj_enforce_filesuffix(name, &none);
        }
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
            object_error(&x->ob, "file not found: %s", name);
            return;
        }
    } else if (open_dialog(name, &path, &type, nullptr, 0) != 0) {
        return;
    }
    _dictionary *d = nullptr;
    // The file-type table may know no YAML type: the suffix decides then.
    kiv_err err = type == kYAML || has_suffix(name, ".yaml") || has_suffix(name, ".yml")
                      ? dictionary_read_yaml(name, path, &d)
                      : dictionary_read(name, path, &d);
    if (err != 0 || !d) {
        if (d)
            object_free(d);
        object_error(&x->ob, "cannot read dictionary: %ld", static_cast<long>(err));
        return;
    }
    if (x->dictionary) {
        Txn t(x->dictionary);
        dictionary_clear(x->dictionary);
        dictionary_clone_to_existing(d, x->dictionary);
    }
    object_free(d);
    dictobj_modify(x, x->dictionary);
}

// Picks the target, clones the contents under the lock and writes the clone after releasing it, so
// a slow disk does not hold up others. lastfile remembers a successful write for "writeagain" and
// is cleared on failure; a cancelled dialog leaves it alone.
void do_export(dictobj *x, symbol *s, long ac, atom *av)
{
    char name[KIV_PATH_BUFSIZE] = {};
    pathid path = 0;
    filetype type = 0;
    symbol *given = s == sym("writeagain") ? x->lastfile
                    : ac > 0 && av && av->type == A_SYM ? av->value.sym
                                                        : nullptr;
    // "write" without a name and "writeagain" before a successful write both end up at the dialog.
    if (is_empty(given)) {
        const filetype types[] = {kDICT, kJSON, kYAML};
        // The prompt is kept by the dialog layer: it is ours only for this
        // dialog.
        saveas_promptset("Export as file...");
        const short cancelled = saveasdialog_extended(name, &path, &type, types, 3);
        saveas_promptset(nullptr);
        if (cancelled != 0)
            return;
    } else if (!kiv::objects::place_of(given->name, &path, name)) {
        object_error(&x->ob, "cannot write %s", given->name);
        x->lastfile = nullptr;
        return;
    }
    // With a given name the type is still 0 here, so the suffix decides it. A type chosen in the
    // dialog is kept and the suffix is added to suit it.
    dictobj_enforce_filesuffix(name, &type);
    char full[KIV_PATH_BUFSIZE] = {};
    path_toabsolutesystempath(path, name, full);
    if (kiv::objects::write_refused(&x->ob, full, name)) {
        x->lastfile = nullptr;
        return;
    }
    _dictionary *copy = dictionary_new();
    if (!copy)
        return;
    if (x->dictionary) {
        Txn t(x->dictionary);
        dictionary_clone_to_existing(x->dictionary, copy);
    }
    kiv_err err = type == kYAML ? dictionary_write_yaml(copy, name, path) : dictionary_write(copy, name, path);
    object_free(copy);
    x->lastfile = err == 0 && full[0] ? sym(full) : nullptr;
}

} // namespace

extern "C" {

// Brings name and type into agreement. A JSON or YAML type adds its suffix if missing; type 0 is
// worked out from the name, with JSON as the default, so "foo.txt" becomes "foo.txt.json". Other
// types leave the name as it is. The buffer must hold KIV_PATH_BUFSIZE bytes.
void dictobj_enforce_filesuffix(char *name, uint32_t *type)
{
    if (!name || !type)
        return;
    std::string n(name);
    // Shortened first, so that a five-character suffix and the terminator still fit and the suffix
    // is not cut off.
    if (n.size() > KIV_PATH_BUFSIZE - 8)
        n.resize(KIV_PATH_BUFSIZE - 8);
    const bool yaml = has_suffix(n, ".yaml") || has_suffix(n, ".yml");
    const bool json = has_suffix(n, ".json");
    if (*type == kJSON) {
        if (!json)
            n += ".json";
    } else if (*type == kYAML) {
        if (!yaml)
            n += ".yaml";
    } else if (*type == 0) {
        if (yaml) {
            *type = kYAML;
        } else {
            *type = kJSON;
            if (!json)
                n += ".json";
        }
    }
    std::snprintf(name, KIV_PATH_BUFSIZE, "%s", n.c_str());
}

void dictobj_read(dictobj *x, symbol *s, long ac, atom *av)
{
    // Passes on the first atom at most, the file name. With none, do_import opens the dialog.
    defer(x, as_method(do_import), s, static_cast<short>(std::min<long>(ac, 1)), av);
}

void dictobj_write(dictobj *x, symbol *name)
{
    atom a;
    // A missing name is sent on as the empty symbol, which do_export takes as a request for the
    // dialog.
    atom_setsym(&a, is_empty(name) ? sym("") : name);
    defer(x, as_method(do_export), sym("write"), 1, &a);
}

void dictobj_writeagain(dictobj *x)
{
    defer(x, as_method(do_export), sym("writeagain"), 0, nullptr);
}

} // extern "C"

// ----------------------------------------------------- the script wrapper

namespace {

// A single dictionary answers a new wrapper holding a copy; any other
// single value as it is; several values a new atom array.
kiv_err answer_values(long n, const atom *av, atom *rv)
{
    // The wrapper made here has a unique name and thus a dictionary of its own, so a script
    // changing the answer does not change the stored value. The clone in between is freed after
    // its contents are copied over.
    if (n == 1 && av[0].type == A_OBJ && is_dictionary(av[0].value.obj)) {
        object *copy = object_clone(av[0].value.obj);
        if (!copy)
            return -1;
        atom none;
        atom_setsym(&none, sym(""));
        auto *w = static_cast<dictobj *>(dictobj_new(sym("dictwrap"), 0, nullptr));
        if (!w) {
            object_free(copy);
            return -1;
        }
        {
            Txn t(w->dictionary);
            dictionary_clone_to_existing(reinterpret_cast<_dictionary *>(copy), w->dictionary);
        }
        object_free(copy);
        atom_setobj(rv, w);
        return 0;
    }
    if (n == 1) {
        *rv = av[0];
        if (rv->type == A_OBJ && rv->value.obj) {
            object *copy = object_clone(rv->value.obj);
            if (copy)
                atom_setobj(rv, copy);
        }
        return 0;
    }
    std::vector<atom> copy(av, av + n);
    // The array gets clones of the objects, so it shares none of them with the dictionary the
    // values came from, as long as cloning succeeds.
    for (atom &a : copy)
        if (a.type == A_OBJ && a.value.obj)
            if (object *c = object_clone(a.value.obj))
                atom_setobj(&a, c);
    _atomarray *arr = atomarray_new(n, copy.data());
    if (!arr)
        return -1;
    atom_setobj(rv, arr);
    return 0;
}

// Answers -1 for a path that does not resolve, an entry without values or an index past the end.
// The values still belong to the dictionary, so answer_values has to finish copying them while the
// lock is held.
kiv_err wrap_get(dictobj *x, symbol *, long ac, atom *av, atom *rv)
{
    if (ac < 1 || !av || !x->dictionary || !rv)
        return -1;
    Txn t(x->dictionary);
    _dictionary *d = nullptr;
    symbol *key = nullptr;
    long index = -1;
    if (dictobj_key_parse_ex(&x->ob, x->dictionary, av, 0, &d, &key, &index, 1) != 0)
        return -1;
    atom_long n = 0;
    atom *vals = nullptr;
    if (dictionary_getatoms(d, key, &n, &vals) != 0 || n <= 0 || !vals)
        return -1;
    if (index >= 0) {
        if (index >= n)
            return -1;
        return answer_values(1, vals + index, rv);
    }
    return answer_values(static_cast<long>(n), vals, rv);
}

// The dict object's message of the same name, then 0; -1 without a
// dictionary.
template <void (*F)(dictobj *, symbol *, long, atom *)>
kiv_err wrap_change(dictobj *x, symbol *s, long ac, atom *av, atom *)
{
    if (!x->dictionary)
        return -1;
    // The selector is passed along, which lets dictobj_doset tell "set" from "replace". The
    // handler returns nothing, so the 0 that follows means it ran, not that it changed something.
    F(x, s, ac, av);
    return 0;
}

kiv_err wrap_clear(dictobj *x, symbol *, long, atom *, atom *)
{
    dictobj_clear(x);
    return 0;
}

kiv_err wrap_clone(dictobj *x, symbol *, long ac, atom *av, atom *)
{
    if (ac < 1 || !av || av->type != A_SYM)
        return -1;
    return dictobj_copyfrom(x, av->value.sym) == 0 ? 0 : -1;
}

// Packs symbols into a new atom array. An empty list answers -1, so "getkeys" on an empty
// dictionary fails, while wrap_getnames handles that case itself and answers an empty array.
kiv_err wrap_symbols(const std::vector<symbol *> &syms, atom *rv)
{
    if (syms.empty() || !rv)
        return -1;
    std::vector<atom> av(syms.size());
    for (size_t i = 0; i < syms.size(); i++)
        atom_setsym(&av[i], syms[i]);
    _atomarray *arr = atomarray_new(static_cast<long>(av.size()), av.data());
    if (!arr)
        return -1;
    atom_setobj(rv, arr);
    return 0;
}

long first_long(long ac, const atom *av)
{
    return ac > 0 && av ? static_cast<long>(atom_getlong(av)) : 0;
}

kiv_err wrap_getkeys(dictobj *x, symbol *, long ac, atom *av, atom *rv)
{
    return wrap_symbols(dictobj_keys(x, first_long(ac, av)), rv);
}

kiv_err wrap_getnames(dictobj *, symbol *, long ac, atom *av, atom *rv)
{
    std::vector<symbol *> names = dictobj_names(first_long(ac, av));
    if (names.empty() && rv) {
        _atomarray *arr = atomarray_new(0, nullptr);
        if (!arr)
            return -1;
        atom_setobj(rv, arr);
        return 0;
    }
    return wrap_symbols(names, rv);
}

kiv_err wrap_contains(dictobj *x, symbol *, long ac, atom *av, atom *rv)
{
    if (!rv)
        return -1;
    atom_setlong(rv, ac > 0 && av ? dictobj_contains_key(x, av) : 0);
    return 0;
}

// The count ("getsize") or the type ("gettype"); 0 when the key path does
// not resolve.
kiv_err wrap_size_or_type(dictobj *x, symbol *s, long ac, atom *av, atom *rv)
{
    atom_long size = 0;
    symbol *type = nullptr;
    if (!rv)
        return -1;
    // The out value is set in either case, so a script reads 0 for a missing key and not a stale
    // value.
    if (ac < 1 || !av || dictobj_size_or_type(x, av, &size, &type) != 0)
        atom_setlong(rv, 0);
    else if (s == sym("gettype"))
        atom_setsym(rv, type);
    else
        atom_setlong(rv, size);
    return 0;
}

kiv_err wrap_stringify(dictobj *x, symbol *, long, atom *, atom *rv)
{
    if (!x->dictionary || !rv)
        return -1;
    kiv_handle json = nullptr;
    {
        Txn t(x->dictionary);
        if (dictionary_serializeblob(x->dictionary, &json) != 0 || !json)
            return -1;
    }
    // The string object is made once and refilled by later calls. It stays the wrapper's and is
    // freed in dictobj_free, so the answer of an earlier "stringify" shows the new text after the
    // next one.
    if (!x->text)
        x->text = string_new(*json);
    else
        string_replace(x->text, *json);
    sysmem_freehandle(json);
    if (!x->text)
        return -1;
    atom_setobj(rv, x->text);
    return 0;
}

kiv_err wrap_import(dictobj *x, symbol *s, long ac, atom *av, atom *)
{
    // "import_json" and "import_yaml" both go on as "read": the file's type or suffix decides how
    // it is parsed, not the message. The 0 says the request was passed on, not that a file was
    // read.
    dictobj_read(x, s == sym("readany") ? s : sym("read"), ac, av);
    return 0;
}

kiv_err wrap_export(dictobj *x, symbol *, long ac, atom *av, atom *)
{
    dictobj_write(x, ac > 0 && av && av->type == A_SYM ? av->value.sym : nullptr);
    return 0;
}

kiv_err wrap_coll(dictobj *x, symbol *s, long ac, atom *av, atom *)
{
    if (ac < 1 || !av || av->type != A_SYM)
        return -1;
    if (s == sym("pull_from_coll"))
        dictobj_pullfromcoll(x, av->value.sym);
    else
        dictobj_pushtocoll(x, av->value.sym);
    return 0;
}

kiv_err wrap_writeagain(dictobj *x, symbol *, long, atom *, atom *)
{
    dictobj_writeagain(x);
    return 0;
}

} // namespace

// Registers the script-side class. It shares the constructor, destructor and struct with "dict",
// but its methods have an extra atom for the answer. Being in the "nobox" group, it is no patcher
// box.
extern "C" void dictwrap_initclass(void)
{
    if (s_dictwrap_class)
        return;
    kivclass *c = class_new("dictwrap", as_method(dictobj_new), as_method(dictobj_free), sizeof(dictobj),
                            nullptr, A_GIMME, 0);
    struct Entry {
        const char *name;
        method fn;
    } entries[] = {
        {"clear", as_method(wrap_clear)},
        {"remove", as_method(wrap_change<dictobj_remove>)},
        {"clone", as_method(wrap_clone)},
        {"get", as_method(wrap_get)},
        {"set", as_method(wrap_change<dictobj_doset>)},
        {"replace", as_method(wrap_change<dictobj_doset>)},
        {"append", as_method(wrap_change<dictobj_append>)},
        {"parse", as_method(wrap_change<dictobj_parse>)},
        {"setparse", as_method(wrap_change<dictobj_setparse>)},
        {"getkeys", as_method(wrap_getkeys)},
        {"contains", as_method(wrap_contains)},
        {"getnames", as_method(wrap_getnames)},
        {"getsize", as_method(wrap_size_or_type)},
        {"gettype", as_method(wrap_size_or_type)},
        {"stringify", as_method(wrap_stringify)},
        {"import_json", as_method(wrap_import)},
        {"import_yaml", as_method(wrap_import)},
        {"readany", as_method(wrap_import)},
        {"export_json", as_method(wrap_export)},
        {"export_yaml", as_method(wrap_export)},
        {"writeagain", as_method(wrap_writeagain)},
        {"pull_from_coll", as_method(wrap_coll)},
        {"push_to_coll", as_method(wrap_coll)},
    };
    for (const Entry &e : entries)
        class_addmethod(c, e.fn, e.name, A_GIMMEBACK, 0);
    for (const char *m : {"set", "replace", "append", "parse", "setparse"})
        class_attr_addattr_parse(c, m, "atomex", sym("long"), 0, "1");
    if (object *a = attr_offset_new("name", sym("symbol"), 0, nullptr, as_method(dictobj_setname),
                                    long(offsetof(dictobj, name))))
        class_addattr(c, a);
    if (object *a = attr_offset_new("quiet", sym("char"), 0, nullptr, nullptr, long(offsetof(dictobj, quiet))))
        class_addattr(c, a);
    class_register(sym("nobox"), c);
    s_dictwrap_class = c;
}

// ---------------------------------------------------------------- editor

extern "C" {

void dictobj_dblclick(dictobj *x)
{
    if (!x->dictionary)
        return;
    // One editor per object: a second double-click shows the open window again and does not reload
    // the text, so unsaved edits in it survive.
    if (x->editor) {
        object_attr_setlong(x->editor, sym("visible"), 1);
        return;
    }
    kiv_handle json = nullptr;
    {
        // The JSON text is made under the lock, and the window is created after it is released.
        Txn t(x->dictionary);
        if (dictionary_serializeblob(x->dictionary, &json) != 0 || !json)
            return;
    }
    // The text editor is made by name: until its class exists, "edit" makes
    // nothing.
    atom owner;
    atom_setobj(&owner, &x->ob);
    auto *ed = static_cast<object *>(object_new_typed(sym("nobox"), sym("jed"), 1, &owner));
    if (ed) {
        x->editor = ed;
        object_attr_setsym(ed, sym("title"), sym("Dictionary Editor"));
        object_attr_setlong(ed, sym("scratch"), 1);
        // The method is looked up before the call, so an editor class without "settext" simply
        // opens without the text.
        if (zgetfn(ed, sym("settext")))
            object_method(ed, sym("settext"), *json, sym("utf-8"));
    }
    sysmem_freehandle(json);
}

void dictobj_edit(dictobj *x)
{
    dictobj_dblclick(x);
}

static void dictobj_dowclose(dictobj *x, symbol *, long, atom *)
{
    // Tested when the deferred call runs, as the editor may have closed since the request was
    // made.
    if (x->editor && zgetfn(x->editor, sym("wclose")))
        object_method(x->editor, sym("wclose"));
}

void dictobj_wclose(dictobj *x)
{
    defer(x, as_method(dictobj_dowclose), nullptr, 0, nullptr);
}

// Asked by the editor as its window closes: 3 closes without asking to
// save, 4 keeps the window open.
void dictobj_okclose(dictobj *x, char *, short *result)
{
    if (!x->editor || !result)
        return;
    char *text = nullptr;
    if (zgetfn(x->editor, sym("gettext")))
        object_method(x->editor, sym("gettext"), &text);
    // An empty text closes the window without a question and leaves the dictionary as it is; it
    // does not clear it.
    if (!text || !text[0]) {
        if (text)
            sysmem_freeptr(text);
        *result = 3;
        return;
    }
    _dictionary *d = nullptr;
    char err[DICTOBJ_ERROR_SIZE] = {};
    // Parsed into a separate dictionary first, so faulty text cannot damage the contents. After
    // success the contents are replaced under one lock, and the holders are notified once it is
    // released.
    if (dictobj_dictionaryfromstring(&d, text, 1, err) == 0 && d) {
        if (x->dictionary) {
            Txn t(x->dictionary);
            dictionary_clear(x->dictionary);
            dictionary_clone_to_existing(d, x->dictionary);
        }
        object_free(d);
        sysmem_freeptr(text);
        dictobj_modify(x, x->dictionary);
        *result = 3;
        return;
    }
    sysmem_freeptr(text);
    long answer = wind_advise_explain(x->editor, "Cannot Parse JSON: Please Fix The Errors", err,
                                      "Stop and Fix Problem", "Discard Changes and Continue", nullptr);
    // Answer 1 is the first button, which goes back to the text. Any other answer drops the edits
    // and lets the window close.
    if (answer == 1) {
        *result = 4;
    } else {
        *result = 3;
        object_error(&x->ob, "unable to parse dictionary from the editor window");
    }
}

void dictobj_edclose(dictobj *x, char **, long)
{
    // The window is going away, so the pointer is cleared before anyone is notified. Left in
    // place, the next double-click would try to show it and dictobj_free would free it again.
    x->editor = nullptr;
    object_notify(&x->ob, sym("editor_closed"), x->name);
    dictobj_modify(x, x->dictionary);
}

symbol *dictobj_getsyntax(dictobj *, symbol **out, object *)
{
    if (out)
        *out = sym(".js");
    return sym(".js");
}

} // extern "C"

// ------------------------------------------------------------ coll transfer

namespace {

// The coll object bound to the name and carrying it as its own, or null
// after the error. (The coll class is outside Kiv; it answers "entries",
// below, and "store".)
object *coll_of(dictobj *x, symbol *name)
{
    if (is_empty(name))
        return nullptr;
    auto *bound = static_cast<object *>(name->thing);
    if (!bound) {
        object_error(&x->ob, "%s is not an object reference", name->name);
        return nullptr;
    }
    // The class, the object's own name and the "entries" method must all fit. do_pull relies on
    // this and calls the method it looks up without testing it for null.
    if (object_classname(bound) == sym("coll") &&
        object_attr_getsym(bound, sym("name")) == name && zgetfn(bound, sym("entries")))
        return bound;
    object_error(&x->ob, "%s is not a valid coll reference", name->name);
    return nullptr;
}

// Entry i of a coll: "entries" answers 0 with its key and a pointer to its
// atoms (the coll's own), -1 past the end.
using entries_fn = long (*)(object *, long, atom *, long *, atom **);

// Merges the coll into the dictionary: keys the coll has are replaced, others stay. Integer keys
// become text, so entry 12 lands under "12". Entries without values are skipped, and the walk ends
// at the first answer other than 0.
void do_pull(dictobj *x, symbol *name, long, atom *)
{
    object *coll = coll_of(x, name);
    if (!coll || !x->dictionary)
        return;
    auto entries = kiv::fn_cast<entries_fn>(zgetfn(coll, sym("entries")));
    {
        Txn t(x->dictionary);
        atom key;
        long ac = 0;
        atom *av = nullptr;
        for (long i = 0; entries(coll, i, &key, &ac, &av) == 0; i++) {
            symbol *k = nullptr;
            if (key.type == A_SYM)
                k = key.value.sym;
            else if (key.type == A_LONG)
                k = sym(std::to_string(key.value.integer).c_str());
            if (!k || !av || ac <= 0)
                continue;
            // Deleted first, so the keys end up in the coll's order.
            dictionary_deleteentry(x->dictionary, k);
            if (ac == 1)
                dictionary_appendatom(x->dictionary, k, av);
            else
                dictionary_appendatoms(x->dictionary, k, ac, av);
        }
    }
    dictobj_modify(x, x->dictionary);
}

// Sends the contents to a coll made for the given name, one "store" message per key: a key a with
// the values 1 and 2 is sent as a 1 2. The messages are built under the lock and sent after it, so
// the coll's code does not run while the dictionary is locked.
void do_push(dictobj *x, symbol *name, long, atom *)
{
    if (!x->dictionary || is_empty(name))
        return;
    atom args[2];
    atom_setsym(&args[0], name);
    atom_setlong(&args[1], 1);
    auto *coll = static_cast<object *>(object_new_typed(sym("box"), sym("coll"), 2, args));
    if (!coll)
        return;
    std::vector<std::vector<atom>> messages;
    {
        Txn t(x->dictionary);
        // dictobj_keys locks the same dictionary again inside this block, so the transaction lock
        // has to be one that a thread can take twice.
        for (symbol *k : dictobj_keys(x, 0)) {
            atom_long n = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(x->dictionary, k, &n, &av) != 0 || n <= 0 || !av)
                continue;
            std::vector<atom> msg(1);
            atom_setsym(&msg[0], k);
            for (atom_long i = 0; i < n; i++) {
                // A nested dictionary is sent as the word "dictionary" and its registered name,
                // the form dictobj_doset understands. One without a name leaves just the word.
                if (av[i].type == A_OBJ && is_dictionary(av[i].value.obj)) {
                    atom a;
                    atom_setsym(&a, sym("dictionary"));
                    msg.push_back(a);
                    if (symbol *dn = dictobj_namefromptr(reinterpret_cast<_dictionary *>(av[i].value.obj))) {
                        atom_setsym(&a, dn);
                        msg.push_back(a);
                    }
                } else {
                    msg.push_back(av[i]);
                }
            }
            messages.push_back(std::move(msg));
        }
    }
    for (std::vector<atom> &msg : messages)
        object_method_typed(coll, sym("store"), static_cast<long>(msg.size()), msg.data(), nullptr);
    object_free(coll);
}

} // namespace

extern "C" {

void dictobj_pullfromcoll(dictobj *x, symbol *name)
{
    // The name travels in the selector argument of defer, so do_pull and do_push receive it where
    // other deferred handlers get their message name.
    defer(x, as_method(do_pull), name, 0, nullptr);
}

void dictobj_pushtocoll(dictobj *x, symbol *name)
{
    defer(x, as_method(do_push), name, 0, nullptr);
}

} // extern "C"
