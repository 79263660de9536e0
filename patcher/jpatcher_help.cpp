// Help, reference and search entry points.
#include "patcher/jpatcher_help.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "data/charset.h"
#include "files/nametab.h"
#include "kernel/kernel.h"

namespace {

// The class name of an object, or null when unset or empty.
const char *class_name_of(object *x)
{
    // A null x is let through here, so object_openrefpage can hand over its argument unchecked.
    symbol *name = x ? object_classname(x) : nullptr;
    return name && name->name && name->name[0] ? name->name : nullptr;
}

} // namespace

extern "C" {

void object_openhelp(object *x)
{
    if (!x)
        return;
    eventcontext *ec =
        eventcontext_begin(JPATCHER_HELP_EVENTCONTEXT, EVENTCONTEXT_VARIANT_NONE, nullptr, x);
    if (const char *name = class_name_of(x))
        classname_openhelp(name);
    // Ends only a context that was really begun: a null answer from eventcontext_begin must not
    // close a context opened further out.
    if (ec)
        eventcontext_end();
}

void classname_openhelp(const char *classname)
{
    if (!classname)
        return;
    char helpname[JPATCHER_HELPNAME_MAX + 1];
    symbol *name = gensym(classname);
    char registered[NAMETAB_HELPNAME_MAX + 1];
    kivclass *c = nullptr;
    // The tests stop at the first hit, so loaded classes are searched only when the name table
    // answers no or gives an empty name.
    if (nametab_helpname(registered, name) && registered[0])
        std::snprintf(helpname, sizeof helpname, "%s", registered);
    else if ((c = class_getifloaded(gensym("box"), name)) && class_nameget(c))
        std::snprintf(helpname, sizeof helpname, "%s", class_nameget(c)->name);
    else
        std::snprintf(helpname, sizeof helpname, "%s", classname);
    error("no help file found for %s", helpname);
}

kiv_err openhelp(const char *)
{
    return -1;
}

void object_openrefpage(object *x)
{
    if (const char *name = class_name_of(x))
        classname_openrefpage(name);
}

void classname_openrefpage(const char *) {}

void classname_openrefpage_ext(symbol *, const char *) {}

kiv_err openrefpage(const char *)
{
    return -1;
}

void openrefbar(void *) {}

void object_openquery(object *) {}

void classname_openquery(const char *text)
{
    const size_t length = text ? std::strlen(text) : 0;
    // Percent-encoding makes at most three characters of one byte, and one more ends the string: a
    // text of 10 bytes gets 31. The zero fill makes the buffer an empty string before the encoder
    // runs, which is what a null text (length 0, one byte) or a refusal relies on.
    std::vector<char> encoded(3 * length + 1, '\0');
    // A text the encoder refuses searches for what it produced: nothing.
    charset_urlencode(text, encoded.data());
    char search[JPATCHER_HELPNAME_MAX + 1];
    // The prefix takes 8 of the 1023 characters kept, which leaves 1015 for the encoded text.
    std::snprintf(search, sizeof search, "#search/%s", encoded.data());
    atom a;
    atom_setsym(&a, gensym(search));
    object_new_typed(gensym("nobox"), gensym("unibrowser"), 1, &a);
}

} // extern "C"
