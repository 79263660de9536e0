// The crash-recovery log of unsaved edits: writing it while the user
// edits, reading it back after a crash, and the launch step that finds
// the logs of the run that crashed.
#include "patcher/crashrecovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "data/linklist.h"
#include "files/pathname.h"
#include "files/prefkeys.h"
#include "files/prefsfolder.h"
#include "files/workspace.h"
#include "kernel/clock.h"
#include "kernel/hooks.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_arrange.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_obtrusive.h"
#include "patcher/jpatcher_show.h"
#include "patcher/undo.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// A change is written once this long after the first change since the
// last write: one write a second at most, however fast the user edits.
constexpr double kLogDelayMs = 1000;
// Names tried for one second before giving up: far more logs than one
// second of any real run makes, and a bound on a folder full of names.
constexpr long kMaxCounter = 10000;

long s_disabled = 0;
time_t (*s_now)(void) = nullptr;
long s_writes = 0;
void (*s_replayhook)(_dictionary *) = nullptr;
std::vector<_jpatcher *> s_restored;
// Files the command line opens, and those of them restored with unsaved
// changes, as normal absolute paths.
std::set<std::string> s_commandline;
std::set<std::string> s_restoredfiles;

std::string normal_path(const char *name)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(name, ec);
    return ec ? std::string(name) : p.string();
}

// The entry's file as a normal system path, or "".
std::string entry_file(_dictionary *entry)
{
    symbol *filepath = nullptr;
    char system[KIV_PATH_BUFSIZE] = {};
    if (dictionary_getsym(entry, S("filepath"), &filepath) != 0 || !filepath ||
        !filepath->name[0] ||
        path_nameconform(filepath->name, system, PATH_STYLE_NATIVE, PATH_TYPE_SYSTEM) != 0)
        return {};
    return normal_path(system);
}

// The log names controllers of this process hold: a name is never given
// to two controllers, and the launch deletes only names nobody holds.
std::set<std::string> &owned()
{
    static std::set<std::string> names;
    return names;
}

// Logs that could not be read while the launch restored: left for the
// user. Null outside the launch.
std::set<std::string> *s_unreadable = nullptr;

_jpatchercontroller *controller_of(undomanager *x)
{
    object *o = x ? x->m_owner : nullptr;
    return o && object_classname(o) == S("jpatchercontroller")
               ? reinterpret_cast<_jpatchercontroller *>(o)
               : nullptr;
}

_jpatchercontroller *as_controller(object *o)
{
    return o && object_classname(o) == S("jpatchercontroller")
               ? reinterpret_cast<_jpatchercontroller *>(o)
               : nullptr;
}

bool has_log(const _jpatchercontroller *c)
{
    return c && c->c_logpath && c->c_logname[0];
}

std::string system_path(pathid folder, const char *name)
{
    char dst[KIV_PATH_BUFSIZE] = {};
    if (!folder || path_toabsolutesystempath(folder, name ? name : "", dst) != 0)
        return {};
    return dst;
}

void forget(_jpatchercontroller *c)
{
    owned().erase(c->c_logname);
    c->c_logpath = 0;
    c->c_logname[0] = '\0';
}

void hold(_jpatchercontroller *c, pathid folder, const std::string &name)
{
    std::snprintf(c->c_logname, sizeof c->c_logname, "%s", name.c_str());
    c->c_logpath = folder;
    owned().insert(c->c_logname);
}

// The patcher whose file holds this one: itself when it has a file or no
// parent, else the nearest such patcher above it.
_jpatcher *file_root(_jpatcher *p)
{
    for (int depth = 0; p && p->p_path == 0 && depth < 4096; depth++) {
        object *up = jpatcher_get_parentpatcher(&p->p_ob);
        if (!up || !jpatcher_is(up))
            break;
        p = reinterpret_cast<_jpatcher *>(up);
    }
    return p;
}

long unreachable_fun(object *po, void *)
{
    _jpatchercontroller *c = jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(po));
    return c && undomanager_savedstateunreachable(c->c_manager) ? 1 : 0;
}

