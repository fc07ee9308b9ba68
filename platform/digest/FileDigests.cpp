#include "FileDigests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <numeric>
#include <thread>

#include "Md5Digest.h"

namespace {
// Large reads: a gigabyte in about a thousand calls, and the kernel reads
// ahead for a sequential pass.
constexpr size_t kReadSize = size_t{1} << 20;
constexpr int kMaxWorkers = 4;

FileDigests::Result Digest(const std::string& path, std::vector<char>& buffer) {
    FileDigests::Result result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        result.Error = errno;
        return result;
    }
    // Opened without waiting (a FIFO would block the open), then refused
    // when it is anything but a regular file.
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        result.Error = known ? 0 : errno;
        ::close(fd);
        return result;
    }
    result.Regular = true;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Md5Digest md5;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.Error = errno;
            ::close(fd);
            return result;
        }
        if (n == 0) break;
        md5.Append(buffer.data(), static_cast<size_t>(n));
        result.Size += n;
    }
    ::close(fd);
    md5.Finish();
    result.Md5 = md5.HexDigest();
    return result;
}
}  // namespace

namespace FileDigests {

int WorkerCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores), 1, kMaxWorkers);
}

std::vector<Result> Of(const std::vector<std::string>& paths, const std::vector<int64_t>& sizeHints, const Done& done) {
    std::vector<Result> results(paths.size());
    std::vector<size_t> order(paths.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (sizeHints.size() == paths.size())
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizeHints[a] > sizeHints[b]; });
    std::atomic<size_t> next{0};
    auto work = [&] {
        std::vector<char> buffer(kReadSize);
        for (size_t i = next++; i < order.size(); i = next++) {
            results[order[i]] = Digest(paths[order[i]], buffer);
            if (done) done(results[order[i]]);
        }
    };
    OnWorkers(std::min<int>(WorkerCount(), static_cast<int>(paths.size())), work);
    return results;
}

void OnWorkers(int count, const std::function<void()>& work) {
    std::vector<std::thread> threads;
    try {
        for (int i = 1; i < count; ++i) threads.emplace_back(work);
    } catch (...) {
        // No more threads to be had: the ones started and this one share the work.
    }
    work();
    for (std::thread& thread : threads) thread.join();
}

}  // namespace FileDigests
