// The toolbar's control classes: the transport ring, the calendar, the
// window title and the search field. Main thread, except the transport's clock tick, which
// only sets a queue element and re-arms the clock.
#include "window/toolbarcontrols.h"

#include "app/toolbars.h"
#include "data/charset.h"
#include "data/dateformat.h"
#include "files/translation.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/smallutils.h"
#include "kernel/symbol.h"
#include "params/itm.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patcherview.h"
#include "window/calendarstandins.h"
#include "window/clearabletexteditor.h"
#include "window/patcherframe.h"
#include "window/toolbarcolours.h"
#include "window/toolbaritem.h"

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Gives null for a null item; otherwise asks the item afresh, so the paint and click code below
// follows a change of active view without being told of it.
object *active_view(PatcherToolbarItemComponent *item)
{
    return item ? item->getActivePatcherview() : nullptr;
}

// Sends a message whose answer comes back through a pointer to long. A null object, or one without
// that method, leaves v at 0, so callers read "cannot say" the same way as "no" or "none".
long ask_long(object *o, const char *message)
{
    long v = 0;
    if (o && zgetfn(o, S(message)))
        object_method(o, S(message), &v);
    return v;
}

// True only for clicks a control may act on: the edit-menu clicks that checkEditClick recognises
// and Alt-clicks are left out.
bool plain_click(const juce::MouseEvent &e)
{
    return !ToolbarControlComponent::checkEditClick(e) && !e.mods.isAltDown();
}

// --------------------------------------------------------------- transport

struct t_toolbartransport {
    // Stays the first member: toolbarcontrol_alloc casts the new object to t_toolbarcontrol to
    // fill in the shared fields.
    t_toolbarcontrol c;
    // May be null, from the start or after the transport is freed, so each method checks it. While
    // set, the object holds both a reference and an attachment, and transport_free gives both
    // back.
    itm *transport;
    // Fires once per setting; transport_tick sets it again for the next beat as long as the
    // transport runs.
    kiv_clock *beatClock;
    // Carries the redraw from the clock's tick to transport_redraw, since a JUCE component may
    // only be repainted on the main thread.
    kiv_qelem *redrawQueue;
};

kivclass *s_transport = nullptr;

// Keeps no transport state of its own. Each paint asks the owner object by message, so a repaint
// is enough to bring the picture up to date.
class ToolbarTransportComponent : public ToolbarControlComponent {
public:
    using ToolbarControlComponent::ToolbarControlComponent;

    void paint(juce::Graphics &g) override
    {
        juce::Colour on, off;
        getEnabledColors(on, off);
        // The ring is 19 pixels across, so its box starts 9.5 pixels left of and above the middle
        // of the component.
        const float x0 = getWidth() / 2.0f - 9.5f, y0 = getHeight() / 2.0f - 9.5f;
        const float cx = x0 + 9.5f, cy = y0 + 9.5f;
        const long n = ask_long(getOwner(), "getnum");
        const bool running = ask_long(getOwner(), "getstate") != 0;
        g.setColour(getDisabledColor());
        g.drawEllipse(x0, y0, 19, 19, 3.5f);
        if (running && n > 0) {
            // Beats are taken as counting from 1, and angles run clockwise from the top. With 4
            // beats a step is a quarter turn, so beat 2 covers the arc from 90 to 180 degrees,
            // from three o'clock to six o'clock.
            const long b = ask_long(getOwner(), "getbeat");
            const float step = juce::MathConstants<float>::twoPi / float(n);
            juce::Path arc;
            arc.addCentredArc(cx, cy, 9.5f, 9.5f, 0, (b - 1) * step, b * step, true);
            g.setColour(off);
            g.strokePath(arc, juce::PathStrokeType(3.5f));
        }
        // No segments and no tick without a beat count.
        if (n > 0) {
            g.setColour(getBackgroundColor());
            // Each spoke runs from the centre to beyond the ring in the background colour, which
            // cuts the ring into n segments. They are drawn after the beat's arc so that they cut
            // it too, and before the play or pause sign so that the sign stays whole. The sine and
            // negated cosine make angle 0 point straight up.
            for (long i = 0; i < n; i++) {
                const float a = i * juce::MathConstants<float>::twoPi / float(n);
                g.drawLine(cx, cy, cx + 24 * std::sin(a), cy - 24 * std::cos(a), 1.5f);
            }
        }
        g.setColour(off);
        // The sign shows the present state's counterpart action: a triangle to start while
        // stopped, two bars to pause while running.
        if (!running) {
            juce::Path play;
            play.addTriangle(x0 + 7, y0 + 5.5f, x0 + 14, y0 + 9.5f, x0 + 7, y0 + 13.5f);
            g.fillPath(play);
        } else {
            g.fillRect(x0 + 5.5f, y0 + 5.5f, 2.5f, 8.0f);
            g.fillRect(x0 + 11.0f, y0 + 5.5f, 2.5f, 8.0f);
        }
    }

