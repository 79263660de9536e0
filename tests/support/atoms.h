// Short constructors for the atoms that tests build by hand.
#pragma once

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

} // namespace kivtest::atoms
