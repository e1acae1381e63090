/*
 * Keeps one process-wide log. The constructor builds a timestamped file name under the temporary
 * folder and opens it through ShimLogBuffer. It then announces the path on standard error,
 * registers itself in g_log and installs logMessage as the platform's message hook. Each entry is
 * stream(), which prepends the current time, followed by flush(), which ends the line and pushes
 * it to the descriptor. When the folder or file cannot be had, output goes to /dev/null so logging
 * calls keep working. close() deletes the instance, and its destructor clears g_log and the hook.
 */
#include "tunnelry/shim_log.h"

#include "platform/files.h"
#include "platform/host_ui.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// An output buffer over a descriptor of our own, opened close-on-exec so that the log file
// never leaks into the application the plug-in starts (a standard file stream cannot).
class ShimLogBuffer : public std::streambuf {
public:
    // The whole of m_data is the put area; overflow and sync empty it.
    explicit ShimLogBuffer(int fd) : m_fd(fd) { setp(m_data, m_data + sizeof m_data); }
    // Owns the descriptor: pending bytes are written out before it is closed, and a failed write
    // goes unreported here.
    ~ShimLogBuffer() override
    {
        drain();
        ::close(m_fd);
    }

protected:
    // Called when the 1024-byte area is full: the area is written out first, so c lands at the
    // start of an empty area; returning eof on a failed write lets the stream set badbit.
    int_type overflow(int_type c) override
    {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return drain() ? 0 : -1; }

private:
    // Writes everything between pbase and pptr, retrying after a signal interruption and
    // continuing after short writes, e.g. 1024 pending bytes written as 600 then 424.
    bool drain()
    {
        const char* next = pbase();
        const char* end = pptr();
        while (next < end) {
            const ssize_t written = ::write(m_fd, next, std::size_t(end - next));
            if (written < 0 && errno == EINTR)
                continue;
            // A zero-byte write also counts as failure, since looping on it would never end; the
            // unwritten bytes are dropped by the reset.
            if (written <= 0) {
                setp(m_data, m_data + sizeof m_data);
                return false;
            }
            next += written;
        }
        setp(m_data, m_data + sizeof m_data);
        return true;
    }

    int m_fd;
    char m_data[1024];
};

namespace {

ShimLog* g_log = nullptr;
std::string g_path;
ShimLog::Clock g_clock = nullptr;

struct Reading {
    std::tm local{};
    int milliseconds = 0;
};

Reading readClock()
{
    using namespace std::chrono;
    const system_clock::time_point now = g_clock ? g_clock() : system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    Reading reading;
    localtime_r(&seconds, &reading.local);
    const auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Keeps the remainder in 0..999 even before the epoch, where % yields a negative value: -1 ms
    // gives ((-1)+1000)%1000 = 999.
    reading.milliseconds = int(((sinceEpoch % 1000) + 1000) % 1000);
    return reading;
}

// QDir::cleanPath's rule: no empty or "." parts, ".." removes the part before it, no
// trailing separator.
std::string cleanPath(const std::string& path)
{
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The <= lets the text after the last slash be handled, including an empty tail;
    // "/a/./b/../c/" collects a and b, ".." removes b, then c, giving "/a/c".
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(i, end - i);
        if (part == "..") {
            // A leading ".." in an absolute path is dropped because the root has no parent; in a
            // relative path it is kept, so "../x" stays "../x".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    std::string cleaned = absolute ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            cleaned += '/';
        cleaned += parts[k];
    }
    // Never returns an empty string, which the constructor relies on when it reads folder.back().
    return cleaned.empty() ? "." : cleaned;
}

void logMessage(const std::string& line)
{
    LogLine() << line;
}

} // namespace

ShimLog::ShimLog()
{
    const Reading created = readClock();
    std::string folder = temporaryDirectory();
    // temporaryDirectory strips any trailing slash, so one is added back before the folder name.
    if (folder.back() != '/')
        folder += '/';
    const std::string logFolder = folder + "Kestrine3";
    g_path = logFolder + "/" + fileName(created.local, created.milliseconds);

    // On a first run the plug-in may come before the application: it makes the shared log
    // folder as the application does, for its user only, and uses none that others may write.
    const bool folderReady = platform::makePrivateFolder(logFolder) == platform::PrivateFolder::Ready;
    if (!folderReady || !openFile(g_path)) {
        std::cerr << "Could not establish logger: " << "Failed to open output stream " << g_path << "\n";
    } else {
        const std::string prefix = linePrefix(created.local, created.milliseconds);
        std::cerr << "Log file is [" << g_path << "]\n";
        std::cerr << "KLOG:" << prefix << g_path << "\n";
        m_stream << prefix << g_path << '\n';
        m_stream.flush();
    }
    // Also catches a file that opened but whose first line failed to write.
    if (!m_stream.good()) {
        // A full disk or a missing folder must not cost the host call: write into nothing.
        m_stream.rdbuf(nullptr);
        m_buffer.reset();
        if (!openFile("/dev/null"))
            std::cerr << "Couldn't even redirect message to /dev/null\n";
    }
    std::cerr.flush();
    g_log = this;
    platform::setMessageLogHook(&logMessage);
}

ShimLog::~ShimLog()
{
    // Only the registered instance clears the global and the hook.
    if (g_log == this) {
        g_log = nullptr;
        platform::setMessageLogHook(nullptr);
    }
    m_stream.flush();
    // Detaches before m_buffer is destroyed after this body.
    m_stream.rdbuf(nullptr);
}

ShimLog* ShimLog::instance()
{
    return g_log;
}

void ShimLog::close()
{
    std::cerr << "Closing logfile\n";
    std::cerr.flush();
    // The destructor sets g_log to null, so a second call deletes a null pointer, which does
    // nothing.
    delete g_log;
}

const std::string& ShimLog::path()
{
    return g_path;
}

std::ostream& ShimLog::stream()
{
    // Each entry starts with the time at which stream() is called, and the caller ends it with
    // flush().
    m_stream << currentPrefix();
    return m_stream;
}

void ShimLog::flush()
{
    m_stream << '\n';
    m_stream.flush();
}

std::string ShimLog::temporaryDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    return cleanPath(tmp && *tmp ? tmp : "/tmp");
}

std::string ShimLog::fileName(const std::tm& t, int milliseconds)
{
    char name[96];
    // All fields except milliseconds are zero-padded, so 7 ms ends the name in ".7-shim.txt".
    std::snprintf(name, sizeof name, "%d.%02d.%02d_%02d.%02d.%02d.%d-shim.txt", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, milliseconds);
    return name;
}

std::string ShimLog::linePrefix(const std::tm& t, int milliseconds)
{
    char prefix[48];
    // No field is padded: 9 h, 5 min, 3 s and 42 ms give "9:5:3.42: ".
    std::snprintf(prefix, sizeof prefix, "%d:%d:%d.%d: ", t.tm_hour, t.tm_min, t.tm_sec, milliseconds);
    return prefix;
}

void ShimLog::setClock(Clock clock)
{
    // A null clock makes readClock use system_clock again.
    g_clock = clock;
}

bool ShimLog::openFile(const std::string& path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // Replacing m_buffer destroys the previous buffer, which drains and closes its descriptor.
    m_buffer = std::make_unique<ShimLogBuffer>(fd);
    m_stream.rdbuf(m_buffer.get());
    // Clears error bits left by an earlier failed file.
    m_stream.clear();
    return true;
}

std::string ShimLog::currentPrefix() const
{
    const Reading now = readClock();
    return linePrefix(now.local, now.milliseconds);
}
