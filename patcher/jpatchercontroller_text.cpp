// The editing controller's text entry: the state of a box is kept when
// the user starts typing into it, and the committed text becomes one undo
// step. An object box whose new text makes another object is re-created
// under its identifier, so the step then removes and re-makes the box with
// its cords; any other box gets its text and both rectangles back.
#include <string>

#include "box/box.h"
#include "box/jbox_geometry.h"
#include "data/kivstring.h"
#include "kernel/eventcontext.h"
#include "kernel/kernel.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/jpatchercontroller_internal.h"
#include "patcher/moniker.h"

using namespace kiv_patcher::edit;

namespace {

void free_command(undoable_command *&c)
{
    if (c)
        object_free(&c->c_ob);
    c = nullptr;
}

// The box's present text, or false when it has no text field.
bool text_of(_jbox *b, std::string &out)
{
    if (!b || !b->b_textfield)
        return false;
    const char *ptr = nullptr;
    long len = 0;
    object_method(b->b_textfield, gensym("gettextptr"), &ptr, &len);
    out.assign(ptr ? ptr : "", ptr && len > 0 ? size_t(len) : 0);
    return true;
}

// The text an "entertext" carries: a text object when recorded, a symbol
// once the command went through a dictionary.
const char *text_in(const atom *a)
{
    if (a->type == A_SYM)
        return a->value.sym ? a->value.sym->name : nullptr;
    if (a->type == A_OBJ && a->value.obj && object_classname(a->value.obj) == gensym("string"))
        return string_getptr(reinterpret_cast<_string *>(a->value.obj));
    return nullptr;
}

void save_rects(_jpatchercontroller *x, undoable_command *command, long do_list, atom *box)
{
    for (const char *which : {"patching_rect", "presentation_rect"})
        jpatchercontroller_dosaveboxrects(x, command, do_list, S(which), 1, box);
}

} // namespace

extern "C" {

long jpatchercontroller_savetext(_jpatchercontroller *x, undoable_command *command, long do_list,
                                 atom *box)
{
    if (!x)
        return -1;
    auto *b = reinterpret_cast<_jbox *>(jpatchercontroller_boxfromatom(x, box));
    std::string text;
    if (!b || !text_of(b, text))
        return -1;
    atom av[3];
    av[0] = moniker_atom(x, &b->b_ob);
    atom_setlong(av + 1, 0);
    av[2] = obj_atom(string_new(text.c_str()));
    if (!atom_getobj(av) || !atom_getobj(av + 2)) {
        for (atom &a : av)
            if (a.type == A_OBJ && a.value.obj)
                object_free(a.value.obj);
        return -1;
    }
    return jpatchercontroller_recordinto(x, command, do_list, S("entertext"), 3, av, nullptr,
                                         nullptr);
}

long jpatchercontroller_beginentertext(_jpatchercontroller *x, atom *box)
{
    if (!x)
        return -1;
    free_command(x->c_savebox);
    free_command(x->c_savetext);
    object *b = jpatchercontroller_boxfromatom(x, box);
    if (!b)
        return -1;
    atom one = obj_atom(b);
    x->c_savebox = undoable_command_new("savebox");
    jpatchercontroller_saveboxes(x, x->c_savebox, 0, JPC_NEW_SELECT, 1, &one);
    x->c_savetext = undoable_command_new("savetext");
    jpatchercontroller_savetext(x, x->c_savetext, 0, &one);
    save_rects(x, x->c_savetext, 0, &one);
    return 0;
}

long jpatchercontroller_entertext_imp(_jpatchercontroller *x, symbol *, long argc, atom *argv)
{
    if (!x || !x->c_patcher || argc < 2 || !argv)
        return -1;
    _jpatcher *p = x->c_patcher;
    auto *b = reinterpret_cast<_jbox *>(jpatchercontroller_boxfromatom(x, argv));
    if (!b)
        return -1;
    const long fitwidth = long(atom_getlong(argv + 1));
    const char *text = argc > 2 ? text_in(argv + 2) : nullptr;
    const bool replay = jpatchercontroller_replaying(x);
    // The log may be open already (an enclosing edit): only what "enter"
    // adds to it tells whether the box was re-created.
    const bool logging = p->p_newobjlog != nullptr;
    long logged = 0;
    if (!replay) {
        jpatcher_beginlognewobjects(p);
        logged = jpatcher_getnewobjectssize(p);
    }
    if (text)
        jbox_settext(b, text);
    // "enter" may free the box: the moniker finds the one carrying its
    // identifier afterwards.
    object *name = jpatcher_monikerforobject(p, &b->b_ob);
    if (zgetfn(&b->b_ob, gensym("enter")))
        object_method(&b->b_ob, gensym("enter"));
    b = name ? reinterpret_cast<_jbox *>(jpatcher_objectformoniker(p, name)) : nullptr;
    if (name)
        object_free(name);
    if (b && fitwidth)
        jpatchercontroller_dofixwidth(b, x->c_view);
    if (replay)
        return 0;
    const bool remade = jpatcher_getnewobjectssize(p) > logged;
    Transaction t;
    if (!jpatchercontroller_insidetransaction(x))
        t.localized(x, "typing");
    if (b) {
        atom one = obj_atom(b);
        undoable_command *c = jpatchercontroller_currentcommand(x);
        if (remade) {
            atom gone = moniker_atom(x, &b->b_ob);
            jpatchercontroller_record(x, 1, S("removeobjects"), 1, &gone, nullptr, nullptr);
            jpatchercontroller_saveboxes(x, nullptr, 1, JPC_NEW_SELECT, 1, &one);
            if (x->c_savebox)
                undoable_command_append_command_undo_invocations(c, x->c_savebox);
            gone = moniker_atom(x, &b->b_ob);
            jpatchercontroller_record(x, 0, S("removeobjects"), 1, &gone, nullptr, nullptr);
        } else {
            jpatchercontroller_savetext(x, nullptr, 1, &one);
            save_rects(x, nullptr, 1, &one);
            if (x->c_savetext)
                undoable_command_append_command_undo_invocations(c, x->c_savetext);
        }
    }
    t.close();
    if (!logging)
        jpatcher_endlognewobjects(p);
    return 0;
}

long jpatchercontroller_entertext(_jpatchercontroller *x, atom *box, long fitwidth,
                                  const char *text)
{
    if (!x || !box || !jpatchercontroller_boxfromatom(x, box))
        return -1;
    atom av[3];
    av[0] = *box;
    atom_setlong(av + 1, fitwidth);
    _string *s = text ? string_new(text) : nullptr;
    if (s)
        av[2] = obj_atom(s);
    eventcontext *ec = eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_ENTERTEXT,
                                          nullptr, &x->c_ob);
    const long r = jpatchercontroller_entertext_imp(x, S("entertext"), s ? 3 : 2, av);
    if (ec)
        eventcontext_end();
    if (s)
        object_free(&s->ob);
    return r;
}

} // extern "C"
