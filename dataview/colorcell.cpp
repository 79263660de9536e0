// The colour cell, its pop-up and its kernel companion.
#include "dataview/colorcell.h"

#include <algorithm>

#include "box/fill.h"
#include "data/classdict.h"
#include "data/dictionary.h"
#include "dataview/colorpopup.h"
#include "dataview/dataviewtable.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/method_cast.h"
#include "kernel/registry.h"
#include "view/jdrag.h"

using kiv::dataview::cell_services;

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Null until the first proxy is made. proxy_new then registers the class, and later cells share
// it.
kivclass *s_proxy = nullptr;

// Receives what the colour well and the pop-up announce, since popUpColourSelector attaches the
// proxy to both, and passes it to the cell. Once the cell's destructor has nulled x->cell, notices
// are dropped, apart from the popupFreed mark.
kiv_err proxy_notify(ColorComponentProxy *x, symbol *, symbol *msg, void *sender, void *data)
{
    ColorCustomComponent *cell = x->cell;
    if (msg == S("free")) {
        // The well is attached too and can also announce its end; only the pop-up's counts here.
        if (sender && object_classname(static_cast<object *>(sender)) == S("colorpopup")) {
            x->popupFreed = 1;
            if (cell)
                cell->popupFreed();
        }
        return 0;
    }
    if (!cell)
        return 0;
    if (msg == S("colorchange")) {
        // The flag decides who brackets the write. Inside a transaction the begin has already been
        // told, so the cell must not tell a second one for each colour on the way.
        if (data)
            cell->handleGradientColorChange(*static_cast<const _fillspec *>(data), x->inTransaction != 0);
    } else if (msg == S("popuphiding")) {
        // Remembered for popUpColourSelector, which refuses to open again too soon after this
        // moment.
        x->lastHideTime = cell_services().now();
        cell->popupHiding();
    } else if (msg == S("colorwell_begintransaction")) {
        x->inTransaction = 1;
        cell->notifyBegin();
    } else if (msg == S("colorwell_endtransaction")) {
        cell->notifyEnd();
        x->inTransaction = 0;
    }
    return 0;
}

// Sent by the click screen when the table is pressed while the pop-up is open. After the pop-up
// has been freed there is nothing left to hide.
void proxy_clickinscreen(ColorComponentProxy *x)
{
    if (!x->popupFreed && x->cell)
        x->cell->hidePopup();
}

// Nothing to release: the cell owns the proxy and not the other way round.
void proxy_free(ColorComponentProxy *) {}

void *proxy_new()
{
    // The class is published in s_proxy only after its methods are added and it is registered. If
    // class_new fails, s_proxy stays null and the next cell tries again.
    if (!s_proxy) {
        kivclass *c = class_new("colorcomponentproxy", kiv::as_method(proxy_new),
                                kiv::as_method(proxy_free), sizeof(ColorComponentProxy), nullptr, 0);
        if (!c)
            return nullptr;
        class_addmethod(c, kiv::as_method(proxy_notify), "notify", A_CANT, 0);
        class_addmethod(c, kiv::as_method(proxy_clickinscreen), "clickinscreen", A_CANT, 0);
        class_register(S("nobox"), c);
        s_proxy = c;
    }
    auto *x = reinterpret_cast<ColorComponentProxy *>(object_alloc(s_proxy));
    if (!x)
        return nullptr;
    x->cell = nullptr;
    x->lastHideTime = 0;
    x->inTransaction = 0;
    x->popupFreed = 0;
    return x;
}

_jrgba rgba_of(juce::Colour c)
{
    return {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
}

juce::Colour colour_of(const _jrgba &c)
{
    return juce_color_from_jrgba(&c);
}

// The drag behind a description, its actions cleared; null for none.
_jdrag *drag_of(const juce::DragAndDropTarget::SourceDetails &d)
{
    const juce::String text = d.description.toString();
    _jdrag *drag = text.isEmpty() ? nullptr : jdrag_fromstring(text.toRawUTF8());
    if (drag)
        jdrag_clearactions(drag);
    return drag;
}

} // namespace

