// Shared by the crash-recovery tests: a patcher saved to a file in the
// sandbox, moves of one box as the edits, the log folder, and a previous
// run's workspace written as a crashed process would leave it.
#pragma once

#include <string>
#include <vector>

#include "box/patching_fixture.h"
#include "patcher/crashrecovery.h"

namespace crashtest {

// The log folder's path (made when missing).
std::string log_folder();
// The log files there, sorted (temporary files of a write left out).
std::vector<std::string> logs();
// The preferences folder's path.
std::string prefs_folder();
// Deletes every log and every workspace file in the sandbox's
// preferences folder (this process's workspace is shut down first).
void clean();
// Writes data as the workspace of a process that is gone.
void write_previous_workspace(const std::string &json);
// The entry JSON of a patcher's file (filepath) with extra keys.
std::string file_entry(_jpatcher *p, const std::string &extra);

class CrashTest : public btest::PatchingTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The fixture's box "b" is at x = 10 * k after move(k), one command.
    void move(long k, _jpatcher *p = nullptr);
    double x_of(_jpatcher *p) const;
    // Saves the fixture's patcher as "doc.kivpat" in the sandbox.
    void save();
    // Runs the queue and the pending log write of the fixture's patcher.
    void flush(_jpatcher *p = nullptr);
    // The controller's log name ("" without one).
    static std::string log_of(_jpatcher *p);
    // What a crash leaves: copies of the fixture's file and log (under the
    // log name given), and the workspace entry naming both, with the saved
    // serial and extra keys. Without a log the entry names none.
    std::string crash(long saved, const std::string &extra = "",
                      const std::string &name = "stack-2001-02-03_04-05-06.log");
    // Restores a workspace entry (JSON) through the patcher's own
    // restore; the patcher (kept until tear-down) or null.
    _jpatcher *restore(const std::string &json);
    long undos(_jpatcher *p) const;
    long redos(_jpatcher *p) const;

    pathid folder_ = 0;
    char restorewindows_ = 1;
};

} // namespace crashtest
