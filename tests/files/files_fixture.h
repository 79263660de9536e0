// Support for the file layer's tests: the program's own home folder,
// fixture trees, and running a step in a child process.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace kivtest {

// Makes a folder and the folders above it; fails the test when it cannot.
void make_folder(const std::string &path);

// Writes a file (creating or emptying it).
void write_file(const std::string &path, const std::string &text = "x");

bool exists(const std::string &path);

// The canonical form of an existing path (realpath).
std::string canonical(const std::string &path);

// Runs the step in a forked child process and answers its exit status
// (the step's answer, or 128 + the signal that ended it). The child never
// returns into the test: it leaves with _exit, so the parent's state and
// files are untouched. Steps report what went wrong on standard error.
int run_in_child(const std::function<int()> &step);

// Another process that makes the folder and holds its lock file ".lock"
// (flock) until this object is destroyed, as a running Kiv process holds
// its temporary folder.
class LockHolder {
public:
    explicit LockHolder(const std::string &folder);
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool held() const { return held_; }

private:
    int release_[2] = {-1, -1};
    int pid_ = -1;
    bool held_ = false;
};

// A fresh folder under the sandbox for each test, removed afterwards.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A path inside the test's folder.
    std::string at(const std::string &relative) const { return root_ + "/" + relative; }
    const std::string &root() const { return root_; }

private:
    std::string root_;
};

} // namespace kivtest
