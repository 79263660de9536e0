/*
 * Reading a document with some arrays' objects set aside as text.
 *
 * A loader that makes objects from a large document one at a time would
 * otherwise hold the whole tree of every object while the first is made:
 * a patcher's boxes and cords, whose trees are many times their text.
 * Set aside, each object element of such an array is read and checked as
 * usual, then kept only as its text without the blanks outside its
 * strings (a cord's is about 70 bytes, against about 850 as a tree), and
 * made again, by the same reader, when its turn comes. The text is kept
 * in blocks of its own that go back as the elements are forgotten, from
 * either end, so the objects made from them take their room.
 *
 * Shared with the files layer's patcher loader (data/SHARED_INTERNAL).
 */
#ifndef KIV_DATA_JSONREADER_INTERNAL_H
#define KIV_DATA_JSONREADER_INTERNAL_H

#include "data/jsonreader.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The elements one read set aside, by their index in their array. */
typedef struct _jsonreader_aside _jsonreader_aside;

/* An empty store; null when memory cannot be had. Free with
 * jsonreader_aside_free (null is ignored). Used by one thread at a time. */
_jsonreader_aside *jsonreader_aside_new(void);
void jsonreader_aside_free(_jsonreader_aside *a);

/* The number of elements set aside. */
atom_long jsonreader_aside_count(const _jsonreader_aside *a);

/* jsonreader_parse_len, except for the array under the key inner of the
 * object under the key outer of the top object (outer, then inner, as in
 * {"patcher": {"lines": [...]}}): each element of it that is an object is
 * read, checked and freed, and its place in the array holds the empty atom
 * instead; its text goes to aside (emptied first). The result, its errors
 * and the reader's record are otherwise those of jsonreader_parse_len.
 * Nothing is set aside (and the array is read whole) when the text is not
 * one the direct path reads (see data/jsonreader.h), when the array
 * appears twice, and for an element holding "---" (a key's symbol then
 * depends on the message context of the moment it is read). */
kiv_err jsonreader_parse_setaside(_jsonreader *x, const char *text, atom_long length,
                                  atom *result, symbol *outer, symbol *inner,
                                  _jsonreader_aside *aside);

/* At most this many arrays are set aside by one read. */
#define JSONREADER_ASIDE_ARRAYS 4

/* jsonreader_parse_setaside for count arrays at once: the array under the
 * key inner[i] of the object under outer goes to aside[i]. A key or store
 * given a second time, and any past JSONREADER_ASIDE_ARRAYS, sets nothing
 * aside (its store is emptied). When one of the arrays appears twice the
 * text is read whole: nothing is set aside. */
kiv_err jsonreader_parse_setaside_arrays(_jsonreader *x, const char *text, atom_long length,
                                         atom *result, symbol *outer, long count,
                                         symbol *const *inner, _jsonreader_aside *const *aside);

/* Makes the element set aside at index again: 0 with *result a new
 * dictionary (the caller's, freed with object_free) equal to the one read
 * in place; -1 with *result the empty atom when none was set aside there
 * or memory runs out. An element may be made any number of times. */
kiv_err jsonreader_aside_take(_jsonreader_aside *a, atom_long index, atom *result);

/* Forgets the elements set aside at index and after it, and gives their
 * room back as the store shrinks: a loader that makes the elements from
 * last to first forgets each once made. */
void jsonreader_aside_forget(_jsonreader_aside *a, atom_long index);

/* Forgets the elements set aside at index and before it: a loader that
 * makes the elements from first to last forgets each once made. */
void jsonreader_aside_forgetupto(_jsonreader_aside *a, atom_long index);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace kiv_json {

/* Keeps the text of an object element (from..to, as the direct path read
 * it: white space only blanks, tabs and line breaks) at index; false when
 * it stays in its array (it holds "---", or memory or the store's 32-bit
 * indexes run out). */
bool aside_keep(_jsonreader_aside *a, const unsigned char *from, const unsigned char *to,
                atom_long index);

/* Empties the store (the direct path gave the text up to the automaton,
 * which sets nothing aside). */
void aside_clear(_jsonreader_aside *a);

/* Gives back the room its last block has to spare, as the store is then
 * kept for the whole load. */
void aside_trim(_jsonreader_aside *a);

} // namespace kiv_json
#endif

#endif
