// In-process use of the scripted presenter (POSIX builds): a scope that plays
// a script as the user for the duration of a test and keeps the record.
#pragma once

#ifndef _WIN32

#include <algorithm>
#include <string>
#include <vector>

#include "platform/scripted_presenter.h"
#include "platform/presenter.h"

class PresenterScope {
 public:
  explicit PresenterScope(const std::string& script, const std::string& recordPath = std::string())
      : presenter_(script, recordPath), previous_(CurrentPresenter()) {
    SetPresenter(&presenter_);
  }
  ~PresenterScope() { SetPresenter(previous_); }
  PresenterScope(const PresenterScope&) = delete;
  PresenterScope& operator=(const PresenterScope&) = delete;

  const std::vector<std::string>& Record() const { return presenter_.Record(); }
  bool Recorded(const std::string& line) const {
    return std::find(Record().begin(), Record().end(), line) != Record().end();
  }
  // The recorded lines that start with `prefix`, in order.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : Record())
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
  }

 private:
  ScriptedPresenter presenter_;
  Presenter* previous_;
};

#endif
