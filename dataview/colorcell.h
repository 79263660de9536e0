// The colour cell: a rounded swatch of the cell's colour (or fill); a
// release or Return opens a colour pop-up whose edits are written as
// changes (one drag in the pop-up is one change), colours can be dragged
// out and dropped in. Its kernel companion "colorcomponentproxy" hears the
// well and the pop-up. The well behind a pop-up lives in the process's
// private hidden patcher and goes when the pop-up hides or the cell dies,
// so a user's patcher never gains a box. Main thread only.
#pragma once

#include "box/filldescription.h"
#include "dataview/datatablecomponent.h"

class ColorCustomComponent;

// The proxy's record (kernel object "colorcomponentproxy", in "nobox").
struct ColorComponentProxy {
    object ob;
    ColorCustomComponent *cell;
    double lastHideTime; // on the cells' clock; 0 at creation
    char inTransaction;
    char popupFreed;
};

class ColorCustomComponent : public DataTableComponent, public juce::DragAndDropTarget {
public:
    // A press within this time of the pop-up hiding does not reopen it:
    // it is the press that closed it.
    static constexpr double kReopenGuardMs = 500.0;

    ColorCustomComponent(DataViewComponent *owner, long flags, symbol *options);
    ~ColorCustomComponent() override;

    bool isInterestedInDragSource(const SourceDetails &) override;
    void itemDragExit(const SourceDetails &) override;
    void itemDragEnter(const SourceDetails &) override;
    void itemDragMove(const SourceDetails &) override {}
    void itemDropped(const SourceDetails &) override;

    void setState() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    long returnKeyPressed() override;
    void ownerClosing(bool) override;

    void popUpColourSelector();
    void hidePopup();
    // Writes the colour as four floats, exactly as given.
    void handleColorChange(const _jrgba &c);
    void handleGradientColorChange(const _fillspec &fill, bool inTransaction);
    void notifyBegin() { beginChange(); }
    void notifyEnd() { endChange(); }
    juce::Image createColorBox();

    // For the proxy's messages.
    void popupHiding();
    void popupFreed();

    juce::Colour getColour() const { return colour_; }
    bool isFill() const { return isFill_; }
    bool isPopupShowing() const { return popupShowing_; }
    bool isDragHovering() const { return dragHover_; }
    object *getPopup() const { return popup_; }
    object *getColorWell() const { return colorWell_; }
    ColorComponentProxy *getProxy() const { return proxy_; }

private:
    void releasePopup();

    juce::Colour colour_;
    bool popupShowing_ = false, dragHover_ = false, isFill_ = false, dragging_ = false;
    _fillspec fill_{};
    object *colorWell_ = nullptr;
    object *popup_ = nullptr;
    ColorComponentProxy *proxy_ = nullptr;
};
