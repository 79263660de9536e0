// Message evaluation: sending the messages of a message buffer or of an atom
// array to the objects bound to their receiver names.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "data/binbuf.h"
#include "kernel/atom.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/loadargs.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"

namespace {

// typedmess counts a message's atoms in 16 bits.
constexpr long kMessageAtomsMax = 32767;
// binbuf_eval_dynamic keeps a stack up to this many atoms on the C stack.
constexpr long kLocalStackAtoms = 256;
// binbuf_eval_dynamic's stack for a size of 0: the buffer's bytes plus
// this, which always holds a message (every atom has a type byte).
constexpr long kDynamicStackExtra = 20;
constexpr long kValueBytes = 8;

// The two evaluators share one walk; they differ in their error texts and
// in how box-text placeholders are read.
enum class Flavor { Buffer, Array };

// Atoms of a copy of a buffer's handle: type bytes from 0 up to a 0 byte,
// values from the value offset. Every read is bounded by the copy.
class HandleSource {
public:
    HandleSource(std::vector<char> bytes, long valoffset)
        : bytes_(std::move(bytes)), valoffset_(valoffset)
    {
    }
    bool next(atom *a)
    {
        if (tp_ >= bytes_.size())
            return false;
        const auto t = static_cast<unsigned char>(bytes_[tp_]);
        if (t == 0)
            return false;
        if (t != A_SEMI && t != A_COMMA) {
            if (valoffset_ < 0 || vp_ + kValueBytes + static_cast<size_t>(valoffset_) > bytes_.size())
                return false;
            std::memcpy(&a->value, bytes_.data() + valoffset_ + vp_, kValueBytes);
            vp_ += kValueBytes;
        } else {
            a->value.integer = 0;
        }
        a->type = t;
        ++tp_;
        return true;
    }

private:
    std::vector<char> bytes_;
    long valoffset_;
    size_t tp_ = 0;
    size_t vp_ = 0;
};

class ArraySource {
public:
    explicit ArraySource(std::vector<atom> atoms) : atoms_(std::move(atoms)) {}
    bool next(atom *a)
    {
        if (i_ >= atoms_.size())
            return false;
        *a = atoms_[i_++];
        return true;
    }

private:
    std::vector<atom> atoms_;
    size_t i_ = 0;
};

const char *text_of(const atom &a, Flavor flavor)
{
    return flavor == Flavor::Buffer ? attostr(a.type, &a.value) : atom_string(&a);
}

// An atom of type 0 inside an array ends a message as a comma does.
bool keeps_receiver(const atom &a, Flavor flavor)
{
    return a.type == A_COMMA || (flavor == Flavor::Array && a.type == A_NOTHING);
}

bool is_separator(const atom &a, Flavor flavor)
{
    return a.type == A_SEMI || keeps_receiver(a, flavor);
}

object *bound(symbol *s)
{
    if (!s->thing)
        error("%s: no such object", s->name);
    return static_cast<object *>(s->thing);
}

// The receiver an atom names, or null after posting why not.
object *name_receiver(const atom &a, long argc, const atom *argv, Flavor flavor)
{
    switch (a.type) {
    case A_SYM:
        return a.value.sym ? bound(a.value.sym) : nullptr;
    case A_DOLLAR: {
        const atom_long n = a.value.integer;
        if (n < 1 || n > argc) {
            error("%s: argument out of range", text_of(a, flavor));
            return nullptr;
        }
        if (argv[n].type != A_SYM || !argv[n].value.sym) {
            error("%s: not a symbol", text_of(a, flavor));
            return nullptr;
        }
        return bound(argv[n].value.sym);
    }
    case A_DOLLSYM: {
        symbol *s = a.value.sym ? getdollsym(a.value.sym, argc, argv) : nullptr;
        if (!s) {
            error("%s: argument out of range", text_of(a, flavor));
            return nullptr;
        }
        return bound(s);
    }
    default:
        error("%s: not a symbol", text_of(a, flavor));
        return nullptr;
    }
}

// Box-text placeholders "#i<1-9>..." and "#f<1-9>..." that were not
// replaced.
bool placeholder(const atom &a, char kind)
{
    if (a.type != A_SYM || !a.value.sym)
        return false;
    const char *t = a.value.sym->name;
    return t[0] == '#' && t[1] == kind && t[2] >= '1' && t[2] <= '9';
}

// The atom a message carries in place of `a`; false after posting when
// the message must be abandoned.
bool message_atom(const atom &a, long argc, const atom *argv, Flavor flavor, atom *out)
{
    switch (a.type) {
    case A_LONG:
    case A_FLOAT:
        *out = a;
        return true;
    case A_SYM:
        if (flavor == Flavor::Array && placeholder(a, 'i'))
            atom_setlong(out, 0);
        else if (flavor == Flavor::Array && placeholder(a, 'f'))
            atom_setfloat(out, 0);
        else
            *out = a;
        return true;
    case A_DOLLAR: {
        const atom_long n = a.value.integer;
        if (n >= 1 && n <= argc) {
            *out = argv[n];
            return true;
        }
        char name[32];
        if (flavor == Flavor::Buffer) {
            error("\"$\" variable out of range");
        } else {
            error("\"$\" variable out of range (%ld)", static_cast<long>(n));
        }
        std::snprintf(name, sizeof name, "$%" PRId64, static_cast<int64_t>(n));
        atom_setsym(out, gensym(name));
        return true;
    }
    case A_DOLLSYM: {
        symbol *s = a.value.sym ? getdollsym(a.value.sym, argc, argv) : nullptr;
        if (!s) {
            error(flavor == Flavor::Buffer ? "\"$\" variable out of range"
                                           : "\"$\" symbol variable out of range");
            s = a.value.sym ? a.value.sym : gensym("");
        }
        atom_setsym(out, s);
        return true;
    }
    default:
        if (flavor == Flavor::Buffer)
            error("%s: bad argument", text_of(a, flavor));
        else
            error("bad argument (%d)", static_cast<int>(a.type));
        return false;
    }
}

// Sends one assembled message; false when it is badly formed.
bool send(object *receiver, long n, atom *stack, void **result)
{
    symbol *selector;
    short ac = static_cast<short>(n);
    atom *av = stack;
    switch (stack[0].type) {
    case A_LONG:
        selector = n == 1 ? ps_int : ps_list;
        break;
    case A_FLOAT:
        selector = n == 1 ? ps_float : ps_list;
        break;
    case A_SYM:
        selector = stack[0].value.sym;
        ac = static_cast<short>(n - 1);
        av = stack + 1;
        break;
    default:
        error("badly formed message");
        return false;
    }
    *result = typedmess(receiver, selector, ac, av);
    return true;
}

template <class Source>
void *run(Source &src, long argc, const atom *argv, object *receiver, atom *stack, long stacksize,
          Flavor flavor)
{
    if (!argv)
        argc = 0;
    stacksize = std::min(stacksize, kMessageAtomsMax);
    void *result = nullptr;
    atom a;
    bool have = src.next(&a);
    while (have) {
        if (a.type == A_SEMI) {
            receiver = nullptr;
            have = src.next(&a);
            continue;
        }
        if (keeps_receiver(a, flavor)) {
            have = src.next(&a);
            continue;
        }
        if (!receiver) {
            receiver = name_receiver(a, argc, argv, flavor);
            have = src.next(&a);
            if (!receiver) {
                while (have && !is_separator(a, flavor))
                    have = src.next(&a);
            }
            continue;
        }
        long n = 0;
        bool abandoned = false;
        for (; have && !is_separator(a, flavor); have = src.next(&a)) {
            if (abandoned)
                continue;
            atom out;
            if (!message_atom(a, argc, argv, flavor, &out)) {
                abandoned = true;
            } else if (n >= stacksize) {
                g_kiv_hooks.ouchstring("Message stack overflow");
                abandoned = true;
            } else {
                stack[n++] = out;
            }
        }
        if (!abandoned && n > 0) {
            const bool more = have && keeps_receiver(a, flavor);
            kiv::WeakWatch watch(more ? receiver : nullptr);
            send(receiver, n, stack, &result);
            if (watch.gone()) {
                // The messages after the comma were meant for the freed
                // receiver: they go nowhere, up to the next semicolon.
                while (have && a.type != A_SEMI)
                    have = src.next(&a);
            }
        }
    }
    return result;
}

void *eval_with_stack(binbuf *x, long argc, atom *argv, object *receiver, long stacksize)
{
    if (!x)
        return nullptr;
    stacksize = std::clamp(stacksize, 1L, kMessageAtomsMax);
    atom local[kLocalStackAtoms];
    std::unique_ptr<atom[]> allocated;
    atom *stack = local;
    if (stacksize > kLocalStackAtoms) {
        allocated.reset(new (std::nothrow) atom[static_cast<size_t>(stacksize)]);
        if (!allocated)
            return nullptr;
        stack = allocated.get();
    }
    return eval_internal(x->handle, x->valoffset, argc, argv, receiver, stack, stacksize);
}

} // namespace

