// The status line's layout and the summary's wording, from the player's own code.

#include "status.h"

#include <gtest/gtest.h>

#include <regex>

namespace playertest {
namespace {

using vlwplay::FormatStatus;
using vlwplay::FormatSummary;
using vlwplay::SoundState;
using vlwplay::Status;

Status StereoScene(size_t files) {
    Status status;
    const char* names[] = {"a-rather-long-name-for-a-sound-file.wav", "pad.ogg", "phrase.wav",
                           "another.ogg"};
    for (size_t i = 0; i < files; ++i) {
        status.sounds.push_back({names[i % 4], SoundState::Playing, 1200, 65000});
    }
    status.peaks = {0.5f, 1.0f};
    return status;
}

// However narrow the terminal, both meters are whole and the line fits.
TEST(PlayerStatusLayout, KeepsWholeMetersAndFits) {
    static const std::regex meters(R"(  L\[[= !]+\] R\[[= !]+\]$)");
    struct Case {
        size_t files;
        int width;
        bool names;   // the first file's name still shown
        bool states;  // some file's state still shown
    };
    const Case cases[] = {{1, 80, true, true},  {2, 80, true, true},  {2, 40, false, true},
                          {3, 40, false, true}, {4, 40, false, true}, {4, 30, false, true},
                          {4, 20, false, false}};
    for (const Case& c : cases) {
        const std::string line = FormatStatus(StereoScene(c.files), c.width);
        SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.width) + ": " + line);
        EXPECT_LE(vlwplay::DisplayWidth(line), c.width - 1);
        EXPECT_TRUE(std::regex_search(line, meters));
        EXPECT_EQ(line.find("a-rath") != std::string::npos, c.names);
        EXPECT_EQ(line.find("play") != std::string::npos, c.states);
    }
    // The sounds that give way are counted.
    EXPECT_NE(FormatStatus(StereoScene(4), 30).find("+"), std::string::npos);
}

TEST(PlayerSummary, CountsInTheRightNumber) {
    struct Case {
        int64_t clipped;
        int64_t late;
        const char* text;
    };
    const Case cases[] = {{0, 0, "played 0:03.00"},
                          {1, 1, "played 0:03.00, 1 sample clipped, 1 block late"},
                          {2, 3, "played 0:03.00, 2 samples clipped, 3 blocks late"}};
    for (const Case& c : cases) EXPECT_EQ(FormatSummary(3000, c.clipped, c.late), c.text);
}

}  // namespace
}  // namespace playertest
