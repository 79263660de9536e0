// Generated patchers for the load and view benchmarks: the text of a
// patcher of n plain boxes with two cords per box, and the box and cord
// classes it names.
#pragma once

#include <string>

namespace kivbench {

// Registers "benchloadbox" (namespace "box") and a plain "jpatchline"
// (namespace "nobox"), once; the patcher class too.
void setup_load_classes();

// The JSON text of a patcher of n boxes (50 by 22, 40 to a row), box i
// sending to boxes i+1 and i+7. Kept per n.
const std::string &patcher_text(long n);

} // namespace kivbench

namespace kivbench {

// The JSON text of a patcher as a user builds one: n "+ 0" object boxes in
// rows of 50, box i corded to box i+1's left inlet and to box i+2's right
// inlet (about two cords a box), and a "loadbang" corded to a "print" (a
// background box, first in the file), so that a load ends with one console
// row ("print: bang"). Kept per n.
const std::string &plus_patcher_text(long n);

// Writes plus_patcher_text(n) to "plusN.kivpat" in folder, once per n; the
// file's full name, or empty when it cannot be written.
std::string plus_patcher_file(const std::string &folder, long n);

} // namespace kivbench
