// The light tables: LIGHT_SECTOR_<level>, one row per sector of a sectored
// light (its bearings, arc colour and dash, legs), and
// LIGHT_CHARACTER_<level>, one row per light with its characteristic. Both
// hold what a client needs to draw them with no rules of its own.
#pragma once

#include "db/dbhandler.h"

namespace portrayal {

void WriteLightSectors(db::DBH_Base& handler);
void WriteLightCharacters(db::DBH_Base& handler);

}  // namespace portrayal
