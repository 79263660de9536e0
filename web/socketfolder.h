// The private folder that holds Kiv's local sockets, named pipes and the
// per-user token of remote messages: "kiv" in $XDG_RUNTIME_DIR, else
// /tmp/kiv-<euid>. Only its owner may enter it, so a socket, a FIFO or the
// token inside it is reachable by that user alone; every listen and connect
// checks the folder again before it trusts it.
//
// C++ only; any thread.
#pragma once

#include <string>

namespace kiv::web {

// The folder's path (not checked, perhaps missing).
std::string socket_folder();

// Makes the folder when missing (mode 0700, one level), then checks it
// with lstat: a folder, not a symbolic link, owned by the expected user,
// no permission bit for group or others. The path, or an empty string
// after posting "kiv: unsafe socket folder %s".
std::string checked_socket_folder();

// The user id that owns the folder and its files: the effective user id,
// unless a test has put in another (-1 puts the effective one back).
long expected_owner();
void set_expected_owner_for_tests(long uid);

// Clears the way for a listener at the path: true when nothing is there,
// or when a local socket of the expected owner that no one answers (left by
// a process that ended) was removed. Anything else (a file, a link, a
// folder, another user's socket, a live socket) stays, and the answer is
// false after a console line saying why.
bool clear_socket_path(const std::string &path, const char *who);

// Whether the name can stand for one file inside the folder: not empty,
// not "." or "..", without '/' or a zero byte.
bool is_plain_name(const std::string &name);

// The user's token as 64 lower-case hexadecimal digits: read from "token"
// in the checked folder (a regular file of the expected owner, mode 0600
// or narrower, exactly 64 digits), or made there once (32 random bytes,
// written to a new file and renamed into place without replacing one made
// meanwhile). False after a console line when the folder or the file is
// unsafe or the token cannot be made.
bool user_token(std::string &hex);

// Whether two texts are equal, in a time that depends only on their
// lengths (at most 256 bytes are compared; longer texts never match).
bool equal_in_constant_time(const char *a, const char *b);

} // namespace kiv::web