ColorCustomComponent::ColorCustomComponent(DataViewComponent *owner, long flags, symbol *options)
    : DataTableComponent(owner, flags, options)
{
    // popUpColourSelector later creates the pop-up by class name, so the class has to be set up
    // before then.
    colorpopup_initclass();
    fill_.color = _jrgba{1, 1, 1, 1};
    proxy_ = static_cast<ColorComponentProxy *>(proxy_new());
    // Without a proxy the cell still shows and drops colours, but popUpColourSelector returns at
    // once.
    if (proxy_)
        proxy_->cell = this;
}

ColorCustomComponent::~ColorCustomComponent()
{
    // The pop-up's last notices find no cell; the base ends an open change.
    if (proxy_)
        proxy_->cell = nullptr;
    releasePopup();
    if (auto *o = getOwner()) {
        // Cleared only if it is this cell, so that another cell's entry is left alone.
        if (o->getOpenColourCell() == this)
            o->setOpenColourCell(nullptr);
        o->deleteClickScreen();
    }
    if (proxy_) {
        // Freed after releasePopup, because the pop-up and well still send notices to the proxy
        // while they are being freed.
        object_free(&proxy_->ob);
        proxy_ = nullptr;
    }
}

// Reads the cell's value from the owner and settles which kind it is: three or four numbers are a
// plain colour, a single dictionary is a fill. Any other shape leaves the last value shown. An
// open well is brought up to date as well.
void ColorCustomComponent::setState()
{
    DataViewComponent *o = getOwner();
    if (!o)
        return;
    atom av[4];
    // Goes in as the room in av and comes back as the number of values.
    long ac = 4;
    if (o->getSectionCellValues(getSection(), getRow(), getColumnId(), &ac, av) != 0)
        return;
    if (ac >= 3) {
        // Alpha is optional: 0.2 0.4 0.6 gives an opaque colour, while 0.2 0.4 0.6 0.5 gives one
        // at half strength.
        _jrgba c{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                 ac > 3 ? atom_getfloat(av + 3) : 1.0};
        colour_ = colour_of(c);
        isFill_ = false;
    } else if (ac == 1 && av[0].type == A_OBJ) {
        auto *d = static_cast<object *>(atom_getobj(av));
        if (!d || object_classname(d) != S("dictionary"))
            return;
        fillspec_fromdictionary(reinterpret_cast<_dictionary *>(d), &fill_);
        isFill_ = true;
    } else {
        // Too few values: the colour shown stays.
        return;
    }
    if (colorWell_) {
        if (isFill_) {
            object_method(colorWell_, S("set"), &fill_);
        } else {
            const _jrgba c = rgba_of(colour_);
            object_attr_setjrgba(colorWell_, S("color"), &c);
        }
    }
}

void ColorCustomComponent::paint(juce::Graphics &g)
{
    const float h = float(getHeight());
    // The swatch leaves 4 pixels on either side and stops growing at 100. A cell 200 wide and 24
    // high gets a swatch 100 by 18 at (4, 3), with a radius of 9 that makes its ends round.
    const float w = std::min(float(getWidth()) - 8.0f, 100.0f);
    const juce::Rectangle<float> swatch(4, 3, w, h - 6);
    const float radius = (h - 6) / 2;
    if (isFill_) {
        juce::FillType fill;
        jgraphics_filltype_from_fillspec(&fill_, swatch.getX(), swatch.getY(), swatch.getWidth(),
                                         swatch.getHeight(), &fill);
        g.setFillType(fill);
    } else if (colour_.getFloatAlpha() < 1.0f) {
        // Split along a diagonal: the colour over black, and over white.
        const float cx = w / 2 + 4, cy = (h - 6) / 2 + 3;
        // The two gradient points sit close together on either side of the centre, on a line
        // square to the diagonal, so the blend looks like a hard edge. For the 100 by 18 swatch
        // the centre is (54, 12) and the offsets are 0.18 and 1, which puts the edge from bottom
        // left to top right, black above and white below.
        const float dx = 0.01f * (h - 6), dy = 0.01f * w;
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.overlaidWith(colour_), cx - dx,
                                               cy - dy, juce::Colours::white.overlaidWith(colour_),
                                               cx + dx, cy + dy, false));
    } else {
        g.setColour(juce::Colours::white.overlaidWith(colour_));
    }
    g.fillRoundedRectangle(swatch, radius);
    juce::Colour outline = juce::Colours::white;
    float thickness = 1;
    // A drag over the cell wins over an open pop-up when the outline is chosen.
    if (dragHover_) {
        jcolor_getjucecolor(S("patcher_box_selection"), &outline);
        thickness = 2;
    } else if (popupShowing_) {
        jcolor_getjucecolor(S("text_editingcolor"), &outline);
        thickness = 2;
    }
    g.setColour(outline);
    g.drawRoundedRectangle(swatch, radius, thickness);
    // The base paints last, over the swatch.
    DataTableComponent::paint(g);
}

