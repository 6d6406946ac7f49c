// The portable action steps through a recording boundary: what each action
// stores, looks up and publishes, and which boundary functions it calls.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/generator_state.h"
#include "actions/run_action.h"
#include "tests/actions/action_cases.h"

namespace {

// Each code unit is copied unchanged, so the names and values round-trip only because every string
// these tests use is plain ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Every Recording callback writes into this single global. SetUp and several loops replace it with
// a fresh BoundaryLog, so counts and lists cover only the current test or case.
struct BoundaryLog {
  int starts = 0;
  int stops = 0;
  int parameterReads = 0;
  // When false, the look-up callback answers false and records nothing, as if no look-up were
  // offered.
  bool offersLookUp = true;
  std::map<std::string, std::string> variables;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::string>> published;
  const std::atomic<double>* watched = nullptr;  // the field a publish should already show
  // One entry per publish call, holding the watched field's value at that moment. It lets a test
  // tell whether the action stored before publishing.
  std::vector<double> seenAtPublish;
} Log;

// The lambdas fill ActionBoundary's members positionally, in the order start, stop, read
// parameter, look up, publish.
const ActionBoundary Recording = {
    [] { ++Log.starts; },
    [] { ++Log.stops; },
    [](const void* cell) {
      ++Log.parameterReads;
      // The cell is read as a pointer to a const char*. A null text pointer reads as empty text
      // rather than being dereferenced.
      const char* text = *static_cast<const char* const*>(cell);
      return Widen(text != nullptr ? text : "");
    },
    [](const std::u16string& name, std::u16string& value) {
      if (!Log.offersLookUp) return false;
      Log.asked.push_back(Narrow(name));
      auto it = Log.variables.find(Narrow(name));
      // An unknown name still answers true with an empty value. So "[Missing]" is asked about and
      // then stores 0.0.
      value = it != Log.variables.end() ? Widen(it->second) : std::u16string();
      return true;
    },
    [](const char16_t* name, const char16_t* value) {
      // The watched field is read before the publish is recorded, so a store made after publishing
      // would show up as the old value.
      if (Log.watched != nullptr) Log.seenAtPublish.push_back(Load(*Log.watched));
      Log.published.emplace_back(Narrow(name), Narrow(value));
    },
};

// The address of a local pointer is passed as the cell, which is the layout the parameter callback
// dereferences.
std::int32_t RunWithText(std::int32_t id, const char* text) {
  const char* cell = text;
  return RunAction(Recording, id, &cell);
}

class RunActionTest : public ::testing::Test {
 protected:
  // Defaults and a fresh log on every test keep the tests independent of the order they run in.
  void SetUp() override {
    LoadDefaults();
    Log = BoundaryLog{};
  }
};

using Published = std::vector<std::pair<std::string, std::string>>;

TEST_F(RunActionTest, SettingsAreStoredThenPublished) {
  for (const SettingCase& c : SettingCases) {
    SCOPED_TRACE(std::to_string(c.id) + " with \"" + c.parameter + "\"");
    std::atomic<double>& field = GeneratorState.*(c.field);
    // 12345.0 marks the field as not yet stored. If the publish came first, seenAtPublish would
    // hold this marker instead of c.stored.
    Store(field, 12345.0);
    Log = BoundaryLog{};
    Log.watched = &field;
    EXPECT_EQ(RunWithText(c.id, c.parameter), 1);
    EXPECT_TRUE(SameDouble(Load(field), c.stored)) << Load(field);
    EXPECT_EQ(Log.published, (Published{{c.variable, c.published}}));
    ASSERT_EQ(Log.seenAtPublish.size(), 1u);
    EXPECT_TRUE(SameDouble(Log.seenAtPublish[0], c.stored)) << "published before the store";
    // A plain parameter must never reach the look-up callback.
    EXPECT_TRUE(Log.asked.empty());
  }
}

TEST_F(RunActionTest, BracketedNamesAreLookedUpOneLevel) {
  struct Case {
    const char* parameter;
    bool offersLookUp;
    std::vector<std::string> asked;
    double stored;
  };
  const Case cases[] = {
      {"[Freq]", true, {"Freq"}, 880.0},
      {"[Missing]", true, {"Missing"}, 0.0},
      {"[[Freq]]", true, {"[Freq]"}, 0.0},
      {"[Again]", true, {"Again"}, 0.0},  // its value "[Freq]" is parsed, not looked up again
      {"[]", true, {}, 0.0},
      {"[Freq", true, {}, 0.0},
      {"[Freq]", false, {}, 0.0},  // no look-up: the bracketed text is parsed
  };
  // Look-up goes one level only. "[Again]" yields "[Freq]", which is parsed as text and gives 0.0.
  // "[[Freq]]" asks about "[Freq]", which is unknown, so it gives 0.0. "[]" and "[Freq" ask
  // nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parameter) + (c.offersLookUp ? "" : " without look-up"));
    Log = BoundaryLog{};
    Log.offersLookUp = c.offersLookUp;
    Log.variables = {{"Freq", "880"}, {"Again", "[Freq]"}};
    // Presetting 1.0 makes a store of 0.0 distinguishable from no store at all.
    Store(GeneratorState.Gen2FreqLeft, 1.0);
    EXPECT_EQ(RunWithText(1020, c.parameter), 1);
    EXPECT_EQ(Log.asked, c.asked);
    EXPECT_EQ(Load(GeneratorState.Gen2FreqLeft), c.stored);
  }
}

