#include "runtime/syscall/record_error.h"

#include <gtest/gtest.h>

#include <vector>

TEST(RecordError, KeepsTheLastNumberUnderTheFlagByte) {
  struct Case {
    const char* what;
    std::vector<ErrorNumber> recorded;
    ErrorWord word;
  } const cases[] = {
      {"nothing recorded", {}, 0x0000},
      {"one number", {62}, 0xA03E},
      {"the last recording wins", {53, 52}, 0xA034},
      {"an earlier number is gone", {7, 64, 52}, 0xA034},
      {"0 is recorded as 51", {0}, 0xA033},
      {"0 after another number", {62, 0}, 0xA033},
      {"the largest number", {255}, 0xA0FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoutineFrame frame{};
    for (ErrorNumber number : c.recorded) RecordError(frame, number);
    EXPECT_EQ(frame.errorWord, c.word);
    EXPECT_EQ(frame.result, 0);  // recording never touches the routine's result
  }
}

TEST(RecordError, ReplacesTheWholeWord) {
  RoutineFrame frame{0xFFFFFFFFu, 7};
  RecordError(frame, 53);
  EXPECT_EQ(frame.errorWord, 0xA035u);
  EXPECT_EQ(frame.result, 7);
}
