// What a start-up file's path names, decided from what the system says of the opened file: free of system
// calls, so that kinds a test system cannot produce (a busy pipe, a block device) are decided the same way.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace platform::portable
