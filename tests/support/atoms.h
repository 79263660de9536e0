// Short constructors for the atoms that tests build by hand.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kiv.h"

namespace kivtest::atoms {

inline atom L(atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    return a;
}

inline atom F(double v)
{
    atom a;
    atom_setfloat(&a, v);
    return a;
}

inline atom S(const char *text)
{
    atom a;
    atom_setsym(&a, gensym(text));
    return a;
}

inline atom O(void *x)
{
    atom a;
    atom_setobj(&a, static_cast<object *>(x));
    return a;
}

// An atom of any type, punctuation and dollars included.
inline atom T(short type, atom_long v = 0)
{
    atom a;
    a.type = type;
    a.value.integer = v;
    return a;
}

inline atom DOLLSYM(const char *text)
{
    atom a;
    a.type = A_DOLLSYM;
    a.value.sym = gensym(text);
    return a;
}

// The atoms of a message buffer, in order.
inline std::vector<atom> atoms_of(binbuf *b)
{
    std::vector<atom> out;
    long tp = 0, vp = 0;
    atom a;
    while (!binbuf_getatom(b, &tp, &vp, &a))
        out.push_back(a);
    return out;
}

// A float as "%g".
inline std::string num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The numbers and symbols of an atom list, each after a blank (floats as
// num gives them): the form a recorded message's arguments are compared in.
inline std::string args_text(long ac, const atom *av)
{
    std::string s;
    for (long i = 0; i < ac; i++) {
        s += ' ';
        if (av[i].type == A_LONG)
            s += std::to_string(av[i].value.integer);
        else if (av[i].type == A_FLOAT)
            s += num(av[i].value.real);
        else if (av[i].type == A_SYM)
            s += av[i].value.sym->name;
    }
    return s;
}

// A readable form of an atom list, exact for every kind.
inline std::string show(const std::vector<atom> &atoms)
{
    std::string out;
    for (const atom &a : atoms) {
        if (!out.empty())
            out += ' ';
        char buf[64];
        switch (a.type) {
        case A_LONG:
            std::snprintf(buf, sizeof buf, "L%lld", static_cast<long long>(a.value.integer));
            out += buf;
            break;
        case A_FLOAT:
            std::snprintf(buf, sizeof buf, "F%.17g", a.value.real);
            out += buf;
            break;
        case A_SYM:
            out += "S[" + std::string(a.value.sym->name) + "]";
            break;
        case A_SEMI:
            out += ";";
            break;
        case A_COMMA:
            out += ",";
            break;
        case A_DOLLAR:
            std::snprintf(buf, sizeof buf, "$%lld", static_cast<long long>(a.value.integer));
            out += buf;
            break;
        case A_DOLLSYM:
            out += "D[" + std::string(a.value.sym->name) + "]";
            break;
        default:
            std::snprintf(buf, sizeof buf, "T%d", a.type);
            out += buf;
            break;
        }
    }
    return out;
}

} // namespace kivtest::atoms
