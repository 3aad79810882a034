// Writing several text files as one step: each is written whole to a
// temporary file next to its destination, and only when every one has been
// written are they renamed into place, so that a failure leaves no file
// half-written and none of the destinations changed.
#pragma once

#include <span>
#include <string>

#include "core/result.hpp"

namespace zelt {

struct TextFileContent {
    std::string path;
    std::string content;
};

// On failure nothing named in `files` has changed (barring a failure of the
// final renames themselves, which the file system makes unlikely once the
// temporary files exist) and no temporary file is left behind; the error
// carries the operating system's error number and `failed_path`, when
// given, the path that could not be written.
Status write_text_files(std::span<const TextFileContent> files, std::string* failed_path = nullptr);

}  // namespace zelt
