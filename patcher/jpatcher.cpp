// The patcher record: class set-up, creation, defaults and freeing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "box/prototype.h"
#include "box/style.h"
#include "data/dictionary.h"
#include "data/hashtab.h"
#include "data/linklist.h"
#include "files/jpatcher_load.h"
#include "files/loadbang.h"
#include "files/path.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "kernel/object_internal.h"
#include "kernel/scheduler.h"
#include "patcher/crashrecovery.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_gridflags.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_dependency.h"
#include "patcher/jpatcher_devices.h"
#include "patcher/jpatcher_filewatch.h"
#include "patcher/jpatcher_find.h"
#include "patcher/jpatcher_obtrusive.h"
#include "patcher/jpatcher_notifications.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatcher_tabs.h"
#include "patcher/jpatcher_windowmsgs.h"
#include "window/jwind.h"
#include "patcher/jpatchercontroller.h"
#include "params/param_methods.h"

using kiv_patcher::empty;

namespace {

// The default font of new boxes until the font preferences exist.
constexpr const char *kDefaultFontName = "Arial";
constexpr double kDefaultFontSize = 12.0;
// Flag of prototype-table entries that subpatchers inherit.
constexpr long kInheritableEntry = 0x1000;
// The loading event context a top-level patcher opens for itself.
constexpr int64_t kLoadingClass = EVENTCONTEXT_CLASS_LOADING;
constexpr int64_t kLoadingVariant = EVENTCONTEXT_VARIANT_CONSTRUCTION;
// Plug-in contexts: 1 when no plug-in interface is involved (the ordinary
// application), 2 for an interface the patcher made for itself; other
// values are an interface's own "plugcontext".
constexpr atom_long kPlugContextNone = 1;
constexpr atom_long kPlugContextOwnInterface = 2;

kivclass *s_class = nullptr;
_hashtab *s_nextprototype = nullptr; // the caller's; consumed by the next patcher
atom_long s_patcher_counter = 0;     // "pat-N", first value 1

// Patchers by current "pat-N" identifier. Held by a pointer that is never
// freed, so that a patcher freed late in shutdown still finds it.
std::unordered_map<symbol *, _jpatcher *> &patcher_ids()
{
    static auto *table = new std::unordered_map<symbol *, _jpatcher *>;
    return *table;
}

_jpatcher *as_patcher(object *x)
{
    return jpatcher_is(x) ? reinterpret_cast<_jpatcher *>(x) : nullptr;
}

object *alive_or_null(weakref *ref)
{
    return ref ? weakref_get(ref) : nullptr;
}

void set_ref(weakref **slot, object *target)
{
    weakref_free(*slot);
    *slot = target ? weakref_new(target) : nullptr;
}

void patcher_setnextloadbang(_jpatcher *x, object *next)
{
    x->p_nextloadbang = next;
}

void patcher_getnextloadbang(_jpatcher *x, object **out)
{
    if (out)
        *out = x->p_nextloadbang;
}

void patcher_loadbang(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, gensym("loadbang"), 0, nullptr))
        return;
    jpatcher_loadbang(x);
}

void patcher_closebang(_jpatcher *x)
{
    if (!kiv_patcher::main_thread_or_resend(x, gensym("closebang"), 0, nullptr))
        return;
    jpatcher_closebang(x);
}

void patcher_setundoredopos(_jpatcher *x, double position)
{
    atom a;
    atom_setfloat(&a, position);
    if (!kiv_patcher::main_thread_or_resend(x, gensym("setundoredopos"), 1, &a))
        return;
    jpatchercontroller_undo_or_redo_to_position(jpatcher_getcontroller(x), position);
}

void patcher_connect(_jpatcher *x, symbol *s, long argc, atom *argv)
{
    if (!kiv_patcher::main_thread_or_resend(x, s, argc, argv))
        return;
    jpatcher_connect(x, s, argc, argv);
}

// "newobject" and "newpatchline" answer through their result atom, so a
// call from another thread cannot be resent later: it is refused.
long patcher_newobject(_jpatcher *x, symbol *s, long argc, atom *argv, atom *result)
{
    if (!systhread_ismainthread()) {
        if (result)
            atom_setobj(result, nullptr);
        post("patcher: newobject needs the main thread");
        return -1;
    }
    return jpatcher_newobject(x, s, argc, argv, result);
}

long patcher_newpatchline(_jpatcher *x, symbol *s, long argc, atom *argv, atom *result)
{
    if (!systhread_ismainthread()) {
        if (result)
            atom_setobj(result, nullptr);
        post("patcher: newpatchline needs the main thread");
        return -1;
    }
    return jpatcher_newpatchline(x, s, argc, argv, result);
}

object *patcher_parentpatcher(_jpatcher *x, object **out)
{
    object *p = jpatcher_get_parentpatcher(&x->p_ob);
    if (out)
        *out = p;
    return p;
}