    void mouseDown(const juce::MouseEvent &e) override
    {
        if (!plain_click(e))
            return;
        // Asks for the opposite of the current state. The number travels in a pointer-sized
        // argument and arrives in transport_setstate as its long.
        object_method(getOwner(), S("setstate"),
                      reinterpret_cast<void *>(intptr_t(ask_long(getOwner(), "getstate") ? 0 : 1)));
        repaint();
    }
};

// Runs from the queue element. The component is null until "createcomponent" has been answered, so
// an earlier tick draws nothing.
void transport_redraw(t_toolbartransport *x)
{
    if (x->c.component)
        x->c.component->repaint();
}

// One link of the beat chain: ask for a redraw, then set the clock for the next beat. A stopped
// transport ends the chain, and the "start" notice in transport_notify begins it again.
void transport_tick(t_toolbartransport *x)
{
    // Comes before the state check, so the tick that finds the transport stopped still gets the
    // ring redrawn in its stopped form.
    qelem_set(x->redrawQueue);
    if (!x->transport || !itm_getstate(x->transport))
        return;
    double b = 0;
    itm_barbeatunitstoticks(x->transport, 0, 1, &b, 0, 0);
    // A beat of no length has no next beat: the clock is not re-armed.
    if (!(b > 0))
        return;
    const double t = itm_getticks(x->transport);
    // Waits until the next whole beat. With a beat of 480 ticks and the transport at 1000,
    // floor(1000 / 480) + 1 is 3, so the wait is 1440 - 1000 = 440 ticks, turned into
    // milliseconds. Exactly on a beat, at 960, the wait is a full 480 ticks, not zero, so the same
    // beat isn't aimed at twice.
    clock_delay(x->beatClock, int64_t(itm_tickstoms(x->transport, (std::floor(t / b) + 1) * b - t)));
}

// Finds the transport through the patcher of the item's active view. Without a view or a patcher
// the control is still made; it then reports state, beat count and beat as 0 and ignores clicks.
void *transport_new(PatcherToolbarItemComponent *item, t_jcontrol *control)
{
    auto *x = kiv::window::toolbarcontrol_alloc<t_toolbartransport>(s_transport, item, control);
    if (!x)
        return nullptr;
    x->beatClock = clock_new(x, kiv::as_method(transport_tick));
    x->redrawQueue = qelem_new(x, kiv::as_method(transport_redraw));
    x->transport = nullptr;
    if (object *view = active_view(item))
        if (object *p = patcherview_get_patcher(view))
            x->transport = itm_getfromarg(p, S(""));
    if (x->transport) {
        // The reference is paired with itm_dereference in transport_free. The attachment is what
        // brings the "start" and "free" notices to transport_notify.
        itm_reference(x->transport);
        object_attach_byptr_register(&x->c.ob, reinterpret_cast<object *>(x->transport), S("nobox"));
    }
    return x;
}

// The clock goes before the queue element, because its tick sets that element. The attachment is
// undone before the reference is given up, while the transport is still held.
void transport_free(t_toolbartransport *x)
{
    if (x->beatClock)
        object_free(reinterpret_cast<object *>(x->beatClock));
    if (x->redrawQueue)
        qelem_free(x->redrawQueue);
    if (x->transport) {
        object_detach_byptr(&x->c.ob, reinterpret_cast<object *>(x->transport));
        itm_dereference(x->transport);
    }
}

