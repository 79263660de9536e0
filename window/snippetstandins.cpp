/*
 * Refuses every snippet save and leaves browse requests without effect.
 */
#include "window/snippetstandins.h"

long patcherview_savesnippetwithname(object *, const char *, long, long *)
{
    return -1;
}

void snippet_showbrowserforid(long) {}
