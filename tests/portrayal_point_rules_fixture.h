// A chart model built by hand for the point rule tests: the standard codes
// of the classes and attributes the buoy, beacon, daymark and topmark rules
// read, and point features described as "ACRONYM=value ACRONYM=value".
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "s57/chart.h"

using s57::AttributeEntry;
using s57::Chart;
using s57::Feature;
using s57::PointFeature;

namespace point_rules_test {

class RuleChart {
 public:
  RuleChart() {
    static const std::pair<int, const char*> kAttributes[] = {
        {2, "BCNSHP"},  {4, "BOYSHP"},  {13, "CATCAM"}, {36, "CATLAM"},  {66, "CATSPM"},
        {75, "COLOUR"}, {76, "COLPAT"}, {83, "CONVIS"}, {102, "INFORM"}, {171, "TOPSHP"}};
    static const std::pair<int, const char*> kClasses[] = {
        {5, "BCNCAR"},  {6, "BCNISD"},  {7, "BCNLAT"},  {8, "BCNSAW"},  {9, "BCNSPP"},
        {14, "BOYCAR"}, {15, "BOYINB"}, {16, "BOYISD"}, {17, "BOYLAT"}, {18, "BOYSAW"},
        {19, "BOYSPP"}, {39, "DAYMAR"}, {75, "LIGHTS"}, {76, "LITFLT"}, {77, "LITVES"},
        {144, "TOPMAR"}};
    for (const auto& a : kAttributes) chart.attributeAcronyms[a.first] = a.second;
    for (const auto& c : kClasses) chart.objectClassAcronyms[c.first] = c.second;
  }

  // A feature (not added to the chart) with the attributes of `text`, e.g.
  // "BOYSHP=2 COLOUR=3,1"; each value runs to the next blank.
  PointFeature Feature(const std::string& text) const {
    PointFeature feature;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
      const size_t eq = item.find('=');
      EXPECT_NE(eq, std::string::npos) << item;
      if (eq != std::string::npos) Set(feature, item.substr(0, eq), item.substr(eq + 1));
    }
    return feature;
  }

  // Sets one attribute, for values with blanks.
  void Set(PointFeature& feature, const std::string& acronym, const std::string& value) const {
    AttributeEntry entry;
    entry.code = Code(acronym);
    entry.value = value;
    feature.attributes.push_back(entry);
  }

  // Adds a feature of class `objl` at (x, y) to pointFeaturesByClass and
  // returns a copy of it.
  PointFeature Add(int objl, const std::string& text, double x, double y, int ruin = 1) {
    PointFeature feature = Feature(text);
    feature.OBJL = objl;
    feature.RCID = ++lastRcid_;
    feature.RUIN = ruin;
    feature.x = x;
    feature.y = y;
    chart.pointFeaturesByClass[objl].push_back(feature);
    return feature;
  }

  Chart chart;

 private:
  int Code(const std::string& acronym) const {
    for (const auto& a : chart.attributeAcronyms) {
      if (a.second == acronym) return a.first;
    }
    ADD_FAILURE() << "no code for " << acronym;
    return 0;
  }

  int lastRcid_ = 0;
};

}  // namespace point_rules_test
