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

// The kinds the engine reads, in the order their free readers are made.
const ReaderKind kReaders[] = {
    {"Ogg Vorbis", &Make<Velmora_Ogger>},
    {"WAVE", &Make<Velmora_Waver>},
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

Velmora_Filer* SelectReader(const std::string& fileName) {
    const std::string ext = GetExtension(fileName);
    for (Velmora_Filer* source : Velmora_Filer::List().Snapshot()) {
        // An opening reader's file is its opener's; it is taken in any case.
        if (source->IsOpening() || source->IsOpen()) continue;
        for (const std::string& e : source->Extensions()) {
            source->Log(" F.Extension is: %s", e);
            if (ext != e) continue;
            source->Log(" Specified Filer is: %s", source->ClassName());
            // The spare first: if it cannot be made, the reader stays free.
            source->CreateSpare();
            source->SetOpening(true);
            return source;
        }
    }
    return nullptr;
}

Velmora_Filer* FindSource(int32_t id) {
    return Velmora_Filer::List().Find([id](const Velmora_Filer& source) {
        return !source.IsOpening() && source.IsOpen() && source.GetId() == id;
    });
}

void OpenTakenReader(Velmora_Filer* reader, const std::string& name, Velmora_FairLock* engineLock,
                     const std::function<void(Velmora_Filer&)>& publish) {
    try {
        reader->Open(name);
    } catch (...) {
        const bool holdsFile = reader->IsOpen();
        std::unique_lock<Velmora_FairLock> guard = LockIfAny(engineLock);
        if (holdsFile) {
            delete reader;
        } else {
            reader->SetOpening(false);
        }
        throw;
    }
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
