#include "ledger/about.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ledger/testing/memory_console.h"

namespace {

using ledger::test::MemoryConsole;

template <typename Fn>
std::string Written(Fn put) {
  MemoryConsole mc("");
  put(mc.con().out);
  ledger::Flush(mc.con().out);
  return mc.out;
}

// The line of LICENSE that starts with prefix, read here on its own, so
// that a build that lost the file's text (and fell back on a default)
// fails.
std::string LicenseLine(const std::string& prefix) {
  std::ifstream file(LEDGER_LICENSE_FILE);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(prefix, 0) == 0) {
      return line;
    }
  }
  ADD_FAILURE() << "no line starting with \"" << prefix << "\" in " << LEDGER_LICENSE_FILE;
  return "";
}

TEST(About, VersionIsNameVersionCopyrightAndLicence) {
  const std::string mit = LicenseLine("MIT License");
  ASSERT_EQ(mit, "MIT License");
  EXPECT_EQ(Written([](ledger::Output& out) { ledger::PutVersion(out, "pooled_ledger"); }),
            "pooled_ledger " LEDGER_PROJECT_VERSION "\n" + LicenseLine("Copyright (c) ") +
                "\nLicense: MIT\n");
}

TEST(About, CommonOptionsLineUpAtTheColumnAsked) {
  struct Case {
    std::size_t column;
    std::string help;     // the --help line up to its description
    std::string version;  // the same of the --version line
  } const cases[] = {
      {13, "  --help     ", "  --version  "},
      {21, "  --help             ", "  --version          "},
      // Narrower than the option: one blank still keeps them apart.
      {4, "  --help ", "  --version "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    std::istringstream lines(
        Written([&](ledger::Output& out) { ledger::PutCommonOptions(out, c.column); }));
    std::string help, version, rest;
    ASSERT_TRUE(std::getline(lines, help) && std::getline(lines, version));
    EXPECT_FALSE(std::getline(lines, rest)) << rest;
    EXPECT_EQ(help.substr(0, c.help.size()), c.help);
    EXPECT_NE(help.at(c.help.size()), ' ');
    EXPECT_EQ(version.substr(0, c.version.size()), c.version);
    EXPECT_NE(version.at(c.version.size()), ' ');
    EXPECT_LE(version.size(), 80u);
  }
}

TEST(About, ManualPageIsTheLastLineAfterABlankOne) {
  const std::string text =
      Written([](ledger::Output& out) { ledger::PutManualPage(out, "branch_ledger"); });
#ifdef _WIN32
  EXPECT_EQ(text,
            "\nManual page: share\\doc\\ledgers\\branch_ledger.txt in the installed folder\n");
#else
  EXPECT_EQ(text, "\nManual page: man branch_ledger\n");
#endif
}

}  // namespace
