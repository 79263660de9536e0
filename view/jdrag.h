/*
 * The drag model: one kernel object of class "jdrag" describes every drag
 * inside Kiv and every drag of files, colours and URLs onto its windows:
 * the dragged items, the drop actions the target under the mouse offers,
 * the drop point and a few flags. Drag sources fill it and hand its text
 * handle to the windowing library as the drag description; drop targets
 * turn the description back into the drag (jdrag_fromstring), test the
 * items' roles, offer actions, and at the drop one action is chosen (by a
 * menu when there is a choice) and sent to the target.
 *
 * The handle is "kivdrag:" and a serial that changes with every new drag;
 * it is compared as whole text with the current drag's handle and never
 * read as an address, so a stale or foreign description names nothing.
 *
 * Texts returned as const char * stay valid until the next call of the
 * same function. Main thread only.
 */
#ifndef KIV_VIEW_JDRAG_H
#define KIV_VIEW_JDRAG_H

#include "data/dictionary.h"
#include "kiv.h"

#ifdef __cplusplus
#include <functional>
#include <string>
#include <vector>
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct jdrag_state;
struct _jbox;

typedef struct _jdrag {
    object d_ob;
    struct jdrag_state *d_state; /* items, actions, key, handle; owned */
    long d_globalx, d_globaly;   /* screen point of the drop; the menu opens here */
    long d_locationx, d_locationy; /* the drop point in canvas units */
    long d_selectdropped;        /* 1 as a drop action runs; the source may clear it */
    object *d_boxlocation;       /* the next box made stands above this one */
    char d_forcemenu;            /* attribute "forcemenu": the menu even without Option */
} _jdrag;

/* Registers "jdrag", "filedrag", "colordrag" and "urldrag". 0; -1 when a
 * class cannot be made. Idempotent. */
long jdrag_initclass(void);

/* The one drag, emptied (items, actions, key, forcemenu) for a new drag;
 * made on first use. */
_jdrag *jdrag_new(void);
/* The drag for the content named by key: unchanged (*isnew 0) when it
 * already holds that key, else emptied and keyed (*isnew 1). */
_jdrag *jdrag_newhash(symbol *key, long *isnew);
/* Appends an item for the object; the source keeps the object. */
void jdrag_addsource(_jdrag *x, object *o, void *user);

/* The drag's description for the windowing library. */
const char *jdrag_tostring(_jdrag *x);
/* The drag whose current description the text is, or null (any other
 * text, including an earlier drag's). Nothing in the text is read as an
 * address. */
_jdrag *jdrag_fromstring(const char *text);
/* The description of a colour drag (rebuilt only for a new colour; the
 * label of the same colour is replaced). */
const char *jdrag_color_tostring(symbol *label, double r, double g, double b, double a);
/* The description of a URL drag; "object:name" gives role "object". */
const char *jdrag_url_tostring(const char *url);

long jdrag_itemcount(_jdrag *x);
long jdrag_actioncount(_jdrag *x);
object *jdrag_getobject(_jdrag *x, long index);
/* The item's "getname" text ("" for none); with quote, quoted when it
 * holds a blank. */
const char *jdrag_getitemstring(_jdrag *x, long index, long quote, long quoteoption);
/* The item's name without folder and without a patcher, text, project,
 * lesson or package suffix. */
symbol *jdrag_getitemsymbol(_jdrag *x, long index);
/* A new atom array (the caller frees it) of the items' names. */
void jdrag_attribute_getnames(_jdrag *x, long *ac, atom **av);
void jdrag_getlocation(_jdrag *x, object *view, double *px, double *py);
void jdrag_setglobalcoords(_jdrag *x, long gx, long gy);
void jdrag_setboxlocation(_jdrag *x, object *box);

/* 1 when all items (flags bit 0 clear) or some item (bit 0 set) have the
 * role; 0 for a drag without items. */
long jdrag_matchdragrole(_jdrag *x, symbol *role, long flags);
/* Offers a drop action. The description is a template: its first "%s"
 * becomes item 0's name in the menu and "%%" stands for "%"; a target
 * that put a name in already escaped its "%". data: handed to the target
 * with the message. */
void jdrag_add(_jdrag *x, object *target, symbol *msg, const char *description, void *data);
/* The standard actions of an object (box) that reads dragged items with
 * the message: read into it, and connect a message box to it while its
 * patcher is unlocked. */
void jdrag_object_add(_jdrag *x, object *o, symbol *msg);
void jdrag_box_add(_jdrag *x, object *box, symbol *msg);
void jdrag_clearactions(_jdrag *x);

/* Carries out the drop on the receiver shown in the view at canvas point
 * (x, y): action 0, or the user's choice from a menu when there are
 * several and Option is held or forcemenu set; a dismissed menu drops
 * nothing. */
void jdrag_process_drop(_jdrag *x, object *receiver, object *view, void *, void *, double px,
                        double py);
/* A box made from the dictionary (kept by the caller) at the drop point
 * moved 15 units right and down per index, or above the box location;
 * null when the controller made none. */
struct _jbox *jdrag_createobject(_jdrag *x, object *view, _dictionary *box, long index);
struct _jbox *jdrag_createnewobj(_jdrag *x, object *view, const char *classtext,
                                 const char *args);
struct _jbox *jdrag_createmessage(_jdrag *x, object *view, symbol *msg, long ac, atom *av);

#ifdef __cplusplus
}

namespace kiv::view {

/* The menu text of an action: the template with its first "%s" replaced by
 * the name and "%%" read as "%"; nothing else in either is interpreted. */
std::string jdrag_menutext(const std::string &description, const std::string &name);
/* A name put into a description before it is offered: "%" doubled. */
std::string jdrag_escape(const std::string &name);

/* Appends an item the drag owns: freed with the drag's items. */
void jdrag_addowned(_jdrag *x, object *o);

/* Takes the drag's actions aside for a question to one target: the new
 * actions stay, unless the target refused (refused set), when the earlier
 * ones come back. */
class jdrag_actionstash {
public:
    explicit jdrag_actionstash(_jdrag *x);
    ~jdrag_actionstash();
    jdrag_actionstash(const jdrag_actionstash &) = delete;
    jdrag_actionstash &operator=(const jdrag_actionstash &) = delete;
    bool refused = false;

private:
    _jdrag *drag_;
    void *saved_;
};

/* The colour the drop menu shows beside the action: for an action that
 * applies a colour, the target's present colour of the attribute it sets.
 * False for other actions (their square stays clear). */
bool jdrag_actioncolour(_jdrag *x, long index, _jrgba *c);

/* Test seam: replaces the drop menu. Gets the menu texts and the screen
 * point; answers the chosen index or -1 for a dismissed menu. An empty
 * function shows the real menu again. */
using DropMenuChooser = std::function<int(const std::vector<std::string> &, int x, int y)>;
void jdrag_setmenuchooser(DropMenuChooser chooser);

} // namespace kiv::view
#endif

#endif
