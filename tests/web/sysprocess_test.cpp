// Semaphores, shared memory, launching, finding and watching processes.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/sysmem.h"
#include "support/kernel_fixture.h"
#include "web/sysprocess.h"
#include "web/web_support.h"

using webtest::eventually;

namespace {

// Joins the process id, a word for the use and a counter, as in "/kivtest-4711-sem-1", so that
// neither two tests nor two runs at the same time share a name. POSIX semaphores and shared memory
// want the leading slash.
std::string unique_name(const char *what)
{
    static int serial = 0;
    return "/kivtest-" + std::to_string(getpid()) + "-" + what + "-" + std::to_string(++serial);
}

// A file that is missing or cannot be read gives an empty string, which then fails the caller's
// comparison.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder removed with what it holds at the end of the test.
struct Scratch {
    std::string path;
    Scratch()
    {
        // mkdtemp writes the final name over the six X, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/kivtest-proc-XXXXXX";
        path = mkdtemp(tmpl);
    }
    // Runs on each way out of a test, also when an ASSERT leaves it early.
    ~Scratch() { std::system(("rm -rf '" + path + "'").c_str()); }
    void write(const std::string &name, const std::string &text, mode_t mode = 0755) const
    {
        // The stream is a temporary, closed at the end of this statement. That matters for
        // scripts, as Linux refuses to run a file that is still open for writing.
        std::ofstream(path + "/" + name) << text;
        chmod((path + "/" + name).c_str(), mode);
    }
};

// Ends a process this test started, and waits until it is reaped.
void end_child(long pid)
{
    // SIGKILL cannot be caught or ignored, so the wait below does not depend on the program. The
    // ASSERT there leaves only this helper, not the test that called it.
    kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(eventually([&] { return sysprocess_isrunning(pid) == 0; }));
}

} // namespace

// ------------------------------------------------------------ semaphores

TEST(Semaphore, CreateOnAnExistingNameIsFreshWhileAnOldHandleKeepsTheOld)
{
    const std::string name = unique_name("sem");
    syssem old = nullptr, fresh = nullptr, opened = nullptr;
    ASSERT_EQ(syssem_create(&old, name.c_str(), 0, 2), 0);
    // The counts tell the two apart: 2 for the old one, 0 for the new. One trywait failing on
    // fresh and exactly two succeeding on old show two separate semaphores behind one name.
    ASSERT_EQ(syssem_create(&fresh, name.c_str(), 0, 0), 0);
    EXPECT_EQ(syssem_trywait(fresh), -1);
    EXPECT_EQ(syssem_trywait(old), 0);
    EXPECT_EQ(syssem_trywait(old), 0);
    EXPECT_EQ(syssem_trywait(old), -1);
    // Opening finds the newer one, and shares its count.
    ASSERT_EQ(syssem_open(&opened, name.c_str(), 0), 0);
    EXPECT_EQ(syssem_post(opened), 0);
    EXPECT_EQ(syssem_trywait(fresh), 0);
    EXPECT_EQ(syssem_trywait(fresh), -1);
    EXPECT_EQ(syssem_close(old), 0);
    EXPECT_EQ(syssem_close(fresh), 0);
    EXPECT_EQ(syssem_close(opened), 0);
    // A POSIX name stays in the system after its handles are closed, until it is unlinked.
    sem_unlink(name.c_str());
}

TEST(Semaphore, TrywaitAtZeroFailsAtOnceAndTakesOnePost)
{
    const std::string name = unique_name("sem");
    syssem s = nullptr;
    ASSERT_EQ(syssem_create(&s, name.c_str(), 0, 0), 0);
    EXPECT_EQ(syssem_trywait(s), -1);
    EXPECT_EQ(syssem_post(s), 0);
    EXPECT_EQ(syssem_trywait(s), 0);
    EXPECT_EQ(syssem_trywait(s), -1);
    // A wait blocks until another thread posts.
    std::thread poster([&] { syssem_post(s); });
    // It does not matter which thread comes first: an early post leaves the count at 1, and the
    // wait takes it at once.
    EXPECT_EQ(syssem_wait(s), 0);
    // Joined before the close, so that the thread is no longer using the semaphore when it goes.
    poster.join();
    EXPECT_EQ(syssem_close(s), 0);
    sem_unlink(name.c_str());
}

