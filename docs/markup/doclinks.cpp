/*
 * Decides where a clicked documentation link goes and sends it there. docs_openlink tries its
 * routes in a fixed order: the browser, the listener with the raw href, the listener with the
 * parsed atoms and, without a listener, the application object. On that last route doc_command
 * checks the command word and plain_atom its arguments before anything is sent. The first route
 * that fits ends the search.
 */
#include "docs/markup/doclinks.h"

#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/dispatch.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "window/messagebar.h"

#include <cstring>

namespace {

// A name that can only mean a page, lesson or tour of that name: no path
// separator, no drive or scheme colon, not a hidden or parent folder.
bool plain_name(const char *s)
{
    if (!s || !*s || *s == '.')
        return false;
    for (const char *p = s; *p; p++) {
        // Bytes are compared unsigned, so the UTF-8 bytes of an accented name, 0x80 and up, pass
        // the control character test instead of counting as negative.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '\\' || c == ':' || c < 0x20)
            return false;
    }
    return true;
}

bool plain_atom(const atom *a)
{
    switch (atom_gettype(a)) {
    case A_LONG: return true;
    case A_SYM: return plain_name(atom_getsym(a)->name);
    default: return false;
    }
}

// One of Kiv's documentation commands, with arguments that cannot reach
// outside the documentation.
bool doc_command(long ac, const atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return false;
    const char *cmd = atom_getsym(av)->name;
    const bool page = !std::strcmp(cmd, "showdoc") || !std::strcmp(cmd, "opendoc");
    const bool named = !std::strcmp(cmd, "openlesson") || !std::strcmp(cmd, "showtour");
    // A page command takes exactly one symbol: "showdoc 12" is refused, while "openlesson 12"
    // passes because plain_atom accepts integers.
    if (page)
        return ac == 2 && atom_gettype(av + 1) == A_SYM && plain_atom(av + 1);
    if (!named || ac < 2)
        return false;
    for (long i = 1; i < ac; i++)
        if (!plain_atom(av + i))
            return false;
    return true;
}

} // namespace

extern "C" long docs_openlink(object *x, const char *href, object *listener, symbol *listenermessage,
                              long preservehref)
{
    if (!href)
        return -1;
    if (KivHyperlinkButton::opensInBrowser(juce::String::fromUTF8(href))) {
        auto *app = static_cast<object *>(gensym("kiv")->thing);
        if (!app)
            return -1;
        atom a;
        atom_setsym(&a, gensym(href));
        typedmess(app, gensym("launchbrowser"), 1, &a);
        return 0;
    }
    if (listener && listenermessage && preservehref) {
        object_method(listener, listenermessage, const_cast<char *>(href));
        return 0;
    }
    long ac = 0;
    atom *av = nullptr;
    atom_setparse(&ac, &av, href);
    long result = -1;
    if (listener && listenermessage && ac > 0) {
        object_method(listener, listenermessage, reinterpret_cast<void *>(intptr_t(ac)), av);
        result = 0;
    } else if (!listener && doc_command(ac, av)) {
        auto *app = static_cast<object *>(gensym("kiv")->thing);
        if (app) {
            // The first atom is the message and the rest are its arguments: "showdoc intro" parses
            // to 2 atoms and sends showdoc with 1.
            typedmess(app, atom_getsym(av), short(ac - 1), av + 1);
            result = 0;
        }
    }
    if (av)
        sysmem_freeptr(av);
    if (result != 0)
        object_error(x, "documentation link refused: %s", href);
    return result;
}
