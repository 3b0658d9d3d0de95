// firstline.exe end to end, as a table of rows: a command line to the last byte, the
// files, folders or pipe it names, what the box must say. firstline-check.exe runs every
// row on Windows (and under Wine) against the real system; the emulated runs of the PE32
// run every row they can over the scripted system. A row is written once and says where
// it cannot hold. Rows are grouped by theme.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

// Stands for the row's pipe in its command line and its reopened file.
inline constexpr char kPipeToken[] = "{pipe}";
// FILE_SHARE_READ, for a holder that lets others read.
inline constexpr uint32_t kShareReads = 1;

// Where the program's input comes from.
enum class RowSource {
  kFiles,               // the case's files and folders, in the working directory
  kPipeKeptOpen,        // a pipe served by the check, named by {pipe} in the command line
  kPipeClosedByWriter,  // the same, closed by the check once its bytes have been read
};

// The working directory.
enum class RowPlace {
  kCaseFolder,  // a folder of the case's own in the run's scratch folder
  kShortRoot,   // the root of the short drive, emptied first
};

struct RowFile {
  std::string name;
  std::string bytes;
};

struct EndToEndRow {
  std::string theme;
  std::string name;
  std::string commandLine;  // exact; {pipe} stands for the case's pipe
  std::vector<RowFile> files = {};
  std::vector<std::string> folders = {};
  RowSource source = RowSource::kFiles;
  std::string pipeBytes = {};
  std::string pipeNameEnd = {};  // the pipe's name ends so
  std::string heldFile = {};     // held open for reading by the check while the program runs
  uint32_t heldSharing = 0;      // the share mode the check holds it with
  RowPlace place = RowPlace::kCaseFolder;
  // What the box says. Without it nobody knows what the system does with the row's
  // text: the row records the box and the program's end as observations, and the note
  // says why.
  std::optional<std::string> text = {};
  // The row puts bytes 0x80 to 0xFF through the system's conversions between its ANSI
  // code page and Unicode, which keep them whole in code page 1252. Under any other code
  // page the row is recorded as an observation and not run.
  bool needsWesternCodePage = false;
  // Opened with no sharing while the box is up; {pipe} stands for the case's pipe.
  std::string reopenFile = {};
  std::string note = {};  // why a check is left out, and where Wine and Windows differ
  // Why the emulated runs of the PE32 over the scripted system leave the row out: what
  // only a real file system does. Empty where they run it.
  std::string notEmulated = {};
};

// Line bytes that never repeat within 62, so that a byte out of place shows.
std::string Pattern(size_t length);
// The bytes 0x80 to 0xFF, in order.
std::string HighBytes();

// Every row, theme after theme.
std::vector<EndToEndRow> EndToEndRows();
