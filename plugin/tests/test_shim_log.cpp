// The plug-in's log: its file name, first line and line prefix, the notices on the standard
// error stream, the log folder made on a first run, and an unusable one that costs nothing but
// the log.
#include "tunnelry/shim_log.h"

#include "platform/host_ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono;

// 2026-12-08 05:45:43.007 UTC.
system_clock::time_point fixedTime()
{
    // The time is seven milliseconds past a whole second, so names and prefixes below show the
    // millisecond field unpadded as .7.
    return system_clock::time_point(seconds(1796708743)) + milliseconds(7);
}

// Reads a file as lines without their newlines. A missing file yields an empty vector, because the
// first getline already fails.
std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

// '9' stands for one digit, '*' for one to three digits; everything else matches itself.
bool matchesShape(const std::string& text, const std::string& shape)
{
    // The loop walks the shape while t walks the text. Any mismatch or running out of text fails
    // at once.
    std::size_t t = 0;
    for (char c : shape) {
        const auto digit = [&] { return t < text.size() && text[t] >= '0' && text[t] <= '9'; };
        if (c == '9' || c == '*') {
            if (!digit())
                return false;
            ++t;
            // '*' takes up to two further digits greedily, so '*:' matches 5: and 45: but not
            // 1234:.
            for (int extra = 0; c == '*' && extra < 2 && digit(); ++extra)
                ++t;
        } else if (t >= text.size() || text[t++] != c) {
            return false;
        }
    }
    // Text left over after the shape also fails, so the match covers the whole string.
    return t == text.size();
}

class ShimLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/tunnelry-log-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        m_folder = made;
        // The log folder sits under the temporary directory, so pointing TMPDIR here gives each
        // test a folder of its own.
        setenv("TMPDIR", m_folder.c_str(), 1);
        // The expected names and prefixes assume UTC fields. tzset makes the TZ change take
        // effect.
        setenv("TZ", "UTC", 1);
        tzset();
        // Each log constructed from here on takes its time from the fixed clock until TearDown
        // restores the real one.
        ShimLog::setClock(&fixedTime);
    }
    void TearDown() override
    {
        // Destroys any log a test left open. Deleting a null instance does nothing.
        delete ShimLog::instance();
        ShimLog::setClock(nullptr);
        unsetenv("TMPDIR");
        std::system(("rm -rf '" + m_folder + "'").c_str());
    }

    // The Kestrine3 folder under the test's temporary directory.
    std::string logFolder() const { return m_folder + "/Kestrine3"; }
    void makeLogFolder() const { mkdir(logFolder().c_str(), 0700); }

    std::string m_folder;
};

} // namespace

TEST_F(ShimLogTest, NameFirstLineAndNotices)
{
    makeLogFolder();
    // Date and time fields in the name are two digits wide, but the milliseconds are not padded.
    const std::string expected = logFolder() + "/2026.12.08_05.45.43.7-shim.txt";

    testing::internal::CaptureStderr();
    // The constructor registers itself as the instance, so the pointer is not kept here. close or
    // TearDown disposes of it.
    new ShimLog;
    const std::string notices = testing::internal::GetCapturedStderr();

    ASSERT_NE(ShimLog::instance(), nullptr);
    EXPECT_EQ(ShimLog::path(), expected);
    // Two notices appear: where the log is, then its first line echoed with a KLOG: prefix. That
    // first line is the log's own path.
    EXPECT_EQ(notices, "Log file is [" + expected + "]\nKLOG:5:45:43.7: " + expected + "\n");

    LogLine() << "PluginMain, begins with selector = " << 3 << ", *result = " << -50;
    // Flushed line by line: readable while the log is still open.
    EXPECT_EQ(linesOf(expected), (std::vector<std::string>{"5:45:43.7: " + expected,
                                                           "5:45:43.7: PluginMain, begins with selector = 3, *result = -50"}));
    // Writing through stream() needs an explicit flush to reach the file, and the line gets the
    // same prefix.
    ShimLog::instance()->stream() << "by hand";
    ShimLog::instance()->flush();
    EXPECT_EQ(linesOf(expected).back(), "5:45:43.7: by hand");

    testing::internal::CaptureStderr();
    // close announces itself and drops the instance but keeps the path, so later lines are
    // discarded while path() still answers.
    ShimLog::close();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Closing logfile\n");
    EXPECT_EQ(ShimLog::instance(), nullptr);
    EXPECT_EQ(ShimLog::path(), expected);
    LogLine() << "after close"; // dropped, no log
    // The file still holds the two earlier lines plus the one written by hand.
    EXPECT_EQ(linesOf(expected).size(), 3u);
}

