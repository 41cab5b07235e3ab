// Damaged and malformed cells through the driver, one file per call: the
// [ERROR] line (standard output) or [WARNING] lines (standard error) each
// case prints, whether the chart is written, and the depth area it leaves.
// A damaged or foreign file is never written; a bad value, a bad record or
// an oddly listed ring costs nothing beyond itself.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "module/driver.h"
#include "support/depth_area_cell.h"

using namespace portrayal;
using namespace module;

namespace {

using Lines = std::vector<std::string>;

using CellSpec = marlune_test::DepthAreaCell;

std::string Cell(const CellSpec& c) { return marlune_test::DepthAreaCellBytes(c); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Start offsets of the records of an ISO 8211 file, from their leaders.
std::vector<long long> RecordStarts(const std::string& bytes) {
  std::vector<long long> starts;
  for (size_t at = 0; at + 5 <= bytes.size();) {
    starts.push_back(static_cast<long long>(at));
    at += std::stoul(bytes.substr(at, 5));
  }
  return starts;
}

const std::string kRealCell = MARLUNE_SHARED_DATA "/iho-s64/GB5X01SE.000";

// A data record leader of stated length 00000 with the given entry widths.
std::string Leader(char lengthWidth, char positionWidth, char tagWidth) {
  std::string l(24, ' ');
  l.replace(0, 5, "00000");
  l[6] = 'D';
  l.replace(12, 5, "00024");
  l[20] = lengthWidth;
  l[21] = positionWidth;
  l[22] = '0';
  l[23] = tagWidth;
  return l;
}

std::string Damaged(long long offset, const char* why, const std::string& path) {
  return "[ERROR] Chart file is damaged at byte " + std::to_string(offset) + " (" + why +
         "), not written: " + path;
}

struct Case {
  const char* name;
  // Makes the input at `path` and returns the lines it must print: [ERROR]
  // lines of standard output first, then [WARNING] lines of standard error.
  std::function<Lines(const std::string& path)> make;
  bool written;
  // The depth area: RCID|DRVAL1|DRVAL2|area in 1e-4 square degrees|holes.
  const char* depthArea = "";
};

std::string Warning(const std::string& text) { return "[WARNING] CASE.000: " + text; }

Lines Good(const std::string& path, const CellSpec& spec) {
  WriteFile(path, Cell(spec));
  return {};
}

std::vector<Case> Cases() {
  const std::string real = ReadFile(kRealCell);
  const std::vector<long long> starts = RecordStarts(real);
  // Cut inside the DDR, inside the 10th record, and one byte before the end.
  auto truncated = [real, starts](size_t recordIndex, long long into, const char* why) {
    return [=](const std::string& path) {
      const long long at = starts.at(recordIndex);
      const long long cut = into >= 0 ? at + into : static_cast<long long>(real.size()) + into;
      WriteFile(path, real.substr(0, static_cast<size_t>(cut)));
      return Lines{Damaged(at, why, path)};
    };
  };
  const long long lastRecord = static_cast<long long>(starts.size()) - 1;
  return {
      {"WellFormed", [](const std::string& p) { return Good(p, {}); }, true,
       "100|10.0|20.0|0.96|1"},
      {"CutInsideTheDdr", truncated(0, 100, "Header record is short"), false},
      {"CutInsideALeader", truncated(9, 10, "Leader is short on DDF file."), false},
      {"CutInsideARecord", truncated(9, 40, "Data record is short on DDF file."), false},
      {"CutBetweenTwoRecords",
       [real, starts](const std::string& path) {
         WriteFile(path, real.substr(0, static_cast<size_t>(starts.at(10))));
         // DSID and DSPM, then 7 of the 20 + 92 records the DSSI counts.
         return Lines{Warning("the file ends after 7 of the 112 feature and vector records its "
                              "DSSI counts (cut between two records?)")};
       },
       true},
      {"CutOneByteShort",
       truncated(static_cast<size_t>(lastRecord), -1, "Data record is short on DDF file."), false},
      {"NotIso8211",
       [](const std::string& p) {
         WriteFile(p, "\x89PNG\r\n\x1a\n this is a picture, not a chart .......");
         return Lines{"[ERROR] Chart file is not an ISO 8211 file, not written: " + p};
       },
       false},
      {"CraftedZeroLengthRecord",
       [](const std::string& p) {
         // Record length 00000 with one-byte directory entries.
         const std::string cell = Cell({});
         const size_t ddr = static_cast<size_t>(std::stoul(cell.substr(0, 5)));
         WriteFile(p, cell.substr(0, ddr) + Leader('0', '0', '1') + std::string(5000, 'X'));
         return Lines{Damaged(static_cast<long long>(ddr), "ISO8211 record leader appears to be corrupt.", p)};
       },
       false},
      {"Fifo",
       [](const std::string& p) {
         ::mkfifo(p.c_str(), 0600);
         return Lines{"[ERROR] Chart file is not a regular file: " + p};
       },
       false},
      {"Folder",
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0700);
         return Lines{"[ERROR] Chart file is a folder: " + p};
       },
       false},
      {"DepthThatIsNoNumber",
       [](const std::string& p) {
         CellSpec spec;
         spec.drval2 = "UNKNOWN";
         Good(p, spec);
         return Lines{Warning("RCID 100: DRVAL2 \"UNKNOWN\" is not a number, taken as absent")};
       },
       true, "100|10.0|-10.0|0.96|1"},
      {"IsolatedNodeWithVrpt",
       [](const std::string& p) {
         CellSpec spec;
         spec.badRecord = true;
         Good(p, spec);
         return Lines{Warning(
             "record RCNM 110 RCID 77 skipped: unexpected field VRPT for an isolated node")};
       },
       true, "100|10.0|20.0|0.96|1"},
      {"EdgesShuffled",
       [](const std::string& p) {
         CellSpec spec;
         spec.refs = {{13}, {11}, {15, 1, 2}, {14}, {12}};
         return Good(p, spec);
       },
       true, "100|10.0|20.0|0.96|1"},
      {"EdgesReversedAndEndNodeListedFirst",
       [](const std::string& p) {
         CellSpec spec;
         spec.edge12EndFirst = true;
         spec.edge13Backwards = true;  // referenced forward all the same
         spec.refs = {{14, 2}, {13}, {12, 2}, {11, 2}, {15, 2, 2}};
         return Good(p, spec);
       },
       true, "100|10.0|20.0|0.96|1"},
      {"InteriorRingFirst",
       [](const std::string& p) {
         CellSpec spec;
         spec.refs = {{15, 1, 2}, {11}, {12}, {13}, {14}};
         return Good(p, spec);
       },
       true, "100|10.0|20.0|0.96|1"},
      {"InteriorRingFirstWithoutUsage",
       [](const std::string& p) {
         CellSpec spec;
         spec.refs = {{15, 1, 255}, {11, 1, 255}, {12, 1, 255}, {13, 1, 255}, {14, 1, 255}};
         return Good(p, spec);
       },
       true, "100|10.0|20.0|0.96|1"},
      {"UsageMarksTheHoleExterior",
       [](const std::string& p) {
         CellSpec spec;
         spec.refs = {{15, 1, 1}, {11, 1, 2}, {12, 1, 2}, {13, 1, 2}, {14, 1, 2}};
         return Good(p, spec);
       },
       true, "100|10.0|20.0|0.96|1"},
  };
}

