// The system libraries Kiv opens at first use (platform/syslibs): every
// function forwarded is in the library it is forwarded to, and a library or
// function that cannot be found ends the process with a message naming it.
#include <gtest/gtest.h>

#include "platform/syslibs/syslib.h"

#include <dlfcn.h>
#include <string>

namespace {

using kiv::syslib::Library;

// A name missing from the installed library would only show when that
// function is first called, perhaps deep in a rarely taken path.
TEST(SystemLibraries, EveryForwardedFunctionIsInItsLibrary)
{
    int libraries = 0;
    for (Library *const *lib = kiv::syslib::all_libraries(); *lib; lib++, libraries++) {
        void *handle = dlopen((*lib)->soname, RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << (*lib)->soname << ": " << dlerror();
        int functions = 0;
        for (const char *const *name = (*lib)->functions; *name; name++, functions++)
            EXPECT_NE(dlsym(handle, *name), nullptr) << (*lib)->soname << " lacks " << *name;
        EXPECT_GT(functions, 0) << (*lib)->soname;
        dlclose(handle);
    }
    EXPECT_EQ(libraries, 18);
}

TEST(SystemLibraries, WhatCannotBeFoundEndsTheProcessNamingIt)
{
    // A fork of this threaded program could inherit the loader's lock held:
    // the statement runs in a new run of the program instead.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const char *const kNoFunctions[] = {nullptr};
    struct Case {
        const char *soname;
        const char *function;
        const char *message; // a regular expression matched in standard error
    };
    const Case cases[] = {
        {"libkiv-absent.so.1", "kiv_absent",
         "cannot load the library libkiv-absent\\.so\\.1 \\(Debian package kiv-absent-1\\), "
         "which it needs"},
        {"libz.so.1", "kiv_absent",
         "the library libz\\.so\\.1 \\(Debian package kiv-absent-1\\) has no function "
         "kiv_absent"},
    };
    for (const Case &c : cases) {
        Library lib{c.soname, "kiv-absent-1", kNoFunctions};
        EXPECT_EXIT(kiv::syslib::find(lib, c.function), ::testing::ExitedWithCode(127), c.message)
            << c.soname;
    }
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
