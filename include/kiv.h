/*
 * kiv.h: everything Kiv offers to its own subsystems, to tests and to
 * loadable externals. Every declaration reachable from here has C linkage.
 */
#ifndef KIV_H
#define KIV_H

#include "kernel/kernel.h"
#include "kernel/attrquery.h"
#include "data/data.h"
#include "files/files.h"
#include "patcher/patcher.h"
#include "box/box.h"
#include "box/box_parameter.h"
#include "box/fill.h"
#include "box/style.h"
#include "box/textfield.h"
#include "objects/expr.h"
#include "objects/preset.h"
#include "graphics/jgraphics.h"
#include "view/boxlayer.h"
#include "dataview/jdataview.h"
#include "window/jdesktop.h"
#include "window/jwind.h"
#include "window/jpopupmenu.h"
#include "window/windowlist.h"
#include "controls/syntax.h"
#include "params/itm.h"
#include "project/xpcoll.h"

#endif
