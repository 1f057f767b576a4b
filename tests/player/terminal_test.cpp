// The player on a terminal: the live status line (shown only there, fitted to
// the width and its changes), the summary, and the keys while playing, with
// the terminal put back on every way out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "run.h"
#include "scene.h"
#include "support/fixtures.h"

namespace playertest {
namespace {

bool HaveTmux() { return testsupport::HaveProgram("tmux"); }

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
        const bool shown = seen.find("\ra.wav 0:0") != std::string::npos;
        EXPECT_EQ(shown, c.status) << "terminal " << c.terminal << " quiet " << c.quiet << "\n"
                                   << seen;
        if (c.status) {
            for (const char* part : {"/0:00.3 ", " b.ogg ", " wait ", " L[", " R[", " end ",
                                     "vlwplay: wrote " /* the summary */}) {
                EXPECT_NE(seen.find(part), std::string::npos) << part << "\n" << seen;
            }
        }
    }
}

// Rows of the terminal that hold a status line.
std::vector<std::string> StatusRows(const Terminal& terminal) {
    std::vector<std::string> rows;
    for (const std::string& row : terminal.Rows()) {
        if (row.find("L[") != std::string::npos || row.find("M[") != std::string::npos) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Checks samples of the status rows while playing: the last one fits in
// width - 1 columns with both meters, and their count does not grow.
void ExpectFittingStatus(const Terminal& terminal, int width) {
    size_t count = 0;
    for (int sample = 0; sample < 4; ++sample) {
        const std::vector<std::string> rows = StatusRows(terminal);
        ASSERT_FALSE(rows.empty()) << testing::PrintToString(terminal.Rows());
        const std::string& last = rows.back();
        EXPECT_LE(last.size(), size_t(width - 1)) << last;
        EXPECT_NE(last.find("L["), std::string::npos) << last;
        EXPECT_NE(last.find("R["), std::string::npos) << last;
        if (sample > 0) EXPECT_EQ(rows.size(), count) << testing::PrintToString(rows);
        count = rows.size();
        usleep(100000);
    }
}

// While two stereo files with long names play, the status stays one row that
// fits the terminal, and follows it when it gets narrower.
TEST(PlayerStatus, FitsTheTerminalAndFollowsItsWidth) {
    if (!HaveTmux()) GTEST_SKIP() << "no tmux";
    testsupport::TempDir dir;
    const std::string a = dir.File("a-rather-long-name-for-a-sound-file.wav");
    const std::string b = dir.File("another-long-name-for-the-second.ogg");
    WriteToneWav(a, 8000, 2, 16, 2.0, 440);
    WriteToneOgg(b, 8000, 2, 2.0, 660);
    const std::string command =
        PlayerShellCommand({"--device", "null", a, b}) + "; echo \"exit=$?\"";
    for (int width : {40, 80}) {
        SCOPED_TRACE(width);
        Terminal terminal(width, 12, command);
        ASSERT_TRUE(terminal.WaitFor(" play")) << testing::PrintToString(terminal.Rows());
        ExpectFittingStatus(terminal, width);
        EXPECT_EQ(StatusRows(terminal).size(), 1u) << testing::PrintToString(terminal.Rows());
        if (width == 80) {
            terminal.Resize(40);
            usleep(300000);  // the line drawn at 80 columns may be rewrapped once
            ExpectFittingStatus(terminal, 40);
        }
        ASSERT_TRUE(terminal.WaitFor("exit=0")) << testing::PrintToString(terminal.Rows());
        EXPECT_TRUE(terminal.WaitFor("vlwplay: played 0:0", 5));
        const std::vector<std::string> rows = StatusRows(terminal);
        ASSERT_FALSE(rows.empty());
        EXPECT_NE(rows.back().find(" end"), std::string::npos) << rows.back();
    }
}

// The position of the first file in the status line, in tenths of a second; -1 when none.
int PositionTenths(const Terminal& terminal) {
    const std::vector<std::string> rows = StatusRows(terminal);
    std::smatch m;
    static const std::regex position(R"((\d+):(\d\d)\.(\d)/)");
    if (rows.empty() || !std::regex_search(rows.back(), m, position)) return -1;
    return (std::stoi(m[1]) * 60 + std::stoi(m[2])) * 10 + std::stoi(m[3]);
}

std::string KeysCommand(const std::vector<std::string>& args) {
    // Says how the player ended and whether the terminal is as it was before.
    return "before=$(stty -g); " + PlayerShellCommand(args) +
           "; echo \"exit=$?\"; [ \"$(stty -g)\" = \"$before\" ] && echo terminal-restored";
}

TEST(PlayerKeys, SpacePausesArrowsSeekQEnds) {
    if (!HaveTmux()) GTEST_SKIP() << "no tmux";
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 30.0, 440);
    Terminal terminal(80, 10, KeysCommand({"--device", "null", tone}));
    ASSERT_TRUE(terminal.WaitFor(" play")) << testing::PrintToString(terminal.Rows());

    terminal.Keys("Space");
    ASSERT_TRUE(terminal.WaitFor(" pause")) << testing::PrintToString(terminal.Rows());
    usleep(200000);
    const int paused = PositionTenths(terminal);
    ASSERT_GE(paused, 0) << testing::PrintToString(terminal.Rows());
    usleep(500000);
    EXPECT_EQ(PositionTenths(terminal), paused);  // nothing moves while paused
    terminal.Keys("Space");
    ASSERT_TRUE(terminal.WaitFor(" play"));

    terminal.Keys("Right");
    usleep(300000);
    const int ahead = PositionTenths(terminal);
    EXPECT_GE(ahead, paused + 50);
    EXPECT_LT(ahead, paused + 90);
    terminal.Keys("Left");
    usleep(300000);
    EXPECT_LT(PositionTenths(terminal), ahead - 40);

    terminal.Keys("q");
    ASSERT_TRUE(terminal.WaitFor("exit=0")) << testing::PrintToString(terminal.Rows());
    EXPECT_TRUE(terminal.WaitFor("terminal-restored", 5));
}

// Keys that arrive together (a held key, a quick double press) each count.
TEST(PlayerKeys, KeysArrivingTogetherEachCount) {
    if (!HaveTmux()) GTEST_SKIP() << "no tmux";
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 60.0, 440);
    Terminal terminal(80, 10, KeysCommand({"--device", "null", tone}));
    ASSERT_TRUE(terminal.WaitFor(" play")) << testing::PrintToString(terminal.Rows());
    const int before = PositionTenths(terminal);
    terminal.Keys("Right Right Right");
    usleep(400000);
    EXPECT_GE(PositionTenths(terminal), before + 150) << testing::PrintToString(terminal.Rows());
    terminal.Keys("Space Space");
    usleep(400000);
    const int first = PositionTenths(terminal);
    usleep(400000);
    EXPECT_GT(PositionTenths(terminal), first) << "left paused by two presses";
    EXPECT_NE(StatusRows(terminal).back().find(" play"), std::string::npos);
    terminal.Keys("q");
    ASSERT_TRUE(terminal.WaitFor("exit=0")) << testing::PrintToString(terminal.Rows());
}

