// Feeds random text to the expression compiler and evaluates what compiles,
// against a small table and variables of every kind. The first byte picks
// the road: the compiler on the whole text, or the text read as box atoms
// and made into an "expr" and an "if" box as a patcher file would. Every
// failure must be a posted error and no object.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kiv.h"
#include "objects/expr.h"
#include "objects/expr_internal.h"

#include "fuzz_kernel.h"

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Table {
    object ob;
    kiv_handle data;
    long size;
};

// A table "t" holding 0, 10, 20, which answers a larger size than its
// memory: no read or write may go past the memory.
void bind_table()
{
    kivclass *c = class_new("tabledata", nullptr, nullptr, sizeof(Table), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(+[](Table *x, kiv_handle *h) { *h = x->data; }),
                    "gettabhandle", A_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(+[](Table *x, long *n) { *n = x->size; }),
                    "getsize", A_CANT, 0);
    class_register(gensym("fuzz_tables"), c);
    auto *t = reinterpret_cast<Table *>(object_alloc(c));
    t->data = sysmem_newhandleclear(3 * long(sizeof(atom_long)));
    const atom_long values[] = {0, 10, 20};
    std::memcpy(*t->data, values, sizeof values);
    t->size = 1000;
    gensym("t")->thing = t;
}

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    kivfuzz::start_kernel();
    expr_initclass();
    ifthen_initclass();
    bind_table();
}

void variables(atom *vars)
{
    atom_setlong(&vars[0], 7);
    atom_setfloat(&vars[1], -0.5);
    atom_setsym(&vars[2], gensym("t"));
    atom_setlong(&vars[3], 0);
    atom_setlong(&vars[4], INT64_MIN);
    atom_setfloat(&vars[5], 1e300);
    atom_setsym(&vars[6], gensym("nosuchtable"));
    atom_setlong(&vars[7], -1);
    atom_setfloat(&vars[8], 0.0);
}

// The whole text, however long, straight to the compiler.
void compile_text(const std::string &text)
{
    auto *x = reinterpret_cast<expr *>(object_alloc(expr_getclass()));
    require(x != nullptr);
    if (kiv::expr_lang::ex_new(x, text.c_str()) == 0) {
        require(x->expression != nullptr);
        atom vars[EX_VARIABLES];
        variables(vars);
        atom result;
        expr_eval(x, EX_VARIABLES, vars, &result);
        expr_eval(x, 2, vars, &result);
    } else {
        require(x->expression == nullptr);
    }
    freeobject(x);
}

// The text as box atoms, into the constructors of both boxes.
void make_boxes(const std::string &text)
{
    std::vector<atom> atoms(64);
    short count = 0;
    std::string copy = text;
    text_toatoms_n(copy.data(), &count, atoms.data(), short(atoms.size()));
    require(count >= 0 && count <= short(atoms.size()));
    atoms.resize(size_t(count));
    bool sends = false;
    for (const atom &a : atoms)
        sends = sends || (a.type == A_SYM && a.value.sym == gensym("send"));
    for (const char *name : {"expr", "if"}) {
        auto *x = static_cast<object *>(
            object_new_typed(gensym("box"), gensym(name), long(atoms.size()), atoms.data()));
        if (!x)
            continue;
        // Named receivers are anything bound in the kernel: only the
        // boxes' own outlets are sent to.
        if (!sends) {
            atom v;
            atom_setlong(&v, 5);
            object_method_typed(x, gensym("int"), 1, &v, nullptr);
            atom_setfloat(&v, 2.5);
            object_method_typed(x, gensym("float"), 1, &v, nullptr);
            object_method_typed(x, gensym("bang"), 0, nullptr, nullptr);
        }
        freeobject(x);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str(); // up to the first zero, as any text reaches the compiler
    if (mode & 1)
        make_boxes(text);
    else
        compile_text(text);
    return 0;
}