// Whether some patcher saved with root lost its way back to the saved
// state (a command between the two was freed).
bool tree_unreachable(_jpatcher *root)
{
    long found = 0;
    jpatcher_traverse_flags(&root->p_ob, unreachable_fun, nullptr, &found,
                            JPATCHER_TRAVERSE_SKIPFILES);
    return found != 0;
}

void write_log(_jpatchercontroller *c, _dictionary *d)
{
    if (!has_log(c))
        jpatchercontroller_createlogfile(c);
    if (has_log(c) && dictionary_write(d, c->c_logname, c->c_logpath) == 0)
        s_writes++;
}

// The whole tree as it would be saved, in the root's log; the other
// patchers of the tree keep no log of their own meanwhile.
void write_whole(_jpatcher *root)
{
    _jpatchercontroller *rc = jpatcher_getcontroller(root);
    if (!rc)
        return;
    jpatcher_traverse_flags(
        &root->p_ob,
        [](object *po, void *arg) -> long {
            if (po != arg)
                jpatchercontroller_deletelogfile(
                    jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(po)), 1);
            return 0;
        },
        root, nullptr, JPATCHER_TRAVERSE_SKIPFILES);
    _dictionary *d = dictionary_new();
    if (!d)
        return;
    jpatcher_appendtodictionary(root, d);
    dictionary_appendlong(d, S("savedserial"), static_cast<atom_long>(root->p_savedserial));
    write_log(rc, d);
    object_free(&d->ob);
}

void log_clock(undomanager *x)
{
    x->m_logpending = 0;
    undomanager_doupdatelogfile(x);
}

undoable_command *top_of(_linklist *stack)
{
    return static_cast<undoable_command *>(linklist_getindex(stack, 0));
}

// A command read from a log may carry the number the next push would
// give: the counter moves past it.
void move_last_past(undomanager *x, long serial)
{
    if (serial >= x->m_lastserial)
        x->m_lastserial = serial + 1;
}

// The whole tree from a log written while the saved state was out of
// reach: the boxes, cords and attributes of the loaded patcher are
// replaced, nothing recorded; the patcher stays away from its saved state
// (a fresh base serial) and keeps logging its whole state.
void restore_whole(undomanager *x, _jpatcher *p, _dictionary *whole, long saved)
{
    long count = 0;
    atom *boxes = nullptr;
    if (jpatcher_getboxes(p, &count, &boxes) == 0 && count > 0)
        jpatcher_removeboxes(p, count, boxes);
    if (boxes)
        sysmem_freeptr(boxes);
    jpatcher_fromdictionary(p, whole);
    move_last_past(x, saved);
    x->m_baseserial = ++x->m_lastserial;
    x->m_savedunreachable = 1;
    undomanager_updatelogfile(x);
}

// Brings the loaded stacks in line with the file as loaded (state saved)
// and replays to where the crashed run was.
void align(_jpatchercontroller *c, undomanager *x, long saved)
{
    long moved = 0;
    while (undoable_command *cmd = top_of(x->m_redo)) {
        move_last_past(x, cmd->c_serial);
        if (cmd->c_serial > saved)
            break;
        linklist_chuckindex(x->m_redo, 0);
        linklist_insertindex(x->m_undo, cmd, 0);
        moved++;
    }
    // Those are in the file, but had been undone before the crash.
    for (; moved > 0; moved--)
        jpatchercontroller_undo(c);
    while (undoable_command *cmd = top_of(x->m_undo)) {
        move_last_past(x, cmd->c_serial);
        if (cmd->c_serial <= saved)
            break;
        linklist_chuckindex(x->m_undo, 0);
        linklist_insertindex(x->m_redo, cmd, 0);
        moved++;
    }
    // Those were done after the file was saved.
    for (; moved > 0; moved--)
        jpatchercontroller_redo(c);
}

