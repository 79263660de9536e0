/*
 * Collects the names of the messages a box sends to its clients. The constructor attaches a small
 * registered object whose methods append to a vector, and the queries read that vector. The
 * destructor detaches first, because a late notification would write to a freed vector.
 */
#include "box_client.h"

#include <algorithm>

namespace controlstest {

namespace {

struct Recorder {
    // Must stay the first member, since ob_ is cast back to Recorder.
    object ob;
    std::vector<std::string> *heard;
    object *box;
};

kivclass *s_class = nullptr;

void recorder_notify(Recorder *x, symbol *, symbol *msg, void *sender, void *)
{
    if (sender == x->box && msg && msg != gensym("attr_modified"))
        x->heard->push_back(msg->name);
}

// "compile" as a plain message: what a compile target gets.
void recorder_compile(Recorder *x)
{
    // The suffix keeps this apart from the "compile" notification, so count("compile") leaves it
    // out.
    x->heard->push_back("compile (target)");
}

} // namespace

BoxClient::BoxClient(object *box) : box_(box)
{
    // The class is registered once and shared by later clients.
    if (!s_class) {
        s_class = class_new("kivtestboxclient", nullptr, nullptr, long(sizeof(Recorder)), nullptr, 0);
        class_addmethod(s_class, reinterpret_cast<method>(recorder_notify), "notify", A_CANT, 0);
        class_addmethod(s_class, reinterpret_cast<method>(recorder_compile), "compile", A_CANT, 0);
        class_register(gensym("nobox"), s_class);
    }
    auto *r = reinterpret_cast<Recorder *>(object_alloc(s_class));
    r->heard = new std::vector<std::string>();
    r->box = box;
    ob_ = &r->ob;
    object_attach_byptr_register(ob_, box, gensym("box"));
}

BoxClient::~BoxClient()
{
    auto *r = reinterpret_cast<Recorder *>(ob_);
    if (box_)
        object_detach_byptr(ob_, box_);
    delete r->heard;
    object_free(ob_);
}

const std::vector<std::string> &BoxClient::heard() const
{
    return *reinterpret_cast<Recorder *>(ob_)->heard;
}

void BoxClient::clear()
{
    reinterpret_cast<Recorder *>(ob_)->heard->clear();
}

long BoxClient::count(const std::string &name) const
{
    return long(std::count(heard().begin(), heard().end(), name));
}

} // namespace controlstest
