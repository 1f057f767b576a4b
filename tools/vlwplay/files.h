#pragma once
// The files the player touches itself: inputs checked before anything reads
// them, and the WAV file a render goes to. A render is written under a new
// name beside its target and moved into place only when it is kept, so a
// failed start never destroys a file that was there, nor an input.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlwplay {

// False with a message for a name that exists but is not a regular file (a
// FIFO or a device would block or never end). A missing file passes: the
// library says why it cannot be opened.
bool CheckInput(const std::string& path, std::string& error);

class RenderTarget final {
public:
    RenderTarget() = default;
    ~RenderTarget();  // removes the new file unless it was committed
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Refuses a target that is one of the inputs (the same file under any
    // name) or exists and is not a regular file, then creates the new file
    // beside it. False with a message.
    bool Create(const std::string& target, const std::vector<std::string>& inputs,
                std::string& error);
    // The new file the render writes into.
    const std::string& Path() const { return path; }
    // Keeps keepBytes of the WAV data from skipBytes on (everything after
    // skipBytes when keepBytes is empty), then moves the file into place.
    bool Commit(uint64_t skipBytes, std::optional<uint64_t> keepBytes, std::string& error);
    // Bytes of WAV data the committed file holds.
    uint64_t DataBytes() const { return dataBytes; }

private:
    std::string target;  // where the file goes, symbolic links resolved
    std::string path;    // the new file, "" once moved or removed
    uint64_t dataBytes = 0;
};

}  // namespace vlwplay
