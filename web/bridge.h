// The page bridge without an engine: what a page may send (one table of
// names and argument shapes), how a message is decoded and handled on the
// patcher side, and the script text that carries an answer back. An engine
// (web/engine.h) only moves the texts.
//
// A page message is one JSON object {"name": text, "args": [values]}.
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv.h"
#include "web/webvalue.h"

namespace kivweb {

// A page message longer than this is dropped unread: a page's requests are
// names and small values, and a runaway page must not make Kiv parse
// megabytes on the main thread.
constexpr size_t kBridgeMessageMax = 1 << 20;

enum class ArgKind { Any, Int, String, Dict };

struct BridgeRow {
    const char *name;          // the message name
    const char *page_function; // the kiv.<function> a page calls
    size_t min_args;
    size_t max_args;           // SIZE_MAX: any number
    ArgKind kinds[2];          // of the first arguments (Any: unchecked)
};

// The table of every page message.
const std::vector<BridgeRow> &bridge_table();

struct BridgeMessage {
    const BridgeRow *row = nullptr;
    List args;
};

// The message, or nullopt with why set (one line's text) when the text is
// too long, not JSON, not {"name", "args"}, names no message of the table,
// or its arguments have the wrong number or kinds.
std::optional<BridgeMessage> decode_page_message(std::string_view json, std::string &why);

// Whether a page at this URL may use the bridge: "file://" pages, the
// "kiv:" and "kivmessage:" schemes, and pages whose origin
// (scheme://host[:port], compared without case) is listed.
bool origin_allowed(std::string_view page_url, const std::vector<std::string> &listed);

// The origins listed in the "webbridgeorigins" preference (blank-separated;
// empty by default).
std::vector<std::string> listed_origins();

// Script text that answers callback id with the values; last says the page
// may forget the callback.
std::string reply_script(int64_t id, bool last, const List &values);

// Script text that calls the page function name with the values; id comes
// back with the return value ("kiv_v8_message_return_value").
std::string message_script(int64_t id, const std::string &function, const List &values);

struct ChosenItem {
    bool folder = false;
    std::string path;
};

// The answer to a file dialog: "[ " items ", "-separated " ]", each
// {"kind" : "file"|"folder","path" : "<path>"}; "[  ]" when nothing was
// chosen. Paths are JSON-escaped.
std::string chosen_items_text(const std::vector<ChosenItem> &items);

// The drag text of files dragged over a page: as chosen_items_text, each
// item { "kind" : ..., "path" : ... } with blanks inside its braces.
std::string drag_text(const std::vector<ChosenItem> &items);

// The open dialog for any number of files and folders (modal, main
// thread): nullopt when cancelled. Items whose folder is unknown are left
// out.
std::optional<std::vector<ChosenItem>> choose_with_dialog();

// What the patcher side does with a page's messages, and the answers it
// gives (as script texts to run in the page).
class BridgeHost {
public:
    // delegate: the web box (gets "v8_outlet" and "bindinlet"); its "owner"
    // attribute gets "send" and "retval". Either may be null.
    explicit BridgeHost(object *delegate) : delegate_(delegate) {}

    // A new page has loaded: it may be told once again about a dropped
    // message.
    void page_loaded() { warned_ = false; }

    // Decodes and handles one page message from a page at page_url; the
    // answer's script text, when there is one, is appended to replies.
    // Drops refused, malformed and unknown messages, posting one line per
    // page load.
    void receive(std::string_view page_url, std::string_view json, std::vector<std::string> &replies);

    // Handles a decoded message (the origin already checked).
    void handle(const BridgeMessage &m, std::vector<std::string> &replies);

    // The file dialog a page asked for: nullopt when the user cancelled.
    // Tests replace it.
    std::optional<std::vector<ChosenItem>> (*choose_items)() = choose_with_dialog;

private:
    void drop(const std::string &why);
    object *owner() const;

    object *delegate_;
    bool warned_ = false;
};

// The drag text shared by every page (the last file drag over any web view).
std::string &shared_drag_text();

} // namespace kivweb
