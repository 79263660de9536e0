/*
 * What the kernel's object free path asks of a hash table beyond its
 * public interface. C++ only; not part of the public interface.
 */
#ifndef KIV_DATA_HASHTAB_INTERNAL_H
#define KIV_DATA_HASHTAB_INTERNAL_H

#include "data/hashtab.h"

namespace kiv_containers {

/* Starts loading the table's slot block (its shared record, where the
 * locks and counts live, and its first slots): the parts every removal and
 * the free read first. A store freed with its object is reached through
 * three dependent blocks, and in a large patcher each is a miss of its own;
 * asked for as soon as the table's record is in, this block loads while the
 * object's free runs. Reads the table's record only (x must be a live
 * table; null does nothing) and changes nothing. Any thread, as a lookup. */
void table_prefetch(const _hashtab *x);

} // namespace kiv_containers

#endif