// Step 8 of creation: the attribute prototype table. made_table is the
// table a top-level patcher made for its own plug-in interface, if any: it
// serves this patcher only and goes to no subpatcher.
void apply_prototype(_jpatcher *x, object *parent, _hashtab *made_table, atom_long plugcontext)
{
    _hashtab *table = s_nextprototype;
    s_nextprototype = nullptr;
    bool from_next = table != nullptr;
    symbol *obexproto = gensym("##obexprototype##");
    if (!table && parent) {
        object *found = nullptr;
        if (object_obex_lookup(parent, obexproto, &found) == KIV_ERR_NONE)
            table = reinterpret_cast<_hashtab *>(found);
    }
    const bool made = !table && made_table;
    if (made)
        table = made_table;
    if (!table)
        return;
    void *value = nullptr;
    if (hashtab_lookup(table, gensym("collective"), &value) == KIV_ERR_NONE) {
        // The patcher holds its collective for its life.
        x->p_collective = static_cast<object *>(value);
        if (x->p_collective)
            g_kiv_hooks.xpcoll_reference(x->p_collective);
        hashtab_chuckkey(table, gensym("collective"));
    }
    long count = 0;
    symbol **keys = nullptr;
    _hashtab *inherited = nullptr;
    if (hashtab_getkeys(table, &count, &keys) == KIV_ERR_NONE) {
        for (long i = 0; i < count; i++) {
            long flags = 0;
            if (hashtab_lookupflags(table, keys[i], &value, &flags) != KIV_ERR_NONE)
                continue;
            // The interface made for this patcher brings defaults of its own.
            if (plugcontext == kPlugContextOwnInterface && keys[i] == gensym("defaults"))
                continue;
            // The store never frees what it copied: the table keeps it.
            const long keep = (flags & HASHTAB_FLAG_DATA) ? HASHTAB_FLAG_DATA
                                                          : HASHTAB_FLAG_NOFREE;
            object_obex_storeflags(x, keys[i], static_cast<object *>(value), keep);
            if (from_next && (flags & kInheritableEntry)) {
                if (!inherited)
                    inherited = hashtab_new(0);
                if (inherited)
                    hashtab_storeflags(inherited, keys[i], value, flags);
            }
        }
        sysmem_freeptr(keys);
    }
    if (from_next) {
        if (inherited) {
            hashtab_storeflags(inherited, gensym("#RP"), x, HASHTAB_FLAG_DATA);
            object_obex_store(x, obexproto, reinterpret_cast<object *>(inherited));
        }
    } else if (!made) {
        object_obex_storeflags(x, obexproto, reinterpret_cast<object *>(table),
                               HASHTAB_FLAG_NOFREE);
    }
}

// The device document being loaded when x is its top patcher: the
// device's information dictionary, else null.
_dictionary *device_loading(_jpatcher *x)
{
    _dictionary *info = fileutils_get_qkvd_info();
    return info && fileutils_is_lowload_qkvd(&x->p_ob) ? info : nullptr;
}

// Step 3.2 of creation, for a top-level patcher while the host sequencer's
// mixer engine is present. The prototype table in force (the next one, or
// a new one answered through made_table); the plug-in interface found in
// it, or one made for the patcher and stored under
// "pluginterface_to_delete" (context 2). Without an engine, or when the
// interface class is not there (a build without the host's classes), the
// patcher is made as an ordinary one: nothing is made and the context is 1.
object *find_pluginterface(_jpatcher *x, _hashtab **table_out, _hashtab **made_table,
                           atom_long *plugcontext)
{
    *table_out = nullptr;
    *made_table = nullptr;
    *plugcontext = kPlugContextNone;
    if (!gensym("##mixerengineinstance##")->thing)
        return nullptr;
    symbol *key = gensym("##pluginterface##");
    _hashtab *table = s_nextprototype;
    void *found = nullptr;
    if (table && hashtab_lookup(table, key, &found) == KIV_ERR_NONE && found) {
        *table_out = table;
        *plugcontext = object_attr_getlong(static_cast<object *>(found), gensym("plugcontext"));
        return static_cast<object *>(found);
    }
    symbol *nobox = gensym("nobox");
    symbol *classname = gensym("pluginterface");
    if (!class_getifloaded(nobox, classname))
        return nullptr;
    auto *iface = static_cast<object *>(object_new_typed(nobox, classname, 0, nullptr));
    if (!iface)
        return nullptr;
    if (!table) {
        table = hashtab_new(0);
        if (!table) {
            object_free(iface);
            return nullptr;
        }
        *made_table = table;
    }
    object_attr_setlong(iface, gensym("plugcontext"), kPlugContextOwnInterface);
    if (_dictionary *device = device_loading(x)) {
        symbol *name = nullptr;
        if (dictionary_getsym(device, gensym("name"), &name) == KIV_ERR_NONE && name)
            object_method(iface, gensym("setname"), name);
    }
    object_method(iface, gensym("setupnextobexprototype"), table);
    object_obex_store(x, gensym("pluginterface_to_delete"), iface);
    *table_out = table;
    *plugcontext = kPlugContextOwnInterface;
    // The interface normally enters itself in the table; the one made here
    // is the interface of this patcher all the same.
    if (hashtab_lookup(table, key, &found) == KIV_ERR_NONE && found)
        return static_cast<object *>(found);
    return iface;
}

void take_patcher_id(_jpatcher *x)
{
    auto &ids = patcher_ids();
    if (x->p_patcherid) {
        auto found = ids.find(x->p_patcherid);
        if (found != ids.end() && found->second == x)
            ids.erase(found);
    }
    char text[64];
    std::snprintf(text, sizeof text, "pat-%lld", static_cast<long long>(++s_patcher_counter));
    x->p_patcherid = gensym(text);
    ids[x->p_patcherid] = x;
}

// Patchers alive, for the debug object. Made and freed on the main
// thread; atomic all the same, as it costs nothing.
std::atomic<int64_t> s_patcher_instances{0};

// Of them, the patchers run by a plug-in interface of the host sequencer.
std::atomic<int64_t> s_hostsequencer_instances{0};

void count_patcher(_jpatcher *x, int delta)
{
    const int64_t n = s_patcher_instances.fetch_add(delta) + delta;
    g_kiv_hooks.kivdebug_setformat(gensym("jpatcher_instances"), "x", n);
    g_kiv_hooks.kivdebug_setformat(gensym("jpatcher_bytecount"), "x",
                                   n * static_cast<int64_t>(sizeof(_jpatcher)));
    if (x->p_hostsequencer) {
        const int64_t h = s_hostsequencer_instances.fetch_add(delta) + delta;
        g_kiv_hooks.kivdebug_setformat(gensym("jpatcher_hostsequencer_instances"), "x", h);
    }
}

