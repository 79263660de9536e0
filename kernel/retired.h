/*
 * Calls of interfaces Kiv no longer supports, kept so that externals that
 * still name them load: the image-import calls (qtimage_, qti_extra_) and
 * handle2tempfile. Each posts "<name>: unsupported in this version" through
 * bug at every call and answers its fixed result; none reads an argument,
 * so any arguments, null pointers included, give the same row and result.
 * Nothing in Kiv calls them; externals reach them by name in the
 * executable. Any thread (posting is).
 */
#ifndef KIV_KERNEL_RETIRED_H
#define KIV_KERNEL_RETIRED_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1. */
atom_long qtimage_open(const char *filename, short path, void **image, void *extra);
atom_long qtimage_getrect(void *image, void *rect);

/* Null: no extra record is made. */
void *qti_extra_new(void);
void qti_extra_free(void *extra);

/* -1. */
atom_long qti_extra_matrix_get(void *extra, void *matrix);
atom_long qti_extra_matrix_set(void *extra, void *matrix);
atom_long qti_extra_pixelformat_get(void *extra, void *format);
atom_long qti_extra_pixelformat_set(void *extra, void *format);
atom_long qti_extra_rect_get(void *extra, void *rect);
atom_long qti_extra_rect_set(void *extra, void *rect);
atom_long qti_extra_scalemode_get(void *extra, void *mode);
atom_long qti_extra_scalemode_set(void *extra, void *mode);
atom_long qti_extra_time_get(void *extra, void *time);
atom_long qti_extra_time_set(void *extra, void *time);

/* 0. */
atom_long qti_extra_flags_get(void *extra, void *flags);
atom_long qti_extra_flags_set(void *extra, void *flags);

/* -1: no temporary file is written. */
atom_long handle2tempfile(char **handle, const char *filename, short *path);

#ifdef __cplusplus
}
#endif

#endif
