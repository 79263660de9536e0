// The page bridge's table, decoding, handling and answer texts.
#include "web/bridge.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "app/dialogs.h"
#include "app/kivservices.h"
#include "data/linklist.h"
#include "files/path.h"
#include "files/pathname.h"
#include "files/preferences.h"
#include "objects/dictobj.h"

namespace kivweb {

namespace {

// Upper bound for rows without an argument limit: a list's size cannot exceed it, so such a row
// can refuse a list only for being too short.
constexpr size_t kAny = SIZE_MAX;
using K = ArgKind;

// Tests which alternative the variant holds and converts nothing, so the string "5" does not pass
// as Int. handle relies on this test when it calls std::get on an argument without checking again.
bool has_kind(const Value &v, ArgKind k)
{
    switch (k) {
    case K::Any:
        return true;
    case K::Int:
        return std::holds_alternative<int64_t>(v.v);
    case K::String:
        return std::holds_alternative<std::string>(v.v);
    case K::Dict:
        return std::holds_alternative<Dict>(v.v);
    }
    return false;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, so each byte goes through
    // unsigned char first.
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// scheme://host[:port] of a URL, lower-cased; empty when it has none.
std::string origin_of(std::string_view url)
{
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return {};
    const size_t end = url.find_first_of("/?#", sep + 3);
    std::string_view authority = url.substr(sep + 3, end == std::string_view::npos ? end : end - sep - 3);
    // Credentials are not part of an origin.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty())
        return {};
    return lower(url.substr(0, sep)) + "://" + lower(authority);
}

std::string items_text(const std::vector<ChosenItem> &items, bool drag)
{
    std::string out = "[ ";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += "{ ";
        out += "\"kind\" : ";
        out += items[i].folder ? "\"folder\"" : "\"file\"";
        out += drag ? ", " : ",";
        out += "\"path\" : ";
        // Escaped, so that a quote in a path cannot end the page's array.
        out += json_quote(items[i].path);
        out += drag ? " }" : "}";
    }
    out += " ]";
    return out;
}

Value value_of(long ac, atom *av)
{
    List list;
    set_list_from_atoms(ac, av, list, 0);
    return Value(std::move(list));
}

} // namespace

std::optional<std::vector<ChosenItem>> choose_with_dialog()
{
    void *list = nullptr;
    // A nonzero result and a missing list both count as cancelled. An accepted dialog whose items
    // all fail to convert gives an empty vector instead, not nullopt.
    if (cocoa_utils_openmultiplefiledialog(nullptr, 0, &list, nullptr, nullptr, 0,
                                           KIV_OPENDIALOG_FILES | KIV_OPENDIALOG_FOLDERS |
                                               KIV_OPENDIALOG_MULTIPLE) != 0 ||
        !list)
        return std::nullopt;
    std::vector<ChosenItem> items;
    auto *chosen = static_cast<_linklist *>(list);
    const atom_long n = linklist_getsize(chosen);
    for (atom_long i = 0; i < n; ++i) {
        auto *f = static_cast<kiv_chosenfile *>(linklist_getindex(chosen, i));
        char name[KIV_PATH_BUFSIZE] = {};
        char native[KIV_PATH_BUFSIZE] = {};
        // The folder id and file name are first joined to a full path, then turned into the
        // platform's native form. An item that fails either step is skipped and the rest are still
        // returned.
        if (!f || f->path == 0 || path_topathname(f->path, f->name, name) != 0 ||
            path_nameconform(name, native, PATH_STYLE_NATIVE, PATH_TYPE_BOOT) != 0)
            continue;
        items.push_back({f->type == 0x666f6c64 /* 'fold' */, native});
    }
    // The items hold their own copies of the paths by now, so the list and its records can go.
    object_free(list);
    return items;
}

const std::vector<BridgeRow> &bridge_table()
{
    // Built on the first call and unchanged afterwards, so the row pointer in a BridgeMessage
    // stays valid. handle picks its action by the same names: a new row also needs a branch there,
    // or its messages are accepted and then ignored without an answer.
    static const std::vector<BridgeRow> rows = {
        {"kiv_getDict_call", "getDict", 2, kAny, {K::Int, K::String}},
        {"kiv_setDict_call", "setDict", 2, kAny, {K::String, K::Dict}},
        {"kiv_outlet_call", "outlet", 1, kAny, {K::Any, K::Any}},
        {"kiv_bindInlet_call", "bindInlet", 2, kAny, {K::Int, K::String}},
        {"kiv_getKivVersion_call", "getKivVersion", 1, kAny, {K::Int, K::Any}},
        {"kiv_getDraggedFiles_call", "getDraggedFiles", 1, 1, {K::Int, K::Any}},
        {"kiv_getDroppedFiles_call", "getDroppedFiles", 1, 1, {K::Int, K::Any}},
        {"kiv_openFileDialog_call", "openFileDialog", 1, kAny, {K::Int, K::Any}},
        {"kiv_openFolderDialog_call", "openFolderDialog", 1, kAny, {K::Int, K::Any}},
        {"kiv_send_call", "send", 1, kAny, {K::String, K::Any}},
        {"kiv_v8_message_return_value", nullptr, 2, kAny, {K::Int, K::Any}},
    };
    return rows;
}

std::optional<BridgeMessage> decode_page_message(std::string_view json, std::string &why)
{
    // The size is tested before parsing, so an overlong text costs no parse. Exactly
    // kBridgeMessageMax bytes still pass.
    if (json.size() > kBridgeMessageMax) {
        why = "a message over " + std::to_string(kBridgeMessageMax) + " bytes";
        return std::nullopt;
    }
    auto v = from_json(json);
    const Dict *d = v ? std::get_if<Dict>(&v->v) : nullptr;
    if (!d) {
        why = "a message that is not a JSON object";
        return std::nullopt;
    }
    const std::string *name = nullptr;
    const List *args = nullptr;
    // Keys other than these two are ignored. std::get_if gives null for a value of the wrong type,
    // so {"name": 5, "args": []} is refused below just like a message with no name.
    for (const auto &[key, value] : *d) {
        if (key == "name")
            name = std::get_if<std::string>(&value.v);
        else if (key == "args")
            args = std::get_if<List>(&value.v);
    }
    if (!name || !args) {
        why = "a message without a name and a list of args";
        return std::nullopt;
    }
    const auto &rows = bridge_table();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const BridgeRow &r) { return *name == r.name; });
    if (row == rows.end()) {
        // The name comes from the page and may be long, so at most 64 bytes of it go into the
        // console line.
        why = "an unknown message '" + name->substr(0, 64) + "'";
        return std::nullopt;
    }
    // The count is tested first, then the kinds of the first two arguments, as far as they are
    // present. For kiv_getDict_call, [3, "d"] passes, [3] is too short and ["d", 3] has the wrong
    // kinds. Arguments after the second are not checked, so handle must not assume their types.
    bool ok = args->size() >= row->min_args && args->size() <= row->max_args;
    for (size_t i = 0; ok && i < 2 && i < args->size(); ++i)
        ok = has_kind((*args)[i], row->kinds[i]);
    if (!ok) {
        why = std::string("wrong arguments to '") + row->name + "'";
        return std::nullopt;
    }
    BridgeMessage m;
    // The row points into the static table, while the arguments are copied because the parsed
    // value ends with this function.
    m.row = &*row;
    m.args = *args;
    return m;
}

