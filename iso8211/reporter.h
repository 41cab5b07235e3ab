// The one road for the messages of a chart's conversion, from every folder.
//
// A line goes out where it always went, in the same bytes: standard output
// through stdio's buffer, standard error unbuffered (so the combined log
// keeps its order), and the ISO 8211 reader's problems through GDAL's error
// calls, printed by the handler that would have printed them anyway. Beside
// printing, the reporter keeps the chart's warning and error lines, so the
// chart's result needs nothing copied from the chart or scraped from a log.
//
// It sits in the lowest folder that reports: the reader keeps speaking
// through CPLError (its numbers and last-error state are part of its
// interface) and a ReporterScope routes those calls here while it lives.
#pragma once

#include <cpl_error.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace iso8211 {

class Reporter {
 public:
  enum class Road { Out, Err, Gdal };
  struct Message {
    Road road;
    std::string text;  // as printed, without the final newline
  };

  Reporter() = default;
  virtual ~Reporter() = default;
  Reporter(const Reporter&) = default;
  Reporter& operator=(const Reporter&) = default;
  Reporter(Reporter&&) = default;
  Reporter& operator=(Reporter&&) = default;

  // Progress ("[DEBUG] ..."): standard output only, nothing kept.
  void Progress(const std::string& text) {
    if (deferred_) return Defer(Deferred{Deferred::kProgress, text, false, CE_None, 0});
    std::printf("%s\n", text.c_str());
  }
  // A warning or error line on standard output; `listed` puts it in
  // `warnings` too.
  void Out(const std::string& text, bool listed) {
    if (deferred_) return Defer(Deferred{Deferred::kOut, text, listed, CE_None, 0});
    std::printf("%s\n", text.c_str());
    Keep(Road::Out, text, listed);
  }
  // The same on standard error.
  void Err(const std::string& text, bool listed) {
    if (deferred_) return Defer(Deferred{Deferred::kErr, text, listed, CE_None, 0});
    std::cerr << text << std::endl;
    Keep(Road::Err, text, listed);
  }

  // A deferred reporter prints and keeps nothing: it notes every call, GDAL's
  // messages among them, so that Replay can make the same calls on another
  // reporter later, on another thread. A chart read ahead of its turn
  // speaks through one, and its lines come out in their place.
  void SetDeferred() { deferred_ = true; }
  void Replay(Reporter& to) const { Replay(to, 0, deferred.size()); }
  // The calls numbered [from, end) alone.
  void Replay(Reporter& to, size_t from, size_t end) const {
    end = std::min(end, deferred.size());
    for (size_t i = from; i < end; ++i) {
      const Deferred& d = deferred[i];
      switch (d.kind) {
        case Deferred::kProgress: to.Progress(d.text); break;
        case Deferred::kOut: to.Out(d.text, d.listed); break;
        case Deferred::kErr: to.Err(d.text, d.listed); break;
        case Deferred::kGdal:
          CPLDefaultErrorHandler(d.level, d.number, d.text.c_str());
          to.Gdal(d.level, d.number, d.text.c_str());
          break;
      }
    }
  }
  // A message of GDAL's error calls, once its handler has printed it.
  void Gdal(CPLErr level, CPLErrorNum number, const char* message) {
    if (level != CE_Failure && level != CE_Warning && level != CE_Fatal) return;  // debug output
    std::string text = (level == CE_Warning ? "Warning " : "ERROR ") + std::to_string(number) +
                       ": " + (message ? message : "");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    Keep(Road::Gdal, std::move(text), false);
  }

  bool Listed(const std::string& line) const {
    for (const std::string& w : warnings)
      if (w == line) return true;
    // A deferred line is listed when it is replayed: as good as listed now.
    for (const Deferred& d : deferred)
      if (d.listed && d.text == line) return true;
    return false;
  }

  // printf formatting into a string, of any length.
  __attribute__((format(printf, 1, 2))) static std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
  }
  static std::string FormatV(const char* format, va_list args) {
    char fixed[512];
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(fixed, sizeof fixed, format, args);
    std::string text;
    if (size >= 0 && static_cast<size_t>(size) < sizeof fixed) {
      text.assign(fixed, static_cast<size_t>(size));
    } else if (size >= 0) {
      text.resize(static_cast<size_t>(size) + 1);
      std::vsnprintf(&text[0], text.size(), format, again);
      text.resize(static_cast<size_t>(size));
    }
    va_end(again);
    return text;
  }

  // The reporter of the innermost ReporterScope on this thread; outside
  // every scope, one that prints and keeps nothing.
  static Reporter& Current() {
    if (Reporter* r = Slot()) return *r;
    static thread_local Reporter printOnly(false);
    return printOnly;
  }

  struct Deferred {
    enum Kind { kProgress, kOut, kErr, kGdal } kind;
    std::string text;
    bool listed;
    CPLErr level;
    CPLErrorNum number;
  };
  std::vector<Deferred> deferred;

  // Every warning and error line, in the order printed.
  std::vector<Message> messages;
  // The lines the chart's result lists: those of standard output (the
  // conversion's own), then those of standard error (the chart model's),
  // each in the order printed.
  std::vector<std::string> warnings;

 private:
  friend class ReporterScope;
  explicit Reporter(bool collect) : collect_(collect) {}
  static Reporter*& Slot() {
    static thread_local Reporter* current = nullptr;
    return current;
  }
  void Keep(Road road, std::string text, bool listed) {
    if (!collect_) return;
    if (listed) {
      if (road == Road::Out) {
        outListed_ = std::min(outListed_, warnings.size());
        warnings.insert(warnings.begin() + static_cast<std::ptrdiff_t>(outListed_++), text);
      } else {
        warnings.push_back(text);
      }
    }
    messages.push_back({road, std::move(text)});
  }

  void Defer(Deferred d) { deferred.push_back(std::move(d)); }

  bool collect_ = true;
  bool deferred_ = false;
  size_t outListed_ = 0;  // listed lines of standard output, at the front of `warnings`
};

// While alive: `reporter` is Reporter::Current() on this thread, and GDAL's
// error calls reach it after GDAL's default handler has printed them.
class ReporterScope {
 public:
  explicit ReporterScope(Reporter& reporter) : reporter_(reporter), previous_(Reporter::Slot()) {
    Reporter::Slot() = &reporter;
    CPLPushErrorHandlerEx(&ReporterScope::Handle, this);
  }
  ~ReporterScope() {
    CPLPopErrorHandler();
    Reporter::Slot() = previous_;
  }
  ReporterScope(const ReporterScope&) = delete;
  ReporterScope& operator=(const ReporterScope&) = delete;

 private:
  static void CPL_STDCALL Handle(CPLErr level, CPLErrorNum number, const char* message) {
    // The default handler prints as ever (its format, its flush, its cap on
    // the number of messages); the reporter keeps the line.
    auto* self = static_cast<ReporterScope*>(CPLGetErrorHandlerUserData());
    if (self && self->reporter_.deferred_) {
      self->reporter_.Defer(Reporter::Deferred{Reporter::Deferred::kGdal, message ? message : "",
                                               false, level, number});
      return;
    }
    CPLDefaultErrorHandler(level, number, message);
    if (self) self->reporter_.Gdal(level, number, message);
  }

  Reporter& reporter_;
  Reporter* previous_;
};

}  // namespace iso8211
