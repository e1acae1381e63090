/*
 * Starts a private Xvfb server and reads its display number from the server's own output. On
 * request it also starts openbox on that display and waits until wmctrl reports it. It then drives
 * and inspects windows there by running X command-line tools as short-lived child processes, with
 * environment() pointing them at the display. Each tool call goes through runTool, which writes
 * the reason for a failure into the mutable m_error, so const queries that return empty can still
 * explain why. reportGeometry alone talks to X directly through xcb. The destructor resumes a
 * paused manager, then ends the manager and the server in that order.
 */
#include "XvfbDisplay.h"

#include <QElapsedTimer>
#include <QThread>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/types.h>

namespace testsupport {

XvfbDisplay::XvfbDisplay(WindowManager manager, const QSize& screen)
{
    // "-displayfd 1": the server picks a free display and writes its number to its standard
    // output once it accepts connections.
    m_server.setProgram(QStringLiteral("Xvfb"));
    // The screen is given as width x height x depth with a depth of 24, e.g. 1024x768x24 for the
    // default size; "-nolisten tcp" leaves only local connections.
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                           QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
    // Separate channels keep the server's diagnostics on standard error out of the number read
    // from standard output; standard error is read only to explain a failed parse.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(10000)) {
        m_error = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        return;
    }
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    // Reads until the first newline arrives, the server stops running or 20 seconds pass; each
    // wait lasts at most 200 ms, so the state check runs several times a second.
    while (!output.contains('\n') && timer.elapsed() < 20000 && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(200);
        output += m_server.readAllStandardOutput();
    }
    bool ok = false;
    // E.g. output "3\n" trims to "3" and gives display ":3"; empty or garbled output fails to
    // parse and leaves m_display empty, so isRunning is false.
    const int number = output.trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb named no display: ")
                  + QString::fromLocal8Bit(output + m_server.readAllStandardError());
        return;
    }
    m_display = QStringLiteral(":%1").arg(number);
    // m_managerReady keeps its default of true when no manager is asked for, so only the Openbox
    // path can make isRunning false once the server is up.
    if (manager == WindowManager::Openbox)
        m_managerReady = startWindowManager();
}

// Up to three tries with half a second between them; each failed try overwrites m_error, so
// error() reports the last try's reason.
bool XvfbDisplay::startWindowManager()
{
    // A loaded machine now and then has the manager give up on a display that has only just
    // opened: it is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            QThread::msleep(500);
        if (startWindowManagerOnce())
            return true;
    }
    return false;
}

bool XvfbDisplay::startWindowManagerOnce()
{
    // The manager needs DISPLAY set to this server, which environment() takes from m_display, so
    // this can only run after the constructor has read the number.
    m_manager.setProcessEnvironment(environment());
    // Merged channels let the failure message below carry everything openbox printed on either
    // stream.
    m_manager.setProcessChannelMode(QProcess::MergedChannels);
    m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_manager.waitForStarted(10000)) {
        m_error = QStringLiteral("openbox did not start: ") + m_manager.errorString();
        return false;
    }
    // The manager takes the display over a moment after it starts: until then windows would be
    // mapped unmanaged. wmctrl names it once it has.
    QElapsedTimer timer;
    timer.start();
    // Polls wmctrl roughly every 100 ms plus the tool's own run time, for at most 60 seconds.
    while (timer.elapsed() < 60000) {
        QString answer;
        if (runTool(QStringLiteral("wmctrl"), {QStringLiteral("-m")}, &answer)
            && answer.contains(QLatin1String("Openbox")))
            return true;
        // Waiting on the process also notices when it has given up.
        if (m_manager.waitForFinished(100) || m_manager.state() != QProcess::Running)
            break;
    }
    m_error = QStringLiteral("openbox did not take over the display: ")
              + QString::fromLocal8Bit(m_manager.readAll());
    // A manager that never took over is killed, so the QProcess is not running when the next try
    // starts it again.
    if (m_manager.state() != QProcess::NotRunning) {
        m_manager.kill();
        m_manager.waitForFinished(5000);
    }
    return false;
}

