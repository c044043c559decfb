#pragma once

#include <sys/stat.h>

namespace quillora::test {

// Sets the process's umask while it lives.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_previous); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t m_previous;
};

// The permission bits of `path`, not following a link; -1 when it can't be read.
inline int modeOf(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

}  // namespace quillora::test
