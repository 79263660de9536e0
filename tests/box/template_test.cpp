// Patcher templates in the user's template folder: finding, applying,
// listing, the default template, saving, and a subpatcher typed "p"
// taking its patcher's template.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "box/jnewobj.h"
#include "box/prototype.h"
#include "kiv.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Fixture whose tests each start with a new, empty template folder inside the sandbox. TearDown
// clears the default name for "box" and removes the folder, so neither a file nor a default passes
// from one test to the next. Tests put small patcher files there with write() and read results
// back through names() and color().
class TemplateTest : public btest::BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        ASSERT_NE(jnewobj_class(), nullptr);
        folder_ = fs::path(kivtest::sandbox()) / "home/Documents/Kiv/Templates";
        // A file left by an earlier run could be found by name and would appear in names(). With
        // the folder gone, the next call also has to show that asking for the library path creates
        // it.
        fs::remove_all(folder_);
        ASSERT_NE(templates_getlibrarypath(), 0); // made again
        ASSERT_TRUE(fs::is_directory(folder_));
    }
    void TearDown() override
    {
        templates_setdefaultname(gensym("<none>"), gensym("box"));
        fs::remove_all(folder_);
        BoxTest::TearDown();
    }

    // The entries are pasted straight after "fileversion": 1, so they must be empty or begin with
    // a comma. An empty string gives {"patcher": {"fileversion": 1}}. The stream is a temporary
    // that closes at the end of the statement, so the file is complete on return.
    void write(const std::string &file, const std::string &patcher_entries)
    {
        std::ofstream(folder_ / file, std::ios::binary)
            << R"({"patcher": {"fileversion": 1)" << patcher_entries << "}}";
    }

    // Copies the names out, then frees only the array that held the symbols. An empty result means
    // that the count came back as 0.
    std::vector<std::string> names()
    {
        long n = 0;
        symbol **v = nullptr;
        templates_getfilenames(&n, &v);
        std::vector<std::string> out;
        for (long i = 0; i < n; i++)
            out.push_back(v[i]->name);
        sysmem_freeptr(v);
        return out;
    }

    // The text goes into the JSON without escaping, so it must not contain a quote or a backslash.
    _jbox *newobj(const std::string &text, _jpatcher *p = nullptr)
    {
        const std::string json = R"({"kivclass": "newobj", "patching_rect": [10, 20, 60, 22],
                                     "text": ")" + text + "\"}";
        return make(json.c_str(), p, "newobj");
    }

    std::vector<double> color(_jpatcher *p, const char *attr)
    {
        long ac = 0;
        atom *av = nullptr;
        // A count of 0 and a null pointer ask the call to allocate the atoms itself, which is why
        // they are freed below.
        object_attr_getvalueof(&p->p_ob, gensym(attr), &ac, &av);
        std::vector<double> out;
        for (long i = 0; i < ac; i++)
            out.push_back(atom_getfloat(av + i));
        sysmem_freeptr(av);
        return out;
    }

    fs::path folder_;
};

TEST_F(TemplateTest, ANameWithAndWithoutItsSuffixFindsTheSameFileAndBadNamesFindNothing)
{
    write("grid.kivpat", "");
    char file[PROTOTYPE_FILENAME_MAX];
    short path = 0;
    for (const char *name : {"grid", "grid.kivpat"}) {
        ASSERT_EQ(templates_find(gensym(name), file, &path), 0) << name;
        EXPECT_STREQ(file, "grid.kivpat");
        EXPECT_EQ(path, templates_getlibrarypath());
    }
    // "../Templates/grid" would lead to the file written above, so the -1 shows that a path is
    // refused as a name and not just that nothing was there.
    for (const char *name : {"missing", "", "../Templates/grid", ".", ".."})
        EXPECT_EQ(templates_find(gensym(name), file, &path), -1) << name;
}