TEST_F(ShimLogTest, FieldsHaveNoLeadingZerosInLinesButTwoDigitsInNames)
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 0;
    t.tm_min = 5;
    t.tm_sec = 9;
    // Prefix fields carry no leading zeros: 00:05:09 with 0 ms becomes 0:5:9.0, and 45 ms becomes
    // .45.
    EXPECT_EQ(ShimLog::linePrefix(t, 0), "0:5:9.0: ");
    EXPECT_EQ(ShimLog::linePrefix(t, 45), "0:5:9.45: ");
    // Names pad date and time to two digits, while the milliseconds stay unpadded from .0 to .999.
    EXPECT_EQ(ShimLog::fileName(t, 0), "2026.01.02_00.05.09.0-shim.txt");
    EXPECT_EQ(ShimLog::fileName(t, 999), "2026.01.02_00.05.09.999-shim.txt");
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 60; // a leap second
    // A seconds field of 60 passes through unchanged instead of rolling over.
    EXPECT_EQ(ShimLog::linePrefix(t, 999), "23:59:60.999: ");
}

TEST_F(ShimLogTest, RealClockGivesMatchingNameAndPrefix)
{
    makeLogFolder();
    ShimLog::setClock(nullptr);
    testing::internal::CaptureStderr();
    new ShimLog;
    testing::internal::GetCapturedStderr();
    LogLine() << "x";
    // Strips the folder and its slash, leaving the bare file name.
    const std::string name = ShimLog::path().substr(logFolder().size() + 1);
    EXPECT_TRUE(matchesShape(name, "9999.99.99_99.99.99.*-shim.txt")) << name;
    const std::vector<std::string> lines = linesOf(ShimLog::path());
    // The log's own path is the first line, then x.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(matchesShape(lines[1], "*:*:*.*: x")) << lines[1];
}

