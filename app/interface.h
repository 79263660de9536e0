/*
 * Interface definitions: the commands, menus, menu bar, interface colours,
 * toolbars, toolbar controls and command groups that the application reads
 * from "kivinterface.json" at start-up, and the native menu records ("_jm")
 * that mirror each menu's items for the menu bar and popups.
 *
 * Every record is a small kernel object registered in a table under its id
 * symbol; the tables hold references and never free what they hold. The
 * records live until the process ends, except generated items and the
 * submenus that enumeration makes, which are freed when they are made
 * again.
 *
 * "Nothing" below is the empty symbol; "none" is a null pointer. Main
 * thread only, unless said otherwise.
 */
#ifndef KIV_APP_INTERFACE_H
#define KIV_APP_INTERFACE_H

#include "box/jbox.h"
#include "data/dictionary.h"
#include "data/linklist.h"
#include "files/path.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------- records */

/* A keyboard shortcut. kind: 0 none, 1 character, 2 function key; key: a
 * character code, or 16 for a function key; modifiers: 1 shift, 2 option,
 * 4 control (Command is implied for character shortcuts and becomes Ctrl
 * on Linux); glyph: 23 for the delete-left key, else 0. */
typedef struct t_jshortcut {
    long key;
    short kind;
    short fkey;
    short modifiers;
    short glyph;
} t_jshortcut;

/* Command flags. */
enum {
    JCOMMAND_FLAG_TOGGLE = 1,        /* shows a check mark; sends the new state */
    JCOMMAND_FLAG_NOPREFSDIRTY = 2,  /* with TOGGLE: the preferences stay unchanged */
    JCOMMAND_FLAG_SUBMENU = 8,       /* enumerates into a "<message>_submenu" of its own */
    JCOMMAND_FLAG_CHECKED = 16,      /* initially checked */
    JCOMMAND_FLAG_HEADER = 0x200     /* its items are section headers */
};

/* Menu flags. */
enum {
    JMENU_FLAG_GENERATED = 1,  /* nothing enumerates into it; updates skip its items */
    JMENU_FLAG_FOLDER = 2,     /* made by folder enumeration (with GENERATED) */
    JMENU_FLAG_NOPOPUP = 8     /* a toolbar click does not pop it up */
};

/* Menu item kinds. */
enum { JMENUITEM_COMMAND = 1, JMENUITEM_SUBMENU = 2, JMENUITEM_SEPARATOR = 3 };

struct t_jmenu;
struct t_jm;

/* A command (class "command"). */
typedef struct t_jcommand {
    object ob;
    symbol *message;      /* its name and the selector it sends */
    symbol *label;        /* menu text, translated */
    symbol *target;       /* "window", "owner" or a bound name ("kiv") */
    symbol *invmsg;       /* alternative selector, or nothing */
    symbol *invlabel;     /* alternative label, or nothing */
    symbol *enummsg;      /* nothing, or the selector that enumerates items */
    symbol *enumtarget;   /* receiver of enummsg, or none */
    symbol *icon;
    symbol *downicon;
    symbol *downcaption;
    symbol *caption;
    symbol *cluename;     /* key of the hint text; nothing: the message */
    symbol *color;        /* an interface colour name, or nothing */
    long flags;           /* JCOMMAND_FLAG_ bits */
    t_jshortcut shortcut;
    long checked;
    long navkey;          /* first character of "navkey", or 0 */
    long id;              /* id of the latest item built, or the fixed id */
    _linklist *references;        /* menus holding its items, submenus it enables */
    _linklist *masterreferences;  /* menus it enumerates into; null when ordinary */
    _linklist *watchers;          /* folder watchers, null until the first */
} t_jcommand;

/* One item of a menu (class "jmenuitem"). */
typedef struct t_jmenuitem {
    object ob;
    long kind;                 /* JMENUITEM_ kind */
    struct t_jmenu *parent;    /* null once the parent is freed */
    struct t_jmenu *submenu;   /* null once the submenu is freed */
    t_jcommand *command;       /* for a submenu item: its enabler, or null */
    long id;                   /* command id; 0 for submenu items */
    long enabled;
    t_jshortcut shortcut;      /* copied from the command */
    short position;            /* 1-based place in the menu and its native menu */
    short textchanged;         /* the text is not the command's label */
    long generated;            /* the "standin" item, or the holder of a "_submenu" */
    atom_long data;            /* a value attached by an enumerator */
} t_jmenuitem;