_jrgba rgba(double r, double g, double b, double a)
{
    return _jrgba{r, g, b, a};
}

} // namespace

/* ------------------------------------------------------------- set-up */

extern "C" long jpatcher_is(object *x)
{
    return x && s_class && kiv::object_header_alive(x) && object_class(x) == s_class;
}

static long traverse_hook(object *p, long (*fn)(object *, void *), void *data, long *result,
                          long flags)
{
    return jpatcher_traverse_flags(p, fn, data, result, flags);
}

extern "C" long jpatcher_init(void)
{
    if (!s_class) {
        kivclass *c = class_new("jpatcher", kiv::as_method(jpatcher_new),
                                kiv::as_method(jpatcher_free), sizeof(_jpatcher), nullptr,
                                A_GIMME, 0);
        if (!c)
            return -1;
        class_obexoffset_set(c, offsetof(_jpatcher, p_obex));
        kiv_patcher::declare_unmarked_messages(c);
        kiv_patcher::begin_undocumented(c);
        class_addmethod(c, kiv::as_method(patcher_setnextloadbang), "setnextloadbang", A_CANT, 0);
        class_addmethod(c, kiv::as_method(patcher_getnextloadbang), "getnextloadbang", A_CANT, 0);
        class_addmethod(c, kiv::as_method(patcher_loadbang), "loadbang", 0);
        class_addmethod(c, kiv::as_method(patcher_closebang), "closebang", 0);
        class_addmethod(c, kiv_patcher::clean_method(), "clean", 0);
        class_addmethod(c, kiv::as_method(patcher_parentpatcher), "parentpatcher", A_CANT, 0);
        class_addmethod(c, kiv::as_method(patcher_connect), "connect", A_GIMME, 0);
        class_addmethod(c, kiv::as_method(patcher_newobject), "newobject", A_GIMMEBACK, 0);
        class_addmethod(c, kiv::as_method(patcher_newpatchline), "newpatchline", A_GIMMEBACK, 0);
        kiv_patcher::declare_accessors(c);
        kiv_patcher::declare_notifications(c);
        kiv_patcher::declare_notification_handling(c);
        jpatcher_obtrusive_declare(c);
        kiv_patcher::declare_queries(c);
        kiv_patcher::declare_drag(c);
        kiv_patcher::declare_pvar_messages(c);
        kiv_patcher::declare_class(c);
        kiv_patcher::declare_show_messages(c);
        kiv_patcher::declare_oldtext_messages(c);
        kiv_patcher::declare_workspace_messages(c);
        kiv_patcher::declare_arrange_messages(c);
        kiv_patcher::declare_window_messages(c);
        jpatcher_filewatch_declare(c);
        jpatcher_dependency_declare(c);
        jpatcher_find_declare(c);
        class_addmethod(c, kiv::as_method(patcher_setundoredopos), "setundoredopos", A_FLOAT, 0);
        kiv_patcher::declare_device_messages(c);
        kiv_patcher::declare_messages(c);
        kiv_patcher::end_undocumented(c);
        class_register(gensym("nobox"), c);
        s_class = c;
        // A host's theme colours the locked patcher's background.
        class_parameter_register_default_color(c, gensym("locked_bgcolor"), gensym("surface_bg"));
        patchertabimpl_initclass();
    }
    // A patcher is never without its editing controller, also in programs
    // that set up the patcher class alone.
    jpatchercontroller_initclass();
    crashrecovery_init();
    g_kiv_hooks.jpatcher_traverse_flags = traverse_hook;
    g_kiv_hooks.jpatcher_setobexprototype = [](void *table) {
        jpatcher_setobexprototype(static_cast<_hashtab *>(table));
    };
    g_kiv_hooks.jpatcher_get_toppatcher = jpatcher_get_toppatcher;
    jpatcher_obtrusive_install();
    g_kiv_hooks.jpatcher_outletsdisabled = jpatcher_outletsdisabled;
    g_kiv_hooks.jpatcher_saveto = [](object *p, const char *name, short path) -> long {
        return jpatcher_saveto(reinterpret_cast<_jpatcher *>(p), nullptr, name, path, 0);
    };
    // The box layer may have installed its own box makers: only the
    // kernel's defaults are replaced.
    static const auto kernel_newbox = g_kiv_hooks.jpatcher_newbox;
    static const auto kernel_boxsave = g_kiv_hooks.jbox_appendtodictionary;
    if (g_kiv_hooks.jpatcher_newbox == kernel_newbox)
        g_kiv_hooks.jpatcher_newbox = kiv_patcher::default_newbox;
    if (g_kiv_hooks.jbox_appendtodictionary == kernel_boxsave)
        g_kiv_hooks.jbox_appendtodictionary = kiv_patcher::default_box_appendtodictionary;
    return 0;
}

extern "C" void jpatcher_setobexprototype(_hashtab *table)
{
    s_nextprototype = table;
}

/* ------------------------------------------------------------ defaults */

extern "C" void jpatcher_getdefaultcolor(_jpatcher *x, symbol *attrname, _jrgba *color)
{
    long ac = 0;
    atom *av = nullptr;
    char owned = 0;
    if (!x || !color || defaults_attr_getvalueof(&x->p_ob, attrname, &ac, &av, &owned) != 0)
        return;
    if (ac >= 4)
        *color = rgba(atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                      atom_getfloat(av + 3));
    if (av && owned)
        sysmem_freeptr(av);
}

