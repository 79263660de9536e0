// Defaults of the hook table: each does the least its caller needs until the
// owning subsystem installs its own.
#include "kernel/hooks.h"
#include "kernel/legacy.h"
#include "kernel/msgdebug.h"
#include "kernel/post.h"
#include "kernel/sched.h"
#include "kernel/schedule.h"
#include "kernel/symbol.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

// Builds the table of do-little functions that g_kiv_hooks starts with and returns to on reset.
// Most entries are lambdas without captures, which convert to the plain C function pointers of
// kiv_hooks and answer "nothing found", "cancelled" or a failure code. Defaults that log a line
// call outputdebugstring through the live table, so they follow an installed logger. The settings
// hooks share one KeptSettings record, reached through kept(). That record and the default
// overdrive byte lie outside the table, so resetting the table leaves their values as they were.
const char *const kKindNames[] = {"", "error: ", "warning: ", "bug: "};

void default_poststring(object *, long kind, long, const char *text)
{
    // The range test guards the array index: kind 2 with "low memory" prints "warning: low
    // memory", while a kind such as 7 or -1 prints the bare text instead of reading outside the
    // four names.
    const char *prefix = (kind >= 0 && kind <= 3) ? kKindNames[kind] : "";
    // The text is an argument, not the format, so a percent sign in it prints as it stands. This
    // sink ends the row itself, and null text gives a row with only its prefix.
    std::fprintf(stderr, "%s%s\n", prefix, text ? text : "");
}

void default_outputdebugstring(const char *text)
{
    // Adds no line feed: ouchstring and alert_show append their own before calling, and a second
    // one here would leave blank lines between messages. Null is replaced because fputs requires a
    // string.
    std::fputs(text ? text : "", stderr);
}

// Shared by the hooks that take no arguments and answer a long where 0 means "no" or "off".
// Function pointer types must match exactly, so a hook with any other signature needs its own
// function.
long default_zero() { return 0; }
void default_nothing() {}

void default_error_dispatch(object *, const char *) {}
object *default_jbox_get_patcher(object *) { return nullptr; }
void default_error_obtrusive(object *, object *, const char *) {}
// Static storage lets the constexpr table below hold this byte's address. It is not const because
// kiv_overdrive writes through that pointer.
unsigned char s_overdrive_default = 0;
void default_kivdebug_setformat(symbol *, const char *, ...) {}

// What the preference hooks keep until the owners of those settings
// install their own calls.
struct KeptSettings {
    long nativetext = 0;
    double maxsubpixel = 0.0;
    double refreshrate = 0.0;
    long sysqelemthrottle = 0;
    // Slot 0 holds the folder for projects and slot 1 the one for device projects. Null means
    // never set, which the getter turns into the empty symbol.
    symbol *projectfolder[2] = {nullptr, nullptr};
    symbol *urlproxy = nullptr;
    long crashrecoveryoff = 0;
    symbol *deftemplate = nullptr;
    long droponquit = 0;
};

// Hands out a reference, so setters change the one shared record in place. Nothing here locks it,
// and kiv_hooks_reset does not touch it: a test that changes a setting must put it back through
// the setter, or the next case sees the changed value.
KeptSettings &kept()
{
    static KeptSettings k;
    return k;
}

