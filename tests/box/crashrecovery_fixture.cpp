/*
 * Builds what a crash leaves behind without crashing: a saved patcher, its log and a workspace
 * entry naming both, which then goes through the program's own restore. A test edits with move(),
 * writes the file with save(), forces the log out with flush(), copies both with crash() and
 * brings the copy back with restore(). crash() copies doc.kivpat, so save() has to come first, and
 * it names a log only when the controller has one by then. Workspace files and logs lie in folders
 * shared by the tests, so clean() empties them before and after each one.
 */
#include "box/crashrecovery_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "files/prefkeys.h"
#include "files/prefsfolder.h"
#include "files/workspace.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller.h"
#include "support/files.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace crashtest {

namespace {

// An id that gives no path yields an empty string. Trailing slashes are cut so that callers can
// append "/" and a name; a lone "/" stays.
std::string path_of(pathid id)
{
    char dst[KIV_PATH_BUFSIZE] = {};
    if (path_toabsolutesystempath(id, "", dst) != 0)
        return {};
    std::string s = dst;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

std::string log_folder()
{
    return path_of(kiveditorlogs_getpath());
}

std::vector<std::string> logs()
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(log_folder(), ec)) {
        const std::string name = e.path().filename().string();
        if (name[0] != '.')
            out.push_back(name);
    }
    // Directory order is unspecified; sorting lets a test compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

std::string prefs_folder()
{
    pathid id = 0;
    return preferences_path(nullptr, 1, &id) == 0 ? path_of(id) : std::string();
}

void clean()
{
    kivworkspace_shutdown();
    kiv::files::kivworkspace_forgetcleaning();
    std::error_code ec;
    // rfind() from position 0 is a prefix test: kivworkspace-2100000001.txt goes, other preference
    // files stay.
    for (const auto &e : fs::directory_iterator(prefs_folder(), ec))
        if (e.path().filename().string().rfind("kivworkspace-", 0) == 0)
            fs::remove(e.path(), ec);
    fs::remove_all(log_folder(), ec);
}

void write_previous_workspace(const std::string &json)
{
    // A process number no process has: its lock file is missing, so it
    // counts as gone.
    std::ofstream(prefs_folder() + "/kivworkspace-2100000001.txt") << json;
}

std::string file_entry(_jpatcher *p, const std::string &extra)
{
    std::string json = "{\"filepath\": \"" + std::string(jpatcher_getfilepath(p)->name) + "\"";
    if (!extra.empty())
        json += ", " + extra;
    return json + "}";
}

void CrashTest::SetUp()
{
    PatchingTest::SetUp();
    kivtest::register_patcher_test_views();
    // Tests overwrite this global, so TearDown() puts the value found here back.
    restorewindows_ = g_kiv_restorewindows;
    crashrecovery_setdisabled(0);
    clean();
    const std::string folder = kivtest::sandbox() + "/crashfiles";
    fs::create_directories(folder);
    folder_ = kivtest::register_path(folder);
    ASSERT_NE(folder_, 0);
    ASSERT_NE(make(R"({"id": "b", "patching_rect": [0, 0, 20, 20]})"), nullptr);
}

// These settings are global and would leak into the next test. clean() comes last, once the base
// class has let go of the kept patchers and their logs.
void CrashTest::TearDown()
{
    kiv_patcher::crashrecovery::set_time_source(nullptr);
    kiv_patcher::crashrecovery::set_replay_hook(nullptr);
    crashrecovery_setdisabled(0);
    undomanager_setmemorylimit_bytes(0);
    g_kiv_restorewindows = restorewindows_;
    PatchingTest::TearDown();
    clean();
}

// Goes through the controller, not straight to the box, so that each move is a command that undo
// and the log see: move(3) puts the box at x = 30.
void CrashTest::move(long k, _jpatcher *p)
{
    p = p ? p : patcher_;
    _jrect r{double(10 * k), 0, 20, 20};
    atom b;
    atom_setsym(&b, gensym("b"));
    ASSERT_EQ(jpatchercontroller_setboxrect(jpatcher_getcontroller(p), 1, &b,
                                            gensym("patching_rect"), &r),
              0);
}

double CrashTest::x_of(_jpatcher *p) const
{
    _jbox *b = jpatcher_getboxfromid(p, gensym("b"));
    // No move to k >= 0 gives -1, so a missing box cannot pass for a moved one.
    if (!b)
        return -1;
    _jrect r{};
    jbox_get_rect_for_sym(&b->b_ob, gensym("patching_rect"), &r);
    return r.x;
}

void CrashTest::save()
{
    ASSERT_EQ(jpatcher_saveto(patcher_, nullptr, "doc.kivpat", folder_, 0), 0);
}

void CrashTest::flush(_jpatcher *p)
{
    // Running the queue leaves the log write pending; the flush then does it at once instead of
    // waiting for the clock.
    pump();
    kiv_patcher::crashrecovery::flush(jpatcher_getcontroller(p ? p : patcher_)->c_manager);
}

std::string CrashTest::log_of(_jpatcher *p)
{
    _jpatchercontroller *c = jpatcher_getcontroller(p);
    return c ? c->c_logname : "";
}

// Copies are used because the fixture's patcher is still open and its controller holds its log's
// name, which no second controller may take. crash(1) yields a filepath ending in crashed.kivpat,
// savedserialnumber 1 and, if there is a log, its copy's name.
std::string CrashTest::crash(long saved, const std::string &extra, const std::string &name)
{
    const std::string folder = kivtest::sandbox() + "/crashfiles";
    fs::copy_file(folder + "/doc.kivpat", folder + "/crashed.kivpat",
                  fs::copy_options::overwrite_existing);
    std::string json = "{\"filepath\": \"" + folder + "/crashed.kivpat\", " +
                       "\"savedserialnumber\": " + std::to_string(saved);
    const std::string from = log_of(patcher_);
    if (!from.empty()) {
        fs::copy_file(log_folder() + "/" + from, log_folder() + "/" + name,
                      fs::copy_options::overwrite_existing);
        json += ", \"logfilename\": \"" + name + "\"";
    }
    if (!extra.empty())
        json += ", " + extra;
    return json + "}";
}

_jpatcher *CrashTest::restore(const std::string &json)
{
    _dictionary *d = btest::parse(json.c_str());
    if (!d)
        return nullptr;
    _jpatcher *p = jpatcher_restorefromkivworkspace(d);
    object_free(d);
    // The fixture's own patcher is not handed to keep() here.
    if (p && p != patcher_)
        keep(p);
    return p;
}

long CrashTest::undos(_jpatcher *p) const
{
    return long(linklist_getsize(jpatcher_getcontroller(p)->c_manager->m_undo));
}

long CrashTest::redos(_jpatcher *p) const
{
    return long(linklist_getsize(jpatcher_getcontroller(p)->c_manager->m_redo));
}

} // namespace crashtest
