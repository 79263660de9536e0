// The editing area of a code editor and its error annotations.
//
// JedCodeAnnotationComponent holds the code editor with its line numbers at
// the left, and the annotations an owner adds (typically a compiler's
// errors and warnings): each a red round button with "!" in the gutter of
// its line and a strip over the line showing the message right of the
// line's code. Clicking the button folds the strip away and back; clicks on
// the strip go to the code below it.
//
// Every annotation is placed again from one callback of the editor (the
// first visible line changed, the font changed, a resize): one pass over
// the annotations, so thousands of them do not make scrolling quadratic.
// An annotation whose line is off screen, 0, negative or past the document
// is hidden. Main thread only. C++ only.
#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "controls/jedcodeeditor.h"
#include "controls/jedlinenumbers.h"

struct _dictionary;
class JedCodeAnnotation;
class JedCodeAnnotationComponent;

// The red round button with "!" in the line-number gutter.
class JedCodeAnnotationButtonComponent : public juce::Component {
public:
    explicit JedCodeAnnotationButtonComponent(JedCodeAnnotation &annotation);
    ~JedCodeAnnotationButtonComponent() override = default;
    bool isExpanded() const { return expanded_; }
    // Folds the strip away or back.
    void toggle();
    // A release over the button folds the strip away or back.
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;

private:
    JedCodeAnnotation &annotation_;
    bool expanded_ = true;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeAnnotationButtonComponent)
};

// The strip over the annotated line; transparent to the mouse.
class JedCodeAnnotationLineComponent : public juce::Component {
public:
    explicit JedCodeAnnotationLineComponent(JedCodeAnnotation &annotation);
    ~JedCodeAnnotationLineComponent() override = default;
    bool hitTest(int, int) override { return false; }
    void paint(juce::Graphics &g) override;
    // Where the message starts: two columns right of the line's code, its
    // tabs expanded.
    int textX() const;

private:
    JedCodeAnnotation &annotation_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeAnnotationLineComponent)
};

// A round mark kept with each annotation; never placed or shown.
class JedCodeAnnotationLineButtonComponent : public juce::Component {
public:
    explicit JedCodeAnnotationLineButtonComponent(JedCodeAnnotation &annotation) : annotation_(annotation) {}
    ~JedCodeAnnotationLineButtonComponent() override = default;
    JedCodeAnnotation &getAnnotation() const { return annotation_; }
    void paint(juce::Graphics &g) override;

private:
    JedCodeAnnotation &annotation_;
    bool filled_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeAnnotationLineButtonComponent)
};

class JedCodeAnnotation {
public:
    enum AnnotationType { Error = 0, Warning = 1 };

    // Made by JedCodeAnnotationComponent::addAnnotation. line is 1-based;
    // the column is kept, not shown.
    JedCodeAnnotation(JedCodeAnnotationComponent &component, AnnotationType type,
                      const juce::String &message, int line, int column);
    // Takes its components out of the annotation component.
    ~JedCodeAnnotation();

    // Shows the button and the strip at the line's place when the line is
    // on screen, else hides them.
    void updateComponents();

    // A longer text shown instead of the message when not empty.
    void setDescription(const juce::String &description);

    AnnotationType getType() const { return type_; }
    const juce::String &getMessage() const { return message_; }
    const juce::String &getDescription() const { return description_; }
    bool hasDescription() const { return hasDescription_; }
    // The text the strip shows.
    const juce::String &getShownText() const { return hasDescription_ ? description_ : message_; }
    int getLine() const { return line_; }
    int getColumn() const { return column_; }

    JedCodeAnnotationComponent &getAnnotationComponent() const { return component_; }
    JedCodeAnnotationButtonComponent &getButton() const { return *button_; }
    JedCodeAnnotationLineComponent &getStrip() const { return *strip_; }
    JedCodeAnnotationLineButtonComponent &getLineButton() const { return *lineButton_; }

private:
    JedCodeAnnotationComponent &component_;
    AnnotationType type_;
    juce::String message_, description_;
    bool hasDescription_ = false;
    int line_, column_;
    std::unique_ptr<JedCodeAnnotationButtonComponent> button_;
    std::unique_ptr<JedCodeAnnotationLineComponent> strip_;
    std::unique_ptr<JedCodeAnnotationLineButtonComponent> lineButton_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeAnnotation)
};

class JedCodeAnnotationComponent : public juce::Component, public JedCodeEditorComponent::Listener {
public:
    // The editor is made on the document and tokeniser (null for plain
    // text), which must outlive this component.
    JedCodeAnnotationComponent(juce::CodeDocument &document, juce::CodeTokeniser *tokeniser);
    ~JedCodeAnnotationComponent() override;

    JedCodeEditorComponent &getEditor() const { return *editor_; }
    JedLineNumberComponent &getLineNumbers() const { return *lineNumbers_; }

    // Adds an annotation on top of the others, placed at once.
    JedCodeAnnotation *addAnnotation(JedCodeAnnotation::AnnotationType type, const juce::String &message,
                                     int line, int column);
    void updateAnnotations();
    void clearAnnotations();
    int getNumAnnotations() const { return int(annotations_.size()); }
    JedCodeAnnotation *getAnnotation(int index) const;

    // How many times an annotation has been placed since the count was
    // last reset: what scrolling costs.
    long getPlacementCount() const { return placements_; }
    void resetPlacementCount() { placements_ = 0; }

    void resized() override;
    void codeEditorFirstLineChanged() override;
    void codeEditorFontChanged() override;

private:
    friend class JedCodeAnnotation;
    // Adds a component of an annotation: hidden, above everything.
    void adopt(juce::Component &c);
    // Takes one out, from the end of the children when it is there (so
    // that clearing thousands of annotations is not quadratic).
    void release(juce::Component &c);

    std::unique_ptr<JedCodeEditorComponent> editor_;
    std::unique_ptr<JedLineNumberComponent> lineNumbers_;
    std::vector<std::unique_ptr<JedCodeAnnotation>> annotations_;
    long placements_ = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeAnnotationComponent)
};

// Adds the error dictionary of an owner's "seterror" as an annotation:
// "type" (the symbol "warning" makes a warning, anything else an error),
// "line" (1-based, default 1), "col" (default -1), "msg" (default empty)
// and "description" (shown instead of the message when not empty). Null
// for a null component or dictionary.
JedCodeAnnotation *annotation_component_add_annotation_to_editor(JedCodeAnnotationComponent *component,
                                                                 _dictionary *error);

// A clone (the caller's) of the dictionary an owner's "seterror" got as its
// first atom; null when that atom holds no dictionary.
_dictionary *annotation_clone_error_argument(long ac, atom *av);
