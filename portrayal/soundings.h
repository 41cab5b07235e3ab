// The soundings layer POINT_SOUNDG_<level> and its record identifiers.
#pragma once

#include "db/dbhandler.h"

namespace portrayal {

// One 3-D point row per sounding of every live SOUNDG feature.
void WritePointSOUNDG(db::DBH_Base& handler);

// Object class code of soundings in the standard catalogue.
constexpr int kSoundingClass = 129;
// The soundings' layer table, before its level.
constexpr char kSoundingPrefix[] = "POINT_SOUNDG_";

// Identifier of sounding `index` of feature `featureRcid`:
// featureRcid * 10000 + index in wrapping 32-bit arithmetic. Unique while a
// feature has fewer than 10000 soundings.
int SoundingRcid(int featureRcid, int index);

}  // namespace portrayal
