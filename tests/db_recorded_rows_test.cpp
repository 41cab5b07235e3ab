// Rows recorded on one thread and replayed on another must reach the back
// end as writing them directly would: the same calls in the same order, the
// lines in their places among them, and a fault or an exception stopping
// things where it stopped them.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/layer_rows.h"
#include "db/recorded_rows.h"
#include "geometry/gaia_geometry.h"
#include "portrayal/layer_writers.h"

using db::DBH_Base;
using db::LayerRows;
using db::LayerWriter;
using db::RowRecording;

namespace {

// What the back end was asked, with the number of lines printed before
// each call: the interleaving of lines and rows is part of the result.
struct Trace {
  std::vector<std::string> calls;
};

class TracedRows final : public LayerRows {
 public:
  TracedRows(DBH_Base& handler, Trace& trace, std::string table, bool ready, int faultRcid)
      : handler_(handler), trace_(trace), table_(std::move(table)), ready_(ready),
        faultRcid_(faultRcid) {
    Note("open " + table_);
  }
  ~TracedRows() override { Note(committed_ ? "close" : "close, rows taken back"); }
  bool Ready() const override { return ready_; }
  const std::string& Table() const override { return table_; }
  void StartRow(int rcid, int objl) override {
    rcid_ = rcid;
    Note("start " + std::to_string(rcid) + " " + std::to_string(objl));
  }
  void Scamin(int64_t value) override { Note("scamin " + std::to_string(value)); }
  void Text(int column, const std::string& value) override {
    Note("text " + std::to_string(column) + " " + value);
  }
  void Int(int column, int64_t value) override {
    Note("int " + std::to_string(column) + " " + std::to_string(value));
  }
  void Real(int column, double value) override {
    Note("real " + std::to_string(column) + " " + std::to_string(value));
  }
  void CheckInt(int index, int64_t value) override {
    Note("check " + std::to_string(index) + " " + std::to_string(value));
  }
  void SecondGeometry(gaiaGeomColl* geometry) override { Note("second " + Shape(geometry)); }
  bool Insert(gaiaGeomColl* geometry) override {
    Note("insert " + Shape(geometry));
    if (rcid_ == faultRcid_) handler_.report.NoteFault(db::FaultKind::Full, "disk full");
    return true;
  }
  void Commit() override {
    committed_ = true;
    Note("commit");
  }

 private:
  static std::string Shape(gaiaGeomColl* g) {
    if (!g) return "null";
    if (!g->FirstPoint) return "empty";
    return std::to_string(g->Srid) + " " + std::to_string(gaiaGeometryType(g)) + " " +
           std::to_string(g->FirstPoint->X) + " " + std::to_string(g->FirstPoint->Y);
  }
  void Note(const std::string& what) {
    trace_.calls.push_back(std::to_string(handler_.report.messages.size()) + ": " + what);
  }