bool origin_allowed(std::string_view page_url, const std::vector<std::string> &listed)
{
    // The longest prefix tested here has 11 characters, so lower-casing the first 16 is enough and
    // a long URL is not copied whole.
    const std::string url = lower(page_url.substr(0, 16));
    if (url.rfind("file://", 0) == 0 || url.rfind("kiv:", 0) == 0 || url.rfind("kivmessage:", 0) == 0)
        return true;
    const std::string origin = origin_of(page_url);
    if (origin.empty())
        return false;
    for (const auto &o : listed)
        if (lower(o) == origin)
            return true;
    return false;
}

std::vector<std::string> listed_origins()
{
    // receive calls this for every message and nothing is cached here. A failed lookup gives an
    // empty list, which leaves only the built-in schemes allowed.
    std::vector<std::string> out;
    long ac = 0;
    atom *av = nullptr;
    if (preferences_getatoms("webbridgeorigins", &ac, &av) != 0 || !av)
        return out;
    // Atoms that are not symbols, and empty symbols, are passed over. The texts are copied, so the
    // atom array can be freed after the loop.
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(&av[i]) == A_SYM && *atom_getsym(&av[i])->name)
            out.emplace_back(atom_getsym(&av[i])->name);
    sysmem_freeptr(av);
    return out;
}

std::string reply_script(int64_t id, bool last, const List &values)
{
    // For id 7 and last true the text is kiv_v8_callback(7,true,...); with the values as one JSON
    // list in the third place.
    return "kiv_v8_callback(" + std::to_string(id) + "," + (last ? "true" : "false") + "," +
           to_json(Value(values)) + ");";
}

std::string message_script(int64_t id, const std::string &function, const List &values)
{
    // The function name is sent as a quoted string argument, not as script to run, so quotes in it
    // cannot break the call.
    return "kiv_v8_message(" + std::to_string(id) + "," + json_quote(function) + "," + to_json(Value(values)) +
           ");";
}

std::string chosen_items_text(const std::vector<ChosenItem> &items)
{
    return items_text(items, false);
}

std::string drag_text(const std::vector<ChosenItem> &items)
{
    return items_text(items, true);
}

