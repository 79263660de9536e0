// Test box and cord classes for loading and saving patchers, until the box
// layer's own classes exist. Each box record begins with the box head.
//
// - "kivtestnewobj" (namespace "box", dictionary constructor): makes its
//   object with newload from its "text" ("name arg arg ...", integers
//   read as numbers); answers "subpatcher" with that object when it is a
//   patcher and passes "loadbang" on to any other; writes back the
//   dictionary it was made from.
// - "kivtestaction" (the same, no object): at loadbang runs the action
//   registered under its "text".
// - "juibogus" (namespace "box"), when no other class has that name: the
//   placeholder of a missing class.
// - the cord layer's own "jpatchline" (jpatchline_initclass).
// The boxes carry the placeholder flag, so that cords grow the inlets and
// outlets they name.
#pragma once

#include <functional>
#include <string>

#include "kiv.h"

namespace kivtest {

struct PatcherTestBox {
    _jbox box;
    _dictionary *saved; // what the box writes back (owned)
    object *made;       // the object made from the text (owned), or null
    long loadbangs;
};

// Registers the classes above (once per program).
void register_patcher_test_classes();

// Runs the action when a "kivtestaction" box with that text gets loadbang;
// an empty action forgets it.
void on_box_loadbang(const std::string &text, std::function<void()> action);

// JSON text of a box of the text box class.
std::string newobj_box_json(const std::string &text, const std::string &id = "");

} // namespace kivtest