class DamagedInput : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

sqlite3* OpenSpatial(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_enable_load_extension(db, 1);
  sqlite3_load_extension(db, "mod_spatialite", nullptr, nullptr);
  return db;
}

TEST_P(DamagedInput, PrintsItsLineAndWritesOnlyWhatIsSound) {
  const Case& c = GetParam();
  char dir[] = "/tmp/marlune_damaged_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/CASE.000";
  const std::string dbPath = std::string(dir) + "/out.sqlite";
  const Lines expected = c.make(path);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  processCharts(dbPath, {path}, MARLUNE_RESOURCES "/");
  std::fflush(stdout);
  const Lines out = db_test::Lines(::testing::internal::GetCapturedStdout());
  const Lines err = db_test::Lines(::testing::internal::GetCapturedStderr());
  Lines printed;
  for (const std::string& l : out)
    if (l.rfind("[ERROR]", 0) == 0 || l.rfind("[EXCEPTION]", 0) == 0) printed.push_back(l);
  for (const std::string& l : err)
    if (l.rfind("[WARNING]", 0) == 0) printed.push_back(l);
  EXPECT_EQ(printed, expected);

  sqlite3* db = OpenSpatial(dbPath);
  // Without a chart written the catalogue may not even exist.
  const std::string rows =
      db_test::QueryText(db, "SELECT count(*) FROM CHART_FILE_NAME WHERE CHART_NAME = 'CASE.000'");
  if (c.written)
    EXPECT_EQ(rows, "1");
  else
    EXPECT_TRUE(rows == "0" || rows == "<error: no such table: CHART_FILE_NAME>") << rows;
  if (c.written && *c.depthArea) {
    EXPECT_EQ(db_test::QueryText(db,
                                 "SELECT RCID || '|' || DRVAL1 || '|' || DRVAL2 || '|' || "
                                 "round(ST_Area(Geometry) * 1e4, 6) || '|' || "
                                 "NumInteriorRings(GeometryN(Geometry, 1)) FROM AREA_DEPARE_10"),
              c.depthArea);
    // The shell is the square: four sides of 0.01 degree.
    EXPECT_EQ(db_test::QueryText(db, "SELECT round(ST_Length(ST_ExteriorRing(GeometryN(Geometry, "
                                     "1))), 9) FROM AREA_DEPARE_10"),
              "0.04");
  }
  sqlite3_close(db);

  std::remove(path.c_str());
  ::rmdir(path.c_str());
  std::remove(dbPath.c_str());
  ::rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(, DamagedInput, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A crafted record far larger than the fuzzer's inputs: record length 00000
// and minimal directory entries must not make the reader's memory grow
// with more than a small multiple of the file. Peak memory is measured in a
// child process, against a child that reads nothing.
long PeakKilobytesOfChild(const std::function<void()>& body) {
  std::fflush(stdout);  // or the child prints the parent's pending lines again
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

TEST(DamagedInputMemory, CraftedLargeRecordsStayWithinASmallMultipleOfTheFile) {
  char dir[] = "/tmp/marlune_crafted_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string dbPath = std::string(dir) + "/out.sqlite";
  const std::string cell = Cell({});
  const std::string ddr = cell.substr(0, std::stoul(cell.substr(0, 5)));
  const size_t size = 32u << 20;
  const struct {
    const char* name;
    std::string leader;
    std::string entry;
  } crafted[] = {
      // A reader that took these would hold a 24-byte field per file byte.
      {"one-byte entries", Leader('0', '0', '1'), "X"},
      // The smallest entries it takes, each claiming a one-byte field.
      {"three-byte entries", Leader('1', '1', '1'), "X10"},
  };
  const long baseline = PeakKilobytesOfChild([] {});
  for (const auto& c : crafted) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(dir) + "/BIG00001.000";
    {
      std::ofstream out(path, std::ios::binary);
      out << ddr << c.leader;
      std::string chunk;
      while (chunk.size() < (1u << 20)) chunk += c.entry;
      for (size_t written = 0; written < size; written += chunk.size()) out << chunk;
      out << '\x1e';  // the directory ends: every byte before it was an entry
    }
    const long peak = PeakKilobytesOfChild([&] {
      if (!std::freopen("/dev/null", "w", stdout)) return;
      processCharts(dbPath, {path}, MARLUNE_RESOURCES "/");
    });
    const long fileKb = static_cast<long>(size / 1024);
    std::printf("%s: file %ld kB, peak %ld kB over a child that reads nothing\n", c.name, fileKb,
                peak - baseline);
    EXPECT_LT(peak - baseline, 3 * fileKb + 64 * 1024);
    std::remove(path.c_str());
  }
  std::remove(dbPath.c_str());
  ::rmdir(dir);
}

}  // namespace
