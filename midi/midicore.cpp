// What the three MIDI box cores share: reading box arguments, the plug-in
// context, the port that replaces a deleted one, the attribute "name" and
// the object menu's items.
#include "midi/midiobjects.h"
#include "midi/midiobjects_internal.h"

#include <cctype>
#include <cstring>

#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

namespace kiv::midi {
namespace {

// "#1" ... "#9": an abstraction's argument not yet replaced.
bool is_placeholder(const atom &a)
{
    // The '#' test comes first, so an empty name is rejected before its second character is read.
    // The cast keeps isdigit defined for characters above 127, which may be negative as plain
    // char.
    return a.type == A_SYM && a.value.sym && a.value.sym->name[0] == '#' &&
           std::isdigit(static_cast<unsigned char>(a.value.sym->name[1]));
}

} // namespace

// Finds the plug-in object an box runs under, by way of its patcher. The result is null outside a
// plug-in and also when the plug-in object is present but not active, so callers need only the one
// test.
object *plugin_interface(object *x)
{
    object *patcher = nullptr;
    // When the box has no patcher of its own recorded, the object currently bound to the symbol
    // "#P" stands in.
    if (object_obex_lookup(x, gensym("#P"), &patcher) != KIV_ERR_NONE || !patcher)
        patcher = static_cast<object *>(gensym("#P")->thing);
    if (!patcher)
        return nullptr;
    object *pi = nullptr;
    if (object_obex_lookup(patcher, gensym("##pluginterface##"), &pi) != KIV_ERR_NONE || !pi)
        return nullptr;
    return plugin_active(pi) ? pi : nullptr;
}

bool plugin_active(object *pi)
{
    return pi && object_attr_getlong(pi, gensym("plugcontext")) != kNoPlugContext;
}

// Asks the plug-in object for its port by a message named after the direction. zgetfn checks first
// that the object has that method, so one without it gives null instead of a failed call.
sysmidi_port *plugin_port(object *pi, bool input)
{
    if (!pi)
        return nullptr;
    symbol *s = gensym(input ? "midiinport" : "midioutport");
    if (!zgetfn(pi, s))
        return nullptr;
    return static_cast<sysmidi_port *>(object_method(pi, s));
}

sysmidi_port *replacement_port(long abbrev, long isinput)
{
    // The port with the same abbreviation is preferred unless it is marked; otherwise the choice
    // falls to the port at index 0 for that direction.
    if (abbrev != 0)
        if (sysmidi_port *p = sysmidi_abbrevtoport(abbrev, isinput); p && !p->marked)
            return p;
    return sysmidi_indextoport(0, isinput);
}

void add_name_attribute(kivclass *c, method get, method set)
{
    // The attribute has to exist before the lines below can attach style, label and category to
    // it.
    class_addattr(c, attribute_new("name", gensym("symbol"), 0, get, set));
    class_attr_addattr_parse(c, "name", "style", gensym("symbol"), 0, "text_onesymbol");
    atom label;
    // The label is stored as one symbol atom, so a text containing a space, such as "Port Name",
    // stays a single value.
    atom_setsym(&label, gensym_tr("Port Name"));
    class_attr_addattr_atoms(c, "name", "label", gensym("symbol"), 0, 1, &label);
    class_attr_addattr_parse(c, "name", "basic", gensym("long"), 0, "1");
    atom category;
    atom_setsym(&category, gensym_tr("Behavior"));
    class_attr_addattr_atoms(c, "name", "category", gensym("symbol"), 0, 1, &category);
}

kiv_err name_get(sysmidi_port *port, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE)
        return KIV_ERR_OUT_OF_MEM;
    // A box without a port, or a port without a name, reads as the empty symbol, so the getter
    // still returns one atom.
    atom_setsym(*av, port && port->name ? port->name : gensym(""));
    return KIV_ERR_NONE;
}

sysmidi_port *name_lookup(long ac, atom *av, long isinput)
{
    if (ac < 1 || !av || av[0].type != A_SYM)
        return nullptr;
    return sysmidi_nametoport_flags(av[0].value.sym, isinput, 1);
}

// Copies the translated help text. dst must have room for 512 bytes; longer text is cut. An index
// out of range or a null text leaves dst untouched, which lets callers pass a computed index
// unchecked.
void assist_from(char *dst, const char *const *texts, long count, long index)
{
    if (dst && index >= 0 && index < count && texts[index])
        std::snprintf(dst, 512, "%s", gensym_tr(texts[index])->name);
}

void enumerate_ports(long flags, sysmidi_port *current, long isinput, long *count, symbol ***items)
{
    sysmidi_listportitems(flags, current, isinput, count, items);
}

} // namespace kiv::midi

extern "C" void *getmidiargs(getmidiargs_creator creator, long isinput, symbol *classname, long ac,
                             atom *av)
{
    if (!creator)
        return nullptr;
    if (ac < 0 || !av)
        ac = 0;
    // Counts only the arguments before the first attribute. In "notein a 3 @name b" that is 2, so
    // "@name" and "b" are not mistaken for numbers.
    const long args = attr_args_offset(short(ac), av);
    long portid = 0, abbrev = 0, found = 0, i = 0;
    if (args > 0 && av[0].type == A_SYM) {
        if (kiv::midi::is_placeholder(av[0])) {
            // With two arguments or fewer it is a number, read below.
            if (args > 2) {
                // Three or more arguments mean the first one is the port. "#1 #2 #3" gives port id
                // 1 and then the numbers 1 and 1, with found still 0.
                portid = 1;
                i = 1;
            }
        } else {
            // The symbol is used up as the port even when no such port is found; found tells the
            // creator which it was.
            portid = sysmidi_parseport(av[0].value.sym, isinput, &abbrev, &found);
            i = 1;
        }
    }
    long numbers[2] = {0, 0};
    // Reads at most two numbers; later ones are ignored. Missing ones stay 0, and the creator can
    // tell them from a typed 0 by the count it receives.
    for (long n = 0; n < 2 && i + n < args; ++n) {
        const atom &a = av[i + n];
        if (a.type == A_LONG) {
            numbers[n] = long(a.value.integer);
        } else if (kiv::midi::is_placeholder(a)) {
            numbers[n] = 1;
        } else {
            // Anything else, a float included, refuses the box. The creator has not run yet, so
            // there is nothing to free.
            error("%s: bad argument", classname ? classname->name : "midi");
            return nullptr;
        }
    }
    void *x = creator(portid, numbers[0], numbers[1], args - i, abbrev, found);
    // Attributes are applied after creation because their setters work on the finished object.
    if (x && ac > args)
        attr_args_process(static_cast<object *>(x), short(ac), av);
    return x;
}
