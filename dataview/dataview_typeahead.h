// The typing burst of a data view's type-ahead: characters typed less than
// a second apart form one search text; after a longer pause the search
// starts again. The table component feeds it its keys. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dataview/jdataview.h"

class DataViewTypeAhead {
public:
    // Milliseconds on some steady clock.
    using Clock = std::function<uint32_t()>;

    // A pause longer than this ends the burst.
    static constexpr uint32_t kPauseMs = 1000;

    // With no clock given, the windowing library's approximate millisecond
    // counter.
    explicit DataViewTypeAhead(t_jdataview *dv, Clock clock = {});

    // One typed character (a Unicode code point). After a pause the text is
    // emptied and the data view told so (it frees its cache); a character
    // that is not whitespace is then added and the whole text searched.
    void key(char32_t character);

    const std::string &text() const { return text_; }

private:
    t_jdataview *dv_;
    Clock clock_;
    std::string text_;
    uint32_t last_ = 0;
    bool typed_ = false;
};
