/*
 * Turns the command line into Options in one pass from left to right. Per-file options gather in a
 * single FileOptions, which is copied into the list and reset when a file name arrives; global
 * options go straight into Options. Options with a value are looked up in a table of handlers that
 * write through references to those two objects, while flags are matched by name. The strict
 * parsers at the top take a text whole or refuse it. Once the arguments are used up, CheckComplete
 * tests the combination and shifts the start times, so the list is not final before that.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>

namespace vlwplay {
namespace {

// Takes the whole text or nothing: "5x" and "" are refused, and out is left alone on failure. Both
// bounds are allowed values.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number fail.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

// The upper bound is fixed, and callers choose the lower one: 0 for times and counts, the type's
// minimum where a negative number is accepted. The range is tested in 64 bits, so the cast cannot
// change the value.
bool ParseInt32(const std::string& text, int32_t low, int32_t& out) {
    int64_t v = 0;
    if (!ParseInteger(text, low, std::numeric_limits<int32_t>::max(), v)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool ParseFloat(const std::string& text, float& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text.c_str(), &end);
    // strtof also accepts "inf" and "nan"; the finite test keeps them out, so later range checks
    // need not think of them.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Keeps empty parts, so the number of parts is the number of commas plus one: "1,,2" gives three,
// and the empty one is then refused by the number parsers.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // For the last part comma is npos, and npos - from is still far more than what is left;
        // substr cuts it to the end of the text.
        parts.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos) return parts;
        from = comma + 1;
    }
}

// "1000,0,1,500" moves the volume from 0 to 1 over 1000 ms, starting 500 ms into the file. Without
// the fourth part, at keeps its 0. The two volumes are plain numbers; the dB form belongs to
// ParseVolume. A failure can leave fade half filled, so callers pass a local one and drop it.
bool ParseFade(const std::string& text, Fade& fade) {
    const auto parts = SplitCommas(text);
    if (parts.size() != 3 && parts.size() != 4) return false;
    if (!ParseInt32(parts[0], std::numeric_limits<int32_t>::min(), fade.span)) return false;
    if (!ParseFloat(parts[1], fade.first) || !ParseFloat(parts[2], fade.final)) return false;
    return parts.size() == 3 || ParseInt32(parts[3], 0, fade.at);
}

// A linear gain, or decibels with a "dB" suffix ("-6dB").
bool ParseVolume(const std::string& text, float& out) {
    const size_t n = text.size();
    // Needs a character before the suffix, so a bare "dB" falls through to ParseFloat and is
    // refused.
    if (n > 2 && (text[n - 2] == 'd' || text[n - 2] == 'D') &&
        (text[n - 1] == 'b' || text[n - 1] == 'B')) {
        float db = 0;
        if (!ParseFloat(text.substr(0, n - 2), db)) return false;
        // Twenty decibels are a factor of ten in amplitude: "-6dB" gives 10^(-0.3), about 0.501,
        // and "0dB" gives 1. A figure such as "1000dB" is too large for a float and fails the
        // finite test that follows.
        out = static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
        return std::isfinite(out);
    }
    return ParseFloat(text, out);
}

bool EndsWithWav(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // tolower is undefined for negative values other than EOF, and a char from a non-ASCII name
    // may be negative, hence the cast to unsigned char.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".wav";
}

// "end,0,2" jumps from the end of the file to its start twice. The words "end" and "inf" are
// matched exactly, in lower case; other texts must be numbers from 0 up. As with ParseFade, a
// failure can leave loop half filled.
bool ParseLoop(const std::string& text, Loop& loop) {
    const auto parts = SplitCommas(text);
    if (parts.size() != 3) return false;
    if (parts[0] == "end") {
        loop.end = VLW_LOOP_TO_END;
    } else if (!ParseInt32(parts[0], 0, loop.end)) {
        return false;
    }
    if (!ParseInt32(parts[1], 0, loop.start)) return false;
    if (parts[2] == "inf") {
        loop.count = VLW_LOOP_FOREVER;
        return true;
    }
    return ParseInt32(parts[2], 0, loop.count);
}

// The upper bound is the largest value of T, checked before the cast: "256" for an 8-bit option is
// refused instead of wrapping to 0. The optional stays empty on failure, so a format option that
// was not given can still be told from one that was.
template <typename T>
bool ParseUnsigned(const std::string& text, int64_t low, std::optional<T>& out) {
    int64_t v = 0;
    if (!ParseInteger(text, low, std::numeric_limits<T>::max(), v)) return false;
    out = static_cast<T>(v);
    return true;
}

using Handler = std::function<bool(const std::string&)>;
struct ValuedOption {
    // Makes ParseOptions remember that a file still has to follow.
    bool perFile;  // belongs to the next file named
    Handler apply;
};

// Every option that takes a value, writing into options or into the next file's;
// a handler that refuses a value may say why in reason.
std::map<std::string, ValuedOption> ValuedOptions(Options& options, FileOptions& file,
                                                  std::string& reason) {
    // The handlers hold references to options, file and reason, so the table must not outlive
    // them. It also means that the gathering FileOptions has to be reset in place, never replaced
    // by another object.
    return {
        {"--volume",
         {true,
          [&](const std::string& v) {
              float volume = 0;
              if (!ParseVolume(v, volume)) return false;
              file.volume = volume;
              return true;
          }}},
        {"--pan",
         {true,
          [&](const std::string& v) {
              float pan = 0;
              if (!ParseFloat(v, pan) || pan < -1.0f || pan > 1.0f) {
                  reason = "from -1 (left) to 1 (right)";
                  return false;
              }
              file.pan = pan;
              return true;
          }}},
        {"--fade",
         {true,
          [&](const std::string& v) {
              Fade fade;
              if (!ParseFade(v, fade)) return false;
              // Repeats add up, in the order given; Player::FireDueEvents walks the list in that
              // same order.
              file.fades.push_back(fade);
              return true;
          }}},
        {"--loop",
         {true,
          [&](const std::string& v) {
              Loop loop;
              if (!ParseLoop(v, loop)) return false;
              file.loops.push_back(loop);
              return true;
          }}},
        {"--seek",
         {true,
          [&](const std::string& v) {
              int32_t ms = 0;
              if (!ParseInt32(v, std::numeric_limits<int32_t>::min(), ms)) return false;
              file.seek = ms;
              return true;
          }}},
        {"--at", {true, [&](const std::string& v) { return ParseInt32(v, 0, file.at); }}},
        {"--pitch",
         {true,
          [&](const std::string& v) {
              float ratio = 0;
              if (!ParseFloat(v, ratio)) return false;
              file.pitch = ratio;  // the engine says which ratios it takes
              return true;
          }}},
        {"--rate",
         {false, [&](const std::string& v) { return ParseUnsigned(v, 1, options.rate); }}},
        {"--channels",
         {false, [&](const std::string& v) { return ParseUnsigned(v, 0, options.channels); }}},
        {"--bits",
         {false, [&](const std::string& v) { return ParseUnsigned(v, 0, options.bits); }}},
        {"--block",
         {false,
          [&](const std::string& v) {
              // A negative number is a length in bytes, so the whole range below zero is let
              // through. Zero is let through too and refused later by CheckFormat, with its own
              // message.
              return ParseInt32(v, std::numeric_limits<int32_t>::min(), options.block);
          }}},
        {"--quality",
         {false,
          [&](const std::string& v) {
              if (v != "exact" && v != "high") {
                  reason = "exact or high";
                  return false;
              }
              options.quality = v == "high" ? VLW_QUALITY_HIGH : VLW_QUALITY_EXACT;
              return true;
          }}},
        {"--device",
         {false,
          [&](const std::string& v) {
              options.device = v;
              return true;
          }}},
        {"--output",
         {false,
          [&](const std::string& v) {
              // Refused while parsing, before any input is read or any output created.
              if (!EndsWithWav(v)) {
                  reason = "only WAV files are written; name it FILE.wav";
                  return false;
              }
              options.output = v;
              return true;
          }}},
        {"--duration",
         {false,
          [&](const std::string& v) {
              int64_t ms = 0;
              // Stored in 64 bits but limited to 32: Player::DurationBytes multiplies it by a
              // 32-bit rate, and the product stays below 2^63.
              if (!ParseInteger(v, 0, std::numeric_limits<int32_t>::max(), ms)) return false;
              options.duration = ms;
              return true;
          }}},
    };
}

// Splits "--name=value"; false when arg has no inline value.
bool SplitInline(std::string& arg, std::string& value) {
    // Splits at the first equals sign, so a value may contain more: "--output=a=b.wav" gives
    // "a=b.wav". "--volume=" counts as an inline value that is empty; the next argument is not
    // taken in its place.
    const size_t equals = arg.find('=');
    if (arg.rfind("--", 0) != 0 || equals == std::string::npos) return false;
    value = arg.substr(equals + 1);
    arg.resize(equals);
    return true;
}

// The playback (and a render) starts with the file that starts first: the
// starts count from the earliest one, so nothing but silence comes before it.
void StartAtTheEarliest(Options& options) {
    if (options.files.empty()) return;
    // Files at 2000 and 5000 ms become 0 and 3000, keeping their distance. The first file's time
    // is a safe seed because the list is not empty here.
    int32_t earliest = options.files.front().at;
    for (const FileOptions& file : options.files) earliest = std::min(earliest, file.at);
    for (FileOptions& file : options.files) file.at -= earliest;
}

// Output formats the engine never takes are option errors, found before it
// starts; limits that depend on the whole format (a block's size and length,
// the highest rate) are the engine's to say.
bool CheckFormat(const Options& options, std::string& error) {
    // Values such as 3 channels get past ParseUnsigned so that they can be answered here with the
    // allowed ones. An absent value is accepted, as the player then takes it from the first file.
    if (options.bits && *options.bits != 8 && *options.bits != 16) {
        error = "bad value for --bits: '" + std::to_string(*options.bits) + "' (8 or 16)";
    } else if (options.channels && *options.channels != 1 && *options.channels != 2) {
        error = "bad value for --channels: '" + std::to_string(*options.channels) + "' (1 or 2)";
    } else if (options.block == 0) {
        error = "bad value for --block: '0' (a block needs a length)";
    } else {
        return true;
    }
    return false;
}

// A gapless list starts each file when the one before ends: no file has a
// start time of its own, and only the first may be standard input (a queued
// sound is opened by name).
bool CheckGapless(const Options& options, std::string& error) {
    for (size_t i = 0; i < options.files.size(); ++i) {
        const FileOptions& file = options.files[i];
        // An explicit "--at 0" passes, being the same as none.
        if (file.at != 0) {
            error = "--at cannot be used with --gapless";
        } else if (i > 0 && file.path == "-") {
            error = "with --gapless only the first file may be standard input";
        } else {
            continue;
        }
        return false;
    }
    return true;
}

// The order decides which message wins: "--volume 2" with no file is reported as an option without
// a file, not as an empty list. CheckGapless must see the start times as typed, because
// StartAtTheEarliest would turn a lone "--at 500" into 0 and hide it.
bool CheckComplete(Options& options, bool pendingUsed, std::string& error) {
    if (options.help || options.version || options.listDevices) return true;
    if (pendingUsed) {
        error = "options after the last file apply to no file";
        return false;
    }
    if (options.files.empty()) {
        error = "no file to play";
        return false;
    }
    if (options.output && options.device) {
        error = "--output and --device cannot be used together";
        return false;
    }
    if (options.gapless && !CheckGapless(options, error)) return false;
    StartAtTheEarliest(options);
    return CheckFormat(options, error);
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    // Gathers the options for the next file to be named. The handlers below write into this very
    // object.
    FileOptions file;
    bool pendingUsed = false;  // a per-file option waits for its file
    std::string reason;
    const auto valued = ValuedOptions(options, file, reason);
    // Stores a copy and then clears the original, so one file's volume or loops do not carry over
    // to the next.
    auto addFile = [&](const std::string& path) {
        file.path = path;
        options.files.push_back(file);
        file = FileOptions{};
        pendingUsed = false;
    };
    // A flag without a value; false when name is none.
    auto flag = [&](const std::string& name) {
        if (name == "-q" || name == "--quiet") {
            options.quiet = true;
        } else if (name == "-h" || name == "--help") {
            options.help = true;
        } else if (name == "-V" || name == "--version") {
            options.version = true;
        } else if (name == "--list-devices") {
            options.listDevices = true;
        } else if (name == "--keep-blocks") {
            options.keepBlocks = true;
        } else if (name == "--gapless") {
            options.gapless = true;
        } else {
            return false;
        }
        return true;
    };
    auto apply = [&](const std::string& name, const std::string& value) {
        // The name must be in the table, as the result of find is used unchecked: long options are
        // looked up beforehand, and -o passes the fixed name "--output".
        const auto found = valued.find(name);
        pendingUsed = pendingUsed || found->second.perFile;
        reason.clear();
        if (found->second.apply(value)) return true;
        error = "bad value for " + name + ": '" + value + "'";
        if (!reason.empty()) error += " (" + reason + ")";
        return false;
    };
    // The value that follows option name, from the next argument.
    int i = 1;
    auto next = [&](const std::string& name, std::string& value) {
        // The next argument is taken whatever it looks like, so "--pan -1" and "--volume -6dB"
        // work without an equals sign.
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return false;
        }
        value = argv[++i];
        return true;
    };

    bool filesOnly = false;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // An empty argument counts as a file name, and testing for it first keeps arg[0]
        // meaningful. A lone "-" is standard input, also after "--".
        if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            addFile(arg);
        } else if (arg == "--") {
            filesOnly = true;
        } else if (arg.rfind("--", 0) == 0) {
            std::string value;
            const bool inlineValue = SplitInline(arg, value);
            // A flag with an inline value is not tried as a flag: "--quiet=1" goes on to the
            // table, is not found there and is reported as unknown.
            if (!inlineValue && flag(arg)) continue;
            // Tested before next, so that an unknown option at the end is called unknown rather
            // than said to lack a value.
            if (valued.count(arg) == 0) {
                error = "unknown option " + arg;
                return false;
            }
            if (!inlineValue && !next(arg, value)) return false;
            if (!apply(arg, value)) return false;
        } else {
            // Short options, which may be joined ("-qV"); -o takes the rest or the next argument.
            for (size_t k = 1; k < arg.size(); ++k) {
                const std::string name = std::string("-") + arg[k];
                if (flag(name)) continue;
                if (name != "-o") {
                    error = "unknown option " + name;
                    return false;
                }
                // "-qo a.wav" and "-qoa.wav" mean the same: what follows the o is the file name,
                // and when nothing does, the next argument is.
                std::string value = arg.substr(k + 1);
                if (value.empty() && !next(name, value)) return false;
                if (!apply("--output", value)) return false;
                // The rest of this argument was the value, so its letters must not be read as
                // flags.
                break;
            }
        }
    }
    return CheckComplete(options, pendingUsed, error);
}

bool HasEndlessLoop(const Options& options) {
    // One such file is enough, since Player::AllEnded waits for every file.
    for (const FileOptions& file : options.files) {
        for (const Loop& loop : file.loops) {
            if (loop.count == VLW_LOOP_FOREVER) return true;
        }
    }
    return false;
}

}  // namespace vlwplay