extern "C" void jpatcher_initdefaults(_jpatcher *x)
{
    if (!x)
        return;
    x->p_box = nullptr;
    x->p_loadbangpass = 0;
    x->p_nextloadbang = nullptr;
    x->p_defrect = _jrect{0, 0, 640, 480};
    x->p_title = empty();
    x->p_name = empty();
    x->p_filename = empty();
    x->p_path = 0;
    x->p_nextboxnumber = 1;
    // A colour without an object default keeps what it held; a new record
    // starts from the view layer's usual colours.
    if (x->p_locked_bgcolor.alpha == 0 && x->p_editing_bgcolor.alpha == 0) {
        x->p_locked_bgcolor = rgba(1, 1, 1, 1);
        x->p_editing_bgcolor = rgba(1, 1, 1, 1);
        x->p_locked_iocolor = rgba(0.3, 0.3, 0.3, 1);
        x->p_unlocked_iocolor = rgba(0.3, 0.3, 0.3, 1);
        x->p_default_plcolor = rgba(0, 0, 0, 1);
        x->p_default_sigplcolor = rgba(0.3, 0.3, 0.3, 1);
        x->p_default_matrixplcolor = rgba(0.3, 0.3, 0.3, 1);
    }
    jpatcher_getdefaultcolor(x, gensym("locked_bgcolor"), &x->p_locked_bgcolor);
    jpatcher_getdefaultcolor(x, gensym("editing_bgcolor"), &x->p_editing_bgcolor);
    jpatcher_getdefaultcolor(x, gensym("locked_iocolor"), &x->p_locked_iocolor);
    jpatcher_getdefaultcolor(x, gensym("unlocked_iocolor"), &x->p_unlocked_iocolor);
    jpatcher_getdefaultcolor(x, gensym("default_plcolor"), &x->p_default_plcolor);
    jpatcher_getdefaultcolor(x, gensym("default_sigplcolor"), &x->p_default_sigplcolor);
    jpatcher_getdefaultcolor(x, gensym("default_matrixplcolor"), &x->p_default_matrixplcolor);
    weakref_free(x->p_lastobject);
    x->p_lastobject = nullptr;
    x->p_hiddencreation = 0;
    x->p_windowlinecount = 0;
    x->p_pasteoffset = _jpoint{0, 0};
    x->p_locked = 1;
    x->p_noedit = 0;
    x->p_abstraction = 0;
    x->p_cansave = 1;
    x->p_bglocked = 0;
    x->p_gridsize = _jpoint{15, 15};
    x->p_inlettargetwidth = 7.0;
    x->p_inletscaleratio = 0.85;
    x->p_boxanimatetime = 200;
    x->p_presentation = 0;
    x->p_enablehscroll = 1;
    x->p_enablevscroll = 1;
    x->p_openinpresentation = 0;
    x->p_toolbarvisible = 1;
    x->p_toolbarid = empty();
    x->p_fontname = gensym(kDefaultFontName);
    x->p_fontsize = kDefaultFontSize;
    x->p_fontface = 0;
    x->p_globalpatchername = empty();
    x->p_defaultfocusbox = empty();
    x->p_editedabstraction = 0;
    x->p_gridonopen = 0;
    x->p_gridsnaponopen = 0;
    x->p_importing = 0;
    x->p_oldtext = 0;
    x->p_lineupdatedeferred = 0;
    x->p_bulkdepth = 0;
    x->p_bulkmark = 0;
    x->p_dragging = 0;
    x->p_tingelist = nullptr;
    x->p_inletinset = 6.0;
    x->p_oldtextfilename = empty();
    x->p_openrect = _jrect{0, 0, 0, 0};
    x->p_fileversion = 1;
    x->p_zoomfactor = 1.0;
    x->p_devicewidth = 0;
    x->p_deviceheight = 0;
    x->p_showrootpatcherontab = 1;
    x->p_lockededit = 0;
    x->p_statusbarvisible = 2;
    x->p_showcpuusage = 0;
    x->p_description = empty();
    x->p_digest = empty();
    x->p_tags = empty();
    x->p_ishelpfile = 0;
    x->p_newviewdisabled = 0;
    x->p_workspacedisabled = 0;
    x->p_isolateaudio = 0;
    x->p_lefttoolbarpinned = x->p_toptoolbarpinned = 0;
    x->p_righttoolbarpinned = x->p_bottomtoolbarpinned = 0;
    x->p_toolbars_unpinned_last_save = 0;
    x->p_tallnewobj = 0;
    x->p_subpatcher_template = empty();
    x->p_objectsnaponopen = 1;
    x->p_scales = _jpoint{1, 1};
    x->p_savefrozentext = 1;
    x->p_forcedirty = 0;
    x->p_imprint = 0;
    take_patcher_id(x);
    if (x->p_windowfont) {
        x->p_windowfont->name = empty();
        x->p_windowfont->number = -1;
        x->p_windowfont->size = 0;
    }
}

/* ------------------------------------------------------------ creation */

