/*
 * Runs one round of naming and saving a snippet between two halves that talk by message name: an
 * owner object holding the selection, and a JUCE bar that asks it for count, command and name. A
 * round goes from activate(true) through Return, Escape or focus loss to activate(false), then a
 * result timer, a fade and finishFade, which sends the owner "cleanup". The bar is reusable, so
 * each round must reset the state of the one before. The time of the last result and the name
 * serial are file-wide, shared by the bars of all windows.
 */
#include "window/favoritesave.h"

#include "app/interface.h"
#include "app/menus.h"
#include "box/box.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "browser/collections/snippet.h"
#include "patcher/jpatcher_accessors.h"
#include "window/clearabletexteditor.h"
#include "window/findbar.h"
#include "window/patcherframe.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

kivclass *s_class = nullptr;
// Shared by every bar, in every window: a new bar is refused for a moment
// after any bar shows its result, and proposed names keep counting.
double s_lastDisappearTime = -1.0e12;
long s_snippetSerial = 1;
std::function<double()> s_clock;

// No new bar within this long of the previous bar's result.
constexpr double kRefuseMs = 1000.0;

double now_ms()
{
    return s_clock ? s_clock() : juce::Time::getMillisecondCounterHiRes();
}

// Frees the copied atom array, not the objects the atoms point to. Also runs when favoritesave_new
// gives up halfway, so the pointer must be null or valid by then.
void fs_free(t_favoritesave *x)
{
    if (x->objects)
        sysmem_freeptr(x->objects);
    x->objects = nullptr;
}

void *fs_getcmd(t_favoritesave *x, symbol **out)
{
    if (out)
        *out = x->command;
    return nullptr;
}

void *fs_getcount(t_favoritesave *x, long *out)
{
    if (out)
        *out = x->count;
    return nullptr;
}

// 0 when the snippet was saved, else non-zero (nothing was). The saver
// takes no name yet: it offers no saving and answers -1.
long fs_returnkey(t_favoritesave *x, const char *)
{
    long id = -1;
    const long err = patcherview_savesnippetwithname(x->view, nullptr, nullptr, &id);
    if (err)
        return err;
    // Set on success alone: the -1 from favoritesave_new otherwise stays, and fs_editclicked then
    // opens nothing. The serial also moves only here, so a cancelled round proposes the same
    // number again.
    x->snippetId = id;
    s_snippetSerial += 1;
    return 0;
}

void fs_focuslost(t_favoritesave *, const char *) {}

void fs_editclicked(t_favoritesave *x)
{
    if (x->snippetId != -1)
        snippet_showbrowserforid(x->snippetId);
}

// Unchecks the menu command, then the object frees itself; the sender must not touch the owner
// after this message.
void fs_cleanup(t_favoritesave *x)
{
    if (x->command)
        jmenu_command_setstate(x->command, 0);
    object_free(&x->ob);
}

void fs_notify(t_favoritesave *)
{
    post("favoritesave_notify");
}

} // namespace

void favoritesave_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("favoritesave", nullptr, kiv::as_method(fs_free), sizeof(t_favoritesave),
                            nullptr, 0);
    if (!c)
        return;
    // These names are the contract with the bar, which looks each one up with zgetfn before
    // sending. A message renamed on one side is skipped without an error. Arguments travel as raw
    // pointers, so signatures must match the senders.
    class_addmethod(c, kiv::as_method(favoritesave_gettext), "gettext", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fs_getcmd), "getcmd", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fs_getcount), "getcount", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fs_returnkey), "favoritesavereturnkey", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fs_focuslost), "favoritesavefocuslost", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fs_editclicked), "editclicked", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fs_cleanup), "cleanup", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fs_notify), "notify", A_CANT, 0);
    class_register(S("nobox"), c);
    // Stored last, so a failed class_new leaves it null and the next call tries again.
    s_class = c;
}

