/*
 * Checks how RecordError packs an error number into a frame's errorWord, and pins the number
 * behind each error name. The packing tests expect literal hex words, so they also depend on the
 * values that the last test fixes.
 */
#include "runtime/syscall/record_error.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/support/error_printing.h"

// The number fills the low byte and 0xA0 the byte above it: kEndOfInput is 62, or 0x3E, which
// gives 0xA03E.
TEST(RecordError, KeepsTheLastNumberUnderTheFlagByte) {
  struct Case {
    const char* what;
    std::vector<ErrorNumber> recorded;
    ErrorWord word;
  } const cases[] = {
      {"nothing recorded", {}, 0x0000},
      {"one number", {kEndOfInput}, 0xA03E},
      {"the last recording wins", {kFileMissing, kNoSuchChannel}, 0xA034},
      {"an earlier number is gone", {kNoStorage, kUnusableName, kNoSuchChannel}, 0xA034},
      {"0 is recorded as 51", {kNoError}, 0xA033},
      {"0 after another number", {kEndOfInput, kNoError}, 0xA033},
      {"the largest number", {ErrorNumber{255}}, 0xA0FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoutineFrame frame{};
    // With an empty list this loop does nothing, so the word keeps the 0 that frame{} gave it.
    for (ErrorNumber number : c.recorded) RecordError(frame, number);
    EXPECT_EQ(frame.errorWord, c.word);
    EXPECT_EQ(frame.result, 0);  // recording never touches the routine's result
  }
}

TEST(RecordError, ReplacesTheWholeWord) {
  // Every bit starts set, so a recording that merged into the old word or wrote only its low half
  // would leave ones behind. The 7 is nonzero to reveal a cleared result.
  RoutineFrame frame{0xFFFFFFFFu, 7};
  RecordError(frame, kFileMissing);
  EXPECT_EQ(frame.errorWord, 0xA035u);
  EXPECT_EQ(frame.result, 7);
}

// The names the run-time and its tests use, against the numbers they stand for: every
// number the run-time can report, and no two names for one number. The one place where
// the tests write the numbers themselves.
TEST(ErrorNumber, NamesEveryNumberTheRunTimeReports) {
  struct Case {
    const char* name;
    ErrorNumber named;
    int number;
  } const cases[] = {
      {"kRecordLengthBelowOne", kRecordLengthBelowOne, 5},
      {"kNoStorage", kNoStorage, 7},
      {"kInvalidRequest", kInvalidRequest, 51},
      {"kNoSuchChannel", kNoSuchChannel, 52},
      {"kFileMissing", kFileMissing, 53},
      {"kChannelInUse", kChannelInUse, 55},
      {"kMediumFull", kMediumFull, 61},
      {"kEndOfInput", kEndOfInput, 62},
      {"kUnusableName", kUnusableName, 64},
      {"kHandlesExhausted", kHandlesExhausted, 67},
      {"kNoSuchDrive", kNoSuchDrive, 68},
      {"kAccessRefused", kAccessRefused, 70},
      {"kMediumNotReady", kMediumNotReady, 71},
      {"kMediumFault", kMediumFault, 72},
      {"kAcrossDevices", kAcrossDevices, 74},
      {"kOtherSystemFailure", kOtherSystemFailure, 75},
      {"kFolderMissing", kFolderMissing, 76},
      {"kSystemMemoryDamaged", kSystemMemoryDamaged, 241},
      {"kChannelNotListed", kChannelNotListed, 242},
  };
  // The insert below reports false in its second member when a number is already present, which
  // catches two names sharing a value. A name left out of the table goes unnoticed, so new ones
  // need a row.
  std::set<int> seen;
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.named), c.number) << c.name;
    EXPECT_TRUE(seen.insert(static_cast<int>(c.named)).second) << c.name << " shares its number";
  }
  EXPECT_EQ(static_cast<int>(kNoError), 0);
}
