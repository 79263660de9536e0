/*
 * Binds a message-recording object to the symbol "kiv" for as long as an AppObjectStandin lives.
 * The constructor registers the class on first use, saves the old binding and installs the new
 * object; the destructor undoes the binding. Messages without their own method reach the
 * "anything" handler, while "setdialogpath" is recorded and then passed on to
 * fileutils_setdialogpath.
 */
#include "files/appobject_standin.h"

#include "kernel/object_internal.h"

namespace kivtest {

namespace {

struct standin {
    object ob;
    std::vector<std::string> *messages;
};

kivclass *s_class = nullptr;

// Selector "open" with atoms 3 and foo gives "open 3 foo"; an atom that is neither symbol nor long
// becomes "?".
std::string text_of(symbol *s, long ac, atom *av)
{
    std::string out = s ? s->name : "";
    for (long i = 0; i < ac; ++i) {
        out += " ";
        if (av[i].type == A_SYM)
            out += av[i].value.sym->name;
        else if (av[i].type == A_LONG)
            out += std::to_string(av[i].value.integer);
        else
            out += "?";
    }
    return out;
}

void *standin_new()
{
    auto *x = reinterpret_cast<standin *>(object_alloc(s_class));
    // object_alloc runs no C++ constructors, so the vector is created separately and deleted in
    // standin_free.
    if (x)
        x->messages = new std::vector<std::string>;
    return x;
}

void standin_free(standin *x)
{
    delete x->messages;
}

void standin_anything(standin *x, symbol *s, long ac, atom *av)
{
    x->messages->push_back(text_of(s, ac, av));
}

void standin_setdialogpath(standin *x, symbol *s, long ac, atom *av)
{
    x->messages->push_back(text_of(s, ac, av));
    if (ac >= 2)
        fileutils_setdialogpath(atom_getsym(&av[0]), atom_getsym(&av[1]));
}

} // namespace

AppObjectStandin::AppObjectStandin()
{
    if (!s_class) {
        s_class = class_new("kivtest_app", kiv::as_method(standin_new), kiv::as_method(standin_free),
                            long(sizeof(standin)), nullptr, 0);
        class_addmethod(s_class, kiv::as_method(standin_anything), "anything", A_GIMME, 0);
        class_addmethod(s_class, kiv::as_method(standin_setdialogpath), "setdialogpath", A_GIMME, 0);
        class_register(gensym("nobox"), s_class);
    }
    object_ = static_cast<object *>(object_new(gensym("nobox"), gensym("kivtest_app")));
    saved_ = gensym("kiv")->thing;
    gensym("kiv")->thing = object_;
}

AppObjectStandin::~AppObjectStandin()
{
    gensym("kiv")->thing = saved_;
    if (object_)
        object_free(object_);
}

const std::vector<std::string> &AppObjectStandin::messages() const
{
    return *reinterpret_cast<standin *>(object_)->messages;
}

} // namespace kivtest