t_favoritesave *favoritesave_new(object *view, void *frame, symbol *command, long count,
                                 const atom *objects)
{
    favoritesave_initclass();
    // With a result shown at 5000 ms, a call at 5999 is refused and one at 6000 goes through. The
    // hugely negative starting time lets the first call pass.
    if (!s_class || now_ms() - s_lastDisappearTime < kRefuseMs)
        return nullptr;
    auto *x = reinterpret_cast<t_favoritesave *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->view = view;
    x->command = command;
    // A negative count or a null array becomes 0, so a count above 0 means that objects can be
    // read, which favoritesave_gettext relies on.
    x->count = count > 0 && objects ? count : 0;
    // Cleared before the allocation because object_free on the failure path ends in fs_free, which
    // tests this pointer.
    x->objects = nullptr;
    if (x->count) {
        x->objects = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * x->count));
        if (!x->objects) {
            object_free(&x->ob);
            return nullptr;
        }
        std::memcpy(x->objects, objects, sizeof(atom) * size_t(x->count));
    }
    x->snippetId = -1;
    // Comes after all fields are filled, since a bar given this owner reads its count, name and
    // command straight from them.
    if (frame)
        static_cast<PatcherFrameComponent *>(frame)->showFavoriteSave(&x->ob);
    return x;
}

// Hands over a buffer the caller frees with sysmem_freeptr; it is null if the allocation fails. A
// first box holding a "metro" gives "snippet-metro001" at serial 1 and "snippet-metro1000" at
// serial 1000. With no objects the class part is empty: "snippet-001".
void favoritesave_gettext(t_favoritesave *x, char **text)
{
    if (!text)
        return;
    std::string cls;
    if (x && x->count > 0 && atom_gettype(x->objects) == A_OBJ) {
        auto *o = static_cast<object *>(atom_getobj(x->objects));
        if (o) {
            object *inside = jbox_isbox(o) ? jbox_get_object(o) : nullptr;
            symbol *name = object_classname(inside ? inside : o);
            cls = name ? name->name : "";
        }
    }
    char serial[32];
    std::snprintf(serial, sizeof serial, "%.3ld", s_snippetSerial);
    const std::string all = "snippet-" + cls + serial;
    *text = static_cast<char *>(sysmem_newptr(long(all.size() + 1)));
    if (*text)
        std::memcpy(*text, all.c_str(), all.size() + 1);
}

void favoritesave_setclock(std::function<double()> clock)
{
    s_clock = std::move(clock);
}

void favoritesave_resetshared()
{
    s_lastDisappearTime = -1.0e12;
    s_snippetSerial = 1;
}

long favoritesave_serial()
{
    return s_snippetSerial;
}

// ------------------------------------------------------------------ the bar

FavoriteSaveComponent::FavoriteSaveComponent(PatcherFrameComponent *frame) : frame_(frame)
{
    nameField_ = std::make_unique<ClearableTextEditor>(false);
    nameField_->setBackgroundColour(juce::Colours::white);
    nameField_->setHasMagnifyingGlass(false);
    nameField_->setHasClearButton(true);
    addAndMakeVisible(nameField_.get());
    nameField_->getEditor()->addListener(this);
    browserLink_ = std::make_unique<UnderlinedButton>(str_tr("View in Browser"));
    browserLink_->setFont(juce::Font(14.0f, juce::Font::bold), true, juce::Justification::centredLeft);
    _jrgba c{0, 0, 1, 1};
    if (jcolor_getcolor(S("favicolor"), &c, nullptr) == 0)
        browserLink_->setColour(juce::HyperlinkButton::textColourId,
                                juce::Colour::fromFloatRGBA(float(c.red), float(c.green),
                                                            float(c.blue), float(c.alpha)));
    browserLink_->addListener(this);
    addChildComponent(browserLink_.get());
    // Includes nested children, so entering the text field or the link also reaches mouseEnter and
    // mouseExit here.
    addMouseListener(this, true);
}

FavoriteSaveComponent::~FavoriteSaveComponent()
{
    stopTimer();
    // A frame going while the bar fades takes the fade with it.
    juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
    if (listening_ && frame_)
        frame_->removeComponentListener(this);
    removeMouseListener(this);
    nameField_->getEditor()->removeListener(this);
    browserLink_->removeListener(this);
    // An owner whose bar goes with its frame would otherwise never be freed
    // and would leave its command checked.
    releaseOwner();
}

void FavoriteSaveComponent::releaseOwner()
{
    // The member is cleared before the message goes out, so a second release, even one during
    // "cleanup", finds nothing to free twice.
    object *owner = owner_;
    owner_ = nullptr;
    if (owner && zgetfn(owner, S("cleanup")))
        object_method(owner, S("cleanup"));
}

