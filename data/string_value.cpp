// The value-of messages of strings: text to atoms and atoms to text.
#include "data/string_value.h"

#include <cstring>

#include "data/kivstring.h"
#include "kernel/atom_format.h"
#include "kernel/sysmem.h"

extern "C" {

kiv_err string_getvalueof(_string *x, long *ac, atom **av)
{
    if (!x || !ac || !av)
        return KIV_ERR_GENERIC;
    return atom_setparse(ac, av, x->text);
}

kiv_err string_setvalueof(_string *x, long ac, atom *av)
{
    if (!x)
        return KIV_ERR_GENERIC;
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac, av, &size, &text, 0) != KIV_ERR_NONE || !text)
        return KIV_ERR_GENERIC;
    if (x->text)
        sysmem_freeptr(x->text);
    x->text = text;
    // The empty text comes in a one-byte block whose reported size is 0.
    x->capacity = static_cast<atom_long>(std::strlen(text)) + 1;
    return KIV_ERR_NONE;
}

} // extern "C"
