/*
 * Folder change events on Linux: one inotify descriptor for the process
 * and one reader thread, shared by every watch.
 *
 * inotify keeps one watch per folder: adding a folder again answers the
 * same watch descriptor (and would replace its mask), and removing it
 * silences every user of that folder. So the layer keeps one record per
 * watched folder, counted by its users and holding the union of their
 * masks, and removes the kernel's watch with its last user.
 *
 * Callbacks run on the reader thread with the layer's lock held: they must
 * be short and must not add or remove watches (they only set a clock). A
 * removed watch is taken out under that lock, so once
 * kiv_fswatch_remove returns its callback is neither running nor called
 * again.
 *
 * All functions may be called from any thread.
 */
#ifndef KIV_PLATFORM_FSWATCH_H
#define KIV_PLATFORM_FSWATCH_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kiv_fswatch kiv_fswatch;

/* Called on the reader thread with the watch's argument. */
typedef void (*kiv_fswatch_fn)(void *arg);

/* Watches a folder: fn(arg) is called for every change event inside it
 * (entries made, deleted, written, closed after writing, moved in or out,
 * their attributes changed), for every overflow of the event queue, and
 * once when the folder itself is deleted or moved away, after which the
 * watch stays silent. 0 and *out (freed by kiv_fswatch_remove); otherwise
 * the system's error number (ENOSPC: the watch limit is reached; ENOENT,
 * ENOTDIR: no such folder) and *out null. */
int kiv_fswatch_add(const char *folder, kiv_fswatch_fn fn, void *arg, kiv_fswatch **out);

/* Stops and frees a watch (null does nothing); the folder's kernel watch
 * goes with its last user. */
void kiv_fswatch_remove(kiv_fswatch *watch);

/* Test seams. setfault: every later add fails with the error number (0
 * puts adding back). overflow: calls every watch's function as a queue
 * overflow does. foldercount: folders with a kernel watch now. */
void kiv_fswatch_setfault(int error);
void kiv_fswatch_overflow(void);
long kiv_fswatch_foldercount(void);

#ifdef __cplusplus
}
#endif

#endif
