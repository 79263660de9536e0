// Signal probes of patch cords: the probe bubble with its meter, and the
// cord's own probe display.
#include "view/signalprobe.h"

#include "box/jpatchline.h"
#include "files/prefkeys.h"
#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kiv::view {

namespace {

// The number of atoms a probe may give.
constexpr long kProbeAtoms = 16;
// The longest probe text made of atoms.
constexpr long kAtomTextMax = 64;

// Ticks of every probe bubble: the text changes every third tick.
int s_ticks = 1;

// Null for a null component and for one that is not a patch cord, because the cast gives null in
// both cases.
object *cord_of(juce::Component *c)
{
    auto *line = dynamic_cast<PatchlineComponent *>(c);
    return line ? static_cast<object *>(line->getObject()) : nullptr;
}

// The probe's atoms into buf; the count, 0 to kProbeAtoms.
long probe_atoms(object *cord, long index, atom *buf)
{
    // Goes in as the room in buf and comes back as the number of atoms given.
    long count = kProbeAtoms;
    atom *p = buf;
    object_method(cord, gensym("getprobevalue"), reinterpret_cast<void *>(index), &count, &p);
    // A source that answers a block of its own or a count past the room
    // given is read no further than the buffer.
    if (p != buf)
        return 0;
    // Keeps the callers inside the buffer: an answer of 20 becomes 16 and a negative one 0.
    return std::clamp(count, 0L, kProbeAtoms);
}

} // namespace

/* ----------------------------------------------------- meter bubble */

int SignalBubbleMessageComponent::litSegments(double level, int count)
{
    // The negated test sends a NaN to the floor too, and zero or negative levels never reach
    // log10.
    if (!(level > 1e-6))
        level = 1e-6;
    // A segment is 3 dB, hence 20 log10(level) over 3. With 12 segments a level of 0.1 gives 12.5
    // - 6.67 = 5.83, so 6 are lit; 1.0 gives 12.5, which rounds to 13 and is cut to 12.
    const long lit = std::lround(count + 0.5 + std::log10(level) * 20.0 / 3.0);
    return lit < 0 ? 0 : int(std::min<long>(lit, count));
}

std::vector<SignalBubbleMessageComponent::Segment> SignalBubbleMessageComponent::meterSegments()
{
    std::vector<Segment> out;
    int cw = 0, ch = 0;
    getContentSize(cw, ch);
    const int usable = getContentRect().getWidth() - 14;
    // Room is laid out for one slot more than the segments, the red one. A usable width of 130
    // with 12 segments gives 130 / 13 = 10: slots start 10 apart and are filled 9 wide.
    const int step = segments_ > 0 ? usable / (segments_ + 1) : 0;
    const int lit = litSegments(level_, segments_);
    auto segment = [&](int i, juce::Colour c) {
        out.push_back({{int(std::lround(i * double(step))) + 7, ch + 7,
                        int(std::lround(step - 1.0)), 5},
                       c});
    };
    for (int i = 0; i < lit; i++) {
        // The bands are counted down from the top: with 12 segments, 0 to 5 are green, 6 to 8
        // yellow and 9 to 11 orange.
        juce::Colour c = i >= segments_ - 3   ? juce::Colour(255, 153, 0)
                         : i < segments_ - 6 ? juce::Colour(0, 153, 0)
                                             : juce::Colour(214, 214, 0);
        segment(i, c);
    }
    if (level_ >= 1.0)
        segment(segments_, juce::Colour(255, 0, 0));
    return out;
}

void SignalBubbleMessageComponent::paintExtraContent(juce::Graphics &g)
{
    for (const Segment &s : meterSegments()) {
        g.setColour(s.colour);
        g.fillRect(s.bounds);
    }
}

/* ----------------------------------------------------- the listener */

SignalProbePatcherComponentListener::SignalProbePatcherComponentListener(PatcherComponent *owner)
    : owner_(owner)
{
}

SignalProbePatcherComponentListener::~SignalProbePatcherComponentListener()
{
    stopTimer();
    if (SignalBubbleMessageComponent *b = bubble_.getComponent())
        b->deleteMe();
}

void SignalProbePatcherComponentListener::freeingPatcherComponent(PatcherComponent *)
{
    // The listener must have been made with new, and no member may be touched after this.
    delete this;
}

PatchlineComponent *SignalProbePatcherComponentListener::getProbedLine() const
{
    return dynamic_cast<PatchlineComponent *>(probed_.getComponent());
}

bool SignalProbePatcherComponentListener::showProbe(object *cord, double level)
{
    method m = object_method_direct_getmethod(cord, gensym("showprobe"));
    void *o = object_method_direct_getobject(cord, gensym("showprobe"));
    if (!m || !o)
        return false;
    long changed = 0;
    using Show = long (*)(void *, long, long *);
    // The level goes as a flag: 0.002 is passed as 1. changed stays 0 unless the method writes it.
    kiv::fn_cast<Show>(m)(o, level != 0.0 ? 1 : 0, &changed);
    return changed != 0;
}

