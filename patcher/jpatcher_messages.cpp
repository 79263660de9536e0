// The patcher's message table: every selector the class answers, with its
// argument codes. Selectors whose handlers are not built yet answer their
// "nothing" value, so that callers reaching the patcher by name never find
// a hole; the folders that build them replace the entries.
#include <array>
#include <cstddef>
#include <utility>

#include "data/dictionary.h"
#include "data/hashtab.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_windowmsgs.h"

namespace {

// Each value selects one specialization of Stub, and with it both the C signature of the stub and
// the argument codes registered for it. Sym and OptSym, like Long and OptLong, share a signature
// and differ only in the code. Stub's primary template has no body, so a value added here without
// its own specialization stops the build as soon as a table entry uses it.
enum class Arg { None, Long, Float, Sym, LongLong, OptLong, OptSym, List, ListResult, Direct };

// An entry's index in kTable is also the template argument of its stub. The stub reads its
// selector back from the table through that index, so name, function and codes cannot drift apart
// when entries are moved.
struct Msg {
    const char *name;
    Arg arg;
};

// In the order the class adds them ("noedit" and "allowedit" come before
// the others, declare_unmarked_messages, because they alone are
// documented).
constexpr Msg kTable[] = {
    // Editing rights and the holding box.
    {"assist", Arg::Direct},
    {"imbed", Arg::Direct},
    {"allowmod", Arg::Direct},
    // Arrangement, scripting and document state.
    {"moveboxes", Arg::List},
    {"sizeboxes", Arg::List},
    {"snaptogrid_notify", Arg::Direct},
    {"script", Arg::List},
    {"dirty", Arg::None},
    {"clean", Arg::None},
    {"write", Arg::None},
    {"writeas", Arg::None},
    {"dispose", Arg::None},
    {"patcher", Arg::List},
    {"p", Arg::List},
    {"frontcoll", Arg::Direct},
    {"setcoll", Arg::Direct},
    {"wclose", Arg::None},
    {"path", Arg::None},
    {"fullscreen", Arg::Long},
    {"topmost", Arg::Long},
    {"savewindow", Arg::Direct},
    {"getnextloadbang", Arg::Direct},
    {"setnextloadbang", Arg::Direct},
    {"loadbang", Arg::None},
    {"closebang", Arg::None},
    {"filename", Arg::Direct},
    {"brgb", Arg::List},
    {"brgba", Arg::List},
    {"setundoredopos", Arg::Float},
    // Boxes and patch cords.
    {"newobject", Arg::ListResult},
    {"newpatchline", Arg::ListResult},
    {"connect", Arg::List},
    {"disconnect", Arg::List},
    {"sendpatchline", Arg::List},
    {"remove", Arg::List},
    {"replace", Arg::List},
    {"deleteobj", Arg::Direct},
    {"grabfocus", Arg::List},
    {"mousedoubleclick", Arg::Direct},
    {"dblclick", Arg::Direct},
    {"editobject", Arg::Direct},
    {"bringtofront", Arg::List},
    {"sendtoback", Arg::List},
    {"bringforward", Arg::List},
    {"sendbackward", Arg::List},
    {"includebg", Arg::List},
    {"excludebg", Arg::List},
    {"setclassnamespace", Arg::Sym},
    // Saving and the workspace.
    {"appendtodictionary", Arg::Direct},
    {"getkivworkspacedata", Arg::Direct},
    {"restorefromkivworkspace", Arg::Direct},
    {"notifykivworkspacechange", Arg::Direct},
    // Showing the patcher.
    {"vis", Arg::Direct},
    {"ownervis", Arg::Direct},
    {"front", Arg::None},
    {"frontnocheck", Arg::None},
    {"select", Arg::None},
    {"scale", Arg::Direct},
    {"scalefonts", Arg::Float},
    // The boxes of the older message text.
    {"button", Arg::List},
    {"toggle", Arg::List},
    {"slider", Arg::List},
    {"message", Arg::List},
    {"newobj", Arg::List},
    {"newex", Arg::List},
    {"comment", Arg::List},
    {"number", Arg::List},
    {"flonum", Arg::List},
    {"inlet", Arg::List},
    {"outlet", Arg::List},
    {"user", Arg::List},
    {"bpatcher", Arg::List},
    {"vpicture", Arg::List},
    {"preset", Arg::List},
    {"objectname", Arg::List},
    {"window", Arg::List},
    {"hidden", Arg::List},
    {"fasten", Arg::List},
    {"pop", Arg::OptLong},
    {"lcolor", Arg::Long},
    {"getlinecount", Arg::None},
    {"background", Arg::None},
    {"origin", Arg::LongLong},
    {"noclick", Arg::None},
    {"setbglock", Arg::Long},
    {"error", Arg::List},
    {"errorwithlink", Arg::List},
    {"view", Arg::List},
    {"dumpboxes", Arg::None},
    // Traversal and identity.
    {"iterate", Arg::Direct},
    {"traverse", Arg::Direct},
    {"traverseunique", Arg::Direct},
    {"traverseclear", Arg::Direct},
    {"getparent", Arg::Direct},
    {"getvnewobj", Arg::Direct},
    {"getvnewobjparent", Arg::Direct},
    {"getname", Arg::Direct},
    {"setname", Arg::Direct},
    {"settitle", Arg::Direct},
    {"getcompiledflag", Arg::Direct},
    {"setcompiledflag", Arg::Direct},
    {"getdspchain", Arg::Direct},
    {"setdspchain", Arg::Direct},
    {"getfreed", Arg::Direct},
    {"getlocked", Arg::Direct},
    {"getassoc", Arg::Direct},
    {"setassoc", Arg::Direct},
    {"subpatcher", Arg::Direct},
    {"extension", Arg::Direct},
    // Drag and drop.
    {"acceptsdrag", Arg::Direct},
    {"couldacceptdrag", Arg::Direct},
    {"dragenter", Arg::Direct},
    {"dragmove", Arg::Direct},
    {"dragexit", Arg::Direct},
    {"dragdrop", Arg::Direct},
    {"dragfail", Arg::Direct},
    {"insertdrag", Arg::Direct},
    {"isindrop", Arg::Direct},
    {"drag_attr_dollarargs", Arg::Direct},
    {"drag_attr_noargs", Arg::Direct},
    {"drag_attr_values", Arg::Direct},
    {"drag_attr_attrui", Arg::Direct},
    {"drag_message", Arg::Direct},
    {"drag_patcher_abstraction", Arg::Direct},
    {"drag_patcher_subpatcher", Arg::Direct},
    {"drag_patcher_insert", Arg::Direct},
    {"drag_patcher_bpatcher", Arg::Direct},
    {"drag_patcher_open", Arg::Direct},
    {"drag_object_new", Arg::Direct},
    {"drag_prototype", Arg::Direct},
    {"drag_snippet", Arg::Direct},
    {"drag_clipping_patcher", Arg::Direct},
    {"drag_clipping_bpatcher", Arg::Direct},
    {"drag_clipping_open", Arg::Direct},
    {"drag_file_message", Arg::Direct},
    {"drag_image_fpic", Arg::Direct},
    {"drag_image_embedded", Arg::Direct},
    {"drag_audiofile_sound", Arg::Direct},
    {"drag_movie_playlist", Arg::Direct},
    {"drag_dict_playlist", Arg::Direct},
    {"drag_audiofile_sfplay", Arg::Direct},
    {"drag_audiofile_buffer", Arg::Direct},
    {"drag_patcher_pfft", Arg::Direct},
    {"drag_patcher_poly", Arg::Direct},
    {"drag_audioplugin_vst", Arg::Direct},
    {"drag_movie_imovie", Arg::Direct},
    {"drag_movie_qtmovie", Arg::Direct},
    {"drag_javascript_jsui", Arg::Direct},
    {"drag_javascript_js", Arg::Direct},
    {"drag_text_text", Arg::Direct},
    {"drag_shader_shader", Arg::Direct},
    {"drag_shader_slab", Arg::Direct},
    {"drag_pass", Arg::Direct},
    {"drag_model", Arg::Direct},
    {"drag_material", Arg::Direct},
    {"drag_zubdsp", Arg::Direct},
    {"drag_zubvrt", Arg::Direct},
    {"drag_webpage_jweb", Arg::Direct},
    {"drag_folder_umenu", Arg::Direct},
    {"drag_folder_folder", Arg::Direct},
    {"drag_color_bg", Arg::Direct},
    {"drag_color_editingbg", Arg::Direct},
    {"drag_url", Arg::Direct},
    {"drag_kivforquil_qkvd", Arg::Direct},
    {"drag_kivforquil", Arg::Direct},
    {"drag_patcher_dictionary", Arg::Direct},
    {"drag_module", Arg::Direct},
    {"drag_patchermodule", Arg::Direct},
    // Notifications, inspector, names, search, files, dependencies, hosts.
    {"notify", Arg::Direct},
    {"patchernotify", Arg::Direct},
    {"linefromobjects", Arg::Direct},
    {"getboxnames", Arg::Direct},
    {"getnamedbox", Arg::Direct},
    {"pupdate", Arg::Direct},
    {"filechanged", Arg::Direct},
    {"setclass", Arg::Direct},
    {"clearclass", Arg::Direct},
    {"addpvar", Arg::Direct},
    {"deletepvar", Arg::Direct},
    {"makeview", Arg::Direct},
    {"inspector_rect", Arg::Direct},
    {"inspector_color", Arg::Direct},
    {"inspector_title", Arg::Direct},
    {"inspector_customize", Arg::Direct},
    {"inspector_fontattr", Arg::Direct},
    {"inspector_toolbarid", Arg::Direct},
    {"contextmenu", Arg::Direct},
    {"setrock", Arg::Direct},
    {"find", Arg::Direct},
    {"offset", Arg::LongLong},
    {"border", Arg::Long},
    {"openoriginal", Arg::Direct},
    {"openparent", Arg::Direct},
    {"opentoppatcher", Arg::Direct},
    {"listfiles", Arg::None},
    {"helpname", Arg::None},
    {"getnthview", Arg::None},
    {"selectbox", Arg::List},
    {"embedproject", Arg::Direct},
    {"savetohandle", Arg::Direct},
    {"savequildevicetohandle", Arg::Direct},
    {"buildtohandle", Arg::Direct},
    {"classupdate", Arg::Direct},
    {"dependency", Arg::List},
    {"updatedependencies", Arg::None},
    {"resolveconflicts", Arg::None},
    {"getdependencylist", Arg::Direct},
    {"notifypreview", Arg::Direct},
    {"boxspan", Arg::Direct},
    {"hittest", Arg::Direct},
    {"getneighbors", Arg::Direct},
    {"gethub", Arg::Direct},
    {"baglines", Arg::Direct},
    {"restorelines", Arg::Direct},
    {"freelinesconnectedto", Arg::Direct},
    {"findconnected", Arg::Direct},
    {"updatepathids", Arg::Direct},
    {"makemixerpatcherowner", Arg::Direct},
    {"showproject", Arg::Direct},
    {"getproject", Arg::Direct},
    {"signal_getcpuusage", Arg::Direct},
    {"getoverriddenprototype", Arg::Direct},
    {"releaseresources", Arg::Direct},
    {"getdontshowsubpatcher", Arg::Direct},
    {"setdontshowsubpatcher", Arg::Direct},
    {"candisplayview", Arg::Direct},
    {"getboxview", Arg::Direct},
    {"holdsqkvd", Arg::Direct},
    {"getplugdevice", Arg::Direct},
    {"isinquil", Arg::Direct},
    {"isinkivtilde", Arg::Direct},
    {"startprogress", Arg::Direct},
    {"stopprogress", Arg::Direct},
    {"excludetoolbaritem", Arg::Direct},
    {"includetoolbaritem", Arg::Direct},
    {"pastefrompatcher", Arg::Direct},
    {"getsnippetinfo", Arg::Direct},
    {"lockdown", Arg::None},
    {"backtodefault", Arg::OptSym},
    // The transform "transform_tobpatcher" is added here.
    {"defineattributes", Arg::Direct},
    {"saveattributes", Arg::Direct},
};

// The index of "defineattributes", counted from the end: with N entries it is N - 2, and
// "saveattributes" is N - 1. Entries put in before these two leave the place of the transform
// right. One appended after "saveattributes" would push the transform behind "defineattributes"
// unless the 2 becomes a 3.
constexpr size_t kTransformAt = sizeof(kTable) / sizeof(kTable[0]) - 2;

// Re-sends a message on the main thread (the deferred call's function).
void resend(object *x, symbol *s, short ac, atom *av)
{
    // The selector is looked up again at this point, on the main thread, so the handler that is
    // then in the class gets the message. No result is asked for: the stubs that have one refuse
    // instead of deferring.
    object_method_typed(x, s, ac, av, nullptr);
}

// The answer of a message with a result, or of a direct one, off the main
// thread: the caller waits for it, so it cannot be deferred.
long refuse(const char *name)
{
    post("patcher: %s needs the main thread", name);
    // Not 0, because 0 is what a ListResult stub answers on the main thread; the caller can tell a
    // refusal from an empty answer.
    return -1;
}

// Stubs, one per entry so that each knows its selector.
template <size_t I, Arg A = kTable[I].arg>
struct Stub;

// The stubs without a result ignore what main_thread_or_resend answers. On the main thread it is
// true and there is nothing left to do. On another thread the message has been queued, and when it
// comes round again the selector is answered there.
template <size_t I>
struct Stub<I, Arg::None> {
    static void fn(_jpatcher *x)
    {
        kiv_patcher::main_thread_or_resend(x, gensym(kTable[I].name), 0, nullptr);
    }
    // The leading 0 is what add tests for to register a selector without arguments.
    static constexpr short codes[] = {0};
};

template <size_t I>
struct Stub<I, Arg::Long> {
    static void fn(_jpatcher *x, long v)
    {
        // The typed argument goes back into an atom because a deferred message carries atoms. The
        // atom may live on the stack, since the deferral takes a copy before this function
        // returns.
        atom a;
        atom_setlong(&a, v);
        kiv_patcher::main_thread_or_resend(x, gensym(kTable[I].name), 1, &a);
    }
    static constexpr short codes[] = {A_LONG, 0};
};

template <size_t I>
struct Stub<I, Arg::OptLong> {
    // Forwards to the Long stub of the same index, so a re-sent message still carries this entry's
    // own selector.
    static void fn(_jpatcher *x, long v) { Stub<I, Arg::Long>::fn(x, v); }
    static constexpr short codes[] = {A_DEFLONG, 0};
};

template <size_t I>
struct Stub<I, Arg::LongLong> {
    static void fn(_jpatcher *x, long a, long b)
    {
        atom av[2];
        atom_setlong(&av[0], a);
        atom_setlong(&av[1], b);
        kiv_patcher::main_thread_or_resend(x, gensym(kTable[I].name), 2, av);
    }
    // Two codes are the most that add passes on.
    static constexpr short codes[] = {A_LONG, A_LONG, 0};
};

template <size_t I>
struct Stub<I, Arg::Float> {
    static void fn(_jpatcher *x, double v)
    {
        atom a;
        atom_setfloat(&a, v);
        kiv_patcher::main_thread_or_resend(x, gensym(kTable[I].name), 1, &a);
    }
    static constexpr short codes[] = {A_FLOAT, 0};
};

template <size_t I>
struct Stub<I, Arg::Sym> {
    static void fn(_jpatcher *x, symbol *s)
    {
        atom a;
        // A null symbol becomes the empty one, so the atom that is re-sent always holds a symbol.
        atom_setsym(&a, s ? s : gensym(""));
        kiv_patcher::main_thread_or_resend(x, gensym(kTable[I].name), 1, &a);
    }
    static constexpr short codes[] = {A_SYM, 0};
};

template <size_t I>
struct Stub<I, Arg::OptSym> {
    static void fn(_jpatcher *x, symbol *s) { Stub<I, Arg::Sym>::fn(x, s); }
    static constexpr short codes[] = {A_DEFSYM, 0};
};

template <size_t I>
struct Stub<I, Arg::List> {
    // Passes on the selector and atoms it was called with, so nothing has to be packed again and
    // the table's name is not needed.
    static void fn(_jpatcher *x, symbol *s, long ac, atom *av)
    {
        kiv_patcher::main_thread_or_resend(x, s, ac, av);
    }
    static constexpr short codes[] = {A_GIMME, 0};
};

template <size_t I>
struct Stub<I, Arg::ListResult> {
    // The last argument, the place for a result, is left as the caller set it; on the main thread
    // only the 0 tells that the call went through.
    static long fn(_jpatcher *, symbol *, long, atom *, atom *)
    {
        if (!systhread_ismainthread())
            return refuse(kTable[I].name);
        return 0;
    }
    static constexpr short codes[] = {A_GIMMEBACK, 0};
};

template <size_t I>
struct Stub<I, Arg::Direct> {
    // Direct callers pass their own arguments; none is read here, and the
    // answer is the null of whatever the caller expects.
    static void *fn(_jpatcher *)
    {
        if (!systhread_ismainthread())
            return reinterpret_cast<void *>(refuse(kTable[I].name));
        return nullptr;
    }
    // A direct message records no argument types, whatever its callers pass, so this one code
    // serves every Direct entry.
    static constexpr short codes[] = {A_CANT, 0};
};

// A stub's function with its type erased, beside its codes. The pointer leads to the stub's static
// array, which lasts as long as the program, so entries can be copied freely and nothing has to be
// freed.
struct Entry {
    method fn;
    const short *codes;
};

// Makes one entry per index, in table order, so that element i belongs to kTable[i]. Index 0, for
// example, is "assist" with Arg::Direct: its entry holds Stub<0, Arg::Direct>::fn and the codes
// A_CANT, 0. The expansion is needed because the index must be a compile-time constant to choose a
// stub; a loop variable could not.
template <size_t... I>
std::array<Entry, sizeof...(I)> make_entries(std::index_sequence<I...>)
{
    return {Entry{kiv::as_method(&Stub<I>::fn), Stub<I>::codes}...};
}

// class_addmethod takes the codes as variable arguments ended by a 0, so an array cannot be handed
// over and each length has its own call. For "origin" the codes are A_LONG, A_LONG, 0: the first
// is not 0, the second is not 0 either, and the last call passes both. A stub with three codes
// would need a further call here.
void add(kivclass *c, const char *name, method fn, const short *codes)
{
    switch (codes[0]) {
    // Has to be decided before codes[1] is looked at: the array of a selector without arguments
    // has a single element.
    case 0:
        class_addmethod(c, fn, name, 0);
        break;
    default:
        if (codes[1] == 0)
            class_addmethod(c, fn, name, codes[0], 0);
        else
            class_addmethod(c, fn, name, codes[0], codes[1], 0);
    }
}

// The method object of a selector before the class is registered (the
// method cache exists only after registration).
object *method_object_of(kivclass *c, const char *name)
{
    // Starts as null so that a class that has no "methods" table yet answers null, the same as a
    // selector that is not there.
    void *found = nullptr;
    if (void *methods = class_extra_lookup(c, gensym("methods")))
        hashtab_lookup(static_cast<_hashtab *>(methods), gensym(name), &found);
    return static_cast<object *>(found);
}

// Sees whatever has been added up to now, including what the loop in declare_messages has just
// added. A name listed twice in kTable therefore keeps its first entry.
bool has_method(kivclass *c, const char *name)
{
    return method_object_of(c, name) != nullptr;
}

} // namespace

