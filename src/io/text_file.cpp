/*
 * Reads and writes whole files through POSIX descriptors. Fd closes the descriptor on every early
 * return. Failures become an Error that carries the system message and errno.
 */
#include "io/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text.hpp"

namespace zelt {

Error os_error(int err) {
    // The message is strerror's text followed by the number, and os_errno keeps the number for
    // callers.
    Error e(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
    e.os_errno = err;
    return e;
}

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

}  // namespace

Result<std::string> read_text_file(const std::string& path) {
    // c_str would end the name at an embedded NUL and open a different path, so such a name is
    // refused first.
    if (path.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return os_error(errno);
    std::string content;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is simply retried.
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    // The content is checked as UTF-8 only after the whole file is read, and invalid bytes fail
    // the read.
    if (!text::is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
    return content;
}

Status write_text_file(const std::string& path, std::string_view content) {
    if (path.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
    // An existing file is truncated, and the 0666 mode is reduced by the process umask.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return os_error(errno);
    std::size_t done = 0;
    while (done < content.size()) {
        // write may accept fewer bytes than asked, so the loop resumes from done.
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // release hands the descriptor to close so the destructor does not close it again. A failing
    // close is reported because write errors can surface there.
    if (::close(fd.release()) != 0) return os_error(errno);
    return Ok{};
}

}  // namespace zelt
