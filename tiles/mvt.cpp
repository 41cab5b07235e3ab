/*
 * Writes Mapbox Vector Tile layers with protozero and reads whole tiles back. MvtLayer stores each
 * feature as an already encoded Feature message, with key and value tables deduplicated through
 * maps, so features can be added in any order before WriteTo emits the whole Layer. ReadTile
 * parses every Layer into plain structs and checks that each feature's tag indexes fall inside its
 * layer's tables. It also turns protozero errors into std::runtime_error.
 */
#include "tiles/mvt.h"

#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include <stdexcept>

namespace tiles {

namespace {
// Field numbers repeat across messages (kLayerName, kFeatureId and kValueString are all 1), so
// each one means something only within the message being read or written.
enum : protozero::pbf_tag_type {
  kTileLayers = 3,
  kLayerName = 1,
  kLayerFeatures = 2,
  kLayerKeys = 3,
  kLayerValues = 4,
  kLayerExtent = 5,
  kLayerVersion = 15,
  kFeatureId = 1,
  kFeatureTags = 2,
  kFeatureType = 3,
  kFeatureGeometry = 4,
  kValueString = 1,
  kValueFloat = 2,
  kValueDouble = 3,
  kValueInt = 4,
  kValueUint = 5,
  kValueSint = 6,
  kValueBool = 7,
};
}  // namespace

uint32_t MvtLayer::KeyIndex(const std::string& key) {
  auto found = keyIndex_.find(key);
  if (found != keyIndex_.end()) return found->second;
  const auto index = static_cast<uint32_t>(keys_.size());
  keys_.push_back(key);
  keyIndex_.emplace(key, index);
  return index;
}

uint32_t MvtLayer::ValueIndex(const Value& value) {
  // The value is encoded first and the encoded bytes serve as its map key, so equal values of the
  // same type share one index, while Int 1 and Real 1.0 get two.
  std::string encoded;
  {
    protozero::pbf_writer writer(encoded);
    if (value.type == Value::Int)
      writer.add_sint64(kValueSint, value.i);
    else if (value.type == Value::Real)
      writer.add_double(kValueDouble, value.d);
    else
      writer.add_string(kValueString, value.s);
  }
  auto found = valueIndex_.find(encoded);
  if (found != valueIndex_.end()) return found->second;
  const auto index = static_cast<uint32_t>(values_.size());
  valueIndex_.emplace(encoded, index);
  values_.push_back(std::move(encoded));
  return index;
}

void MvtLayer::AddFeature(
    uint64_t id, Kind kind, const std::vector<uint32_t>& geometry,
    const std::vector<std::pair<const std::string*, const Value*>>& attributes) {
  std::vector<uint32_t> tags;
  tags.reserve(attributes.size() * 2);
  for (const auto& [key, value] : attributes) {
    if (value->type == Value::Null) continue;
    // Tags alternate key index and value index, two entries for each non-null attribute.
    tags.push_back(KeyIndex(*key));
    tags.push_back(ValueIndex(*value));
  }
  AddTagged(id, kind, geometry, tags);
}

void MvtLayer::AddTagged(uint64_t id, Kind kind, const std::vector<uint32_t>& geometry,
                         const std::vector<uint32_t>& tags) {
  std::string feature;
  protozero::pbf_writer writer(feature);
  // The feature's Kind is written as its underlying integer for the GeomType field.
  writer.add_uint64(kFeatureId, id);
  writer.add_packed_uint32(kFeatureTags, tags.begin(), tags.end());
  writer.add_enum(kFeatureType, static_cast<int32_t>(kind));
  writer.add_packed_uint32(kFeatureGeometry, geometry.begin(), geometry.end());
  features_.push_back(std::move(feature));
}

void MvtLayer::WriteTo(std::string* tile) const {
  protozero::pbf_writer tileWriter(*tile);
  // The nested layer writer writes its length into `tile` when it is destroyed at the end of this
  // function.
  protozero::pbf_writer layer(tileWriter, kTileLayers);
  layer.add_uint32(kLayerVersion, 2);
  layer.add_string(kLayerName, name_);
  for (const std::string& feature : features_) layer.add_message(kLayerFeatures, feature);
  for (const std::string& key : keys_) layer.add_string(kLayerKeys, key);
  // Values are already encoded Value messages, so they are embedded as they are.
  for (const std::string& value : values_) layer.add_message(kLayerValues, value);
  layer.add_uint32(kLayerExtent, static_cast<uint32_t>(extent_));
}

namespace {

// When a Value holds several fields, the last one read wins; a Value with no known field stays
// Null. Floats widen to double, and bools become Int 0 or 1.
Value ReadValue(protozero::pbf_reader message) {
  Value v;
  while (message.next()) {
    switch (message.tag()) {
      case kValueString:
        v.type = Value::Text;
        v.s = message.get_string();
        break;
      case kValueFloat:
        v.type = Value::Real;
        v.d = message.get_float();
        break;
      case kValueDouble:
        v.type = Value::Real;
        v.d = message.get_double();
        break;
      case kValueInt:
        v.type = Value::Int;
        v.i = message.get_int64();
        break;
      case kValueUint:
        v.type = Value::Int;
        v.i = static_cast<int64_t>(message.get_uint64());
        break;
      case kValueSint:
        v.type = Value::Int;
        v.i = message.get_sint64();
        break;
      case kValueBool:
        v.type = Value::Int;
        v.i = message.get_bool() ? 1 : 0;
        break;
      default:
        message.skip();
    }
  }
  return v;
}

MvtFeature ReadFeature(protozero::pbf_reader message) {
  MvtFeature f;
  std::vector<uint32_t> tags;
  while (message.next()) {
    switch (message.tag()) {
      case kFeatureId:
        f.id = message.get_uint64();
        break;
      case kFeatureTags: {
        const auto range = message.get_packed_uint32();
        // assign replaces any earlier tags field, so only the last one counts.
        tags.assign(range.begin(), range.end());
        break;
      }
      case kFeatureType:
        f.kind = static_cast<Kind>(message.get_enum());
        break;
      case kFeatureGeometry: {
        const auto range = message.get_packed_uint32();
        f.geometry.assign(range.begin(), range.end());
        break;
      }
      default:
        message.skip();
    }
  }
  // An odd count means one key has no value; an even count becomes (key, value) pairs.
  if (tags.size() % 2) throw std::runtime_error("a feature's tags are not in pairs");
  for (size_t i = 0; i < tags.size(); i += 2) f.tags.emplace_back(tags[i], tags[i + 1]);
  return f;
}

}  // namespace

std::vector<MvtLayerData> ReadTile(const std::string& tile) {
  std::vector<MvtLayerData> out;
  try {
    protozero::pbf_reader reader(tile);
    // next(kTileLayers) skips any other top-level fields; a layer's version and extent are skipped
    // as well.
    while (reader.next(kTileLayers)) {
      protozero::pbf_reader message = reader.get_message();
      MvtLayerData layer;
      while (message.next()) {
        switch (message.tag()) {
          case kLayerName:
            layer.name = message.get_string();
            break;
          case kLayerFeatures:
            layer.features.push_back(ReadFeature(message.get_message()));
            break;
          case kLayerKeys:
            layer.keys.push_back(message.get_string());
            break;
          case kLayerValues:
            layer.values.push_back(ReadValue(message.get_message()));
            break;
          default:
            message.skip();
        }
      }
      // The check waits for the whole layer, because features may come before the keys and values
      // in the message.
      for (const MvtFeature& f : layer.features)
        for (const auto& tag : f.tags)
          if (tag.first >= layer.keys.size() || tag.second >= layer.values.size())
            throw std::runtime_error("a tag outside its layer's keys or values");
      out.push_back(std::move(layer));
    }
  } catch (const protozero::exception& e) {
    // protozero throws, for example, on truncated data; callers see only std::runtime_error.
    throw std::runtime_error(std::string("malformed tile: ") + e.what());
  }
  return out;
}

}  // namespace tiles
