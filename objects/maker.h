/*
 * The object maker: the one object bound to "#N". The older message text
 * of patchers and the object box send it the name of the box to make as
 * the selector, followed by the arguments. Its message table holds the
 * constructors of the legacy classes (built on first use) and of a few
 * other names; every other name goes to the loader (newload), which finds a
 * registered class, an external or an abstraction, and posts
 * "<name>: No such object" when nothing answers.
 *
 * The maker is made once when the kernel starts, with the table c_qnew
 * declares, and lives until the process ends. Main thread.
 */
#ifndef KIV_OBJECTS_MAKER_H
#define KIV_OBJECTS_MAKER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The setup function of the maker class: declares the class "#N" (no
 * fields past the object header) and its message table, inside the legacy
 * class bracket the kernel opens (c_setup ... c_install). Installed as the
 * kernel's c_qnew hook when the program starts; not to be called outside
 * such a bracket. */
void c_qnew(void);

/* The maker's class as it exists before start-up: always null, so that
 * the first instantiation builds the class. */
messlist *qnew_getclass(void);

/* The start-up step "objectmaker" (m_obj_init step 1): binds "#N" to the
 * maker the kernel made. 0, or -1 when the kernel has not made the maker
 * (the kernel was not started). Main thread. */
long objectmaker_init(void);

/* "vtable": another name for "table". Makes a "table" by name through the
 * loader with the same atoms and returns it, or null (the "table" class is
 * not part of this system; without it the loader reports the name). */
void *vtable_new(symbol *s, long ac, atom *av);

/* "picture": a new object of the class "picture" in "nobox", made without
 * arguments, or null when there is no such class. */
void *qpicture_new(symbol *s, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
