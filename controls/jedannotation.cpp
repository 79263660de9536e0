/*
 * Lays error and warning marks over a code editor: a round button in the line-number gutter and a
 * strip along the code line whose text a click shows or hides. The component owns the editor, the
 * line numbers and the annotations; each annotation owns its child components, which refer back to
 * it when they paint. Scrolling, resizing and font changes all end in updateComponents, which
 * places an annotation by its 1-based line or hides it. Annotations must go while the component is
 * still whole, since they take their children out of it. Error dictionaries are turned into
 * annotations by the functions at the end.
 */
#include "controls/jedannotation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "controls/jedtext.h"
#include "data/dictionary.h"
#include "kernel/atom.h"
#include "kernel/object.h"
#include "kernel/symbol.h"

namespace {

const juce::Colour kButtonFill(255, 35, 35);
const juce::Colour kButtonMark(224, 255, 255);
const juce::Colour kStripText(30, 30, 30);
const juce::Colour kStripTopLine(229, 229, 229);
const juce::Colour kStripBottomLine(209, 209, 209);
// The strip's text may be squeezed to this share of its width before it
// is cut with an ellipsis.
constexpr float kStripMinimumScale = 0.85f;
// The text starts this many columns right of the line's code, and this
// many pixels further (the editor's own gutter).
constexpr int kStripGapColumns = 2;
constexpr int kStripTextInset = 4;
// The button's left edge in the gutter.
constexpr int kButtonX = 4;

} // namespace

// ------------------------------------------------------------------ button

JedCodeAnnotationButtonComponent::JedCodeAnnotationButtonComponent(JedCodeAnnotation &annotation)
    : annotation_(annotation)
{
}

// A press that is dragged off the button and released outside changes nothing.
void JedCodeAnnotationButtonComponent::mouseUp(const juce::MouseEvent &e)
{
    if (contains(e.getPosition()))
        toggle();
}

// Only the strip is repainted: it keeps its place while collapsed and merely paints nothing, and
// the button looks the same in both states.
void JedCodeAnnotationButtonComponent::toggle()
{
    expanded_ = !expanded_;
    annotation_.getStrip().repaint();
}

void JedCodeAnnotationButtonComponent::paint(juce::Graphics &g)
{
    g.setColour(kButtonFill);
    g.fillEllipse(getLocalBounds().toFloat().reduced(1.0f));
    const juce::Font font = annotation_.getAnnotationComponent().getEditor().getFont();
    g.setFont(font);
    g.setColour(kButtonMark);
    // Centres the mark: a button 16 wide and a mark 4 wide give 8 - 2 = 6. The vertical value is a
    // baseline, hence the font's ascent.
    const float x = float(getWidth()) / 2.0f - font.getStringWidthFloat("!") / 2.0f;
    g.drawSingleLineText("!", int(std::lround(x)), int(std::lround(font.getAscent() + 1.0f)));
}

// ------------------------------------------------------------------- strip

JedCodeAnnotationLineComponent::JedCodeAnnotationLineComponent(JedCodeAnnotation &annotation)
    : annotation_(annotation)
{
}

// Finds where the message may start without covering the code. A line of 10 columns after tab
// expansion, at 7 pixels a column, gives 12 * 7 + 4 = 88.
int JedCodeAnnotationLineComponent::textX() const
{
    const JedCodeEditorComponent &editor = annotation_.getAnnotationComponent().getEditor();
    const juce::CodeDocument &doc = editor.getDocument();
    const int index = annotation_.getLine() - 1;
    // The document may have become shorter since the annotation was made; a line it no longer has
    // counts as having no code.
    if (index < 0 || index >= doc.getNumLines())
        return kStripTextInset;
    const juce::String code = doc.getLine(index).trimCharactersAtEnd("\r\n");
    const int n = convertTabs(code, editor.getTabSize()).length();
    return int(std::lround(editor.getCharWidth() * float(n + kStripGapColumns))) + kStripTextInset;
}

void JedCodeAnnotationLineComponent::paint(juce::Graphics &g)
{
    if (!annotation_.getButton().isExpanded())
        return;
    const int w = getWidth(), h = getHeight();
    const int x = textX();
    g.setFont(annotation_.getAnnotationComponent().getEditor().getFont());
    g.setColour(kStripText);
    // The text is set against the right edge of what the code leaves free. If the code is wider
    // than the strip, no width remains and nothing is drawn.
    g.drawFittedText(annotation_.getShownText(), x, 0, w - x, h, juce::Justification::centredRight, 1,
                     kStripMinimumScale);

    // Painted after the text and over it, so the colours must stay translucent. The two stops
    // close together make a sharp change near the middle: at a height of 20 they lie at 9.6 and
    // 10.4.
    juce::ColourGradient shade(juce::Colour(255, 255, 255).withAlpha(uint8_t(204)), 0.0f, 0.0f,
                               juce::Colour(46, 46, 46).withAlpha(uint8_t(25)), 0.0f, float(h), false);
    shade.addColour(0.48, juce::Colour(193, 193, 193).withAlpha(uint8_t(38)));
    shade.addColour(0.52, juce::Colour(46, 46, 46).withAlpha(uint8_t(25)));
    g.setGradientFill(shade);
    g.fillRect(getLocalBounds());
    g.setColour(kStripTopLine);
    g.drawHorizontalLine(0, 0.0f, float(w));
    g.setColour(kStripBottomLine);
    g.drawHorizontalLine(h - 1, 0.0f, float(w));
}

