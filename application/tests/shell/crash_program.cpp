// A program that crashes on purpose under the crash guard, the way its first argument says, or
// that must not crash where the system would end it. Built without the undefined-behaviour
// checks, which would otherwise stop it first.
#include "document/KsSourceImage.h"
#include "shell/CrashGuard.h"
#include "shell/Klogger.h"

#include "platform/crash_guard.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

const char* g_kind = "";

int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;

__attribute__((noinline)) int recurse(int depth)
{
    volatile char frame[256];
    frame[depth % 256] = char(depth);
    // Never false; read anew each time, so that the compiler cannot see the end coming.
    if (g_zero == 0)
        return recurse(depth + 1) + frame[(depth + 1) % 256];
    return frame[0];
}

void crashInHandler()
{
    *g_nowhere = 2;
}

// A cut-out saved to cut.png in the temporary folder under a file-size limit far below its
// size: the save fails with its reason on standard error, and the program goes on to return 4.
int saveBeyondTheFileSizeLimit(int argc, char** argv)
{
    // An image keeps a pixmap of its pixels.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    constexpr int side = 512;
    // Pixels of little redundancy: the file is about as large as they are.
    std::vector<std::uint8_t> pixels(std::size_t(side) * side * 4);
    std::uint32_t state = 1;
    for (std::uint8_t& byte : pixels) {
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    KsSourceImage cutout(KsSourceImage::View8{side, side, pixels.data(), side * 4},
                         QDir::tempPath() + QStringLiteral("/cut.png"));
    cutout.setFileKind(KsSourceImage::FilePng);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 64 * 1024;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    QString reason;
    const bool saved = cutout.save(&reason);
    std::fprintf(stderr, "saved: %s; %s\n", saved ? "yes" : "no", qPrintable(reason));
    return 4;
}

int crashMain(int argc, char** argv)
{
    Klogger logger;
    logger.setMessageType(QtFatalMsg, false, true);
    logger.installMessageHandler();
    Klogger::stream() << "about to crash: " << g_kind << Klogger::endl;

    if (!std::strcmp(g_kind, "null")) {
        *g_nowhere = 1;
    } else if (!std::strcmp(g_kind, "divide")) {
        return 10 / g_zero;
    } else if (!std::strcmp(g_kind, "recurse")) {
        return recurse(0);
    } else if (!std::strcmp(g_kind, "thread")) {
        std::thread worker([] {
            platform::prepareThreadForCrashes();
            *g_nowhere = 3;
        });
        worker.join();
    } else if (!std::strcmp(g_kind, "handler")) {
        platform::setCrashHandlerProbe(&crashInHandler);
        *g_nowhere = 4;
    } else if (!std::strcmp(g_kind, "fatal")) {
        qFatal("a fatal message before the end");
    } else if (!std::strcmp(g_kind, "uncaught")) {
        std::thread worker([] {
            platform::prepareThreadForCrashes();
            throw std::bad_alloc();
        });
        worker.join();
    } else if (!std::strcmp(g_kind, "limit")) {
        return saveBeyondTheFileSizeLimit(argc, argv);
    }
    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    // No core files from the crashes the tests ask for.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (argc != 2)
        return 2;
    g_kind = argv[1];
    return runGuarded(argc, argv, &crashMain);
}