// The log names an entry's tree holds: its own and its subpatchers'.
std::vector<std::string> logs_of(_dictionary *entry)
{
    std::vector<std::string> names;
    auto take = [&names](_dictionary *d) {
        symbol *log = nullptr;
        if (dictionary_getsym(d, S("logfilename"), &log) == 0 && log && log->name[0])
            names.push_back(log->name);
    };
    take(entry);
    object *subs = nullptr;
    if (dictionary_getdictionary(entry, S("subpatchers"), &subs) == 0 && subs) {
        long n = 0;
        symbol **keys = nullptr;
        auto *sd = reinterpret_cast<_dictionary *>(subs);
        if (dictionary_getkeys_ordered(sd, &n, &keys) == 0) {
            for (long i = 0; i < n; i++) {
                object *e = nullptr;
                if (dictionary_getdictionary(sd, keys[i], &e) == 0 && e)
                    take(reinterpret_cast<_dictionary *>(e));
            }
            dictionary_freekeys(sd, n, keys);
        }
    }
    return names;
}

// A top log holding the whole tree makes the subpatchers' logs stale:
// they are not replayed (the launch deletes them afterwards).
void drop_subpatcher_logs_under_whole(_dictionary *entry, pathid folder)
{
    symbol *log = nullptr;
    if (dictionary_getsym(entry, S("logfilename"), &log) != 0 || !log ||
        !kiveditorlogs_isvalidname(log->name))
        return;
    _dictionary *d = nullptr;
    if (dictionary_read(log->name, folder, &d) != 0 || !d)
        return;
    const bool whole = dictionary_hasentry(d, S("patcher")) != 0;
    object_free(&d->ob);
    object *subs = nullptr;
    if (!whole || dictionary_getdictionary(entry, S("subpatchers"), &subs) != 0 || !subs)
        return;
    auto *sd = reinterpret_cast<_dictionary *>(subs);
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(sd, &n, &keys) != 0)
        return;
    for (long i = 0; i < n; i++) {
        object *e = nullptr;
        if (dictionary_getdictionary(sd, keys[i], &e) == 0 && e)
            dictionary_deleteentry(reinterpret_cast<_dictionary *>(e), S("logfilename"));
    }
    dictionary_freekeys(sd, n, keys);
}

bool digits(const char *&p, int n)
{
    for (int i = 0; i < n; i++, p++)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

bool literal(const char *&p, const char *text)
{
    const size_t n = std::strlen(text);
    if (std::strncmp(p, text, n) != 0)
        return false;
    p += n;
    return true;
}

} // namespace

namespace kiv_patcher::crashrecovery {

void set_time_source(time_t (*now)(void))
{
    s_now = now;
}

bool flush(undomanager *x)
{
    if (!x || !x->m_logpending)
        return false;
    clock_unset(static_cast<kiv_clock *>(x->m_logclock));
    log_clock(x);
    return true;
}

bool pending(undomanager *x)
{
    return x && x->m_logpending;
}

long writes()
{
    return s_writes;
}

void set_replay_hook(void (*hook)(_dictionary *entry))
{
    s_replayhook = hook;
}

const std::vector<_jpatcher *> &restored()
{
    return s_restored;
}

} // namespace kiv_patcher::crashrecovery