juce::TextEditor *FavoriteSaveComponent::getNameEditor() const
{
    return nameField_->getEditor();
}

void FavoriteSaveComponent::setOwner(object *owner)
{
    // A previous owner still waiting for its fade would never hear
    // "cleanup": it hears it now.
    if (owner_ != owner)
        releaseOwner();
    owner_ = owner;
    // An owner that does not answer "getcount" counts as one object, which keeps the browser link
    // hidden.
    count_ = 1;
    if (owner_ && zgetfn(owner_, S("getcount")))
        object_method(owner_, S("getcount"), &count_);
}

// With true, starts a naming round; with false, ends it and shows the result. Callers set
// returnPressed_ or cancelled_ before passing false, so that a focus loss arriving before done_ is
// set cannot start a second result phase.
void FavoriteSaveComponent::activate(bool editing)
{
    if (editing) {
        char *text = nullptr;
        if (owner_ && zgetfn(owner_, S("gettext")))
            object_method(owner_, S("gettext"), &text);
        nameField_->getEditor()->setText(juce::String::fromUTF8(text ? text : ""), false);
        if (text)
            sysmem_freeptr(text);
        // The bar may still be showing or fading the previous result; without this the old timer
        // would hide the new round.
        stopTimer();
        juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
        fading_ = false;
        setAlpha(1.0f);
        layout();
        if (frame_ && getParentComponent() != frame_)
            frame_->addAndMakeVisible(this);
        setVisible(true);
        toFront(false);
        nameField_->setVisible(true);
        browserLink_->setVisible(false);
        nameField_->getEditor()->selectAll();
        if (isShowing())
            nameField_->getEditor()->grabKeyboardFocus();
        // A leftover done_ would make Return and Escape do nothing, and a leftover timerExpired_
        // would fade the bar when the mouse leaves it.
        done_ = returnPressed_ = cancelled_ = timerExpired_ = false;
        // Follows the frame's moves and resizes while editing; listening_ keeps add and remove
        // paired across repeated calls.
        if (frame_ && !listening_) {
            frame_->addComponentListener(this);
            listening_ = true;
        }
        repaint();
        return;
    }
    if (frame_ && listening_) {
        frame_->removeComponentListener(this);
        listening_ = false;
    }
    nameField_->setVisible(false);
    startTimer(cancelled_ ? kCancelledMs : kResultMs);
    done_ = true;
    if (count_ > 1 && !cancelled_) {
        browserLink_->setVisible(true);
        // The bar's size has not changed, so JUCE would not call this itself, and resized() places
        // the link only while it is visible.
        resized();
    }
    repaint();
    // Counted from the start of the result, not the end of the fade. After a save at 10000 ms the
    // bar stays until about 13400, yet a new owner is accepted from 11000; setOwner then releases
    // the old one.
    s_lastDisappearTime = now_ms();
}

// Puts the bar at the frame's bottom, starting at the right edge of the command's toolbar item and
// as tall as it. With the frame at (100, 100) sized 800 x 600 and an item ending at screen x 400,
// 30 high, the bar lands at (300, 570). In a frame 500 wide, 300 + 310 does not fit, so x becomes
// 190. Without an owner, frame or item the old bounds stay.
void FavoriteSaveComponent::layout()
{
    if (!owner_ || !frame_)
        return;
    symbol *command = nullptr;
    if (zgetfn(owner_, S("getcmd")))
        object_method(owner_, S("getcmd"), &command);
    juce::Component *item = command ? frame_->getToolbarItemForCommand(command) : nullptr;
    if (!item)
        return;
    const auto itemScreen = item->getScreenBounds();
    const auto frameScreen = frame_->getScreenBounds();
    juce::Point<int> at(itemScreen.getRight(), frameScreen.getBottom() - itemScreen.getHeight());
    at -= frameScreen.getPosition();
    if (frame_->getWidth() < at.x + kWidth)
        at.x = frame_->getWidth() - kWidth;
    setBounds(at.x, at.y, kWidth, itemScreen.getHeight());
}

