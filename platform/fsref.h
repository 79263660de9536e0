/*
 * References to files and folders on Linux: the 80-byte record that the
 * path records (pathobject, fileref) carry by value in place of the
 * original platform's opaque folder reference.
 *
 * A reference is the item's canonical absolute path together with its
 * device and inode numbers. The path text does not fit in 80 bytes, so it
 * lives in a process-wide table of path texts that is only ever added to:
 * the record holds a pointer into that table, which stays valid for the
 * life of the process, so records can be copied with memcpy like the
 * original ones. Each distinct path is stored once.
 *
 * Two references name the same item when their (device, inode) pairs are
 * equal and each stored path still leads to that pair when they are
 * compared. Inode numbers of deleted items are reused (ext4 does so at
 * once), so a reference whose path is gone, or now leads elsewhere, never
 * matches anything.
 *
 * "Canonical" means: absolute, no "." or ".." components, no repeated or
 * trailing '/', and every symbolic link resolved except, for a reference
 * made without following, the last component itself (a symbolic link is
 * the Linux form of an alias, and a reference can name the link).
 *
 * All functions may be called from any thread.
 */
#ifndef KIV_PLATFORM_FSREF_H
#define KIV_PLATFORM_FSREF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the original platform's folder reference; kept so that the
 * records that embed it keep their layout. */
#define KIV_FSREF_SIZE 80

typedef struct kiv_fsref {
    uint64_t dev;           /* st_dev of the item when the reference was made */
    uint64_t ino;           /* st_ino of the item */
    const char *path;       /* canonical absolute path; lives for the process */
    uint32_t mode;          /* st_mode of the item (type and permission bits) */
    uint32_t magic;         /* KIV_FSREF_MAGIC in a filled reference, else 0 */
    char reserved[48];      /* zero */
} kiv_fsref;

/* Marks a filled reference ("fsrf"). */
#define KIV_FSREF_MAGIC 0x66737266u

/* Makes a reference to an existing item named by an absolute path. With
 * follow set, a symbolic link anywhere in the path (also the last
 * component) is followed; without it, the last component is taken as it
 * is, so a link names the link. 0, or -1 (errno set) for a null argument,
 * a relative or empty path, a path that does not exist or cannot be
 * resolved (also a loop of links: ELOOP), or a path too long for Linux.
 * The reference is cleared on failure. */
long fsref_frompath(const char *path, long follow, kiv_fsref *ref);

/* Clears a reference (all zero). */
void fsref_clear(kiv_fsref *ref);

/* 1 when the reference has been filled, else 0 (also for null). */
long fsref_isvalid(const kiv_fsref *ref);

/* The reference's canonical path, or null for a null or empty reference. */
const char *fsref_path(const kiv_fsref *ref);

/* 1 when the reference was made for a folder, else 0. A symbolic link
 * taken as it is (made without following) is never a folder. */
long fsref_isfolder(const kiv_fsref *ref);

/* 1 when the reference names a symbolic link itself, else 0. */
long fsref_islink(const kiv_fsref *ref);

/* 1 when the item still exists at the stored path with the stored device
 * and inode, else 0. */
long fsref_exists(const kiv_fsref *ref);

/* 1 when both references name the same item (see above), else 0; null
 * arguments are never equal. */
long fsref_equal(const kiv_fsref *a, const kiv_fsref *b);

/* The folder that holds the item (the root's is the root itself). 0 or -1. */
long fsref_parent(const kiv_fsref *ref, kiv_fsref *parent);

/* 1 when the reference names the root folder "/", else 0. */
long fsref_isroot(const kiv_fsref *ref);

/* The item named by one component inside the folder of the reference. The
 * name must be a single component: empty, ".", ".." or a name holding '/'
 * gives -1 (EINVAL) without looking. follow as for fsref_frompath. The path
 * of a folder reference is taken as it was resolved when the reference was
 * made: only an entry that is a link is resolved again. 0 or -1. */
long fsref_child(const kiv_fsref *folder, const char *name, long follow, kiv_fsref *child);

/* The entry of that name in the folder of the reference, from device,
 * inode and mode its caller has just read (an lstat of the entry through
 * the open folder), without resolving the folder's path again: a folder
 * listing makes one of these per entry. The name must be a single
 * component, as for fsref_child; the entry itself is not followed. 0, or -1
 * (EINVAL for a bad name or folder, ENOMEM). */
long fsref_entry(const kiv_fsref *folder, const char *name, uint64_t dev, uint64_t ino,
                 uint32_t mode, kiv_fsref *child);

/* A path text stored for the life of the process (the same pointer for
 * equal texts). Null for null text or when memory fails. */
const char *fsref_internpath(const char *path);

#ifdef __cplusplus
}
#endif

#endif