XvfbDisplay::~XvfbDisplay()
{
    // A stopped manager would not take its signal to end.
    resumeWindowManager();
    // The manager is ended first, then the server; each gets five seconds to exit after SIGTERM
    // before it is killed and given five more.
    if (m_manager.state() != QProcess::NotRunning) {
        m_manager.terminate();
        if (!m_manager.waitForFinished(5000)) {
            m_manager.kill();
            m_manager.waitForFinished(5000);
        }
    }
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

QProcessEnvironment XvfbDisplay::environment() const
{
    // Starts from the calling process's environment. XAUTHORITY is removed because the server runs
    // without an access cookie, and WAYLAND_DISPLAY is removed so that clients use this X display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

bool XvfbDisplay::xdotool(const QStringList& arguments, QString* output, int timeoutMs) const
{
    return runTool(QStringLiteral("xdotool"), arguments, output, timeoutMs);
}

// A tool that outlives the timeout is killed and given one more second to be reaped. A crash or a
// non-zero exit code puts its standard error into m_error. Output is written only on success, so
// the caller's string is left untouched on failure.
bool XvfbDisplay::runTool(const QString& program, const QStringList& arguments, QString* output,
                          int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        m_error = QStringLiteral("%1 %2: no answer").arg(program, arguments.join(QLatin1Char(' ')));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 %2: %3").arg(program, arguments.join(QLatin1Char(' ')),
                                                  QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}

// Repeats the search about every 100 ms until the deadline. A failed search leaves found empty,
// which fails to parse, so the loop simply goes on.
qulonglong XvfbDisplay::waitForWindow(qint64 pid, int timeoutMs, const QString& titlePattern) const
{
    // "--all": without it xdotool takes a window that meets any one of the conditions, so the
    // title would not narrow the program's windows at all (its splash screen among them).
    QStringList search{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--pid"), QString::number(pid)};
    if (!titlePattern.isEmpty())
        search << QStringLiteral("--name") << titlePattern;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QString found;
        xdotool(search, &found);
        bool ok = false;
        // Only the first matching id is taken, e.g. "4194310\n4194315" gives 4194310.
        const qulonglong window = found.section(QLatin1Char('\n'), 0, 0).toULongLong(&ok);
        if (ok && window != 0)
            return window;
        QThread::msleep(100);
    }
    return 0;
}

bool XvfbDisplay::sendKeys(qulonglong window, const QKeySequence& keys) const
{
    const QString id = QString::number(window);
    // windowfocus --sync waits until the focus has moved before the keys are sent; && skips the
    // keys when focusing failed.
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id})
           && xdotool({QStringLiteral("key"), xdotoolKeys(keys)});
}

bool XvfbDisplay::activateAndSendKeys(qulonglong window, const QKeySequence& keys, int timeoutMs) const
{
    // The keys are typed only after activate has seen the window hold the keyboard focus.
    return activate(window, timeoutMs) && xdotool({QStringLiteral("key"), xdotoolKeys(keys)});
}

bool XvfbDisplay::activate(qulonglong window, int timeoutMs) const
{
    const QString id = QString::number(window);
    QElapsedTimer timer;
    timer.start();
    // Asked again while another window holds the focus: one of the program's own windows that
    // asks for it late (a floating panel at the end of its drag, on a loaded machine) takes it
    // back after the manager has given it to this one.
    for (;;) {
        // Each activation request gets the time that is left, but never less than one second; e.g.
        // timeoutMs 30000 with 29500 ms gone gives 1000.
        const int left = int(qMax<qint64>(1000, timeoutMs - timer.elapsed()));
        if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id}, nullptr, left))
            return false;
        QElapsedTimer asked;
        asked.start();
        QString focused;
        // After each activation the focus is checked every 100 ms for two seconds before the
        // window is activated again.
        do {
            xdotool({QStringLiteral("getwindowfocus"), QStringLiteral("-f")}, &focused);
            if (focused.toULongLong() == window)
                return true;
            QThread::msleep(100);
        } while (asked.elapsed() < 2000);
        // The deadline is checked only after a full two-second watch, so the call can last past
        // timeoutMs by up to that watch plus the last activation.
        if (timer.elapsed() > timeoutMs) {
            QString name, active;
            // These queries only feed the message, so their own failures are ignored.
            xdotool({QStringLiteral("getwindowname"), focused.trimmed()}, &name);
            xdotool({QStringLiteral("getactivewindow")}, &active);
            m_error = QStringLiteral("window %1 was made active but window %2 (\"%3\") keeps the focus; the active one is %4")
                          .arg(id, focused.trimmed(), name.trimmed(), active.trimmed());
            return false;
        }
    }
}