void *transport_createcomponent(t_toolbartransport *x, ToolbarControlComponent **out)
{
    auto *c = new ToolbarTransportComponent(x->c.itemComponent, &x->c.ob, x->c.control);
    // A transport that is already running sends no "start" for this object to hear, so the beat
    // chain is begun here with a tick at once.
    if (x->transport && itm_getstate(x->transport))
        clock_delay(x->beatClock, 0);
    return kiv::window::toolbarcontrol_made(&x->c, c, out);
}

// Symbols are interned, so messages are compared by address. On "free" the pointer is cleared
// without a detach or dereference, and transport_free then skips both.
kiv_err transport_notify(t_toolbartransport *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg == S("free") && sender == x->transport)
        x->transport = nullptr;
    else if (msg == S("start"))
        clock_delay(x->beatClock, 0);
    return 0;
}

// The answer goes into out, which may be null; the return value carries nothing. transport_getnum
// and transport_getbeat follow the same pattern, matching what ask_long expects.
void *transport_getstate(t_toolbartransport *x, long *out)
{
    if (out)
        *out = x->transport ? itm_getstate(x->transport) : 0;
    return nullptr;
}

// Only the upper number of the time signature is handed out, for example 3 in 3/4. The 0 given
// without a transport makes paint leave out the segments and the beat's arc.
void *transport_getnum(t_toolbartransport *x, long *out)
{
    long num = 0, denom = 0;
    if (x->transport)
        itm_gettimesignature(x->transport, &num, &denom);
    if (out)
        *out = num;
    return nullptr;
}

// Converts the current tick position to bars, beats and units and keeps just the beat. It stays 0
// without a transport.
void *transport_getbeat(t_toolbartransport *x, long *out)
{
    long bars = 0, beats = 0;
    double units = 0;
    if (x->transport)
        itm_tickstobarbeatunits(x->transport, &bars, &beats, &units, 1, itm_getticks(x->transport));
    if (out)
        *out = beats;
    return nullptr;
}

// Any state but 0 resumes and 0 pauses. The position is not touched here.
void *transport_setstate(t_toolbartransport *x, long state)
{
    if (!x->transport)
        return nullptr;
    if (state)
        itm_resume(x->transport);
    else
        itm_pause(x->transport);
    return nullptr;
}

// ---------------------------------------------------------------- calendar

struct t_toolbarcalendar {
    t_toolbarcontrol c;
};

kivclass *s_calendar = nullptr;

// Draws the current month as a small grid of blocks, one per day, with today's in a colour of its
// own. The date is read at each paint, so the picture moves to a new day only when something
// causes a repaint.
class ToolbarCalendarComponent : public ToolbarControlComponent {
public:
    using ToolbarControlComponent::ToolbarControlComponent;

    void paint(juce::Graphics &g) override
    {
        std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        object *view = active_view(getItemComponent());
        juce::Colour on, off;
        getEnabledColors(on, off);
        // The blocks take the "on" colour while the calendar window is showing for this view.
        const juce::Colour main = calendarwindow_isshowing(view) ? on : off;
        // Today's block has the disabled colour unless the day is marked 1 or 2. That colour is
        // also the fallback handed to toolbar_colour.
        juce::Colour special = getDisabledColor();
        const long mark = calendar_todayisspecial();
        if (mark == 1)
            special = kiv::window::toolbar_colour("lesson_step_circle", special);
        else if (mark == 2)
            special = kiv::window::toolbar_colour("calendar_success", special);
        // The tm structure counts years from 1900 and months from 0, while the grid wants the full
        // year and months from 1.
        const auto cells = kiv::window::toolbarcalendar_cells(
            today.tm_year + 1900, today.tm_mon + 1, sysdateformat_getfirstweekday() == 2);
        const float x0 = getWidth() / 2.0f - 10, y0 = getHeight() / 2.0f - 9;
        for (int i = 0; i < int(cells.size()); i++) {
            const int cell = cells[size_t(i)];
            // Cells are in day order, so index i stands for day i + 1.
            g.setColour(i + 1 == today.tm_mday ? special : main);
            // Blocks are 2 by 3 pixels with a gap of 1. Cell 16 is row 2, column 2, and so lands 6
            // pixels right and 8 down from the grid's corner.
            g.fillRect(x0 + 3.0f * float(cell % 7), y0 + 4.0f * float(cell / 7), 2.0f, 3.0f);
        }
    }

