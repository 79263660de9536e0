/*
 * What ties a patcher to the things around it that run it or keep its
 * state: the device of a host or plug-in that runs it, the project that
 * owns it, its parameter hub and the snapshots taken through the hub, the
 * attributes a plug-in wrapper defines on it, the class factories that
 * make objects for patchers of a class namespace other than "box", and the
 * prototypes its local object defaults override.
 *
 * Parameter hubs belong to the parameter service: the patcher asks for its
 * hub through the provider installed with jpatcher_sethubprovider (none
 * installed: no patcher has a hub). Everything here runs on the main
 * thread.
 */
#ifndef KIV_PATCHER_JPATCHER_DEVICES_H
#define KIV_PATCHER_JPATCHER_DEVICES_H

#include "data/dictionary.h"
#include "kernel/kivtypes.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------- parameter hub */

/* The parameter service's answer to "which hub does this patcher have":
 * flag non-zero asks it to make one when there is none. The hub answers
 * "hasparameters", "getvaluedictionary", "setvaluedictionary" and
 * "backtodefault". */
typedef object *(*jpatcher_hub_fn)(object *patcher, long flag);

/* Installs the provider (null: no hubs). Main thread, before patchers ask. */
void jpatcher_sethubprovider(jpatcher_hub_fn fn);

/* "gethub": the patcher's hub through the provider, flag passed on; null
 * without a provider or a hub. */
object *jpatcher_gethub(_jpatcher *x, long flag);

/* "backtodefault" [symbol]: the hub gets "backtodefault" (every parameter
 * back to its default); nothing without a hub. The symbol is not read. */
void jpatcher_backtodefault(_jpatcher *x, symbol *s);

/* "signal_getcpuusage": the patcher's signal chain, when it has one that
 * answers "getcpuusage_forpatcher", gets it with (patcher, a, b, c). */
void jpatcher_signal_getcpuusage(_jpatcher *x, void *a, void *b, void *c);

/* ------------------------------------------------------- devices, projects */

/* The patcher that holds the parameter hub of x: going up through parent
 * patchers, the first one with "##plugdevice##" in its store, and above it
 * every parent that has the same device; without such a patcher, the
 * top-level one. Null when x is not a patcher. */
_jpatcher *jpatcher_get_hubholder(_jpatcher *x);

/* "getplugdevice": the object stored under "##plugdevice##" by the hub
 * holder (written to *device when device is not null, and answered), or
 * null. */
object *jpatcher_get_plugdevice(_jpatcher *x, object **device);

/* "isinquil": 1 when the device is of class "quilowner" or "qdv_device";
 * "isinkivtilde": 1 when it is of class "kivtilde_plugdevice"; else 0.
 * Nothing on Linux stores such a device: both answer 0 there. */
long jpatcher_is_in_quil(_jpatcher *x);
long jpatcher_is_in_kivtilde(_jpatcher *x);

/* "holdsqkvd": 1 when the patcher has a project and "##qkvd##" in its
 * store (a device document's patcher), else 0. */
long jpatcher_holdsqkvd(_jpatcher *x);

/* "embedproject": the patcher takes the project as its own (its "project"
 * attribute; freed with the patcher), copies its stored "###pluginvol###"
 * to the project's "pluginvol" attribute and sends the project
 * "setqkvdtype" with its stored "###qkvdtype###" code, byte order reversed.
 * 0; -1, changing nothing, for a null project or when the patcher already
 * owns another embedded project (a second owner would free it twice). The
 * same project again only hands it the two entries again. */
long jpatcher_embedproject(_jpatcher *x, object *project);

/* "showproject": the patcher's project gets "vis". */
void jpatcher_showproject(_jpatcher *x);

/* "getproject": the project of the top-level patcher, or null. */
object *jpatcher_getproject(_jpatcher *x);

/* "makemixerpatcherowner": makes the mixer owner of the patcher
 * (jpatcher_domakemixerpatcherowner) in the next queue pass, through a
 * queue element the patcher makes on first use and frees with itself;
 * calls before that pass make it once. Main thread (elsewhere ignored). */
void jpatcher_makemixerpatcherowner(_jpatcher *x);

/* Frees the patcher's mixer-owner queue element. Run by jpatcher_free. */
void jpatcher_devices_free(_jpatcher *x);

/* ------------------------------------------------------ defined attributes */

/* "defineattributes" (object, [dictionary]): the object gets the attribute
 * "latency" (long, labelled "Defined Latency", invisible) that always reads
 * 0 and ignores what it is set to. A patcher whose store holds
 * "##attributedefiner##" with no object is sent this at creation with
 * itself. 0; -1 for a null object or when the attribute cannot be made. */
long jpatcher_defineattributes(_jpatcher *x, object *o);

/* "saveattributes" (patcher, dictionary): appends "latency" 0. 0; -1
 * without a dictionary. */
long jpatcher_saveattributes(_jpatcher *x, object *patcher, _dictionary *d);

/* The accessors of "latency": one long atom 0 (*av allocated when null; 0,
 * or -1 when it cannot be), and a setter that changes nothing (0). */
long jpatcher_latency_get(object *o, object *attr, long *ac, atom **av);
long jpatcher_latency_set(object *o, object *attr, long ac, atom *av);