void FavoriteSaveComponent::resized()
{
    const int W = getWidth(), Hb = getHeight();
    // At the usual width of 310 this is 102: the field spans 102 to 292, and the link starts at
    // 152 before shrinking to its text.
    const int c = int(W * 0.33);
    textX_ = 18;
    if (nameField_->isVisible())
        nameField_->setBounds(c, 6, W - 18 - c, Hb - 12);
    if (browserLink_->isVisible()) {
        browserLink_->setBounds(c + 50, 6, W - 18 - c, Hb - 12);
        browserLink_->changeWidthToFitText();
    }
}

juce::String FavoriteSaveComponent::getPhaseText() const
{
    if (!done_)
        return str_tr("Save Snippet");
    return str_tr(cancelled_ ? "Save cancelled" : "Snippet saved!");
}

void FavoriteSaveComponent::paint(juce::Graphics &g)
{
    _jrgba c{0.3, 0.3, 0.3, 1};
    jcolor_getcolor(S("patcher_io_connected_outside"), &c, nullptr);
    g.fillAll(juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f));
    g.drawText(getPhaseText(), textX_, 0, 100, getHeight(), juce::Justification::centredLeft, true);
}

void FavoriteSaveComponent::textEditorReturnKeyPressed(juce::TextEditor &editor)
{
    if (done_)
        return;
    // Set before the owner is asked to save, so losing focus meanwhile is not taken for a cancel.
    returnPressed_ = true;
    // Starts as a failure, so a missing owner or one without this message ends in "Save
    // cancelled".
    long err = -1;
    if (owner_ && zgetfn(owner_, S("favoritesavereturnkey")))
        err = long(intptr_t(object_method(owner_, S("favoritesavereturnkey"),
                                          editor.getText().toRawUTF8())));
    // A save that did not happen is reported as cancelled, never as saved.
    if (err != 0)
        cancelled_ = true;
    activate(false);
}

// Shared end for Escape and real focus loss. The owner hears of it either way, but the round is
// cancelled only if neither Return nor an earlier cancel has settled it.
void FavoriteSaveComponent::focusLost()
{
    if (done_)
        return;
    if (owner_ && zgetfn(owner_, S("favoritesavefocuslost")))
        object_method(owner_, S("favoritesavefocuslost"), getNameEditor()->getText().toRawUTF8());
    if (!returnPressed_ && !cancelled_) {
        cancelled_ = true;
        activate(false);
    }
}

void FavoriteSaveComponent::textEditorEscapeKeyPressed(juce::TextEditor &)
{
    focusLost();
}

void FavoriteSaveComponent::textEditorFocusLost(juce::TextEditor &)
{
    focusLost();
}

void FavoriteSaveComponent::timerCallback()
{
    // JUCE timers repeat until stopped. The same timer serves the result and the fade, and fading_
    // tells which one has run out.
    stopTimer();
    if (fading_) {
        finishFade();
        return;
    }
    if (!mouseInside_)
        fade();
    else
        timerExpired_ = true;
}

void FavoriteSaveComponent::mouseEnter(const juce::MouseEvent &)
{
    mouseInside_ = true;
}

void FavoriteSaveComponent::mouseExit(const juce::MouseEvent &e)
{
    // Moving onto a child leaves the bar only in JUCE's eyes.
    if (getLocalBounds().contains(e.getEventRelativeTo(this).getPosition()))
        return;
    mouseInside_ = false;
    if (timerExpired_)
        fade();
}

void FavoriteSaveComponent::buttonClicked(juce::Button *button)
{
    if (button != browserLink_.get())
        return;
    if (owner_ && zgetfn(owner_, S("editclicked")))
        object_method(owner_, S("editclicked"));
    fade();
}

// Starting a fade twice would restart its timer, hence the early return. The new timer replaces
// any result time still running, as when the link is clicked early.
void FavoriteSaveComponent::fade()
{
    if (fading_)
        return;
    fading_ = true;
    timerExpired_ = false;
    juce::Desktop::getInstance().getAnimator().animateComponent(this, getBounds(), 0.0f, kFadeMs,
                                                                false, 1.0, 1.0);
    startTimer(kFadeMs);
}

void FavoriteSaveComponent::finishFade()
{
    fading_ = false;
    juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
    setVisible(false);
    // Restored once the bar is hidden, so it does not flash, and the next round starts opaque.
    setAlpha(1.0f);
    releaseOwner();
}