namespace kiv_patcher {

// Taken through for "connect" sent from another thread: the stub calls this, the thread test
// fails, defer_low queues resend with the selector and atoms, and the caller gets false. Later
// resend sends "connect" again on the main thread, and a handler that calls this once more now
// gets true and goes on.
bool main_thread_or_resend(_jpatcher *x, symbol *s, long ac, atom *av)
{
    if (systhread_ismainthread())
        return true;
    defer_low(x, kiv::as_method(resend), s, static_cast<short>(ac), av);
    return false;
}

void declare_unmarked_messages(kivclass *c)
{
    declare_editing_rights(c);
}

void begin_undocumented(kivclass *c)
{
    atom one;
    atom_setlong(&one, 1);
    // When the attribute cannot be made the mark is simply not started, and the messages that
    // follow are still added, only without it.
    if (object *attr = attribute_new_atoms("undocumented", gensym("long"), 0, 1, &one))
        class_sticky(c, gensym("sticky_method"), gensym("undocumented"), attr);
}

void end_undocumented(kivclass *c)
{
    // Must name the same category as begin_undocumented. If the mark were left on, methods added
    // to the class afterwards would carry it too.
    class_sticky_clear(c, gensym("sticky_method"), nullptr);
}

// Has to run after the functions that declare the real handlers: the test in the loop knows only
// what the class holds at that moment, and a selector not found there gets its stub.
void declare_messages(kivclass *c)
{
    // Built on the first call and kept. The sequence takes its length from kTable, so a new table
    // line gets its stub without a change here.
    static const auto entries =
        make_entries(std::make_index_sequence<sizeof(kTable) / sizeof(kTable[0])>());
    for (size_t i = 0; i < entries.size(); i++) {
        // Comes before the method test and does not depend on it, so the transform is added
        // between "backtodefault" and "defineattributes" even when the latter already has a
        // handler.
        if (i == kTransformAt)
            class_addtransform(c, kiv::as_method(jpatcher_transform_tobpatcher),
                               "transform_tobpatcher", nullptr, "Patcher to Bpatcher", nullptr);
        // A handler built elsewhere in the folder keeps its place.
        if (!has_method(c, kTable[i].name))
            add(c, kTable[i].name, entries[i].fn, entries[i].codes);
    }
    // Waits until the loop is over, when "editobject" has a method object whether a real handler
    // or the stub took the name; the label goes on whichever it is.
    if (object *mo = method_object_of(c, "editobject"))
        object_addattr_parse(mo, "label", gensym("symbol"), 0, "Open");
}

} // namespace kiv_patcher