void JedCodeAnnotationLineButtonComponent::paint(juce::Graphics &g)
{
    // The ring's 1.5-pixel stroke reaches 0.75 outside its path, so one pixel of margin keeps it
    // from being clipped.
    const juce::Rectangle<float> r = getLocalBounds().toFloat().reduced(1.0f);
    if (filled_) {
        g.setColour(juce::Colour(81, 81, 81));
        g.fillEllipse(r);
    } else {
        g.setColour(juce::Colour(71, 71, 71).withAlpha(uint8_t(153)));
        g.drawEllipse(r, 1.5f);
    }
}

// -------------------------------------------------------------- annotation

JedCodeAnnotation::JedCodeAnnotation(JedCodeAnnotationComponent &component, AnnotationType type,
                                     const juce::String &message, int line, int column)
    : component_(component), type_(type), message_(message), line_(line), column_(column),
      button_(std::make_unique<JedCodeAnnotationButtonComponent>(*this)),
      strip_(std::make_unique<JedCodeAnnotationLineComponent>(*this)),
      lineButton_(std::make_unique<JedCodeAnnotationLineButtonComponent>(*this))
{
}

// Takes the children out of the component before they are deleted, so the component has to outlive
// its annotations.
JedCodeAnnotation::~JedCodeAnnotation()
{
    // In the reverse order of adoption, so each is the last child.
    component_.release(*lineButton_);
    component_.release(*strip_);
    component_.release(*button_);
}

// An empty description counts as none. The update at the end also repaints the strip.
void JedCodeAnnotation::setDescription(const juce::String &description)
{
    description_ = description;
    hasDescription_ = description.isNotEmpty();
    updateComponents();
}

void JedCodeAnnotation::updateComponents()
{
    ++component_.placements_;
    const JedCodeEditorComponent &editor = component_.getEditor();
    const int first = editor.getFirstLineOnScreen() + 1;
    const int last = std::min(first + editor.getNumLinesOnScreen(), editor.getDocument().getNumLines());
    if (line_ < first || line_ > last) {
        button_->setVisible(false);
        strip_->setVisible(false);
        return;
    }
    const int h = editor.getLineHeight();
    const int y = (line_ - first) * h;
    button_->setBounds(kButtonX, y, h, h);
    strip_->setBounds(component_.getLineNumbers().getWidth(), y, editor.getWidth(), h);
    button_->setVisible(true);
    strip_->setVisible(true);
    // Setting unchanged bounds repaints nothing, yet the text or the code beside it may have
    // changed.
    button_->repaint();
    strip_->repaint();
}

// --------------------------------------------------------------- component

JedCodeAnnotationComponent::JedCodeAnnotationComponent(juce::CodeDocument &document,
                                                       juce::CodeTokeniser *tokeniser)
    : editor_(std::make_unique<JedCodeEditorComponent>(document, tokeniser)),
      lineNumbers_(std::make_unique<JedLineNumberComponent>(*editor_))
{
    addAndMakeVisible(editor_.get());
    editor_->addListener(lineNumbers_.get());
    addAndMakeVisible(lineNumbers_.get());
    resized();
    // Registered once both children exist, because the listener methods here lay out both of them.
    editor_->addListener(this);
}

JedCodeAnnotationComponent::~JedCodeAnnotationComponent()
{
    editor_->removeListener(this);
    editor_->removeListener(lineNumbers_.get());
    // Done here and not left to the members' own destruction: each annotation calls release, which
    // needs this component and its child list intact.
    clearAnnotations();
}

// The pointer returned stays the component's and is valid until clearAnnotations or the
// component's end. The line is not checked: one outside the document is just kept hidden.
JedCodeAnnotation *JedCodeAnnotationComponent::addAnnotation(JedCodeAnnotation::AnnotationType type,
                                                             const juce::String &message, int line,
                                                             int column)
{
    auto annotation = std::make_unique<JedCodeAnnotation>(*this, type, message, line, column);
    adopt(annotation->getButton());
    adopt(annotation->getStrip());
    // The line button is kept as a child, never placed.
    adopt(annotation->getLineButton());
    // Taken before the move, which leaves the local pointer null.
    JedCodeAnnotation *added = annotation.get();
    annotations_.push_back(std::move(annotation));
    added->updateComponents();
    return added;
}