extern "C" void *jpatcher_new(symbol *, long argc, atom *argv)
{
    if (!s_class)
        return nullptr;
    auto *x = reinterpret_cast<_jpatcher *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    object *registered = object_register(gensym("nobox"), symbol_unique(), &x->p_ob);
    if (registered != &x->p_ob) {
        if (registered == nullptr)
            return nullptr; // registration freed it
        object_free(x);
        return nullptr;
    }
    // Step 2: who is being filled now, and the dictionary.
    symbol *hash_p = kiv::syms().poundP;
    symbol *hash_b = kiv::syms().poundB;
    void *saved_p = hash_p->thing;
    void *saved_b = hash_b->thing;
    object *parent = jpatcher_is(static_cast<object *>(saved_p)) ? static_cast<object *>(saved_p)
                                                                 : nullptr;
    x->p_loadingparent = parent ? weakref_new(parent) : nullptr;
    x->p_creatingbox = saved_b ? weakref_new(static_cast<object *>(saved_b)) : nullptr;
    x->p_windowfont = new (std::nothrow) jpatcher_windowfont{empty(), -1, 0};
    hash_p->thing = x;
    _dictionary *dict = nullptr;
    if (argc >= 1 && argv && argv[0].type == A_OBJ && argv[0].value.obj &&
        object_classname(argv[0].value.obj) == gensym("dictionary"))
        dict = reinterpret_cast<_dictionary *>(argv[0].value.obj);
    x->p_constructing = 1;

    // Step 3: the scheduler.
    symbol *hash_s = kiv::syms().poundS;
    object *previous_sched = nullptr;
    bool sched_set = false;
    bool began_context = false;
    object *iface = nullptr;
    _hashtab *plugtable = nullptr;
    _hashtab *made_table = nullptr;
    atom_long plugcontext = kPlugContextNone;
    if (parent) {
        object *s = scheduler_fromobject(parent);
        if (s) {
            object_obex_storeflags(x, hash_s, s, HASHTAB_FLAG_NOFREE);
            previous_sched = scheduler_set(s);
            sched_set = true;
        }
    } else {
        eventcontext *ec = eventcontext_get();
        if (!ec || ec->ec_class != kLoadingClass || device_loading(x)) {
            eventcontext_begin(kLoadingClass, kLoadingVariant, nullptr, &x->p_ob);
            began_context = true;
            x->p_outermost = 1;
        }
        iface = find_pluginterface(x, &plugtable, &made_table, &plugcontext);
        if (object *s = scheduler_new()) {
            scheduler_owner_set(s, &x->p_ob);
            object_obex_store(x, hash_s, s);
            if (iface)
                object_obex_storeflags(iface, hash_s, s, HASHTAB_FLAG_NOFREE);
            void *device = nullptr;
            if (plugtable &&
                hashtab_lookup(plugtable, gensym("##plugdevice##"), &device) == KIV_ERR_NONE &&
                device && object_classname(static_cast<object *>(device)) == gensym("quilowner"))
                scheduler_is_run_by_pluginterface(s);
            // Context 1 is the ordinary application: its clocks are served
            // by the global scheduler. A plug-in interface drives the others.
            scheduler_chaintoglobal(s, plugcontext == kPlugContextNone ? 1 : 0);
            previous_sched = scheduler_set(s);
            sched_set = true;
        }
        x->p_hostsequencer = iface && plugcontext != kPlugContextNone;
    }

    // Step 4: lists and indexes.
    x->p_boxes = linklist_new();
    x->p_lines = linklist_new();
    x->p_views = linklist_new();
    x->p_pvars = linklist_new();
    linklist_flags(x->p_boxes, LINKLIST_FLAG_NOFREE);
    linklist_flags(x->p_lines, LINKLIST_FLAG_NOFREE);
    linklist_flags(x->p_views, LINKLIST_FLAG_NOFREE);
    linklist_flags(x->p_pvars, LINKLIST_FLAG_NOFREE);
    x->p_index = kiv_patcher::index_new();
    kiv_patcher::redraw_queue_new(x);

    // Step 6: the editing controller.
    _jpatchercontroller *controller = jpatchercontroller_new(x);
    x->p_controller = controller ? &controller->c_ob : nullptr;

    // Step 7.
    x->p_classnamespace = gensym("box");
    x->p_project = nullptr;
    x->p_newviewdisabled = 0;
    jpatcher_initdefaults(x);
    jpatcher_initstyle(&x->p_ob);

    // Step 8. The table made for the interface is the patcher's alone; what
    // it held belongs to the interface (the store copied it unowned).
    apply_prototype(x, parent, made_table, plugcontext);
    if (made_table)
        hashtab_chuck(made_table);

    // Step 9: only the outermost patcher of a load keeps snapshots.
    if (x->p_outermost)
        jpatcher_init_snapshotlist(x, dict);

    // Step 10: a host-sequencer or device patcher gets its project.
    if (x->p_hostsequencer)
        object_obex_storeflags(x, gensym("##qkvd##"), nullptr, HASHTAB_FLAG_DATA);
    if (object *project = g_kiv_hooks.project_newfrompatcherdictionary(
            &x->p_ob, reinterpret_cast<object *>(dict))) {
        jpatcher_setproject(x, project);
        x->p_projectowned = 1;
    }

    // Step 11: contents.
    atom_long visible = 0;
    atom_long locked = 1;
    bool from_numbers = false;
    if (dict) {
        dictionary_getlong(dict, gensym("visible"), &visible);
        dictionary_getlong(dict, gensym("locked"), &locked);
        x->p_oldtext = 0;
        // Built from a collective: every lookup by name while the contents
        // are made asks that collective first.
        atom_long vol = 0;
        const bool from_collective = dict == jpatcher_getloadstamp() &&
                                     dictionary_getlong(dict, gensym("vol"), &vol) == 0 && vol > 0;
        eventcontext *collective_load =
            from_collective ? eventcontext_begin(EVENTCONTEXT_CLASS_COLLECTIVELOAD,
                                                 EVENTCONTEXT_VARIANT_NONE, nullptr, &x->p_ob)
                            : nullptr;
        jpatcher_fromdictionary(x, dict);
        if (collective_load)
            eventcontext_end();
        // A subpatcher typed as "p" takes its patcher's template, and passes
        // it on to the subpatchers typed inside it.
        symbol *templ = nullptr;
        if (dictionary_getsym(dict, gensym("newobj_subpatcher_template"), &templ) == 0 && templ &&
            templ->name[0]) {
            templates_applyattributes(x, templ);
            if (!x->p_subpatcher_template || !x->p_subpatcher_template->name[0])
                x->p_subpatcher_template = templ;
        }
    } else if (argc > 0 && argv && (argv[0].type == A_LONG || argv[0].type == A_FLOAT)) {
        from_numbers = true;
        double r[4] = {0, 0, 640, 480};
        for (long i = 0; i < 4 && i < argc; i++)
            r[i] = atom_getfloat(argv + i);
        x->p_defrect = _jrect{r[0], r[1], r[2], r[3]};
        if (argc > 4)
            locked = atom_getlong(argv + 4);
        if (argc > 5)
            visible = atom_getlong(argv + 5);
        x->p_importing = 1;
        x->p_oldtext = 1;
        if (!parent)
            x->p_path = path_getdefault();
    }
    const char presentation = dict ? x->p_openinpresentation : 0;

    // Step 12: an attribute definer stored by the prototype table.
    symbol *definer_key = gensym("##attributedefiner##");
    object *definer = nullptr;
    if (object_obex_lookup(x, definer_key, &definer) == KIV_ERR_NONE) {
        object_method(definer ? definer : &x->p_ob, gensym("defineattributes"), x, dict);
    }

    // Step 13: a host-sequencer patcher is named after its project; any
    // other (a device document) is handed to the project layer.
    if (x->p_outermost && x->p_project) {
        if (x->p_hostsequencer) {
            symbol *name = object_attr_getsym(x->p_project, gensym("name"));
            if (name && name != empty())
                jpatcher_filename(x, name->name, x->p_path);
            object_method(x->p_project, gensym("parentpatcher_changed"), x);
        } else {
            g_kiv_hooks.project_patcherloaded(&x->p_ob);
        }
    }

    // Step 14: the locked setter keeps the initial state 1 (each view has
    // its own).
    object_attr_setlong(&x->p_ob, gensym("locked"), locked != 0);
    object_attr_setlong(&x->p_ob, gensym("presentation"), presentation);
    if (visible && !gensym("inhibit_subpatcher_vis")->thing &&
        !(parent && g_dont_show_subpatchers)) {
        const char workspacedisabled = x->p_workspacedisabled;
        if (!x->p_outermost)
            x->p_workspacedisabled = 1;
        jpatcher_vis_imp(x, 1);
        x->p_workspacedisabled = workspacedisabled;
    }

    // Step 15: the older text keeps "#P" until its "pop".
    if (!from_numbers) {
        hash_p->thing = saved_p;
        hash_b->thing = saved_b;
        x->p_importing = 0;
        if (x->p_windowfont)
            x->p_windowfont->number = -1;
        loadbang_queueobject(&x->p_ob);
        g_kiv_newest = &x->p_ob;
    }

    // Step 16: the patcher hears its own notifications too.
    jpatcher_attach_defaults(x);
    object_attach_byptr(&x->p_ob, &x->p_ob);
    if (sched_set)
        scheduler_set(previous_sched);
    if (began_context)
        eventcontext_end();
    x->p_constructing = 0;
    count_patcher(x, 1);

    // Step 17: a patcher reopened from the saved workspace.
    object *restore_key = nullptr;
    if (object_obex_lookup(x, gensym("kivworkspace_restore_key"), &restore_key) == KIV_ERR_NONE)
        jpatcher_kivworkspace_restorepatcher(x, restore_key);
    return x;
}

