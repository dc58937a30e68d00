/*
 * Checks that console writes reach the installed platform as UTF-8, with the status mark shown as
 * a black square.
 */
#include "support/console.h"

#include <string>

#include "gtest/gtest.h"
#include "run_platform.h"
#include "support/platform.h"

namespace zok {
namespace {

TEST(ConsoleTest, WritesConvertedTextThroughThePlatform) {
  testing::RunPlatform console;
  ScopedPlatform install(console);
  ConsoleStatus(" Processing users");
  ConsoleWrite("\xCD\xCD");
  ConsoleLine(" done");
  // The CR, LF and ESC bytes come out as their glyphs and not as terminal controls.
  ConsoleStatus("   Eve\r\n\x1B[2J upgraded");
  EXPECT_EQ(console.output,
            "\xE2\x96\xA0 Processing users\n"
            "\xE2\x95\x90\xE2\x95\x90 done\n"
            "\xE2\x96\xA0   Eve\xE2\x99\xAA\xE2\x97\x99\xE2\x86\x90[2J upgraded\n");
}

}  // namespace
}  // namespace zok
