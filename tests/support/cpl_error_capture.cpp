/*
 * Records GDAL error and debug reports for the lifetime of a capture object. The constructor turns
 * CPL_DEBUG on for this thread and pushes a handler that appends every report to reports_. The
 * destructor pops that handler and restores the previous setting. errors() and debug() then filter
 * the recorded list.
 */
#include "support/cpl_error_capture.h"

#include "cpl_conv.h"

namespace marlune_test {

CplErrorCapture::CplErrorCapture() {
  const char* old = CPLGetThreadLocalConfigOption("CPL_DEBUG", nullptr);
  hadDebug_ = old != nullptr;
  if (hadDebug_) oldDebug_ = old;
  CPLSetThreadLocalConfigOption("CPL_DEBUG", "ON");
  // Passing this as user data lets the static Handler reach the object through
  // CPLGetErrorHandlerUserData.
  CPLPushErrorHandlerEx(&CplErrorCapture::Handler, this);
  CPLSetCurrentErrorHandlerCatchDebug(TRUE);
}

CplErrorCapture::~CplErrorCapture() {
  CPLPopErrorHandler();
  // A null value removes the option again when none was set before the capture.
  CPLSetThreadLocalConfigOption("CPL_DEBUG", hadDebug_ ? oldDebug_.c_str() : nullptr);
}

void CPL_STDCALL CplErrorCapture::Handler(CPLErr cls, CPLErrorNum num, const char* msg) {
  auto* self = static_cast<CplErrorCapture*>(CPLGetErrorHandlerUserData());
  self->reports_.push_back({cls, num, msg != nullptr ? msg : ""});
}

std::vector<CplReport> CplErrorCapture::errors() const {
  std::vector<CplReport> out;
  for (const CplReport& r : reports_)
    if (r.errClass != CE_Debug) out.push_back(r);
  return out;
}

std::vector<std::string> CplErrorCapture::debug(const std::string& category) const {
  std::vector<std::string> out;
  const std::string prefix = category + ": ";
  for (const CplReport& r : reports_)
    if (r.errClass == CE_Debug && r.message.compare(0, prefix.size(), prefix) == 0)
      out.push_back(r.message.substr(prefix.size()));
  return out;
}

}  // namespace marlune_test
