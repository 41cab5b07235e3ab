// ISO/IEC 8211 reader: the data descriptive record (DDR) with its field and
// subfield definitions, format controls, and the data records of a file.
//
// Problems are reported through CPLError (failure 3 / warning 2, numbers
// 1, 2, 3, 4 and 1301) and debug notes through CPLDebug("ISO8211", ...).
// Nothing here throws on bad input.
#pragma once

#include "iso8211/iso8211_ddr.h"
#include "iso8211/iso8211_record.h"
#include "iso8211/iso8211_subfield.h"
