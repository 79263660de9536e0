// A fixture for the cord layer's geometry, routing and feedback tests:
// boxes with two inlets and two outlets (plain, or sending "signal") and
// cords made between them.
#pragma once

#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "box/jpatchline.h"

namespace ctest {

// A box class registered in "box" whose constructor takes the box
// dictionary; more registers its methods first.
kivclass *box_class(const char *name, method mnew, method mfree, long size,
                    void (*more)(kivclass *) = nullptr);

// A cord made by the object maker in the patcher: from its ends (a null box
// is a null object atom), or from a cord dictionary in JSON.
_jpatchline *make_cord(_jpatcher *p, _jbox *b1, long o, _jbox *b2, long i);
_jpatchline *make_cord(_jpatcher *p, const char *json);

// What the signal boxes' probe methods were asked: "start", "end",
// "value <outlet index>".
std::vector<std::string> &probe_log();

class CordFixture : public btest::BoxTest {
protected:
    void SetUp() override;

    // A box at x, y (60 by 22) with the id; "signal" boxes send signals.
    _jbox *box(const char *id, double x, double y, bool signal = false,
               double w = 60, double h = 22);
    // A cord (box1, outlet, box2, inlet); a null box is a null object atom.
    _jpatchline *cord(_jbox *b1, long o, _jbox *b2, long i);
    // A cord from a cord dictionary in JSON.
    _jpatchline *cord(const char *json);
    // The cord's bends as x1 y1 x2 y2 ...
    std::vector<double> bends(_jpatchline *l);
};

} // namespace ctest