TEST_F(RunActionTest, NullCellAnswersOneAndTouchesNothing) {
  for (const ActionRow& row : ActionTable) {
    if (row.kind != ActionKind::Setting) continue;
    SCOPED_TRACE(row.id);
    Store(GeneratorState.*(row.setting), 0.25);
    // A null cell answers 1, leaves the field at 0.25, and never calls the parameter reader.
    EXPECT_EQ(RunAction(Recording, row.id, nullptr), 1);
    EXPECT_EQ(Load(GeneratorState.*(row.setting)), 0.25);
  }
  EXPECT_EQ(Log.parameterReads, 0);
  EXPECT_TRUE(Log.published.empty());
}

TEST_F(RunActionTest, ControlActionsNeverReadTheCell) {
  struct Case {
    std::int32_t id;
    int starts, stops;
    std::int32_t gen1Muted, gen2Muted;
  };
  // Applied in order.
  const Case cases[] = {{1000, 1, 0, 0, 0}, {1002, 1, 0, 1, 0}, {1004, 1, 0, 1, 1},
                        {1003, 1, 0, 0, 1}, {1005, 1, 0, 0, 0}, {1001, 1, 1, 0, 0}};
  // The log is not reset between cases, so the expectations are cumulative. 1000 starts once, 1002
  // and 1004 mute generators 1 and 2, 1003 and 1005 unmute them, and 1001 stops.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A cell that would fault if read.
    EXPECT_EQ(RunAction(Recording, c.id, reinterpret_cast<const void*>(std::uintptr_t{0x10})), 1);
    EXPECT_EQ(Log.starts, c.starts);
    EXPECT_EQ(Log.stops, c.stops);
    EXPECT_EQ(Load(GeneratorState.Gen1Muted), c.gen1Muted);
    EXPECT_EQ(Load(GeneratorState.Gen2Muted), c.gen2Muted);
  }
  EXPECT_EQ(Log.parameterReads, 0);
  EXPECT_TRUE(Log.published.empty());
}

TEST_F(RunActionTest, UnknownIdsAnswerZeroAndCallNothing) {
  for (std::int32_t id : UnknownIds) {
    SCOPED_TRACE(id);
    EXPECT_EQ(RunWithText(id, "[Freq]"), 0);
    EXPECT_EQ(RunAction(Recording, id, nullptr), 0);
  }
  // Summing the three counts makes any call at all fail the check.
  EXPECT_EQ(Log.starts + Log.stops + Log.parameterReads, 0);
  EXPECT_TRUE(Log.asked.empty());
  EXPECT_TRUE(Log.published.empty());
}

// Every row's columns agree with each other: the kinds in id order, a field
// for every row that sets one, and each variable named after its action.
TEST(ActionTableTest, RowsAreConsistent) {
  const ActionKind controls[] = {ActionKind::Start,  ActionKind::Stop, ActionKind::Mute,
                                 ActionKind::Unmute, ActionKind::Mute, ActionKind::Unmute};
  for (int i = 0; i < ActionCount; ++i) {
    const ActionRow& row = ActionTable[i];
    SCOPED_TRACE(Narrow(row.name));
    EXPECT_EQ(FindAction(row.id), &row);
    // The first six rows are the controls with ids 1000 to 1005. Only rows 2 to 5, the mute and
    // unmute rows, carry a muteFlag.
    if (i < 6) {
      EXPECT_EQ(row.id, 1000 + i);
      EXPECT_EQ(row.kind, controls[i]);
      EXPECT_EQ(row.paramFlag, 0);
      EXPECT_EQ(row.muteFlag != nullptr, i >= 2);
      continue;
    }
    // Rows 6 to 10 take ids 1010 to 1014, and rows from 11 on take 1020 upward. For example, i =
    // 11 gives 1020 and i = 13 gives 1022.
    EXPECT_EQ(row.id, (i < 11 ? 1010 + (i - 6) : 1020 + (i - 11)));
    EXPECT_EQ(row.kind, ActionKind::Setting);
    EXPECT_EQ(row.paramFlag, 1);
    ASSERT_NE(row.setting, nullptr);
    const std::string name = Narrow(row.name);
    // The variable name is the action name without its first three characters.
    EXPECT_EQ(Narrow(row.variable), name.substr(3));
    const bool frequency = name.find("Freq") != std::string::npos;
    EXPECT_EQ(row.evaluation, frequency ? Evaluation::Frequency : Evaluation::Volume);
  }
}

}  // namespace
