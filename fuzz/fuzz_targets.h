// The fuzz targets: one entry per reader of outside data. Each takes the fuzzer's bytes,
// feeds them through the real code path (files in a scratch directory of its own), and
// checks the invariants of that reader. libFuzzer calls them from the *_fuzzer.cc
// executables; tests/fuzz_corpus_test.cc replays the kept corpora through the same
// functions in every ordinary build.

#ifndef ZOK_FUZZ_FUZZ_TARGETS_H_
#define ZOK_FUZZ_FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>

namespace zok::fuzz {

/// Called with a description when an invariant does not hold. The default prints it
/// and aborts, which is what makes libFuzzer keep the input; the corpus replay installs
/// a handler that records a test failure instead.
using FailureHandler = void (*)(const char* what);
void SetFailureHandler(FailureHandler handler);

/// zok.cfg: the bytes as the configuration file, through ReadSettings.
int FuzzConfigReader(const std::uint8_t* data, std::size_t size);
/// The subscription list: read, rewritten, read back.
int FuzzSubscriptionList(const std::uint8_t* data, std::size_t size);
/// ReplaceMacros: a user, a few figures and a template line.
int FuzzMacros(const std::uint8_t* data, std::size_t size);
/// RunUserPass over the bytes as USERS.BBS, with every rule group, ratio rules and a
/// subscription list, posting into a Hudson base.
int FuzzUserPass(const std::uint8_t* data, std::size_t size);
/// The reading side of a Hudson base made of the bytes.
int FuzzHudsonReader(const std::uint8_t* data, std::size_t size);
/// The reading side of a JAM base made of the bytes.
int FuzzJamReader(const std::uint8_t* data, std::size_t size);

/// Separates the files of one input of the two message base targets.
inline constexpr char kFileSeparator[] = "ZSEP";

}  // namespace zok::fuzz

#endif  // ZOK_FUZZ_FUZZ_TARGETS_H_
