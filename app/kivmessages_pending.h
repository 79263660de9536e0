/*
 * Handlers of the application object's messages whose behaviour belongs to
 * parts of the application not built yet: the later subsystems (graphics,
 * objects, MIDI, web, documentation...). Each
 * is registered now so that the message table keeps its shape; until its
 * owner replaces it, it takes its arguments and answers 0.
 *
 * To fill one: drop its name from the list below (and from the owner
 * comment), declare the real handler in the owner's header with the
 * arguments of its row, and include that header in kivmessages.cpp.
 */
#ifndef KIV_APP_KIVMESSAGES_PENDING_H
#define KIV_APP_KIVMESSAGES_PENDING_H

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* X(handler name) for each placeholder; the row's selector is in the
 * table (kivmessages.cpp). */
// clang-format off
#define KIV_PENDING_HANDLERS(X)                                                                    \
    /* Later subsystems: objects, graphics, boxes, controls, MIDI, browser, docs, projects, web,   \
     * defaults, signed text */                                                      \
    X(kiv_kivinwmenu)                                    \
    X(kiv_openlesson) X(kiv_favoritefont)                                          \
    X(kiv_newobj_border) X(kiv_midilist) X(kiv_addobjecttocategory)                \
    X(kiv_setbadgeforcategory) X(kiv_dictionarytosignedtext) X(kiv_signedtexttodictionary)
// clang-format on

/* Every placeholder: any arguments, answers 0 (null). */
#define KIV_PENDING_DECLARE(name) void *name(struct t_kivobject *x);
KIV_PENDING_HANDLERS(KIV_PENDING_DECLARE)
#undef KIV_PENDING_DECLARE

#ifdef __cplusplus
}
#endif

#endif