// Left empty because a press alone settles nothing: mouseDrag may turn it into a drag, and
// otherwise mouseUp treats it as a click.
void ColorCustomComponent::mouseDown(const juce::MouseEvent &)
{
}

void ColorCustomComponent::mouseDrag(const juce::MouseEvent &e)
{
    // Only plain colours can be dragged out. mouseWasClicked stays true until the mouse has moved
    // far enough to be a drag, so a slightly shaky click does not start one.
    if (isFill_ || dragging_ || e.mouseWasClicked())
        return;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container)
        return;
    juce::Image box = createColorBox();
    box.multiplyAllAlphas(0.9f);
    const _jrgba c = rgba_of(colour_);
    const char *text = jdrag_color_tostring(options_, c.red, c.green, c.blue, c.alpha);
    if (!text)
        return;
    // Set only once there is text to drag. After the earlier returns the release still counts as a
    // click.
    dragging_ = true;
    container->startDragging(juce::String::fromUTF8(text), this, juce::ScaledImage(box), true,
                             nullptr, &e.source);
}

void ColorCustomComponent::mouseUp(const juce::MouseEvent &)
{
    if (auto *o = getOwner(); !o || o->isMenuShowing())
        return;
    // The release that ends a drag must not also open the pop-up.
    if (dragging_) {
        dragging_ = false;
        return;
    }
    // The click notice runs client code that may delete this cell, so the cell is checked before
    // it is used again.
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    notifyClicked();
    if (self)
        popUpColourSelector();
}

// Opens the pop-up as a click does, but without the click notice that mouseUp sends first. The 1
// says the key was taken.
long ColorCustomComponent::returnKeyPressed()
{
    popUpColourSelector();
    return 1;
}

void ColorCustomComponent::ownerClosing(bool)
{
    hidePopup();
}

juce::Image ColorCustomComponent::createColorBox()
{
    // At least one pixel, so that a cell with no height still yields a valid image. The image
    // starts out transparent, which keeps the alpha of a translucent colour.
    const int side = std::max(1, getHeight());
    juce::Image image(juce::Image::ARGB, side, side, true);
    juce::Graphics g(image);
    g.setColour(colour_);
    g.fillRect(0, 0, side, side);
    g.setColour(juce::Colours::black);
    g.drawRect(0, 0, side, side, 1);
    return image;
}

