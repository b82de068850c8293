// What a killed run left behind goes at the next start, and nothing else.
#include "library/leftovers.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "library/package.h"
#include "library_fixture.h"
#include "platform/files.h"

namespace spindrel::library::test {
namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using Leftovers = LibraryTest;

TEST_F(Leftovers, KilledWritesAreClearedWhereNoOneWorks) {
  const fs::path tmp = home.path() / "tmp";
  fs::create_directories(tmp);
  const std::optional<std::string> old_tmpdir =
      std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
  setenv("TMPDIR", tmp.c_str(), 1);
  // Work folders of a run whose process has ended (no id is above the kernel's limit).
  fs::create_directories(tmp / "spindrel-cass-export-999999999-Ab12Cd/audio");
  fs::create_directories(tmp / "spindrel-cass-import-999999999-Ab12Cd/audio");

  const std::string tape = R"({"name":"Mix","tracks":[]})";
  write(cassettes() / "mix.json", tape);
  write(cassettes() / ".mix.json.tmp-Ab12Cd", "{\"name\":\"Mi");  // a killed write
  write(cassettes() / ".mix.json.lock", "");                      // a killed holder's lock
  // Another copy of the program is writing this tape right now.
  write(cassettes() / ".busy.json.tmp-Xy34Zw", "{\"na");
  auto busy = platform::FileLock::for_file(cassettes() / "busy.json");
  ASSERT_TRUE(busy) << busy.error();
  const std::vector<std::string> others = {".mix.json.tmp-Ab12C", ".notes.txt.tmp-Ab12Cd", "mix.json.tmp-Ab12Cd",
                                           ".hidden", ".mix.json.lock.old", ".mix.json.tmp-Ab12C!"};
  for (const std::string& name : others) write(cassettes() / name, "user's");

  remove_leftovers(app);
  std::vector<std::string> kept = {"mix.json", ".busy.json.tmp-Xy34Zw", ".busy.json.lock"};
  kept.insert(kept.end(), others.begin(), others.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(cassettes()), kept);
  EXPECT_EQ(read(cassettes() / "mix.json"), tape);
  EXPECT_TRUE(fs::is_empty(tmp));

  if (old_tmpdir) setenv("TMPDIR", old_tmpdir->c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace
}  // namespace spindrel::library::test