// Ctrl-Z hands the terminal back to the shell; after fg the keys work again,
// and the terminal is put back at the end.
TEST(PlayerKeys, KeysWorkAfterCtrlZAndFg) {
    if (!HaveTmux() || !testsupport::HaveProgram("bash")) GTEST_SKIP() << "no tmux or bash";
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 30.0, 440);
    // An interactive shell with job control, as a user's; fg once the player stops.
    const std::string script = "before=$(stty -g); " +
                               PlayerShellCommand({"--device", "null", tone}) +
                               "; echo stopped=$?; fg; echo \"exit=$?\"; "
                               "[ \"$(stty -g)\" = \"$before\" ] && echo terminal-restored";
    Terminal terminal(80, 12, "bash --norc --noprofile -i -c " + Quoted(script));
    ASSERT_TRUE(terminal.WaitFor(" play")) << testing::PrintToString(terminal.Rows());
    terminal.Keys("C-z");
    // 128 + SIGTSTP or SIGSTOP.
    ASSERT_TRUE(terminal.WaitFor("stopped=14")) << testing::PrintToString(terminal.Rows());
    usleep(300000);
    terminal.Keys("Space");
    ASSERT_TRUE(terminal.WaitFor(" pause", 5)) << testing::PrintToString(terminal.Rows());
    terminal.Keys("q");
    ASSERT_TRUE(terminal.WaitFor("exit=0")) << testing::PrintToString(terminal.Rows());
    EXPECT_TRUE(terminal.WaitFor("terminal-restored", 5));
}

// The end line gives the time played, not the position a seek reached.
TEST(PlayerKeys, SummaryGivesTheTimePlayedWhateverTheSeeks) {
    if (!HaveTmux()) GTEST_SKIP() << "no tmux";
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 8.0, 440);
    Terminal terminal(80, 10, KeysCommand({"--device", "null", tone}));
    ASSERT_TRUE(terminal.WaitFor(" play")) << testing::PrintToString(terminal.Rows());
    terminal.Keys("Right");  // to 5 s: about 3 s of the file are left to play
    ASSERT_TRUE(terminal.WaitFor("exit=0", 20)) << testing::PrintToString(terminal.Rows());
    static const std::regex played(R"(vlwplay: played (\d+):(\d\d)\.\d\d)");
    std::string summary;
    int seconds = -1;
    for (const std::string& row : terminal.Rows()) {
        std::smatch m;
        if (!std::regex_search(row, m, played)) continue;
        summary = row;
        seconds = std::stoi(m[1]) * 60 + std::stoi(m[2]);
    }
    ASSERT_FALSE(summary.empty()) << testing::PrintToString(terminal.Rows());
    EXPECT_GE(seconds, 2) << summary;
    EXPECT_LE(seconds, 5) << summary;
}

TEST(PlayerKeys, CtrlCPutsTheTerminalBack) {
    if (!HaveTmux()) GTEST_SKIP() << "no tmux";
    testsupport::TempDir dir;
    const std::string tone = dir.File("tone.wav");
    WriteToneWav(tone, 8000, 1, 16, 30.0, 440);
    {
        Terminal terminal(80, 10, KeysCommand({"--device", "null", tone}));
        ASSERT_TRUE(terminal.WaitFor(" play"));
        terminal.Keys("C-c");
        ASSERT_TRUE(terminal.WaitFor("exit=130")) << testing::PrintToString(terminal.Rows());
        EXPECT_TRUE(terminal.WaitFor("terminal-restored", 5));
    }
}

}  // namespace
}  // namespace playertest
