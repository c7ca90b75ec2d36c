// What Windows attribute bits and reparse tags make of an entry: free of system calls, so that states a
// test system cannot produce (cloud files, deduplicated files, offline data) are decided the same way.
#pragma once

#include <cstdint>

namespace platform::portable {

// The attribute bits these decisions read, as the Windows headers define them.
inline constexpr uint32_t AttributeDirectory = 0x10;
inline constexpr uint32_t AttributeDevice = 0x40;
inline constexpr uint32_t AttributeReparsePoint = 0x400;
inline constexpr uint32_t AttributeOffline = 0x1000;
inline constexpr uint32_t AttributeRecallOnOpen = 0x40000;
inline constexpr uint32_t AttributeRecallOnDataAccess = 0x400000;

// A reparse tag with this bit stands for another named entity (IsReparseTagNameSurrogate): symbolic links,
// junctions and mounted folders. Other tags (cloud files, deduplication, ...) only say how the data is kept.
inline constexpr uint32_t ReparseTagNameSurrogate = 0x20000000;

enum class EntryKind {
    File,       // counted with its own size
    Directory,  // entered
    Link,       // counted with its own size, never followed
};

// How a walk treats an entry. Only name surrogates are links; any other reparse point is what its
// directory bit says. A reparse point whose tag is 0 (reserved: the file system did not say which kind, as
// Wine does for its symbolic links) counts as a link, because following an unknown kind could loop.
constexpr EntryKind KindOf(uint32_t attributes, uint32_t reparseTag) {
    if ((attributes & AttributeReparsePoint) && (reparseTag == 0 || (reparseTag & ReparseTagNameSurrogate))) {
        return EntryKind::Link;
    }
    return (attributes & AttributeDirectory) ? EntryKind::Directory : EntryKind::File;
}

// True when the file's data is not on this disk: opening or reading its content would make the system
// fetch it from elsewhere (a cloud provider, a storage tier), which a status query must never cause.
constexpr bool DataNotLocal(uint32_t attributes) {
    return (attributes & (AttributeOffline | AttributeRecallOnOpen | AttributeRecallOnDataAccess)) != 0;
}

}  // namespace platform::portable