    void mouseDown(const juce::MouseEvent &e) override
    {
        if (!plain_click(e))
            return;
        object_method(getOwner(), S("clicked"));
        repaint();
    }
};

void *calendar_new(PatcherToolbarItemComponent *item, t_jcontrol *control)
{
    return kiv::window::toolbarcontrol_alloc<t_toolbarcalendar>(s_calendar, item, control);
}

void *calendar_createcomponent(t_toolbarcalendar *x, ToolbarControlComponent **out)
{
    auto *c = new ToolbarCalendarComponent(x->c.itemComponent, &x->c.ob, x->c.control);
    return kiv::window::toolbarcontrol_made(&x->c, c, out);
}

// The view is looked up at the click, so the window opens for the view that is active then.
void *calendar_clicked(t_toolbarcalendar *x)
{
    calendarwindow_show(active_view(x->c.itemComponent));
    return nullptr;
}

// ------------------------------------------------------------------- title

struct t_toolbartitle {
    t_toolbarcontrol c;
    // Set and attached to when the component is made, not in title_new; null before that and after
    // the patcher is freed.
    object *patcher;
};

kivclass *s_title = nullptr;

// Swaps "Regular" in the default font's name for the wanted weight. A name without that word stays
// as it is, and then only the bold flag tells the two fonts apart.
juce::Font weight_font(const char *weight)
{
    juce::String name = juce::Font::getDefaultSansSerifFontName();
    name = name.replace("Regular", weight);
    return juce::Font(name, 16.0f, std::string(weight) == "Bold" ? juce::Font::bold : juce::Font::plain);
}

class ToolbarTitleComponent : public ToolbarControlComponent {
public:
    using ToolbarControlComponent::ToolbarControlComponent;

    void paint(juce::Graphics &g) override
    {
        object *view = active_view(getItemComponent());
        juce::Colour on, off;
        getEnabledColors(on, off);
        g.setColour(view && ask_long(view, "hasfocus") ? on : off);
        symbol *t = view ? object_attr_getsym(view, S("title")) : nullptr;
        const juce::String title = juce::String::fromUTF8(t ? t->name : "");
        // The title splits at its last space. "Main Patch 2" gives "Main Patch " in bold and "2"
        // in light; without a space the whole title is bold.
        const int space = title.lastIndexOfChar(' ');
        const juce::Font bold = weight_font("Bold"), light = weight_font("Light");
        const juce::String head = space >= 0 ? title.substring(0, space + 1) : title;
        g.setFont(bold);
        g.drawText(head, 4, 0, getWidth() - 4, getHeight(), juce::Justification::centredLeft, true);
        const int w = bold.getStringWidth(head);
        // The light part is left out when the bold part takes up the room. In a width of 200, a
        // head of 190 pixels still lets it through (194 < 195) and one of 191 does not.
        if (space >= 0 && w + 4 < getWidth() - 5) {
            g.setFont(light);
            g.drawText(title.substring(space + 1), w + 4, 0, getWidth() - (w + 4), getHeight(),
                       juce::Justification::centredLeft, true);
        }
    }
};

void *title_new(PatcherToolbarItemComponent *item, t_jcontrol *control)
{
    auto *x = kiv::window::toolbarcontrol_alloc<t_toolbartitle>(s_title, item, control);
    if (!x)
        return nullptr;
    // Cleared at once, so that title_free has nothing to detach if no component is ever made.
    x->patcher = nullptr;
    return x;
}

void title_free(t_toolbartitle *x)
{
    if (x->patcher)
        object_detach_byptr(&x->c.ob, x->patcher);
}

void *title_createcomponent(t_toolbartitle *x, ToolbarControlComponent **out)
{
    auto *c = new ToolbarTitleComponent(x->c.itemComponent, &x->c.ob, x->c.control);
    if (object *view = active_view(x->c.itemComponent))
        if ((x->patcher = patcherview_get_patcher(view)))
            object_attach_byptr_register(&x->c.ob, x->patcher, S("nobox"));
    return kiv::window::toolbarcontrol_made(&x->c, c, out);
}

