/* The file layer's public interface, one header per module. */
#ifndef KIV_FILES_FILES_H
#define KIV_FILES_FILES_H

#include "files/path.h"
#include "files/pathname.h"
#include "files/prefsfolder.h"
#include "files/sysfile.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/searchpath.h"
#include "files/locatefile.h"
#include "files/binfile.h"
#include "files/textprefs.h"
#include "files/preferences.h"
#include "files/prefkeys.h"
#include "files/translation.h"
#include "files/fileutils.h"
#include "files/kivcache.h"
#include "files/recent.h"
#include "files/pathcache_fast.h"
#include "files/pathadd.h"
#include "files/remotepathsync.h"
#include "files/startupfolders.h"
#include "files/nametab.h"
#include "files/external.h"
#include "files/loadbang.h"
#include "files/loader.h"
#include "files/jpatcher_load.h"

#endif