TEST(Semaphore, NullHandlesAndNullArgumentsAreRefused)
{
    // Closing null counts as done, while waiting on it or posting to it is an error.
    EXPECT_EQ(syssem_close(nullptr), 0);
    EXPECT_EQ(syssem_wait(nullptr), -1);
    EXPECT_EQ(syssem_trywait(nullptr), -1);
    EXPECT_EQ(syssem_post(nullptr), -1);
    // Just a value other than null, so that the check at the end shows the handle was overwritten.
    syssem s = reinterpret_cast<syssem>(1);
    EXPECT_EQ(syssem_create(nullptr, "/x", 0, 0), -1);
    EXPECT_EQ(syssem_create(&s, nullptr, 0, 0), -1);
    const std::string missing = unique_name("none");
    EXPECT_EQ(syssem_open(&s, missing.c_str(), 0), -1);
    EXPECT_EQ(s, nullptr);
}

TEST(Semaphore, IsReadableByItsOwnerOnly)
{
    const std::string name = unique_name("sem");
    syssem s = nullptr;
    ASSERT_EQ(syssem_create(&s, name.c_str(), 0, 1), 0);
    struct stat st;
    // On Linux a named semaphore is a file in /dev/shm, called "sem." plus the name without its
    // slash, so its permission bits can be read with stat.
    ASSERT_EQ(stat(("/dev/shm/sem." + name.substr(1)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    syssem_close(s);
    sem_unlink(name.c_str());
}

// -------------------------------------------------------- shared memory

TEST(SharedMemory, OpenMapsTheSizeTheCreatorGave)
{
    const std::string name = unique_name("shm");
    sysshmem made = nullptr, opened = nullptr, readonly = nullptr;
    ASSERT_EQ(sysshmem_alloc(&made, name.c_str(), 10000, 0), 0);
    EXPECT_EQ(sysshmem_getsize(made), 10000u);
    std::strcpy(static_cast<char *>(sysshmem_getptr(made)), "shared");
    ASSERT_EQ(sysshmem_open(&opened, name.c_str(), 0), 0);
    // The opener passes no size and still gets the 10000 bytes asked for, not the 12288 of three
    // 4096-byte pages.
    EXPECT_EQ(sysshmem_getsize(opened), 10000u);
    EXPECT_STREQ(static_cast<char *>(sysshmem_getptr(opened)), "shared");
    ASSERT_EQ(sysshmem_open(&readonly, name.c_str(), SYSSHMEM_FLAGS_READONLY), 0);
    EXPECT_STREQ(static_cast<char *>(sysshmem_getptr(readonly)), "shared");

    struct stat st;
    // Reads the descriptor straight out of the handle, as the third of its 64-bit slots. Changing
    // the handle's layout means changing this line too.
    ASSERT_EQ(fstat(int(reinterpret_cast<int64_t *>(made)[2]), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(sysshmem_close(made), 0);
    EXPECT_EQ(sysshmem_close(opened), 0);
    EXPECT_EQ(sysshmem_close(readonly), 0);
    shm_unlink(name.c_str());
}

TEST(SharedMemory, RefusalsLeaveNoHandle)
{
    const std::string name = unique_name("shm");
    // Starts as something other than null, so that the null after the first refusal must have been
    // set by the call.
    sysshmem h = reinterpret_cast<sysshmem>(1);
    // A read-only descriptor cannot be sized.
    EXPECT_EQ(sysshmem_alloc(&h, name.c_str(), 100, SYSSHMEM_FLAGS_READONLY), -1);
    EXPECT_EQ(h, nullptr);
    // The name may exist although the sizing failed. If it does not, shm_unlink merely returns an
    // error.
    shm_unlink(name.c_str());
    EXPECT_EQ(sysshmem_open(&h, unique_name("none").c_str(), 0), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(sysshmem_alloc(nullptr, name.c_str(), 100, 0), -1);
    EXPECT_EQ(sysshmem_alloc(&h, nullptr, 100, 0), -1);
    // Unlike syssem_close, closing null is an error here.
    EXPECT_EQ(sysshmem_close(nullptr), -1);
    EXPECT_EQ(sysshmem_getsize(nullptr), 0u);
    EXPECT_EQ(sysshmem_getptr(nullptr), nullptr);
}

// ------------------------------------------------------------ launching

// A helper that writes its argument count and arguments, one a line, to
// the file named by $KIVTEST_ARGS_OUT.
class Launch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script writes to a .tmp file and renames it at the end, so the output file is
        // complete as soon as it exists. The brackets make empty arguments visible.
        scratch.write("args.sh", "#!/bin/sh\n{ echo $#; for a in \"$@\"; do echo \"[$a]\"; done; }"
                                 " > \"$KIVTEST_ARGS_OUT.tmp\"\nmv \"$KIVTEST_ARGS_OUT.tmp\" "
                                 "\"$KIVTEST_ARGS_OUT\"\n");
        out = scratch.path + "/out";
        // Set in the test's own environment, from which the launched script inherits it.
        setenv("KIVTEST_ARGS_OUT", out.c_str(), 1);
    }
    void TearDown() override { unsetenv("KIVTEST_ARGS_OUT"); }
    std::string run_args(const char *text)
    {
        // Removes the output of the run before, so that a launch that writes nothing reads as
        // empty text and not as the last case's answer. For the same reason the file is read only
        // after the process has ended.
        unlink(out.c_str());
        long pid = sysprocess_launch((scratch.path + "/args.sh").c_str(), text);
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(eventually([&] { return sysprocess_isrunning(pid) == 0; }));
        return slurp(out);
    }
    Scratch scratch;
    std::string out;
};

TEST_F(Launch, ArgumentTextIsCutIntoWordsAtBlanks)
{
    // Two blanks between words make one cut, but a blank at the start or end adds an empty word,
    // and empty text still passes one empty argument. No shell sees the text, so $HOME, the
    // semicolon and the star arrive as written.
    struct Case {
        const char *text;
        const char *args;
    } cases[] = {
        {"", "1\n[]\n"},
        {"a  b", "2\n[a]\n[b]\n"},
        {"a b ", "3\n[a]\n[b]\n[]\n"},
        {" a", "2\n[]\n[a]\n"},
        {"$HOME;rm *", "2\n[$HOME;rm]\n[*]\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run_args(c.text), c.args) << "text \"" << c.text << "\"";
}

TEST_F(Launch, NineWordsPassEightAndPostTheRest)
{
    kivtest::PostRecorder recorder;
    EXPECT_EQ(run_args("1 2 3 4 5 6 7 8 9"), "8\n[1]\n[2]\n[3]\n[4]\n[5]\n[6]\n[7]\n[8]\n");
    bool posted = false;
    for (const std::string &t : recorder.texts())
        posted |= t.find("sysprocess_launch: too many arguments, skipping 9") != std::string::npos;
    EXPECT_TRUE(posted);
}

TEST_F(Launch, FinishedChildIsReapedNotRunning)
{
    long pid = sysprocess_launch("/bin/true", "");
    ASSERT_GT(pid, 0);
    // An ended child stays in the process table as a zombie until its parent waits for it, so its
    // /proc entry disappears only once it is reaped.
    ASSERT_TRUE(eventually([&] { return sysprocess_isrunning(pid) == 0; }));
    // No zombie is left behind.
    EXPECT_NE(access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0);
}

TEST_F(Launch, NothingToStartGivesZero)
{
    EXPECT_EQ(sysprocess_launch(nullptr, ""), 0);
    EXPECT_EQ(sysprocess_launch((scratch.path + "/missing").c_str(), ""), 0);
    // A folder without Contents/Linux/<name> is no bundle.
    EXPECT_EQ(sysprocess_launch(scratch.path.c_str(), ""), 0);
}

TEST_F(Launch, ChildInheritsNoListeningSocket)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0); // not close-on-exec on purpose
    ASSERT_GE(listener, 0);
    // The port stays 0, which lets the system choose a free one, so the test cannot collide with a
    // running server.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    long pid = sysprocess_launch("/bin/sleep", "60");
    ASSERT_GT(pid, 0);
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // Wait until the child runs sleep itself (the spawn is done).
    ASSERT_TRUE(eventually([&] {
        char buf[4096];
        // readlink does not end its text with a zero, so the string below is built from the
        // returned length.
        ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
        return n > 0 && std::string(buf, size_t(n)).find("sleep") != std::string::npos;
    }));
    // The program may open files of its own as it starts (its locale's,
    // say) and close them again; an inherited descriptor never goes.
    std::vector<std::string> held;
    const bool settled = eventually([&] {
        // Filled anew on each poll, so after a failure it holds the last state and the loop below
        // can name what was left.
        held.clear();
        if (DIR *d = opendir(fds.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    held.push_back(e->d_name);
            closedir(d);
        }
        // Descriptors 0 to 2 are the standard streams, which the child may keep.
        for (const std::string &fd : held)
            if (std::atoi(fd.c_str()) > 2)
                return false;
        return true;
    });
    EXPECT_TRUE(settled);
    for (const std::string &fd : held)
        EXPECT_LE(std::atoi(fd.c_str()), 2) << "descriptor " << fd << " leaked";
    // Shows that the child was still alive, so the list was not short merely because the process
    // had ended.
    EXPECT_EQ(sysprocess_isrunning(pid), 1);
    end_child(pid);
    close(listener);
}

TEST_F(Launch, BundleFolderRunsItsLinuxExecutableAndIsFoundByIt)
{
    const std::string bundle = scratch.path + "/Helper.app";
    // The executable bears the folder's name without ".app". Copying sleep into the bundle gives
    // the process a path inside it, by which it can be told from any other sleep.
    ASSERT_EQ(std::system(("mkdir -p '" + bundle + "/Contents/Linux' && cp /bin/sleep '" + bundle +
                           "/Contents/Linux/Helper'")
                              .c_str()),
              0);
    long pid = sysprocess_launch(bundle.c_str(), "60");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return sysprocess_getid(bundle.c_str()) == pid; }));
    char *path = nullptr;
    ASSERT_EQ(sysprocess_getpath(pid, &path), 0);
    // The path given is the bundle folder and not the executable inside it, the same form that
    // sysprocess_launch and sysprocess_getid take.
    EXPECT_EQ(std::string(path), bundle);
    sysmem_freeptr(path);
    end_child(pid);
    EXPECT_EQ(sysprocess_getid(bundle.c_str()), 0);
}

TEST(Process, OwnIdPathAndArchitecture)
{
    const long me = sysprocess_getcurrentid();
    EXPECT_EQ(me, long(getpid()));
    EXPECT_EQ(sysprocess_isrunning(me), 1);
    char *path = nullptr;
    ASSERT_EQ(sysprocess_getpath(me, &path), 0);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // readlink leaves the text open-ended; the byte held back in the size above is for this zero.
    exe[n] = 0;
    EXPECT_STREQ(path, exe);
    EXPECT_EQ(sysprocess_getid(path), me);
    sysmem_freeptr(path);
    EXPECT_EQ(sysprocess_fitsarch(me), 0x1000000);
    EXPECT_EQ(sysprocess_getpath(me, nullptr), -1);
    EXPECT_EQ(sysprocess_getpath(-5, &path), -1);
    EXPECT_EQ(sysprocess_fitsarch(-5), 0);
    EXPECT_EQ(sysprocess_isrunning(0), 0);
    EXPECT_EQ(sysprocess_getid("/no/such/program"), 0);
}

// ------------------------------------------------------------ the watcher

namespace {

struct Called {
    // Atomic, because the watcher's thread changes it while the test's thread polls it.
    std::atomic<int> count{0};
    std::atomic<bool> on_other_thread{false};
    // Taken when the struct is built, which happens on the test's own thread.
    std::thread::id main = std::this_thread::get_id();
};

void on_end(void *arg)
{
    auto *c = static_cast<Called *>(arg);
    // Stored before the count goes up, so a test that has seen the count reach 1 can rely on this
    // flag.
    c->on_other_thread = std::this_thread::get_id() != c->main;
    c->count++;
}

} // namespace

TEST(ProcessWatcher, CallsBackOnceOnItsThreadWhenTheProcessEnds)
{
    Called called;
    long pid = sysprocess_launch("/bin/true", "");
    ASSERT_GT(pid, 0);
    // The program may have ended before the watcher exists. The callback still comes, as the next
    // test shows with an id that is not running.
    sysprocesswatcher *w = sysprocesswatcher_new(pid, on_end, &called);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(eventually([&] { return called.count.load() == 1; }));
    EXPECT_TRUE(called.on_other_thread);
    // Freed while called is still in scope, since the watcher holds its address. The count checked
    // afterwards shows that freeing adds no second call.
    object_free(w);
    EXPECT_EQ(called.count.load(), 1);
}

TEST(ProcessWatcher, AnIdNotRunningCallsBackAtOnce)
{
    Called called;
    // Far above the largest process id Linux hands out, which is below 4194304, so no process can
    // have this one.
    sysprocesswatcher *w = sysprocesswatcher_new(0x3fffffff, on_end, &called);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(eventually([&] { return called.count.load() == 1; }));
    object_free(w);
    EXPECT_EQ(called.count.load(), 1);
}

TEST(ProcessWatcher, FreeingDoesNotWaitForTheProcessNorCallBack)
{
    Called called;
    long pid = sysprocess_launch("/bin/sleep", "600");
    ASSERT_GT(pid, 0);
    sysprocesswatcher *w = sysprocesswatcher_new(pid, on_end, &called);
    ASSERT_NE(w, nullptr);
    // The pid attribute reads the watched id.
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(w, gensym("pid"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), pid);
    sysmem_freeptr(av);
    object_free(w); // would hang here (for ten minutes) if it waited
    EXPECT_EQ(called.count.load(), 0);
    // Freeing the watcher leaves the process alone, so the test has to end it, or the sleep would
    // go on for ten minutes.
    EXPECT_EQ(sysprocess_isrunning(pid), 1);
    end_child(pid);
}