// Starts a probe and remembers its cord in probed_, from which the ticks and mouseExitLine work.
// Once remembered it stays set on every path, even without a bubble or a timer, so that the exit
// can send endprobe.
void SignalProbePatcherComponentListener::mouseEnterLine(PatcherComponent *pc)
{
    juce::Component *line = pc->getMouseNearComponent();
    object *cord = cord_of(line);
    if (!cord)
        return;
    // Still -1 when the cord does not answer, and then there is no probe to end.
    long index = -1;
    object_method(cord, gensym("startprobe"), &index);
    if (index == -1)
        return;
    atom buf[kProbeAtoms];
    if (probe_atoms(cord, index, buf) == 0) {
        // Started but nothing to show: ended at once, never remembered.
        object_method(cord, gensym("endprobe"));
        return;
    }
    // Set before getProbeValue is called, which finds the cord through it.
    probed_ = line;
    if (!g_kiv_probeenable) {
        double level = 0;
        getProbeValue(nullptr, 0, level);
        if (showProbe(cord, level)) {
            startTimer(kTickMs);
            line->repaint();
        }
        return;
    }
    if (!jpatchline_istype(reinterpret_cast<_jpatchline *>(cord), gensym("signal"))) {
        withoutBubble_ = true;
        return;
    }
    auto *b = new SignalBubbleMessageComponent();
    b->setFadeTimes(250, 250);
    b->setRound(8.0f);
    b->setMargins(12, 8, 10);
    b->setMinimumWidth(53);
    b->setSegmentCount(SignalBubbleMessageComponent::kSegments);
    b->setLevel(0);
    // A view in no Kiv window shows no bubble; the probe still runs.
    if (!b->attachTo(pc)) {
        // Not yet in bubble_, so neither mouseExitLine nor the destructor would delete it.
        delete b;
        return;
    }
    bubble_ = b;
    char text[kTextSize] = "";
    double level = 0;
    getProbeValue(text, sizeof text, level);
    const juce::Point<int> m = juce::Desktop::getMousePosition();
    // The area to point at is 32 by 32 around the mouse: (200, 100) gives (184, 84) to (216, 116).
    b->showAt(m.x, m.y, {m.x - 16, m.y - 16, 32, 32}, bubble_text(text));
    startTimer(kTickMs);
}

void SignalProbePatcherComponentListener::mouseEnterLineLocked(PatcherComponent *pc)
{
    mouseEnterLine(pc);
}

void SignalProbePatcherComponentListener::mouseExitLine(PatcherComponent *)
{
    stopTimer();
    juce::Component *line = probed_.getComponent();
    object *cord = cord_of(line);
    if (!g_kiv_probeenable && cord) {
        long changed = 0;
        // Sent before endprobe, while the probe is still running.
        object_method(cord, gensym("exitprobe"), &changed);
        if (changed)
            line->repaint();
    }
    // Every probe started is ended as the mouse leaves its cord.
    if (cord)
        object_method(cord, gensym("endprobe"));
    if (SignalBubbleMessageComponent *b = bubble_.getComponent())
        b->deleteMe();
    bubble_ = nullptr;
    probed_ = nullptr;
    withoutBubble_ = false;
}

void SignalProbePatcherComponentListener::mouseExitLineLocked(PatcherComponent *pc)
{
    mouseExitLine(pc);
}

// The probe has to end while the component still exists: afterwards probed_ is null and the cord
// can no longer be reached to send endprobe.
void SignalProbePatcherComponentListener::freeingLine(PatcherComponent *pc,
                                                      PatchlineComponent *cord)
{
    if (cord && cord == probed_.getComponent())
        mouseExitLine(pc);
}

void SignalProbePatcherComponentListener::getProbeValue(char *text, long size, double &level)
{
    // Cleared first, so the level is 0 for a missing cord or a value without a float second atom.
    level = 0;
    object *cord = cord_of(probed_.getComponent());
    if (text && size > 0)
        text[0] = 0;
    if (!cord)
        return;
    atom buf[kProbeAtoms];
    const long count = probe_atoms(cord, 0, buf);
    if (text && size > 0) {
        // A leading number is shown alone, as the second atom is the level: 0.25 and 0.5 give the
        // text 0.2500 and the level 0.5. Otherwise all the atoms are written out.
        if (count >= 1 && (atom_gettype(buf) == A_LONG || atom_gettype(buf) == A_FLOAT)) {
            std::snprintf(text, size_t(size), "%.4f", atom_getfloat(buf));
        } else if (count >= 1) {
            long n = 0;
            char *t = nullptr;
            if (atom_gettext(count, buf, &n, &t, 0) == 0 && t) {
                // With a size of 512 the room is 65, so 64 characters and the terminator, which
                // strncpy leaves out when the source fills the room.
                const size_t room = size_t(std::min(size, kAtomTextMax + 1));
                std::strncpy(text, t, room - 1);
                text[room - 1] = 0;
            }
            sysmem_freeptr(t);
        }
    }
    if (count >= 2 && atom_gettype(buf + 1) == A_FLOAT)
        level = atom_getfloat(buf + 1);
}

void SignalProbePatcherComponentListener::timerCallback()
{
    char text[kTextSize] = "";
    double level = 0;
    getProbeValue(text, sizeof text, level);
    if (g_kiv_probeenable) {
        if (SignalBubbleMessageComponent *b = bubble_.getComponent()) {
            // The counter is shared and not reset for a new bubble, so its first new text comes
            // after one to three ticks. The level below is updated on every tick.
            if (s_ticks++ >= 2) {
                b->setText(bubble_text(text));
                s_ticks = 0;
            }
            b->setLevel(level);
            b->repaint();
        }
        return;
    }
    // Null once the cord's component is gone; cord_of then gives null and the tick does nothing.
    juce::Component *line = probed_.getComponent();
    if (object *cord = cord_of(line); cord && showProbe(cord, level))
        line->repaint();
}

} // namespace kiv::view