/* A menu (class "menu"). */
typedef struct t_jmenu {
    object ob;
    symbol *id;
    symbol *label;
    symbol *enabler;          /* command name or nothing */
    symbol *icon;
    symbol *downicon;
    symbol *downcaption;
    symbol *caption;
    symbol *defaultcommand;   /* or none */
    long navkey;
    _linklist *items;         /* t_jmenuitem, in display order */
    long flags;               /* JMENU_FLAG_ bits */
    struct t_jm *native;
} t_jmenu;

/* The menu bar (class "jmenubar"). */
typedef struct t_jmenubar {
    object ob;
    symbol *id;
    _linklist *menus;   /* t_jmenu, left to right */
} t_jmenubar;

/* A native menu record (class "_jm"): a menu, or one item of a menu. Every
 * menu owns one, mirroring its items as the screen shows them. */
typedef struct t_jm {
    object ob;
    _linklist *items;         /* t_jm items, owned */
    symbol *title;
    char separator;
    char enabled;
    char checked;
    char header;
    long cmdid;               /* 0 when none */
    struct t_jm *submenu;     /* not owned */
    struct t_jmenu *reference;
} t_jm;

/* An interface colour (class "jcolor"). */
typedef struct t_jcolor {
    object ob;
    symbol *id;
    _jrgba oncolor;
    _jrgba offcolor;
    long flags;   /* 1: one value only; the off colour is neither read nor changed */
} t_jcolor;

/* ------------------------------------------------------- command ids */

/* The first counted id is JMENU_FIRST_COMMAND_ID; the edit commands keep
 * the windowing library's ids, the application-menu commands fixed ones. */
#define JMENU_FIRST_COMMAND_ID 4353
#define JMENU_ID_CUT 4099
#define JMENU_ID_COPY 4100
#define JMENU_ID_PASTE 4101
#define JMENU_ID_SELECTALL 4102
#define JMENU_ID_UNDO 4104
#define JMENU_ID_REDO 4105
#define JMENU_ID_QUIT 0x71756974L   /* 'quit' */
#define JMENU_ID_ABOUT 0x61626f75L  /* 'abou' */
#define JMENU_ID_PREFS 0x70726566L  /* 'pref' */

/* ------------------------------------------------------ the interface file */

/* Grid snapping of patchers (the "snaptogrid" command), bound by address
 * to the symbol "g_kiv_snaptogrid". */
extern long g_kiv_snaptogrid;

/* Start-up step 55: binds "g_kiv_snaptogrid", finds the folder of
 * "kivinterface.json" (a translation's "interfaces" folder first, else the
 * system folder "interfaces"), sets up the classes and reads the file, then
 * gives "quit", "about" and "preferences" their fixed ids. Without a folder
 * it writes "no interfaces folder, you are in serious trouble!" to the
 * system log and builds nothing. */
void interface_init(void);

/* Sets up the classes of this header and the shared separator; once only. */
void jmenu_init(void);

/* Reads an interface file of type JSON or TEXT: -1 when the file's
 * information cannot be read, 0 for any other type (nothing read), else
 * the result of jmenu_interface_fromjsonfile. */
kiv_err jmenu_interface_fromfile(const char *name, pathid path);

/* Parses the file and builds its "interface" object. The reader's error
 * (logged by it) when the file cannot be parsed, -1 when it has no object
 * "interface" (nothing built), else 0. The interface dictionary is kept
 * (a dictionary kept from an earlier read is freed). */
kiv_err jmenu_interface_fromjsonfile(const char *name, pathid path);

/* Builds every section of an "interface" dictionary, in the fixed order
 * colors, commands, menus, menubar, controls, commandgroups, toolbars,
 * toolbargroups. The dictionary stays the caller's. 0. */
kiv_err jmenu_interface_fromdictionary(_dictionary *d);

/* The kept "interface" dictionary, or null before a file was read. */
_dictionary *jmenu_interface_getdictionary(void);

/* Gives the named command a fixed id (entered in the id table): the
 * lookup error when no command has the name; 0 and nothing changed when
 * the id is taken already. */
kiv_err jmenu_command_setid(symbol *name, long id);

/* The platform readers: the key, then "<key>_linux" (a number where a
 * symbol is wanted counts as absent). The symbol reader presets nothing,
 * the integer reader 0. The array reader tries "<key>_runtime",
 * "<key>_runtime_linux", the key and "<key>_linux" and hands out the first
 * that holds an atom array (its atoms stay the dictionary's). 0 when
 * found, else -1. */
