/*
 * Puts the reader operations over a DecodedStream: Open opens the file, has the opener build a
 * decoder over it and keeps the resulting stream, and the other calls forward to that stream.
 * Before a successful Open and after Close there is no stream, so Read and Tell answer 0,
 * DurationMs and TellFrames -1, IsEnd false, and Seek does nothing.
 */
#include "velmora/readers/decoding_reader.h"

#include <stdexcept>

Velmora_DecodingReader::Velmora_DecodingReader(const char* className, const char* article,
                                               DecoderOpener open)
    : Velmora_Filer(className), openingAs(article), opener(open) {}

Velmora_DecodingReader::~Velmora_DecodingReader() { Close(); }

int32_t Velmora_DecodingReader::Open(const std::string& name) {
    fileName = name;
    file = OpenInput(name);
    uint8_t outputBits = 0;
    uint8_t outputChannels = 0;
    try {
        outputBits = GetOutputBits();
        outputChannels = GetOutputChannels();
    } catch (...) {
        // No stream exists yet to close the file, so a throw from either getter must close it
        // here; DecodedStream::Open closes it on its own refusals.
        file->Close();
        throw;
    }
    try {
        stream = DecodedStream::Open(*file, opener, outputChannels, outputBits);
    } catch (const std::runtime_error& e) {
        RaiseError(std::string("Opening as ") + openingAs + " File: " + name + ": " + e.what());
    }
    TakeFormatOf(*stream);
    return 0;
}

int32_t Velmora_DecodingReader::Read(uint8_t* buffer, int32_t size) {
    if (!stream) return 0;
    const int32_t got = stream->Read(buffer, size, ReadsRounded());
    // The link is asked for only at the end, and the flag keeps repeated reads there from logging
    // it again.
    if (stream->IsEnd() && stream->ForeignLink() >= 0 && !foreignLinkLogged) {
        foreignLinkLogged = true;
        Log("<%s> link %s differs in channels: the sound ends there", fileName,
            stream->ForeignLink());
    }
    return got;
}

void Velmora_DecodingReader::Seek(int32_t position, bool fromDataStart) {
    if (stream) stream->Seek(position, fromDataStart);
}

int32_t Velmora_DecodingReader::Tell() { return stream ? stream->Tell() : 0; }

// The decoder goes first: it may still use the file as it closes.
void Velmora_DecodingReader::Close() {
    stream.reset();
    if (file) file->Close();
}

bool Velmora_DecodingReader::IsEnd() { return stream && stream->IsEnd(); }

int32_t Velmora_DecodingReader::DurationMs() { return stream ? stream->DurationMs() : -1; }

int64_t Velmora_DecodingReader::TellFrames() { return stream ? stream->TellFrames() : -1; }
