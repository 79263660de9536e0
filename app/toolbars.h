/*
 * Toolbars, toolbar groups, toolbar controls and command groups of the
 * interface definitions (app/interface.h): records looked up by id, which
 * the window frames show and click.
 *
 * Main thread only.
 */
#ifndef KIV_APP_TOOLBARS_H
#define KIV_APP_TOOLBARS_H

#include "app/interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One item of a toolbar (class "toolbaritem"): a command, a menu (with its
 * default command, if any) or a control. */
typedef struct t_jtoolbaritem {
    object ob;
    symbol *name;
    t_jcommand *command;
    t_jmenu *menu;
    symbol *dragrole;            /* attribute "dragrole": "object" */
    struct t_jcontrol *control;
} t_jtoolbaritem;

/* A toolbar (class "toolbar"). */
typedef struct t_jtoolbar {
    object ob;
    symbol *id;
    _linklist *items;   /* t_jtoolbaritem, owned */
    long flags;
} t_jtoolbar;

/* The toolbars of a window's edges (class "toolbargroup"); toolbar ids or
 * null. */
typedef struct t_jtoolbargroup {
    object ob;
    symbol *id;
    symbol *toolbar;
    symbol *toptoolbar;
    symbol *lefttoolbar;
    symbol *righttoolbar;
} t_jtoolbargroup;

/* A toolbar control (class "jcontrol"). */
typedef struct t_jcontrol {
    object ob;
    symbol *id;
    symbol *label;
    symbol *classname;       /* class of the object the toolbar makes */
    symbol *updatemessage;   /* "update" by default */
    symbol *target;          /* "owner" by default */
    long length;
    long minlength;
    double initial;
    double minimum;
    double maximum;
    symbol *enabler;         /* a command name or nothing */
    t_jcommand *enablercommand;   /* looked up on first use */
    symbol *color;
    long flags;
} t_jcontrol;

/* A command group (class "jcommandgroup"). */
typedef struct t_jcommandgroup {
    object ob;
    symbol *id;
    _linklist *commands;   /* command names (symbols), in file order */
} t_jcommandgroup;

/* A toolbar registered under the id (replacing an earlier one), one item
 * per name (a name that is no symbol gives an item named nothing). */
t_jtoolbar *jtoolbar_new(symbol *id, long count, atom *names);
/* Appends an item: the append's result, or -1 when no item was made. */
long jtoolbar_appendcommand(t_jtoolbar *t, symbol *name);
t_jtoolbar *jtoolbar_lookup(symbol *id);
/* Calls fn with each item and arg, in order. */
void jtoolbar_funall(t_jtoolbar *t, long (*fn)(t_jtoolbaritem *item, void *arg), void *arg);

/* An item standing for the command of that name, else the menu of that id
 * (and its default command), else the control of that id. */
t_jtoolbaritem *jtoolbaritem_new(symbol *name);
/* The menu's default command for a menu item, else the item's name. */
void jtoolbaritem_getname(t_jtoolbaritem *item, symbol **out);
/* The menu's, else the command's, else the control's label; nothing. */
void jtoolbaritem_getlabel(t_jtoolbaritem *item, symbol **out);
/* Writes the command's checked field (a control without command asks its
 * enabler command). Without a command nothing is written. 0. */
long jtoolbaritem_getstatus(t_jtoolbaritem *item, object *owner, long *checked, long *enabled);
/* A click: an item without a command posts "click, but no command
 * object!"; a menu item clicked for a popup regenerates the menu's
 * enumerating commands for the owner. */
void jtoolbaritem_processclick(t_jtoolbaritem *item, object *window, object *owner, long popup,
                               long x, long y);

t_jtoolbargroup *jtoolbargroup_new(symbol *id, symbol *toolbar, symbol *top, symbol *left,
                                   symbol *right);
t_jtoolbargroup *jtoolbargroup_lookup(symbol *id);

t_jcontrol *jcontrol_new(symbol *id, symbol *label, symbol *classname, symbol *updatemessage,
                         symbol *target, long length, double initial, double minimum,
                         double maximum, long minlength, symbol *enabler, symbol *color,
                         long flags);
t_jcontrol *jcontrol_lookup(symbol *id);

/* A group of the atoms as symbols, registered under the id. */
t_jcommandgroup *jcommandgroup_new(symbol *id, long count, atom *names);
/* 1 when the group exists and lists the name, else 0. */
long jcommandgroup_contains(symbol *group, symbol *name);

/* One element of a section each; the element stays the caller's. */
void jcontrol_fromdictionary(_dictionary *d);
void jcommandgroup_fromdictionary(_dictionary *d);
void jtoolbar_fromdictionary(_dictionary *d);
void jtoolbargroup_fromdictionary(_dictionary *d);

#ifdef __cplusplus
}
#endif

#endif