bool XvfbDisplay::pauseWindowManager()
{
    // SIGSTOP freezes the openbox process itself, and requests from the windows queue until
    // SIGCONT. The call fails when no manager runs or kill() reports an error.
    if (m_manager.state() != QProcess::Running || ::kill(pid_t(m_manager.processId()), SIGSTOP) != 0) {
        m_error = QStringLiteral("no window manager to pause");
        return false;
    }
    // The flag tells resumeWindowManager, and through it the destructor, that a SIGCONT is owed.
    m_managerPaused = true;
    return true;
}

void XvfbDisplay::resumeWindowManager()
{
    // Safe to call without a pause: the flag gates the signal and is cleared either way.
    if (m_managerPaused && m_manager.state() == QProcess::Running)
        ::kill(pid_t(m_manager.processId()), SIGCONT);
    m_managerPaused = false;
}

QString XvfbDisplay::xdotoolKeys(const QKeySequence& keys)
{
    // An empty sequence gives an empty string.
    if (keys.isEmpty())
        return QString();
    // The first key of the sequence only.
    QStringList parts = QKeySequence(keys[0]).toString(QKeySequence::PortableText).split(QLatin1Char('+'));
    // PortableText gives e.g. "Ctrl+Shift+PgUp": the last part is the key and the parts before it
    // are modifiers.
    QString key = parts.takeLast();
    // A capital letter would be typed with Shift; a few keys have other names there.
    if (key.size() == 1)
        key = key.toLower();
    else if (key == QLatin1String("Esc"))
        key = QStringLiteral("Escape");
    else if (key == QLatin1String("Del"))
        key = QStringLiteral("Delete");
    else if (key == QLatin1String("Ins"))
        key = QStringLiteral("Insert");
    else if (key == QLatin1String("PgUp"))
        key = QStringLiteral("Prior");
    else if (key == QLatin1String("PgDown"))
        key = QStringLiteral("Next");
    QStringList names;
    // Modifiers other than these four are dropped. E.g. "Ctrl+Shift+PgUp" gives the names ctrl and
    // shift, and the key Prior, joined as "ctrl+shift+Prior".
    for (const QString& modifier : qAsConst(parts)) {
        if (modifier == QLatin1String("Ctrl"))
            names << QStringLiteral("ctrl");
        else if (modifier == QLatin1String("Shift"))
            names << QStringLiteral("shift");
        else if (modifier == QLatin1String("Alt"))
            names << QStringLiteral("alt");
        else if (modifier == QLatin1String("Meta"))
            names << QStringLiteral("super");
    }
    names << key;
    return names.join(QLatin1Char('+'));
}

QList<qulonglong> XvfbDisplay::visibleWindows(qint64 pid) const
{
    return searchWindows(pid, true);
}

QList<qulonglong> XvfbDisplay::windows(qint64 pid) const
{
    return searchWindows(pid, false);
}

QList<qulonglong> XvfbDisplay::searchWindows(qint64 pid, bool visibleOnly) const
{
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid)};
    // --onlyvisible is placed right after "search", ahead of --pid and its value.
    if (visibleOnly)
        arguments.insert(1, QStringLiteral("--onlyvisible"));
    QString found;
    // No match is an error to xdotool: no windows.
    xdotool(arguments, &found);
    QList<qulonglong> windows;
    // Each non-empty line that parses as a number is one window id; other lines are skipped.
    for (const QString& line : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qulonglong window = line.trimmed().toULongLong(&ok);
        if (ok)
            windows.append(window);
    }
    return windows;
}

QString XvfbDisplay::windowName(qulonglong window) const
{
    QString name;
    // Empty when the window is gone, because runTool leaves name untouched on failure.
    xdotool({QStringLiteral("getwindowname"), QString::number(window)}, &name);
    return name;
}

namespace {

// The value of one line of xprop's answer, after "=" or "#" ("... = a, b" or "... # 0x1, 0x2"),
// as its comma-separated items.
QStringList xpropItems(const QString& answer, QChar mark)
{
    const int at = answer.indexOf(mark);
    if (at < 0)
        return {};
    // E.g. "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 4" split after "=" yields "1", "1", "20" and
    // "4".
    QStringList items = answer.mid(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& item : items)
        item = item.trimmed();
    // Items that held only spaces are empty after trimming and are dropped here.
    items.removeAll(QString());
    return items;
}

} // namespace

