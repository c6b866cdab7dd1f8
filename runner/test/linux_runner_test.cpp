// The Linux runner as a program: it exits 1 with one sentence when the
// application library is missing; under Xvfb it maps its window only after
// the first frame, places it by the shared rule, and exits 0 after a close.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include <bq_testing/wait.h>

namespace {

const QString kRunner = QStringLiteral(BQ_RUNNER_EXE);

QProcessEnvironment runnerEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_RUNTIME_DIR", home.path());  // 0700, so Qt says nothing about it
    env.insert("BQ_OFFLINE", "1");
    env.remove("BQ_SHOT");
    return env;
}

TEST(LinuxRunner, MissingLibraryExitsOneWithOneSentence) {
    QTemporaryDir home;
    QTemporaryDir bin;
    ASSERT_TRUE(QFile::copy(kRunner, bin.filePath("BrindleQuay")));
    QFile::setPermissions(bin.filePath("BrindleQuay"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess p;
    QProcessEnvironment env = runnerEnvironment(home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    // Started from the folder that does hold the library: the runner must
    // still look beside itself.
    p.setWorkingDirectory(QFileInfo(kRunner).absolutePath());
    p.start(bin.filePath("BrindleQuay"), {});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    EXPECT_EQ(err, "The application library " + bin.filePath("data/libapp.so") + " is missing.");
    EXPECT_EQ(err.count('\n'), 0) << err.toStdString();
}

// A private X server for one test.
class Xvfb {
public:
    bool start() {
        const QString exe = QStandardPaths::findExecutable("Xvfb");
        if (exe.isEmpty()) return false;
        // -displayfd 1: the server writes its display number to its stdout.
        server_.start(exe, {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
        if (!server_.waitForStarted(5000)) return false;
        const bool numbered = bq::testing::waitFor([this] { return server_.canReadLine(); }, 10000);
        if (!numbered) return false;
        display_ = ":" + QString::fromLatin1(server_.readLine()).trimmed();
        return true;
    }
    ~Xvfb() {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(3000)) server_.kill();
            server_.waitForFinished(3000);
        }
    }
    QString display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};

struct Mapped {
    xcb_window_t window;
    int x, y, width, height;
};

// The program's top-level window on the server when it is mapped.
std::optional<Mapped> findMappedWindow(xcb_connection_t* c, const char* title) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    if (!tree) return std::nullopt;
    std::optional<Mapped> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        const xcb_window_t w = children[i];
        xcb_get_property_reply_t* name =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        const bool match = name && xcb_get_property_value_length(name) == static_cast<int>(std::strlen(title)) &&
                           std::memcmp(xcb_get_property_value(name), title, std::strlen(title)) == 0;
        std::free(name);
        if (!match) continue;
        xcb_get_window_attributes_reply_t* attrs =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attrs);
        if (!viewable) continue;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (g) found = Mapped{w, g->x, g->y, g->width, g->height};
        std::free(g);
    }
    std::free(tree);
    return found;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// What a window manager sends when the user closes the window.
void sendClose(xcb_connection_t* c, xcb_window_t w) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = atom(c, "WM_PROTOCOLS");
    e.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(LinuxRunner, ShowsAfterFirstFramePlacedAndExitsZeroAfterClose) {
    Xvfb x;
    if (!x.start()) GTEST_SKIP() << "Xvfb could not be started here";
    xcb_connection_t* c = xcb_connect(x.display().toLatin1().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));

    QTemporaryDir home;
    const QString tracePath = home.filePath("trace.txt");
    QProcessEnvironment env = runnerEnvironment(home);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", x.display());
    env.insert("BQ_RUNNER_TRACE", tracePath);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(kRunner, {});
    ASSERT_TRUE(p.waitForStarted(5000));

    // Watch the server until the window is mapped; the trace read at that
    // moment must already hold the first frame.
    std::optional<Mapped> mapped;
    QString traceWhenMapped;
    const bool seen = bq::testing::waitFor(
        [&] {
            mapped = findMappedWindow(c, "Brindle Quay");
            if (mapped) traceWhenMapped = readAll(tracePath);
            return mapped.has_value() || p.state() == QProcess::NotRunning;
        },
        30000);
    ASSERT_TRUE(seen && mapped) << "no window mapped; stderr: " << p.readAllStandardError().toStdString();
    EXPECT_TRUE(traceWhenMapped.startsWith("frame\n")) << traceWhenMapped.toStdString();
    // 1600 x 1000 without a panel: 1440 x 900 centred (client size on X11).
    EXPECT_EQ(mapped->width, 1440);
    EXPECT_EQ(mapped->height, 900);
    EXPECT_EQ(mapped->x, 80);
    EXPECT_EQ(mapped->y, 50);

    // The mark's images as the window icon.
    xcb_get_property_reply_t* icon = xcb_get_property_reply(
        c, xcb_get_property(c, 0, mapped->window, atom(c, "_NET_WM_ICON"), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
        nullptr);
    // Width, height, then width x height pixels per image; 16 x 16 at least.
    EXPECT_TRUE(icon && xcb_get_property_value_length(icon) >= (2 + 16 * 16) * 4);
    std::free(icon);

    sendClose(c, mapped->window);
    ASSERT_TRUE(p.waitForFinished(15000)) << "the runner did not end after a close";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(readAll(tracePath), "frame\nshown\n");
    xcb_disconnect(c);
}

}  // namespace
