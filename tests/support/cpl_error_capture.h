// Test-only capture of GDAL's CPLError / CPLDebug reports.
#pragma once

#include <string>
#include <vector>

#include "cpl_error.h"

namespace marlune_test {

struct CplReport {
  CPLErr errClass;     // CE_Failure, CE_Warning, CE_Debug
  CPLErrorNum number;  // CPLE_None for debug notes
  std::string message; // debug notes read "CATEGORY: text"
};

// Pushes an error handler that records every report (debug notes included,
// CPL_DEBUG switched on) until the object is destroyed. Not thread-safe:
// one capture at a time per thread.
class CplErrorCapture {
 public:
  CplErrorCapture();
  ~CplErrorCapture();
  CplErrorCapture(const CplErrorCapture&) = delete;
  CplErrorCapture& operator=(const CplErrorCapture&) = delete;

  const std::vector<CplReport>& reports() const { return reports_; }
  // Reports other than debug notes.
  std::vector<CplReport> errors() const;
  // Text of the debug notes of one category, without the "CATEGORY: " prefix.
  std::vector<std::string> debug(const std::string& category) const;
  void clear() { reports_.clear(); }

 private:
  static void CPL_STDCALL Handler(CPLErr cls, CPLErrorNum num, const char* msg);
  std::vector<CplReport> reports_;
  std::string oldDebug_;
  bool hadDebug_ = false;
};

}  // namespace marlune_test
