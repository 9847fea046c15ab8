// The log filter: directives, the KELVORAN_LOG variable and its fallback to the default.
#include "logging/log_filter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvoran {
namespace {

// One question to a filter and its expected answer: is an event of this level from this target let
// through?
struct Probe {
  LogLevel level;
  const char* target;
  bool enabled;
};

// Asks the filter each question and keeps going after a mismatch; the label tells which filter
// text was in use.
void expect(const LogFilter& filter, std::initializer_list<Probe> probes, const std::string& label) {
  for (const auto& p : probes) {
    EXPECT_EQ(filter.enabled(p.level, p.target), p.enabled)
        << label << ": level " << static_cast<int>(p.level) << " target " << p.target;
  }
}

// The default: our own events from info upwards, everything else from warning upwards.
void expect_default(const LogFilter& filter, const std::string& label) {
  expect(filter,
         {{LogLevel::Info, "kelvoran_lib::store::object_store", true},
          {LogLevel::Info, "kelvoran_lib", true},
          {LogLevel::Debug, "kelvoran_lib::watcher", false},
          {LogLevel::Info, "webkit", false},
          {LogLevel::Warn, "webkit", true},
          {LogLevel::Error, "anything", true}},
         label);
}

// The environment is shared by the whole process, so the variable is saved before each test and
// put back afterwards.
class KelvoranLogVariable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("KELVORAN_LOG")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("KELVORAN_LOG", saved_->c_str(), 1);
    } else {
      ::unsetenv("KELVORAN_LOG");
    }
  }
  // Empty means the variable was unset, which is restored differently from one set to an empty
  // string.
  std::optional<std::string> saved_;
};

TEST_F(KelvoranLogVariable, UnsetMalformedOrNotUnicodeGivesTheDefault) {
  ::unsetenv("KELVORAN_LOG");
  expect_default(LogFilter::from_environment(), "unset");
  // One bad directive discards the whole text: if the valid `debug` of the second entry were kept,
  // Debug from kelvoran_lib::watcher would pass. Texts without any directive also give the
  // default, not a silent filter.
  for (const char* text : {"kelvoran_lib=loud", "debug,kelvoran_lib=info,=warn", "kelvoran lib=info", "info,\xFF",
                           "kelvoran_lib=info=debug", "", " , ,"}) {
    ::setenv("KELVORAN_LOG", text, 1);
    expect_default(LogFilter::from_environment(), text);
  }
}

TEST_F(KelvoranLogVariable, ValidDirectivesReplaceTheDefault) {
  ::setenv("KELVORAN_LOG", "kelvoran_lib::watcher=debug,error", 1);
  // A target covers the modules below it, so watcher::manager gets debug; store has no directive
  // of its own and falls to the bare `error`.
  expect(LogFilter::from_environment(),
         {{LogLevel::Debug, "kelvoran_lib::watcher::manager", true},
          {LogLevel::Trace, "kelvoran_lib::watcher", false},
          {LogLevel::Info, "kelvoran_lib::store", false},
          {LogLevel::Error, "kelvoran_lib::store", true}},
         "custom");
}

TEST(LogFilterDirectives, TheMostSpecificTargetDecides) {
  // Spaces, letter case of the level and position in the list make no difference. The longer
  // target wins: `off` silences even errors from migrations, while backup below the same module is
  // opened up to Trace.
  auto filter = LogFilter::parse("kelvoran_lib=info, kelvoran_lib::database=off ,warn,kelvoran_lib::database::backup=TRACE");
  ASSERT_TRUE(filter);
  expect(*filter,
         {{LogLevel::Info, "kelvoran_lib::ipc", true},
          {LogLevel::Error, "kelvoran_lib::database::migrations", false},
          {LogLevel::Trace, "kelvoran_lib::database::backup", true},
          {LogLevel::Info, "other", false},
          {LogLevel::Warn, "other", true}},
         "directives");
}

TEST(LogFilterDirectives, ALevelAloneOrATargetAlone) {
  auto level_only = LogFilter::parse("debug");
  ASSERT_TRUE(level_only);
  expect(*level_only, {{LogLevel::Debug, "x", true}, {LogLevel::Trace, "x", false}}, "debug");
  auto target_only = LogFilter::parse("kelvoran_lib");
  ASSERT_TRUE(target_only);
  // A target without a level lets everything from it through, and with no bare level given, other
  // targets get nothing, not even errors.
  expect(*target_only, {{LogLevel::Trace, "kelvoran_lib::x", true}, {LogLevel::Error, "other", false}}, "target");
  // parse reports bad text to its caller; the fallback to the default is from_environment's part.
  EXPECT_FALSE(LogFilter::parse("kelvoran_lib=verbose"));
  EXPECT_FALSE(LogFilter::parse("=info"));
}

}  // namespace
}  // namespace kelvoran
