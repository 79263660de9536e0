/*
 * Starts the real executable on a virtual display of its own, drives it with xdotool and reads
 * back what it did from its standard error, its window titles, screen dumps and saved files. A
 * KivRun owns one such launch: start fills in the process ids and the display's environment, which
 * the window and screen helpers take as xenv. Either end or ended then collects the exit code, and
 * the destructor kills the process group if neither did. Since the program runs beside the test,
 * most observations are polled with a time limit instead of being made once.
 */
#include "executable_support.h"

#include "data/dictionary.h"
#include "data/jsonreader.h"
#include "kernel/object.h"
#include "kiv.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

// POSIX leaves it to the program to declare this; spawn copies the test's own environment from it.
extern char **environ;

namespace exetest {

using guitest::run_x;
using kivtest::read_file;

// Polls the file until the text turns up, the process exits or the hang guard runs out. An exit
// seen here also reaps the child, so a later exit_code for the same pid gets -1.
bool wait_for_text(const std::string &path, const std::string &text, pid_t pid)
{
    for (int i = 0; i < kHangGuardSeconds * kPollsPerSecond; i++) {
        if (read_file(path).find(text) != std::string::npos)
            return true;
        int status = 0;
        // The process may have written the text between the read above and its exit, so the file
        // is read once more before giving up.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return read_file(path).find(text) != std::string::npos;
        usleep(kPollMicroseconds);
    }
    return false;
}

// Calls the condition about every 100 ms until it holds or the step guard runs out. The condition
// is run repeatedly, so it must bear that; callers use it to refresh captured variables, which
// keep the last attempt's value on failure.
bool wait_until(const std::function<bool()> &done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kStepGuardSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        usleep(100 * 1000);
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

// Looks for a whole line that equals row apart from trailing spaces. With row "4731", "\n4731  \n"
// matches but "\n47315\n" does not. The newline before the row must lie at or after from, so a row
// at the very start of the text is not found, nor is one whose line has not been ended yet.
bool console_row_after(const std::string &text, size_t from, const std::string &row)
{
    for (size_t at = text.find("\n" + row, from); at != std::string::npos; at = text.find("\n" + row, at + 1)) {
        size_t end = at + 1 + row.size();
        while (end < text.size() && text[end] == ' ')
            end++;
        if (end < text.size() && text[end] == '\n')
            return true;
    }
    return false;
}

// Launches a program with its output in files and in a process group of its own. Entries in extra
// replace the inherited variables of the same name. Returns the pid, which is also the group id,
// or -1 if the launch failed.
pid_t spawn(const std::vector<std::string> &args, const std::string &errfile, bool display,
            const std::map<std::string, std::string> &extra, const std::string &outfile)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // posix_spawnp finds the end of both arrays by a null pointer.
    argv.push_back(nullptr);
    std::vector<std::string> envtext;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        if (!display && v.rfind("DISPLAY=", 0) == 0)
            continue;
        // An inherited variable that extra sets is dropped here, so the name does not appear twice
        // in the child's environment.
        if (extra.count(v.substr(0, v.find('='))))
            continue;
        envtext.push_back(v);
    }
    for (const auto &[name, value] : extra)
        envtext.push_back(name + "=" + value);
    // A launch reopens the windows an earlier run left open (its workspace
    // and unsaved-edit logs under the configuration folder). Runs of tests
    // that name no folder of their own share the sandbox's: what another
    // test's run left there is cleared first, so its windows never turn up
    // in this run, while settings stay as they were.
    if (!extra.count("XDG_CONFIG_HOME"))
        if (const char *shared = std::getenv("XDG_CONFIG_HOME")) {
            // Errors go into ec rather than being thrown: on a first run the folder does not exist
            // yet, and the loop then simply ends.
            std::error_code ec;
            const std::filesystem::path kiv = std::filesystem::path(shared) / "kiv";
            for (auto it = std::filesystem::directory_iterator(kiv, ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
                if (it->path().filename().string().rfind("kivworkspace-", 0) == 0)
                    std::filesystem::remove(it->path(), ec);
            std::filesystem::remove_all(kiv / "KivEditorLogFiles", ec);
        }
    // The pointers are taken only now that envtext is complete; adding to it later could move the
    // strings and leave them dangling.
    std::vector<char *> envp;
    for (auto &v : envtext)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered after the child's own pid. That is what lets kill(-pid,
    // ...) reach the child together with the processes it starts in that group.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // The call returns an error number and not -1, and pid's value is unspecified after a failure,
    // so it is reset.
    if (posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits for a child and gives its exit code, or 128 plus the signal number if a signal ended it:
// SIGKILL, 9, gives 137. The result is -1 if the pid can't be waited for, as when it was already
// reaped, or if it outlasts the hang guard.
int exit_code(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < kHangGuardSeconds * kPollsPerSecond; i++) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -1;
        usleep(kPollMicroseconds);
    }
    // The whole group is killed, not just its leader. SIGKILL can't be caught, so the blocking
    // wait that follows is for a process already on its way out.
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// The path is taken as given and not searched for in PATH, so callers pass full paths.
bool have(const char *tool)
{
    return access(tool, X_OK) == 0;
}

// Builds one command line in which each program starts the next: the display starter, the window
// manager helper if one is asked for, the shell, and at last Kiv. The group is therefore the
// starter's, while kiv is the id of the program itself.
VirtualRun start_virtual(const std::string &exe, const std::vector<std::string> &args,
                         const std::string &err, const std::map<std::string, std::string> &extra,
                         Manager manager)
{
    const std::string dir = kivtest::sandbox();
    const std::string where = dir + "/kiv-virtual-display.txt";
    // An earlier run's file would satisfy the wait below at once and hand this run a display that
    // is gone.
    unlink(where.c_str());
    // The shell writes down the display, its key and its own process id,
    // which Kiv takes over.
    const std::string script = "printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" $$ >\"$1\"; "
                               "out=\"$2\"; shift 2; exec \"$0\" \"$@\" 2>\"$out\"";
    // The windowed tests' own display starter, not xvfb-run -a: started at
    // once, as the programs that start Kiv run side by side, two xvfb-runs
    // may pick the same number, and one Kiv then runs on the other's
    // display, which goes when that run ends.
    std::vector<std::string> argv = {KIV_XVFB_SESSION};
    if (manager == Manager::standin)
        argv.insert(argv.end(), {KIV_TEST_XWM, "run"});
    else if (manager == Manager::openbox)
        argv.insert(argv.end(), {KIV_TEST_XWM, "managed", KIV_TEST_OPENBOX_RC});
    // After sh -c, exe becomes the script's $0, where its $1 and err its $2. The shift drops those
    // two, so "$@" is just the arguments for Kiv.
    argv.insert(argv.end(), {"sh", "-c", script, exe, where, err});
    argv.insert(argv.end(), args.begin(), args.end());
    VirtualRun run;
    run.group = spawn(argv, dir + "/xvfb-virtual-stderr.txt", true, extra);
    // Kiv's own text is awaited first. It can only come after the exec, by which time printf has
    // written all three lines. On failure the group is still returned, so that the caller can kill
    // it.
    if (run.group <= 0 || !wait_for_text(err, "code: en, name English\n", run.group) ||
        !wait_for_text(where, "\n", run.group))
        return run;
    std::istringstream lines(read_file(where));
    std::string display, auth, pid;
    std::getline(lines, display);
    std::getline(lines, auth);
    std::getline(lines, pid);
    run.xenv = {{"DISPLAY", display}, {"XAUTHORITY", auth}};
    run.kiv = pid.empty() ? -1 : std::stoi(pid);
    return run;
}

// A failed assertion leaves the test before end is called; the group is then killed and reaped
// here so that it does not outlive the test.
KivRun::~KivRun()
{
    if (run_.group > 0 && !ended_) {
        kill(-run_.group, SIGKILL);
        exit_code(run_.group);
    }
}

// Gives each run an empty configuration folder under the given one, so settings from an earlier
// run in the same folder don't carry over.
void KivRun::start(const std::string &folder, const std::string &exe,
                   const std::vector<std::string> &args, Manager manager,
                   const std::map<std::string, std::string> &extra)
{
    const std::string config = folder + "/config";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    err_ = folder + "/stderr.txt";
    std::map<std::string, std::string> env = extra;
    // emplace keeps an existing entry, so a test that passes its own XDG_CONFIG_HOME in extra
    // wins. As the variable is now set either way, spawn leaves the shared configuration alone.
    env.emplace("XDG_CONFIG_HOME", config);
    run_ = start_virtual(exe, args, err_, env, manager);
}

// Read afresh at each call, so the text grows while the program runs.
std::string KivRun::errors() const
{
    return read_file(err_);
}

bool KivRun::running() const
{
    // Signal 0 delivers nothing and only tests whether the process exists. Kiv is a descendant and
    // not a direct child, so waitpid can't be used on it. The check for a positive id matters
    // because kill gives negative ids and 0 a wider meaning.
    return run_.kiv > 0 && kill(run_.kiv, 0) == 0;
}

// For a program expected to quit by itself. If it is still there after the step guard, the result
// is -1 and ended_ stays false, which leaves the killing to the destructor.
int KivRun::ended()
{
    if (!wait_until([&] { return !running(); }))
        return -1;
    ended_ = true;
    return exit_code(run_.group);
}

int KivRun::end()
{
    // Only Kiv gets the signal, not the group, so its display is still there while it shuts down.
    // The code returned is that of the group's leader.
    kill(run_.kiv, SIGTERM);
    ended_ = true;
    return exit_code(run_.group);
}

void KivRun::double_click(int x, int y) const
{
    run_x({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2",
           "--delay", "80", "1"},
          run_.xenv);
}

std::string describe(const Rect &r)
{
    // %g drops trailing zeros: a width of 64.0 prints as 64, and 64.5 stays 64.5.
    char text[96];
    std::snprintf(text, sizeof text, "[%g, %g, %g, %g]", r.x, r.y, r.w, r.h);
    return text;
}

// Gives the first box whose text is exactly the same, or null. The pointer goes into boxes, so it
// is valid only as long as this Saved lives and its list is unchanged.
const SavedBox *Saved::box(const std::string &text) const
{
    for (const SavedBox &b : boxes)
        if (b.text == text)
            return &b;
    return nullptr;
}

namespace {

std::string atom_text(const atom &a)
{
    if (atom_gettype(&a) == A_SYM)
        return atom_getsym(&a)->name;
    return {};
}

// The dictionaries the list under key holds, each unwrapped from its
// one entry named wrapper ({"box": {...}}).
std::vector<_dictionary *> entries(_dictionary *p, const char *key, const char *wrapper)
{
    std::vector<_dictionary *> out;
    atom_long count = 0;
    atom *items = nullptr;
    // A null dictionary gives an empty list, which lets read_saved pass on a patcher it did not
    // find. The pointers returned belong to the parsed tree and must not be used after it is
    // freed.
    if (!p || dictionary_getatoms_ext(p, gensym(key), 0, &count, &items) != 0)
        return out;
    for (atom_long i = 0; i < count; i++) {
        auto *outer = static_cast<_dictionary *>(atom_getobj(&items[i]));
        object *inner = nullptr;
        if (outer && dictionary_getdictionary(outer, gensym(wrapper), &inner) == 0 && inner)
            out.push_back(reinterpret_cast<_dictionary *>(inner));
    }
    return out;
}

} // namespace

// Parses a saved patcher into plain boxes and cords. Keys that are missing or have the wrong
// number of items leave the field at its default; read is true only if the text parsed and held a
// "patcher" dictionary.
Saved read_saved(const std::string &text)
{
    Saved out;
    _jsonreader *reader = jsonreader_new();
    atom result;
    // Starts as a number, so the A_OBJ test below passes only if the parser really stored an
    // object.
    atom_setlong(&result, 0);
    if (!reader || jsonreader_parse(reader, text.c_str(), &result) != 0 ||
        atom_gettype(&result) != A_OBJ) {
        if (reader)
            object_free(reader);
        return out;
    }
    auto *top = static_cast<_dictionary *>(atom_getobj(&result));
    object *patcher = nullptr;
    dictionary_getdictionary(top, gensym("patcher"), &patcher);
    auto *p = reinterpret_cast<_dictionary *>(patcher);
    for (_dictionary *d : entries(p, "boxes", "box")) {
        SavedBox b;
        const char *s = nullptr;
        if (dictionary_getstring(d, gensym("id"), &s) == 0)
            b.id = s;
        if (dictionary_getstring(d, gensym("kivclass"), &s) == 0)
            b.cls = s;
        if (dictionary_getstring(d, gensym("text"), &s) == 0)
            b.text = s;
        atom_long n = 0;
        atom *r = nullptr;
        if (dictionary_getatoms(d, gensym("patching_rect"), &n, &r) == 0 && n == 4)
            b.rect = {atom_getfloat(&r[0]), atom_getfloat(&r[1]), atom_getfloat(&r[2]),
                      atom_getfloat(&r[3])};
        out.boxes.push_back(b);
    }
    for (_dictionary *d : entries(p, "lines", "patchline")) {
        SavedCord c;
        atom_long n = 0;
        atom *e = nullptr;
        // An end of a cord is a pair of box id and index: ["obj-2", 1] gives from "obj-2" and
        // outlet 1.
        if (dictionary_getatoms(d, gensym("source"), &n, &e) == 0 && n == 2) {
            c.from = atom_text(e[0]);
            c.outlet = long(atom_getlong(&e[1]));
        }
        if (dictionary_getatoms(d, gensym("destination"), &n, &e) == 0 && n == 2) {
            c.to = atom_text(e[0]);
            c.inlet = long(atom_getlong(&e[1]));
        }
        out.cords.push_back(c);
    }
    out.read = patcher != nullptr;
    // Freed last: the boxes and cords hold copies of their strings, but the loops above read
    // straight from this tree.
    object_free(top);
    object_free(reader);
    return out;
}

// One line for failure messages, such as obj-1 newobj "loadbang" [60, 60, 64, 22]; for a box and
// obj-1:0 -> obj-2:0; for a cord.
std::string describe(const Saved &s)
{
    std::string text = s.read ? "" : "(unreadable) ";
    for (const SavedBox &b : s.boxes)
        text += b.id + " " + b.cls + " \"" + b.text + "\" " + describe(b.rect) + "; ";
    for (const SavedCord &c : s.cords)
        text += c.from + ":" + std::to_string(c.outlet) + " -> " + c.to + ":" +
                std::to_string(c.inlet) + "; ";
    return text;
}

// The title is a regular expression that must match the whole name: "caption-box" does not match
// "* caption-box", while ".*collmain.*" allows text on both sides. If several windows match, the
// first id listed is taken; none gives an empty string.
std::string shown_window(const std::map<std::string, std::string> &xenv, const std::string &title)
{
    std::string window;
    if (run_x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, xenv, &window,
              true) != 0)
        return {};
    return window.substr(0, window.find('\n'));
}

std::string find_shown_window(const std::map<std::string, std::string> &xenv,
                              const std::string &title)
{
    std::string window;
    wait_until([&] { return !(window = shown_window(xenv, title)).empty(); });
    return window;
}

// Asks for the focus and then checks which window really has it, trying again until the two agree.
// An empty window id fails at once without waiting.
bool give_focus(const std::map<std::string, std::string> &xenv, const std::string &window)
{
    return !window.empty() && wait_until([&] {
        std::string focused;
        return run_x({"xdotool", "windowfocus", "--sync", window}, xenv, nullptr, true) == 0 &&
               run_x({"xdotool", "getwindowfocus"}, xenv, &focused, true) == 0 &&
               focused.substr(0, focused.find('\n')) == window;
    });
}

bool focus_and_type_keys(const std::map<std::string, std::string> &xenv, const std::string &window,
                         const std::vector<std::string> &keys)
{
    // xdotool key names no window here, so the keys go wherever the focus is; without this check
    // they could land in another window.
    if (!give_focus(xenv, window))
        return false;
    std::vector<std::string> words = {"xdotool", "key", "--delay", "100"};
    words.insert(words.end(), keys.begin(), keys.end());
    return run_x(words, xenv) == 0;
}

std::string window_title(const std::map<std::string, std::string> &xenv, const std::string &window)
{
    std::string name;
    if (run_x({"xdotool", "getwindowname", window}, xenv, &name, true) != 0)
        return {};
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

std::map<std::string, int> window_geometry(const std::map<std::string, std::string> &xenv,
                                           const std::string &window)
{
    std::string out;
    std::map<std::string, int> values;
    if (run_x({"xdotool", "getwindowgeometry", "--shell", window}, xenv, &out, true) != 0)
        return values;
    std::istringstream lines(out);
    // Each line has the form NAME=number, so "X=40" is stored as 40 under "X"; lines without an
    // equals sign are skipped. A failed query gives an empty map.
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    return values;
}

std::string describe(const Span &s)
{
    if (!s.found())
        return "(not shown)";
    return "[" + std::to_string(s.left) + ", " + std::to_string(s.top) + " .. " +
           std::to_string(s.right) + ", " + std::to_string(s.bottom) + "]";
}

// Dumps the screen and finds the smallest rectangle around all pixels of exactly this colour. The
// edges are inclusive: pixels from 10 to 73 give left 10 and right 73, a width of 64.
Span span_of(const std::map<std::string, std::string> &xenv, juce::Colour colour,
             const std::string &shot)
{
    // With the old dump gone, a stale picture can't be read in place of a new one.
    std::filesystem::remove(shot);
    Span s;
    if (run_x({"xwd", "-root", "-silent", "-out", shot}, xenv) != 0)
        return s;
    const juce::Image image = kivtest::read_xwd(shot);
    if (image.isNull())
        return s;
    // The start values lie beyond the opposite edges, so the first match sets all four, and right
    // staying at -1 means nothing matched.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    // One view of the pixels for the whole screen, not one per pixel: the
    // tests look at the screen many times a second while they wait.
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); y++)
        for (int x = 0; x < image.getWidth(); x++)
            if (pixels.getPixelColour(x, y) == colour) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right >= 0)
        s = {left, top, right, bottom};
    return s;
}

