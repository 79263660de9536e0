/*
 * Installing packages from package archives (".kivpack", zip archives of
 * one package folder, or of a package's files) into the user package
 * folder, removing packages from it, and the schedule of both kept for the
 * next start when a package holding externals is replaced or removed while
 * Kiv runs.
 *
 * Only folders inside the user package folder are ever deleted, moved or
 * backed up: a package of Kiv's own packages folders stays where it is (an
 * archive of its name unpacks into the user package folder beside it, and
 * it cannot be removed). Archives are checked whole before anything is
 * written (files/kivzlib.h). Main thread.
 */
#ifndef KIV_FILES_PACKAGES_INSTALL_H
#define KIV_FILES_PACKAGES_INSTALL_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The schedule: a folder in the preferences folder holding the file below
 * and the archives to install. */
#define PACKAGES_INSTALL_FOLDER "packages_install"
#define PACKAGES_INSTALL_FILE "packages_install.json"
/* Where replaced packages are backed up, beside the user package folder. */
#define PACKAGES_BACKUP_FOLDER "Packages (removed)"

/* The start-up step: unless in safe mode, carries out the schedule (each
 * package of "remove", then each archive of "install" with replace and
 * mark set; names that are no single file name are skipped with a log
 * line), deletes it, and clears the start-up flag. */
void packages_startup(void);

/* Unpacks the archive (a file of the folder) into the user package folder.
 * The package is the archive's top (or "./") when package-info.json is
 * there, else the first folder of the archive holding one; it becomes the
 * folder of its "name" in the user package folder, and entries beside it
 * are left out. 1 when scheduled for the next start, 0 when unpacked (the
 * package enabled, its active domain the user's), -1 when refused or
 * failed: an unsafe archive, entries announcing more bytes than the disk
 * has free (posted, before anything is written), no readable
 * package-info.json with a "name" that is a single file name, or, with
 * replace 0, a package of that name already installed with a folder. A
 * package of that name in the user folder that Kiv did not install, or that
 * was changed since, is backed up first. With mark set, "vmrinstall" and
 * "installdate" (seconds since 1904 UTC, as file dates) go into the new
 * package-info.json and the archive is copied beside the package. */
long packages_unpack(const char *name, pathid path, long replace, long mark);

/* Removes a removable (user folder) package: 0 deleted, 1 scheduled for
 * the next start (it holds externals), -1 refused or failed. Its settings
 * are forgotten and it stays out of the registry until Kiv quits. */
long packages_removepackage(const char *name);

/* Whether a file or folder of the package is newer than its "installdate"
 * plus 5 seconds (logged); false without "installdate" or folder. */
long packages_ismodified(const char *name);

#ifdef __cplusplus
}
#endif

#endif
