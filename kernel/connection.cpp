// Connection nodes (the elements of outlet and inlet lists) and named
// connections between a server and its clients.
#include "kernel/connection.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "data/hashtab.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/symbol.h"

using namespace kiv;

extern "C" {
int32_t g_kiv_dll_monitored = 0;
}

namespace {

// Keeps the count of monitored nodes as a node's flags change.
void set_flags(dll *x, long flags)
{
    bool was = x->flags & DLL_FLAG_MONITOR;
    bool now = flags & DLL_FLAG_MONITOR;
    x->flags = flags;
    if (was != now)
        std::atomic_ref<int32_t>(g_kiv_dll_monitored).fetch_add(now ? 1 : -1);
}

kivclass *s_dll_class = nullptr;
std::once_flag s_dll_once;

messlist *s_connection_class = nullptr;

void connection_free(connection *x)
{
    if (x->name && x->name->thing == x)
        x->name->thing = nullptr;
}

void connection_setup()
{
    c_new(gensym("connection"), as_method(connection_free), sizeof(connection), 1, 1);
}

// The connection bound to the symbol, or null when it is bound to nothing
// or to something else.
connection *bound_connection(symbol *s)
{
    auto *x = static_cast<object *>(s->thing);
    if (!x || !s_connection_class || x->magic != OB_MAGIC || x->messlist != s_connection_class + 1)
        return nullptr;
    return reinterpret_cast<connection *>(x);
}

connection *connection_make(symbol *s, object *server)
{
    auto *x = reinterpret_cast<connection *>(obj_new(&s_connection_class, connection_setup));
    if (!x)
        return nullptr;
    x->name = s;
    x->server = server;
    x->firstclient = nullptr;
    x->nextfn = nullptr;
    s->thing = x;
    return x;
}

// The walk over a chain of clients is bounded: a client added twice would
// otherwise make the chain a cycle.
constexpr long kClientsMax = 1L << 20;

void connection_message(connection *x, symbol *s, void *arg)
{
    if (!x->nextfn)
        return;
    object *c = x->firstclient;
    for (long n = 0; c && n < kClientsMax; n++) {
        method m = getfn(c, s);
        fn_cast<void *(*)(object *, object *, void *)>(m)(c, x->server, arg);
        object **place = nullptr;
        c = x->nextfn(c, &place);
    }
}

void connection_append(connection *x, object *client)
{
    if (!x->firstclient) {
        x->firstclient = client;
        return;
    }
    if (!x->nextfn)
        return;
    object *c = x->firstclient;
    object **place = nullptr;
    for (long n = 0; c && n < kClientsMax; n++) {
        object *next = x->nextfn(c, &place);
        if (!next)
            break;
        c = next;
    }
    if (place)
        *place = client;
}

} // namespace

extern "C" {

// ------------------------------------------------------------ nodes

void dll_initclass(void)
{
    std::call_once(s_dll_once, [] {
        s_dll_class = class_new("dll", nullptr, as_method(dll_free), sizeof(dll), nullptr, 0);
    });
}

dll *dll_new(dll *next)
{
    dll_initclass();
    auto *x = reinterpret_cast<dll *>(object_alloc(s_dll_class));
    if (!x)
        return nullptr;
    x->next = next;
    x->prev = nullptr;
    x->target = nullptr;
    x->fn = nullptr;
    x->flags = 0;
    if (next) {
        x->prev = next->prev;
        if (next->prev)
            next->prev->next = x;
        next->prev = x;
    }
    return x;
}

void dll_free(dll *x)
{
    set_flags(x, 0);
    if (x->prev)
        x->prev->next = x->next;
    if (x->next)
        x->next->prev = x->prev;
    x->prev = x->next = nullptr;
}

kiv_err dll_addentry(dll *x, long flags, symbol *key, object *entry)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    set_flags(x, flags);
    object_obex_chuck(x, key);
    return object_obex_storeflags(x, key, entry, HASHTAB_FLAG_NOFREE);
}

kiv_err dll_removeentry(dll *x, long flags, symbol *key)
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    set_flags(x, x->flags & ~flags);
    return object_obex_chuck(x, key);
}

void dll_notify(dll *x, symbol *key, symbol *s, long ac, atom *av)
{
    object *entry = nullptr;
    if (!x || object_obex_lookup(x, key, &entry) != KIV_ERR_NONE || !entry)
        return;
    object_method(entry, key, s, reinterpret_cast<void *>(static_cast<intptr_t>(ac)), av);
}

// ------------------------------------------------------------ named connections

symbol *connection_name(symbol *name)
{
    constexpr char kSuffix[] = ".connect";
    char text[CONNECTION_NAME_MAX + sizeof kSuffix];
    size_t n = name ? std::strlen(name->name) : 0;
    if (n > CONNECTION_NAME_MAX)
        n = CONNECTION_NAME_MAX;
    if (n)
        std::memcpy(text, name->name, n);
    std::memcpy(text + n, kSuffix, sizeof kSuffix);
    return gensym(text);
}

void connection_server(object *server, symbol *name)
{
    symbol *s = connection_name(name);
    connection *x = bound_connection(s);
    if (!x) {
        connection_make(s, server);
        return;
    }
    static symbol *const freeserver = gensym("freeserver");
    static symbol *const newserver = gensym("newserver");
    if (x->server)
        connection_message(x, freeserver, nullptr);
    x->server = server;
    connection_message(x, newserver, nullptr);
}

object *connection_client(object *client, symbol *name, symbol *classname, connection_nextfn fn)
{
    symbol *s = connection_name(name);
    connection *x = bound_connection(s);
    if (x) {
        if (x->server && object_classname(x->server) != classname)
            return CONNECTION_CLASS_MISMATCH;
    } else if (!(x = connection_make(s, nullptr))) {
        return nullptr;
    }
    x->nextfn = fn;
    connection_append(x, client);
    return x->server;
}

void connection_send(object *server, symbol *name, symbol *s, void *arg)
{
    connection *x = bound_connection(connection_name(name));
    if (x && server && x->server == server)
        connection_message(x, s, arg);
}

void connection_delete(object *obj, symbol *name)
{
    connection *x = bound_connection(connection_name(name));
    if (!x || !obj)
        return;
    if (x->server == obj) {
        if (!x->firstclient) {
            freeobject(x);
            return;
        }
        static symbol *const freeserver = gensym("freeserver");
        connection_message(x, freeserver, nullptr);
        x->server = nullptr;
        return;
    }
    object **before = nullptr;   // the predecessor's "next" field
    object *c = x->firstclient;
    for (long n = 0; c && n < kClientsMax; n++) {
        object **place = nullptr;
        object *next = x->nextfn ? x->nextfn(c, &place) : nullptr;
        if (c == obj) {
            if (before)
                *before = next;
            else
                x->firstclient = next;
            return;
        }
        before = place;
        c = next;
    }
}

} // extern "C"
