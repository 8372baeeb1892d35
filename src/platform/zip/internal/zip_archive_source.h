// An archive open for reading through the file-system seam, as the data source libzip reads it
// from: position, size, reads and errors. Small reads (libzip reads headers and entry data in
// small pieces) are served from a buffer, so that they cost no more system calls than the
// library's own file source.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/fs/file_system.h"

typedef struct zip_source zip_source_t;

// A libzip source over `file` (open, `size` bytes long), or nullptr with `libzipError` set (a
// ZIP_ER_* code). The source owns the file; it is freed by libzip (zip_source_free, or the archive
// that it was opened into).
zip_source_t* MakeZipArchiveSource(std::unique_ptr<ReadableFile> file, uint64_t size, int& libzipError);
