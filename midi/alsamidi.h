/*
 * "alsamidi": Kiv's built-in MIDI driver on the ALSA sequencer. Kiv is one
 * sequencer client named "Kiv"; every readable, subscribable port of the
 * other clients (the system client aside) is an input port, every
 * writable, subscribable one an output port, named "<client>:<port>" with
 * the ALSA address (client x 256 + port) as refnum and data1. Input
 * arrives on the client's port "Kiv in", subscribed from every enabled
 * source; a reader thread turns events into packets for the manager's
 * ring. Output goes directly to the destination. "createinport" and
 * "createoutport" make ports of Kiv's own client that other programs
 * connect to. Without a sequencer the driver says it cannot run.
 */
#ifndef KIV_MIDI_ALSAMIDI_H
#define KIV_MIDI_ALSAMIDI_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the nobox class "alsamidi" (once). Main thread. */
void alsamidi_setup(void);

/* Start-up row: registers "alsamidi" as the first built-in driver of the
 * MIDI manager. Main thread, before sysmidi_init. */
void alsamidi_register(void);

#ifdef __cplusplus
}

#include <alsa/asoundlib.h>

#include <vector>

namespace kiv::alsamidi {

// The encoder's buffer: longer system-exclusive messages go out in events
// of this many bytes.
constexpr long kEncoderBuffer = 256;
// The decoder's: one channel or system message fits.
constexpr long kDecoderBuffer = 32;

// Bytes to sequencer events, byte by byte (running status kept).
class Encoder {
public:
    Encoder();
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    // True with *ev filled when the byte completes an event (a
    // system-exclusive event points into the encoder until the next byte).
    bool feed(unsigned char byte, snd_seq_event_t *ev);
    bool ok() const { return enc_ != nullptr; }

private:
    snd_midi_event_t *enc_ = nullptr;
};

// A sequencer event to the bytes of one message, with its status byte
// always (a system-exclusive event's bytes as they come). Empty for an
// event that is no MIDI message.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    std::vector<unsigned char> bytes(const snd_seq_event_t *ev);

private:
    snd_midi_event_t *dec_ = nullptr;
};

// What the reader thread does with one event: MIDI to the ring, the
// announcements of ports coming and going to the main thread.
void read_event(object *driver, const snd_seq_event_t *ev);

} // namespace kiv::alsamidi

#endif

#endif