void JedCodeAnnotationComponent::adopt(juce::Component &c)
{
    // Set before adding: a child on top is appended, where one that is not
    // would be sorted below every child on top.
    c.setAlwaysOnTop(true);
    // Added invisible; updateComponents shows the button and the strip when their line is on
    // screen.
    addChildComponent(c);
}

void JedCodeAnnotationComponent::release(juce::Component &c)
{
    // Removing by index spares a search through all children, which would add up when many
    // annotations are cleared. The search remains for a child that is not the last.
    const int last = getNumChildComponents() - 1;
    if (last >= 0 && getChildComponent(last) == &c)
        removeChildComponent(last);
    else
        removeChildComponent(&c);
}

void JedCodeAnnotationComponent::updateAnnotations()
{
    for (auto &a : annotations_)
        a->updateComponents();
}

void JedCodeAnnotationComponent::clearAnnotations()
{
    // Newest first, so that each annotation's children are the last ones when release looks for
    // them; a plain clear of the vector promises no such order.
    while (!annotations_.empty())
        annotations_.pop_back();
}

JedCodeAnnotation *JedCodeAnnotationComponent::getAnnotation(int index) const
{
    if (index < 0 || index >= int(annotations_.size()))
        return nullptr;
    return annotations_[size_t(index)].get();
}

void JedCodeAnnotationComponent::resized()
{
    // The gutter takes the width its numbers need and the editor the rest: 300 with a gutter of 40
    // leaves 260, and a component narrower than the gutter leaves 0. The annotations come last, as
    // they read both widths.
    const int numbers = lineNumbers_->determineWidth();
    lineNumbers_->setBounds(0, 0, numbers, getHeight());
    editor_->setBounds(numbers, 0, std::max(0, getWidth() - numbers), getHeight());
    updateAnnotations();
}

void JedCodeAnnotationComponent::codeEditorFirstLineChanged()
{
    // Scrolled far enough for another digit column: lay out again (which
    // places the annotations); otherwise only place them.
    if (lineNumbers_->determineWidth() != lineNumbers_->getWidth())
        resized();
    else
        updateAnnotations();
}

// A new font can change the line height and the width of the digits, so the gutter, the editor and
// the annotations are all laid out again.
void JedCodeAnnotationComponent::codeEditorFontChanged()
{
    resized();
    repaint();
}

// -------------------------------------------------------------- dictionary

JedCodeAnnotation *annotation_component_add_annotation_to_editor(JedCodeAnnotationComponent *component,
                                                                 _dictionary *error)
{
    if (!component || !error)
        return nullptr;
    symbol *type = nullptr;
    dictionary_getsym(error, gensym("type"), &type);
    // What stays when the dictionary has no such entry: the first line, and -1 for no column.
    atom_long line = 1, column = -1;
    if (dictionary_hasentry(error, gensym("line")))
        dictionary_getlong(error, gensym("line"), &line);
    if (dictionary_hasentry(error, gensym("col")))
        dictionary_getlong(error, gensym("col"), &column);
    const char *message = nullptr;
    if (dictionary_hasentry(error, gensym("msg")))
        dictionary_getstring(error, gensym("msg"), &message);
    // Lines beyond an int are past any document: hidden like any other.
    const auto clamp = [](atom_long v) {
        // A plain cast could turn a huge number into a real line: 4294967297 would wrap to 1.
        return int(std::clamp<atom_long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    // Anything but "warning" becomes an error, a missing type included.
    const auto kind = type == gensym("warning") ? JedCodeAnnotation::Warning : JedCodeAnnotation::Error;
    JedCodeAnnotation *a = component->addAnnotation(kind, jed_text_from_bytes(message, message ? std::strlen(message) : 0),
                                                    clamp(line), clamp(column));
    const char *description = nullptr;
    if (dictionary_hasentry(error, gensym("description")) &&
        dictionary_getstring(error, gensym("description"), &description) == 0 && description && *description)
        a->setDescription(jed_text_from_bytes(description, std::strlen(description)));
    return a;
}

// Reads only the first atom and gives null unless it holds a dictionary. The result is a clone
// that the caller must free; the sender's dictionary is left alone.
_dictionary *annotation_clone_error_argument(long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ)
        return nullptr;
    auto *d = static_cast<object *>(atom_getobj(av));
    // The class is checked before the cast below, which would otherwise treat any object as a
    // dictionary.
    if (!d || object_classname(d) != gensym("dictionary"))
        return nullptr;
    return dictionary_clone(reinterpret_cast<_dictionary *>(d));
}
