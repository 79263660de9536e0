// The common-symbols table: its slot order is what externals index.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/commonsyms.h"
#include "kernel/symbol.h"

namespace {

// Reads slot k of the table as externals do: as an array of 64-bit words.
int64_t word_at(const common_symbols_table *table, long slot)
{
    // Copying the bytes avoids reading the table through a pointer of another type, which the
    // compiler may assume never happens.
    int64_t w;
    std::memcpy(&w, reinterpret_cast<const char *>(table) + slot * sizeof(int64_t), sizeof w);
    return w;
}

// Like word_at, but takes the slot as a symbol pointer. This counts on pointers being as wide as a
// slot, 64 bits.
symbol *slot_symbol(const common_symbols_table *table, long slot)
{
    symbol *s;
    std::memcpy(&s, reinterpret_cast<const char *>(table) + slot * sizeof(int64_t), sizeof s);
    return s;
}

TEST(CommonSymbols, MadeAtStartupAndStable)
{
    ASSERT_NE(_common_symbols, nullptr);
    EXPECT_EQ(common_symbols_gettable(), _common_symbols);
    common_symbols_init();
    EXPECT_EQ(common_symbols_gettable(), _common_symbols) << "a second init changes nothing";
    // Slot 0 holds the version number and not a symbol, so it must never be read with slot_symbol.
    EXPECT_EQ(word_at(_common_symbols, 0), 500);
    EXPECT_EQ(_common_symbols->version, 500);
}

TEST(CommonSymbols, EverySlotIsTheSymbolOfItsText)
{
    const common_symbols_table *t = common_symbols_gettable();
    // Starts at 1 to leave out the version in slot 0.
    for (long slot = 1; slot < COMMON_SYMBOLS_SLOTS; slot++) {
        const char *text = common_symbols_text(slot);
        ASSERT_NE(text, nullptr) << slot;
        symbol *s = slot_symbol(t, slot);
        ASSERT_NE(s, nullptr) << slot;
        EXPECT_STREQ(s->name, text) << slot;
        // The same pointer, not just the same text: the table has to hold the very symbols that
        // gensym gives out.
        EXPECT_EQ(gensym(text), s) << slot << " \"" << text << '"';
    }
    // Slot 0 and the first index on either side of the table have no text and answer null.
    EXPECT_EQ(common_symbols_text(0), nullptr);
    EXPECT_EQ(common_symbols_text(COMMON_SYMBOLS_SLOTS), nullptr);
    EXPECT_EQ(common_symbols_text(-1), nullptr);
}

TEST(CommonSymbols, PinnedSlots)
{
    const common_symbols_table *t = common_symbols_gettable();
    // Fixed numbers rather than field names, so a slot added or removed in the middle shows up as
    // a mismatch in the later ones.
    const struct {
        long slot;
        const char *text;
    } cases[] = {
        {1, "_preset"}, {41, "anything"}, {85, "bang"},    {125, "<default>"}, {126, "<none>"},
        {161, ","},     {162, "-"},       {163, ";"},      {164, " "},         {569, "lines"},
        {725, "JSON"},  {921, ""},        {1043, "#B"},    {1047, "#X"},       {1298, "symbol"},
        {1453, "zzz"},  {1454, "Sans Serif"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(slot_symbol(t, c.slot)->name, c.text) << c.slot;

    // Texts listed twice share one symbol.
    EXPECT_EQ(slot_symbol(t, 269), slot_symbol(t, 270));
    // Slot 569 is pinned above as "lines", and slot 781 is the field s_lines_2.
    EXPECT_EQ(slot_symbol(t, 569), slot_symbol(t, 781));
    EXPECT_EQ(slot_symbol(t, 644), slot_symbol(t, 646));

    EXPECT_EQ(gensym(""), slot_symbol(t, 921));
    EXPECT_EQ(ps_, slot_symbol(t, 921));
    EXPECT_EQ(gensym("anything"), slot_symbol(t, 41));
    EXPECT_EQ(ps_anything, slot_symbol(t, 41));
}

TEST(CommonSymbols, NamedFieldsAreTheirSlots)
{
    const common_symbols_table *t = common_symbols_gettable();
    // Ties the struct's fields to the numbered slots. A field put in the wrong place moves the
    // fields behind it, and the ones listed near the end, such as s_Sans_Serif at 1454, then no
    // longer match.
    const struct {
        symbol *field;
        long slot;
    } cases[] = {
        {t->s_underscore_preset, 1}, {t->s_anything, 41},   {t->s_angled_default, 125},
        {t->s_comma, 161},           {t->s_space, 164},     {t->s_delete, 269},
        {t->s_delete_2, 270},        {t->s_lines_2, 781},   {t->s_empty, 921},
        {t->s_pound_P, 1046},        {t->s_utf_8, 1404},    {t->s_Sans_Serif, 1454},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.field, slot_symbol(t, c.slot)) << c.slot;
}

} // namespace