extern "C" {

void crashrecovery_setdisabled(long disabled)
{
    s_disabled = disabled ? 1 : 0;
}

long crashrecovery_getdisabled(void)
{
    return s_disabled;
}

void crashrecovery_init(void)
{
    // The preferences may have set the switch before the patcher layer
    // started: the value the kept entry holds carries over.
    if (g_kiv_hooks.crashrecovery_getdisabled != crashrecovery_getdisabled)
        s_disabled = g_kiv_hooks.crashrecovery_getdisabled() ? 1 : 0;
    g_kiv_hooks.crashrecovery_setdisabled = crashrecovery_setdisabled;
    g_kiv_hooks.crashrecovery_getdisabled = crashrecovery_getdisabled;
}

pathid kiveditorlogs_getpath(void)
{
    pathid prefs = 0;
    pathid folder = 0;
    if (preferences_path(nullptr, 1, &prefs) != 0 ||
        preferences_subpath(KIVEDITORLOGS_FOLDER, prefs, 1, &folder) != 0)
        return 0;
    return folder;
}

long kiveditorlogs_isvalidname(const char *name)
{
    if (!name)
        return 0;
    const char *p = name;
    if (!literal(p, "stack-") || !digits(p, 4) || !literal(p, "-") || !digits(p, 2) ||
        !literal(p, "-") || !digits(p, 2) || !literal(p, "_") || !digits(p, 2) ||
        !literal(p, "-") || !digits(p, 2) || !literal(p, "-") || !digits(p, 2))
        return 0;
    if (*p == '[') {
        p++;
        if (*p < '1' || *p > '9')
            return 0;
        int n = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && n < 9) {
            p++;
            n++;
        }
        if (*p++ != ']')
            return 0;
    }
    return std::strcmp(p, ".log") == 0 ? 1 : 0;
}

