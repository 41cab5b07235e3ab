// The rows a layer writer produces, whatever database takes them: each back
// end implements LayerRows (SpatiaLite: SpatialiteRows in
// db/layer_writer.h), and LayerWriter, which the writers of portrayal/ use,
// gets the bound back end's from DBH_Base::NewLayerRows.
//
//   LayerWriter w(handler, "AREA_COMMON_A_");
//   const int fill = w.Column("FillType");  // once per writer, not per row
//   for (feature ...) {
//     w.StartRow(feature.RCID, feature);
//     w.Int(fill, fillType);
//     w.Insert(geometry);
//   }
//   w.Commit();
//
// The writers of portrayal/ do this through WriteLayer (portrayal/layer_writing.h).
#pragma once

#include <sqlite3.h>  // gg_structs.h needs it first
#include <spatialite/gg_structs.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/dbhandler.h"
#include "geometry/gaia_geometry.h"
#include "s57/attribute_number.h"
#include "s57/feature.h"

namespace db {

// One writer call's rows into the table <prefix><level>: all of them or,
// when the writer throws or the database fails, none. Column indexes are
// those of the prefix's row of LayerSchema().
class LayerRows {
 public:
  virtual ~LayerRows() = default;
  virtual bool Ready() const = 0;
  virtual const std::string& Table() const = 0;
  virtual void StartRow(int rcid, int objl) = 0;
  // The row's SCAMIN (NULL unless given).
  virtual void Scamin(int64_t value) = 0;
  virtual void Text(int column, const std::string& value) = 0;
  virtual void Int(int column, int64_t value) = 0;
  virtual void Real(int column, double value) = 0;
  virtual void CheckInt(int index, int64_t value) = 0;
  virtual void SecondGeometry(gaiaGeomColl* geometry) = 0;
  // True when a row was written (not skipped as a duplicate or refused).
  virtual bool Insert(gaiaGeomColl* geometry) = 0;
  virtual void Commit() = 0;

  // The same with geometries encoded where they were made (rows recorded
  // ahead, see db/recorded_rows.h). A back end that writes another
  // encoding gets the collections back.
  virtual void SecondEncoded(geometry::EncodedGeometry geometry) {
    const geometry::GeomColl decoded = Decoded(geometry);
    SecondGeometry(decoded.get());
  }
  virtual bool InsertEncoded(geometry::EncodedGeometry geometry) {
    const geometry::GeomColl decoded = Decoded(geometry);
    return Insert(decoded.get());
  }

 private:
  // The collection as given: null, empty (with its SRID) or decoded.
  static geometry::GeomColl Decoded(const geometry::EncodedGeometry& geometry) {
    if (!geometry.given) return nullptr;
    geometry::GeomColl decoded = geometry::DecodeGeometry(geometry.blob);
    if (decoded) return decoded;
    decoded = geometry::NewGeomColl();
    decoded->Srid = geometry.srid;
    return decoded;
  }
};

class RowRecording;
// Rows of <prefix><level> that go into `recording` rather than a database
// (db/recorded_rows.h).
std::unique_ptr<LayerRows> RecordRows(RowRecording& recording, const std::string& prefix,
                                      int level);

class LayerWriter {
 public:
  // While the handler records (DBH_Base::recording), the rows go there.
  LayerWriter(DBH_Base& handler, const std::string& prefix)
      : rows_(handler.recording
                  ? RecordRows(*handler.recording, prefix, handler.chart ? handler.chart->chartLevel : 10)
                  : handler.NewLayerRows(prefix)),
        layer_(FindLayer(prefix)),
        scaminCode_(handler.chart ? ScaminCode(*handler.chart) : -1) {}
  LayerWriter(const LayerWriter&) = delete;
  LayerWriter& operator=(const LayerWriter&) = delete;

  // The index of own column `name` for Text, Int and Real, and of check
  // column `name` for CheckInt, from the layer's row of LayerSchema().
  // Throws std::logic_error when the layer has no such column: a writer
  // binding a column its table lacks is a fault of the writer.
  int Column(const char* name) const { return Found(layer_ ? OwnColumnIndex(*layer_, name) : -1, name); }
  int Check(const char* name) const { return Found(layer_ ? CheckColumnIndex(*layer_, name) : -1, name); }

  bool Ready() const { return rows_->Ready(); }
  const std::string& Table() const { return rows_->Table(); }
  void StartRow(int rcid, int objl) { rows_->StartRow(rcid, objl); }
  // OBJL and SCAMIN from the feature: the one place where every layer gets SCAMIN.
  void StartRow(int rcid, const s57::Feature& feature) {
    rows_->StartRow(rcid, feature.OBJL);
    // An integer or nothing: a value that is not one stays NULL.
    int64_t value = 0;
    if (scaminCode_ >= 0 && s57::LeadingAttributeInteger(feature, scaminCode_, &value))
      rows_->Scamin(value);
  }
  void Text(int column, const std::string& value) { rows_->Text(column, value); }
  void Int(int column, int64_t value) { rows_->Int(column, value); }
  void Real(int column, double value) { rows_->Real(column, value); }
  void CheckInt(int index, int64_t value) { rows_->CheckInt(index, value); }
  void SecondGeometry(gaiaGeomColl* geometry) { rows_->SecondGeometry(geometry); }
  bool Insert(gaiaGeomColl* geometry) { return rows_->Insert(geometry); }
  void Commit() { rows_->Commit(); }

 private:
  int Found(int index, const char* name) const {
    if (index < 0) throw std::logic_error(rows_->Table() + " has no column " + name);
    return index;
  }

  static int ScaminCode(const s57::Chart& chart) {
    int found = -1;
    for (const auto& code : chart.attributeAcronyms)
      if (code.second == "SCAMIN") found = code.first;
    return found;
  }

  std::unique_ptr<LayerRows> rows_;
  const LayerDef* layer_;  // null for a table not in the schema
  int scaminCode_;         // the chart's code of SCAMIN, -1 without one
};

}  // namespace db
