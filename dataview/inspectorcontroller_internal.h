// The inspector controller's record, shared by its source files only.
#pragma once

#include "data/dictionary.h"
#include "dataview/objectlist.h"
#include "kernel/kivtypes.h"
#include "kernel/qelem.h"

struct InspectorController {
    object ob;
    objectlist *objects;      // owned: the inspected objects
    object *inspectorpatcher; // owned
    object *inspectorview;    // attached
    object *inspectorbox;     // in the inspector patcher
    object *application;      // attached
    object *target;           // attached: the view whose selection is shown
    object *holder;           // the target's holder; key of a drawer's controller
    object *tab;              // attached: the view selector
    char dragging;            // the target is in a mouse gesture
    char intransaction;
    char pendingcheck;
    char showattrdetails;
    char showpatcherinspector;
    object *patcherinspected; // the patcher whose own attributes are shown
    long currentview;
    double tabheight;
    _dictionary *columnwidths; // owned, saved when the view was hidden
    char sidebar;
    object *line;
    kiv_qelem *check; // gathers selection changes into one check
    long setups;      // inspector boxes made, for tests
};

namespace kiv_inspector {

InspectorController *as_controller(object *x);
void controller_setup(InspectorController *x, object *view, long n, atom *atoms);
void controller_layout(InspectorController *x);

// The process-wide flags the preferences keep.
char &showattrnames();
char &showcolumnheader();
char &showpatcherinspector();

} // namespace kiv_inspector

// Adds the commands and their enablers (inspectorcontroller_commands.cpp).
void inspectorcontroller_addcommands(kivclass *c);