// Opens the pop-up in a fixed order: a hidden well that holds the value, the click screen, the
// pop-up that edits the well, then the show. Changes come back through proxy_notify. A pop-up that
// is already open is left as it is.
void ColorCustomComponent::popUpColourSelector()
{
    DataViewComponent *o = getOwner();
    if (!o || !proxy_ || popup_)
        return;
    // Keeps the click that dismissed the pop-up from opening it again at once. A time of 0 means
    // none has hidden yet, so the first opening is never held back.
    if (proxy_->lastHideTime != 0 && cell_services().now() - proxy_->lastHideTime < kReopenGuardMs)
        return;
    object *patcher = colorwell_privatepatcher();
    if (!patcher)
        return;
    // Only constant text goes through the attribute parser; the name the
    // client gave is set as a value.
    colorWell_ = newobject_sprintf(patcher,
                                   "@kivclass colorwell @patching_rect -100 -100 10 10 @bgcolor 0 0 0 1 "
                                   "@preview default @draggable 0 @dragrole color @hidden 1");
    if (!colorWell_)
        return;
    object_attr_setsym(colorWell_, S("colorattrname"), options_);
    object_attr_setsym(colorWell_, S("captiontext"), S(""));
    object_attr_setlong(colorWell_, S("isfillattr"), isFill_ ? 1 : 0);
    // Attached before the value is set and before the pop-up exists, so that proxy_notify hears
    // the well from the start.
    object_attach_byptr_register(&proxy_->ob, colorWell_, S("nobox"));
    o->addClickScreen(&proxy_->ob);
    if (isFill_) {
        object_method(colorWell_, S("set"), &fill_);
    } else {
        const _jrgba c = rgba_of(colour_);
        object_attr_setjrgba(colorWell_, S("color"), &c);
    }
    atom args[3];
    atom_setobj(args, colorWell_);
    atom_setobj(args + 1, nullptr);
    atom_setlong(args + 2, isFill_ ? COLORPOPUP_FILL : 0);
    popup_ = static_cast<object *>(object_new_typed(S("nobox"), S("colorpopup"), 3, args));
    if (!popup_) {
        // popup_ is null here, so this frees just the well; the click screen has to go too, or it
        // would keep blocking the rows.
        releasePopup();
        o->deleteClickScreen();
        return;
    }
    object_attach_byptr_register(&proxy_->ob, popup_, S("nobox"));
    const juce::Rectangle<int> r = cellScreenRect();
    _jrect rect{double(r.getX()), double(r.getY()), double(r.getWidth()), double(r.getHeight())};
    object *view = o->patcherView();
    // The last pop-up's "free" left this at 1, and proxy_clickinscreen would ignore presses if it
    // were not reset.
    proxy_->popupFreed = 0;
    o->setOpenColourCell(this);
    proxy_->inTransaction = 0;
    popupShowing_ = true;
    // Shown last, so that a notice sent from within the call finds the cell's state already in
    // place.
    object_method(popup_, S("show"), view, view, &rect);
    repaint();
}

void ColorCustomComponent::releasePopup()
{
    // Nulled first: freeing the pop-up tells "popuphiding" and "free"
    // back here.
    object *popup = popup_, *well = colorWell_;
    popup_ = nullptr;
    colorWell_ = nullptr;
    if (popup)
        object_free(popup);
    if (well)
        object_free(well);
}

void ColorCustomComponent::hidePopup()
{
    // Noted before releasePopup, which nulls popup_.
    const bool had = popup_ != nullptr;
    releasePopup();
    if (auto *o = getOwner()) {
        if (o->getOpenColourCell() == this)
            o->setOpenColourCell(nullptr);
        o->deleteClickScreen();
    }
    // If freeing the pop-up has already brought "popuphiding", popupHiding has ended the change
    // and cleared popupShowing_, and this must not end it again. Otherwise it is done here.
    if (had && popupShowing_) {
        endChange();
        popupShowing_ = false;
        repaint();
    }
}

// The pop-up has closed, by itself or because releasePopup is freeing it. In the second case both
// pointers are already null, so the releasePopup at the end does nothing and neither object is
// freed twice.
void ColorCustomComponent::popupHiding()
{
    endChange();
    popupShowing_ = false;
    repaint();
    if (auto *o = getOwner()) {
        o->deleteClickScreen();
        if (o->getOpenColourCell() == this)
            o->setOpenColourCell(nullptr);
    }
    // The pop-up and its well go with the hiding: nothing stays behind in
    // the private patcher either. (The pop-up is held for the notice that
    // brought us here and goes when it ends.)
    releasePopup();
}

