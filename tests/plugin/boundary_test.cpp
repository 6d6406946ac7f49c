// The DLL's boundary as a host sees it: the five entry points, the identity
// texts, registration of every action, and the blocks handed over.
#include <gtest/gtest.h>

#include <cstring>

#include "testing/plugin_loader.h"

namespace {

std::vector<RegisteredAction> Registered;

// Stands in for the host's register function. It records each call, copying the texts (a null
// becomes an empty string) and keeping the raw pointers as the blocks, so ExpectHostBlock can
// check the blocks themselves. It returns 1 for every action.
std::int32_t KQ_STDCALL RecordRegister(std::int32_t id, const char* name, const char* description, std::int32_t flag,
                                       std::int32_t fifth, std::int32_t sixth) {
  Registered.push_back({id, name ? name : "", description ? description : "", flag, fifth, sixth, name, description});
  return 1;
}
const char* KQ_STDCALL NoVariable(const char*) { return nullptr; }
std::int32_t KQ_STDCALL IgnoreSet(const char*, const char*) { return 1; }
int SetCalls = 0;
// Counts set calls, so a test can tell whether registration kept this function for later actions.
std::int32_t KQ_STDCALL CountSet(const char*, const char*) {
  ++SetCalls;
  return 1;
}

// One row of the registration each test expects. Flag 1 appears only on the setting actions
// (1010-1024).
struct ExpectedAction {
  std::int32_t id;
  const char* name;
  const char* description;
  std::int32_t flag;
};
// Listed in the order the DLL must register them; RegistersEveryActionInTableOrder compares index
// by index.
const ExpectedAction Expected[] = {
    {1000, "Kalvix_Start", "Start orvane-precision tone generator.", 0},
    {1001, "Kalvix_Stop", "Stop orvane-precision tone generator.", 0},
    {1002, "MuteGen1", "Mute Generator 1.", 0},
    {1003, "UnMuteGen1", "Unmute Generator 1.", 0},
    {1004, "MuteGen2", "Mute Generator 2.", 0},
    {1005, "UnMuteGen2", "Unmute Generator 2.", 0},
    {1010, "SetKalvix1FreqLeft", "Set Generator 1 left channel frequency Hz.", 1},
    {1011, "SetKalvix1FreqRight", "Set Generator 1 right channel frequency Hz.", 1},
    {1012, "SetKalvix1VolumeLeft", "Set Generator 1 left channel volume 0-100.", 1},
    {1013, "SetKalvix1VolumeRight", "Set Generator 1 right channel volume 0-100.", 1},
    {1014, "SetKalvix1MasterVolume", "Set Generator 1 master volume 0-100.", 1},
    {1020, "SetKalvix2FreqLeft", "Set Generator 2 left channel frequency Hz.", 1},
    {1021, "SetKalvix2FreqRight", "Set Generator 2 right channel frequency Hz.", 1},
    {1022, "SetKalvix2VolumeLeft", "Set Generator 2 left channel volume 0-100.", 1},
    {1023, "SetKalvix2VolumeRight", "Set Generator 2 right channel volume 0-100.", 1},
    {1024, "SetKalvix2MasterVolume", "Set Generator 2 master volume 0-100.", 1},
};

// A host text: a fixed GlobalAlloc block of exactly length + 1 bytes.
void ExpectHostBlock(const char* block, const char* text) {
  ASSERT_NE(block, nullptr) << text;
  EXPECT_STREQ(block, text);
  // A fixed GlobalAlloc block's handle is its own address, so a movable block or a non-Global
  // pointer fails here.
  EXPECT_EQ(GlobalHandle(block), static_cast<HGLOBAL>(const_cast<char*>(block))) << "not a fixed block: " << text;
  // Exactly one byte past the text: "Pellacor" (8 characters) must be a 9-byte block.
  EXPECT_EQ(GlobalSize(const_cast<char*>(block)), std::strlen(text) + 1) << text;
}

class Boundary : public ::testing::Test {
 protected:
  // Loaded once for the whole suite. SetUp then fails each test on its own if the load failed, so
  // every test reports the error rather than crashing on a null module.
  static void SetUpTestSuite() { PlugIn = LoadPlugIn(); }
  void SetUp() override {
    ASSERT_NE(PlugIn.module, nullptr) << "LoadLibrary failed: " << GetLastError();
    Registered.clear();
  }
  // Clears Registered first, so the result holds only this registration's actions. The
  // registration must return 0 and remove exactly its arguments.
  std::vector<RegisteredAction> Register(GetVariableProc get, SetVariableProc set) {
    Registered.clear();
    CheckedResult r = RegisterChecked(PlugIn, &RecordRegister, get, set, 0x5eed);
    EXPECT_EQ(r.value, 0);
    EXPECT_STACK_BALANCED(r);
    return Registered;
  }
  // Shared by every Boundary test, so any state a test changes in the module carries into the next
  // one.
  static LoadedPlugIn PlugIn;
};
LoadedPlugIn Boundary::PlugIn;

// A caller-cleaned function leaves its arguments on the stack: its two 4-byte arguments give an
// espDelta of -8. This proves the check can see an unbalanced call.
std::int32_t __cdecl CallerCleans(std::int32_t a, std::int32_t b) { return a + b; }

TEST(StackCheck, SeesACallerCleanedFunction) {
  if (!StackBalanceCheckable) GTEST_SKIP() << "x64: one calling convention, the caller owns the stack";
  CheckedResult r = CallChecked(reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CallerCleans)), {2, 3});
  EXPECT_EQ(r.value, 5);
  EXPECT_EQ(r.espDelta, -8);
}