// The text itself is read from the view in paint; a changed "title" on the patcher only triggers
// the repaint. On an attribute notice, data is the attribute, which is asked for its name.
kiv_err title_notify(t_toolbartitle *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == S("free") && sender == x->patcher) {
        x->patcher = nullptr;
        return 0;
    }
    if (msg == S("attr_modified") && sender == x->patcher && data && x->c.component &&
        object_method(static_cast<object *>(data), S("getname")) == S("title"))
        x->c.component->repaint();
    return 0;
}

// ------------------------------------------------------------ search field

struct t_toolbarsearchbar {
    t_toolbarcontrol c;
};

kivclass *s_search = nullptr;

// Listens to the editor inside the field and passes each search to the owner object by message,
// which decides where it goes.
class ToolbarSearchBarComponent : public ToolbarControlComponent,
                                  public juce::TextEditor::Listener,
                                  public ClearableTextEditorListener {
public:
    ToolbarSearchBarComponent(PatcherToolbarItemComponent *item, object *owner, t_jcontrol *control)
        : ToolbarControlComponent(item, owner, control), field_(true)
    {
        field_.setHasClearButton(true);
        field_.setHasMagnifyingGlass(true);
        field_.getEditor()->addListener(this);
        field_.addClearableTextEditorListener(this);
        addAndMakeVisible(field_);
        colours();
    }
    ~ToolbarSearchBarComponent() override
    {
        // The field is a member, while the base class destructor deletes whatever children are
        // left. It is taken out here so that it isn't among them.
        field_.getEditor()->removeListener(this);
        removeChildComponent(&field_);
    }

    ClearableTextEditor &field() { return field_; }

    // Reads the colours again when the control is enabled or disabled. The magnifying glass takes
    // the toolbar's background colour, so it stands out against the field's own.
    void colours()
    {
        juce::Colour on, off;
        getEnabledColors(on, off);
        field_.setBackgroundColour(off);
        field_.setMagnifyingGlassColour(getBackgroundColor());
        field_.repaint();
    }
    void resized() override { field_.setBounds(0, getHeight() / 2 - 11, getWidth(), 22); }
    void enablementChanged() override { colours(); }
    void textEditorTextChanged(juce::TextEditor &) override { performSearch(true); }
    void textEditorReturnKeyPressed(juce::TextEditor &) override { performSearch(false); }

    // Typing searches only for an owner that searches while typing;
    // Return always searches.
    void performSearch(bool typing)
    {
        if (typing) {
            // Both start as null, so an owner that does not fill them in counts as not searching
            // while typing.
            object *target = nullptr;
            method fn = nullptr;
            object_method(getOwner(), S("wantslivesearch"), &target, &fn);
            if (!fn)
                return;
        }
        // The string is kept in a local because the owner receives a bare pointer to its
        // characters, which must stay valid through the call.
        const std::string text = field_.getEditor()->getText().toStdString();
        object_method(getOwner(), S("performsearch"), text.c_str());
    }

private:
    ClearableTextEditor field_;
};

void *search_new(PatcherToolbarItemComponent *item, t_jcontrol *control)
{
    return kiv::window::toolbarcontrol_alloc<t_toolbarsearchbar>(s_search, item, control);
}

void *search_createcomponent(t_toolbarsearchbar *x, ToolbarControlComponent **out)
{
    auto *c = new ToolbarSearchBarComponent(x->c.itemComponent, &x->c.ob, x->c.control);
    return kiv::window::toolbarcontrol_made(&x->c, c, out);
}

// The owner of the frame's view when it has a "performsearch" of its own.
void *search_wantslivesearch(t_toolbarsearchbar *x, object **target, method *fn)
{
    object *view = active_view(x->c.itemComponent);
    object *owner = view && object_attr_get(view, S("owner"))
                        ? static_cast<object *>(object_attr_getobj(view, S("owner")))
                        : nullptr;
    // Also serves as the test for live search: an owner without the method leaves both target and
    // fn null, and typing then does nothing.
    method m = owner ? my_object_getmethod(owner, S("performsearch")) : nullptr;
    if (target)
        *target = m ? owner : nullptr;
    if (fn)
        *fn = m;
    return reinterpret_cast<void *>(m);
}

