#include "db/recorded_rows.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "db/layer_rows.h"

namespace db {

namespace {

// The rows of one writer call, kept: each geometry encoded now.
class RecordingRows final : public LayerRows {
 public:
  RecordingRows(RowRecording& recording, const std::string& prefix, int level)
      : recording_(recording), call_(recording.AddCall(prefix)),
        table_(prefix + std::to_string(level)) {}
  ~RecordingRows() override {
    if (!call_.committed) call_.endLine = recording_.Lines();
  }

  // Whether the rows go anywhere is known only when they are replayed:
  // the replay then drops what such a writer printed while it evaluated.
  bool Ready() const override {
    call_.readyAsked = true;
    return true;
  }
  const std::string& Table() const override { return table_; }
  void StartRow(int rcid, int objl) override {
    // A row started and not inserted leaves its values behind: unused.
    row_ = RowRecording::Row();
    row_.rcid = rcid;
    row_.objl = objl;
    row_.firstValue = call_.values.size();
    row_.startLine = recording_.Lines();
  }
  void Scamin(int64_t value) override {
    row_.hasScamin = true;
    row_.scamin = value;
  }
  void Text(int column, const std::string& value) override {
    Add({RowRecording::Value::kText, column, 0, 0, value});
  }
  void Int(int column, int64_t value) override {
    Add({RowRecording::Value::kInt, column, value, 0, std::string()});
  }
  void Real(int column, double value) override {
    Add({RowRecording::Value::kReal, column, 0, value, std::string()});
  }
  void CheckInt(int index, int64_t value) override {
    Add({RowRecording::Value::kCheck, index, value, 0, std::string()});
  }
  void SecondGeometry(gaiaGeomColl* geometry) override {
    row_.hasSecond = true;
    row_.secondLine = recording_.Lines();
    row_.second = geometry::Encode(geometry);
  }
  // A recorded row counts as written: whether it is is known at its replay.
  bool Insert(gaiaGeomColl* geometry) override {
    row_.geometry = geometry::Encode(geometry);
    row_.line = recording_.Lines();
    call_.rows.push_back(std::move(row_));
    row_ = RowRecording::Row();
    return true;
  }
  void Commit() override {
    call_.committed = true;
    call_.endLine = recording_.Lines();
  }

 private:
  void Add(RowRecording::Value value) {
    call_.values.push_back(std::move(value));
    ++row_.values;
  }

  RowRecording& recording_;
  RowRecording::Step& call_;
  std::string table_;
  RowRecording::Row row_;
};

}  // namespace

std::unique_ptr<LayerRows> RecordRows(RowRecording& recording, const std::string& prefix,
                                      int level) {
  return std::make_unique<RecordingRows>(recording, prefix, level);
}

RowRecording::Step& RowRecording::AddCall(const std::string& prefix) {
  Step& call = steps_.emplace_back();
  call.kind = Step::kCall;
  call.line = Lines();
  call.prefix = prefix;
  return call;
}

void RowRecording::EndStage() {
  Step& step = steps_.emplace_back();
  step.kind = Step::kStageEnd;
  step.line = Lines();
}

void RowRecording::Thrown(std::exception_ptr error) {
  Step& step = steps_.emplace_back();
  step.kind = Step::kThrown;
  step.line = Lines();
  error_ = std::move(error);
}

bool RowRecording::Replay(DBH_Base& db, size_t firstLine) {
  size_t line = firstLine;
  for (Step& step : steps_) {
    lines_.Replay(db.report, line, step.line);
    line = std::max(line, step.line);
    switch (step.kind) {
      case Step::kCall:
        ReplayCall(db, step, &line);
        break;
      case Step::kStageEnd:
        if (db.report.Faulted()) return false;
        break;
      case Step::kThrown:
        std::rethrow_exception(error_);
    }
  }
  lines_.Replay(db.report, line, Lines());
  return true;
}

void RowRecording::ReplayCall(DBH_Base& db, Step& call, size_t* line) {
  const auto linesUpTo = [&](size_t end) {
    lines_.Replay(db.report, *line, end);
    *line = std::max(*line, end);
  };
  std::unique_ptr<LayerRows> rows = db.NewLayerRows(call.prefix);
  if (call.readyAsked && !rows->Ready()) {
    // Such a writer evaluates nothing when its rows go nowhere, so it
    // prints nothing either.
    *line = std::max(*line, call.endLine);
    rows->Commit();
  } else {
    for (Row& row : call.rows) {
      linesUpTo(row.startLine);
      rows->StartRow(row.rcid, row.objl);
      if (row.hasScamin) rows->Scamin(row.scamin);
      for (size_t i = row.firstValue; i < row.firstValue + row.values; ++i) {
        const Value& v = call.values[i];
        switch (v.kind) {
          case Value::kText: rows->Text(v.index, v.text); break;
          case Value::kInt: rows->Int(v.index, v.integer); break;
          case Value::kReal: rows->Real(v.index, v.real); break;
          case Value::kCheck: rows->CheckInt(v.index, v.integer); break;
        }
      }
      if (row.hasSecond) {
        linesUpTo(row.secondLine);
        rows->SecondEncoded(std::move(row.second));
      }
      linesUpTo(row.line);
      // The blobs were moved out: each goes once its row is written.
      rows->InsertEncoded(std::move(row.geometry));
    }
    linesUpTo(call.endLine);
    // Else the writer threw: its rows are taken back with `rows`.
    if (call.committed) rows->Commit();
  }
  call.rows = std::deque<Row>();
  call.values = std::deque<Value>();
}

}  // namespace db
