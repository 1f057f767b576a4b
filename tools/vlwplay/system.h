#pragma once
// The player's own per-platform pieces of its process (system_posix.cpp,
// system_win32.cpp): the command line, the environment, Ctrl-C and the
// default sound device.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vlwplay {

// The command line as UTF-8 (Windows: from the wide command line, as the
// library takes UTF-8 names).
std::vector<std::string> Arguments(int argc, char** argv);

// Sets a variable where the library reads it, before VLW_Initialize.
void SetEnvironment(const char* name, const std::string& value);

// Opens a file for reading by its UTF-8 name.
std::FILE* OpenForReading(const std::string& path);

// Reads standard input to its end, as bytes (Windows: in binary mode). False
// with a message when it cannot be read or holds 4 GiB or more.
bool ReadStandardInput(std::vector<uint8_t>& bytes, std::string& error);

// True when the stream is a terminal (Windows: a console).
bool IsTerminal(std::FILE* stream);

// Writes to a pipe whose reader has gone fail instead of ending the player.
void IgnoreBrokenPipes();

// The first Ctrl-C (or termination request) sets Interrupted() to the
// signal's number; a second one ends the player at once, with the terminal
// put back first.
void InstallSignalHandlers();
const volatile std::sig_atomic_t& Interrupted();

// The device spec the player asks for when none is given, and the start of
// the library's message when that device cannot be opened.
const char* DefaultDeviceSpec();
const char* DefaultDeviceFailure();

}  // namespace vlwplay
