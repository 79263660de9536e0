// Kernel start-up and shutdown: one run only, the order of the class
// set-ups, and the order of shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kernel_fixture.h"

namespace {

std::vector<std::string> steps(const char *(*name)(long))
{
    std::vector<std::string> out;
    for (long i = 0; const char *n = name(i); i++)
        out.push_back(n);
    return out;
}

TEST(Startup, SecondRunReturnsAtOnce)
{
    // The test program's start-up already ran it, with every hook at its
    // default and no display.
    kivclass *reg = class_findbyname(gensym("nobox"), gensym("reg_object"));
    ASSERT_NE(reg, nullptr);
    _hashtab *names = reg_object_namespace_lookup(gensym("nobox"));
    kivtest::PostRecorder rec;
    EXPECT_EQ(obex_init(), 0);
    EXPECT_TRUE(rec.texts().empty());
    EXPECT_TRUE(rec.syslog().empty());
    // Nothing was made again.
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("reg_object")), reg);
    EXPECT_EQ(reg_object_namespace_lookup(gensym("nobox")), names);
}

TEST(Startup, KernelClassesExistAfterStartup)
{
    for (const char *name : {"method_object", "linklist", "hashtab", "hashtab_entry", "reg_object",
                             "reg_object_pmap", "reg_object_subscription_entry",
                             "reg_object_subscriber", "object_reference"})
        EXPECT_NE(class_findbyname(gensym("nobox"), gensym(name)), nullptr) << name;
    // Made at start-up, so an object made now gets an extension store.
    object_reference *r = object_reference_new(nullptr);
    ASSERT_NE(r, nullptr);
    freeobject(r);
}

TEST(Startup, ClassSetUpsRunInTheirOrder)
{
    EXPECT_EQ(steps(obex_init_stepname),
              (std::vector<std::string>{"method_object", "atomarray", "attributes", "scheduler",
                                        "registry", "object_reference", "string", "dictionary",
                                        "testclass", "sketch", "obfile", "refpage", "quickmap",
                                        "symobject", "xml", "parameters", "multigraph", "dictobj",
                                        "projects"}));
    EXPECT_EQ(obex_init_stepname(-1), nullptr);
}

TEST(Startup, ShutdownStopsInItsOrder)
{
    EXPECT_EQ(steps(obex_shutdown_stepname),
              (std::vector<std::string>{"backgroundtasks", "refpage", "parameters", "projects",
                                        "outlet_error_listeners"}));
}

TEST(Startup, ObjectReferenceForwardsToWhatItHolds)
{
    object *held = reinterpret_cast<object *>(object_reference_new(nullptr));
    object_reference *r = object_reference_new(held);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(object_method(r, gensym("decorator")), held);
    object_reference *copy = reinterpret_cast<object_reference *>(object_clone(&r->ob));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, r);
    EXPECT_EQ(copy->ref, held);
    freeobject(copy);
    freeobject(r);
    // Freeing the references left the held object alone.
    EXPECT_EQ(held->magic, OB_MAGIC);
    freeobject(held);
}

} // namespace
