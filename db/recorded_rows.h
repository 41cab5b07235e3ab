// A chart's layer rows made ahead of its turn. The layer writers run on the
// thread that read the chart, into a RowRecording instead of the database:
// rules, geometry and encoding happen there. The chart's turn replays the
// rows into the back end's LayerRows, so the thread that owns the
// connection does only the database's part. The lines the writers printed
// (into the chart's deferred Reporter) come out in their places among the
// rows, and the stages' fault checks and a writer's exception at theirs, so
// the replay does and says what writing directly would have.
//
//   RowRecording recording(scratch.report);  // a deferred reporter
//   scratch.recording = &recording;           // its LayerWriters record
//   for each stage of writers: ...; recording.EndStage();
//   scratch.recording = nullptr;
//   ...later, on the connection's thread, the chart bound in its transaction:
//   recording.Replay(db, firstLine);  // false: a stage ended with a fault
//
// A recording handler's LayerWriters are used one at a time, as WriteLayer
// does.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "db/dbhandler.h"
#include "geometry/gaia_geometry.h"
#include "iso8211/reporter.h"

namespace db {

class RowRecording {
 public:
  explicit RowRecording(const iso8211::Reporter& lines) : lines_(lines) {}
  RowRecording(const RowRecording&) = delete;
  RowRecording& operator=(const RowRecording&) = delete;

  // After each stage of writers: the replay checks the chart's fault here.
  void EndStage();
  // The writers threw `error`: the replay throws it again here.
  void Thrown(std::exception_ptr error);

  // Replays the recording into `db`, whose bound chart is the recorded one
  // inside its transaction: the recorded lines from number `firstLine` on
  // in their places, each writer call's rows through db.NewLayerRows.
  // Returns false where a stage ended with the chart faulted (the rest is
  // neither written nor printed); rethrows a recorded exception. The rows
  // are freed as they are written: a recording replays once.
  bool Replay(DBH_Base& db, size_t firstLine);

  // One writer call's rows, as recorded (RecordRows in db/layer_rows.h).
  struct Value {
    enum Kind : uint8_t { kText, kInt, kReal, kCheck } kind;
    int index;  // the column or check index
    int64_t integer;
    double real;
    std::string text;
  };
  struct Row {
    int rcid = 0, objl = 0;
    bool hasScamin = false;
    int64_t scamin = 0;
    size_t firstValue = 0, values = 0;  // its values in the call's `values`
    bool hasSecond = false;
    geometry::EncodedGeometry second;
    geometry::EncodedGeometry geometry;
    // Lines printed before its StartRow, its SecondGeometry and its Insert:
    // where the back end's own lines may come.
    size_t startLine = 0, secondLine = 0, line = 0;
  };
  struct Step {
    enum Kind { kCall, kStageEnd, kThrown } kind;
    size_t line = 0;  // lines printed before it
    // A call:
    std::string prefix;
    // Deques: a large chart's rows grow without being moved or held twice.
    std::deque<Row> rows;
    std::deque<Value> values;
    bool readyAsked = false;  // the writer asked whether its rows go anywhere
    bool committed = false;   // else the writer threw before its Commit
    size_t endLine = 0;       // lines printed before its Commit or its end
  };
  // A new call's step; stays where it is while later steps are added.
  Step& AddCall(const std::string& prefix);
  size_t Lines() const { return lines_.deferred.size(); }

 private:
  void ReplayCall(DBH_Base& db, Step& call, size_t* line);

  const iso8211::Reporter& lines_;
  std::deque<Step> steps_;
  std::exception_ptr error_;
};

}  // namespace db
