// What "mgraphics" shares with its pattern, path and SVG objects.
#pragma once

#include "graphics/mgraphics.h"

// Builds "mgraphics_pattern", "mgraphics_path" and "mgraphics_svg" (once).
void mgraphics_objects_initclass();

// The pattern of an "mgraphics_pattern" object atom, or null for anything
// else (another object, a number, an empty pattern object).
t_jpattern *mgraphics_pattern_of(const atom *a);

// Argument i as a number (mgraphics_atom_number), or fallback when missing.
inline double mgraphics_number_at(long ac, atom *av, long i, double fallback)
{
    return i < ac && av ? mgraphics_atom_number(av + i) : fallback;
}
