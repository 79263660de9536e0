// Collective images assembled byte by byte, and collectives opened on them
// or on files, for the reader, writer and bundle tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv.h"

namespace xpcolltest {

std::string be32(uint32_t v);
std::string be64(uint64_t v);

// A chunk: tag, size (header included, unless given), body.
std::string chunk(const std::string &tag, const std::string &body);
std::string chunk_sized(const std::string &tag, uint32_t size, const std::string &body);
// A value sub-chunk and a padded string sub-chunk.
std::string value(const std::string &tag, uint32_t v);
std::string text(const std::string &tag, const std::string &s);

// A whole file: header pointing past data, the data, "dlst" of the dires.
std::string image(const std::string &data, const std::vector<std::string> &dires);

// One "dire" of the usual sub-chunks.
std::string dire(const std::string &name, uint32_t offset, uint32_t size,
                 const std::string &type = "TEXT", uint32_t flags = 0);

// A collective read from the bytes as a memory image (volume 10); the
// caller frees it. loaddirectory's answer in *result.
_xpcoll *open_image(const std::string &bytes, long *result, const char *name = "test.kvf");

// The bytes a writer leaves in a memory handle: begin, the step, end.
template <typename Step>
std::string written(Step step)
{
    kiv_handle h = sysmem_newhandle(0);
    sysfile *f = nullptr;
    sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROWABLE, &f);
    _xpcoll *x = nullptr;
    xpcoll_beginwritetofilehandle("mem.kvf", 0, f, &x);
    step(x);
    xpcoll_endwrite(x);
    object_free(x);
    std::string out(*h, size_t(sysmem_handlesize(h)));
    sysmem_freehandle(h);
    return out;
}

kiv_handle handle_of(const std::string &bytes);

// The entries' names, keys and other fields, in order.
std::vector<_xpcentry *> entries(_xpcoll *x);

// The bytes of an entry, read through xpcoll_openentry.
std::string entry_bytes(_xpcoll *x, _xpcentry *e);

} // namespace xpcolltest