/* The save's entries of an attribute definer: when the patcher's store
 * holds "##attributedefiner##", that object (the patcher itself when the
 * entry holds none) gets "saveattributes" (patcher, d). Nothing is written
 * otherwise. */
void jpatcher_attributedefiner_appendtodictionary(_jpatcher *x, _dictionary *d);

/* ------------------------------------------------------ overridden defaults */

/* "getoverriddenprototype" (class): the prototype of the class as the
 * patcher's local object defaults ("defaults" in its store) override it,
 * with the patcher under "#P" (not owned); null without local defaults or
 * when they make none. Made once per class name and kept by the patcher
 * (callers clone it) until the patcher hears "defaultvaluechanged" for that
 * class. */
_dictionary *jpatcher_getoverriddenprototype(_jpatcher *x, kivclass *c);

/* Forgets the kept prototype of the class name (null: of every class). */
void jpatcher_dropoverriddenprototype(_jpatcher *x, symbol *classname);

/* -------------------------------------------------------------- snapshots */

/* The messages a patcher answers once it has a snapshot list (added to the
 * patcher object itself by jpatcher_init_snapshotlist):
 * "cansnapshot": the hub's answer to "hasparameters", null without a hub.
 * "snapshotname": the patcher's name.
 * "createsnapshotpayload" (type, kind, name, payload out): without a hub,
 *   *payload null (the others untouched); with one, "patcher", "Undefined",
 *   the patcher's name and a new dictionary (the caller's) whose
 *   "valuedictionary" the hub filled ("getvaluedictionary"). 0, or -1 for
 *   a null out pointer.
 * "applysnapshotpayload" (payload or null): its "valuedictionary" to the
 *   hub ("setvaluedictionary"); each dictionary of its "childsnapshots"
 *   with a "boxpath" symbol, in the order of its keys, as "applysnapshot"
 *   to the object at that box path; then, payload or not, the clients hear
 *   "aftersnapshotrestore", each box's "aftersnapshotrestore" runs (else
 *   its object's), and "snapshotvalid" is set to 1 later (low priority).
 *   0.
 * "getsearchdata" (name out, kind out): the patcher's name and "patcher".
 *   0, or -1 for a null out pointer. */
void *jpatcher_cansnapshot(_jpatcher *x);
symbol *jpatcher_snapshotname(_jpatcher *x);
long jpatcher_createsnapshotpayload(_jpatcher *x, symbol **type, symbol **kind, symbol **name,
                                    _dictionary **payload);
long jpatcher_applysnapshotpayload(_jpatcher *x, _dictionary *payload);
long jpatcher_getsearchdata(_jpatcher *x, symbol **name, symbol **kind);

/* ---------------------------------------------------------- class factories */

/* Makes an object of a class namespace from a class name and its atoms;
 * null when it makes none. */
typedef object *(*jpatcher_classfactory_fn)(symbol *classnamespace, symbol *s, long ac,
                                            atom *av);

/* A class factory: the class "jpatcher_classfactory" in "nobox". */
typedef struct _jpatcher_classfactory {
    object f_ob;
    symbol *f_namespace;
    jpatcher_classfactory_fn f_create;  /* null: made by class name */
} _jpatcher_classfactory;

/* Sets up the class (once; later calls answer 0). 0, or -1 when it cannot
 * be made. Run by jpatcher_initclass. */
long jpatcher_classfactory_initclass(void);

/* A new factory for the namespace (null: an error, no factory), with the
 * create function or null. The caller owns it; a factory registered with
 * object_register in the namespace "jpatcher_classfactory" under its class
 * namespace is the one jpatcher_getclassfactory answers. */
object *jpatcher_classfactory_new(symbol *classnamespace, jpatcher_classfactory_fn create);

/* Any message to a factory ("anything"): the object made by the create
 * function (namespace, selector, count, atoms), or without one the object
 * of the namespace's class named by the selector. What it made (or null)
 * becomes the newest object, where an object box picks it up. */
object *jpatcher_classfactory_anything(_jpatcher_classfactory *x, symbol *s, long ac,
                                       atom *av);

/* The object that makes objects for the patcher's boxes: the object maker
 * (bound to "#N") for no patcher or a patcher of the namespace "box";
 * otherwise the factory registered for the patcher's class namespace,
 * made without create function and registered on first use. Null when the
 * factory class is not set up or no factory can be made. */
object *jpatcher_getclassfactory(_jpatcher *x);

/* ---------------------------------------------------------------- others */

/* Writes into *out a new dictionary (the caller's) holding "name" (the
 * style name) and then the entries of the patcher's style of that name
 * (its local styles, then the library's). 0; -1, *out untouched, when the
 * patcher knows no such style or an argument is null. */
long jpatcher_appendboxstyletodictionary(_jpatcher *x, symbol *stylename, atom *out);

/* 1 when the patcher's owner object is of class "zub.patcher"
 * (respectively "pelkpatcher"), else 0. */
int jpatcher_is_zub_patcher(_jpatcher *x);
int jpatcher_is_pelk_patcher(_jpatcher *x);

#ifdef __cplusplus
}
#endif

#endif
