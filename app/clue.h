/*
 * The clue window's texts: short explanations kept by section and name
 * (a command's, or a class's hint such as "jpatcher" / "allowmodwarning").
 * Main thread.
 */
#ifndef KIV_APP_CLUE_H
#define KIV_APP_CLUE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The text kept under the section and name, or the empty text when there
 * is none (never null). */
const char *jclue_getmessage(const char *section, const char *name);

/* Shows the text under the title in the clue window (index -1: the text
 * given; empty texts clear it). Does nothing while there is no window. */
void jclue_writetext(long index, const char *title, const char *text);

/* Shows the clue window. Does nothing while there is no window. */
void jclue_show(void);

#ifdef __cplusplus
}
#endif

#endif
