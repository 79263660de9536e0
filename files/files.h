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

#endif