QList<qulonglong> XvfbDisplay::stackingOrder() const
{
    QString answer;
    // An answer without "#", or a failed run, gives no items and so an empty list.
    runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}, &answer);
    QList<qulonglong> windows;
    for (const QString& item : xpropItems(answer, QLatin1Char('#'))) {
        bool ok = false;
        // Base 0 lets toULongLong read xprop's hexadecimal ids such as "0x400006".
        const qulonglong window = item.toULongLong(&ok, 0);
        if (ok)
            windows.append(window);
    }
    return windows;
}

QRect XvfbDisplay::windowGeometry(qulonglong window) const
{
    QString answer;
    if (!runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)}, &answer))
        return QRect();
    int x = 0, y = 0, width = 0, height = 0;
    // xwininfo prints "Key: value" lines; only the four keys below are used, and a value that is
    // not a plain integer reads as 0.
    for (const QString& line : answer.split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char(':'), 0, 0).trimmed();
        const int value = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        if (key == QLatin1String("Absolute upper-left X"))
            x = value;
        else if (key == QLatin1String("Absolute upper-left Y"))
            y = value;
        else if (key == QLatin1String("Width"))
            width = value;
        else if (key == QLatin1String("Height"))
            height = value;
    }
    // Keys missing from the answer keep their zeros.
    return QRect(x, y, width, height);
}

QMargins XvfbDisplay::frameExtents(qulonglong window) const
{
    QString answer;
    runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_FRAME_EXTENTS")},
            &answer);
    const QStringList items = xpropItems(answer, QLatin1Char('='));
    // Anything but four values, for instance when the property is absent, gives zero margins. The
    // property lists left, right, top, bottom while QMargins takes left, top, right, bottom, hence
    // the swapped middle indices.
    if (items.size() != 4)
        return QMargins();
    // left, right, top, bottom
    return QMargins(items.at(0).toInt(), items.at(2).toInt(), items.at(1).toInt(), items.at(3).toInt());
}

QStringList XvfbDisplay::windowStates(qulonglong window) const
{
    QString answer;
    runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE")},
            &answer);
    // An absent property or a failed run gives an empty list.
    return xpropItems(answer, QLatin1Char('='));
}

QSize XvfbDisplay::screenSize() const
{
    QString answer;
    xdotool({QStringLiteral("getdisplaygeometry")}, &answer);
    // getdisplaygeometry answers "WIDTH HEIGHT", e.g. "1024 768"; any other shape gives an invalid
    // size.
    const QStringList size = answer.split(QLatin1Char(' '));
    return size.size() == 2 ? QSize(size.at(0).toInt(), size.at(1).toInt()) : QSize();
}

bool XvfbDisplay::reportGeometry(qulonglong window, const QRect& inside) const
{
    // A fresh connection is opened for each call and disconnected on every path out.
    xcb_connection_t* connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        m_error = QStringLiteral("no connection to display ") + m_display;
        return false;
    }
    // As the conventions between clients have a window manager tell a window where it is: sent,
    // not generated by the server, to those that follow the window's structure.
    xcb_configure_notify_event_t report;
    // Zeroing sends every field not set below, such as above_sibling, border_width and
    // override_redirect, as 0.
    std::memset(&report, 0, sizeof report);
    report.response_type = XCB_CONFIGURE_NOTIFY;
    // Both event and window name the client window itself, so the event reports the window's own
    // configuration to it.
    report.event = xcb_window_t(window);
    report.window = xcb_window_t(window);
    // The rectangle is cast to X's 16-bit fields, so values outside their range do not survive.
    report.x = qint16(inside.x());
    report.y = qint16(inside.y());
    report.width = quint16(inside.width());
    report.height = quint16(inside.height());
    // With propagate 0 and the StructureNotify mask, the event goes to the clients that selected
    // that mask on the window. The checked variant lets xcb_request_check wait for the server's
    // verdict.
    const xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, xcb_window_t(window),
                                                          XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                                                          reinterpret_cast<const char*>(&report));
    xcb_generic_error_t* failure = xcb_request_check(connection, sent);
    const bool taken = failure == nullptr;
    // xcb_request_check returns either null or an error that the caller must free; freeing null
    // does nothing.
    std::free(failure);
    xcb_disconnect(connection);
    if (!taken)
        m_error = QStringLiteral("the display did not take the report for window %1").arg(window);
    return taken;
}

} // namespace testsupport
