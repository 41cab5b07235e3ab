// Where each chart is the one to draw: its coverage, and the COVERED flag of
// the layer rows.
//
//   CHART_COVERAGE (CHART_UID INTEGER PRIMARY KEY, USAGE_BAND INTEGER (DSID INTU),
//                   CHART_SCALE INTEGER (CSCL), Geometry MULTIPOLYGON SRID 4326,
//                   spatial index)
//
// A chart's coverage is the union of its M_COVR areas with CATCOV 1; a chart
// without one has no row and covers nothing. A layer row is COVERED (1) when
// the coverage of a chart of smaller CSCL (larger compilation scale)
// contains its whole geometry; charts of equal scale never cover each other.
//
// A row that straddles a finer chart's coverage edge (an area or line partly
// inside) stays 0 and keeps its whole geometry: clients draw the charts
// grouped by usage band, coarser bands first, so the finer chart's opaque
// skin-of-earth areas (depth areas, land) hide the coarser row inside the
// finer coverage. Cutting geometry instead would change the written rows
// and have to be redone whenever a chart comes or goes.
#pragma once

#include <sqlite3.h>  // gaiageo.h needs it first

#include <memory>
#include <vector>

#include <ogr_geometry.h>
#include <spatialite/gaiageo.h>

#include "geometry/gaia_geometry.h"

namespace db {

class DBH_Base;
class SpatialiteDatabase;

// One chart's coverage, ready for containment tests.
struct PreparedCoverage {
  int chartUid = -1;
  int scale = 0;
  OGREnvelope envelope;
  std::unique_ptr<OGRGeometry> geometry;
  OGRPreparedGeometryUniquePtr prepared;  // refers to `geometry`: declared after it

  // True when the coverage contains `geometry` whole. REQUIRES: prepared.
  bool Contains(const OGRGeometry& geometry) const;
};

// The bound chart's coverage and the finer charts' coverages that reach it:
// what the layer writers test each row against while they have its geometry.
struct ChartCoverage {
  int chartUid = -1;
  int usageBand = 0;
  int scale = 0;
  std::unique_ptr<OGRMultiPolygon> area;  // null when the chart has no coverage
  std::vector<PreparedCoverage> finer;     // smaller CSCL, meeting `area`

  // COVERED of a row with this geometry (0 for a null one).
  int Covered(gaiaGeomColl* geometry) const;
  // The same for a geometry encoded earlier: decoded only when its box lies
  // inside a finer coverage's box.
  int Covered(const geometry::GeometryBlob& blob) const;
  void SetFiner(std::vector<PreparedCoverage> coverages);

 private:
  std::vector<const PreparedCoverage*> finerList_;  // into `finer`
};

// The bound chart's coverage area: the one built ahead, else from its
// M_COVR features. REQUIRES: a bound chart.
std::unique_ptr<OGRMultiPolygon> BoundChartCoverageArea(const DBH_Base& handler);

// Creates CHART_COVERAGE with its geometry column and spatial index when
// missing; faults go to handler.report.
void EnsureCoverageTable(SpatialiteDatabase& handler);

// Before the bound chart's writers: computes its coverage from its M_COVR
// areas and loads the finer charts' coverages into handler.coverage, so
// that the writers set COVERED as they insert. REQUIRES: the chart is bound
// (chartUid >= 0) and inside its transaction.
void PrepareChartCoverage(SpatialiteDatabase& handler);

// The one call after chart `chartUid`'s rows were written, replaced or
// removed, inside its transaction: stores its coverage row (the bound
// chart's, from PrepareChartCoverage or computed now) or deletes it (a
// chart no longer bound: removed), then sets COVERED again for the rows of
// coarser charts inside the old and new coverage's bounding box, through
// the layers' spatial indexes. The chart's own rows are flagged here only
// when the writers ran without PrepareChartCoverage. Ends
// handler.coverage. Faults go to handler.report.
void RefreshChartCoverage(SpatialiteDatabase& handler, int chartUid);

}  // namespace db
