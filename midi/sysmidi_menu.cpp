// The port menus: the pop-up a MIDI object opens to pick its port, and the
// item texts of an object's own port menu.
#include "midi/sysmidi.h"
#include "midi/sysmidi_internal.h"

#include <string>
#include <vector>

#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "window/jdesktop.h"
#include "window/jpopupmenu.h"

namespace {

constexpr const char *kAllDevices = "All Devices by Channel";
// The menu opens this far left of the pointer and moves up one item
// height per item above the checked one, so that it sits under the pointer.
constexpr int kMenuLeft = 50;
constexpr int kItemHeight = 12;

std::vector<sysmidi_port *> menu_ports(long isinput)
{
    std::vector<sysmidi_port *> out;
    for (sysmidi_port *p : sysmidi_ports(sysmidi_manager(), isinput))
        if (!p->marked)
            out.push_back(p);
    return out;
}

long portdialog(long flags, sysmidi_port **port, long isinput)
{
    if (!port || !sysmidi_manager())
        return 0;
    std::vector<sysmidi_port *> ports = menu_ports(isinput);
    if (ports.empty())
        return 0;
    bool header = !(flags & 1);
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return 0;
    // Item ids: 1 "All Devices by Channel", 2 + i the port at i.
    long current = -1;
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i] == *port)
            current = long(i);
    if (header) {
        jpopupmenu_additem(menu, 1, kAllDevices, nullptr, current < 0 ? 1 : 0, 0, nullptr);
        jpopupmenu_addseperator(menu);
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        bool checked = long(i) == current || (!header && current < 0 && i == 0);
        jpopupmenu_additem(menu, int(2 + i), sysmidi_getportname_decorated(ports[i])->name,
                           nullptr, checked ? 1 : 0, 0, nullptr);
    }
    int px = 0, py = 0;
    jmouse_getposition_global(&px, &py);
    int top = py;
    if (header && current >= 0)
        top = py - kItemHeight * int(current + 1);
    else if (!header && current >= 0)
        top = py - kItemHeight * int(current);
    else if (!header)
        top = py + kItemHeight;
    int chosen = jpopupmenu_popup(menu, _jpoint{double(px - kMenuLeft), double(top)}, 0);
    jpopupmenu_destroy(menu);
    if (chosen <= 0)
        return 0;
    // The nested loop may have let ports go meanwhile: pick by position
    // among the ports there are now.
    std::vector<sysmidi_port *> now = menu_ports(isinput);
    if (chosen == 1) {
        *port = nullptr;
        return 1;
    }
    size_t i = size_t(chosen - 2);
    if (i >= now.size() || now[i] != ports[i])
        return 0;
    *port = now[i];
    return 1;
}

symbol *prefixed(symbol *name, bool checked)
{
    if (!checked)
        return name;
    return gensym(("!" + std::string(name->name)).c_str());
}

} // namespace

extern "C" {

long sysmidi_inputdialog(symbol *, long flags, sysmidi_port **port)
{
    return portdialog(flags, port, 1);
}

long sysmidi_outputdialog(symbol *, long flags, sysmidi_port **port)
{
    return portdialog(flags, port, 0);
}

void sysmidi_listportitems(long flags, sysmidi_port *current, long isinput, long *count,
                           symbol ***items)
{
    if (!sysmidi_manager())
        return;
    std::vector<sysmidi_port *> ports = menu_ports(isinput);
    if (ports.empty())
        return;
    std::vector<symbol *> list{gensym("-")};
    if (!(flags & 1)) {
        list.push_back(prefixed(gensym(kAllDevices), current == nullptr));
        list.push_back(gensym("-"));
    }
    for (sysmidi_port *p : ports)
        list.push_back(prefixed(sysmidi_getportname_decorated(p), p == current));
    auto *out = static_cast<symbol **>(sysmem_newptr(long(list.size() * sizeof(symbol *))));
    if (!out)
        return;
    for (size_t i = 0; i < list.size(); ++i)
        out[i] = list[i];
    if (count)
        *count = long(list.size());
    if (items)
        *items = out;
    else
        sysmem_freeptr(out);
}

} // extern "C"