std::string saved_preference(const std::string &config, const std::string &key)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(config, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != "kivpreferences.kivpref")
            continue;
        std::smatch m;
        const std::string text = read_file(it->path().string());
        // Takes the first whole number after the key, bare or first in a list: both "key" : 12 and
        // "key" : [ 12, 5 ] give "12". A negative number or a string does not match. The key is
        // used as part of the expression, so special characters in it count as such.
        if (std::regex_search(text, m, std::regex("\"" + key + "\" : \\[? ?([0-9]+)")))
            return m[1];
    }
    return {};
}

// Sets up a folder holding the executable with an init folder beside it, filled with the given
// files. Returns the executable's path, or an empty string if it could be neither linked nor
// copied.
std::string install_with_init(const std::string &name,
                              const std::vector<std::pair<std::string, std::string>> &files)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(kivtest::sandbox()) / "installed" / name;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder / "init");
    const fs::path exe = folder / "kiv";
    // A link avoids copying the executable but can't cross file systems, hence the copy as a
    // second way. A copy that succeeds clears ec, so the final check sees only the last outcome.
    fs::create_hard_link(KIV_EXECUTABLE, exe, ec);
    if (ec)
        fs::copy_file(KIV_EXECUTABLE, exe, ec);
    for (const auto &[file, text] : files)
        std::ofstream(folder / "init" / file, std::ios::binary) << text;
    return ec ? std::string() : exe.string();
}

