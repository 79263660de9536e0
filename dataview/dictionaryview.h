/*
 * The dictionary viewer: the box "dict.view" (alias "dictionaryview")
 * shows a dictionary as a tree inside its box, every key a row, nested
 * dictionaries and lists of objects branches that open and close, plain
 * values leaves ("key: value"). It finds its dictionary by name among the
 * named dictionaries ("dictionary" name, "bang") and shows it again when
 * the dictionary reports a change; "setdictionary" hands it one directly.
 * "dvwindow" opens a locked patcher window that holds one viewer for a
 * dictionary it owns (a sample, or one read from a JSON file with "read").
 *
 * The dictionary may have been filled by scripts or files: the tree is
 * read under the dictionary's transaction lock, goes no deeper than
 * kDictViewMaxDepth levels (deeper items show "..."), and a dictionary
 * freed while shown empties the tree. Main thread.
 */
#ifndef KIV_DATAVIEW_DICTIONARYVIEW_H
#define KIV_DATAVIEW_DICTIONARYVIEW_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* Registers "dict.view" and "dvwindow" in "box", once. 0. */
long dictionaryview_initclass(void);

#ifdef __cplusplus
}

#include <juce_gui_basics/juce_gui_basics.h>

/* Levels of nesting shown; below them an item shows "...". */
constexpr int kDictViewMaxDepth = 64;

/* The tree of the viewer box's latest component (null without one), for
 * tests. */
juce::TreeView *dictview_tree(object *box);
/* The viewer box in a "dvwindow"'s open window, or null. */
object *dvwindow_viewer(object *window);
#endif

#endif
