// Placeholder until the chart model lands.
#include "s57/chart.h"

// The pure virtual destructor of Feature still needs a body, because each derived destructor calls
// it.
Feature::~Feature() = default;
PointFeature::~PointFeature() = default;
LineFeature::~LineFeature() = default;
AreaFeature::~AreaFeature() = default;
Chart::Chart() = default;
Chart::~Chart() = default;
void Chart::LoadCodeNameSystem(std::string) {}
// Returns -1 whatever path it is given, without opening it.
int Chart::S57Load(const std::string&) { return -1; }
void Chart::SetupFeatures() {}
void Chart::ApplyScaleFactors() {}
