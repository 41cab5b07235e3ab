#include "tiles/mvt.h"

#include <protozero/pbf_writer.hpp>

namespace tiles {

namespace {
enum : protozero::pbf_tag_type {
  kTileLayers = 3,
  kLayerName = 1, kLayerFeatures = 2, kLayerKeys = 3, kLayerValues = 4, kLayerExtent = 5,
  kLayerVersion = 15,
  kFeatureId = 1, kFeatureTags = 2, kFeatureType = 3, kFeatureGeometry = 4,
  kValueString = 1, kValueDouble = 3, kValueSint = 6,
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
  std::string encoded;
  {
    protozero::pbf_writer writer(encoded);
    if (value.type == Value::Int) writer.add_sint64(kValueSint, value.i);
    else if (value.type == Value::Real) writer.add_double(kValueDouble, value.d);
    else writer.add_string(kValueString, value.s);
  }
  auto found = valueIndex_.find(encoded);
  if (found != valueIndex_.end()) return found->second;
  const auto index = static_cast<uint32_t>(values_.size());
  valueIndex_.emplace(encoded, index);
  values_.push_back(std::move(encoded));
  return index;
}

void MvtLayer::AddFeature(uint64_t id, Kind kind, const std::vector<uint32_t>& geometry,
                          const std::vector<std::pair<const std::string*, const Value*>>& attributes) {
  std::vector<uint32_t> tags;
  tags.reserve(attributes.size() * 2);
  for (const auto& [key, value] : attributes) {
    if (value->type == Value::Null) continue;
    tags.push_back(KeyIndex(*key));
    tags.push_back(ValueIndex(*value));
  }
  std::string feature;
  protozero::pbf_writer writer(feature);
  writer.add_uint64(kFeatureId, id);
  writer.add_packed_uint32(kFeatureTags, tags.begin(), tags.end());
  writer.add_enum(kFeatureType, static_cast<int32_t>(kind));
  writer.add_packed_uint32(kFeatureGeometry, geometry.begin(), geometry.end());
  features_.push_back(std::move(feature));
}

void MvtLayer::WriteTo(std::string* tile) const {
  protozero::pbf_writer tileWriter(*tile);
  protozero::pbf_writer layer(tileWriter, kTileLayers);
  layer.add_uint32(kLayerVersion, 2);
  layer.add_string(kLayerName, name_);
  for (const std::string& feature : features_) layer.add_message(kLayerFeatures, feature);
  for (const std::string& key : keys_) layer.add_string(kLayerKeys, key);
  for (const std::string& value : values_) layer.add_message(kLayerValues, value);
  layer.add_uint32(kLayerExtent, static_cast<uint32_t>(extent_));
}

}  // namespace tiles
