/*
 * Turning names read from files (collective entries, archive members,
 * project items) into paths inside a folder of our choosing, so that a
 * crafted name can never reach outside it.
 *
 * The rule is deliberately narrow: a relative path is a sequence of
 * components separated by single '/', each of which passes
 * kiv_safe_component; nothing is normalised or repaired. A name that
 * fails is refused whole (the caller reports and skips it), never cut
 * or rewritten into some other name that might already mean something.
 *
 * Symbolic links are not followed below the folder: a link met on the way
 * (or as the final item) refuses the path, so a link planted inside an
 * extracted tree cannot redirect later writes.
 *
 * Any thread; nothing here keeps state.
 */
#ifndef KIV_FILES_SAFENAME_H
#define KIV_FILES_SAFENAME_H

#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest component accepted: Linux's NAME_MAX. */
#define KIV_SAFE_COMPONENT_MAX 255

/* Flags of kiv_safe_join and kiv_safe_openfile. */
enum {
    KIV_SAFE_MAKEFOLDERS = 1 /* make missing folders on the way (mode 0777 less umask) */
};

/* 1 when the name can stand as one item of a folder: not null, not empty,
 * not "." or "..", no '/', at most KIV_SAFE_COMPONENT_MAX bytes (so no
 * NUL can hide inside a longer buffer the caller measured). Else 0. */
long kiv_safe_component(const char *name);

/* The same for a name of length bytes that may hold NUL bytes (names read
 * from a file with a length): a NUL anywhere refuses it. */
long kiv_safe_component_n(const char *name, long length);

/* Resolves relative (components joined by single '/', each passing
 * kiv_safe_component) below the folder. Every folder on the way is opened
 * without following links; with KIV_SAFE_MAKEFOLDERS missing ones are
 * made. The final item need not exist, but when it does it must not be a
 * symbolic link. On success answers 0 with the system path of the item in
 * out (KIV_PATH_BUFSIZE bytes), which lies strictly inside the folder. -1
 * (out emptied) for an unsafe or empty path, a path equal to the folder, a
 * link on the way, a missing folder without the flag, a folder id that
 * cannot be named, or a result too long for a path buffer. */
long kiv_safe_join(pathid folder, const char *relative, long flags, char *out);

/* As kiv_safe_join, then creates or truncates the final item as a regular
 * file for writing (mode 0666 less umask), refusing a link there: the open
 * descriptor (the caller closes it), or -1. The walk and the open are one
 * step on descriptors, so a link swapped in afterwards changes nothing. */
int kiv_safe_openfile(pathid folder, const char *relative, long flags);

#ifdef __cplusplus
}
#endif

#endif
