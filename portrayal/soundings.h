// Record identifiers of the soundings layer.
#pragma once

namespace portrayal {

// Object class code of soundings in the standard catalogue.
constexpr int kSoundingClass = 129;

// Identifier of sounding `index` of feature `featureRcid`:
// featureRcid * 10000 + index in wrapping 32-bit arithmetic. Unique while a
// feature has fewer than 10000 soundings.
int SoundingRcid(int featureRcid, int index);

}  // namespace portrayal