void ColorCustomComponent::popupFreed()
{
    // The pop-up is already on its way out, so the pointer is only forgotten; releasePopup must
    // not free it again.
    popup_ = nullptr;
}

// Shows a plain colour and writes it to the owner as four numbers, even where the client gave
// three. It tells no begin or end: the caller has to bracket it.
void ColorCustomComponent::handleColorChange(const _jrgba &c)
{
    DataViewComponent *o = getOwner();
    if (!o)
        return;
    colour_ = colour_of(c);
    atom av[4];
    // Taken from c rather than colour_, since a JUCE colour holds 8 bits a channel: 0.3 lies
    // between 76/255 and 77/255 and would not survive the trip.
    atom_setfloat(av, c.red);
    atom_setfloat(av + 1, c.green);
    atom_setfloat(av + 2, c.blue);
    atom_setfloat(av + 3, c.alpha);
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    o->setSectionCellValues(getSection(), getRow(), getColumnId(), 4, av);
    if (self)
        repaint();
}

// Takes a change from the well and writes it in the form the cell last read: a dictionary for a
// fill, otherwise just the fill's colour through handleColorChange. A change outside a transaction
// gets its own begin and end; within one, proxy_notify tells them around the whole run.
void ColorCustomComponent::handleGradientColorChange(const _fillspec &fill, bool inTransaction)
{
    DataViewComponent *o = getOwner();
    if (!o)
        return;
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    if (!inTransaction)
        notifyBegin();
    // The begin notice may have deleted the cell.
    if (!self)
        return;
    if (isFill_) {
        fill_ = fill;
        _dictionary *d = dictionary_new();
        if (d) {
            fillspec_setdictionary(&fill_, d);
            atom a;
            atom_setobj(&a, d);
            o->setSectionCellValues(getSection(), getRow(), getColumnId(), 1, &a);
            // The dictionary is made for this one write. It is held in a local, so it is freed
            // even if the write deleted the cell.
            object_free(reinterpret_cast<object *>(d));
        }
        if (self)
            repaint();
    } else {
        handleColorChange(fill.color);
    }
    if (self && !inTransaction)
        notifyEnd();
}

// Asked before the enter, exit and drop calls. A description that yields no drag is turned down,
// so the outline does not light up for it.
bool ColorCustomComponent::isInterestedInDragSource(const SourceDetails &d)
{
    _jdrag *drag = drag_of(d);
    return drag && (jdrag_matchdragrole(drag, S("attribute"), 0) || jdrag_matchdragrole(drag, S("color"), 0));
}

void ColorCustomComponent::itemDragEnter(const SourceDetails &)
{
    dragHover_ = true;
    repaint();
}

void ColorCustomComponent::itemDragExit(const SourceDetails &)
{
    dragHover_ = false;
    repaint();
}

void ColorCustomComponent::itemDropped(const SourceDetails &d)
{
    dragHover_ = false;
    repaint();
    _jdrag *drag = drag_of(d);
    // Applied only for a drag that has the colour role and not the attribute role.
    if (!drag || jdrag_matchdragrole(drag, S("attribute"), 0) || !jdrag_matchdragrole(drag, S("color"), 0))
        return;
    object *source = jdrag_getobject(drag, 0);
    long ac = 0;
    atom *av = nullptr;
    // The values come back in memory that this method must free.
    if (!source || object_attr_getvalueof(source, S("color"), &ac, &av) != 0)
        return;
    _jrgba c{};
    // Worked out while av is still there; the free below then covers the failed conversions too.
    // Fewer than three values are refused.
    const bool ok = atoms_to_jrgba(ac, av, &c) == 0 && ac >= 3;
    if (av)
        sysmem_freeptr(av);
    if (!ok)
        return;
    // A drop is one complete change: begin, value, end. Each step can run client code that deletes
    // the cell, hence the check before the next one.
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    notifyBegin();
    if (self)
        handleColorChange(c);
    if (self)
        notifyEnd();
}