kiv_err jmenu_platform_getsym(_dictionary *d, symbol *key, symbol **out);
kiv_err jmenu_platform_getlong(_dictionary *d, symbol *key, atom_long *out);
kiv_err jmenu_platform_getatomarray(_dictionary *d, symbol *key, long *count, atom **atoms);

/* Reads shortcut text: the words "shift", "alt" or "opt", and "ctrl" give
 * the modifiers; an upper-case "F" followed by a non-zero number is that
 * function key, followed by anything else no shortcut; otherwise the key
 * is the last character, or 9 with glyph 23 when the text holds "del". A
 * null or empty text is no shortcut. */
void jmenu_parseshortcut(const char *text, t_jshortcut *out);

/* One element of a section each; the element stays the caller's. */
void jcolor_fromdictionary(_dictionary *d);
void jcommand_fromdictionary(_dictionary *d);
void jmenu_fromdictionary(_dictionary *d);
void jmenubar_fromdictionary(_dictionary *d, symbol *id, symbol *arraykey);

/* ------------------------------------------------------------ colours */

/* A colour registered under the id (replacing an earlier one); both
 * colours are copied (a null off colour: the on colour). */
t_jcolor *jcolor_new(symbol *id, const _jrgba *oncolor, const _jrgba *offcolor, long flags);
/* The colour of that id, or null. */
t_jcolor *jcolor_lookup(symbol *id);
/* Copies the on colour and, unless the colour's flags have bit 0, the off
 * colour into what is asked (null: not asked). 0, or -1 for an undefined
 * id with nothing written. */
kiv_err jcolor_getcolor(symbol *id, _jrgba *oncolor, _jrgba *offcolor);
/* Changes a defined colour the same way; nothing for an undefined id. */
void jcolor_setcolor(symbol *id, const _jrgba *oncolor, const _jrgba *offcolor);
/* Numbers into a colour: floats as they are, integers divided by 255;
 * three are red, green, blue with alpha 1, four or more with alpha;
 * fewer than three are opaque black. */
void jcolor_atoms2color(long ac, const atom *av, _jrgba *out);

/* "setcolor" of the application object: exactly five atoms, a colour id
 * and red, green, blue, alpha (0 to 1), set that colour's on colour; any
 * other count or a first atom that is no symbol changes nothing. */
struct t_kivobject;
void *kiv_setcolor(struct t_kivobject *x, symbol *s, long ac, atom *av);

/* ------------------------------------------------- commands and menus */

/* A command registered under its message (a duplicate replaces the
 * earlier one in the table, with a log line; the earlier stays allocated).
 * shortcut: text as jmenu_parseshortcut reads it, or null/nothing. The
 * attribute dictionaries each add one attribute ("name", "type"). Null
 * for a null message. */
t_jcommand *jcommand_new(symbol *message, symbol *label, symbol *target, symbol *enumtarget,
                         symbol *enummsg, symbol *invmsg, symbol *invlabel, symbol *shortcut,
                         long flags, long navkey, symbol *icon, symbol *downicon,
                         symbol *caption, symbol *downcaption, symbol *cluename, symbol *color,
                         long attrcount, _dictionary **attrs);
/* Replaces the command's shortcut (and that of its items) by parsed text. */
void jcommand_setshortcut(t_jcommand *c, const char *text);

/* A menu registered under its id with a native menu, filled from the
 * names: "-" a separator, a command's name its items, an earlier menu's id
 * a submenu item; anything else posts "jmenu: %s: reference to undefined
 * command or submenu". A name may be a symbol or a string object. */
t_jmenu *jmenu_new(symbol *id, symbol *label, symbol *enabler, symbol *icon, symbol *downicon,
                   symbol *caption, symbol *downcaption, symbol *defaultcommand, long navkey,
                   long flags, long count, atom *names);
/* Adds the names to the menu as jmenu_new does. */
void jmenu_addsymarray(t_jmenu *m, long count, atom *names);

/* Lookups: null when nothing has that name or id. */
t_jcommand *jcommand_lookup(symbol *name);
t_jmenu *jmenu_lookup(symbol *id);
t_jcommand *jcommand_fromid(long id);
/* The item registered last under the id; items sharing an id ("copy" in
 * two menus) are all kept: jmenuitem_fromid_count and _index reach each. */
t_jmenuitem *jmenuitem_fromid(long id);
long jmenuitem_fromid_count(long id);
t_jmenuitem *jmenuitem_fromid_index(long id, long index);

#ifdef __cplusplus
}
#endif

#endif
