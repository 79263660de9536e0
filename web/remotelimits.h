// The bounds of what a peer may make Kiv read or hold on a stream
// connection. Every number is named once here; the readers refuse what
// goes past them instead of allocating what a peer announces.
#pragma once

namespace kiv::web {

// The part of a remote message's line before its atom text: "remote ",
// the header fields, "message " and the selector. A well-formed header is
// far below this (the writer refuses more than 2047 bytes).
inline constexpr long kMaxHeaderLine = 64L * 1024;

// The atom text of one message: a megabyte of text already parses into
// about a quarter of a million atoms, past any real call.
inline constexpr long kMaxAtomText = 1024L * 1024;

// A whole line as "readline" hands it out: the header, the atom text and
// its zero byte.
inline constexpr long kMaxLine = kMaxHeaderLine + kMaxAtomText + 1;

// A message's content block (a serialised object or a file's bytes).
inline constexpr long kMaxContent = 64L * 1024 * 1024;

// Content is read in steps of this size, the block growing as bytes come,
// so a peer that announces much and sends little costs only what it sent.
inline constexpr long kContentStep = 64L * 1024;

// The header text the writer builds: "remote ", the fields, "message ",
// the selector and the blank before the atom text.
inline constexpr long kMaxWrittenHeader = 2047;

// The part of a selector that counts on reading.
inline constexpr long kMaxSelector = 2047;

// How long a connection waits for its peer: a request (or a reply) that has
// not arrived whole this long after the connection was made, accepted or
// last wrote closes it. A setting (tcpconnection_settimeout).
inline constexpr long kDefaultTimeoutMs = 30000;

// Peers one listener serves at once; a peer beyond them is closed.
inline constexpr int kMaxConnectionThreads = 64;

// Bytes "waitforclientdisconnect" drops before it gives up on a peer that
// keeps sending instead of closing.
inline constexpr long kMaxDrainBytes = 64L * 1024;

// Connect attempts give up after this long.
inline constexpr int kConnectTimeoutMs = 100;

// sun_path of a Linux local socket holds 108 bytes with its terminating
// zero.
inline constexpr long kMaxSocketPath = 107;

// The per-user token: 32 random bytes, written as 64 hexadecimal digits.
inline constexpr int kTokenBytes = 32;
inline constexpr int kTokenDigits = 2 * kTokenBytes;

} // namespace kiv::web
