// Replays the kept fuzz corpora (fuzz/corpus/<target>/) through the fuzz targets, so
// that every build checks the inputs the fuzzer once found interesting, crashes fixed
// since included, without libFuzzer or clang.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace zok::fuzz {
namespace {

namespace fs = std::filesystem;

using Target = int (*)(const std::uint8_t*, std::size_t);

// Pairs a directory under fuzz/corpus with the target that replays it. The name also names the
// test instance.
struct Corpus {
  const char* name;
  Target target;
};

// Kept at namespace scope so that RecordFailure, a plain function, can name the input.
std::string current;  // the input being replayed, for the failure message

void RecordFailure(const char* what) { ADD_FAILURE() << what << " (input " << current << ")"; }

class FuzzCorpusTest : public ::testing::TestWithParam<Corpus> {};

TEST_P(FuzzCorpusTest, EveryKeptInputPassesItsTarget) {
  const fs::path dir = fs::path(ZOK_SOURCE_DIR) / "fuzz" / "corpus" / GetParam().name;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  // Sorted so that inputs replay in the same order on every build, since the order of
  // directory_iterator is unspecified.
  std::sort(inputs.begin(), inputs.end());
  // A directory with no regular files fails instead of passing with nothing replayed.
  ASSERT_FALSE(inputs.empty()) << dir;

  // Failures reported through the handler become test failures naming the current input. The
  // handler is cleared after the loop.
  SetFailureHandler(RecordFailure);
  for (const fs::path& input : inputs) {
    current = input.filename().string();
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every kept input must make its target return 0.
    EXPECT_EQ(GetParam().target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
              0)
        << current;
  }
  SetFailureHandler(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusTest,
                         ::testing::Values(Corpus{"config_reader", FuzzConfigReader},
                                           Corpus{"subscription_list", FuzzSubscriptionList},
                                           Corpus{"macros", FuzzMacros},
                                           Corpus{"user_pass", FuzzUserPass},
                                           Corpus{"hudson_reader", FuzzHudsonReader},
                                           Corpus{"jam_reader", FuzzJamReader}),
                         [](const ::testing::TestParamInfo<Corpus>& test) {
                           // Gives instances such as
                           // Targets/FuzzCorpusTest.EveryKeptInputPassesItsTarget/macros.
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace zok::fuzz
