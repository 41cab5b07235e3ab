// Icon categories of the point icon layer. Each rule family returns the
// category of `acronym`'s block, or nullopt when the family has no block for
// that class, so that PointCategory can try the families in turn.
#pragma once

#include <optional>
#include <string>

#include "db/dbhandler.h"

// Buoys and beacons: BOYCAR, BOYINB, BOYISD, BOYLAT, BOYSAW, BOYSPP, BCN*.
std::optional<int> BuoyBeaconCategory(const Chart& chart, const PointFeature& feature,
                                      const std::string& acronym);

// DAYMAR and TOPMAR; TOPMAR may build the handler's aid lists once per chart.
std::optional<int> DaymarkTopmarkCategory(DBHandler_Spatialite& handler, const PointFeature& feature,
                                          const std::string& acronym);

// LIGHTS, hazards (OBSTRN, UWTROC, WRECKS) and the other point classes. May
// throw std::invalid_argument / std::out_of_range on a bad sector limit.
std::optional<int> LightHazardOtherCategory(const Chart& chart, const PointFeature& feature,
                                            const std::string& acronym);

// The icon number of a point feature: the first family with a block for the
// class decides; -1 when none has one.
int PointCategory(DBHandler_Spatialite& handler, const PointFeature& feature,
                  const std::string& acronym);
