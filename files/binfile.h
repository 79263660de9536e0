/*
 * The legacy binary message file read through tool files: the entry points
 * of the binary reader (data/binbuf.h) that take a tool file of the file
 * layer. Same rule as the rest of the reader: one binary file at a time.
 */
#ifndef KIV_FILES_BINFILE_H
#define KIV_FILES_BINFILE_H

#include "kernel/kivtypes.h"
#include "files/sysfile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the binary reader up over the unread bytes of the tool file (a
 * file's rest is read into memory first) and checks the header: 0, or 1
 * for a bad or short header or a tool file that cannot be read. From here
 * on the tool file is the reader's, whatever the answer: bf_closeread (or
 * the next reader set-up) frees it. Null: 1. */
long bf_openfromtoolfile(toolfile *t, long binary);

/* Opens the file as a tool file and reads its first 4 bytes: *isnew is 0
 * for the old format (the fourth byte is 1), else 1. Answers the tool file
 * positioned at its start (the caller's, freed with object_free), or null
 * when the file cannot be opened. A file shorter than 4 bytes counts as
 * new; its header check refuses it later. */
toolfile *bf_chktype(const char *name, short path, long *isnew);

#ifdef __cplusplus
}
#endif

#endif