extern "C" {

void *eval(kiv_handle h, long valoffset, long argc, atom *argv, object *receiver)
{
    std::unique_ptr<atom[]> stack(new (std::nothrow) atom[BINBUF_MESSAGE_MAX]);
    if (!stack)
        return nullptr;
    return eval_internal(h, valoffset, argc, argv, receiver, stack.get(), BINBUF_MESSAGE_MAX);
}

void *eval_internal(kiv_handle h, long valoffset, long argc, atom *argv, object *receiver,
                    atom *stack, long stacksize)
{
    if (!h || !*h || !stack || stacksize <= 0)
        return nullptr;
    try {
        // The messages may change or free the buffer: walk a copy.
        const long size = sysmem_handlesize(h);
        std::vector<char> bytes(*h, *h + size);
        HandleSource src(std::move(bytes), valoffset);
        return run(src, argc, argv, receiver, stack, stacksize, Flavor::Buffer);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *aeval(long count, atom *atoms, long argc, atom *argv, object *receiver)
{
    if (count <= 0 || !atoms)
        return nullptr;
    try {
        // A message holds at most every atom of the list.
        const long stacksize = std::min(count + 1, kMessageAtomsMax);
        std::vector<atom> stack(static_cast<size_t>(stacksize));
        ArraySource src(std::vector<atom>(atoms, atoms + count));
        return run(src, argc, argv, receiver, stack.data(), stacksize, Flavor::Array);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *binbuf_eval(binbuf *x, long argc, atom *argv, object *receiver)
{
    return binbuf_eval_dynamic(x, argc, argv, receiver, BINBUF_MESSAGE_MAX);
}

void *binbuf_eval_dynamic(binbuf *x, long argc, atom *argv, object *receiver, long stacksize)
{
    if (!x)
        return nullptr;
    atom args[LOADARGS_COUNT];
    long count = 0;
    argpad(argc, argv, &count, args);
    if (stacksize == 0)
        stacksize = static_cast<long>(std::min<int64_t>(x->size + kDynamicStackExtra, kMessageAtomsMax));
    // Element 0 is the load number; the other nine are the arguments.
    return eval_with_stack(x, count - 1, args, receiver, stacksize);
}

void *binbuf_make(binbuf *x, long argc, atom *argv, object *receiver)
{
    if (!x)
        return nullptr;
    return eval(x->handle, x->valoffset, argc, argv, receiver);
}

void *binbuf_loadeval(binbuf *x, long argc, atom *argv, object *receiver)
{
    if (!x)
        return nullptr;
    kiv_handle table = nullptr;
    long count = 0;
    if (binbuf_gethandle(x, &table, &count, gensym("table")) == 0) {
        void *made = g_kiv_hooks.tabfromhandle(table, count);
        sysmem_freehandle(table);
        return made;
    }
    void *result = eval(x->handle, x->valoffset, argc, argv, receiver);
    return result && result == g_kiv_newest ? result : nullptr;
}

} // extern "C"
