/*
 * Fills: a colour attribute whose value is a fill dictionary (solid or a
 * two-colour gradient) that takes part in styles, the fill key attributes
 * ("bgfillcolor_color1" ...), reading and writing fill descriptions,
 * the colour at a position of a gradient and colour transforms.
 *
 * An object's own fill dictionaries live in its inheritance record and are
 * touched under its attribute lock; inherited fills are never copied until
 * a key is changed.
 */
#ifndef KIV_BOX_FILL_H
#define KIV_BOX_FILL_H

#include "box/filldescription.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* Flags of class_attr_setfill: bit 1 adds the "jsave" that writes fills. */
enum { FILL_FLAG_JSAVE = 1 };

void class_attr_setfill(kivclass *c, const char *name, long flags);
void style_setfilldefaults(struct _dictionary *d);

void fillspec_fromdictionary(struct _dictionary *d, _fillspec *desc);
void fillspec_setdictionary(const _fillspec *desc, struct _dictionary *d);
long fillspec_getfillcolor_atposition(const _fillspec *desc, double position, _jrgba *colour);
long object_attr_getfillcolor_atposition(object *x, const char *name, _jrgba *colour,
                                         double position);
long object_attr_getfillspec(object *x, symbol *name, _fillspec *desc);
void fillspec_transform(_fillspec *desc, struct _dictionary *transforms);

long object_attr_getfill(object *x, symbol *name);
long object_style_fill_getvalueof(object *x, symbol *name, long *ac, atom **av);
void object_style_fill_setvalueof(object *x, symbol *name, long ac, atom *av);
void object_style_setfillattribute(object *x, symbol *name, symbol *key, long ac, atom *av);
void inheritab_getfilldictionary(object *x, symbol *name, struct _dictionary **d);
void inheritab_setfilldictionary(object *x, symbol *name, struct _dictionary *d, long clone);
void fill_appendtodictionary(struct _dictionary *fill, symbol *name, struct _dictionary *out);
void fill_fromdictionary(object *x, symbol *name, struct _dictionary *in);
void fill_jsave(object *x, struct _dictionary *d);
symbol *style_filldictionary_colorattrname(symbol *name);

/* Drawing with an object's fill (name: the fill attribute): fillrect fills
 * the rectangle; setfill makes the fill the context's source over the
 * rectangle and answers the pattern made (null for a solid fill; the
 * caller destroys it); setfill_transformed applies fillspec_transform
 * first. Main thread, inside a paint. */
struct _jgraphics;
struct _jpattern;
void jgraphics_attr_fillrect(object *x, struct _jgraphics *g, symbol *name, _jrect *rect);
struct _jpattern *jgraphics_attr_setfill(object *x, struct _jgraphics *g, symbol *name,
                                         _jrect *rect);
struct _jpattern *jgraphics_attr_setfill_transformed(object *x, struct _jgraphics *g,
                                                     symbol *name, _jrect *rect,
                                                     struct _dictionary *transforms);

kiv_err object_attr_getfilldictionary(object *x, object *attr, long *ac, atom **av);
kiv_err object_attr_setfilldictionary(object *x, object *attr, long ac, atom *av);
kiv_err fill_dictattr_getter(object *x, object *attr, long *ac, atom **av);
kiv_err fill_dictattr_setter(object *x, object *attr, long ac, atom *av);
kiv_err fill_attr_getbgcolor(object *x, object *attr, long *ac, atom **av);
kiv_err fill_attr_setbgcolor(object *x, object *attr, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
