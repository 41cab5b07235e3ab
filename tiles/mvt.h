// Mapbox Vector Tile 2.1 messages, written with protozero:
//
//   Tile    { repeated Layer layers = 3; }
//   Layer   { required uint32 version = 15; required string name = 1;
//             repeated Feature features = 2; repeated string keys = 3;
//             repeated Value values = 4; optional uint32 extent = 5; }
//   Feature { optional uint64 id = 1; repeated uint32 tags = 2 [packed];
//             optional GeomType type = 3; repeated uint32 geometry = 4 [packed]; }
//   Value   { string = 1; float = 2; double = 3; int64 = 4; uint64 = 5;
//             sint64 = 6; bool = 7 }  (one of them)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tiles/tile_geometry.h"

namespace tiles {

struct Value {
  enum Type : uint8_t { Null, Int, Real, Text } type = Null;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

class MvtLayer {
 public:
  MvtLayer(std::string name, int extent) : name_(std::move(name)), extent_(extent) {}

  // Adds a feature; attributes are (key, value) pairs, NULL values left out.
  // REQUIRES: `geometry` not empty.
  void AddFeature(uint64_t id, Kind kind, const std::vector<uint32_t>& geometry,
                  const std::vector<std::pair<const std::string*, const Value*>>& attributes);
  // Adds a feature whose tags (key, value, ...) index this layer's tables.
  void AddTagged(uint64_t id, Kind kind, const std::vector<uint32_t>& geometry,
                 const std::vector<uint32_t>& tags);
  // A key's or a value's index in the layer's tables, added when new.
  uint32_t KeyIndex(const std::string& key);
  uint32_t ValueIndex(const Value& value);
  bool Empty() const { return features_.empty(); }
  // Appends the layer as field 3 of a Tile message to `tile`.
  void WriteTo(std::string* tile) const;

 private:
  std::string name_;
  int extent_;
  std::vector<std::string> features_;
  std::vector<std::string> keys_;
  std::map<std::string, uint32_t> keyIndex_;
  std::vector<std::string> values_;             // encoded Value messages
  std::map<std::string, uint32_t> valueIndex_;  // by encoded message
};

// A layer read back from a tile: its features as AddFeature was given them
// (tags index the layer's keys and values).
struct MvtFeature {
  uint64_t id = 0;
  Kind kind = Kind::Point;
  std::vector<uint32_t> geometry;
  std::vector<std::pair<uint32_t, uint32_t>> tags;
};
struct MvtLayerData {
  std::string name;
  std::vector<std::string> keys;
  std::vector<Value> values;
  std::vector<MvtFeature> features;
};

// The layers of an MVT tile, values of the types this writer uses read
// back as it wrote them. Throws std::runtime_error for a malformed tile
// or a tag out of its layer's tables.
std::vector<MvtLayerData> ReadTile(const std::string& tile);

}  // namespace tiles
