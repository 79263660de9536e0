/* The data layer's public interface, one header per module. */
#ifndef KIV_DATA_DATA_H
#define KIV_DATA_DATA_H

#include "kernel/kivtypes.h"
#include "data/linklist.h"
#include "data/hashtab.h"
#include "data/charset.h"
#include "data/tokenizer.h"
#include "data/atomarray.h"
#include "data/kivstring.h"
#include "data/blob.h"
#include "data/string_value.h"
#include "data/binbuf.h"
#include "data/atombuf.h"
#include "data/dictionary.h"
#include "data/jsonreader.h"
#include "data/jsonwriter.h"
#include "data/compression.h"
#include "data/crypto.h"
#include "data/globalsymbol.h"
#include "data/dateformat.h"
#include "data/backgroundtask.h"
#include "data/userhistory.h"
#include "data/localize.h"
#include "data/fontinfo.h"
#include "data/classdict.h"
#include "data/xmltree.h"

#endif