TEST_F(TemplateTest, ApplyingSetsSavedAndStyleAttributesUnderTheirPatcherNames)
{
    // Two keys differ from the attributes they set: "bgcolor" goes to locked_bgcolor and
    // "default_fontsize" to fontsize. "description" keeps its name, and the last key matches no
    // attribute.
    write("red.kivpat", R"(, "bgcolor": [1.0, 0.0, 0.0, 1.0], "default_fontsize": 18.0,
                           "description": "from a template", "notanattribute": 3)");
    // Read before applying, to show below that the file's "bgcolor" changes the locked colour and
    // leaves the editing colour alone.
    const std::vector<double> editing = color(patcher_, "editing_bgcolor");
    const std::vector<double> bg_before = color(patcher_, "bgcolor");
    templates_applyattributes(patcher_, gensym("red"));
    EXPECT_EQ(color(patcher_, "locked_bgcolor"), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(color(patcher_, "editing_bgcolor"), editing);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(&patcher_->p_ob, gensym("fontsize")), 18.0);
    EXPECT_EQ(object_attr_getsym(&patcher_->p_ob, gensym("description")),
              gensym("from a template"));
    (void)bg_before;

    // A name without a template, or a file that is no dictionary, changes
    // nothing.
    std::ofstream(folder_ / "broken.kivpat") << "{\"patcher\": ";
    // The patcher still has the red set above. If either name reset or cleared anything, the
    // comparison with red would fail.
    for (const char *name : {"nothing", "broken"}) {
        templates_applyattributes(patcher_, gensym(name));
        EXPECT_EQ(color(patcher_, "locked_bgcolor"), (std::vector<double>{1, 0, 0, 1})) << name;
    }
}

TEST_F(TemplateTest, GridOnOpenBecomesOneOnlyForASavedTwo)
{
    struct Case {
        int saved;
        long kept;
    } const cases[] = {{2, 1}, {1, 0}, {0, 0}, {5, 0}};
    // A saved 2 gives 1, while a saved 1 gives 0, so the saved number is not simply copied or
    // taken as true or false. Both grid attributes follow the same rule.
    for (const Case &c : cases) {
        const std::string v = std::to_string(c.saved);
        // Opening the stream truncates the file, so each pass replaces the template of the pass
        // before.
        write("grid.kivpat", ", \"gridonopen\": " + v + ", \"gridsnaponopen\": " + v);
        // No case expects 7, so an attribute that the template left untouched would fail the
        // check, even where 0 is wanted.
        object_attr_setlong(&patcher_->p_ob, gensym("gridonopen"), 7);
        object_attr_setlong(&patcher_->p_ob, gensym("gridsnaponopen"), 7);
        templates_applyattributes(patcher_, gensym("grid"));
        EXPECT_EQ(object_attr_getlong(&patcher_->p_ob, gensym("gridonopen")), c.kept) << c.saved;
        EXPECT_EQ(object_attr_getlong(&patcher_->p_ob, gensym("gridsnaponopen")), c.kept)
            << c.saved;
    }
}

TEST_F(TemplateTest, TheDefaultTemplateIsKeptPerNamespaceAndNoneClearsIt)
{
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym(""));
    templates_setdefaultname(gensym("grid"), gensym("box"));
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym("grid"));
    // Setting the default for "box" must not show through in another namespace.
    EXPECT_EQ(templates_getdefaultname(gensym("dsp.zub")), gensym(""));
    // The preferences reach it through the kernel's hooks.
    EXPECT_EQ(g_kiv_hooks.templates_getdefault(gensym("box")), gensym("grid"));
    g_kiv_hooks.templates_setdefault(gensym("box"), gensym("<none>"));
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym(""));
    // No patcher is ever made from it.
    templates_setdefaultname(gensym("grid"), gensym("box"));
    EXPECT_EQ(templates_loaddefault(gensym("box")), nullptr);
}

TEST_F(TemplateTest, ADefaultReadBeforeTheBoxLayerStartedCarriesOver)
{
    kivtest::HookGuard hooks;
    // The kernel's stand-in kept what the preferences set early on.
    g_kiv_hooks.templates_getdefault = [](symbol *) { return gensym("early"); };
    // The hook must be asked for its value before it is replaced: "early" is known only to the
    // lambda above, yet both the direct call and the new hook return it.
    templates_installhooks();
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym("early"));
    EXPECT_EQ(g_kiv_hooks.templates_getdefault(gensym("box")), gensym("early"));
}

TEST_F(TemplateTest, NamesAreListedSortedAfterNone)
{
    EXPECT_TRUE(names().empty());
    write("zebra.kivpat", "");
    write("apple.kivpat", "");
    write("Mango.kivpat", "");
    // Neither this file nor the directory made next may be listed: one has the wrong suffix, the
    // other has the right suffix but is not a file.
    std::ofstream(folder_ / "notes.png") << "not a patcher";
    fs::create_directories(folder_ / "folder.kivpat");
    // The order goes by character code and not by alphabet: "M" is 77 and "a" is 97, so "Mango"
    // comes before "apple".
    EXPECT_EQ(names(), (std::vector<std::string>{"<none>", "Mango", "apple", "zebra"}));
    long n = 0;
    symbol **v = nullptr;
    g_kiv_hooks.templates_getlist(&n, &v);
    EXPECT_EQ(n, 4);
    sysmem_freeptr(v);
}

