// Does a chart cost more as the database fills? Converts one cell under N
// different file names (symbolic links) into one database with a single
// processCharts call, times every chart from the driver's "Loading chart
// file" lines, and compares the mean of the last 20 charts with the first 20.
// Without an index on the writers' duplicate-check columns every insert
// scans its table, and the last charts cost many times the first.
//
// What growth remains is SpatiaLite's R-tree: every copy of a feature has the
// same box, and a new copy goes to the smallest leaf already holding one, so
// the leaves one chart touches grow with the number of copies until they
// reach its row count (about a leaf's capacity of copies, ~170 at 4 KiB
// pages). Cells at different places do not share leaves this way: with
// --spread every copy is written with its coordinates moved to a place of its
// own (a grid of 1-degree steps), as the cells of a national set lie.
//
//   scale_bench [--spread] [COUNT=200] [CELL] [RESOURCE_FOLDER] [WORK_DIR]
//
// Exits 1 when the last 20 cost more than 1.2 times the first 20.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "iso8211/iso8211.h"
#include "iso8211/iso8211_format.h"
#include "module/driver.h"

using namespace module;

namespace {

using iso8211::Iso8211Field;
using iso8211::Iso8211Module;
using iso8211::Iso8211Record;

using Clock = std::chrono::steady_clock;

// Wall time can be dominated by other processes on a shared machine; the
// process's CPU time (user + system) is reported beside it.
double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Mark {
  Clock::time_point wall;
  double cpu;
};

// Standard output redirected into a pipe, read by a thread that stamps the
// start of every chart. Line buffering makes the stamp the moment of printing.
class ChartClock {
 public:
  bool Start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::fflush(stdout);
    savedStdout_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    readFd_ = fds[0];
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    reader_ = std::thread([this] { Read(); });
    return true;
  }

  // Restores standard output; returns the chart start times and the end.
  std::vector<Mark> Stop() {
    std::fflush(stdout);
    const Mark end{Clock::now(), CpuSeconds()};
    ::dup2(savedStdout_, STDOUT_FILENO);  // closes the pipe's last write end
    ::close(savedStdout_);
    reader_.join();
    ::close(readFd_);
    std::vector<Mark> marks = starts_;
    marks.push_back(end);
    return marks;
  }

  const std::string& errors() const { return errors_; }

  struct Stage {
    std::string line;
    Mark mark;
  };
  // Every "[DEBUG]" line with the moment it was printed.
  const std::vector<Stage>& stages() const { return stages_; }

 private:
  void Read() {
    std::string pending;
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
      if (n <= 0) break;
      const Mark now{Clock::now(), CpuSeconds()};
      pending.append(buffer, static_cast<size_t>(n));
      size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        if (line.find("[DEBUG] Loading chart file (") == 0) starts_.push_back(now);
        if (line.find("[DEBUG]") == 0) {
          stages_.push_back({line.find("[DEBUG] Loading chart file (") == 0 ? "[DEBUG] Loading chart file" : line, now});
        } else if (line.find("[DEBUG]") != 0 && line.find("version: ") == std::string::npos &&
                 line.find("init chart level tables") != 0 && errors_.size() < 4000)
          errors_ += line + "\n";
      }
    }
  }

  int savedStdout_ = -1;
  int readFd_ = -1;
  std::thread reader_;
  std::vector<Mark> starts_;
  std::vector<Stage> stages_;
  std::string errors_;
};

double Mean(const std::vector<double>& v, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += v[i];
  return sum / static_cast<double>(to - from);
}

int32_t GetLE32(const std::string& b, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
                              static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
                              static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}

void PutLE32(std::string& b, size_t at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((u >> (8 * i)) & 0xff);
}

