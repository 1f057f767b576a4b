// The live status line: shown on a terminal, never otherwise or with -q.

#include <gtest/gtest.h>

#include "run.h"
#include "scene.h"
#include "support/fixtures.h"

namespace playertest {
namespace {

TEST(PlayerStatus, ShownOnlyOnATerminal) {
    if (!testsupport::HaveProgram("script")) GTEST_SKIP() << "no script(1) for a pseudo-terminal";
    testsupport::TempDir dir;
    const std::string wav = dir.File("a.wav");
    const std::string ogg = dir.File("b.ogg");
    WriteToneWav(wav, 8000, 2, 16, 0.3, 440);
    WriteToneOgg(ogg, 8000, 2, 0.2, 660);
    const std::vector<std::string> scene = {"-o", dir.File("out.wav"), wav, "--at", "100", ogg};
    struct Case {
        bool terminal;
        bool quiet;
        bool status;
    };
    const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        std::vector<std::string> args = scene;
        if (c.quiet) args.insert(args.begin(), "-q");
        const Result run =
            c.terminal ? RunPlayerOnTerminal(args, dir.Path()) : RunPlayer(args, dir.Path());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string seen = run.out + run.err;
        const bool shown = seen.find("\rTime 0:00.") != std::string::npos;
        EXPECT_EQ(shown, c.status) << "terminal " << c.terminal << " quiet " << c.quiet << "\n"
                                   << seen;
        if (c.status) {
            EXPECT_NE(seen.find("#1 "), std::string::npos) << seen;
            EXPECT_NE(seen.find("#2 "), std::string::npos) << seen;
            EXPECT_NE(seen.find(" L ["), std::string::npos) << seen;
            EXPECT_NE(seen.find(" R ["), std::string::npos) << seen;
            EXPECT_NE(seen.find(" end"), std::string::npos) << seen;
        }
    }
}

}  // namespace
}  // namespace playertest
