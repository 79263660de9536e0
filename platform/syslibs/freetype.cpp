// libfreetype: the font resolver's metrics and the toolkit's glyphs.
#include "platform/syslibs/syslib.h"

#include <ft2build.h>
#include FT_FREETYPE_H

// Gives the FreeType calls listed here C definitions that open libfreetype on first use and then
// hand over to it. Whichever entry is called first does the opening, so the stubs add no order of
// their own to the one FreeType asks for.
#define KIV_FREETYPE(X)                                                                            \
    X(FT_Done_Face, 1)                                                                             \
    X(FT_Done_FreeType, 1)                                                                         \
    X(FT_Get_Char_Index, 2)                                                                        \
    X(FT_Get_First_Char, 2)                                                                        \
    X(FT_Get_Kerning, 5)                                                                           \
    X(FT_Get_Next_Char, 3)                                                                         \
    X(FT_Init_FreeType, 1)                                                                         \
    X(FT_Load_Glyph, 3)                                                                            \
    X(FT_New_Face, 4)                                                                              \
    X(FT_New_Memory_Face, 5)                                                                       \
    X(FT_Select_Charmap, 2)                                                                        \
    X(FT_Set_Charmap, 2)

// FT_New_Face, 4 becomes a function with parameters a0 to a3, their types and the FT_Error result
// taken from the header. An error code returned through it is FreeType's own, since a failed load
// ends the process instead.
KIV_SYSLIB_LIBRARY(kiv_syslib_freetype, "libfreetype.so.6", "libfreetype6", KIV_FREETYPE)
