// The start-up and shutdown tables and their runner. This file names every
// step; the steps' own work lives with their subsystems.
#include "app/startup.h"

#include "box/prototype.h"
#include "browser/db/db.h"
#include "browser/db/kivdb.h"
#include "browser/db/sqlite.h"
#include "browser/collections/snippet.h"
#include "controls/swatches.h"
#include "docs/reference/refpage.h"
#include "box/style.h"
#include "controls/fontpanel.h"

#include "app/console.h"
#include "app/headless.h"
#include "app/interface.h"
#include "app/kivapi_bind.h"
#include "app/kivobj.h"
#include "app/quit.h"
#include "app/x11keys.h"
#include "data/charset.h"
#include "data/crypto.h"
#include "data/fontinfo.h"
#include "data/globalsymbol.h"
#include "data/jsonreader.h"
#include "data/jsonwriter.h"
#include "data/userhistory.h"
#include "files/defaults.h"
#include "files/fileops.h"
#include "files/filepreferences.h"
#include "files/filetype.h"
#include "files/fileutils.h"
#include "files/fontmap.h"
#include "files/obfile.h"
#include "files/loader.h"
#include "files/packages_install.h"
#include "files/path.h"
#include "files/preferences.h"
#include "files/prefkeys.h"
#include "files/recent.h"
#include "files/remotepathsync.h"
#include "files/searchpath.h"
#include "files/startupfolders.h"
#include "files/sysfile.h"
#include "files/translation.h"
#include "files/loadbang.h"
#include "graphics/bitwrap.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/onecopy.h"
#include "kernel/post.h"
#include "kernel/proxy.h"
#include "project/xpcoll_open.h"
#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "kernel/startup.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"
#include "kernel/systhread.h"
#include "kernel/through.h"
#include "kernel/utils.h"
#include "midi/alsamidi.h"
#include "midi/midiobjects.h"
#include "midi/sysmidi.h"
#include "window/clue.h"
#include "objects/expr.h"
#include "patcher/crashrecovery.h"
#include "patcher/jpatcher_document.h"
#include "window/jwind.h"
#include "objects/lists.h"
#include "objects/keys.h"
#include "objects/kivpcre.h"
#include "objects/menubarobj.h"
#include "objects/numbers.h"
#include "objects/operators.h"
#include "objects/pvar.h"
#include "objects/routing.h"
#include "objects/sendreceive.h"
#include "objects/system.h"
#include "objects/thispatcher.h"
#include "objects/uibox.h"
#include "params/itm.h"
#include "params/param_object.h"
#include "web/namedpipeconnection.h"
#include "web/tcpconnection.h"
#include "window/windowlist.h"

#include <dlfcn.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

extern "C" {
kiv_steptrace_fn g_kiv_steptrace = nullptr;
char *g_kivapp_commandline = nullptr;
short g_kiv_resfile = 0;
}

