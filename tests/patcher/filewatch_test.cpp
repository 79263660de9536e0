// Watching patcher files: managers shared per file and their clients, a
// patcher reloaded when its file changes (unless that would lose edits or
// the file no longer reads), abstraction boxes updated by file name, and
// paths brought up to date when files move.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "patcher/jpatcher_filewatch.h"
#include "patcher/patcher_fixture.h"
#include "platform/fswatch.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

// An owner of clients: counts what it is told and may act on it.
struct Owner {
    // The object header must stay the first member: the code casts between Owner pointers and
    // object pointers, and hands &o->ob to the client as its owner.
    object ob;
    int told;
    std::function<void()> *action; // run on each report, then cleared
};

void owner_filechanged(Owner *x, symbol *, long)
{
    x->told++;
    if (x->action && *x->action) {
        // The closure is moved to a local before it runs, so the slot can be refilled during the
        // run without destroying the code being executed. A moved-from std::function has an
        // unspecified value, hence the explicit null afterwards; a second report then counts but
        // runs nothing.
        auto run = std::move(*x->action);
        *x->action = nullptr;
        run();
    }
}

kivclass *owner_class()
{
    // The static local builds and registers the class on the first call; later calls return the
    // same pointer, so the name is registered once per process.
    static kivclass *c = [] {
        kivclass *k = class_new("fwtestowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k, kivtest::M(owner_filechanged), "filechanged", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A client of a patcher's notifications that counts "pupdate".
struct Listener {
    object ob;
    void *obex;
    int pupdates;
};

void listener_notify(Listener *x, symbol *, symbol *msg, void *, void *)
{
    if (msg == gensym("pupdate"))
        x->pupdates++;
}

Listener *new_listener(_jpatcher *p)
{
    static kivclass *c = [] {
        kivclass *k = class_new("fwtestlistener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_obexoffset_set(k, offsetof(Listener, obex));
        class_addmethod(k, kivtest::M(listener_notify), "notify", A_CANT, 0);
        return k;
    }();
    // The listener hears of p only through this attachment, which routes the patcher's
    // notifications to listener_notify. The caller owns the listener and must free it.
    auto *l = reinterpret_cast<Listener *>(object_alloc(c));
    object_attach_byptr(&l->ob, &p->p_ob);
    return l;
}

// An object holding subpatchers in a box: "pupdate" records the
// subpatcher it is given and may put another object into the box.
struct Holder {
    object ob;
    // These are pointers because object_alloc works from a byte size and runs no C++ constructors.
    // Whoever allocates a Holder must create both vectors before a method uses them, and
    // holder_free deletes them.
    std::vector<object *> *subs;
    std::vector<object *> *updated;
    _jbox *box;
    object *replacement; // put into the box at the first update
    long updatepaths;    // "updatepath" calls
};

void *holder_subpatcher(Holder *x, long index, void *)
{
    // A null return marks the end for a caller counting upwards: with three subpatchers, indexes 0
    // to 2 give objects and 3 gives null. Negative indexes give null too.
    if (index < 0 || index >= long(x->subs->size()))
        return nullptr;
    return (*x->subs)[size_t(index)];
}

void holder_pupdate(Holder *x, object *, _jbox *, object *sub)
{
    x->updated->push_back(sub);
    // The swap happens once, since the replacement is cleared with it. The old holder is not freed
    // here, although its own method is running; HolderBox::first still points to it.
    if (x->replacement) {
        x->box->b_firstin = x->replacement;
        x->replacement = nullptr;
    }
}

void holder_free(Holder *x)
{
    // The holder owns its subpatchers, so a test must not free them itself or pass them to keep().
    for (object *s : *x->subs)
        object_free(s);
    delete x->subs;
    delete x->updated;
}

kivclass *holder_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("fwtestholder", nullptr, kivtest::M(holder_free), sizeof(Holder),
                                nullptr, 0);
        class_addmethod(k, kivtest::M(holder_subpatcher), "subpatcher", A_CANT, 0);
        class_addmethod(k, kivtest::M(holder_pupdate), "pupdate", A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](Holder *x) { x->updatepaths++; }), "updatepath", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The box of a holder: frees what it holds (the replaced object too).
struct HolderBox {
    _jbox box;
    // Remembers the original holder, because holder_pupdate may overwrite b_firstin and no other
    // pointer in the box would lead to it.
    object *first;
};

void holderbox_free(HolderBox *x)
{
    // Comparing with first avoids a double free. Without a replacement both pointers are equal and
    // the holder is freed once, below; after a swap the new object is freed here and the original
    // below. The box is unlinked last, so it is still in its patcher while its contents go.
    if (x->box.b_firstin && x->box.b_firstin != x->first)
        object_free(x->box.b_firstin);
    if (x->first)
        object_free(x->first);
    if (auto *p = reinterpret_cast<_jpatcher *>(x->box.b_patcher))
        jpatcher_unlinkbox(p, &x->box);
}

kivclass *holderbox_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("fwtestholderbox", nullptr, kivtest::M(holderbox_free),
                                sizeof(HolderBox), nullptr, 0);
        class_obexoffset_set(k, offsetof(_jbox, b_obex));
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// A holder box in the patcher whose object holds three subpatchers, the
// first and last of the file "two.kivpat"; with replace, its first
// update puts another object into the box.
Holder *make_holder(_jpatcher *top, bool replace)
{
    // The box owns the holder, so the returned pointer is borrowed: it is valid until
    // holderbox_free runs.
    auto *hb = reinterpret_cast<HolderBox *>(object_alloc(holderbox_class()));
    ptest::link_box(top, &hb->box);
    auto *h = reinterpret_cast<Holder *>(object_alloc(holder_class()));
    h->subs = new std::vector<object *>;
    h->updated = new std::vector<object *>;
    h->box = &hb->box;
    hb->box.b_firstin = &h->ob;
    hb->first = &h->ob;
    for (const char *file : {"two.kivpat", "other.kivpat", "two.kivpat"}) {
        _jpatcher *sub = ptest::from_dictionary();
        // Path 0 gives the subpatcher a file name but no watcher client, so these files need not
        // exist on disk and only the name can match in a class update.
        jpatcher_filename(sub, file, 0);
        jpatcher_set_box(sub, &hb->box);
        h->subs->push_back(&sub->p_ob);
    }
    if (replace) {
        auto *other = reinterpret_cast<Holder *>(object_alloc(holder_class()));
        // The replacement gets empty vectors so that its methods and holder_free work on it. It
        // answers null already for index 0, so a walk over it finds no subpatchers.
        other->subs = new std::vector<object *>;
        other->updated = new std::vector<object *>;
        h->replacement = &other->ob;
    }
    return h;
}

std::string patcher_json(const std::string &boxes)
{
    // The caller joins several boxes with commas; an empty string gives a valid patcher with an
    // empty box array.
    return R"({"patcher": {"rect": [0.0, 0.0, 400.0, 300.0], "boxes": [)" + boxes +
           R"(], "lines": []}})";
}

std::string newobj(const char *id, const char *text, double y = 30.0)
{
    // The id and text go in unescaped, so a quote or backslash in them would break the JSON. The y
    // value prints with six decimals, for example 60 as 60.000000, which JSON accepts.
    return std::string(R"({"box": {"kivclass": "newobj", "id": ")") + id +
           R"(", "patching_rect": [10.0, )" + std::to_string(y) + R"(, 60.0, 22.0], "text": ")" +
           text + "\"}}";
}

class FileWatchTest : public ptest::PatcherTest {
protected:
    void SetUp() override
    {
        PatcherTest::SetUp();
        ASSERT_EQ(filewatchermanager_initclass(), 0);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = kivtest::sandbox() + "/filewatch/" + info->name();
        // The folder is named after the test and emptied first, so files left by an earlier run
        // cannot affect this one. It is left in place at tear-down.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    void TearDown() override
    {
        // Owners and listeners go before the base tear-down, while the patchers that listeners are
        // attached to still exist. Clients made with client() are not in this list; the tests free
        // those themselves.
        for (object *o : objects_)
            object_free(o);
        PatcherTest::TearDown();
    }

    std::string at(const std::string &name) const { return folder_ + "/" + name; }
    void write(const std::string &name, const std::string &text) const
    {
        // The stream is a temporary, closed at the end of the statement, so the whole text is
        // written before the function returns. An existing file is truncated, not appended to.
        std::ofstream(at(name), std::ios::binary) << text;
    }
    // A counter of the patcher's "pupdate" notifications (freed at
    // tear-down).
    Listener *listen_to(_jpatcher *p)
    {
        Listener *l = new_listener(p);
        objects_.push_back(&l->ob);
        return l;
    }
    Owner *owner()
    {
        auto *o = reinterpret_cast<Owner *>(object_alloc(owner_class()));
        // A std::list keeps the addresses of its elements when it grows, so the pointers held by
        // earlier owners stay valid; a vector could move them.
        o->action = &actions_.emplace_back();
        objects_.push_back(&o->ob);
        return o;
    }
    t_filewatcherclient *client(Owner *o, const char *name = "a.kivpat")
    {
        return filewatcherclient_new(&o->ob, static_cast<short>(path_), name);
    }
    t_filewatchermanager *manager(const char *name = "a.kivpat")
    {
        // Returns null when no manager exists for the file, which is how the tests see that the
        // last client took its manager with it.
        return filewatchermanager_find(filewatchermanager_key(static_cast<short>(path_), name));
    }
    void report(t_filewatchermanager *m, const char *name = "a.kivpat")
    {
        // Enters the manager directly, as if its watcher had seen a change, so tests using this
        // depend on neither folder events nor the scheduler.
        filewatchermanager_filechanged(m, gensym(name), path_);
    }
    // A patcher loaded from its file (freed at tear-down).
    _jpatcher *load(const std::string &name)
    {
        object *o = fileload(name.c_str(), path_);
        return o ? keep(reinterpret_cast<_jpatcher *>(o)) : nullptr;
    }
    // The abstraction an object box of the patcher holds.
    static _jpatcher *abstraction(_jpatcher *p, const char *id = "obj-1")
    {
        _jbox *b = jpatcher_getboxfromid(p, gensym(id));
        // The result is null when the id is missing, the box is empty, or it holds something other
        // than a patcher, such as the object of a "+ 1" box.
        object *o = b ? jbox_get_object(&b->b_ob) : nullptr;
        return jpatcher_is(o) ? reinterpret_cast<_jpatcher *>(o) : nullptr;
    }
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (const auto &r : posts().rows())
            if (r.kind == 1)
                out.push_back(r.text);
        return out;
    }
    void drain_queue()
    {
        // The limit of 1000 rounds ends the loop even if queued work keeps queueing more. The
        // count is read inside the critical section because the function takes no lock, and the
        // section is left before the queue runs.
        for (int i = 0; i < 1000; i++) {
            qelem_critical_enter();
            const long left = qelem_queue_count_nolock(1);
            qelem_critical_exit();
            if (left == 0)
                break;
            sched_dequeue();
        }
    }

    std::string folder_;
    pathid path_ = 0;
    std::vector<object *> objects_;
    // Holds the closures the owners point to. As a member it is destroyed only after TearDown has
    // freed those owners.
    std::list<std::function<void()>> actions_;
};

// ------------------------------------------------------ managers, clients

TEST_F(FileWatchTest, TwoClientsOfOneFileShareAManagerThatGoesWithTheLast)
{
    write("a.kivpat", "{}");
    Owner *one = owner(), *two = owner();
    t_filewatcherclient *a = client(one), *b = client(two);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    t_filewatchermanager *m = manager();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(a->manager, m);
    EXPECT_EQ(b->manager, m);
    EXPECT_EQ(filewatcherclient_start(a), 0);
    EXPECT_EQ(filewatcherclient_start(b), 0) << "starting twice changes nothing";
    // Two starts leave running at 1, and the two stops below bring it to 0, so it acts as a flag,
    // not as a count of starts.
    EXPECT_EQ(m->running, 1);
    EXPECT_EQ(m->watcher->started, 1);
    object_free(&a->ob);
    EXPECT_EQ(manager(), m) << "the other client keeps the watcher";
    EXPECT_EQ(m->watcher->started, 1);
    // Only b is left in the list, so the report reaches its owner and not the owner of the freed
    // client.
    report(m);
    EXPECT_EQ(one->told, 0);
    EXPECT_EQ(two->told, 1);
    filewatcherclient_stop(b);
    filewatcherclient_stop(b);
    EXPECT_EQ(m->running, 0);
    object_free(&b->ob);
    EXPECT_EQ(manager(), nullptr);
}

TEST_F(FileWatchTest, ClientsMadeDuringAReportHearOnlyTheNext)
{
    write("a.kivpat", "{}");
    Owner *first = owner(), *late = owner(), *brief = owner();
    t_filewatcherclient *a = client(first);
    t_filewatcherclient *made = nullptr;
    *first->action = [&] {
        // Runs while the manager is walking its clients. The new client must wait outside the
        // walked list, or it would hear of a change from before it was made.
        made = client(late);
        // Made and freed inside the one report.
        object_free(&client(brief)->ob);
    };
    t_filewatchermanager *m = manager();
    report(m);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(late->told, 0);
    EXPECT_EQ(brief->told, 0);
    // The two are a and made; the brief client was freed while still waiting and must not be moved
    // into the list.
    EXPECT_EQ(linklist_getsize(m->clients), 2) << "the late client joined the list";
    EXPECT_EQ(m->tempclients, nullptr);
    report(m);
    EXPECT_EQ(first->told, 2);
    EXPECT_EQ(late->told, 1);
    object_free(&made->ob);
    object_free(&a->ob);
    EXPECT_EQ(manager(), nullptr);
}

TEST_F(FileWatchTest, ClientsFreedDuringAReportAreNotToldAndTheEmptyManagerGoes)
{
    write("a.kivpat", "{}");
    Owner *first = owner(), *second = owner();
    t_filewatcherclient *a = client(first);
    t_filewatcherclient *b = client(second);
    *first->action = [&] {
        // Frees a client the walk has not reached yet, then the one being told. The manager has no
        // clients left at that point but is still in use, so it has to survive until the walk
        // ends.
        object_free(&b->ob);
        object_free(&a->ob);
    };
    report(manager());
    EXPECT_EQ(first->told, 1);
    EXPECT_EQ(second->told, 0);
    EXPECT_EQ(manager(), nullptr) << "freed at the end of the report";
}

TEST_F(FileWatchTest, APausedClientPassesNothingOn)
{
    write("a.kivpat", "{}");
    Owner *o = owner();
    t_filewatcherclient *a = client(o);
    a->paused = 1;
    // A report during a pause is dropped, not stored: after the pause ends, one more report brings
    // the count to 1, not 2.
    report(manager());
    EXPECT_EQ(o->told, 0);
    a->paused = 0;
    report(manager());
    EXPECT_EQ(o->told, 1);
    object_free(&a->ob);
}

TEST_F(FileWatchTest, KivsOwnWriteIsDroppedUntilTheFileChangesAgain)
{
    write("a.kivpat", "{}");
    Owner *o = owner();
    t_filewatcherclient *a = client(o);
    filewatcherclient_ownwrite(a);
    report(manager());
    EXPECT_EQ(o->told, 0);
    // The new text is 15 bytes against 2 before, so the file differs in size even where the clock
    // is too coarse to tell the two writes apart.
    write("a.kivpat", "{\"patcher\": {}}");
    report(manager());
    EXPECT_EQ(o->told, 1);
    object_free(&a->ob);
}

TEST_F(FileWatchTest, AFileNameGivesThePatcherAClientReplacedWhenTheFileChanges)
{
    write("a.kivpat", "{}");
    write("b.kivpat", "{}");
    _jpatcher *p = keep(ptest::from_dictionary());
    ASSERT_EQ(jpatcher_filename(p, "a.kivpat", static_cast<short>(path_)), 0);
    auto *first = reinterpret_cast<t_filewatcherclient *>(p->p_filewatcher);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->manager, manager("a.kivpat"));
    EXPECT_EQ(first->manager->running, 1);
    EXPECT_EQ(first->owner, &p->p_ob);
    ASSERT_EQ(jpatcher_filename(p, "a.kivpat", static_cast<short>(path_)), 0);
    EXPECT_EQ(p->p_filewatcher, &first->ob) << "the same file keeps its client";
    // The old client is freed here, so first must not be used from now on; the checks look up the
    // old file's manager by name instead.
    ASSERT_EQ(jpatcher_filename(p, "b.kivpat", static_cast<short>(path_)), 0);
    auto *second = reinterpret_cast<t_filewatcherclient *>(p->p_filewatcher);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->manager, manager("b.kivpat"));
    EXPECT_EQ(manager("a.kivpat"), nullptr) << "the old file's manager went with its client";
    ASSERT_EQ(jpatcher_filename(p, "b.kivpat", 0), 0);
    EXPECT_EQ(p->p_filewatcher, nullptr) << "a file outside the path table is not watched";
    EXPECT_EQ(manager("b.kivpat"), nullptr);
}

// ------------------------------------------------------- changed files

class ReloadTest : public FileWatchTest {
protected:
    void SetUp() override
    {
        FileWatchTest::SetUp();
        // The abstraction's file is written before the patcher that names it is loaded, because
        // the box text "fwabs" is resolved to that file during loading.
        write("fwabs.kivpat", patcher_json(newobj("obj-1", "+ 1")));
        write("fwtop.kivpat", patcher_json(newobj("obj-1", "fwabs")));
        top_ = load("fwtop.kivpat");
        ASSERT_NE(top_, nullptr);
        abs_ = abstraction(top_);
        ASSERT_NE(abs_, nullptr) << "the abstraction was not loaded";
        ASSERT_EQ(abs_->p_filename, gensym("fwabs.kivpat"));
        listener_ = listen_to(top_);
    }
    t_filewatchermanager *abs_manager() { return manager("fwabs.kivpat"); }

    _jpatcher *top_ = nullptr;
    // The abstraction as first loaded. A reload replaces it, so tests that reload must ask
    // abstraction(top_) again.
    _jpatcher *abs_ = nullptr;
    Listener *listener_ = nullptr;
};

TEST_F(ReloadTest, AChangedFileReloadsTheAbstractionUnlessThatWouldLoseWhatItHas)
{
    const std::string two = patcher_json(newobj("obj-1", "+ 1") + "," + newobj("obj-2", "+ 2", 60));
    struct Case {
        const char *what;
        std::string text;
        bool dirty;
        bool reloads;
        const char *error;
    };
    // The order matters: the first two cases must leave the one-box patcher in place, so that the
    // two boxes found in the last case can only come from its reload.
    const Case cases[] = {
        {"unsaved edits", two, true, false,
         "fwabs.kivpat: changed on disk, not reloaded (unsaved changes)"},
        {"no longer JSON", R"({"patcher": {"boxes": [)", false, false,
         "error parsing patcher file fwabs.kivpat"},
        {"changed", two, false, true, nullptr},
    };
    for (const Case &c : cases) {
        posts().clear();
        listener_->pupdates = 0;
        _jpatcher *before = abstraction(top_);
        ASSERT_NE(before, nullptr) << c.what;
        if (c.dirty)
            jpatcher_setdirty(before, 1);
        write("fwabs.kivpat", c.text);
        ASSERT_NE(abs_manager(), nullptr) << c.what;
        report(abs_manager(), "fwabs.kivpat");
        _jpatcher *after = abstraction(top_);
        ASSERT_NE(after, nullptr) << c.what;
        if (c.reloads) {
            EXPECT_EQ(jpatcher_getboxcount(after), 2) << c.what;
            EXPECT_EQ(listener_->pupdates, 1) << c.what;
            EXPECT_NE(abs_manager(), nullptr) << c.what << ": the new patcher watches the file";
        } else {
            EXPECT_EQ(after, before) << c.what;
            EXPECT_EQ(jpatcher_getboxcount(after), 1) << c.what;
            EXPECT_EQ(listener_->pupdates, 0) << c.what;
            const auto errs = errors();
            EXPECT_FALSE(errs.empty()) << c.what;
            if (!errs.empty()) {
                EXPECT_EQ(errs.front(), c.error) << c.what;
            }
        }
        // Touches before only in the case that does not reload; after a reload that pointer refers
        // to the replaced patcher. Clearing the flag lets the next case reach the parser instead
        // of stopping at unsaved changes.
        if (c.dirty)
            jpatcher_setdirty(before, 0);
    }
}

TEST_F(ReloadTest, ATopLevelPatcherWithoutBoxOrOwnerIsLeftAlone)
{
    _jpatcher *alone = load("fwabs.kivpat");
    ASSERT_NE(alone, nullptr);
    ASSERT_NE(alone->p_filewatcher, nullptr);
    EXPECT_EQ(reinterpret_cast<t_filewatcherclient *>(alone->p_filewatcher)->manager,
              abs_manager())
        << "the patcher and the abstraction share the file's manager";
    // Calls the patcher's handler directly, not through the shared manager, so the abstraction in
    // top_ is not told and the listener's count stays 0.
    jpatcher_filechanged(alone);
    EXPECT_EQ(jpatcher_getboxcount(alone), 1);
    EXPECT_EQ(listener_->pupdates, 0);
}

// Real files and the real watcher: folder events settle on the watcher's
// clock, which the test runs by polling the scheduler at its time once the
// events have arrived.
std::atomic<long> s_synced{0};

class ReloadThreadTest : public ReloadTest {
protected:
    void SetUp() override
    {
        ReloadTest::SetUp();
        std::filesystem::create_directories(at("sync"));
        // The callback has no captures, as a plain function pointer requires, so it counts in a
        // global. That is atomic because events can arrive on another thread while the test
        // sleeps.
        ASSERT_EQ(kiv_fswatch_add(at("sync").c_str(), [](void *) { s_synced.fetch_add(1); },
                                  nullptr, &sync_),
                  0);
    }
    void TearDown() override
    {
        kiv_fswatch_remove(sync_);
        ReloadTest::TearDown();
    }
    // Every event of what was done so far has arrived: the one descriptor
    // delivers in order, and the sync folder's event comes after them.
    void sync()
    {
        // The count is read before the write, otherwise an event arriving in between would be
        // missed. A new file name is used per call, and the wait ends after at most 500 times 10
        // ms, about 5 seconds.
        const long before = s_synced.load();
        write("sync/s" + std::to_string(++syncs_), "");
        for (int i = 0; i < 500 && s_synced.load() == before; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_NE(s_synced.load(), before) << "no event from the sync folder";
    }
    // Runs the file's check when its watcher's clock is set.
    bool settle()
    {
        t_filewatchermanager *m = abs_manager();
        if (!m || !m->watcher || !clock_isset_nolock(m->watcher->clock))
            return false;
        // Polls the scheduler with the clock's own due time, so the check runs at once without
        // waiting for real time to pass.
        double when = m->watcher->clock->when;
        sched_takepoll(1, &when);
        return true;
    }
    kiv_fswatch *sync_ = nullptr;
    int syncs_ = 0;
};

TEST_F(ReloadThreadTest, TheWatcherReloadsAnotherProgramsChangesOnly)
{
    const std::string two = patcher_json(newobj("obj-1", "+ 1") + "," + newobj("obj-2", "+ 2", 60));
    // Another program rewrites the file: one reload.
    write("fwabs.kivpat", two);
    sync();
    ASSERT_TRUE(settle());
    EXPECT_EQ(listener_->pupdates, 1);
    ASSERT_NE(abstraction(top_), nullptr);
    EXPECT_EQ(jpatcher_getboxcount(abstraction(top_)), 2);
    // The result is ignored, since no check need be pending; if one is, it must not reload a
    // second time.
    settle();
    EXPECT_EQ(listener_->pupdates, 1) << "one reload for the change";

    // Kiv saves the file itself (a window of it open): no reload.
    _jpatcher *open = load("fwabs.kivpat");
    ASSERT_NE(open, nullptr);
    // This second patcher of the same file is edited so that there is something to save; the
    // abstraction in top_ stays unedited and would be open to a reload.
    ptest::push_edit(open);
    ASSERT_EQ(jpatcher_saveto(open, nullptr, "fwabs.kivpat", static_cast<short>(path_), 0), 0);
    sync();
    settle();
    EXPECT_EQ(listener_->pupdates, 1) << "Kiv's own save";

    // An abstraction with unsaved edits is kept, and the user told.
    _jpatcher *edited = abstraction(top_);
    jpatcher_setdirty(edited, 1);
    posts().clear();
    write("fwabs.kivpat", patcher_json(newobj("obj-1", "+ 3")));
    sync();
    ASSERT_TRUE(settle());
    EXPECT_EQ(abstraction(top_), edited);
    EXPECT_EQ(listener_->pupdates, 1);
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(errors().front(), "fwabs.kivpat: changed on disk, not reloaded (unsaved changes)");
    // Without this the broken file below would be refused for unsaved changes and the parse error
    // never reached.
    jpatcher_setdirty(edited, 0);

    // A file rewritten as broken JSON reloads nothing.
    posts().clear();
    write("fwabs.kivpat", "{\"patcher\": ");
    sync();
    ASSERT_TRUE(settle());
    EXPECT_EQ(abstraction(top_), edited);
    // Still two boxes: the one-box version written in between was refused and never loaded.
    EXPECT_EQ(jpatcher_getboxcount(edited), 2);
    EXPECT_EQ(listener_->pupdates, 1);
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(errors().front(), "error parsing patcher file fwabs.kivpat");
}

// --------------------------------------------------------- class update

TEST_F(FileWatchTest, ClassUpdateReloadsEverySubpatcherOfTheFileUntilTheObjectIsReplaced)
{
    _jpatcher *top = keep(ptest::from_dictionary());
    Holder *both = make_holder(top, false);
    Holder *replaced = make_holder(top, true);
    EXPECT_EQ(jpatcher_classupdate(top, gensym("two.kivpat")), 0);
    // Indexes 0 and 2 carry the name "two.kivpat"; index 1 is "other.kivpat" and must be skipped.
    const std::vector<object *> expected = {(*both->subs)[0], (*both->subs)[2]};
    EXPECT_EQ(*both->updated, expected);
    EXPECT_EQ(replaced->updated->size(), 1u) << "the walk ends once the box holds another object";

    both->updated->clear();
    // With the first subpatcher marked as edited, only index 2 is left to update. The other box
    // now holds the empty replacement and adds nothing.
    reinterpret_cast<_jpatcher *>((*both->subs)[0])->p_editedabstraction = 1;
    jpatcher_classupdate(top, gensym("two.kivpat"));
    EXPECT_EQ(*both->updated, std::vector<object *>{(*both->subs)[2]})
        << "an edited abstraction is kept";
}

// ------------------------------------------------------------ moved files

TEST_F(FileWatchTest, AnAbstractionMovedToAnotherFolderIsReloadedOnceAfterTheWalk)
{
    std::filesystem::create_directories(at("a"));
    std::filesystem::create_directories(at("b"));
    const pathid a = kivtest::register_path(at("a"));
    const pathid b = kivtest::register_path(at("b"));
    std::ofstream(at("a/fwmove.kivpat")) << patcher_json(newobj("obj-1", "+ 1"));
    std::ofstream(at("a/fwmovetop.kivpat")) << patcher_json(newobj("obj-1", "fwmove"));
    // Loads from folder a directly, because load() uses the test's top folder.
    object *loaded = fileload("fwmovetop.kivpat", a);
    ASSERT_NE(loaded, nullptr);
    _jpatcher *top = keep(reinterpret_cast<_jpatcher *>(loaded));
    _jpatcher *moving = abstraction(top);
    ASSERT_NE(moving, nullptr);
    EXPECT_EQ(moving->p_path, a);
    Listener *l = listen_to(top);
    // A box of the patcher whose file stayed: it updates its path.
    Holder *stays = make_holder(top, false);

    std::filesystem::rename(at("a/fwmove.kivpat"), at("b/fwmove.kivpat"));
    // Both folders are on the search path.
    path_addpath(path_, 1, 0);
    // Finds the moved file through the search path, which is why the folder was added before this
    // call. Replacing the abstraction during the walk would change boxes being visited, so that
    // work is queued until drain_queue.
    jpatcher_updatepathids(top);
    EXPECT_EQ(moving->p_path, b) << "the patcher takes its new folder at once";
    EXPECT_EQ(top->p_path, a);
    EXPECT_EQ(l->pupdates, 0) << "the reload waits for the walk's end";
    EXPECT_EQ(stays->updatepaths, 1);
    drain_queue();
    EXPECT_EQ(l->pupdates, 1);
    // Looked up afresh, because the reload has replaced the patcher that moving points to.
    _jpatcher *again = abstraction(top);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->p_path, b);
    // The search path lies outside the fixture, so the folder is taken off again to keep later
    // tests from finding files in it.
    path_removefromlist(path_searchlist(), path_);
}

} // namespace