TEST_F(TemplateTest, ASavedTemplateHoldsThePatcherAndLeavesItAsItWas)
{
    object_attr_setsym(&patcher_->p_ob, gensym("description"), gensym("saved one"));
    object_attr_setlong(&patcher_->p_ob, gensym("gridonopen"), 1);
    patcher_->p_name = gensym("Untitled 9");
    // Read after the attributes are set, so that a change in the flag can come only from the save.
    const long dirty = jpatcher_getdirty(patcher_);
    // The last argument, 1, also makes the saved template the default for "box", which is checked
    // below.
    ASSERT_EQ(templates_savepatcher(patcher_, gensym("mine"), 1), 0);
    EXPECT_TRUE(fs::is_regular_file(folder_ / "mine.kivpat"));
    EXPECT_EQ(patcher_->p_name, gensym("Untitled 9"));
    EXPECT_EQ(jpatcher_getdirty(patcher_), dirty);
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym("mine"));

    // A second patcher, which never had these values, shows that they came from the file.
    _jpatcher *fresh = keep(btest::new_patcher());
    templates_applyattributes(fresh, gensym("mine"));
    EXPECT_EQ(object_attr_getsym(&fresh->p_ob, gensym("description")), gensym("saved one"));
    EXPECT_EQ(object_attr_getlong(&fresh->p_ob, gensym("gridonopen")), 1);

    posts_->clear();
    for (const char *bad : {"a/b", ".", ".."}) {
        EXPECT_EQ(templates_savepatcher(patcher_, gensym(bad), 0), -1) << bad;
        ASSERT_FALSE(posts_->texts().empty());
        EXPECT_EQ(posts_->texts().back(), std::string(bad) + ": bad template name");
    }
    // The refused names left no file behind.
    EXPECT_EQ(names(), (std::vector<std::string>{"<none>", "mine"}));
}

// Looking for templates (and for prototypes) makes nothing in the
// Documents folder: the first template saved makes Kiv's folder there.
TEST_F(TemplateTest, TheDocumentsFolderIsMadeByTheFirstTemplateSaved)
{
    // Two steps up from Documents/Kiv/Templates is Documents itself.
    const fs::path documents = folder_.parent_path().parent_path();
    // SetUp has already made the template folder, so it must be taken away again before the test
    // can see who creates it.
    fs::remove_all(documents);
    EXPECT_TRUE(names().empty());
    short *folders = nullptr;
    long count = 0;
    prototype_folders(&folders, &count);
    sysmem_freeptr(folders);
    EXPECT_FALSE(fs::exists(documents));

    ASSERT_EQ(templates_savepatcher(patcher_, gensym("first"), 0), 0);
    EXPECT_TRUE(fs::is_regular_file(folder_ / "first.kivpat"));
    EXPECT_EQ(names(), (std::vector<std::string>{"<none>", "first"}));
    // Saving a template creates only the folder it needs, not the one for prototypes beside it.
    EXPECT_FALSE(fs::exists(folder_.parent_path() / "Prototypes"));
}

TEST_F(TemplateTest, ASubpatcherTypedAsPTakesItsPatchersTemplateAndPassesItOn)
{
    write("red.kivpat", R"(, "bgcolor": [1.0, 0.0, 0.0, 1.0])");
    object_attr_setsym(&patcher_->p_ob, gensym("subpatcher_template"), gensym("red"));
    _jbox *b = newobj("p");
    ASSERT_NE(b, nullptr);
    // For a box typed "p", b_firstin holds the subpatcher that the box made.
    auto *sub = reinterpret_cast<_jpatcher *>(b->b_firstin);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(color(sub, "locked_bgcolor"), (std::vector<double>{1, 0, 0, 1}));
    // The subpatcher takes over the name as well as the colours, so a "p" typed inside it would
    // find the same template name.
    EXPECT_EQ(sub->p_subpatcher_template, gensym("red"));

    // Without a template the subpatcher keeps its own colours.
    object_attr_setsym(&patcher_->p_ob, gensym("subpatcher_template"), gensym(""));
    _jbox *plain = newobj("p");
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(color(reinterpret_cast<_jpatcher *>(plain->b_firstin), "locked_bgcolor"),
              (std::vector<double>{1, 0, 0, 1}));
}

} // namespace
