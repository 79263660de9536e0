// libFLAC: the FLAC format's reader and writer.
#include "platform/syslibs/syslib.h"

#include <FLAC/all.h>

// Names the libFLAC stream decoder and encoder functions that go through the syslib layer and
// feeds them to the macro that sets up the library's Library object. The numbers are parameter
// counts and include the decoder or encoder itself: the decoder's init_stream takes it, eight
// callbacks and the client data, so 10, while the encoder's has four callbacks, so 6. Encoder
// settings go between new and init_stream, because libFLAC refuses them afterwards;
// set_compression_level also overwrites the mid-side choices, so it comes before those.
#define KIV_FLAC(X)                                                                                \
    X(FLAC__stream_decoder_delete, 1)                                                              \
    X(FLAC__stream_decoder_init_stream, 10)                                                        \
    X(FLAC__stream_decoder_new, 0)                                                                 \
    X(FLAC__stream_decoder_process_single, 1)                                                      \
    X(FLAC__stream_decoder_process_until_end_of_metadata, 1)                                       \
    X(FLAC__stream_decoder_process_until_end_of_stream, 1)                                         \
    X(FLAC__stream_decoder_reset, 1)                                                               \
    X(FLAC__stream_decoder_seek_absolute, 2)                                                       \
    X(FLAC__stream_encoder_delete, 1)                                                              \
    X(FLAC__stream_encoder_finish, 1)                                                              \
    X(FLAC__stream_encoder_init_stream, 6)                                                         \
    X(FLAC__stream_encoder_new, 0)                                                                 \
    X(FLAC__stream_encoder_process, 3)                                                             \
    X(FLAC__stream_encoder_set_bits_per_sample, 2)                                                 \
    X(FLAC__stream_encoder_set_blocksize, 2)                                                       \
    X(FLAC__stream_encoder_set_channels, 2)                                                        \
    X(FLAC__stream_encoder_set_compression_level, 2)                                               \
    X(FLAC__stream_encoder_set_do_escape_coding, 2)                                                \
    X(FLAC__stream_encoder_set_do_mid_side_stereo, 2)                                              \
    X(FLAC__stream_encoder_set_loose_mid_side_stereo, 2)                                           \
    X(FLAC__stream_encoder_set_sample_rate, 2)

// The list names functions only, so a FLAC function newly called elsewhere needs its own entry
// above, with its parameter count. The soname number has to fit the FLAC headers compiled against,
// and the object's name has to match the extern in all.cpp.
KIV_SYSLIB_LIBRARY(kiv_syslib_flac, "libFLAC.so.12", "libflac12", KIV_FLAC)
