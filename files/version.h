/*
 * Kiv's own version: the project version the build was made from
 * ("major.minor.revision"). Everything that reports or compares the
 * version reads it here. Comparisons use the three whole numbers: the
 * packed 16-bit form (4 bits a part, kept for externals) would count
 * 7.3.20 newer than 7.4.0.
 */
#ifndef KIV_FILES_VERSION_H
#define KIV_FILES_VERSION_H

#ifdef __cplusplus
extern "C" {
#endif

/* The version text, e.g. "0.1.0". Any thread. */
const char *kiv_versionstring(void);

/* The three numbers of the version text (missing or unreadable parts 0);
 * any out may be null. Any thread. */
void kiv_versiontriple(long *major, long *minor, long *revision);

/* The three numbers of a text "%d.%d.%d" (missing parts 0); 0 when it
 * begins with a number, -1 otherwise (all three 0). */
long kiv_parseversion(const char *text, long *major, long *minor, long *revision);

/* Compares two versions by their numbers: -1, 0 or 1. */
long kiv_compareversions(const long a[3], const long b[3]);

/* The name of the machine's architecture as Kiv reports it and packages
 * list it: "x64" (x86_64) or "arm64" (aarch64). Any thread. */
const char *kiv_archname(void);

/* Test seam: the version text to report from now on (null: the
 * project's again). The text is copied. Main thread, before other
 * threads read it. */
void kiv_setversionstring(const char *text);

#ifdef __cplusplus
}
#endif

#endif
