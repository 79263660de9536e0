// The completion popup's content: the list and the description pane.
#include "view/autocompletion_content.h"
#include "view/autocompletion.h"
#include "view/autocompletion_internal.h"

#include "data/hashtab.h"
#include "docs/markup/hypertext.h"
#include "docs/markup/layout.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher_help.h"
#include "window/lookandfeel.h"

namespace {

// The receiver of the description pane's links: "object <name>" opens
// that object's reference page.
struct Actant {
    // The header is the whole record: the receiver holds no state of its own, so a single instance
    // can serve the links of every popup.
    object ob;
};

object *s_actant = nullptr;

// Parses the link's text into atoms and acts only on the symbol "object" followed by at least one
// more atom. "object 5" gives a symbol and a number, and the number is turned back into "5" for
// the page lookup. Atoms after the second are ignored.
void actant_action(Actant *, const char *text)
{
    long ac = 0;
    atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    if (ac >= 2 && atom_gettype(av) == A_SYM && atom_getsym(av) == gensym("object")) {
        // A number as the name is written as text, as the page is named.
        long size = 0;
        char *name = nullptr;
        // With a null pointer and size zero the call allocates the text itself, so it is freed
        // below, even when the call reports an error.
        if (atom_gettext(1, av + 1, &size, &name, ATOM_GETTEXT_SYM_NO_ESCAPE) == 0 && name)
            openrefpage(name);
        if (name)
            sysmem_freeptr(name);
    }
    if (av)
        sysmem_freeptr(av);
}

// Makes the receiver on first use and keeps it for later popups. It can return null, when the
// class or the object could not be made.
object *actant()
{
    if (s_actant)
        return s_actant;
    // The class may already be registered while s_actant is still null, after an earlier
    // object_alloc failed, so it is looked up before being made.
    kivclass *c = class_findbyname(gensym("nobox"), gensym("autocompletion_actant"));
    if (!c) {
        c = class_new("autocompletion_actant", nullptr, nullptr, sizeof(Actant), nullptr, 0);
        if (!c)
            return nullptr;
        class_addmethod(c, kiv::as_method(actant_action), "action", A_CANT, 0);
        class_register(gensym("nobox"), c);
    }
    s_actant = object_alloc(c);
    return s_actant;
}

} // namespace

namespace kiv::view {

using completion::Shared;
using completion::shared;
using completion::utf8;

AutoCompletionContentComp::AutoCompletionContentComp(HierarchicalListBox &list,
                                                     AutoCompletionComponent &owner)
    : list_(list), owner_(owner)
{
    // Typing must keep going to the box's editor. The mark-up pane gets the same focus settings
    // below, since a child component has its own.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setBroughtToFrontOnMouseClick(false);
    addAndMakeVisible(list_);
    markup_ = std::make_unique<kiv::docs::MarkupComponent>(actant(), false);
    markup_->getLayout()->setJustification(juce::Justification::left);
    markup_->setBorderSize(5);
    markup_->setBackgroundColor(completion::colour("toolbar_background_active"));
    markup_->setWantsKeyboardFocus(false);
    markup_->setMouseClickGrabsKeyboardFocus(false);
    // Added without being made visible, to agree with showDescription_, which starts false.
    addChildComponent(*markup_);
    tags_ = hashtab_new(0);
    if (tags_) {
        // The entries are plain memory rather than objects, and the flag makes the table release
        // them that way.
        hashtab_flags(tags_, HASHTAB_FLAG_MEMORY);
        // The tagged word fills the %s: <o>delay</o> sends "object delay", the form actant_action
        // expects.
        if (markup_element *o = element_new(gensym("o"), gensym("object %s"), 1, 0, 0, 1, nullptr))
            hashtab_store(tags_, gensym("o"), o);
    }
}

AutoCompletionContentComp::~AutoCompletionContentComp()
{
    removeChildComponent(&list_);
    if (tags_)
        object_free(tags_);
}

// While the pane is hidden this is the parking place set by resized(), not an empty rectangle.
juce::Rectangle<int> AutoCompletionContentComp::getDescriptionBounds() const
{
    return markup_->getBounds();
}

void AutoCompletionContentComp::paint(juce::Graphics &g)
{
    if (!showDescription_)
        return;
    // The fill is 60 high but the mark-up 59, which leaves one row of plain background above the
    // text. At height 200 the fill starts at 140 and the mark-up at 141.
    const int top = std::max(0, getHeight() - 60);
    g.setColour(completion::colour("toolbar_background_active"));
    g.fillRect(0, top, getWidth(), getHeight() - top);
}

void AutoCompletionContentComp::resized()
{
    const int w = getWidth(), h = getHeight();
    list_.setBounds(0, 0, w, showDescription_ ? std::max(0, h - 60) : h);
    if (showDescription_)
        markup_->setBounds(0, h - 59, w, 59);
    else
        markup_->setBounds(0, h + 10, 10, 10);
}

void AutoCompletionContentComp::showDescription(bool show)
{
    // The flag is set first because resized() reads it. The component's own size does not change
    // here, so the layout has to be called directly.
    showDescription_ = show;
    markup_->setVisible(show);
    resized();
    repaint();
}

void AutoCompletionContentComp::setDescriptionText(const juce::String &text)
{
    // A text given while the pane is hidden is dropped, not kept for later, so
    // showDescription(true) must come before the text.
    text_ = showDescription_ ? text : juce::String();
    if (!showDescription_)
        return;
    kiv::docs::LayoutStyle style;
    style.fontname = gensym(kiv_system_font(11.0f, false).getTypefaceName().toRawUTF8());
    style.fontsize = 11;
    style.textcolor = jrgba_from_juce_color(completion::colour("toolbar_enabled_off"));
    style.linkbold = 0;
    style.linkunderline = 1;
    style.linkcolor = jrgba_from_juce_color(completion::colour("iceice"));
    style.justification = 0;
    // A description that is not well-formed shows what came before the
    // fault; nobody is told.
    kiv::docs::layout_run(markup_.get(), text_.toRawUTF8(), tags_, style);
    markup_->repaint();
}

} // namespace kiv::view
