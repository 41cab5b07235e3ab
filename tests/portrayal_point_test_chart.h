// A hand-built chart for the line, point icon and soundings tests: features
// described as "ACRONYM=value ACRONYM=value" (attribute codes are assigned
// on first use), nodes and edges added by RCID.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "s57/chart.h"

using s57::Chart;
using s57::ConnectedNodeVector;
using s57::EdgeVector;
using s57::Feature;
using s57::IsolatedNodeVector;
using s57::LineFeature;
using s57::PointFeature;
using s57::SoundingPoint;
using s57::SpatialPoint;
using s57::SpatialPointer;

namespace layer_test {

class TestChart {
 public:
  // Code of `acronym` in the chart's attribute catalogue, added when new.
  int AttributeCode(const std::string& acronym) {
    for (const auto& a : chart.attributeAcronyms) {
      if (a.second == acronym) return a.first;
    }
    const int code = 1000 + static_cast<int>(chart.attributeAcronyms.size());
    chart.attributeAcronyms[code] = acronym;
    return code;
  }

  // Appends the attributes of `text` ("CATLIT=1,8 COLOUR=3") to `feature`;
  // each value runs to the next blank.
  void SetAttributes(Feature& feature, const std::string& text) {
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
      const size_t eq = item.find('=');
      EXPECT_NE(eq, std::string::npos) << item;
      if (eq == std::string::npos) continue;
      feature.attributes.push_back({AttributeCode(item.substr(0, eq)), item.substr(eq + 1)});
    }
  }

  template <typename F>
  F Make(const std::string& text) {
    F feature;
    SetAttributes(feature, text);
    return feature;
  }

  // Adds class `objl` named `acronym` to the object-class catalogue.
  void Class(int objl, const std::string& acronym) { chart.objectClassAcronyms[objl] = acronym; }

  // A point feature of class `objl` pointing at node `node` (RCNM `rcnm`),
  // appended to pointFeaturesByClass; returns its stored copy.
  PointFeature& AddPoint(int objl, int rcid, const std::string& text, int node, int rcnm = 110,
                         int ruin = 1) {
    PointFeature f = Make<PointFeature>(text);
    f.RCNM = 100;
    f.PRIM = 1;
    f.OBJL = objl;
    f.RCID = rcid;
    f.RUIN = ruin;
    if (node >= 0) Point(f, rcnm, node);
    chart.pointFeaturesByClass[objl].push_back(f);
    return chart.pointFeaturesByClass[objl].back();
  }

  // A line feature of class `objl` over the edges `edges`, appended to
  // lineFeaturesByClass.
  LineFeature& AddLine(int objl, int rcid, const std::string& text, const std::vector<int>& edges,
                       int ruin = 1) {
    LineFeature f = Make<LineFeature>(text);
    f.RCNM = 100;
    f.PRIM = 2;
    f.OBJL = objl;
    f.RCID = rcid;
    f.RUIN = ruin;
    for (int e : edges) Point(f, 130, e);
    chart.lineFeaturesByClass[objl].push_back(f);
    return chart.lineFeaturesByClass[objl].back();
  }

  static void Point(Feature& f, int rcnm, int rcid) {
    SpatialPointer p;
    p.RCNM = rcnm;
    p.RCID = rcid;
    p.ORNT = 1;
    p.USAG = 1;
    p.MASK = 2;
    f.spatialPointers.push_back(p);
    f.spatialRcids.push_back(rcid);
  }

  void IsolatedNode(int rcid, double x, double y) {
    IsolatedNodeVector& n = chart.isolatedNodes[rcid];
    n.RCNM = 110;
    n.RCID = rcid;
    n.position.x = x;
    n.position.y = y;
  }

  // An isolated node read from SG3D: no 2-D position, these soundings.
  void SoundingNode(int rcid, const std::vector<SoundingPoint>& soundings) {
    IsolatedNodeVector& n = chart.isolatedNodes[rcid];
    n.RCNM = 110;
    n.RCID = rcid;
    n.is2D = false;
    n.soundings = soundings;
  }

  void ConnectedNode(int rcid, double x, double y) {
    ConnectedNodeVector& n = chart.connectedNodes[rcid];
    n.RCNM = 120;
    n.RCID = rcid;
    n.position.x = x;
    n.position.y = y;
  }

  // A completed edge with these points (x, y pairs).
  void Edge(int rcid, const std::vector<std::pair<double, double>>& points) {
    EdgeVector& e = chart.edges[rcid];
    e.RCNM = 130;
    e.RCID = rcid;
    e.complete = true;
    e.points.clear();
    for (const auto& p : points) {
      SpatialPoint sp;
      sp.x = p.first;
      sp.y = p.second;
      e.points.push_back(sp);
    }
  }

  Chart chart;
};

}  // namespace layer_test
