/*
 * Grows a search text key by key and has the data view navigate to it each time. The pause is
 * tested before the character, so a space after a long pause still clears the search, while
 * whitespace never prolongs a burst.
 */
#include "dataview/dataview_typeahead.h"

#include <juce_core/juce_core.h>

DataViewTypeAhead::DataViewTypeAhead(t_jdataview *dv, Clock clock)
    : dv_(dv), clock_(clock ? std::move(clock) : Clock([] {
          return juce::Time::getApproximateMillisecondCounter();
      }))
{
}

void DataViewTypeAhead::key(char32_t character)
{
    const uint32_t now = clock_();
    if (typed_ && now - last_ > kPauseMs) {
        text_.clear();
        char empty[1] = {'\0'};
        jdataview_keynavigate(dv_, empty);
        typed_ = false;
    }
    if (character == 0 || juce::CharacterFunctions::isWhitespace(juce::juce_wchar(character)))
        return;
    text_ += juce::String::charToString(juce::juce_wchar(character)).toStdString();
    last_ = now;
    typed_ = true;
    std::string search = text_;
    jdataview_keynavigate(dv_, search.data());
}
