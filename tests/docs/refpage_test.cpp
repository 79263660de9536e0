// Reference-page lookups: documented names, reference page names from an
// object's own method, methods left out of documentation, attribute names
// of a class, and the class-information table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "docs/reference/refpage.h"
#include "files/nametab.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "support/kernel_fixture.h"

namespace {

// Interned symbols are unique per text, so the tests can compare symbol pointers directly.
symbol *S(const char *s)
{
    return gensym(s);
}

// "kivtestdoc": an object with a help name and a reference page name, and
// the documentation flags a method or attribute object carries.
struct DocObject {
    // The object header must stay first, because make() casts the allocated object to DocObject
    // and the tests pass &ob back as the object.
    object ob;
    atom_long undocumented;
    atom_long obsolete;
    atom_long groupreference;
    // Number of entries of undocumentedfor in use, at most 4; the array attribute reads its length
    // from here.
    long forcount;
    symbol *undocumentedfor[4];
};

// Text that doc_helpname hands out; a test sets it before a query to choose which help name the
// asking object reports.
std::string g_helpname;

void doc_helpname(DocObject *, char *buf)
{
    // The buffer's size is not passed in, so the text must stay short enough for whatever buffer
    // the caller supplies.
    std::strcpy(buf, g_helpname.c_str());
}

void doc_refpagename(DocObject *, char *buf)
{
    std::strcpy(buf, "kivtestdoc.kivref.xml");
}

// Builds each of the two classes on first use and keeps it for later calls, so a class name is
// registered only once. c is a reference into the static array, so assigning it fills the cache.
// Both classes carry the same four attributes; only the named one answers helpname and
// refpagename.
kivclass *doc_class(bool with_names)
{
    static kivclass *classes[2] = {nullptr, nullptr};
    kivclass *&c = classes[with_names ? 1 : 0];
    if (c)
        return c;
    c = class_new(with_names ? "kivtestdoc_named" : "kivtestdoc", nullptr, nullptr, long(sizeof(DocObject)),
                  nullptr, 0);
    class_addattr(c, attr_offset_new("undocumented", S("long"), 0, nullptr, nullptr,
                                     long(offsetof(DocObject, undocumented))));
    class_addattr(c, attr_offset_new("obsolete", S("long"), 0, nullptr, nullptr,
                                     long(offsetof(DocObject, obsolete))));
    class_addattr(c, attr_offset_new("groupreference", S("long"), 0, nullptr, nullptr,
                                     long(offsetof(DocObject, groupreference))));
    class_addattr(c, attr_offset_array_new("undocumentedfor", S("symbol"), 4, 0, nullptr, nullptr,
                                           long(offsetof(DocObject, forcount)),
                                           long(offsetof(DocObject, undocumentedfor))));
    if (with_names) {
        // A_CANT, because these methods take a raw char buffer rather than atoms.
        class_addmethod(c, kiv::as_method(doc_helpname), "helpname", A_CANT, 0);
        class_addmethod(c, kiv::as_method(doc_refpagename), "refpagename", A_CANT, 0);
    }
    class_register(S("nobox"), c);
    return c;
}

DocObject *make(bool with_names)
{
    // Nothing here sets the flags or forcount; the tests count on them starting at zero.
    return reinterpret_cast<DocObject *>(object_alloc(doc_class(with_names)));
}

TEST(RefpageTest, DocumentedNames)
{
    nametab_add(S("kivtest_aliased"), S("kivtest_file"), S("kivtest_helped"));
    // This name has a table entry pointing to vrt.movie, yet the lookup is expected to return it
    // unchanged, unlike kivtest_aliased, which becomes kivtest_helped.
    nametab_add(S("vrt.qt.movie"), S("vrtfile"), S("vrt.movie"));
    const std::pair<const char *, const char *> cases[] = {
        {"jpatcher", "patcher"},
        {"vrt.qt.movie", "vrt.qt.movie"},
        {"kivtest_aliased", "kivtest_helped"},
        {"kivtest_plain", "kivtest_plain"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(object_refpage_objname2objname(S(in)), S(out)) << in;
    EXPECT_EQ(object_refpage_objname2objname(nullptr), nullptr);
}

TEST(RefpageTest, ReferencePageNamesComeOnlyFromTheObjectsOwnMethod)
{
    DocObject *plain = make(false);
    DocObject *named = make(true);
    // The preset text shows whether a call wrote to the buffer: without a matching method it must
    // stay as it was.
    char buf[256] = "as it was";
    object_getrefpagefilename(&plain->ob, buf);
    EXPECT_STREQ(buf, "as it was");
    // The named class has a helpname method but none for a help file name, and helpname must not
    // be used in its place.
    object_gethelpfilename(&named->ob, buf);
    EXPECT_STREQ(buf, "as it was");
    object_getrefpagefilename(&named->ob, buf);
    EXPECT_STREQ(buf, "kivtestdoc.kivref.xml");
    object_free(plain);
    object_free(named);
}

TEST(RefpageTest, UndocumentedMethodsAndGroupReferences)
{
    // The asker supplies the help name, while m plays the method object whose documentation
    // attributes are read.
    DocObject *asker = make(true);
    DocObject *m = make(false);
    EXPECT_EQ(object_refpage_method_is_undocumented(&asker->ob, &m->ob), 0);
    EXPECT_EQ(object_refpage_method_is_groupreference(&asker->ob, &m->ob), 0);
    m->groupreference = 1;
    EXPECT_EQ(object_refpage_method_is_groupreference(&asker->ob, &m->ob), 1);
    // Obsolete alone is enough to count as undocumented; the undocumented flag is still 0.
    m->obsolete = 1;
    EXPECT_EQ(object_refpage_method_is_undocumented(&asker->ob, &m->ob), 1);
    // Cleared so that only the list of names can decide the following results.
    m->obsolete = 0;
    // Undocumented for the help names it lists only.
    m->undocumentedfor[0] = S("kivtest_a");
    m->undocumentedfor[1] = S("kivtest_b");
    m->forcount = 2;
    g_helpname = "kivtest_b";
    EXPECT_EQ(object_refpage_method_is_undocumented(&asker->ob, &m->ob), 1);
    g_helpname = "kivtest_c";
    EXPECT_EQ(object_refpage_method_is_undocumented(&asker->ob, &m->ob), 0);
    g_helpname = "";
    EXPECT_EQ(object_refpage_method_is_undocumented(&asker->ob, &m->ob), 0);
    DocObject *nameless = make(false);
    EXPECT_EQ(object_refpage_method_is_undocumented(&nameless->ob, &m->ob), 0) << "no helpname method";
    EXPECT_EQ(object_refpage_method_is_undocumented(&asker->ob, nullptr), 0);
    for (DocObject *o : {asker, m, nameless})
        object_free(o);
}

TEST(RefpageTest, AttributeNamesOfAClass)
{
    // Marker values that show whether the outputs were written. A class without attributes also
    // returns 0, so a caller can't tell from the result and must initialise both outputs itself.
    long count = -1;
    symbol **names = reinterpret_cast<symbol **>(0x1);
    kivclass *bare = class_new("kivtestdoc_bare", nullptr, nullptr, long(sizeof(object)), nullptr, 0);
    EXPECT_EQ(class_attr_getnames(bare, &count, &names), 0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(names, reinterpret_cast<symbol **>(0x1));
    class_free(bare);

    kivclass *c = doc_class(false);
    ASSERT_EQ(class_attr_getnames(c, &count, &names), 0);
    std::vector<std::string> got;
    for (long i = 0; i < count; i++)
        got.emplace_back(names[i]->name);
    // The caller owns the returned array and frees it; the symbols in it are not freed.
    sysmem_freeptr(names);
    // Sorted so that the check doesn't depend on the order in which the names come back.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"groupreference", "obsolete", "undocumented", "undocumentedfor"}));

    // The class is shared through doc_class, so its flags are put back at the end; otherwise later
    // users would find its attributes hidden.
    const int64_t flags = c->flags;
    c->flags |= CLASS_FLAG_NOATTRIBUTES;
    count = -1;
    names = reinterpret_cast<symbol **>(0x1);
    EXPECT_EQ(class_attr_getnames(c, &count, &names), 0);
    EXPECT_EQ(count, -1);
    c->flags = flags;
}

TEST(RefpageTest, ClassInformationComesFromTheTableAndIsNullWithoutIt)
{
    object_refpage_init();
    EXPECT_EQ(object_refpage_get_class_info_fromclassname(S("kivtest_documented")), nullptr);
    EXPECT_EQ(g_kiv_hooks.object_refpage_get_class_info_fromclassname(S("kivtest_documented")), nullptr);
    EXPECT_EQ(object_refpage_get_fallback_dictionary_item(nullptr, S("x")), nullptr);
    _dictionary *info = dictionary_new();
    dictionary_appendstring(info, S("digest"), "Documented");
    // Filed under a namespace and a class name: the plain lookup finds it by class name, the _ex
    // lookup only when the namespace matches too.
    object_refpage_set_class_info(S("box"), S("kivtest_documented"), info);
    EXPECT_EQ(object_refpage_get_class_info_fromclassname(S("kivtest_documented")), info);
    EXPECT_EQ(object_refpage_get_class_info_fromclassname_ex(S("box"), S("kivtest_documented")), info);
    EXPECT_EQ(object_refpage_get_class_info_fromclassname_ex(S("other"), S("kivtest_documented")), nullptr);
    // Setting null takes the entry out again, so the table doesn't keep it for later tests.
    object_refpage_set_class_info(S("box"), S("kivtest_documented"), nullptr);
    EXPECT_EQ(object_refpage_get_class_info_fromclassname(S("kivtest_documented")), nullptr);
}

} // namespace
