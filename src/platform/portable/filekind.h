// What a path names (a start-up file, a file asked about), decided from what the system says of it: free of
// system calls, so that kinds a test system cannot produce (a busy pipe, a block device) are decided the
// same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/portable/reparse.h"

namespace platform::portable {

enum class FileKind { Regular, Directory, Pipe, Device, Socket, Other };

// The type bits of a POSIX st_mode, with the values Linux and the BSDs share.
inline constexpr uint32_t ModeTypeMask = 0170000;
inline constexpr uint32_t ModeFifo = 0010000;
inline constexpr uint32_t ModeCharDevice = 0020000;
inline constexpr uint32_t ModeDirectory = 0040000;
inline constexpr uint32_t ModeBlockDevice = 0060000;
inline constexpr uint32_t ModeRegular = 0100000;
inline constexpr uint32_t ModeSymlink = 0120000;
inline constexpr uint32_t ModeSocket = 0140000;

constexpr FileKind KindOfMode(uint32_t mode) {
    switch (mode & ModeTypeMask) {
        case ModeRegular: return FileKind::Regular;
        case ModeDirectory: return FileKind::Directory;
        case ModeFifo: return FileKind::Pipe;
        case ModeCharDevice:
        case ModeBlockDevice: return FileKind::Device;
        case ModeSocket: return FileKind::Socket;
        default: return FileKind::Other;  // a link (never seen through an open file) or an unknown type
    }
}

// GetFileType's answers and the open error of a named pipe, as the Windows headers define them.
inline constexpr uint32_t FileTypeUnknown = 0x0000;
inline constexpr uint32_t FileTypeDisk = 0x0001;
inline constexpr uint32_t FileTypeChar = 0x0002;
inline constexpr uint32_t FileTypePipe = 0x0003;
inline constexpr uint32_t FileTypeRemote = 0x8000;
inline constexpr uint32_t ErrorPipeBusy = 231;

// A handle opened without backup semantics is never a directory, so a disk handle is a file.
constexpr FileKind KindOfFileType(uint32_t fileType) {
    switch (fileType) {
        case FileTypeDisk: return FileKind::Regular;
        case FileTypeChar: return FileKind::Device;
        case FileTypePipe: return FileKind::Pipe;
        default: return FileKind::Other;
    }
}

// The kind a failed open still tells: a named pipe whose instances are all taken fails at once rather than
// waiting for one, and is refused as a pipe. Any other failure is reported as the system's own error.
constexpr std::optional<FileKind> KindOfOpenError(uint32_t error) {
    if (error == ErrorPipeBusy) return FileKind::Pipe;
    return std::nullopt;
}

// Why a start-up file of this kind is not read; null for a regular file, the only kind that is. Reading
// any other could wait for a writer that never comes (a pipe or FIFO), never end (a device such as
// /dev/zero) or not be defined at all.
constexpr const char* RefusalOf(FileKind kind) {
    switch (kind) {
        case FileKind::Regular: return nullptr;
        case FileKind::Directory: return "Is a directory";
        case FileKind::Pipe: return "Is a pipe or FIFO, not a regular file";
        case FileKind::Device: return "Is a device, not a regular file";
        case FileKind::Socket: return "Is a socket, not a regular file";
        case FileKind::Other: break;
    }
    return "Not a regular file";
}

namespace filekind {

constexpr bool isSeparator(char c) { return c == '\\' || c == '/'; }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool sameLetters(std::string_view a, std::string_view lowerCase) {
    if (a.size() != lowerCase.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lowerCase[i]) return false;
    }
    return true;
}

// The first part of path and what follows its separator ("" when there is nothing after it).
constexpr std::pair<std::string_view, std::string_view> splitFirst(std::string_view path) {
    size_t sep = 0;
    while (sep < path.size() && !isSeparator(path[sep])) ++sep;
    if (sep + 1 >= path.size()) return {path.substr(0, sep), {}};
    return {path.substr(0, sep), path.substr(sep + 1)};
}

// What follows "\\.\" or "\\?\" names a path on a disk: "C:\dir\x", "UNC\server\share\x",
// "Volume{guid}\x", and a file on a volume or a shadow copy of one by its device name
// ("GLOBALROOT\Device\HarddiskVolumeShadowCopy3\x"). Anything else names a device: a pipe or mailslot, a
// port, a whole volume ("C:").
constexpr bool namesDiskPath(std::string_view rest) {
    auto [first, after] = splitFirst(rest);
    if (after.empty()) return false;
    if (first.size() == 2 && first[1] == ':' && lower(first[0]) >= 'a' && lower(first[0]) <= 'z') return true;
    if (sameLetters(first, "globalroot")) {
        auto [device, onDevice] = splitFirst(after);
        auto [volume, inVolume] = splitFirst(onDevice);
        return sameLetters(device, "device") && !inVolume.empty() && volume.size() > 14 &&
               sameLetters(volume.substr(0, 14), "harddiskvolume");
    }
    return sameLetters(first, "unc") || (first.size() > 7 && sameLetters(first.substr(0, 7), "volume{"));
}

// A name that plain Win32 paths take for a device in any folder: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9,
// CONIN$ and CONOUT$, in any letter case, with or without an extension and trailing spaces.
constexpr bool reservedDeviceName(std::string_view name) {
    size_t end = 0;
    while (end < name.size() && name[end] != '.' && name[end] != ':') ++end;
    while (end > 0 && name[end - 1] == ' ') --end;
    name = name.substr(0, end);
    for (std::string_view n : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
        if (sameLetters(name, n)) return true;
    }
    if (name.size() != 4 || name[3] < '0' || name[3] > '9') return false;
    return sameLetters(name.substr(0, 3), "com") || sameLetters(name.substr(0, 3), "lpt");
}

}  // namespace filekind

// What a Windows status names, from its attribute bits and the path it was taken for. The bits tell a
// directory or a device; a path in the device namespace ("\\.\", "\\?\") that is no path on a disk, and a
// plain path whose last part is a reserved device name, name a device whatever the bits say.
constexpr FileKind KindOfWin32Status(uint32_t attributes, std::string_view path) {
    if (attributes & AttributeDirectory) return FileKind::Directory;
    if (attributes & AttributeDevice) return FileKind::Device;
    if (path.size() >= 4 && filekind::isSeparator(path[0]) && filekind::isSeparator(path[1]) &&
        (path[2] == '.' || path[2] == '?') && filekind::isSeparator(path[3])) {
        return filekind::namesDiskPath(path.substr(4)) ? FileKind::Regular : FileKind::Device;
    }
    size_t last = path.size();
    while (last > 0 && !filekind::isSeparator(path[last - 1]) && !(last == 2 && path[1] == ':')) --last;
    return filekind::reservedDeviceName(path.substr(last)) ? FileKind::Device : FileKind::Regular;
}

// Whether a file's version resource may be read: only from a regular file whose data is on this machine.
// Opening a FIFO releases a writer waiting on it into a pipe that is then closed unread; a device may never
// end, or do something on open (a terminal, a tape); a file whose data lies elsewhere would be fetched.
constexpr bool ReadsVersionResource(FileKind kind, bool dataNotLocal) {
    return kind == FileKind::Regular && !dataNotLocal;
}

}  // namespace platform::portable
