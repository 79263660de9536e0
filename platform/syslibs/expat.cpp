// libexpat: the XML reader of the data layer and of the mark-up.
#include "platform/syslibs/syslib.h"

#include <expat.h>

// Names the libexpat functions that go through the syslib layer and hands the list to the macro
// that sets up the library's Library object. Each entry pairs a function with the number of
// parameters expat.h gives it: XML_Parse takes the parser, the buffer, its length and the final
// flag, so 4. The number has to change with the signature. None is marked own, since none is
// variadic or needs a hand-written body here, unlike curl_easy_setopt in curl.cpp.
#define KIV_EXPAT(X)                                                                               \
    X(XML_ErrorString, 1)                                                                          \
    X(XML_GetCurrentByteIndex, 1)                                                                  \
    X(XML_GetCurrentLineNumber, 1)                                                                 \
    X(XML_GetErrorCode, 1)                                                                         \
    X(XML_Parse, 4)                                                                                \
    X(XML_ParserCreate, 1)                                                                         \
    X(XML_ParserFree, 1)                                                                           \
    X(XML_SetCdataSectionHandler, 3)                                                               \
    X(XML_SetCharacterDataHandler, 2)                                                              \
    X(XML_SetCommentHandler, 2)                                                                    \
    X(XML_SetDefaultHandler, 2)                                                                    \
    X(XML_SetDefaultHandlerExpand, 2)                                                              \
    X(XML_SetDoctypeDeclHandler, 3)                                                                \
    X(XML_SetElementHandler, 3)                                                                    \
    X(XML_SetEntityDeclHandler, 2)                                                                 \
    X(XML_SetExternalEntityRefHandler, 2)                                                          \
    X(XML_SetParamEntityParsing, 2)                                                                \
    X(XML_SetProcessingInstructionHandler, 2)                                                      \
    X(XML_SetUserData, 2)                                                                          \
    X(XML_SetXmlDeclHandler, 2)                                                                    \
    X(XML_StopParser, 2)

KIV_SYSLIB_LIBRARY(kiv_syslib_expat, "libexpat.so.1", "libexpat1", KIV_EXPAT)
