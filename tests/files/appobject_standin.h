// A stand-in for the application object: bound to "kiv" while it lives,
// it records every message it gets and hands "setdialogpath" to the dialog
// folders, as the application object does.
#pragma once

#include <string>
#include <vector>

#include "kiv.h"

namespace kivtest {

class AppObjectStandin {
public:
    AppObjectStandin();
    ~AppObjectStandin();
    AppObjectStandin(const AppObjectStandin &) = delete;
    AppObjectStandin &operator=(const AppObjectStandin &) = delete;

    // Each message as "selector atom atom ...".
    const std::vector<std::string> &messages() const;
    object *get() const { return object_; }

private:
    object *object_ = nullptr;
    void *saved_ = nullptr;
};

} // namespace kivtest
