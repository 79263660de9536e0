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

#ifdef __cplusplus
}
#endif

#endif