void jpatchercontroller_createlogfile(_jpatchercontroller *x)
{
    if (!x || has_log(x))
        return;
    const pathid folder = kiveditorlogs_getpath();
    const std::string dir = system_path(folder, "");
    if (dir.empty())
        return;
    const time_t now = s_now ? s_now() : std::time(nullptr);
    struct tm tm = {};
    if (!localtime_r(&now, &tm))
        return;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "stack-%d-%.2d-%.2d_%.2d-%.2d-%.2d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const std::string sep = dir.back() == '/' ? "" : "/";
    for (long n = 0; n < kMaxCounter; n++) {
        std::string name = stamp;
        if (n > 0)
            name += "[" + std::to_string(n) + "]";
        name += ".log";
        if (owned().count(name))
            continue;
        // O_EXCL: a name another process (or controller) just took is
        // never shared.
        const int fd = ::open((dir + sep + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return;
        }
        ::close(fd);
        hold(x, folder, name);
        if (x->c_patcher)
            jpatcher_notifykivworkspacechange(x->c_patcher);
        return;
    }
}

void jpatchercontroller_getlogfilepath(_jpatchercontroller *x, pathid *path, char **name)
{
    if (path)
        *path = x ? x->c_logpath : 0;
    if (name)
        *name = x ? x->c_logname : nullptr;
}

void jpatchercontroller_deletelogfile(_jpatchercontroller *x, long notify)
{
    if (!has_log(x))
        return;
    const std::string file = system_path(x->c_logpath, x->c_logname);
    if (!file.empty())
        ::unlink(file.c_str());
    forget(x);
    if (notify && x->c_patcher)
        jpatcher_notifykivworkspacechange(x->c_patcher);
}

void jpatchercontroller_setlogfilename(object *controller, symbol *name)
{
    _jpatchercontroller *x = as_controller(controller);
    if (!x || !name || has_log(x))
        return;
    std::string n = name->name;
    if (n.size() > sizeof x->c_logname - 1)
        n.resize(sizeof x->c_logname - 1);
    // A name from a workspace file stays inside the log folder and names
    // a log file there, never anything else.
    if (!kiveditorlogs_isvalidname(n.c_str()) || owned().count(n))
        return;
    const pathid folder = kiveditorlogs_getpath();
    const std::string file = system_path(folder, n.c_str());
    struct stat st;
    if (file.empty() || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    hold(x, folder, n);
}

void jpatchercontroller_restorependingchanges(object *controller)
{
    if (_jpatchercontroller *x = as_controller(controller))
        undomanager_loadfromlogfile(x->c_manager);
}

void jpatchercontroller_notifyloadfinished(object *controller)
{
    _jpatchercontroller *x = as_controller(controller);
    if (x && x->c_patcher)
        jpatcher_traverse(&x->c_patcher->p_ob, jpatcher_notifyloadfinished_fun, nullptr, nullptr);
}

long jpatcher_notifyloadfinished_fun(object *po, void *)
{
    auto *p = reinterpret_cast<_jpatcher *>(po);
    _jpatchercontroller *c = jpatcher_getcontroller(p);
    if (!c || undomanager_topserialnumber(c->c_manager) == static_cast<long>(p->p_savedserial))
        return 0;
    char flag = 0;
    if (!kivworkspace_inside_restore(kivworkspace_getglobal(), &flag) || !flag)
        return 0;
    object *view = p->p_views ? static_cast<object *>(linklist_getindex(p->p_views, 0)) : nullptr;
    if (!view)
        view = jpatcher_makeview(p, nullptr);
    if (view && zgetfn(view, S("showtab")) && object_method(view, S("showtab")))
        object_method(view, S("vis"));
    jpatcher_error_obtrusive_owner(po, po, CRASHRECOVERY_NOTICE, nullptr, nullptr, nullptr,
                                   nullptr,
                                   reinterpret_cast<long>(gensym(CRASHRECOVERY_NOSHOW_KEY)));
    return 0;
}

void undomanager_logqueued(undomanager *x)
{
    if (!x || x->m_logpending)
        return;
    if (!x->m_logclock) {
        kiv_clock *clock = clock_new(x, kiv::as_method(log_clock));
        if (!clock)
            return;
        clock_set_mainthread(clock, 1);
        x->m_logclock = clock;
    }
    x->m_logpending = 1;
    clock_fdelay(static_cast<kiv_clock *>(x->m_logclock), kLogDelayMs);
}

void undomanager_freelogclock(undomanager *x)
{
    if (!x || !x->m_logclock)
        return;
    clock_unset(static_cast<kiv_clock *>(x->m_logclock));
    clock_free(static_cast<kiv_clock *>(x->m_logclock));
    x->m_logclock = nullptr;
    x->m_logpending = 0;
}

void undomanager_doupdatelogfile(undomanager *x)
{
    _jpatchercontroller *c = controller_of(x);
    if (!c || !c->c_patcher || s_disabled)
        return;
    if (x->m_logpending) {
        clock_unset(static_cast<kiv_clock *>(x->m_logclock));
        x->m_logpending = 0;
    }
    _jpatcher *root = file_root(c->c_patcher);
    if (root && tree_unreachable(root)) {
        write_whole(root);
        return;
    }
    _dictionary *d = dictionary_new();
    if (!d)
        return;
    if (undomanager_appendtodictionary(x, &d->ob, 0) != 0) {
        // Back at the saved state.
        jpatchercontroller_deletelogfile(c, 1);
    } else {
        dictionary_appendlong(d, S("savedserial"),
                              static_cast<atom_long>(c->c_patcher->p_savedserial));
        write_log(c, d);
    }
    object_free(&d->ob);
}

void undomanager_loadfromlogfile(undomanager *x)
{
    _jpatchercontroller *c = controller_of(x);
    if (!c || !c->c_patcher || s_disabled)
        return;
    _jpatcher *p = c->c_patcher;
    x->m_insidelogload = 1;
    long saved = static_cast<long>(p->p_savedserial);
    bool whole = false;
    if (has_log(c) && linklist_getsize(x->m_undo) == 0 && linklist_getsize(x->m_redo) == 0) {
        _dictionary *d = nullptr;
        bool loaded = false;
        if (dictionary_read(c->c_logname, c->c_logpath, &d) == 0 && d) {
            atom_long logsaved = 0;
            const bool has_saved = dictionary_getlong(d, S("savedserial"), &logsaved) == 0;
            object *tree = nullptr;
            if (dictionary_hasentry(d, S("patcher"))) {
                if (dictionary_getdictionary(d, S("patcher"), &tree) == 0 && tree &&
                    object_classname(tree) == S("dictionary")) {
                    if (has_saved)
                        saved = undomanager_boundserial(logsaved);
                    restore_whole(x, p, reinterpret_cast<_dictionary *>(tree), saved);
                    whole = loaded = true;
                }
            } else if (undomanager_fromdictionary(x, &d->ob) == 0) {
                loaded = true;
            }
            // The log knows the saved state it was written against; the
            // workspace may lag behind it.
            if (loaded && has_saved) {
                saved = undomanager_boundserial(logsaved);
                p->p_savedserial = static_cast<uintptr_t>(saved);
            }
        }
        if (d)
            object_free(&d->ob);
        if (!loaded) {
            error("unsaved changes could not be restored from %s", c->c_logname);
            if (s_unreadable)
                s_unreadable->insert(c->c_logname);
            forget(c);
        }
    }
    if (!whole) {
        align(c, x, saved);
        if (linklist_getsize(x->m_undo) == 0 && linklist_getsize(x->m_redo) > 0) {
            // Below the saved state: the empty undo stack must not read as
            // the saved state, or the patcher would look clean.
            const long below = top_of(x->m_redo)->c_serial - 1;
            x->m_baseserial = below > 0 ? below : 0;
        } else if (x->m_baseserial == 0 && saved > 0) {
            x->m_baseserial = saved;
        }
    }
    x->m_insidelogload = 0;
}

void crashrecovery_restoreatlaunch(void)
{
    s_restored.clear();
    s_restoredfiles.clear();
    if (s_disabled)
        return;
    _dictionary *previous = nullptr;
    if (kivworkspace_readprevious(&previous) != 0 || !previous)
        return;
    kivworkspace *w = kivworkspace_getglobal();
    const pathid folder = kiveditorlogs_getpath();
    std::vector<_dictionary *> chosen;
    std::vector<std::string> named;
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(previous, &n, &keys) == 0) {
        for (long i = 0; i < n; i++) {
            object *e = nullptr;
            if (dictionary_getdictionary(previous, keys[i], &e) != 0 || !e ||
                object_classname(e) != S("dictionary"))
                continue;
            auto *entry = reinterpret_cast<_dictionary *>(e);
            const std::vector<std::string> logs = logs_of(entry);
            named.insert(named.end(), logs.begin(), logs.end());
            const std::string file = entry_file(entry);
            const bool commandline = !file.empty() && s_commandline.count(file);
            if (commandline && !logs.empty())
                s_restoredfiles.insert(file);
            if (!logs.empty() || (g_kiv_restorewindows && !commandline))
                chosen.push_back(entry);
        }
        dictionary_freekeys(previous, n, keys);
    }
    // This process's own workspace reaches the disk before any replay
    // (which also takes the previous run's file away): a log whose replay
    // brings Kiv down is not replayed at the next launch. With nothing to
    // replay there is nothing to guard, and the synchronised write would
    // hold up every launch (the previous file goes at the first write).
    if (w && w->data && !chosen.empty())
        kivworkspace_writetodisk(w->data);
    std::set<std::string> unreadable;
    s_unreadable = &unreadable;
    kivworkspace_set_inside_restore(w, 1);
    kivworkspace_set_restoreflag(w, 1);
    for (_dictionary *entry : chosen) {
        drop_subpatcher_logs_under_whole(entry, folder);
        if (s_replayhook)
            s_replayhook(entry);
        if (_jpatcher *p = jpatcher_restorefromkivworkspace(entry))
            s_restored.push_back(p);
    }
    kivworkspace_set_restoreflag(w, 0);
    kivworkspace_set_inside_restore(w, 0);
    s_unreadable = nullptr;
    // Logs of patchers that did not come back; other files of the folder
    // may belong to another running Kiv and stay.
    for (const std::string &name : named) {
        if (!kiveditorlogs_isvalidname(name.c_str()) || owned().count(name) ||
            unreadable.count(name))
            continue;
        const std::string file = system_path(folder, name.c_str());
        struct stat st;
        if (!file.empty() && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(file.c_str());
    }
    object_free(&previous->ob);
}

void crashrecovery_commandlinefile(const char *systempath)
{
    if (systempath && systempath[0])
        s_commandline.insert(normal_path(systempath));
}

long crashrecovery_restoredfile(const char *systempath)
{
    return systempath && s_restoredfiles.count(normal_path(systempath)) ? 1 : 0;
}

} // extern "C"