std::string install_with_interfaces(const std::string &name,
                                    const std::function<std::string(const std::string &)> &edit)
{
    namespace fs = std::filesystem;
    const std::string exe = install_with_init(name, {});
    if (exe.empty())
        return {};
    const fs::path folder = fs::path(exe).parent_path() / "interfaces";
    std::error_code ec;
    fs::copy(KIV_SHIPPED_INTERFACES, folder, fs::copy_options::recursive, ec);
    const std::string file = (folder / "kivinterface.json").string();
    const std::string shipped = read_file(file);
    const std::string edited = edit(shipped);
    // An edit that changes nothing counts as a failure, so a replacement whose search text is not
    // in the shipped file doesn't let the test run on unedited interfaces.
    if (ec || shipped.empty() || edited == shipped)
        return {};
    std::ofstream(file, std::ios::binary | std::ios::trunc) << edited;
    return exe;
}

std::vector<std::string> leftover_temp_folders(const std::string &root)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const char *parent : {"/runtime", "/tmp"}) {
        for (auto it = std::filesystem::recursive_directory_iterator(root + parent, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::string path = it->path().string();
            // The path relative to the parent: with root "/s", "/s/tmp/kiv-12/a" loses its first 2
            // + 4 + 1 characters and becomes "kiv-12/a". Only the top name decides, so everything
            // inside a matching folder is listed too, files included.
            const std::string below = path.substr(root.size() + std::strlen(parent) + 1);
            if (below == "kiv" || below.rfind("kiv/", 0) == 0 || below.rfind("kiv-", 0) == 0)
                found.push_back(path);
        }
    }
    // Directory order is unspecified; sorting makes two listings comparable.
    std::sort(found.begin(), found.end());
    return found;
}


