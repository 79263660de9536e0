/* The patcher document layer: everything a caller of patchers includes. */
#ifndef KIV_PATCHER_PATCHER_H
#define KIV_PATCHER_PATCHER_H

#include "patcher/attrcolor.h"
#include "patcher/jbox.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_arrange.h"
#include "patcher/jpatcher_dependency.h"
#include "patcher/jpatcher_devices.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_filewatch.h"
#include "patcher/jpatcher_find.h"
#include "patcher/jpatcher_help.h"
#include "patcher/jpatcher_names.h"
#include "patcher/jpatcher_pvar.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatcher_tabs.h"
#include "patcher/jpatcher_windowmsgs.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/moniker.h"
#include "patcher/undo.h"

#endif
