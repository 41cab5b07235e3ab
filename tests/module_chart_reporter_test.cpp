// The chart's reporter: lines from the ISO 8211 reader (GDAL's error road),
// the chart model (standard error) and the writers (standard output) reach
// the chart's result, and each is printed exactly as it was without one.
#include <cpl_error.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "iso8211/reporter.h"
#include "module/driver.h"
#include "support/depth_area_cell.h"

using iso8211::Reporter;
using iso8211::ReporterScope;
using namespace portrayal;
using namespace module;

namespace {

using Lines = std::vector<std::string>;
using Road = Reporter::Road;

std::string Captured(void (*body)()) {
  ::testing::internal::CaptureStderr();
  body();
  return ::testing::internal::GetCapturedStderr();
}

// GDAL's default handler is what printed the reader's problems; under a
// scope it still does, byte for byte, and the reporter keeps the line.
TEST(ChartReporter, GdalMessagesPrintAsGdalPrintsThemAndAreKept) {
  struct Case {
    void (*emit)();
    const char* kept;
  };
  const Case cases[] = {
      {[] { CPLError(CE_Failure, CPLE_FileIO, "Data record is short on DDF file."); },
       "ERROR 3: Data record is short on DDF file."},
      {[] { CPLError(CE_Failure, CPLE_AppDefined, "Format type of `%c' not supported.\n", 'Q'); },
       "ERROR 1: Format type of `Q' not supported."},
      {[] { CPLError(CE_Warning, static_cast<CPLErrorNum>(1301), "Format controls discarded."); },
       "Warning 1301: Format controls discarded."},
  };
  for (const Case& c : cases) {
    const std::string bare = Captured(c.emit);
    Reporter reporter;
    std::string scoped;
    {
      ReporterScope scope(reporter);
      EXPECT_EQ(&Reporter::Current(), &reporter);
      scoped = Captured(c.emit);
    }
    EXPECT_EQ(scoped, bare);
    ASSERT_EQ(reporter.messages.size(), 1u) << c.kept;
    EXPECT_EQ(reporter.messages[0].road, Road::Gdal);
    EXPECT_EQ(reporter.messages[0].text, c.kept);
    EXPECT_TRUE(reporter.warnings.empty());
    // The scope is gone: the next call reaches no reporter.
    EXPECT_NE(&Reporter::Current(), &reporter);
    Captured(c.emit);
    EXPECT_EQ(reporter.messages.size(), 1u);
  }
}

// A depth area over a square of 0.1 degree. `flawed` adds an isolated node
// carrying VRPT (skipped at load) and a DRVAL2 that is no number (said by
// the writer reading it).
std::string Cell(bool flawed) {
  marlune_test::DepthAreaCell cell;
  cell.hole = false;
  cell.refs = {{11}, {12}, {13}, {14}};
  cell.badRecord = flawed;
  if (flawed) cell.drval2 = "DEEP";
  return marlune_test::DepthAreaCellBytes(cell);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

Lines Texts(const std::vector<Reporter::Message>& messages, bool (*pick)(Road)) {
  Lines out;
  for (const Reporter::Message& m : messages)
    if (pick(m.road)) out.push_back(m.text);
  return out;
}

// A sound cell makes the tables, which then refuse depth areas; one run then
// converts a cell with a load warning, a bad number and a refused row, and
// one cut inside a record.
TEST(ChartReporter, EachFolderReachesTheChartResultAndPrintsAsBefore) {
  char dir[] = "/tmp/marlune_reporter_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string db = std::string(dir) + "/out.sqlite";
  const std::string sound = std::string(dir) + "/SOUND.000";
  const std::string flawed = std::string(dir) + "/FLAWED.000";
  const std::string cut = std::string(dir) + "/CUT.000";
  WriteFile(sound, Cell(false));
  WriteFile(flawed, Cell(true));
  const std::string whole = Cell(false);
  WriteFile(cut, whole.substr(0, whole.size() - 7));

  db_test::PrintedBy([&] { processCharts(db, {sound}, MARLUNE_RESOURCES "/"); });
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h,
                           "CREATE TRIGGER refuse BEFORE INSERT ON AREA_DEPARE_10 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
  }

  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const std::vector<ChartResult> results = convertCharts(db, std::vector<std::string>{flawed, cut},
                                                         MARLUNE_RESOURCES "/", ConvertOptions());
  std::fflush(stdout);
  const Lines out = db_test::Lines(::testing::internal::GetCapturedStdout());
  const Lines err = db_test::Lines(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(results.size(), 2u);

  // The list each result has always had: the conversion's lines, then the
  // chart model's.
  const std::string loadWarning =
      "[WARNING] FLAWED.000: record RCNM 110 RCID 77 skipped: unexpected field VRPT for an "
      "isolated node";
  const std::string numberWarning =
      "[WARNING] FLAWED.000: RCID 100: DRVAL2 \"DEEP\" is not a number, taken as absent";
  EXPECT_EQ(results[0].warnings,
            (Lines{"sqlite3_step() error: refused", loadWarning, numberWarning}));
  EXPECT_EQ(results[0].outcome, Outcome::Converted);
  ASSERT_EQ(results[1].warnings.size(), 1u);
  EXPECT_EQ(results[1].warnings[0].rfind("[ERROR] Chart file is damaged at byte ", 0), 0u)
      << results[1].warnings[0];
  EXPECT_EQ(results[1].outcome, Outcome::Failed);

  // Every message in the order printed, each on its road.
  EXPECT_EQ(Texts(results[0].messages, [](Road r) { return r == Road::Err; }),
            (Lines{loadWarning, numberWarning}));
  EXPECT_EQ(Texts(results[0].messages, [](Road r) { return r == Road::Out; }),
            Lines{"sqlite3_step() error: refused"});
  EXPECT_EQ(results[0].messages.front().text, loadWarning);
  const Lines cutGdal = Texts(results[1].messages, [](Road r) { return r == Road::Gdal; });
  ASSERT_EQ(cutGdal.size(), 1u);
  EXPECT_EQ(cutGdal[0].rfind("ERROR 3: Data record is short on DDF file", 0), 0u) << cutGdal[0];
  EXPECT_EQ(Texts(results[1].messages, [](Road r) { return r == Road::Out; }), results[1].warnings);

  // Standard error holds exactly the chart model's and GDAL's lines, in
  // order; standard output holds the kept ones among its progress lines.
  Lines errKept;
  for (const ChartResult& r : results)
    for (const std::string& t : Texts(r.messages, [](Road road) { return road != Road::Out; }))
      errKept.push_back(t);
  Lines errPrinted;
  for (const std::string& line : err)
    if (!line.empty()) errPrinted.push_back(line);
  EXPECT_EQ(errPrinted, errKept);
  size_t at = 0;
  for (const ChartResult& r : results)
    for (const std::string& t : Texts(r.messages, [](Road road) { return road == Road::Out; })) {
      while (at < out.size() && out[at] != t) ++at;
      EXPECT_LT(at, out.size()) << "not printed on standard output: " << t;
    }
  EXPECT_NE(std::find(out.begin(), out.end(), "[DEBUG] Loading chart file (2/2): " + cut),
            out.end());

  for (const std::string& f : {db, sound, flawed, cut}) std::remove(f.c_str());
  ::rmdir(dir);
}

}  // namespace
