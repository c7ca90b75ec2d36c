// What attribute bits and reparse tags make of an entry: the states a test system cannot produce.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/portable/reparse.h"

namespace {

using platform::portable::DataNotLocal;
using platform::portable::EntryKind;
using platform::portable::KindOf;

// Pins down two functions that judge an entry from plain numbers, so every state can be written
// out as a table row without touching a disk. Each test builds its rows by combining these Win32
// attribute bits, then loops over them and compares the result with the expected one. KindOf needs
// the attributes and the reparse tag together, while DataNotLocal gets no tag.
constexpr uint32_t dir = 0x10, reparse = 0x400, archive = 0x20, hidden = 0x2, system = 0x4, sparse = 0x200,
                   offline = 0x1000, recallOnOpen = 0x40000, recallOnDataAccess = 0x400000, pinned = 0x80000,
                   unpinned = 0x100000;

// With the reparse bit set, the name surrogate bit 0x20000000 of the tag separates links from the
// rest. 0xA000000C has it and is a Link; 0x9000601A lacks it, so the entry stays a File or
// Directory according to the directory bit.
TEST(FilescoutReparse, OnlyNameSurrogatesAreLinks) {
    struct Case {
        const char* name;
        // Pinned, unpinned, offline and recall bits occur in the rows but must not change the
        // kind.
        uint32_t attributes;
        // Zero together with the reparse bit stands for an unknown tag and must give Link, for
        // files and directories alike.
        uint32_t tag;
        EntryKind kind;
    } cases[] = {
        {"plain file", archive, 0, EntryKind::File},
        {"plain directory", dir, 0, EntryKind::Directory},
        {"hidden system directory", dir | hidden | system, 0, EntryKind::Directory},
        {"junction", dir | reparse, 0xA0000003, EntryKind::Link},
        {"mounted volume folder (a junction too)", dir | reparse | system, 0xA0000003, EntryKind::Link},
        {"directory symbolic link", dir | reparse, 0xA000000C, EntryKind::Link},
        {"file symbolic link", archive | reparse, 0xA000000C, EntryKind::Link},
        {"WSL symbolic link", reparse, 0xA000001D, EntryKind::Link},
        {"container layer link", archive | reparse, 0xA0000027, EntryKind::Link},
        {"global reparse (name surrogate)", dir | reparse, 0xA0000019, EntryKind::Link},
        {"reparse point whose tag the file system does not give", dir | reparse, 0, EntryKind::Link},
        {"same, on a file", archive | reparse, 0, EntryKind::Link},
        {"cloud folder", dir | reparse | recallOnDataAccess, 0x9000001A, EntryKind::Directory},
        {"cloud folder, provider-specific tag", dir | reparse | pinned, 0x9000701A, EntryKind::Directory},
        {"cloud file, dehydrated", archive | reparse | recallOnDataAccess | unpinned, 0x9000601A, EntryKind::File},
        {"cloud file, hydrated", archive | reparse | pinned, 0x9000001A, EntryKind::File},
        {"OneDrive folder", dir | reparse, 0x80000021, EntryKind::Directory},
        {"deduplicated file", archive | reparse | sparse, 0x80000013, EntryKind::File},
        {"app execution alias", archive | reparse, 0x8000001B, EntryKind::File},
        {"projected file system folder", dir | reparse, 0x9000001C, EntryKind::Directory},
        {"container isolation folder", dir | reparse, 0x80000018, EntryKind::Directory},
        {"hierarchical storage file", archive | reparse | offline, 0xC0000004, EntryKind::File},
        {"NFS special file", archive | reparse, 0x80000014, EntryKind::File},
        {"Unix socket", archive | reparse, 0x80000023, EntryKind::File},
        // Without the reparse bit the tag field means nothing, whatever it holds.
        {"tag field without the reparse bit, directory", dir, 0xA000000C, EntryKind::Directory},
        {"tag field without the reparse bit, file", archive, 0xA0000003, EntryKind::File},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both arguments are uint32_t, so swapping them would still compile.
        EXPECT_EQ(KindOf(c.attributes, c.tag), c.kind);
    }
}

// One of offline, recallOnOpen or recallOnDataAccess is enough for true. Together they are
// 0x441000, so the last row passes 0xFFBBEFFF and proves that no other bit, alone or combined,
// gives true.
TEST(FilescoutReparse, DataNotLocalFromTheAttributesAlone) {
    struct Case {
        const char* name;
        uint32_t attributes;
        // Unpinned alone expects false: the data is still on the disk until a recall bit appears
        // beside it.
        bool notLocal;
    } cases[] = {
        {"no attributes", 0, false},
        {"plain file", archive, false},
        {"reparse point alone", archive | reparse, false},
        {"sparse file", archive | sparse, false},
        {"cloud file kept on this disk", archive | reparse | pinned, false},
        {"cloud file to be freed, still here", archive | reparse | unpinned, false},
        {"offline", archive | offline, true},
        {"recall on open", archive | recallOnOpen, true},
        {"recall on data access", archive | recallOnDataAccess, true},
        {"dehydrated cloud file", archive | reparse | unpinned | recallOnDataAccess, true},
        {"cloud folder not yet listed", dir | reparse | recallOnOpen, true},
        {"every bit", 0xFFFFFFFF, true},
        {"every bit but the three", ~(offline | recallOnOpen | recallOnDataAccess), false},
    };
    for (const Case& c : cases) {
        // The row's name is added to a failure message, since the numbers alone would not tell
        // which row broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DataNotLocal(c.attributes), c.notLocal);
    }
}

}  // namespace