  DBH_Base& handler_;
  Trace& trace_;
  std::string table_;
  bool ready_;
  int faultRcid_;
  int rcid_ = 0;
  bool committed_ = false;
};

// A handler whose rows go to a trace; the writers' side of the handler
// (chart, recording) is the real one.
class TracedHandler final : public portrayal::WithLayerWriters<db::SpatialiteDatabase> {
 public:
  std::unique_ptr<LayerRows> NewLayerRows(const std::string& prefix) override {
    return std::make_unique<TracedRows>(*this, trace, prefix + "10", ready, faultRcid);
  }
  Trace trace;
  bool ready = true;
  int faultRcid = -1;
};

geometry::GeomColl Point(double x, double y) {
  geometry::GeomColl g = geometry::NewGeomColl();
  gaiaAddPointToGeomColl(g.get(), x, y);
  return g;
}

// Two stages of writer calls, as the layer stages run them: lines between
// rows, a writer that asks whether its rows go anywhere, a second geometry,
// and (when asked) a writer that throws after its first row.
bool WriteStages(DBH_Base& h, bool throwInSecondStage) {
  const std::vector<std::function<void()>> stages = {
      [&] {
        {
          LayerWriter w(h, "POINT_SOUNDG_");
          const int objnam = w.Column("OBJNAM");
          h.report.Line("[WARNING] before the rows");
          for (int rcid : {1, 2, 3}) {
            w.StartRow(rcid, 129);
            w.Text(objnam, "name " + std::to_string(rcid));
            if (rcid == 2) h.report.Line("[WARNING] between rows %d", rcid);
            w.Insert(Point(rcid, -rcid).get());
          }
          w.StartRow(4, 129);
          h.report.Line("[WARNING] a row without geometry");
          w.Insert(nullptr);
          w.Commit();
        }
        LayerWriter areas(h, "AREA_DEPARE_");
        if (areas.Ready()) {
          h.report.Line("[WARNING] evaluated only when the rows go somewhere");
          areas.StartRow(7, 42);
          areas.Real(areas.Column("DRVAL1"), 2.5);
          areas.Int(areas.Column("DRVAL2"), 10);
          areas.Insert(Point(1, 1).get());
        }
        areas.Commit();
      },
      [&] {
        {
          LayerWriter w(h, "AREA_DEPARE_TILED_");
          w.StartRow(20, 42);
          w.CheckInt(w.Check("TILE_X"), 5);
          geometry::GeomColl empty = geometry::NewGeomColl();
          w.Insert(empty.get());
          if (throwInSecondStage) throw std::invalid_argument("stoi");
          w.Commit();
        }
        h.report.Line("[WARNING] after the second stage's rows");
      },
  };
  for (const auto& stage : stages) {
    h.report.Progress("[DEBUG] stage");
    stage();
    if (h.recording) h.recording->EndStage();
    if (h.report.Faulted()) return false;
  }
  return true;
}

struct Outcome {
  std::vector<std::string> calls;
  std::vector<std::string> lines;
  bool finished = false;
  std::string thrown;
};

// What `write` did to a handler set up as `setup`, with `chart` bound.
template <typename Write>
Outcome Traced(const TracedHandler& setup, s57::Chart& chart, Write write) {
  TracedHandler h;
  h.ready = setup.ready;
  h.faultRcid = setup.faultRcid;
  h.chart = &chart;
  Outcome out;
  try {
    out.finished = write(h);
  } catch (const std::exception& e) {
    out.thrown = e.what();
  }
  out.calls = h.trace.calls;
  for (const auto& m : h.report.messages) out.lines.push_back(m.text);
  return out;
}

Outcome Direct(const TracedHandler& setup, bool throwIt) {
  s57::Chart chart;
  return Traced(setup, chart, [&](TracedHandler& h) { return WriteStages(h, throwIt); });
}

Outcome Replayed(const TracedHandler& setup, bool throwIt) {
  // Recorded on another thread, through a deferred reporter, as a chart
  // read ahead is.
  TracedHandler scratch;
  scratch.report.SetDeferred();
  s57::Chart chart;
  RowRecording recording(scratch.report);
  std::thread([&] {
    scratch.chart = &chart;
    scratch.recording = &recording;
    try {
      WriteStages(scratch, throwIt);
    } catch (...) {
      recording.Thrown(std::current_exception());
    }
    scratch.recording = nullptr;
  }).join();
  EXPECT_TRUE(scratch.trace.calls.empty());  // nothing reached a database
  return Traced(setup, chart, [&](TracedHandler& h) { return recording.Replay(h, 0); });
}

TEST(RecordedRowsTest, ReplayDoesAndSaysWhatWritingDirectlyDoes) {
  struct Case {
    const char* name;
    bool ready;
    int faultRcid;
    bool throwIt;
  };
  const Case cases[] = {
      {"all written", true, -1, false},
      {"rows go nowhere", false, -1, false},
      {"a full disk in the first stage", true, 2, false},
      {"a writer throws in the second stage", true, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TracedHandler setup;
    setup.ready = c.ready;
    setup.faultRcid = c.faultRcid;
    const Outcome direct = Direct(setup, c.throwIt);
    const Outcome replayed = Replayed(setup, c.throwIt);
    EXPECT_EQ(replayed.calls, direct.calls);
    EXPECT_EQ(replayed.lines, direct.lines);
    EXPECT_EQ(replayed.finished, direct.finished);
    EXPECT_EQ(replayed.thrown, direct.thrown);
    EXPECT_FALSE(direct.calls.empty());
  }
}

TEST(RecordedRowsTest, TheCasesReachWhatTheyAreAbout) {
  // Guards the table above against cases that no longer test anything.
  TracedHandler setup;
  Outcome all = Direct(setup, false);
  EXPECT_TRUE(all.finished);
  EXPECT_NE(std::find(all.lines.begin(), all.lines.end(),
                      "[WARNING] evaluated only when the rows go somewhere"),
            all.lines.end());
  setup.ready = false;
  Outcome nowhere = Direct(setup, false);
  EXPECT_EQ(std::find(nowhere.lines.begin(), nowhere.lines.end(),
                      "[WARNING] evaluated only when the rows go somewhere"),
            nowhere.lines.end());
  setup.ready = true;
  setup.faultRcid = 2;
  Outcome fault = Direct(setup, false);
  EXPECT_FALSE(fault.finished);
  EXPECT_EQ(std::find(fault.lines.begin(), fault.lines.end(),
                      "[WARNING] after the second stage's rows"),
            fault.lines.end());
  setup.faultRcid = -1;
  Outcome thrown = Direct(setup, true);
  EXPECT_EQ(thrown.thrown, "stoi");
  EXPECT_EQ(thrown.calls.back(), std::to_string(thrown.lines.size()) + ": close, rows taken back");
}

}  // namespace
