/*
 * The interface library's own part, shared by its generated setters: the
 * slot table the entry points jump through, the stubs the slots start at
 * and the one setter every "fset_" function calls. Nothing here includes a
 * Kiv header: the library knows the application's functions only as
 * addresses.
 */
#ifndef KIVAPI_RUNTIME_H
#define KIVAPI_RUNTIME_H

#define KIVAPI_EXPORT __attribute__((visibility("default")))
#define KIVAPI_HIDDEN __attribute__((visibility("hidden")))

/* One slot per distinct name, in the order of bound.txt: the address the
 * entry point jumps to. Starts at the name's stub (kivapi_stubs). Both
 * tables are made with the entry points. */
extern KIVAPI_HIDDEN void *kivapi_targets[];
extern KIVAPI_HIDDEN void *const kivapi_stubs[];
/* Made with the setters: the names in slot order, their count, and the
 * slot of "error", through which a stub reports once it is bound. */
extern KIVAPI_HIDDEN const char *const kivapi_names[];
extern KIVAPI_HIDDEN const int kivapi_count;
extern KIVAPI_HIDDEN const int kivapi_error_index;

/* Fills the slot of name `index` with `f`; a null `f` puts the stub back,
 * so that an entry point never jumps to address 0. */
KIVAPI_HIDDEN void kivapi_set(int index, void *f);

/* Called by every stub with its name's index: reports "function <name> not
 * available" the first time the name is called (through the bound "error"
 * when the application gave it, else on standard error) and answers 0. */
KIVAPI_HIDDEN long kivapi_unavailable(int index);

#endif
