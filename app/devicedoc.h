/*
 * Device documents: a patcher packed for use as a device of the host
 * sequencer. Chunks of a four-byte tag, a 32-bit little-endian size and
 * that many bytes: "ampf" with the kind ("aaaa" audio effect, "mmmm" MIDI
 * effect, "iiii" instrument), an optional "anno" holding a text and its
 * zero byte, and "ptch" holding the patcher file's bytes unchanged.
 */
#ifndef KIV_APP_DEVICEDOC_H
#define KIV_APP_DEVICEDOC_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* "makeqkvd" [kind] [file] [folder] [annotation]: writes "<file without
 * its last suffix>.qkvd" beside the source patcher file. The kind words
 * are "audio"/"a", "midi"/"m", "instrument"/"i" (no kind: audio). With
 * two atoms the file is looked up on the search path; with three or more
 * the folder is the atom after the file name, and a first symbol that is
 * no kind word is itself the file name. No name: the open dialog (on the
 * main thread). An empty or unreadable source writes nothing ("makeqkvd:
 * could not read %s" for a short read); a source of 4 GiB or more is
 * refused with an error; the document replaces an old one atomically. */
void *kiv_makeqkvd(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "openqkvd" [file]: finds the device document on the search path (or
 * asks with the open dialog), makes a patcher named "testdevice" from its
 * patcher chunk and sends it "vis". Main thread (deferred there). */
void *kiv_openqkvd(struct t_kivobject *x, symbol *s, long ac, atom *av);

#ifdef __cplusplus
}

#include <cstdint>
#include <string>

namespace kiv::app {

// The chunk sizes are 32 bits wide.
constexpr uint64_t kDeviceChunkMax = 0xffffffffull;

// The document's bytes for a kind tag (four characters), an annotation
// (empty: no "anno" chunk) and the patcher bytes.
std::string qkvd_build(const char kind[4], const std::string &annotation,
                       const std::string &patcher);

// The output name for a source file name: cut at its last '.', when it
// has one, with ".qkvd" appended.
std::string qkvd_name(const std::string &source);

} // namespace kiv::app
#endif

#endif