// Searches at any depth below the folder and gives the first match, or an empty string if no
// preferences have been written.
std::string find_preferences(const std::string &config)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(config, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "kivpreferences.kivpref")
            return it->path().string();
    return {};
}

// A patcher whose loadbang first has the console copy its rows to
// standard error (a message box sending to "kiv") and then sends the
// number through a trigger to a print box: the number on a line of its own
// says that the loadbang ran.
std::string loadbang_patcher(int number)
{
    // For 4731 the trigger's text becomes "t 4731 b". Its outlet 1 goes to the message box and
    // outlet 0 to the print box; the right one fires first, so mirroring is on before the number
    // is printed. Swapping the two cords would lose the row tests wait for.
    return R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 400.0, 300.0], "boxes": [)"
           R"({"box": {"kivclass": "newobj", "id": "obj-1", "text": "loadbang", )"
           R"("patching_rect": [40, 30, 80, 22]}}, )"
           R"({"box": {"kivclass": "newobj", "id": "obj-2", "text": "t )" +
           std::to_string(number) +
           R"( b", "patching_rect": [40, 80, 80, 22]}}, )"
           R"({"box": {"kivclass": "newobj", "id": "obj-3", "text": "print x", )"
           R"("patching_rect": [40, 130, 80, 22]}}, )"
           R"({"box": {"kivclass": "message", "id": "obj-4", "text": "; kiv setmirrortoconsole 1", )"
           R"("patching_rect": [140, 130, 160, 22]}}], "lines": [)"
           R"({"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}, )"
           R"({"patchline": {"source": ["obj-2", 1], "destination": ["obj-4", 0]}}, )"
           R"({"patchline": {"source": ["obj-2", 0], "destination": ["obj-3", 0]}}]}})";
}

} // namespace exetest
