/*
 * Builds the whole report as one string in memory and writes it to disk in a single step.
 * WriteJunitReport counts the verdicts first, because the totals stand in the opening tags, and
 * then adds one testcase element per record. Names, properties and messages pass through Escaped
 * on their way in, and the lists of lines through Joined before that.
 */
#include "junit_report.h"

#include <cstdio>

namespace {

// Text for an attribute or an element. Bytes outside printable ASCII (the box's text can
// hold any) arrive already shown as \xNN by Shown(); any left are escaped here too, since
// XML 1.0 allows almost no control characters at all.
std::string Escaped(const std::string& text) {
  std::string escaped;
  // Unsigned, so that a byte such as 0xE9 prints as \xE9 and not as a sign-extended negative
  // number.
  for (unsigned char byte : text) {
    switch (byte) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      // A character reference, because an XML parser turns a bare line break inside an attribute
      // into a space.
      case '\n': escaped += "&#10;"; break;
      default:
        if (byte >= 0x20 && byte < 0x7F) {
          escaped += static_cast<char>(byte);
        } else {
          char code[8];
          // A tab becomes \x09; four characters and the NUL fit in the 8 bytes.
          std::snprintf(code, sizeof code, "\\x%02X", byte);
          escaped += code;
        }
    }
  }
  return escaped;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string Joined(const std::vector<std::string>& lines, const char* prefix) {
  std::string text;
  // Each line ends in a newline, and an empty list gives an empty string, which the system-out
  // test below relies on.
  for (const std::string& line : lines) text += prefix + line + "\n";
  return text;
}

}  // namespace

bool WriteJunitReport(const std::string& path, const std::vector<CaseRecord>& records,
                      const std::vector<std::pair<std::string, std::string>>& properties,
                      double seconds) {
  int failures = 0;
  int observed = 0;
  for (const CaseRecord& record : records) {
    failures += record.outcome.verdict() == Verdict::kFailed ? 1 : 0;
    observed += record.outcome.verdict() == Verdict::kObserved ? 1 : 0;
  }
  // Both the outer and the inner element carry these totals, as there is just one suite.
  // Observations are counted as skipped.
  std::string counts = " tests=\"" + std::to_string(records.size()) + "\" failures=\"" +
                       std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                       std::to_string(observed) + "\" time=\"" + Seconds(seconds) + "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"firstline-check\"" + counts + ">\n";
  xml += "  <testsuite name=\"firstline-check\"" + counts + ">\n";
  xml += "    <properties>\n";
  for (const auto& [name, value] : properties) {
    xml += "      <property name=\"" + Escaped(name) + "\" value=\"" + Escaped(value) + "\"/>\n";
  }
  xml += "    </properties>\n";
  for (const CaseRecord& record : records) {
    const CaseOutcome& outcome = record.outcome;
    xml += "    <testcase classname=\"firstline-check." + Escaped(record.theme) + "\" name=\"" +
           Escaped(record.name) + "\" time=\"" + Seconds(record.seconds) + "\">\n";
    if (outcome.verdict() == Verdict::kFailed) {
      std::vector<std::string> failed = outcome.failures();
      // The first failure is the headline and the body lists them all. front() needs at least one,
      // so a failed verdict has to come with a text.
      xml += "      <failure message=\"" + Escaped(failed.front()) + "\">" +
             Escaped(Joined(failed, "")) + "</failure>\n";
    } else if (outcome.verdict() == Verdict::kObserved) {
      // front() sets the same condition here: an observed verdict needs an observation.
      xml += "      <skipped message=\"observation, not counted as passed: " +
             Escaped(outcome.observations().front()) + "\"/>\n";
    }
    std::string out =
        Joined(outcome.observations(), "observed: ") + Joined(outcome.notes(), "note: ");
    // The element is left out when there are neither observations nor notes.
    if (!out.empty()) xml += "      <system-out>" + Escaped(out) + "</system-out>\n";
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";

  // Binary mode keeps each "\n" as one byte; text mode on Windows would write CR LF.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(xml.data(), 1, xml.size(), file) == xml.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, since buffered bytes may fail to reach the disk only then.
  return std::fclose(file) == 0 && written;
}
