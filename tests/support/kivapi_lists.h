// The external-object interface's name lists (interfaces/kivapi), read the
// way the generator reads them, for the tests that check what the binding
// and the executable make of them.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace kivtest {

struct KivapiBinding {
    int group;
    std::string name;
    bool bound;   // false: pending
};

struct KivapiLists {
    std::vector<KivapiBinding> bindings;   // in binding order, twice-bound names twice
    std::vector<std::string> exported_only;
    std::vector<std::string> unexported;

    // Every exported name: the bound names not in `unexported`, and the
    // exported-only names.
    std::set<std::string> exported() const;
    // The first pending name, or empty when every name is bound.
    std::string first_pending() const;
};

// Reads the three lists of `folder`; a list that cannot be read fails the
// calling test (the result is then empty).
KivapiLists read_kivapi_lists(const std::string &folder);

} // namespace kivtest
