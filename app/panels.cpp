// The font panel and the colour panel.
#include "app/panels.h"

#include "app/dialogs.h"
#include "app/quit.h"
#include "controls/colourselector.h"
#include "kernel/method_cast.h"
#include "files/prefkeys.h"
#include "graphics/fontresolve.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jgraphics.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/symbol.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>


namespace {

object *kivobject()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

juce::String utf8(const std::string &s)
{
    return juce::String::fromUTF8(s.c_str());
}

// ----- font panel -----

struct FontState {
    bool initialised = false;
    std::string family;
    double size = 12.0;
    bool hascolor = false;
    double color[4] = {0, 0, 0, 1};
    bool fixedonly = false;
    long face = 0;
    // The targets differ: 1 in their names, 2 faces, 4 sizes. What differs
    // shows empty and is not sent until the user picks it.
    long multiple = 0;
};
FontState s_font;

class FontPanel;
FontPanel *s_fontpanel = nullptr;  // made on first show, deleted by a quit task

// The face of a style name as box fonts keep it: 0 plain, 1 bold, 2
// italic, 3 bold italic.
long face_of_style(const juce::String &style)
{
    const bool bold = style.containsIgnoreCase("bold");
    const bool italic = style.containsIgnoreCase("italic") || style.containsIgnoreCase("oblique");
    return (bold ? 1 : 0) | (italic ? 2 : 0);
}

// The families a fixed-width-only client may take. Asking each family is
// slow: the answer is kept for the run (fonts are not installed meanwhile).
const juce::StringArray &monospaced_families()
{
    static const juce::StringArray list = [] {
        juce::StringArray all, out;
        getAllAvailableFontNames(all);
        for (const juce::String &f : all)
            if (jfont_isfixedwidth(f.toRawUTF8()))
                out.add(f);
        return out;
    }();
    return list;
}

// The families Kiv lists (only monospaced ones for a fixed-width client),
// the styles of the family, a size and a colour: the choice is reported as
// it is made.
class FontPanelContent : public juce::Component {
public:
    FontPanelContent()
    {
        families_.setName("family");
        styles_.setName("style");
        sizes_.setName("size");
        colour_.setName("colour");
        fillFamilies();
        families_.onChange = [this] { pickFamily(); };
        styles_.onChange = [this] { pickStyle(); };
        sizes_.setEditableText(true);
        for (int s : {9, 10, 11, 12, 13, 14, 16, 18, 24, 36, 48, 72})
            sizes_.addItem(juce::String(s), s);
        sizes_.onChange = [this] { pickSize(); };
        colour_.onClick = [this] { showColours(); };
        addAndMakeVisible(families_);
        addAndMakeVisible(styles_);
        addAndMakeVisible(sizes_);
        addAndMakeVisible(colour_);
        setSize(320, 100);
    }
    void resized() override
    {
        families_.setBounds(10, 10, getWidth() - 20, 24);
        styles_.setBounds(10, 40, getWidth() - 20, 24);
        sizes_.setBounds(10, 70, 80, 24);
        colour_.setBounds(100, 70, 90, 24);
    }
    void show_selection()
    {
        refreshing_ = true;
        if (listedFixedOnly_ != s_font.fixedonly)
            fillFamilies();
        if (s_font.multiple & 1) {
            families_.setText({}, juce::dontSendNotification);
        } else {
            const auto *face = kiv::graphics::kiv_font_resolve(s_font.family.c_str(), false, false);
            families_.setText(utf8(face->family), juce::dontSendNotification);
        }
        fillStyles();
        if (s_font.multiple & 4)
            sizes_.setText({}, juce::dontSendNotification);
        else
            sizes_.setText(juce::String(s_font.size), juce::dontSendNotification);
        refreshing_ = false;
    }

private:
    void fillFamilies()
    {
        listedFixedOnly_ = s_font.fixedonly;
        families_.clear(juce::dontSendNotification);
        juce::StringArray families;
        if (s_font.fixedonly)
            families = monospaced_families();
        else
            getAllAvailableFontNames(families);
        families_.addItemList(families, 1);
    }
    void fillStyles()
    {
        styles_.clear(juce::dontSendNotification);
        const juce::String family = families_.getText();
        const juce::StringArray styles =
            family.isEmpty() ? juce::StringArray() : juce::Font::findAllTypefaceStyles(family);
        styles_.addItemList(styles, 1);
        for (int i = 0; i < styles.size(); i++)
            if (!(s_font.multiple & 2) && face_of_style(styles[i]) == s_font.face) {
                styles_.setSelectedItemIndex(i, juce::dontSendNotification);
                break;
            }
    }
    void pickFamily()
    {
        if (refreshing_)
            return;
        const double size = sizes_.getText().getDoubleValue();
        // A size the targets do not share is left to each of them.
        kiv::app::fontpanel_choose(families_.getText().toStdString(),
                                   (s_font.multiple & 4) ? 0 : (size > 0 ? size : s_font.size), nullptr);
        refreshing_ = true;
        fillStyles();
        refreshing_ = false;
    }
    void pickStyle()
    {
        if (refreshing_ || styles_.getSelectedItemIndex() < 0)
            return;
        kiv::app::fontpanel_chooseface(face_of_style(styles_.getText()));
    }
    void pickSize()
    {
        if (refreshing_)
            return;
        const double size = sizes_.getText().getDoubleValue();
        if (size <= 0)
            return;
        // A new size keeps the selected name as it was given ("Arial"),
        // not the family that shows it; names the targets do not share
        // stay theirs.
        kiv::app::fontpanel_choose((s_font.multiple & 1) ? std::string() : s_font.family, size, nullptr);
    }
    void showColours()
    {
        auto selector = std::make_unique<juce::ColourSelector>(juce::ColourSelector::showColourAtTop |
                                                               juce::ColourSelector::showSliders |
                                                               juce::ColourSelector::showColourspace);
        selector->setSize(260, 300);
        selector->setCurrentColour(juce::Colour::fromFloatRGBA(float(s_font.color[0]), float(s_font.color[1]),
                                                               float(s_font.color[2]), float(s_font.color[3])),
                                   juce::dontSendNotification);
        selector->addChangeListener(&colourListener_);
        juce::CallOutBox::launchAsynchronously(std::move(selector), colour_.getScreenBounds(), nullptr);
    }
    struct ColourListener : juce::ChangeListener {
        void changeListenerCallback(juce::ChangeBroadcaster *source) override
        {
            auto *selector = dynamic_cast<juce::ColourSelector *>(source);
            if (!selector)
                return;
            const juce::Colour c = selector->getCurrentColour();
            const double rgba[4] = {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
            kiv::app::fontpanel_choose(std::string(), 0, rgba);
        }
    };
    juce::ComboBox families_;
    juce::ComboBox styles_;
    juce::ComboBox sizes_;
    juce::TextButton colour_{"Colour..."};
    ColourListener colourListener_;
    bool refreshing_ = false;
    bool listedFixedOnly_ = false;
};

class FontPanel : public juce::DocumentWindow {
public:
    FontPanel() : juce::DocumentWindow("Fonts", juce::Colours::lightgrey, closeButton)
    {
        setUsingNativeTitleBar(true);
        // Above the patcher windows whose boxes it sets, as the colour
        // panel is.
        setAlwaysOnTop(true);
        setContentOwned(content_ = new FontPanelContent, true);
        centreWithSize(getWidth(), getHeight());
    }
    void closeButtonPressed() override { setVisible(false); }
    void refresh() { content_->show_selection(); }

private:
    FontPanelContent *content_;
};

// The name the panel keeps for a name Kiv's resolver finds a font for: the
// family's own spelling when the name is that family, else the name as
// given ("Arial", "Lato Heavy"); empty when no font has the name.
std::string found_name(const std::string &name)
{
    if (name.empty())
        return {};
    const auto *face = kiv::graphics::kiv_font_resolve(name.c_str(), false, false);
    if (!face->by_name)
        return {};
    return utf8(name).equalsIgnoreCase(utf8(face->family)) ? face->family : name;
}

// Sends what the user picked: the name unless only the size or colour was
// picked, the size unless only the name or colour, the colour only when
// picked, so that what the targets do not share stays each one's own.
void publish_font(bool name, bool size, bool color)
{
    object *k = kivobject();
    if (!k)
        return;
    if (name)
        object_attr_setsym(k, gensym("fontpanelfontname"), gensym(s_font.family.c_str()));
    if (size)
        object_attr_setfloat(k, gensym("fontpanelfontsize"), s_font.size);
    if (color)
        object_attr_setdouble_array(k, gensym("fontpanelfontcolor"), 4, s_font.color);
}

// ----- colour panel -----

object *s_receiver = nullptr;
bool s_colorinit = false;
// Up while the program sets the colour or a change is being reported, so
// that nothing echoes.
bool s_within_change = false;
bool s_justset = false;
double s_color[4] = {0, 0, 0, 1};

class ColorPanel;
ColorPanel *s_colorpanel = nullptr;  // made on first show, deleted by a quit task

void close_panels(void *);
void ensure_quittask();

void report_color(const double rgba[4])
{
    if (s_within_change)
        return;
    s_within_change = true;
    for (int i = 0; i < 4; i++)
        s_color[i] = rgba[i];
    double values[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
    if (s_receiver)
        object_method(s_receiver, gensym("colorchanged"), values);
    s_within_change = false;
}

juce::Colour to_colour(const double c[4])
{
    return juce::Colour::fromFloatRGBA(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
}

// The panel is a drag container so that its preview can be dragged onto
// boxes of any window.
class ColorPanel : public juce::DocumentWindow,
                   public juce::DragAndDropContainer,
                   private juce::ChangeListener {
public:
    ColorPanel() : juce::DocumentWindow("Colors", juce::Colours::lightgrey, closeButton)
    {
        setUsingNativeTitleBar(true);
        setAlwaysOnTop(true);
        make_selector(false);
        centreWithSize(getWidth(), getHeight());
    }
    ~ColorPanel() override { forget_selector(); }
    void set_alpha(bool alpha)
    {
        if (alpha != alpha_)
            make_selector(alpha);
    }
    // Sets the colour without a change message: the program's own colour
    // never comes back as a change.
    void set_colour(const double c[4]) { selector_->setCurrentColour(to_colour(c), true); }
    void user_pick(const double c[4]) { selector_->setCurrentColour(to_colour(c), false); }
    void closeButtonPressed() override
    {
        setVisible(false);
        if (s_receiver)
            object_method(s_receiver, gensym("panelclosing"));
    }
    kiv::controls::ColourSelectorWithSwatches *selector() const { return selector_; }

private:
    // A gesture that ends inside the panel ends at once, after the change
    // it made has been reported.
    struct MouseUpWatcher : juce::MouseListener {
        explicit MouseUpWatcher(ColorPanel &panel) : panel_(panel) {}
        void mouseUp(const juce::MouseEvent &) override
        {
            if (panel_.selector_)
                panel_.selector_->dispatchPendingMessages();
            if (s_receiver && !s_within_change)
                object_method(s_receiver, gensym("colormouseup"));
        }
        ColorPanel &panel_;
    };
    void forget_selector()
    {
        if (!selector_)
            return;
        selector_->removeChangeListener(this);
        selector_->removeMouseListener(&mouseUp_);
    }
    void make_selector(bool alpha)
    {
        using kiv::controls::JColourSelector;
        alpha_ = alpha;
        forget_selector();
        int options = JColourSelector::kShowPreview | JColourSelector::kShowSliders |
                      JColourSelector::kShowColourSpace | JColourSelector::kShowButtons;
        if (alpha)
            options |= JColourSelector::kEditAlpha;
        selector_ = new kiv::controls::ColourSelectorWithSwatches(options, kEdgeGap, kSpaceGap);
        selector_->setEmbedded(true);
        selector_->setCurrentColour(to_colour(s_color), true);
        selector_->addChangeListener(this);
        selector_->addMouseListener(&mouseUp_, true);
        setContentOwned(selector_, true);
    }
    void changeListenerCallback(juce::ChangeBroadcaster *) override
    {
        juce::Colour c = selector_->getCurrentColour();
        double rgba[4] = {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
        report_color(rgba);
    }
    static constexpr int kEdgeGap = 4;
    static constexpr int kSpaceGap = 7;
    kiv::controls::ColourSelectorWithSwatches *selector_ = nullptr;
    MouseUpWatcher mouseUp_{*this};
    bool alpha_ = false;
};

void close_panels(void *)
{
    delete s_fontpanel;
    s_fontpanel = nullptr;
    delete s_colorpanel;
    s_colorpanel = nullptr;
}

void ensure_quittask()
{
    static bool installed = false;
    if (!installed)
        installed = quittask_install(kiv::as_method(close_panels), nullptr) != nullptr;
}

} // namespace

namespace kiv::app {

std::string fontpanel_resolve(const std::string &name, const std::string &defaultname)
{
    std::string found = found_name(name);
    if (found.empty())
        found = found_name(defaultname);
    return found.empty() ? kiv::graphics::kiv_font_default_sans()->family : found;
}

void fontpanel_choose(const std::string &family, double size, const double *color)
{
    if (s_font.family.empty() && family.empty() && !(s_font.multiple & 1))
        return;  // nothing selected yet: changes are ignored
    if (!family.empty() && s_font.fixedonly && !jfont_isfixedwidth(family.c_str())) {
        if (s_fontpanel)
            juce::MessageManager::callAsync([] {
                if (s_fontpanel)
                    s_fontpanel->refresh();
            });
        publish_font(!(s_font.multiple & 1), false, false);
        return;
    }
    const bool name = !family.empty();
    const bool sized = size > 0;
    if (!family.empty()) {
        s_font.family = family;
        s_font.multiple &= ~1L;
    }
    if (sized) {
        s_font.size = size;
        s_font.multiple &= ~4L;
    }
    if (color) {
        s_font.hascolor = true;
        for (int i = 0; i < 4; i++)
            s_font.color[i] = color[i];
    }
    publish_font(name, sized, color != nullptr);
}

void fontpanel_chooseface(long face)
{
    s_font.face = face;
    s_font.multiple &= ~2L;
    if (object *k = kivobject())
        object_attr_setchar(k, gensym("fontpanelfontface"), char(face));
}

void fontpanel_setface(long face)
{
    s_font.face = face;
}

std::string fontpanel_selection()
{
    return s_font.family;
}

void colorpanel_getcolor(double out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = s_color[i];
}

void colorpanel_userpick(const double rgba[4])
{
    if (s_colorpanel)
        s_colorpanel->user_pick(rgba);
    else
        report_color(rgba);
}

kiv::controls::ColourSelectorWithSwatches *colorpanel_selector()
{
    return s_colorpanel ? s_colorpanel->selector() : nullptr;
}

void colorpanel_close()
{
    if (s_colorpanel && s_colorpanel->isVisible())
        s_colorpanel->closeButtonPressed();
}

bool colorpanel_isvisible()
{
    return s_colorpanel && s_colorpanel->isVisible();
}

} // namespace kiv::app

extern "C" {

void cocoa_utils_fontpanel_init(void)
{
    s_font.initialised = true;
}

void cocoa_utils_fontpanel_show(long flag)
{
    if (!s_font.initialised)
        cocoa_utils_fontpanel_init();
    if (!flag) {
        if (s_fontpanel)
            s_fontpanel->setVisible(false);
        return;
    }
    if (!kiv::app::have_display())
        return;
    if (!s_fontpanel)
        {
            s_fontpanel = new FontPanel;
            ensure_quittask();
        }
    s_fontpanel->refresh();
    s_fontpanel->setVisible(true);
    s_fontpanel->toFront(true);
}

long cocoa_utils_fontpanel_isvisible(void)
{
    return (s_fontpanel && s_fontpanel->isVisible()) ? 1 : 0;
}

void cocoa_utils_fontpanel_setselection(const char *name, _jrgba color, long fixedonly, long multiple,
                                        double size)
{
    if (!s_font.initialised)
        cocoa_utils_fontpanel_init();
    symbol *dflt = preferences_getdefaultfontname();
    s_font.family = kiv::app::fontpanel_resolve(name ? name : "", dflt ? dflt->name : "");
    s_font.size = size;
    s_font.color[0] = color.red;
    s_font.color[1] = color.green;
    s_font.color[2] = color.blue;
    s_font.color[3] = color.alpha;
    s_font.hascolor = true;
    s_font.fixedonly = fixedonly != 0;
    s_font.multiple = multiple;
    if (s_fontpanel)
        s_fontpanel->refresh();
}

void cocoa_utils_colorpanel_init(object *receiver)
{
    s_colorinit = true;
    s_receiver = receiver;
}

void cocoa_utils_colorpanel_show(_jrgba color, long alpha)
{
    if (!s_colorinit)
        return;
    double c[4] = {color.red, color.green, color.blue, color.alpha};
    s_within_change = true;
    for (int i = 0; i < 4; i++)
        s_color[i] = c[i];
    if (kiv::app::have_display()) {
        if (!s_colorpanel)
            {
            s_colorpanel = new ColorPanel;
            ensure_quittask();
        }
        s_colorpanel->set_alpha(alpha != 0);
        s_colorpanel->set_colour(c);
        s_colorpanel->setVisible(true);
        s_colorpanel->toFront(true);
    }
    s_within_change = false;
}

void cocoa_utils_colorpanel_setcolor(_jrgba color)
{
    if (!s_colorinit || s_within_change)
        return;
    double c[4] = {color.red, color.green, color.blue, color.alpha};
    s_within_change = true;
    for (int i = 0; i < 4; i++)
        s_color[i] = c[i];
    if (s_colorpanel)
        s_colorpanel->set_colour(c);
    s_justset = true;
    s_within_change = false;
}

} // extern "C"
