// The completion popup's list answers: sections, rows, colours, headers.
#include "view/autocompletion.h"
#include "view/autocompletion_internal.h"

#include "graphics/jgraphics_juce.h"
#include "kernel/method_cast.h"
#include "kernel/smallutils.h"
#include "kernel/symbol.h"

namespace kiv::view {

using completion::Shared;
using completion::shared;
using completion::utf8;

namespace {

// Sections are identified by their name's symbol. gensym returns the same pointer for the same
// name, which is why the section handles can be compared with == throughout.
symbol *S(const char *s)
{
    return gensym(s);
}

} // namespace

// While names are being completed, a message box has only the text completion section. In the
// other modes there are two sections, arguments and attributes, whatever the box.
int AutoCompletionComponent::getNumSections()
{
    return tokenMode_ == 0 && isMessageBox() ? 1 : 2;
}

void *AutoCompletionComponent::getSectionAtIndex(int index)
{
    // Index 1 gets an answer even for a message box in name mode; the count from getNumSections is
    // what leaves that section out.
    if (index < 0 || index > 1)
        return nullptr;
    if (tokenMode_ == 0)
        return index == 0 ? S("text_completion") : S("descriptions_tags");
    return index == 0 ? S("arguments") : S("attributes");
}

// The states live in the shared record, not in this component, so a section the user closed stays
// closed in the next popup. An unknown section counts as closed.
bool AutoCompletionComponent::isSectionOpen(void *section)
{
    Shared &s = shared();
    if (section == S("text_completion"))
        return s.textCompletionOpen;
    if (section == S("descriptions_tags"))
        return s.descriptionsTagsOpen;
    if (section == S("arguments"))
        return s.argumentsOpen;
    if (section == S("attributes"))
        return s.attributesOpen;
    return false;
}

// Writes the same four flags that isSectionOpen reads, so a new section needs a branch in both. An
// unknown section is ignored.
void AutoCompletionComponent::sectionSetOpen(void *section, bool open)
{
    Shared &s = shared();
    if (section == S("text_completion"))
        s.textCompletionOpen = open;
    else if (section == S("descriptions_tags"))
        s.descriptionsTagsOpen = open;
    else if (section == S("arguments"))
        s.argumentsOpen = open;
    else if (section == S("attributes"))
        s.attributesOpen = open;
}

bool AutoCompletionComponent::getSectionHeaderShowItemCount(void *section)
{
    // These two sections already carry a count in the text built by getSectionHeaderName.
    return section != S("arguments") && section != S("attributes");
}

int AutoCompletionComponent::getSectionDefaultShowingItemCount(void *section)
{
    return section == S("arguments") || section == S("attributes") ? 0 : 5;
}

int AutoCompletionComponent::getNumRowsForSection(void *section)
{
    if (section == S("text_completion"))
        return static_cast<int>(textCompletion_.names.size());
    if (section == S("descriptions_tags"))
        return static_cast<int>(descriptions_.names.size());
    if (section == S("arguments"))
        return static_cast<int>(arguments_.size());
    // Only the attributes that match are rows, so a row here is not an index into attributes_.
    // getSectionItem finds the entry through matchingAttribute, while the other sections index
    // their vectors directly.
    if (section == S("attributes"))
        return matchingAttributes_;
    return 0;
}

juce::String AutoCompletionComponent::getSectionHeaderName(void *section)
{
    if (tokenMode_ == 0) {
        if (section == S("text_completion"))
            return TRANS("Text Completion");
        if (section == S("descriptions_tags"))
            return TRANS("Descriptions and Tags");
        if (section == S("name_matches"))
            return TRANS("Name Matches");
        return {};
    }
    // With class information for "delay" and one argument, the header reads "delay Arguments (1)".
    const juce::String prefix = hasInfo_ ? infoName_ + " " : juce::String();
    long n = 0;
    juce::String name;
    if (section == S("arguments")) {
        name = TRANS("Arguments");
        n = static_cast<long>(arguments_.size());
    } else if (section == S("attributes")) {
        name = TRANS("Attributes");
        // Counts every attribute of the class, not just the matching rows: 12 attributes with 3
        // matches show "(12)" above 3 rows.
        n = static_cast<long>(attributes_.size());
    } else {
        return {};
    }
    // A count of zero leaves the parentheses out.
    return prefix + name + (n ? " (" + juce::String(n) + ")" : juce::String());
}

void AutoCompletionComponent::getSectionItem(void *section, int row, juce::Image &image,
                                             juce::Image *, juce::String &first,
                                             juce::String &second)
{
    // Cleared before anything else, so that each early return below leaves a blank row instead of
    // what the caller's variables held.
    first.clear();
    second.clear();
    image = {};
    if (section == S("text_completion") || section == S("descriptions_tags")) {
        const Query &q = section == S("text_completion") ? textCompletion_ : descriptions_;
        if (row < 0 || row >= static_cast<int>(q.names.size()))
            return;
        symbol *name = q.names[static_cast<size_t>(row)];
        first = utf8(name->name);
        const char *digest = nullptr;
        void *icon = nullptr;
        // Without a completion object, or when it lacks this method, the row still shows its name,
        // with no digest or icon.
        method m = completion_ ? my_object_getmethod(completion_, S("getnametextandicon")) : nullptr;
        // roles is read at the same row as names, but only names is checked for range: the two
        // vectors must keep the same length and order.
        if (auto fn = m ? fn_cast<long (*)(object *, symbol *, symbol *, const char **, void **)>(m)
                        : nullptr)
            fn(completion_, name, q.roles[static_cast<size_t>(row)], &digest, &icon);
        if (digest && *digest)
            second = "- " + utf8(digest);
        if (icon)
            image = jgraphics_image_from_surface(static_cast<t_jsurface *>(icon));
    } else if (section == S("arguments")) {
        if (row < 0 || row >= static_cast<int>(arguments_.size()))
            return;
        const Argument &a = arguments_[static_cast<size_t>(row)];
        first = a.name ? utf8(a.name->name) : juce::String();
        // An optional int shows "(int)" and a required one "(int, required)". An argument without
        // a type shows neither, so its being required is not visible.
        if (a.type.isNotEmpty())
            second = a.optional ? "(" + a.type + ")"
                                : "(" + a.type + ", " + TRANS("required") + ")";
    } else if (section == S("attributes")) {
        // Returns the entry for this row among the matches; null leaves the row blank.
        const Attribute *a = matchingAttribute(row);
        if (!a)
            return;
        first = "@" + utf8(a->name->name);
        if (a->type.isNotEmpty()) {
            const juce::String type =
                a->size < 2 ? a->type : juce::String(a->size) + " " + a->type + "s";
            // The text "TEXT_HERE" counts as no digest. Size 4, type "float" and digest "Fill
            // color" give "(4 floats) - Fill color", and a size below 2 shows the bare type. The
            // digest appears only when there is a type.
            const juce::String digest = a->digest.isNotEmpty() && a->digest != "TEXT_HERE"
                                            ? " - " + a->digest
                                            : juce::String();
            second = "(" + type + ")" + digest;
        }
    }
}

juce::Colour AutoCompletionComponent::getSectionItemTextColour(void *, int, bool)
{
    // The same colour whether or not the row is selected; selection shows in the row's background
    // alone.
    return completion::colour("toolbar_enabled_off");
}

juce::Colour AutoCompletionComponent::getSectionItemBackgroundColour(void *, int row,
                                                                     bool selected)
{
    if (selected)
        return completion::colour("inspector_selectedrow");
    // Odd rows take the colour paintBackground uses for the empty area, and even rows form the
    // stripes.
    return completion::colour(row % 2 ? "inspector_background" : "refbar_stripe2");
}

void AutoCompletionComponent::paintBackground(juce::Graphics &g, int x, int y, int w, int h)
{
    g.setColour(completion::colour("inspector_background"));
    g.fillRect(x, y, w, h);
}

bool AutoCompletionComponent::paintSectionHeader(void *section, juce::Graphics &g, int w, int h,
                                                 bool selected)
{
    // The gradient spans the header's full height and is painted first, because the top line, the
    // triangle and the name go over it.
    g.setGradientFill(juce::ColourGradient::vertical(
        completion::colour("refbar_stripe2").brighter(0.075f), 0.0f,
        completion::colour("inspector_background").darker(0.075f), static_cast<float>(h)));
    g.fillRect(0, 0, w, h);
    g.setColour(completion::colour("refbar_headerline"));
    g.fillRect(0, 0, w, 1);
    g.setColour(juce::Colours::white);
    drawDisclosureTriangle(section, g, w, h, isSectionOpen(section), selected, false);
    // Set again because the triangle is drawn with the same graphics context and may leave another
    // colour in it.
    g.setColour(juce::Colours::white);
    g.setFont(getSectionHeaderFont(section));
    // The first 23 pixels are left to the triangle, and the width is reduced by as much so the
    // text ends at the right edge. A name that is too long is cut with an ellipsis.
    g.drawText(getSectionHeaderName(section), 23, 0, w - 23, h,
               juce::Justification::centredLeft, true);
    return true;
}

} // namespace kiv::view
