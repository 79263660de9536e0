/*
 * Stacks a find bar, an annotated code editor and a status line in one component. The editor is
 * built before the status line, which is made on it and listens to its mouse and change events.
 * Showing or hiding the find bar lays everything out again, the editor taking the height left
 * over.
 */
#include "controls/jedframe.h"

#include "window/findbar.h"

JedFrameComponent::JedFrameComponent(object *owner) : owner_(owner)
{
    makeEditorComponents();
    resized();
}

JedFrameComponent::~JedFrameComponent()
{
    deleteEditorComponents();
}

void JedFrameComponent::makeEditorComponents()
{
    editor_ = std::make_unique<JedTextEditor>(owner_);
    addAndMakeVisible(editor_->getAnnotationComponent());

    findBar_ = std::make_unique<FindComponent>(false);
    findBar_->setFindMaster(owner_);
    addChildComponent(findBar_.get());

    statusLine_ = std::make_unique<JedLineComponent>(owner_, *editor_);
    addAndMakeVisible(statusLine_.get());
    JedCodeEditorComponent &code = editor_->getCodeEditor();
    code.addMouseListener(statusLine_.get(), false);
    code.addChangeListener(statusLine_.get());
}

void JedFrameComponent::deleteEditorComponents()
{
    // Listeners come off while both ends still exist.
    if (editor_) {
        JedCodeEditorComponent &code = editor_->getCodeEditor();
        code.removeAllChangeListeners();
        if (statusLine_)
            code.removeMouseListener(statusLine_.get());
    }
    // Detaches the children without deleting them; the resets below do that, the status line
    // before the editor it refers to.
    removeAllChildren();
    statusLine_.reset();
    findBar_.reset();
    editor_.reset();
}

void JedFrameComponent::showFindBar(bool show)
{
    if (!findBar_)
        return;
    findBar_->setVisible(show);
    findBar_->activateFind(show);
    // The layout reads the bar's visibility, giving it its height or 0.
    resized();
}

bool JedFrameComponent::isFindBarShown() const
{
    return findBar_ && findBar_->isVisible();
}

void JedFrameComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    int top = 0;
    if (findBar_) {
        top = findBar_->isVisible() ? FindComponent::kHeight : 0;
        findBar_->setBounds(0, 0, w, top);
    }
    if (editor_)
        editor_->getAnnotationComponent().setBounds(0, top, w, std::max(0, h - JedLineComponent::kHeight - top));
    if (statusLine_)
        statusLine_->setBounds(0, std::max(0, h - JedLineComponent::kHeight), w, JedLineComponent::kHeight);
}
