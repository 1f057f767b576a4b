#pragma once
// The reader table and the registry of sources: which kinds of sound file are
// read (one row each), the free reader of each kind waiting in the source
// list, and how a name finds its reader and becomes a published source.
// Adding a reader is one row in readers.cpp and the reader's own file.

#include <cstdint>
#include <functional>
#include <string>

#include "velmora/filer.h"

struct ReaderKind {
    const char* name;          // as messages list it: "WAVE", "Ogg Vorbis"
    Velmora_Filer* (*make)();  // a free reader of the kind, linked into the source list
    // True when a file image's first bytes are of the kind's format, so an
    // image played without a type finds its reader; null: never.
    bool (*recognises)(const uint8_t* head, size_t size) = nullptr;
    // True for a reader of the kind; null with recognises.
    bool (*isKind)(const Velmora_Filer& reader) = nullptr;
};

// Adds a kind after the table's own (a reader defined outside the engine's
// folder); RegisterReaders makes its free reader from then on.
void AddReaderKind(const ReaderKind& kind);
// One free reader of each kind, in table order (the last made is tried first).
// Called at library load and as an engine starts, with its lock held.
void RegisterReaders();

// The extension of a name: after its last '.', ASCII letters lowered.
std::string GetExtension(const std::string& fileName);
// Why no reader takes a name: "No reader for '.mp3' files (...)".
std::string NoReaderMessage(const std::string& fileName);
// Why no reader takes a file image whose type was not named.
std::string NoReaderForImageMessage();
// Takes the newest free reader that accepts the name's extension, marks it
// opening and makes a spare of its class at once; null when none accepts it.
// Called with the engine lock held.
Velmora_Filer* SelectReader(const std::string& fileName);
// As SelectReader, for the first kind, in the order names try them, that
// recognises a file image's first bytes.
Velmora_Filer* SelectReaderForImage(const uint8_t* head, size_t size);
// The open, published source with this id, or null.
Velmora_Filer* FindSource(int32_t id);
// Runs Open of a reader that SelectReader took, without the engine lock, then
// publishes it under the lock. On failure a reader that holds its file is
// destroyed and one whose file could not be opened is free again; the error
// passes on. engineLock may be null where no engine runs. Once published the
// audio thread may destroy the source at any block: take its id beforehand.
// publish, when given, runs under the lock just before the source is published.
void OpenTakenReader(Velmora_Filer* reader, const std::string& name, Velmora_FairLock* engineLock,
                     const std::function<void(Velmora_Filer&)>& publish = nullptr);
// Runs Open of a reader that SelectReader took, without the engine lock, and
// leaves it unpublished (still opening) for its taker to read alone; on
// failure as OpenTakenReader. The taker deletes it under the lock.
void OpenTakenReaderUnpublished(Velmora_Filer* reader, const std::string& name,
                                Velmora_FairLock* engineLock);