namespace {

// The key-modifier bits of the safe-mode test, as the key state reports
// them: Shift 0x200, Option 0x800, Control 0x1000.
constexpr long kSafeModeMask = 0x1a00;

long s_plug_audio = 0;
long s_plug_midi = 0;
void *s_plug_extra = nullptr;

// The audio library, kept from ad_load until shutdown.
void *s_audiolib = nullptr;

bool s_windowed = false;

// A row for a function that answers nothing.
template <auto F>
long call()
{
    F();
    return 0;
}

// A row for a function whose answer is its own error report: start-up goes
// on whatever it answers.
template <auto F>
long callignoring()
{
    (void)F();
    return 0;
}

long step_dbinit()
{
    sqlite_initclass();
    db_init();
    g_kiv_hooks.kivdb_config = kivdb_config;
    g_kiv_hooks.kivdb_setdroponquit = kivdb_setdroponquit;
    return 0;
}

long step_locale()
{
    // Number and text formatting must not follow the user's language
    // setting; translations choose the interface language on their own.
    unsetenv("LANG");
    const char *chosen = std::setlocale(LC_ALL, "en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
    if (chosen[0] == 'C')
        std::setlocale(LC_ALL, chosen);
    // The toolkit reads each key's text under setlocale(LC_ALL, ""): with
    // LANG gone that is plain ASCII, and X then hands it é as a Latin-1
    // byte (taken for a tab) and drops characters beyond it, for the rest
    // of the run. The character type names the locale chosen here, which
    // leaves number formatting alone.
    setenv("LC_CTYPE", chosen, 1);
    return 0;
}

long step_pluginoptions()
{
    plug_setoptions(1, 1, nullptr);
    return 0;
}

long step_resfile()
{
    // No legacy resource files on this platform.
    g_kiv_resfile = 0;
    return 0;
}

long step_startupcontext()
{
    eventcontext_begin(EVENTCONTEXT_CLASS_STARTUP, 0, nullptr, nullptr);
    return 0;
}

long step_setplugpath()
{
    symbol *s = gensym("##setplugpath##");
    if (s->thing)
        kiv::fn_cast<void (*)(long)>(reinterpret_cast<method>(s->thing))(0);
    return 0;
}

long step_setdefault()
{
    path_setdefault(path_getapppath(), 0);
    return 0;
}

void phase2_deferred(void *, symbol *, short, atom *)
{
    kiv_startup_phase2();
}

void single_deferred(void *, symbol *, short, atom *)
{
    single_checkappforfiles();
}

long step_standalone()
{
    if (!g_kiv_singleplay)
        return 0;
    defer_low(nullptr, kiv::as_method(single_deferred), nullptr, 0, nullptr);
    eventcontext_end();
    defer_low(nullptr, kiv::as_method(phase2_deferred), nullptr, 0, nullptr);
    return 1;
}

long step_language()
{
    char *code = nullptr;
    char *name = nullptr;
    translation_getpreferredlanguage(&code, &name);
    cpost("code: %s, name %s\n", code ? code : "", name ? name : "");
    if (code)
        sysmem_freeptr(code);
    if (name)
        sysmem_freeptr(name);
    return 0;
}

// The clue window open at the last quit comes back.
long step_showclue()
{
    auto *app = static_cast<object *>(gensym("kiv")->thing);
    if (g_clue_startupwind && app && kiv_startup_windowed())
        object_method_typed(app, gensym("showclue"), 0, nullptr, nullptr);
    return 0;
}

long step_close()
{
    eventcontext_end();
    defer_low(nullptr, kiv::as_method(phase2_deferred), nullptr, 0, nullptr);
    return 0;
}

long step_releaseaudio()
{
    if (s_audiolib) {
        dlclose(s_audiolib);
        s_audiolib = nullptr;
    }
    return 0;
}

constexpr long A = KIV_STEP_APPONLY;

kiv_step s_startup[] = {
    {1, "translation_saveenvironment", call<translation_saveenvironment>, A},
    {1, "setlocale", step_locale, A},
    {2, "detect_safemode", call<detect_safemode>, A},
    // The application's file reference is made of symbols here, so it is
    // taken right after the symbol table exists (step 10).
    {3, "path_getappfileref", nullptr, 0},
    {4, "gestalt", nullptr, 0},  // no such registry on this platform
    {5, "resfile", step_resfile, 0},
    // Test programs take Kiv's functions from their own exports.
    {6, "machoglue_init", call<kivapi_bind_init>, A},
    {7, "plug_setoptions", step_pluginoptions, 0},
    {8, "sysinfo_acquire", call<sysinfo_acquire>, 0},
    {9, "systhread_init", call<systhread_init>, 0},
    {10, "mess_init", call<mess_init>, 0},
    {10, "path_getappfileref", call<path_getappfileref>, 0},
    {11, "utils_init", call<utils_init>, 0},
    {12, "defer_init", call<defer_init>, 0},
    {13, "obex_init", callignoring<obex_init>, 0},
    // The kernel's reference-page table, right after the kernel itself.
    {13, "object_refpage_init", call<object_refpage_init>, 0},
    {14, "charset_init", callignoring<charset_init>, 0},
    {15, "filepreferences_initclass", call<filepreferences_initclass>, 0},
    {16, "jsonreader_initclass", callignoring<jsonreader_initclass>, 0},
    {16, "jsonwriter_initclass", callignoring<jsonwriter_initclass>, 0},
    {17, "msg_stack_init", call<msg_stack_init>, 0},
    {18, "obj2_init", call<obj2_init>, 0},
    {19, "sysinfo_getappname", call<sysinfo_getappname>, 0},
    {20, "fileformat_init", call<fileformat_init>, 0},
    {20, "startupfolders_init", call<startupfolders_init>, 0},
    {20, "remotekivpathsync_initclass", call<remotekivpathsync_initclass>, 0},
    {20, "obfile_init", call<obfile_init>, 0},
    {21, "path_init", call<path_init>, 0},
    {21, "loader_init", call<loader_init>, 0},
    {21, "toolfile_initclass", callignoring<toolfile_initclass>, 0},
    {22, "translation_init", call<translation_init>, A},
    {23, "m_obj_init", call<m_obj_init>, 0},
    {24, "preferences_preload", call<preferences_preload>, A},
    {25, "eventcontext_startup", call<eventcontext_startup>, 0},
    {25, "eventcontext_begin", step_startupcontext, A},
    {26, "path_initprefs", call<path_initprefs>, 0},
    {26, "translation_initpaths", call<translation_initpaths>, A},
    {26, "simpleprefs_init", call<simpleprefs_init>, A},
    {27, "xpcoll_init", call<xpcoll_init>, 0},
    {28, "fontinfo_init", callignoring<fontinfo_init>, 0},
    {28, "fontmap_init", call<fontmap_init>, 0},
    {29, "kivpcre_init", call<kivpcre_init>, 0},
    {30, "kivprivatefonts_init", nullptr, 0},  // nothing to do on this platform
    {31, "sched_init", call<sched_init>, 0},
    {32, "fileutils_init", call<fileutils_init>, 0},
    {32, "recent_init", call<recent_init>, 0},
    {33, "boxcolor_init", [] { boxcolor_init(); return 0L; }, 0},
    {34, "jpatcher_api_init", call<jpatcher_api_init>, 0},
    {35, "preferences_startup", call<preferences_startup>, A},
    {36, "syscrypto_init", callignoring<syscrypto_init>, 0},
    {37, "onecopy_init", callignoring<onecopy_init>, 0},
    {38, "key_initclass", call<key_initclass>, 0},
    {38, "keyup_initclass", call<keyup_initclass>, 0},
    {39, "itm_initclass", callignoring<itm_initclass>, 0},
    // The parameter record and colour table, once the patcher classes and
    // the regular expressions their texts are read with exist.
    {39, "parameter_init", call<parameter_init>, 0},
    {40, "startup_load_init", [] { startup_load("init"); return 0L; }, A},
    {40, "startup_load_from_packages_init",
     [] { startup_load_from_packages("init"); return 0L; }, A},
    // The MIDI manager answers the kernel's MIDI hooks from here on; the
    // hooks are in place in every program, the manager only in Kiv.
    {41, "sysmidi_installhooks", call<sysmidi_installhooks>, 0},
    // The ALSA sequencer's driver is built in, tried before the drivers
    // of the "mididrivers" folder.
    {41, "alsamidi_register", call<alsamidi_register>, 0},
    {41, "sched_midiinit", call<sched_midiinit>, A},
    {42, "ad_load", call<ad_load>, A},
    {43, "path_buildcache", call<path_buildcache>, A},
    {44, "proxy_initclass", call<proxy_initclass>, 0},
    // The stream connections of remote objects, made by name in "nobox".
    {44, "tcpconnection_initclass", call<tcpconnection_initclass>, 0},
    {44, "namedpipeconnection_initclass", call<namedpipeconnection_initclass>, 0},
    {45, "packages_startup", call<packages_startup>, A},
    {46, "startup_load_extensions", [] { startup_load("extensions"); return 0L; }, A},
    // Kiv's own database classes are built in: registered right before
    // the layer looks for them. The files layer reports to the content
    // index facade from here on.
    {47, "db_init", step_dbinit, 0},
    {48, "startup_load_from_packages_extensions",
     [] { startup_load_from_packages("extensions"); return 0L; }, A},
    {49, "preferences_checkvideoengineqt", call<preferences_checkvideoengineqt>, 0},
    {50, "snippet_init", [] { snippet_init(); return 0L; }, 0},
    {51, "setplugpath", step_setplugpath, A},
    {52, "defaults_startup", call<defaults_startup>, 0},
    {53, "sched_start", call<sched_start>, A},
    {54, "sysmenu_init", call<sysmenu_init>, 0},
    {55, "interface_init", call<interface_init>, 0},
    {56, "prototype_init5", call<prototype_init5>, 0},
    {57, "post_init", console_post_init, 0},
    {58, "bitwrap_init", call<bitwrap_init>, 0},
    {59, "internals_initclass", call<internals_initclass>, 0},
    {60, "globalsymbol_initclass", callignoring<globalsymbol_initclass>, 0},
    {61, "single_open", [] { if (g_kiv_singleplay) single_open(); return 0L; }, A},
    {62, "path_setdefault", step_setdefault, A},
    {63, "standalone", step_standalone, A},
    {64, "showclue", step_showclue, A},
    {65, "kivdb_new", call<kivdb_new>, A},
    {66, "kivupdatechecker_init", nullptr, A},   // nothing to do in this system
    {67, "translation_getpreferredlanguage", step_language, A},
    {68, "eventreporter_init", call<eventreporter_init>, 0},
    // Edits a crashed run left unsaved, before the command-line files.
    // A run without windows restores none.
    {68, "crashrecovery_restoreatlaunch",
     [] {
         if (kiv_startup_windowed())
             crashrecovery_restoreatlaunch();
         return 0L;
     },
     A},
    {69, "startup_close", step_close, A},
};

kiv_step s_shutdown[] = {
    {1, "obex_shutdown", call<obex_shutdown>, 0},
    {1, "object_refpage_free", call<object_refpage_free>, 0},
    {1, "parameter_free", call<parameter_free>, 0},
    {2, "unibrowser_communicator_shutdown", call<unibrowser_communicator_shutdown>, 0},
    {3, "preferences_shutdown", call<preferences_shutdown>, A},
    {4, "defaults_shutdown", call<defaults_shutdown>, 0},
    {5, "swatches_shutdown", call<swatches_shutdown>, 0},
    {5, "fontpanel_shutdown", call<fontpanel_shutdown>, 0},
    {6, "fileutils_saveprefs", call<fileutils_saveprefs>, 0},
    {7, "path_saveprefpaths", call<path_saveprefpaths>, 0},
    {7, "recent_save", call<recent_save>, 0},
    {8, "userhistory_save", call<userhistory_save>, 0},
    {9, "sched_close", call<sched_close>, 0},
    {10, "jwind_close_temporaries", call<jwind_close_temporaries>, A},
    {11, "path_deletetempfiles", call<path_deletetempfiles>, 0},
    {12, "quittask_exec", call<quittask_exec>, 0},
    {13, "xpcoll_close", call<xpcoll_close>, 0},
    {14, "bitwrap_quit", call<bitwrap_quit>, 0},
    {15, "fileformat_shutdown", call<fileformat_shutdown>, 0},
    {16, "release_audiolib", step_releaseaudio, 0},
    {17, "machoglue_close", call<kivapi_bind_close>, 0},
    // Last, so that no step before makes it again.
    {17, "path_removetempfolder", call<path_removetempfolder>, 0},
};

kiv_step s_internals[] = {
    {1, "menubar_initclass", call<menubar_initclass>, 0},
    {2, "loadbang_initclass", callignoring<loadbang_initclass>, 0},
    {3, "send_initclass", call<send_initclass>, 0},
    {4, "receive_initclass", call<receive_initclass>, 0},
    {5, "value_initclass", call<value_initclass>, 0},
    {6, "print_initclass", call<print_initclass>, 0},
    {7, "through_initclass", call<through_initclass>, 0},
    {8, "absval_initclass", call<absval_initclass>, 0},
    {9, "accum_initclass", call<accum_initclass>, 0},
    {10, "active_initclass", call<active_initclass>, 0},
    {11, "bag_initclass", call<bag_initclass>, 0},
    {12, "bangbang_initclass", call<bangbang_initclass>, 0},
    {13, "change_initclass", call<change_initclass>, 0},
    {14, "closebang_initclass", call<closebang_initclass>, 0},
    {15, "error_initclass", call<error_initclass>, 0},
    {16, "expr_initclass", call<expr_initclass>, 0},
    {17, "follow_initclass", nullptr, 0},
    {18, "freebang_initclass", call<freebang_initclass>, 0},
    {19, "gate_initclass", call<gate_initclass>, 0},
    {20, "grab_initclass", call<grab_initclass>, 0},
    {21, "ifthen_initclass", call<ifthen_initclass>, 0},
    {22, "integer_initclass", call<integer_initclass>, 0},
    {23, "key_initclass", call<key_initclass>, 0},
    {24, "keyup_initclass", call<keyup_initclass>, 0},
    {25, "bendin_initclass", call<bendin_initclass>, 0},
    {26, "bendout_initclass", call<bendout_initclass>, 0},
    {27, "ctlin_initclass", call<ctlin_initclass>, 0},
    {28, "ctlout_initclass", call<ctlout_initclass>, 0},
    {29, "midiformat_initclass", nullptr, 0},
    {30, "midiin_initclass", call<midiin_initclass>, 0},
    {31, "notein_initclass", call<notein_initclass>, 0},
    {32, "noteout_initclass", call<noteout_initclass>, 0},
    {33, "midiparse_initclass", nullptr, 0},
    {34, "midiout_initclass", call<midiout_initclass>, 0},
    {35, "pgmin_initclass", call<pgmin_initclass>, 0},
    {36, "pgmout_initclass", call<pgmout_initclass>, 0},
    {37, "polyin_initclass", call<polyin_initclass>, 0},
    {38, "polyout_initclass", call<polyout_initclass>, 0},
    {39, "rtin_initclass", call<rtin_initclass>, 0},
    {40, "sysexin_initclass", call<sysexin_initclass>, 0},
    {41, "touchin_initclass", call<touchin_initclass>, 0},
    {42, "touchout_initclass", call<touchout_initclass>, 0},
    {43, "pack_initclass", call<pack_initclass>, 0},
    {44, "pcontrol_initclass", call<pcontrol_initclass>, 0},
    {45, "pvar_initclass", call<pvar_initclass>, 0},
    {46, "unpack_initclass", call<unpack_initclass>, 0},
    {47, "trigger_initclass", call<trigger_initclass>, 0},
    {48, "thispatcher_initclass", call<thispatcher_initclass>, 0},
    {49, "toolfile_initclass", callignoring<toolfile_initclass>, 0},
    {50, "route_initclass", call<route_initclass>, 0},
    {51, "switch_initclass", call<switch_initclass>, 0},
    {52, "stripnote_initclass", nullptr, 0},
    {53, "random_initclass", call<random_initclass>, 0},
    {54, "midiseq_initclass", nullptr, 0},
    {55, "uiboxes_initclass", call<uiboxes_initclass>, 0},
};

// The folder beside the executable's own folder that holds the audio
// library ("<prefix>/bin/kiv" looks in "<prefix>/lib/kiv").
std::string audiolib_folder()
{
    std::string prefix = kiv::executable_prefix();
    return prefix.empty() ? prefix : prefix + "/lib/kiv";
}

} // namespace

extern "C" {

kiv_step *kiv_steps(long table, long *count)
{
    switch (table) {
    case KIV_TABLE_STARTUP:
        *count = long(std::size(s_startup));
        return s_startup;
    case KIV_TABLE_SHUTDOWN:
        *count = long(std::size(s_shutdown));
        return s_shutdown;
    case KIV_TABLE_OBJINIT:
        return m_obj_init_steps(count);
    case KIV_TABLE_INTERNALS:
        *count = long(std::size(s_internals));
        return s_internals;
    default:
        *count = 0;
        return nullptr;
    }
}

long kiv_steps_run(long table, const kiv_step *rows, long count, long skipflags)
{
    for (long i = 0; i < count; i++) {
        const kiv_step *row = &rows[i];
        bool run = row->fn && !(row->flags & skipflags);
        long stop = run ? row->fn() : 0;
        if (g_kiv_steptrace)
            g_kiv_steptrace(table, row, run ? 1 : 0);
        if (stop)
            return 1;
    }
    return 0;
}

long kiv_startup(void)
{
    kiv::refuse_unnamed_display();
    // Start-up makes thousands of small records that live as long as the
    // process (classes, their messages, attributes and tables): carved in
    // order from a few slabs instead of one system allocation each.
    kiv::ArenaScope arena(kiv::ArenaScope::lasting);
    kiv_steps_run(KIV_TABLE_STARTUP, s_startup, long(std::size(s_startup)), 0);
    return 0;
}

void kiv_startup_withoutapp(void)
{
    kiv::refuse_unnamed_display();
    kiv::ArenaScope arena(kiv::ArenaScope::lasting);
    kiv_steps_run(KIV_TABLE_STARTUP, s_startup, long(std::size(s_startup)), KIV_STEP_APPONLY);
}

void kiv_startup_setwindowed(long on)
{
    s_windowed = on != 0;
}

long kiv_startup_windowed(void)
{
    return s_windowed ? 1 : 0;
}

void kiv_startup_phase2(void)
{
    jkivwindow_showatstart();
    dropload_markready();
}

void kiv_shutdown(void)
{
    // From here on the console window is never looked at again: what the
    // steps post (a preferences or recent-files file that cannot be
    // written) goes to standard error too, or it would be lost with the
    // window.
    jkivwindow_setmirror(1);
    kiv_steps_run(KIV_TABLE_SHUTDOWN, s_shutdown, long(std::size(s_shutdown)), 0);
}

void internals_initclass(void)
{
    kiv_steps_run(KIV_TABLE_INTERNALS, s_internals, long(std::size(s_internals)), 0);
}

void detect_safemode(void)
{
    if ((x11keys_modifiers() & kSafeModeMask) == kSafeModeMask) {
        g_kiv_safemode = 1;
        cpost("Kiv: safemode enabled\n");
    }
}

void ad_load(void)
{
    // No audio library is made for Linux yet: its absence is the normal
    // case and gets no row; one that is there but broken does.
    std::string folder = audiolib_folder();
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    std::string file = folder + "/libKivAudioAPI.so";
    if (stat(file.c_str(), &st) != 0)
        return;
    void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        post("unable to create bundle for audio lib! %s", why ? why : "");
        return;
    }
    s_audiolib = lib;
    void *entry = dlsym(lib, "z_sysinit");
    if (!entry) {
        post("unable to get init function from audio lib!");
        return;
    }
    kiv::fn_cast<void (*)(long)>(reinterpret_cast<method>(entry))(0);
}

void plug_setoptions(long audio, long midi, void *extra)
{
    s_plug_audio = audio;
    s_plug_midi = midi;
    s_plug_extra = extra;
}

void plug_getoptions(long *audio, long *midi, void **extra)
{
    if (audio)
        *audio = s_plug_audio;
    if (midi)
        *midi = s_plug_midi;
    if (extra)
        *extra = s_plug_extra;
}

void plug_init(void) {}
void plug_free(void) {}

void plug_setloopfun(void *)
{
    bug("plug_setloopfun: no longer supported in kiv 5.");
}

void qdv_init(void) {}
void qdv_idle(void) {}

} // extern "C"