// Hands the text to the view owner's own search if there is one, and otherwise opens the file
// browser on it. Null text is ignored, but an empty string is searched for like any other.
void *search_performsearch(t_toolbarsearchbar *x, const char *text)
{
    if (!text)
        return nullptr;
    object *owner = nullptr;
    method fn = nullptr;
    search_wantslivesearch(x, &owner, &fn);
    if (owner && fn) {
        // The method found is called directly, with the signature it must have: the owner, then
        // the text.
        kiv::fn_cast<void *(*)(object *, const char *)>(fn)(owner, text);
        return nullptr;
    }
    // URL encoding turns one byte into at most three characters, and one more is needed for the
    // end mark. "a b" reserves 10 and uses 6 as "a%20b".
    std::vector<char> encoded(std::strlen(text) * 3 + 1);
    charset_urlencode(text, encoded.data());
    const std::string where = std::string("#search/") + encoded.data();
    // The file browser opens on the search (when the browser is there).
    if (object *b = static_cast<object *>(object_new(S("nobox"), S("unibrowser"), S(where.c_str()))))
        (void)b;
    return nullptr;
}

} // namespace

// Works out the first day's column and then numbers the cells onward from there. If the month
// can't be worked out the list is empty, and the calendar paints no blocks.
std::vector<int> kiv::window::toolbarcalendar_cells(long year, long month, bool mondayFirst)
{
    long weekday = 0, days = 0;
    if (calendargrid_firstdayofmonth(year, month, &weekday, &days) != 0)
        return {};
    // With Monday first, the weekday moves back by one and Sunday, 0, wraps to the last column, 6.
    // A 30-day month starting on weekday 3 then fills cells 2 to 31.
    long column = mondayFirst ? weekday - 1 : weekday;
    if (column < 0)
        column = 6;
    std::vector<int> cells;
    // Six rows of seven: a month of 31 days starting in the last column
    // ends in the sixth row.
    for (long d = 0; d < days && column + d < 42; d++)
        cells.push_back(int(column + d));
    return cells;
}

// The class pointer guards against a second set-up: later calls return 0 without making the class
// again, while a failed attempt returns -1 and can be repeated. The three functions below work the
// same way.
long toolbartransport_initclass(void)
{
    if (!s_transport)
        s_transport = kiv::window::toolbarcontrol_makeclass(
            "toolbartransport", kiv::as_method(transport_new), kiv::as_method(transport_free),
            long(sizeof(t_toolbartransport)), kiv::as_method(transport_createcomponent),
            {{"notify", kiv::as_method(transport_notify)},
             {"getstate", kiv::as_method(transport_getstate)},
             {"getnum", kiv::as_method(transport_getnum)},
             {"getbeat", kiv::as_method(transport_getbeat)},
             {"setstate", kiv::as_method(transport_setstate)}});
    return s_transport ? 0 : -1;
}

long toolbarcalendar_initclass(void)
{
    if (!s_calendar)
        s_calendar = kiv::window::toolbarcontrol_makeclass(
            "toolbarcalendar", kiv::as_method(calendar_new), nullptr,
            long(sizeof(t_toolbarcalendar)), kiv::as_method(calendar_createcomponent),
            {{"clicked", kiv::as_method(calendar_clicked)}});
    return s_calendar ? 0 : -1;
}

long toolbartitle_initclass(void)
{
    if (!s_title)
        s_title = kiv::window::toolbarcontrol_makeclass(
            "toolbartitle", kiv::as_method(title_new), kiv::as_method(title_free),
            long(sizeof(t_toolbartitle)), kiv::as_method(title_createcomponent),
            {{"notify", kiv::as_method(title_notify)}});
    return s_title ? 0 : -1;
}

long toolbarsearchbar_initclass(void)
{
    if (!s_search)
        s_search = kiv::window::toolbarcontrol_makeclass(
            "toolbarsearchbar", kiv::as_method(search_new), nullptr,
            long(sizeof(t_toolbarsearchbar)), kiv::as_method(search_createcomponent),
            {{"wantslivesearch", kiv::as_method(search_wantslivesearch)},
             {"performsearch", kiv::as_method(search_performsearch)}});
    return s_search ? 0 : -1;
}
