// Boxes of a box class inside a patcher file: loaded through the real
// loader and saved back by the patcher's writer, byte for byte.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "box/box_fixture.h"
#include "files/loader.h"
#include "patcher/jpatcher_document.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using btest::BoxTest;

class BoxFileTest : public BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        folder_ = kivtest::sandbox() + "/boxfile";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
        ASSERT_NE(path_, 0);
    }
    std::string at(const std::string &name) { return folder_ + "/" + name; }
    std::string folder_;
    pathid path_ = 0;
};

TEST_F(BoxFileTest, BoxesLoadThroughTheLoaderAndSaveBackByteIdentical)
{
    ASSERT_NE(make(R"({"id": "obj-1", "patching_rect": [10.5, 20.0, 60.0, 22.0],
                      "varname": "first", "fontsize": 14.0})"),
              nullptr);
    ASSERT_NE(make(R"({"id": "obj-2", "patching_rect": [100.0, 200.0, 5.0, 5.0],
                      "hidden": 1, "color": [1.0, 0.5, 0.25, 1.0]})"),
              nullptr);
    ASSERT_EQ(jpatcher_saveto(patcher_, nullptr, "made.kivpat", static_cast<short>(path_), 0), 0);
    const std::string first = kivtest::read_file(at("made.kivpat"));
    ASSERT_NE(first.find("kivtestbox"), std::string::npos) << first;

    object *loaded = fileload("made.kivpat", path_);
    ASSERT_NE(loaded, nullptr);
    auto *p = keep(reinterpret_cast<_jpatcher *>(loaded));
    ASSERT_EQ(jpatcher_getboxcount(p), 2);
    // The loader made real boxes of the class, with their saved rectangles
    // (the 5 x 5 box keeps its size: no size limit before the first paint).
    for (atom_long i = 0; i < 2; i++) {
        _jbox *b = jpatcher_getnthobject(p, i);
        EXPECT_TRUE(jbox_isbox(&b->b_ob));
        EXPECT_STREQ(object_classname(&b->b_ob)->name, "kivtestbox");
        if (b->b_id == gensym("obj-2")) {
            EXPECT_EQ(b->b_patching_rect.width, 5.0);
            EXPECT_EQ(b->b_patching_rect.height, 5.0);
        }
    }

    ASSERT_EQ(jpatcher_saveto(p, nullptr, "again.kivpat", static_cast<short>(path_), 0), 0);
    EXPECT_EQ(kivtest::read_file(at("again.kivpat")), first);
}

// A number too large for a double reads as infinity; it is saved as 0.0,
// with the writer's warning, and a strict reader takes the saved file.
TEST_F(BoxFileTest, AnInfiniteNumberIsSavedAsZeroAndStrictReadersTakeTheFile)
{
    std::ofstream(at("huge.kivpat"), std::ios::binary)
        << R"({ "patcher" : { "fileversion" : 1, "boxes" : [ { "box" : { "kivclass" : )"
           R"("kivtestbox", "id" : "obj-1", "patching_rect" : [ 1e999, 20.0, 60.0, 22.0 ] )"
           R"(} } ], "lines" : [ ] } })";
    object *loaded = fileload("huge.kivpat", path_);
    ASSERT_NE(loaded, nullptr);
    auto *p = keep(reinterpret_cast<_jpatcher *>(loaded));
    posts_->clear();
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "huge-saved.kivpat", static_cast<short>(path_), 0), 0);
    const std::string saved = kivtest::read_file(at("huge-saved.kivpat"));
    EXPECT_NE(saved.find("\"patching_rect\" : [ 0.0, 20.0, 60.0, 22.0 ]"), std::string::npos)
        << saved;
    const auto said = posts_->texts();
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "detected out-of-range float value (inf or nan) when writing JSON file, "
                        "replacing with 0"),
              said.end());
    rapidjson::Document strict;
    strict.Parse(saved.c_str());
    EXPECT_FALSE(strict.HasParseError())
        << "error " << strict.GetParseError() << " at " << strict.GetErrorOffset();
}

} // namespace
