#include "io/file_set.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/text_file.hpp"

namespace zelt {

namespace {

// Writes `content` to a new temporary file beside `path` (created with the
// permissions of an ordinary new file); its name in `temp`.
Status write_temporary(const std::string& path, std::string_view content, std::string& temp) {
    static std::atomic<unsigned long> counter{0};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int err = errno;
        temp.clear();
        return os_error(err);
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return os_error(err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return os_error(errno);
    return Ok{};
}

}  // namespace

Status write_text_files(std::span<const TextFileContent> files, std::string* failed_path) {
    std::vector<std::string> temps(files.size());
    const auto clean = [&] {
        for (const auto& t : temps)
            if (!t.empty()) ::unlink(t.c_str());
    };
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string& path = files[k].path;
        if (path.empty() || path.find('\0') != std::string::npos) {
            clean();
            if (failed_path) *failed_path = path;
            return fail(path.empty() ? "empty file name" : "file name contained an unexpected NUL byte");
        }
        if (auto st = write_temporary(path, files[k].content, temps[k]); !st) {
            clean();
            if (failed_path) *failed_path = path;
            return st;
        }
    }
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (::rename(temps[k].c_str(), files[k].path.c_str()) != 0) {
            const int err = errno;
            clean();
            if (failed_path) *failed_path = files[k].path;
            return os_error(err);
        }
        temps[k].clear();
    }
    return Ok{};
}

}  // namespace zelt