// `bytes` (the contents of `path`) with every SG2D and SG3D coordinate moved
// by (dx, dy) degrees; the record layout stays byte for byte. The reader
// finds the fields: each record's data follows its leader in the file.
bool ShiftCell(const std::string& path, std::string& bytes, double dx, double dy) {
  Iso8211Module module;
  if (!module.OpenFile(path)) return false;
  long comf = 0;
  for (;;) {
    const vsi_l_offset start = VSIFTellL(module.file);
    Iso8211Record* record = module.NextRecord();
    if (!record) break;
    for (int i = 0; i < record->FieldCount(); ++i) {
      const Iso8211Field* field = record->Field(i);
      const std::string& tag = field->def->tag;
      const size_t at = static_cast<size_t>(start) + iso8211::kLeaderSize +
                        static_cast<size_t>(field->data - record->data.data());
      if (tag == "DSPM" && field->size >= 21) comf = GetLE32(bytes, at + 16);
      const size_t step = tag == "SG2D" ? 8 : tag == "SG3D" ? 12 : 0;
      if (step == 0) continue;
      if (comf <= 0) return false;
      const auto sx = static_cast<int32_t>(dx * static_cast<double>(comf));
      const auto sy = static_cast<int32_t>(dy * static_cast<double>(comf));
      for (size_t c = at; c + step <= at + static_cast<size_t>(field->size - 1); c += step) {
        PutLE32(bytes, c, GetLE32(bytes, c) + sy);  // YCOO, then XCOO
        PutLE32(bytes, c + 4, GetLE32(bytes, c + 4) + sx);
      }
    }
  }
  return comf > 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool spread = false;
  if (argc > 1 && std::string(argv[1]) == "--spread") {
    spread = true;
    --argc;
    ++argv;
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string cell = argc > 2 && *argv[2] ? argv[2] : MARLUNE_SHARED_DATA "/noaa/US4MD81M.000";
  const std::string resources = argc > 3 && *argv[3] ? argv[3] : "/usr/share/gdal/";
  std::string work = argc > 4 ? argv[4] : "/tmp";
  if (count < 40) {
    std::fprintf(stderr, "COUNT must be at least 40 (first and last 20 charts)\n");
    return 2;
  }
  char realCell[PATH_MAX];
  if (!::realpath(cell.c_str(), realCell)) {
    std::fprintf(stderr, "cannot find %s\n", cell.c_str());
    return 2;
  }
  work += "/marlune_scale_XXXXXX";
  if (!::mkdtemp(&work[0])) {
    std::perror("mkdtemp");
    return 2;
  }

  std::string original;
  if (spread) {
    std::ifstream in(realCell, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/SCALE%03d.000", i);
    files.push_back(work + name);
    if (spread) {
      std::string copy = original;
      if (!ShiftCell(realCell, copy, (i % 20) * 1.0, (i / 20) * 1.0)) {
        std::fprintf(stderr, "cannot move the coordinates of %s\n", cell.c_str());
        return 2;
      }
      std::ofstream(files.back(), std::ios::binary).write(copy.data(), static_cast<std::streamsize>(copy.size()));
      continue;
    }
    if (::symlink(realCell, files.back().c_str()) != 0) {
      std::perror("symlink");
      return 2;
    }
  }
  const std::string db = work + "/scale.sqlite";

  ChartClock clock;
  if (!clock.Start()) return 2;
  processCharts(db, files, resources);
  const std::vector<Mark> marks = clock.Stop();

  int status = 0;
  if (marks.size() != files.size() + 1) {
    std::fprintf(stderr, "saw %zu chart starts for %zu files\n", marks.size() - 1, files.size());
    status = 2;
  } else {
    std::vector<double> wall, cpu;
    for (size_t i = 0; i + 1 < marks.size(); ++i) {
      wall.push_back(std::chrono::duration<double>(marks[i + 1].wall - marks[i].wall).count());
      cpu.push_back(marks[i + 1].cpu - marks[i].cpu);
    }
    const size_t n = wall.size();
    const double first = Mean(wall, 0, 20), last = Mean(wall, n - 20, n);
    const double firstCpu = Mean(cpu, 0, 20), lastCpu = Mean(cpu, n - 20, n);
    struct stat st {};
    ::stat(db.c_str(), &st);
    std::printf("%d charts of %s%s into one database (%.0f MB)\n", count, cell.c_str(),
                spread ? ", each moved to a place of its own," : "", st.st_size / 1e6);
    std::printf("                 wall s/chart   cpu s/chart\n");
    std::printf("first 20 charts: %12.3f  %12.3f\n", first, firstCpu);
    std::printf("last 20 charts:  %12.3f  %12.3f\n", last, lastCpu);
    std::printf("ratio last/first: wall %.2f, cpu %.2f (limit 1.20)\n", last / first,
                lastCpu / firstCpu);
    if (last > 1.2 * first) status = 1;

    // CPU per driver stage, first 20 charts against the last 20: where growth
    // comes from when there is any.
    std::map<std::string, double> early, late;
    const auto& stages = clock.stages();
    int chart = -1;
    for (size_t i = 0; i + 1 < stages.size(); ++i) {
      if (stages[i].line == "[DEBUG] Loading chart file") ++chart;
      const double spent = stages[i + 1].mark.cpu - stages[i].mark.cpu;
      if (chart >= 0 && chart < 20) early[stages[i].line] += spent / 20;
      if (chart >= count - 20) late[stages[i].line] += spent / 20;
    }
    std::printf("cpu s/chart by stage (first 20 / last 20):\n");
    for (const auto& e : early)
      std::printf("  %-45s %8.3f %8.3f\n", e.first.c_str(), e.second, late[e.first]);
  }
  if (!clock.errors().empty())
    std::printf("unexpected output lines (first ones):\n%s", clock.errors().c_str());

  for (const std::string& f : files) std::remove(f.c_str());
  std::remove(db.c_str());
  std::remove((db + "-journal").c_str());
  ::rmdir(work.c_str());
  return status;
}
