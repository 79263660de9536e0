// A client attached to a box that records the notifications it hears (the
// message names, in order). Main thread.
#pragma once

#include <string>
#include <vector>

#include "kiv.h"

namespace controlstest {

class BoxClient {
public:
    // Attached to the box (registered in "box" when needed) until the
    // client goes.
    explicit BoxClient(object *box);
    ~BoxClient();
    BoxClient(const BoxClient &) = delete;
    BoxClient &operator=(const BoxClient &) = delete;

    // The names heard from the box, oldest first, without the attribute
    // notifications.
    const std::vector<std::string> &heard() const;
    void clear();
    long count(const std::string &name) const;
    object *asObject() const { return ob_; }

private:
    object *ob_;
    object *box_;
};

} // namespace controlstest
