/*
 * Turns three plain-text name lists into one KivapiLists and answers from it which names are
 * exported and which binding is still pending. Problems are reported through EXPECT, which marks
 * the test failed but lets reading go on with the next row or list.
 */
#include "support/kivapi_lists.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kivtest {

namespace {

// The lines of a list without comments and blanks, split into words.
std::vector<std::vector<std::string>> read_list(const std::string &path)
{
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and the whole line stays; a line that is all comment
        // yields no words and so no row.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        if (!fields.empty())
            lines.push_back(fields);
    }
    return lines;
}

} // namespace

std::set<std::string> KivapiLists::exported() const
{
    std::set<std::string> hidden(unexported.begin(), unexported.end());
    // These names go in unfiltered: the unexported list hides bound names only.
    std::set<std::string> names(exported_only.begin(), exported_only.end());
    for (const auto &b : bindings)
        if (!hidden.count(b.name))
            names.insert(b.name);
    return names;
}

std::string KivapiLists::first_pending() const
{
    for (const auto &b : bindings)
        if (!b.bound)
            return b.name;
    return {};
}

KivapiLists read_kivapi_lists(const std::string &folder)
{
    KivapiLists lists;
    for (const auto &f : read_list(folder + "/bound.txt")) {
        EXPECT_EQ(f.size(), 3u);
        // In a row of three words, a last word other than "bound" means pending.
        if (f.size() == 3)
            lists.bindings.push_back({std::stoi(f[0]), f[1], f[2] == "bound"});
    }
    for (const auto &f : read_list(folder + "/exported-only.txt"))
        lists.exported_only.push_back(f[0]);
    for (const auto &f : read_list(folder + "/unexported.txt"))
        lists.unexported.push_back(f[0]);
    return lists;
}

} // namespace kivtest
