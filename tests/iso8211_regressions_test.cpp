// Replays every damaged file that once broke the reader (fuzz finds and
// review finds, tests/fixtures/iso8211_regressions/): each is walked to
// the end as the fuzz target walks it. Run under the sanitizers in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cpl_error.h"
#include "fuzz/iso8211_walk.h"

namespace {

namespace fs = std::filesystem;

TEST(Iso8211Regressions, EveryKeptFileIsReadSafely) {
  const fs::path dir = fs::path(MARLUNE_FIXTURES) / "iso8211_regressions";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() != ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  CPLPushErrorHandler(CPLQuietErrorHandler);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const auto start = std::chrono::steady_clock::now();
    iso8211_walk::WalkFile(file.string());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0) << "reading should be quick on a small file";
  }
  CPLPopErrorHandler();
}

}  // namespace