// A first run, before the application ever made the log folder: the plug-in makes it, for its
// user only, and logs there.
TEST_F(ShimLogTest, AMissingFolderIsMadeForThisUserOnly)
{
    const std::string expected = logFolder() + "/2026.12.08_05.45.43.7-shim.txt";
    testing::internal::CaptureStderr();
    new ShimLog;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Log file is [" + expected + "]\nKLOG:5:45:43.7: " + expected + "\n");
    EXPECT_EQ(ShimLog::path(), expected);
    LogLine() << "first run";
    struct stat info;
    ASSERT_EQ(stat(logFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the owner may read, write and enter the new folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(linesOf(expected), (std::vector<std::string>{"5:45:43.7: " + expected, "5:45:43.7: first run"}));
    testing::internal::CaptureStderr();
    ShimLog::close();
    testing::internal::GetCapturedStderr();
}

// A folder that cannot be made (a file stands in its way), or one that others may write into,
// costs nothing but the log.
TEST_F(ShimLogTest, AnUnusableFolderIsReportedAndIgnored)
{
    const std::string expected = logFolder() + "/2026.12.08_05.45.43.7-shim.txt";
    // The second case first removes the file that the first case left in the way.
    for (const bool fileInTheWay : {true, false}) {
        SCOPED_TRACE(fileInTheWay ? "a file in the way" : "a folder open to others");
        if (fileInTheWay) {
            std::ofstream(logFolder()) << "not a folder";
        } else {
            std::remove(logFolder().c_str());
            ASSERT_EQ(mkdir(logFolder().c_str(), 0700), 0);
            // chmod sets 0777 whatever umask mkdir applied, leaving the folder writable by others.
            ASSERT_EQ(chmod(logFolder().c_str(), 0777), 0);
        }
        testing::internal::CaptureStderr();
        new ShimLog;
        // Only the failure is reported; the usual two notices are absent.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Could not establish logger: Failed to open output stream " + expected + "\n");
        // The log object still exists and keeps its path, so callers can go on logging without
        // checks.
        ASSERT_NE(ShimLog::instance(), nullptr);
        EXPECT_EQ(ShimLog::path(), expected);
        // A thousand lines into the dead log must neither fail nor create the file.
        for (int i = 0; i < 1000; ++i)
            LogLine() << "line " << i << " goes nowhere";
        struct stat info;
        EXPECT_NE(stat(expected.c_str(), &info), 0);
        testing::internal::CaptureStderr();
        ShimLog::close();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Closing logfile\n");
    }
}

TEST_F(ShimLogTest, SameSecondReplacesTheEarlierFile)
{
    makeLogFolder();
    testing::internal::CaptureStderr();
    new ShimLog;
    LogLine() << "first run";
    ShimLog::close();
    // The fixed clock gives both logs the same name, so opening the second truncates the first.
    // Only its header and its line remain.
    new ShimLog;
    LogLine() << "second run";
    ShimLog::close();
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = linesOf(ShimLog::path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "5:45:43.7: second run");
}

TEST_F(ShimLogTest, LogFileIsNotInheritedByStartedPrograms)
{
    makeLogFolder();
    testing::internal::CaptureStderr();
    new ShimLog;
    testing::internal::GetCapturedStderr();
    int found = 0;
    // Each entry in /proc/self/fd is a symbolic link to what that descriptor has open.
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (dirent* entry = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not terminate its output, so the returned length bounds the string.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0 || std::string(target, std::size_t(length)) != ShimLog::path())
            continue;
        ++found;
        // FD_CLOEXEC closes the descriptor in any program started through exec.
        EXPECT_TRUE(fcntl(std::atoi(entry->d_name), F_GETFD) & FD_CLOEXEC);
    }
    closedir(fds);
    // Exactly one descriptor must be open on the log.
    EXPECT_EQ(found, 1);
}

TEST_F(ShimLogTest, DefaultMessageSinkWritesStderrAndTheLog)
{
    makeLogFolder();
    testing::internal::CaptureStderr();
    new ShimLog;
    // An error message goes to stderr tagged (error) and into the log with the usual prefix.
    platform::messageSink().showMessage("Kestrine", "requires an alpha channel", platform::MessageIcon::Error);
    const std::string notices = testing::internal::GetCapturedStderr();
    EXPECT_NE(notices.find("Kestrine (error): requires an alpha channel\n"), std::string::npos) << notices;
    EXPECT_EQ(linesOf(ShimLog::path()).back(), "5:45:43.7: Kestrine (error): requires an alpha channel");

    // Without a log the sink still answers.
    delete ShimLog::instance();
    testing::internal::CaptureStderr();
    // Without a log the call still returns true, and an information message carries no tag.
    EXPECT_TRUE(platform::messageSink().showMessage("Kestrine 3", "text", platform::MessageIcon::Information));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kestrine 3: text\n");
}

TEST_F(ShimLogTest, TemporaryDirectoryFollowsQtsRule)
{
    // Doubled slashes, . and .. are resolved and the trailing slash is dropped.
    setenv("TMPDIR", "/var//tmp/./x/../y/", 1);
    EXPECT_EQ(ShimLog::temporaryDirectory(), "/var/tmp/y");
    // An empty TMPDIR falls back to /tmp, just as an unset one does.
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(ShimLog::temporaryDirectory(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(ShimLog::temporaryDirectory(), "/tmp");
    // The root keeps its single slash.
    setenv("TMPDIR", "/", 1);
    EXPECT_EQ(ShimLog::temporaryDirectory(), "/");
}