/* ------------------------------------------------------------- freeing */

extern "C" void jpatcher_free(_jpatcher *x)
{
    jpatcher_gridflag_forget(x);
    jpatcher_kivworkspace_removeclient(x);
    jpatcher_freebang(x);
    loadbang_deleteobject(&x->p_ob);
    x->p_beingfreed = 1;
    jpatcher_clearall_obtrusiveerrors(&x->p_ob);
    jpatcher_droptinges(x);
    kiv_patcher::redraw_queue_free(x);
    if (object *owner = alive_or_null(x->p_owner))
        if (zgetfn(owner, gensym("pclose")))
            object_method(owner, gensym("pclose"), x);

    jpatcher_freetabrecord(x);
    {
        atom msg;
        atom_setsym(&msg, gensym("free"));
        jpatcher_dopatchernotify(x, gensym("patchernotify"), 1, &msg);
    }
    if (x->p_filewatcher) {
        object_free(x->p_filewatcher);
        x->p_filewatcher = nullptr;
    }
    jpatcher_detach_defaults(x);

    if (x->p_views) {
        linklist_chuck(x->p_views);
        x->p_views = nullptr;
    }
    x->p_freeinglists = 1;
    if (x->p_lines) {
        kiv_patcher::free_listed(x->p_index, x->p_lines, false);
        linklist_chuck(x->p_lines);
        x->p_lines = nullptr;
    }
    // Boxes freed next must not find the freed cords through the indexes.
    kiv_patcher::index_clear_lines(x->p_index);
    if (x->p_boxes) {
        kiv_patcher::free_listed(x->p_index, x->p_boxes, true);
        linklist_chuck(x->p_boxes);
        x->p_boxes = nullptr;
    }
    kiv_patcher::index_free(x->p_index);
    x->p_index = nullptr;
    if (x->p_pvars) {
        linklist_chuck(x->p_pvars);
        x->p_pvars = nullptr;
    }
    x->p_freeinglists = 0;

    if (x->p_controller) {
        object_free(x->p_controller);
        x->p_controller = nullptr;
    }
    jpatcher_setdspchain(x, nullptr); // the chain hears "derefpatcher"

    symbol *hash_p = kiv::syms().poundP;
    if (hash_p->thing == x)
        hash_p->thing = nullptr;
    delete x->p_windowfont;
    x->p_windowfont = nullptr;
    if (x->p_patcherid) {
        auto &ids = patcher_ids();
        auto found = ids.find(x->p_patcherid);
        if (found != ids.end() && found->second == x)
            ids.erase(found);
    }
    jpatcher_endlognewobjects(x);
    jpatcher_freetablist(x);
    if (x->p_pendingviewmessages) {
        object_free(x->p_pendingviewmessages);
        x->p_pendingviewmessages = nullptr;
    }
    kiv_patcher::document_free(x);
    jpatcher_setproject(x, nullptr);
    jpatcher_free_snapshotlist(x);
    jpatcher_devices_free(x);
    if (object *coll = x->p_collective) {
        x->p_collective = nullptr;
        g_kiv_hooks.xpcoll_dereference(coll);
    }
    // The plug-in interface made for the patcher, after everything that
    // could still reach it through the patcher.
    object *iface = nullptr;
    symbol *iface_key = gensym("pluginterface_to_delete");
    if (object_obex_lookup(x, iface_key, &iface) == KIV_ERR_NONE) {
        object_obex_chuck(x, iface_key);
        object_obex_chuck(x, gensym("##pluginterface##"));
        if (iface)
            object_free(iface);
    }
    if (x->p_boxlisteners) {
        linklist_chuck(x->p_boxlisteners);
        x->p_boxlisteners = nullptr;
    }
    count_patcher(x, -1);
    for (weakref **ref : {&x->p_loadingparent, &x->p_creatingbox, &x->p_lastobject,
                          &x->p_lastline, &x->p_owner, &x->p_saver, &x->p_associatedowner}) {
        weakref_free(*ref);
        *ref = nullptr;
    }
}

