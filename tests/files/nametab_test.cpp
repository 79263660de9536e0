// Object-name tables: several object names in one file.
#include <gtest/gtest.h>

#include "kiv.h"

namespace {

// Each test uses object and file names of its own, so registrations made in one do not change the
// counts expected in another.
TEST(Nametab, TwoObjectNamesInOneExternal)
{
    nametab_add(gensym("ntfirst"), gensym("ntfile"), gensym(""));
    nametab_add(gensym("ntsecond"), gensym("ntfile"), gensym("nthelp"));

    symbol *name = nullptr;
    // With two objects registered for the file, the first one registered answers, and the ".kvo"
    // suffix is ignored.
    EXPECT_EQ(nametab_objectname("ntfile.kvo", &name), 1);
    EXPECT_EQ(name, gensym("ntfirst"));
    // The count is one more than the number of registered names: 3 for two objects, 1 for an
    // unknown file.
    EXPECT_EQ(nametab_objectcount("ntfile.kvo"), 3);
    EXPECT_EQ(nametab_objectcount("ntfile"), 3);

    char text[NAMETAB_FILENAME_MAX + 1];
    EXPECT_EQ(nametab_helpname(text, gensym("ntfirst")), 1);
    EXPECT_STREQ(text, "ntfile");
    EXPECT_EQ(nametab_helpname(text, gensym("ntsecond")), 1);
    EXPECT_STREQ(text, "nthelp");
    EXPECT_EQ(nametab_filename(text, gensym("ntsecond")), 1);
    EXPECT_STREQ(text, "ntfile");

    symbol *stripped = nullptr;
    _linklist *list = nametab_oblist("ntfile.kvo", &stripped);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(stripped, gensym("ntfile"));
    // The list holds just the two registrations, without the extra one of the count.
    EXPECT_EQ(linklist_getsize(list), 2);
}

TEST(Nametab, UnregisteredNamesAnswerThemselves)
{
    char text[NAMETAB_FILENAME_MAX + 1];
    // The return value 0 says "not registered", but the buffer is still filled with the name asked
    // for.
    EXPECT_EQ(nametab_filename(text, gensym("ntnobody")), 0);
    EXPECT_STREQ(text, "ntnobody");
    EXPECT_EQ(nametab_helpname(text, gensym("ntnobody")), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(nametab_filename(nullptr, gensym("x")), 0);

    symbol *name = nullptr;
    EXPECT_EQ(nametab_objectname("ntnobody.kvo", &name), 0);
    EXPECT_EQ(name, gensym("ntnobody"));
    EXPECT_EQ(nametab_objectcount("ntnobody.kvo"), 1);
    EXPECT_EQ(nametab_oblist("ntnobody", nullptr), nullptr);
}

TEST(Nametab, ALaterRegistrationWinsByObjectName)
{
    nametab_add(gensym("ntmoved"), gensym("ntold"), nullptr);
    nametab_add(gensym("ntmoved"), gensym("ntnew"), nullptr);
    char text[NAMETAB_FILENAME_MAX + 1];
    nametab_filename(text, gensym("ntmoved"));
    EXPECT_STREQ(text, "ntnew");
    // The old file still lists it.
    EXPECT_EQ(nametab_objectcount("ntold"), 2);
}

TEST(Nametab, LongNamesAreCut)
{
    // The name is meant to exceed both limits. No help name is registered, so the help lookup
    // falls back on the file name and cuts it to its own limit. The buffers have one more byte for
    // the closing zero.
    const std::string longname(700, 'n');
    nametab_add(gensym("ntlong"), gensym(longname.c_str()), nullptr);
    char text[NAMETAB_FILENAME_MAX + 1];
    nametab_filename(text, gensym("ntlong"));
    EXPECT_EQ(std::string(text), longname.substr(0, NAMETAB_FILENAME_MAX));
    char help[NAMETAB_HELPNAME_MAX + 1];
    nametab_helpname(help, gensym("ntlong"));
    EXPECT_EQ(std::string(help), longname.substr(0, NAMETAB_HELPNAME_MAX));
}

} // namespace
