// The "eventreporter" box: what it reports for the current event context,
// the context's object, its top-level patcher and that patcher's project.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

namespace {

using kivtest::PostRecorder;

using kivtest::M;

// One line per message that reached the catcher; emptied before each report whose output is
// compared.
std::vector<std::string> g_events;

struct Catcher {
    object ob;
};

// Builds and registers the class on the first call and returns the same one afterwards, so
// repeated fixtures do not register it again.
kivclass *catcher_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("eventreporter_test_catcher", nullptr, nullptr, sizeof(Catcher), nullptr, 0);
        // Receives any message as selector plus atoms. The unary plus turns the lambda into a
        // plain function pointer for M.
        class_addmethod(k,
                        M(+[](Catcher *, symbol *s, long ac, atom *av) {
                            // Joins selector and atoms with spaces. Atoms that are not integers
                            // are read as symbols, so a float would not work here.
                            std::string line = s->name;
                            for (long i = 0; i < ac; i++) {
                                line += ' ';
                                line += av[i].type == A_LONG ? std::to_string(av[i].value.integer)
                                                              : std::string(av[i].value.sym->name);
                            }
                            g_events.push_back(line);
                        }),
                        "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A stand-in top-level patcher with a "filename" and a "project", and a
// project with a "name".
struct Named {
    // Must stay the first member, because the tests cast between Named and object pointers.
    object ob;
    symbol *filename;
    object *project;
    symbol *name;
};

kivclass *named_class(const char *classname)
{
    kivclass *k = class_new(classname, nullptr, nullptr, sizeof(Named), nullptr, 0);
    // The attributes read the struct fields by offset, so a test changes what the reporter sees by
    // assigning the members directly.
    class_addattr(k, attr_offset_new("filename", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(Named, filename)));
    class_addattr(k, attr_offset_new("project", gensym("object"), 0, nullptr, nullptr,
                                     offsetof(Named, project)));
    class_addattr(k, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(Named, name)));
    class_register(gensym("nobox"), k);
    return k;
}

kivclass *patcher_class()
{
    static kivclass *c = named_class("eventreporter_test_patcher");
    return c;
}

kivclass *project_class()
{
    // The class name matters: the table's last case expects "project" as the reported class.
    static kivclass *c = named_class("project");
    return c;
}

class EventReporter : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_events.clear();
        reporter_ = static_cast<object *>(object_new(gensym("box"), gensym("eventreporter")));
        ASSERT_NE(reporter_, nullptr);
        catcher_ = object_alloc(catcher_class());
        // Whatever the reporter sends from its first outlet ends up in g_events.
        outlet_add(outlet_nth(reporter_, 0), catcher_);
    }
    void TearDown() override
    {
        // Contexts point at the objects freed below, and one test leaves its last context begun,
        // so they are ended first.
        while (eventcontext_get())
            eventcontext_end();
        freeobject(reporter_);
        freeobject(catcher_);
        for (object *x : made_)
            freeobject(x);
        // Removes the patcher hook a test may have installed, so it cannot affect later tests.
        kiv_hooks_reset();
    }
    Named *named(kivclass *c)
    {
        auto *x = reinterpret_cast<Named *>(object_alloc(c));
        // The fixture takes ownership here and frees the object in TearDown.
        made_.push_back(&x->ob);
        return x;
    }
    void report() { typedmess(reporter_, gensym("report"), 0, nullptr); }
    object *reporter_ = nullptr;
    object *catcher_ = nullptr;
    std::vector<object *> made_;
};

TEST_F(EventReporter, WithoutAContextItSaysSo)
{
    EXPECT_EQ(outlet_count(reporter_), 1);
    PostRecorder rec;
    report();
    // Asserted, not just expected, because the next lines index the first row.
    ASSERT_EQ(rec.rows().size(), 1u);
    EXPECT_EQ(rec.rows()[0].kind, KIV_POST_KIND_POST);
    EXPECT_EQ(rec.rows()[0].obj, reporter_);
    EXPECT_EQ(rec.rows()[0].text, "no event context");
    // The event is still sent, with placeholders for the names and 0 for the source.
    EXPECT_EQ(g_events, std::vector<std::string>{"event <none> <none> 0 <none> <none> <none>"});
}

TEST_F(EventReporter, ReportsTheContextAndWhereItsObjectLives)
{
    // Treats any patcher as its own top level, so the one stored under "#P" is the one asked for
    // filename and project.
    g_kiv_hooks.jpatcher_get_toppatcher = [](object *p) { return p; };
    Named *patcher = named(patcher_class());
    Named *project = named(project_class());
    // Shares the patcher's class but is a separate object; the class name in the expected lines is
    // that of this object.
    Named *obj = named(patcher_class());
    object_obex_store(obj, gensym("#P"), &patcher->ob);

    struct Case {
        object *concerned;
        symbol *filename;
        object *project;
        symbol *projectname;
        const char *expect;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr,
         "event class_ui variant_mouse 42 <none> <none> <none>"},
        {catcher_, nullptr, nullptr, nullptr,
         "event class_ui variant_mouse 42 eventreporter_test_catcher <none> <none>"},
        {&obj->ob, gensym(""), nullptr, nullptr,
         "event class_ui variant_mouse 42 eventreporter_test_patcher patcher_untitled <none>"},
        {&obj->ob, gensym("song.kivpat"), &project->ob, gensym(""),
         "event class_ui variant_mouse 42 eventreporter_test_patcher song.kivpat project_untitled"},
        {&obj->ob, gensym("song.kivpat"), &project->ob, gensym("album"),
         "event class_ui variant_mouse 42 eventreporter_test_patcher song.kivpat album"},
        // A project outside any patcher names itself.
        {&project->ob, nullptr, nullptr, gensym("album"),
         "event class_ui variant_mouse 42 project <none> album"},
    };
    for (const Case &c : cases) {
        // The same objects serve all cases, so every field is rewritten each time, nulls included,
        // to keep one case from leaking into the next.
        patcher->filename = c.filename;
        patcher->project = c.project;
        project->name = c.projectname;
        // The source is just a number in pointer form, reported as 42.
        eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_MOUSE, reinterpret_cast<void *>(42),
                           c.concerned);
        g_events.clear();
        report();
        eventcontext_end();
        EXPECT_EQ(g_events, std::vector<std::string>{c.expect});
    }

    // Neither number has a name, so both fall back to the "other" names, and the null source is
    // reported as 0.
    eventcontext_begin(99, 5, nullptr, nullptr);
    g_events.clear();
    report();
    EXPECT_EQ(g_events, std::vector<std::string>{"event class_other variant_other 0 <none> <none> <none>"});
}

} // namespace