// Designated, in the struct's order and sections: a new entry goes at the end
// of its section in both.
constexpr kiv_hooks kDefaults = {
    // Object kernel
    .schedule_delay = schedule_fdelay_record,
    .systimer_setrealtime = systimer_setrealtime_host,
    .msg_debug_intraceloop = msg_debug_intraceloop,
    // Files, paths and preferences
    .class_load_external = [](symbol *) -> long { return -1; },
    .external_stripsuffix = [](char *, long) {},
    .locatefile_extended = [](char *, short *, uint32_t *, const uint32_t *, short) -> short {
        // Non-zero means not found. The name and both outputs are left untouched, so a caller must
        // test the answer before reading them.
        return 1;
    },
    .nameinpath = [](const char *, short *) -> short { return -1; },
    .single_check = default_zero,
    .pref_resolvealiases = []() -> long { return 1; },
    .pref_localtempfolder = []() -> long { return 1; },
    .path_toabsolutesystempath = [](short, const char *, char *dst) -> long {
        // Leaves an empty string, so a caller that overlooks the -1 reads no uninitialised bytes.
        // A null dst is accepted.
        if (dst)
            dst[0] = '\0';
        return -1;
    },
    .fileformat_filetype_foldertest = [](const char *, short, uint32_t *, const uint32_t *, short,
                                         long, long) -> long { return 0; },
    .fileformat_suffixtotype = [](symbol *) -> uint32_t { return 0; },
    .filekind_ispackagesuffix = [](symbol *) -> long { return 0; },
    .gensym_tr = [](const char *text) { return gensym(text ? text : ""); },
    .path_getdefault = []() -> short { return 0; },
    .kivversion = []() -> short { return 0; },
    .fileload_unique = [](const char *, short, uint32_t, long) -> object * { return nullptr; },
    .packages_getserverpackages = []() -> object * { return nullptr; },
    .dialog_setkey = [](uint32_t) {},
    .open_dialog = [](char *, short *, uint32_t *, const uint32_t *, short) -> short { return 1; },
    .recent_add = [](const char *, short, uint32_t, long) {},
    .primload_type = [](const char *, short, uint32_t) -> object * { return nullptr; },
    .external_load = [](const char *, short, symbol *) -> long { return -1; },
    .nametab_objectname = [](const char *, symbol **) -> long { return 0; },
    .fileload = [](const char *, short) -> object * { return nullptr; },
    .saveasdialog_extended = [](char *, short *, uint32_t *, const uint32_t *, short) -> short {
        // Any non-zero answer counts as cancelled; name, path and type keep what the caller put in
        // them.
        return -1;
    },
    .sysfile_write = [](void *, int64_t *, const void *) -> long { return -1; },
    .defaults_register = [](kivclass *, object *) {},
    .preferences_path = [](const char *, long, short *) -> short { return 1; },
    .path_sysnameinpath = [](const char *, short *) -> long { return -1; },
    .path_readtextfile = [](const char *, short, char **) -> long { return 3; },
    // Application shell
    .object_poststring = default_poststring,
    .outputdebugstring = default_outputdebugstring,
    .console_mirror = default_zero,
    .startupwindow_flag = default_zero,
    .jkivwindow_show = default_nothing,
    .object_consolepurge = [](object *) {},
    .kivapplication_triggerscheddequeue = default_nothing,
    .kivapplication_triggerschedpoll = default_nothing,
    .kivapplication_triggersysqelemdequeue = default_nothing,
    .overdrive = &s_overdrive_default,
    .CmdPeriodDown = default_zero,
    .sched_nocmdperiodstop = default_zero,
    .ouchstring = [](const char *text) {
        // The joined string is a temporary that lives only until this statement ends, so an
        // installed outputdebugstring must copy the text if it keeps it. The hook is called
        // without a null test and must therefore stay set.
        g_kiv_hooks.outputdebugstring((std::string(text ? text : "") + "\n").c_str());
    },
    .flushrate = []() { return 33.333333; },
    .app_bundleidentifier = []() -> const char * { return nullptr; },
    .readerror = [](const char *name) { error("%s: read failed", name ? name : ""); },
    .kivdebug_setformat = default_kivdebug_setformat,
    .kivapplication_run = default_nothing,
    .kivapplication_quit = default_nothing,
    .kivapplication_quitting = default_zero,
    .showdebugger = [](long, long) {},
    .object_reveal = [](object *, long) {},
    .kiv_lockoverdrive = [](long) {},
    .kiv_unlockoverdrive = [](long) {},
    .traceenable_setcheck = [](long) {},
    .noloadbangdisable_get = default_zero,
    .modifiers_commandshift = default_zero,
    .sysabout_post = [](const char *) {},
    .jmenu_clearenums = [](object *, symbol *, long) {},
    .jmenu_addenum = [](object *, symbol *, const char *) -> long { return 0; },
    .jmenu_enumerate_path = [](object *, symbol *, short, long,
                               long (*)(uint32_t, const char *, short), long, struct _hashtab *,
                               const char *) {},
    .jmenu_enumerate_getfile = [](struct _hashtab *, long, uint32_t *, symbol **, short *,
                                  atom_long *) -> long { return -1; },
    .jmenu_enumerate_getfilebyname = [](struct _hashtab *, symbol *, uint32_t *, short *,
                                        atom_long *) -> long { return -1; },
    .jcommand_getmessage = [](object *) -> symbol * { return nullptr; },
    .importfontscale = []() -> double { return 1.0; },
    .kiv_overdrive = [](long on) {
        // A null flag pointer drops the request. Comparing with 0 before narrowing matters: 256
        // cast straight to a byte would become 0, but here it stores 1. The store is atomic
        // because other threads read the byte; being relaxed, it orders no other memory, so no
        // other data may be published by way of this flag.
        if (g_kiv_hooks.overdrive)
            std::atomic_ref<unsigned char>(*g_kiv_hooks.overdrive)
                .store(static_cast<unsigned char>(on != 0), std::memory_order_relaxed);
    },
    .sysqelem_setthrottle = [](long value) -> long {
        // Read before the store below, since the caller is owed the previous value.
        const long old = kept().sysqelemthrottle;
        // -1 only asks, so it can never be stored as a throttle. Starting from 0, a call with 5
        // answers 0 and keeps 5; a following call with -1 answers 5 and leaves it.
        if (value != -1)
            kept().sysqelemthrottle = value;
        return old;
    },
    .crashrecovery_setdisabled = [](long disabled) { kept().crashrecoveryoff = disabled; },
    .crashrecovery_getdisabled = []() -> long { return kept().crashrecoveryoff; },
    .alert_show = [](object *, const char *text, const char *explanation, const char *,
                     const char *, const char *) -> long {
        std::string line = text ? text : "";
        // A null or empty explanation adds nothing, which avoids a trailing space. "Save failed"
        // with "Disk full" becomes "Save failed Disk full".
        if (explanation && *explanation)
            line += std::string(" ") + explanation;
        g_kiv_hooks.outputdebugstring((line + "\n").c_str());
        // 0 is the answer for a dismissed alert, so callers must cope with no button having been
        // chosen.
        return 0;
    },
    .quittask_install = [](method, void *) -> void * { return nullptr; },
    // Patcher document
    .jbox_get_patcher = default_jbox_get_patcher,
    .jpatcher_error_obtrusive = default_error_obtrusive,
    .jpatcher_get_toppatcher = [](object *) -> object * { return nullptr; },
    .jpatcher_outletsdisabled = [](object *) -> char * { return nullptr; },
    .jpatcher_error_obtrusive_owner = [](object *, object *x, const char *message, object *, void *,
                                         const char *, const char *, long) {
        // The "%s" keeps percent signs in the message from being taken as conversions. Only x and
        // the message are used: owner gets no "errordismissed" from this default.
        object_error(x, "%s", message ? message : "");
    },
    .jpatcher_traverse_flags = [](object *patcher, long (*fn)(object *, void *), void *data,
                                  long *result, long) -> long {
        // A null patcher or function counts as an answer of 0. The flags are ignored, as a single
        // visit has no order to choose.
        const long r = (patcher && fn) ? fn(patcher, data) : 0;
        if (result)
            *result = r;
        // The callback's answer travels only through *result: if fn answers 5, *result becomes 5
        // and this still returns 0.
        return 0;
    },
    .jpatcher_setobexprototype = [](void *) {},
    .jbox_get_varname = [](object *) -> symbol * { return nullptr; },
    .templates_getdefault = [](symbol *) -> symbol * {
        // One name serves every kind, so a default set for one kind is answered for all of them.
        // Setting null brings back the empty symbol.
        return kept().deftemplate ? kept().deftemplate : gensym("");
    },
    .templates_setdefault = [](symbol *, symbol *name) { kept().deftemplate = name; },
    .templates_getlist = [](long *count, symbol ***names) {
        // Both outputs are cleared when given, so a caller looping over the count does nothing and
        // holds no stale array pointer.
        if (count)
            *count = 0;
        if (names)
            *names = nullptr;
    },
    .jpatcher_newbox = [](object *, symbol *, symbol *, object *) -> object * { return nullptr; },
    .jbox_appendtodictionary = [](object *, object *) -> long { return -1; },
    .jpatcher_snapshot_initial_restore = [](object *) -> long { return 0; },
    .jpatcher_saveto = [](object *, const char *, short) -> long { return -1; },
    .project_newfrompatcherdictionary = [](object *, object *) -> object * { return nullptr; },
    .project_patcherloaded = [](object *) {},
    // Boxes, cords and styles
    .jbox_get_object = [](object *box) { return box; },
    .object_attr_style_process = [](object *, object *) {},
    .jbox_sort_outlet = [](object *, void *) -> long { return -1; },
    .jpatchline_updateionums = [](object *) {},
    .jpatchline_updateconnection = [](object *, long) {},
    .jpatchline_notifychanged = [](object *) {},
    // Built-in objects
    .error_dispatch = default_error_dispatch,
    .tabfromhandle = [](char **, long) -> void * { return nullptr; },
    .opened_load = [](const char *, short, uint32_t) {},
    .c_qnew = [] { c_new(gensym("#N"), nullptr, sizeof(object), 0, 0); },
    .dictobj_initclass = [] {},
    // Graphics
    .sketch_init = default_nothing,
    .jgraphics_setnativetext = [](long on) { kept().nativetext = on; },
    .jgraphics_getnativetext = []() -> long { return kept().nativetext; },
    .jgraphics_setmaxsubpixelheight = [](double h) { kept().maxsubpixel = h; },
    .jgraphics_getmaxsubpixelheight = []() -> double { return kept().maxsubpixel; },
    .jgraphics_setrefreshrate = [](double ms) { kept().refreshrate = ms; },
    .jgraphics_image_surface_create_referenced = [](const char *, short) -> void * {
        return nullptr;
    },
    // Patcher view
    .wiretap_redraw = default_nothing,
    // Windows, toolbars and dialogs
    .jdialog_getfile = [](char *, short *, uint32_t *, const uint32_t *, short, short, const char *,
                          const char *) -> short { return 1; },
    .jdialog_savefile = [](char *, short *, uint32_t *, const uint32_t *, short, short,
                           const char *, const char *, const char *, long) -> short { return 1; },
    .jdialog_choosefolder = [](short *, short) -> short { return 1; },
    .jdialog_showtext = [](const char *, const char *, void *, char **) -> long { return 0; },
    // Controls and editors
    .jed_binbuf = [](void *) {},
    // Without a text editor a file that is no patcher would open nothing
    // and say nothing.
    .jed_openfile = [](const char *name, short) -> long {
        error("%s: not opened: there is no text editor to open it in", name ? name : "");
        return -1;
    },
    // Parameters, snapshots and timing
    .class_parameter_init = [](kivclass *) {},
    .object_parameter_alloc = [](object *) -> long { return 0; },
    .external_gettime = []() -> double { return 0; },
    .snapshotlist_new = [](object *, object *) -> object * { return nullptr; },
    // MIDI and audio
    .sysmidi_usingdriver = default_zero,
    .sysmidi_haspacket = default_zero,
    .sysmidi_rcvpacket = [](void **, unsigned char **, double *, long *) -> long { return 1; },
    .sysmidi_init = default_nothing,
    .sysmidi_stop = default_nothing,
    .midiin_sendinput = [](long, object *, void *, unsigned char *, long) {},
    .stdin_sendinput = [](object *, void *, unsigned char *, long) {},
    // File browser and content database
    .kivdb_setdroponquit = [](long drop) { kept().droponquit = drop; },
    .kivdb_config = default_nothing,
    // Documentation and lessons
    .object_refpage_get_class_info_fromclassname = [](symbol *) -> void * { return nullptr; },
    .lesson_open = [](const char *, short, long) {},
    .lessonbrowser_harvestlessons = default_nothing,
    // Projects and collectives
    .project_init = default_nothing,
    .project_shutdown = default_nothing,
    .xpcoll_gettype = [](const char *, short, const uint32_t *, short, uint32_t *) -> long {
        // Same answer as for an unknown volume; *type is not written.
        return -1;
    },
    .xpcoll_openfile = [](const char *, short, void **, short) -> long { return -1; },
    .xpcoll_sourcetype = [](short) -> long { return 0; },
    .xpcoll_filesearch = [](const char *, short, short *, uint32_t *, const uint32_t *, short,
                            short *) -> short { return -1; },
    .xpcoll_extload = [](const char *, symbol *, short) -> short { return -1; },
    .xpcoll_open = [](const char *, short, uint32_t, long, long, atom *) -> object * {
        return nullptr;
    },
    .xpcoll_opensysfile = [](const char *, uint32_t, void *) -> object * { return nullptr; },
    .xpcoll_reference = [](object *) {},
    .xpcoll_dereference = [](object *) {},
    .xpcoll_getvol = [](object *) -> short { return 0; },
    .project_load = [](const char *, short) {},
    .project_unpack = [](const char *, short) {},
    .xpcoll_load = [](object *, long, void *) {},
    .project_getdefaultpotentialvol = [](long) -> short { return 0; },
    .project_setdefaultfolder = [](long device, const char *folder) {
        // Any non-zero device maps to slot 1, so a value such as 7 cannot index past the two
        // slots. A null folder is kept as the empty symbol.
        kept().projectfolder[device ? 1 : 0] = gensym(folder ? folder : "");
    },
    .project_getdefaultfolder = [](long device) -> symbol * {
        // Must map device to a slot exactly as the setter does, or a folder would be read back
        // from the wrong slot.
        symbol *s = kept().projectfolder[device ? 1 : 0];
        return s ? s : gensym("");
    },
    // Web views and remote objects
    .kivserver_getremoteurl = []() -> symbol * { return nullptr; },
    .remote_object_get = [](const char *, symbol *) -> object * { return nullptr; },
    .remote_object_method_typed = [](object *, symbol *, long, atom *, atom *) -> long {
        return -1;
    },
    .remote_request_is_trusted = []() -> long { return 0; },
    .kivurlproxy_get = []() -> symbol * {
        // A proxy never set, or set to null, is answered as the empty symbol, so this default does
        // not pass the stored null on.
        return kept().urlproxy ? kept().urlproxy : gensym("");
    },
    .kivurlproxy_set = [](symbol *proxy) { kept().urlproxy = proxy; },
    .kivserver_new = []() -> object * { return nullptr; },
    .kivserver_start = [](object *, long, atom *) -> long { return -1; },
    .kivserver_free = [](object *) {},
};

} // namespace

extern "C" {

// The initialiser is a constant expression, so the table is filled before any dynamic initialiser
// runs, and static constructors elsewhere can already call or replace hooks.
kiv_hooks g_kiv_hooks = kDefaults;

void kiv_hooks_reset(void)
{
    // A plain copy of the whole struct, not an atomic one: a thread reading hooks meanwhile could
    // see a mix of old and new entries. It also points overdrive back at the default byte, which
    // keeps whatever was last stored in it.
    g_kiv_hooks = kDefaults;
}

}
