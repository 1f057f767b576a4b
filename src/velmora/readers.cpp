#include "velmora/readers.h"

#include <mutex>
#include <vector>

#include "velmora/ogger.h"
#include "velmora/waver.h"

namespace {

template <class Reader>
Velmora_Filer* Make() {
    return new Reader();
}

template <class Reader>
bool IsKind(const Velmora_Filer& reader) {
    return dynamic_cast<const Reader*>(&reader) != nullptr;
}

// A row for a reader class: its name, and its own recognition of an image.
// Constant, so the table is ready before the library's load hook runs.
template <class Reader>
constexpr ReaderKind Row(const char* name) {
    return {name, &Make<Reader>, &Reader::Recognises, &IsKind<Reader>};
}

// The kinds the engine reads, in the order their free readers are made.
constexpr ReaderKind kReaders[] = {
    Row<Velmora_Ogger>("Ogg Vorbis"),
    Row<Velmora_Waver>("WAVE"),
};

// Kinds added at run time, after the table's own.
struct AddedKinds {
    std::mutex lock;
    std::vector<ReaderKind> kinds;  // guarded by lock
};

AddedKinds& Added() {
    static AddedKinds* added = new AddedKinds;  // never destroyed: used until the process ends
    return *added;
}

// Every kind, table first, then those added.
std::vector<ReaderKind> AllKinds() {
    std::vector<ReaderKind> all(std::begin(kReaders), std::end(kReaders));
    std::lock_guard<std::mutex> guard(Added().lock);
    all.insert(all.end(), Added().kinds.begin(), Added().kinds.end());
    return all;
}

std::unique_lock<Velmora_FairLock> LockIfAny(Velmora_FairLock* engineLock) {
    return engineLock ? std::unique_lock<Velmora_FairLock>(*engineLock)
                      : std::unique_lock<Velmora_FairLock>();
}

// The kinds' names in the order a name tries them (the last made first):
// "WAVE and Ogg Vorbis".
std::string KindNames() {
    const std::vector<ReaderKind> all = AllKinds();
    std::string text;
    for (size_t i = all.size(); i-- > 0;) {
        text += all[i].name;
        if (i > 1) text += ", ";
        if (i == 1) text += " and ";
    }
    return text;
}

}  // namespace

std::string GetExtension(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    std::string ext = dot == std::string::npos ? fileName : fileName.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
    return ext;
}

std::string NoReaderMessage(const std::string& fileName) {
    const std::string what = fileName.find('.') == std::string::npos ||
                                     GetExtension(fileName).find('/') != std::string::npos
                                 ? "files without an extension"
                                 : "'." + GetExtension(fileName) + "' files";
    return "No reader for " + what + " (" + KindNames() + " are played)";
}

std::string NoReaderForImageMessage() {
    return "No reader recognises the data (" + KindNames() + " are played)";
}

namespace {

// Takes the newest free reader that accepts, as SelectReader describes.
Velmora_Filer* TakeReader(const std::function<bool(Velmora_Filer&)>& accepts) {
    for (Velmora_Filer* source : Velmora_Filer::List().Snapshot()) {
        // An opening reader's file is its opener's; it is taken in any case.
        if (source->IsOpening() || source->IsOpen()) continue;
        if (!accepts(*source)) continue;
        source->Log(" Specified Filer is: %s", source->ClassName());
        // The spare first: if it cannot be made, the reader stays free.
        source->CreateSpare();
        source->SetOpening(true);
        return source;
    }
    return nullptr;
}

}  // namespace

Velmora_Filer* SelectReader(const std::string& fileName) {
    const std::string ext = GetExtension(fileName);
    return TakeReader([&ext](Velmora_Filer& source) {
        for (const std::string& e : source.Extensions()) {
            source.Log(" F.Extension is: %s", e);
            if (ext == e) return true;
        }
        return false;
    });
}

Velmora_Filer* SelectReaderForImage(const uint8_t* head, size_t size) {
    const std::vector<ReaderKind> all = AllKinds();
    for (size_t i = all.size(); i-- > 0;) {
        const ReaderKind& kind = all[i];
        if (!kind.recognises || !kind.isKind || !kind.recognises(head, size)) continue;
        return TakeReader([&kind](Velmora_Filer& source) { return kind.isKind(source); });
    }
    return nullptr;
}

Velmora_Filer* FindSource(int32_t id) {
    return Velmora_Filer::List().Find([id](const Velmora_Filer& source) {
        return !source.IsOpening() && source.IsOpen() && source.GetId() == id;
    });
}

void OpenTakenReaderUnpublished(Velmora_Filer* reader, const std::string& name,
                                Velmora_FairLock* engineLock) {
    try {
        reader->Open(name);
    } catch (...) {
        const bool holdsFile = reader->IsOpen();
        std::unique_lock<Velmora_FairLock> guard = LockIfAny(engineLock);
        if (holdsFile) {
            delete reader;
        } else {
            reader->SetImage(nullptr);  // a free reader keeps no image for its next file
            reader->SetOpening(false);
        }
        throw;
    }
}

void OpenTakenReader(Velmora_Filer* reader, const std::string& name, Velmora_FairLock* engineLock,
                     const std::function<void(Velmora_Filer&)>& publish) {
    OpenTakenReaderUnpublished(reader, name, engineLock);
    std::unique_lock<Velmora_FairLock> guard = LockIfAny(engineLock);
    if (publish) publish(*reader);
    reader->SetOpening(false);
}

void AddReaderKind(const ReaderKind& kind) {
    std::lock_guard<std::mutex> guard(Added().lock);
    Added().kinds.push_back(kind);
}

void RegisterReaders() {
    for (const ReaderKind& kind : AllKinds()) kind.make();
}