/* ------------------------------------------------------- new patchers */

extern "C" _jpatcher *jpatcher_newdefault(void)
{
    // No default template is ever loaded (the templates service makes
    // none), so a new patcher is always a plain one.
    auto *x = static_cast<_jpatcher *>(
        object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    if (!x)
        return nullptr;
    x->p_name = jwind_nextuntitled();
    object_attr_setlong(&x->p_ob, gensym("locked"), 0);
    object_method(x, gensym("vis"));
    // The patcher keeps no lock of its own (its views copy a locked state
    // when made): a new patcher is for editing, so its views are unlocked.
    for (object *v = jpatcher_get_firstview(&x->p_ob); v; v = patcherview_get_nextview(v))
        object_attr_setlong(v, gensym("locked"), 0);
    jpatcher_loadbang(x);
    return x;
}

/* ------------------------------------------------------- snapshot list */

namespace {

symbol *snapshotlist_key()
{
    return gensym("jpatcher_snaphotlist");
}

} // namespace

extern "C" void jpatcher_init_snapshotlist(_jpatcher *x, _dictionary *dict)
{
    if (!x || jpatcher_get_snapshotlist(x))
        return;
    object *list = g_kiv_hooks.snapshotlist_new(&x->p_ob, reinterpret_cast<object *>(dict));
    if (!list)
        return;
    object_obex_store(x, snapshotlist_key(), list);
    // Only a patcher with a list answers the list's messages: methods of an
    // object's own make every message to every patcher look for them first.
    kiv_patcher::add_snapshot_messages(x);
}

extern "C" void jpatcher_free_snapshotlist(_jpatcher *x)
{
    object *list = jpatcher_get_snapshotlist(x);
    if (!list)
        return;
    object_obex_chuck(x, snapshotlist_key());
    object_free(list);
}

extern "C" object *jpatcher_get_snapshotlist(_jpatcher *x)
{
    object *list = nullptr;
    if (!x || object_obex_lookup(x, snapshotlist_key(), &list) != KIV_ERR_NONE)
        return nullptr;
    return list;
}

/* ------------------------------------------------------ undo serials */

extern "C" uintptr_t jpatcher_gettopserial(_jpatcher *x)
{
    return static_cast<uintptr_t>(jpatchercontroller_topserialnumber(jpatcher_getcontroller(x)));
}

/* ------------------------------------------------------ tree questions */

extern "C" object *jpatcher_getbypatcherid(symbol *id)
{
    auto &ids = patcher_ids();
    auto found = ids.find(id);
    return found == ids.end() ? nullptr : &found->second->p_ob;
}

extern "C" object *jpatcher_get_loadingparent(_jpatcher *x)
{
    return x ? alive_or_null(x->p_loadingparent) : nullptr;
}

extern "C" object *jpatcher_get_owner(_jpatcher *x)
{
    return x ? alive_or_null(x->p_owner) : nullptr;
}

extern "C" void jpatcher_set_owner(_jpatcher *x, object *owner)
{
    if (x)
        set_ref(&x->p_owner, owner);
}

extern "C" void jpatcher_set_box(_jpatcher *x, _jbox *box)
{
    if (x)
        x->p_box = box;
}

extern "C" object *jpatcher_get_parentpatcher(object *p)
{
    _jpatcher *x = as_patcher(p);
    return x ? jpatcher_getparentpatcher(x) : nullptr;
}

extern "C" object *jpatcher_getparentpatcher(_jpatcher *x)
{
    if (!x)
        return nullptr;
    if (x->p_box && x->p_box->b_patcher)
        return x->p_box->b_patcher;
    if (object *owner = alive_or_null(x->p_owner)) {
        object *found = nullptr;
        if (zgetfn(owner, gensym("parentpatcher")))
            object_method(owner, gensym("parentpatcher"), &found);
        return found;
    }
    return alive_or_null(x->p_loadingparent);
}

extern "C" void jpatcher_setproject(_jpatcher *x, object *project)
{
    if (!x || project == x->p_project)
        return;
    if (x->p_project) {
        // A project the patcher made for itself goes with it; one set from
        // outside belongs to whoever set it.
        object_detach_byptr(&x->p_ob, x->p_project);
        if (x->p_projectowned)
            object_free(x->p_project);
    }
    x->p_project = project;
    x->p_projectowned = 0;
    if (project)
        object_attach_byptr_register(&x->p_ob, project, gensym("nobox"));
}

extern "C" void jpatcher_parentpatcher_changed(_jpatcher *x, object *o)
{
    if (!x)
        return;
    // The volume the patcher's files are found in: its collective's, else
    // its own folder.
    const short vol = x->p_collective ? g_kiv_hooks.xpcoll_getvol(x->p_collective) : x->p_path;
    object_obex_storelong(&x->p_ob, gensym("vol"), vol);
    if (o)
        object_method(o, gensym("parentpatcher_changed"), x);
}

namespace {

kiv_patcher::UnfreezeDevice s_unfreezedevice = nullptr;

} // namespace

void kiv_patcher::set_unfreezedevice(UnfreezeDevice fn)
{
    s_unfreezedevice = fn;
}

extern "C" long xpcoll_unfreezedevice(object *collective, object *patcher, object *project)
{
    return s_unfreezedevice ? s_unfreezedevice(collective, patcher, project) : -1;
}

extern "C" void jpatcher_unfreeze(_jpatcher *x)
{
    if (!x || !x->p_collective)
        return;
    auto *top = as_patcher(jpatcher_get_toppatcher(&x->p_ob));
    object *project = top ? top->p_project : nullptr;
    if (!project)
        return;
    eventcontext_begin(0, 0, nullptr, project);
    xpcoll_unfreezedevice(x->p_collective, &x->p_ob, project);
    eventcontext_end();
    jpatcher_parentpatcher_changed(x, project);
}

extern "C" object *jpatcher_get_toppatcher(object *p)
{
    if (!as_patcher(p))
        return nullptr;
    // A cycle can only come from a broken owner; the depth bound stops it.
    constexpr int kMaxDepth = 4096;
    for (int depth = 0; depth < kMaxDepth; depth++) {
        object *up = jpatcher_get_parentpatcher(p);
        if (!up || !as_patcher(up))
            return p;
        p = up;
    }
    return p;
}

extern "C" char *jpatcher_outletsdisabled(object *top)
{
    _jpatcher *x = as_patcher(top);
    if (!x || jpatcher_get_parentpatcher(top))
        return nullptr;
    return &x->p_outletsdisabled;
}

/* --------------------------------------------------- legacy box colours */

namespace {

// Sixteen fixed colours of the older text, red green blue out of 255.
constexpr unsigned char kBoxColors[16][3] = {
    {255, 255, 255}, {204, 156, 97},  {255, 189, 156}, {204, 140, 140},
    {255, 156, 156}, {255, 227, 23},  {40, 204, 140},  {74, 156, 97},
    {97, 156, 156},  {156, 179, 255}, {194, 181, 207}, {153, 153, 255},
    {102, 102, 204}, {153, 102, 153}, {255, 92, 174},  {255, 138, 215},
};

uint16_t to16(double c)
{
    return static_cast<uint16_t>(static_cast<long>(c * 65535.0 + 0.5));
}

} // namespace

extern "C" void set_jrgba_from_boxcolor_index(long number, _jrgba *color)
{
    if (!color)
        return;
    const long i = (number >= 1 && number <= 16) ? number - 1 : 0;
    color->red = kBoxColors[i][0] / 255.0;
    color->green = kBoxColors[i][1] / 255.0;
    color->blue = kBoxColors[i][2] / 255.0;
    color->alpha = 1.0;
}

extern "C" long get_boxcolor_index_from_jrgba(const _jrgba *color)
{
    if (!color)
        return -1;
    const uint16_t r = to16(color->red), g = to16(color->green), b = to16(color->blue);
    for (long i = 0; i < 16; i++) {
        if (to16(kBoxColors[i][0] / 255.0) == r && to16(kBoxColors[i][1] / 255.0) == g &&
            to16(kBoxColors[i][2] / 255.0) == b)
            return i;
    }
    return -1;
}

extern "C" void set_jrgba_from_palette_index(long index, _jrgba *color)
{
    if (!color)
        return;
    // Outside the table there is no colour to read: white, as for a box
    // colour number out of range.
    long rgb[3] = {65535, 65535, 65535};
    if (index >= 0 && index < PALETTE_COUNT)
        palette_getcolor(nullptr, index, rgb);
    color->red = rgb[0] / 65535.0;
    color->green = rgb[1] / 65535.0;
    color->blue = rgb[2] / 65535.0;
    color->alpha = 1.0;
}

/* ------------------------------------------------------------ file type */

extern "C" uint32_t jpatcher_filetype(_jpatcher *x)
{
    if (!x)
        return 0;
    if (x->p_snippetinfo)
        return 0x6B536E70; // 'kSnp'
    symbol *ns = x->p_classnamespace ? x->p_classnamespace : gensym("box");
    if (ns == gensym("box"))
        return 0x4A534F4E; // 'JSON'
    // Positions past the end of a short namespace count as blanks.
    const char *name = ns->name;
    const size_t len = std::strlen(name);
    auto at = [&](size_t i) -> unsigned char {
        const unsigned char c = i < len ? static_cast<unsigned char>(name[i]) : ' ';
        return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    };
    return (uint32_t(at(4)) << 24) | (uint32_t(at(0)) << 16) | (uint32_t(at(1)) << 8) |
           uint32_t(at(2));
}

extern "C" symbol *jpatcher_getfiletype(_jpatcher *x)
{
    const uint32_t t = jpatcher_filetype(x);
    if (!t)
        return empty();
    const char text[5] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t), 0};
    return gensym(text);
}