TEST_F(Boundary, EveryEntryPointResolvesAndRemovesExactlyItsArguments) {
  struct Case {
    const char* name;
    FARPROC fn;
    std::vector<HostArg> args;
    std::int32_t result;
  };
  // An unknown action (999) returns 0, while a known one (1002) returns 1. The identity call with
  // null cells still returns 0.
  const Case cases[] = {
      {"_nbInitPlugIn", PlugIn.initPlugIn, {7, 0, 0, 0}, 0}, {"_nbExecAction", PlugIn.execAction, {999, 0}, 0},
      {"_nbExecAction", PlugIn.execAction, {1002, 0}, 1},    {"_nbEditAction", PlugIn.editAction, {}, 1},
      {"_nbMessage", PlugIn.message, {123, 456}, 0},         {"_nbMessage", PlugIn.message, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.fn, nullptr) << c.name;
    CheckedResult r = CallChecked(c.fn, c.args);
    EXPECT_EQ(r.value, c.result) << c.name;
    EXPECT_STACK_BALANCED(r) << c.name << " left the stack unbalanced";
  }
  // The registration entry point is exercised by the registration tests.
  EXPECT_NE(PlugIn.registerPlugIn, nullptr);
  // Action 1002 above muted generator 1 in the shared module; this undoes it for later tests.
  CallChecked(PlugIn.execAction, {1003, 0});  // leave generator 1 unmuted
}

TEST_F(Boundary, IdentityTextsArriveAsFreshBlocks) {
  // Two rows, one per call, so the last check can show that each call allocates new blocks.
  char* cells[2][3] = {};
  for (auto& c : cells) {
    CheckedResult r = CallChecked(PlugIn.initPlugIn, {0, AsArg(&c[0]), AsArg(&c[1]), AsArg(&c[2])});
    EXPECT_EQ(r.value, 0);
    ExpectHostBlock(c[0], "Kalvix Quad ORVANE");
    ExpectHostBlock(c[1], "Pellacor");
    ExpectHostBlock(c[2], "ORVANE PRECISION: Maximum spectral purity tone generator with 4 independent channels.");
  }
  for (int i = 0; i < 3; ++i) EXPECT_NE(cells[0][i], cells[1][i]) << "text " << i << " handed over twice";
}

TEST_F(Boundary, ZeroCellsAreSkipped) {
  // A zero argument means "no cell". A given cell must be overwritten, and the sentinel left in it
  // would fail ExpectHostBlock.
  char* const sentinel = reinterpret_cast<char*>(0x1234);
  char* author = sentinel;
  EXPECT_EQ(CallChecked(PlugIn.initPlugIn, {0, 0, AsArg(&author), 0}).value, 0);
  ExpectHostBlock(author, "Pellacor");
  char* name = sentinel;
  char* description = sentinel;
  EXPECT_EQ(CallChecked(PlugIn.initPlugIn, {0, AsArg(&name), 0, AsArg(&description)}).value, 0);
  ExpectHostBlock(name, "Kalvix Quad ORVANE");
  ExpectHostBlock(description, "ORVANE PRECISION: Maximum spectral purity tone generator with 4 independent channels.");
}

TEST_F(Boundary, RegistersEveryActionInTableOrder) {
  // Registration must be the same whether or not the host passes get/set functions.
  for (bool withVariables : {true, false}) {
    SCOPED_TRACE(withVariables ? "with get/set functions" : "with get/set 0");
    std::vector<RegisteredAction> got = withVariables ? Register(&NoVariable, &IgnoreSet) : Register(nullptr, nullptr);
    ASSERT_EQ(got.size(), std::size(Expected));
    for (size_t i = 0; i < got.size(); ++i) {
      const ExpectedAction& e = Expected[i];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(got[i].id, e.id);
      ExpectHostBlock(got[i].nameBlock, e.name);
      ExpectHostBlock(got[i].descriptionBlock, e.description);
      EXPECT_EQ(got[i].flag, e.flag);
      EXPECT_EQ(got[i].fifth, -1);
      EXPECT_EQ(got[i].sixth, e.flag);
    }
  }
}

TEST_F(Boundary, RegisteringAgainHandsOverNewBlocks) {
  std::vector<RegisteredAction> first = Register(&NoVariable, &IgnoreSet);
  std::vector<RegisteredAction> second = Register(&NoVariable, &IgnoreSet);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].name, second[i].name);
    // Equal names in different blocks: each registration allocates again instead of handing back
    // the first blocks.
    EXPECT_NE(first[i].nameBlock, second[i].nameBlock);
    EXPECT_NE(first[i].descriptionBlock, second[i].descriptionBlock);
  }
}

TEST_F(Boundary, ZeroRegisterFunctionIsNotCalledButTheOtherCallbacksAreKept) {
  SetCalls = 0;
  // With no register function, registration still returns 0 and must keep the get/set functions
  // anyway.
  CheckedResult r = RegisterChecked(PlugIn, nullptr, &NoVariable, &CountSet, 0x5eed);
  EXPECT_EQ(r.value, 0);
  EXPECT_STACK_BALANCED(r);
  const char* const text = "100";  // the master gain's load-time value
  // Setting the master volume goes through the kept set function once; that single call is what
  // SetCalls counts.
  EXPECT_EQ(CallChecked(PlugIn.execAction, {1014, AsArg(&text)}).value, 1);
  EXPECT_EQ(SetCalls, 1) << "the set-variable function was not kept";
}

}  // namespace
