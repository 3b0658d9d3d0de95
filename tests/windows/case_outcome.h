// What one case of the check found. A case passes only when it checked something and
// nothing it checked failed. A case that records an observation (something whose right
// answer is not known on the system at hand) is never counted as passed, whatever else
// it checked; it fails like any other when a check fails.
#pragma once

#include <string>
#include <vector>

enum class Verdict { kPassed, kFailed, kObserved };

class CaseOutcome {
 public:
  // Records `what` as a failure unless `holds`; counts the check either way.
  bool Expect(bool holds, const std::string& what) {
    ++checks_;
    if (!holds) failures_.push_back(what);
    return holds;
  }
  void Fail(const std::string& what) { Expect(false, what); }
  // Something seen and reported, not judged.
  void Observe(const std::string& what) { observations_.push_back(what); }
  // Context printed with the verdict: where the case ran, why a check is left out.
  void Note(const std::string& what) { notes_.push_back(what); }

  Verdict verdict() const {
    if (!failures_.empty()) return Verdict::kFailed;
    if (!observations_.empty()) return Verdict::kObserved;
    return checks_ == 0 ? Verdict::kFailed : Verdict::kPassed;
  }
  // The failures, with one more when the case neither checked nor observed anything.
  std::vector<std::string> failures() const {
    std::vector<std::string> all = failures_;
    if (checks_ == 0 && observations_.empty()) all.push_back("the case checked nothing");
    return all;
  }
  const std::vector<std::string>& observations() const { return observations_; }
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  int checks_ = 0;
  std::vector<std::string> failures_;
  std::vector<std::string> observations_;
  std::vector<std::string> notes_;
};