std::string &shared_drag_text()
{
    // One text for the whole process, handed out by reference so that callers can replace or clear
    // it. There is no lock; it must stay on the main thread.
    static std::string text;
    return text;
}

void BridgeHost::drop(const std::string &why)
{
    // Only the first drop after a page load is posted; page_loaded clears the flag. A page that
    // repeats a bad message thus cannot flood the console.
    if (warned_)
        return;
    warned_ = true;
    object_error(delegate_, "jweb: page message dropped: %s", why.c_str());
}

object *BridgeHost::owner() const
{
    // Looked up on each call rather than stored, so a changed owner attribute is followed.
    return delegate_ ? static_cast<object *>(object_attr_getobj(delegate_, gensym("owner"))) : nullptr;
}

void BridgeHost::receive(std::string_view page_url, std::string_view json, std::vector<std::string> &replies)
{
    // The origin comes first, so a message from a page that is not allowed is never parsed.
    if (!origin_allowed(page_url, listed_origins())) {
        drop("the page's origin is not allowed to use the bridge");
        return;
    }
    std::string why;
    auto m = decode_page_message(json, why);
    if (!m) {
        drop(why);
        return;
    }
    handle(*m, replies);
}

void BridgeHost::handle(const BridgeMessage &m, std::vector<std::string> &replies)
{
    const std::string name = m.row->name;
    const List &args = m.args;
    // Call this only in branches whose table row has Int as its first kind. For setDict, outlet or
    // send the first argument may be something else, and std::get would throw; that is why the id
    // is not read up front.
    auto id = [&] { return std::get<int64_t>(args[0].v); };

    if (name == "kiv_getDict_call") {
        Dict out;
        // The lookup retains the dictionary, so its content is copied out before the release. An
        // unknown name still gets an answer, an empty dictionary, so the page's callback is not
        // left waiting.
        if (_dictionary *d = dictobj_findregistered_retain(gensym(std::get<std::string>(args[1].v).c_str()))) {
            out = dict_from_kiv_dictionary(d);
            dictobj_release(d);
        }
        replies.push_back(reply_script(id(), true, List{Value(std::move(out))}));
    } else if (name == "kiv_setDict_call") {
        // A name that is not registered is ignored, and the page gets no answer in either case.
        if (_dictionary *d = dictobj_findregistered_retain(gensym(std::get<std::string>(args[0].v).c_str()))) {
            set_kiv_dictionary(std::get<Dict>(args[1].v), d);
            dictobj_release(d);
        }
    } else if (name == "kiv_outlet_call" || name == "kiv_send_call" || name == "kiv_v8_message_return_value") {
        const bool retval = name == "kiv_v8_message_return_value";
        object *to = name == "kiv_outlet_call" ? delegate_ : owner();
        // A return value carries its callback id in front: [12, "a"] is sent as id 12 with the
        // atoms made from "a", while the other two messages convert the list from its start.
        std::vector<atom> atoms = atoms_from_list(args, retval ? 1 : 0);
        if (to && !atoms.empty()) {
            if (name == "kiv_outlet_call")
                object_method(to, gensym("v8_outlet"), (void *)long(atoms.size()), atoms.data());
            else if (retval)
                object_method(to, gensym("retval"), (void *)long(id()), (void *)long(atoms.size()), atoms.data());
            else
                object_method(to, gensym("send"), (void *)long(atoms.size()), atoms.data());
        }
        // Runs even when there was no receiver or nothing to send, since the atoms were made
        // before that test.
        free_made_atoms(long(atoms.size()), atoms.data());
    } else if (name == "kiv_bindInlet_call") {
        if (delegate_)
            object_method(delegate_, gensym("bindinlet"), (void *)long(id()),
                          gensym(std::get<std::string>(args[1].v).c_str()));
    } else if (name == "kiv_getKivVersion_call") {
        char version[512] = {};
        sysabout_getversion(version);
        replies.push_back(reply_script(id(), true, List{Value(std::string(version))}));
    } else if (name == "kiv_getDraggedFiles_call" || name == "kiv_getDroppedFiles_call") {
        // This is a copy, taken before the clear below. Asking for dropped files uses the text up,
        // so a second request gets an empty string; asking for dragged files leaves it in place.
        std::string text = shared_drag_text();
        if (name == "kiv_getDroppedFiles_call")
            shared_drag_text().clear();
        replies.push_back(reply_script(id(), true, List{Value(std::move(text))}));
    } else if (name == "kiv_openFileDialog_call" || name == "kiv_openFolderDialog_call") {
        // A cancelled dialog, or no dialog function at all, leaves the items empty. The page is
        // answered all the same, with "[  ]".
        std::vector<ChosenItem> items;
        if (choose_items)
            if (auto chosen = choose_items())
                items = std::move(*chosen);
        replies.push_back(reply_script(id(), true, List{Value(chosen_items_text(items))}));
    }
}

} // namespace kivweb
