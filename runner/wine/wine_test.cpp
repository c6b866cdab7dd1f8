// The Win32 module under wine: a fresh prefix in the build folder, a private
// X server, registry values set with `wine reg add`, and the harness writing
// what it saw to a report file. Every wine start is bounded; when wine
// cannot start here the checks are skipped with the reason.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString kHarness = QStringLiteral(BQ_RUNNER_HARNESS);
const QString kWinExe = QStringLiteral(BQ_RUNNER_WIN_EXE);
const QString kPrefix = QStringLiteral(BQ_WINE_PREFIX);

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// One bounded start of a program; a start that outlives its bound is killed.
Outcome runBounded(const QString& program, const QStringList& args, const QProcessEnvironment& env, int boundMs,
               const QString& workingDir = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty()) p.setWorkingDirectory(workingDir);
    p.start(program, args);
    Outcome r;
    if (!p.waitForStarted(5000)) return r;
    r.finished = p.waitForFinished(boundMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(3000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromLocal8Bit(p.readAll());
    return r;
}

// The harness's report: "name value" lines; names that repeat collect.
using Report = QMultiMap<QString, QString>;

Report readReport(const QString& path) {
    Report r;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return r;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) continue;
        const int space = line.indexOf(' ');
        r.insert(space < 0 ? line : line.left(space), space < 0 ? QString() : line.mid(space + 1));
    }
    return r;
}

class Wine : public ::testing::Test {
protected:
    static inline QString wine;
    static inline QString skipReason;
    static inline std::unique_ptr<QProcess> xvfb;
    static inline QProcessEnvironment env;

    static void SetUpTestSuite() {
        wine = QStandardPaths::findExecutable("wine64");
        if (wine.isEmpty()) wine = QStandardPaths::findExecutable("wine");
        const QString xvfbExe = QStandardPaths::findExecutable("Xvfb");
        if (wine.isEmpty()) return void(skipReason = "wine is not installed");
        if (xvfbExe.isEmpty()) return void(skipReason = "Xvfb is not installed");
        if (!QFile::exists(kHarness)) return void(skipReason = "the harness was not cross-built");

        // A work area of 1920 x 1040: the placement table's first row.
        xvfb = std::make_unique<QProcess>();
        xvfb->start(xvfbExe, {"-displayfd", "1", "-screen", "0", "1920x1040x24", "-nolisten", "tcp"});
        if (!xvfb->waitForStarted(5000) || !xvfb->waitForReadyRead(10000)) {
            return void(skipReason = "Xvfb did not start");
        }
        const QString display = ":" + QString::fromLatin1(xvfb->readLine()).trimmed();

        env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEPREFIX", kPrefix);
        env.insert("WINEARCH", "win64");
        env.insert("WINEDEBUG", "-all");
        // No browser or .NET runtime installers in the fresh prefix.
        env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
        env.insert("DISPLAY", display);
        env.remove("WAYLAND_DISPLAY");

        // A server left by an earlier, killed run goes first.
        runBounded(QStandardPaths::findExecutable("wineserver"), {"-k"}, env, 10000);
        QDir(kPrefix).removeRecursively();
        QDir().mkpath(kPrefix);
        const Outcome boot = runBounded(wine, {"wineboot", "--init"}, env, 120000);
        if (!boot.finished || boot.exitCode != 0) {
            return void(skipReason = "wine could not make a prefix here: " + boot.output.left(300));
        }
        // One server for the starts that follow; it ends 5 s after the last
        // client even when this process is killed.
        runBounded(QStandardPaths::findExecutable("wineserver"), {"-p5"}, env, 10000);
    }

    static void TearDownTestSuite() {
        if (!wine.isEmpty() && !env.isEmpty()) {
            runBounded(QStandardPaths::findExecutable("wineserver"), {"-k"}, env, 10000);
        }
        if (xvfb) {
            xvfb->terminate();
            if (!xvfb->waitForFinished(3000)) xvfb->kill();
            xvfb->waitForFinished(3000);
            xvfb.reset();
        }
    }

    void SetUp() override {
        if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
    }

    static void regAdd(const QString& key, const QString& value, int data) {
        const Outcome r = runBounded(wine, {"reg", "add", key, "/v", value, "/t", "REG_DWORD", "/d", QString::number(data), "/f"},
                                 env, 30000);
        ASSERT_TRUE(r.finished && r.exitCode == 0) << r.output.toStdString();
    }
    static void regDelete(const QString& key, const QString& value) {
        runBounded(wine, {"reg", "delete", key, "/v", value, "/f"}, env, 30000);
    }
    static void setDpi(int dpi) {
        regAdd("HKCU\\Control Panel\\Desktop", "LogPixels", dpi);
        regAdd("HKEY_CURRENT_CONFIG\\Software\\Fonts", "LogPixels", dpi);
    }
    static constexpr const char* kThemeKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

    // Runs the harness in a mode; the report and the process's exit code.
    static std::pair<Report, Outcome> harness(const QString& mode, const QStringList& extra = {},
                                          const QString& workingDir = {}) {
        QTemporaryDir dir;
        const QString reportPath = dir.filePath("report.txt");
        const Outcome r = runBounded(wine, QStringList{kHarness, reportPath, mode} + extra, env, 30000, workingDir);
        return {readReport(reportPath), r};
    }
};

TEST_F(Wine, WindowAt96DpiWithDarkSetting) {
    setDpi(96);
    regAdd(kThemeKey, "AppsUseLightTheme", 0);
    const auto [rep, run] = harness("window");
    ASSERT_TRUE(run.finished) << "the harness did not end";
    ASSERT_EQ(rep.value("done"), "0") << run.output.toStdString();

    EXPECT_EQ(rep.value("system_dpi"), "96");
    EXPECT_EQ(rep.value("work_area"), "0 0 1920 1040");
    EXPECT_EQ(rep.value("placement"), "240 70 1440 900");
    EXPECT_EQ(rep.value("window_rect"), "240 70 1440 900");
    EXPECT_EQ(rep.value("title_bar"), "dark");
    // Hidden until the stub's first frame, shown by it.
    EXPECT_EQ(rep.value("visible_after_create"), "0");
    EXPECT_EQ(rep.value("frames"), "1");
    EXPECT_EQ(rep.value("visible_at_frame"), "0");
    EXPECT_EQ(rep.value("visible_after_frame"), "1");
    EXPECT_EQ(rep.value("plug_ins"), "secure-storage,link-opening");
    // The child fills the client area after WM_SIZE and WM_DPICHANGED.
    EXPECT_EQ(rep.value("child_after_size"), rep.value("client_after_size"));
    EXPECT_NE(rep.value("client_after_size"), "0 0 0 0");
    EXPECT_EQ(rep.value("focus_is_view"), "1");
    EXPECT_EQ(rep.value("rect_after_dpi_change"), "100 80 1200 800");
    EXPECT_EQ(rep.value("child_fills_after_dpi_change"), "1");
    EXPECT_EQ(rep.value("font_reloads"), "1");
    // Applied at creation, not at other messages, again at the colour change.
    EXPECT_EQ(rep.value("title_bar_applications"), "1 1 2");
    EXPECT_EQ(rep.value("loop_on_error"), "-1");
    EXPECT_EQ(rep.value("loop_after_close"), "0");
    EXPECT_EQ(rep.value("window_after_close"), "0");

    // WideCharToMultiByte with WC_ERR_INVALID_CHARS gives the shared rule.
    EXPECT_EQ(rep.value("utf8_null"), "-");
    EXPECT_EQ(rep.value("utf8_empty"), "-");
    EXPECT_EQ(rep.value("utf8_text"), "61c3a9e282acf09f9880");
    EXPECT_EQ(rep.value("utf8_high_alone"), "-");
    EXPECT_EQ(rep.value("utf8_low_alone"), "-");
    EXPECT_EQ(rep.value("utf8_32768_len"), "32767");
    EXPECT_EQ(rep.value("utf8_cut_pair_len"), "0");
}

TEST_F(Wine, WindowAt144DpiWithLightSetting) {
    setDpi(144);
    regAdd(kThemeKey, "AppsUseLightTheme", 1);
    const auto [rep, run] = harness("window");
    setDpi(96);
    ASSERT_EQ(rep.value("done"), "0") << run.output.toStdString();
    EXPECT_EQ(rep.value("system_dpi"), "144");
    EXPECT_EQ(rep.value("placement"), "0 0 1280 693");
    // Back in physical pixels: 0, trunc(1280 x 1.5), trunc(693 x 1.5).
    EXPECT_EQ(rep.value("window_rect"), "0 0 1920 1039");
    EXPECT_EQ(rep.value("title_bar"), "light");
}

TEST_F(Wine, TitleBarLeftAloneWithoutTheSetting) {
    regDelete(kThemeKey, "AppsUseLightTheme");
    const auto [rep, run] = harness("window");
    ASSERT_EQ(rep.value("done"), "0") << run.output.toStdString();
    EXPECT_EQ(rep.value("title_bar"), "unchanged");
}

TEST_F(Wine, StartFromAnotherFolderHandsOnArgumentsAndExitsZeroAfterClose) {
    QTemporaryDir elsewhere;
    const auto [rep, run] = harness("start", {"a b", "c", ""}, elsewhere.path());
    ASSERT_TRUE(run.finished) << "the start did not end";
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_EQ(rep.value("exit"), "0");
    // The report path and the mode come first; then the three arguments, the
    // empty one kept in its place.
    const QStringList args = rep.values("argument");  // QMultiMap: newest first
    ASSERT_EQ(args.size(), 5);
    EXPECT_EQ(args[2], "612062");
    EXPECT_EQ(args[1], "63");
    EXPECT_EQ(args[0], "-");
    // The data paths follow the executable, not the working directory.
    EXPECT_NE(rep.value("cwd").toLower(), rep.value("program_folder").toLower());
    EXPECT_EQ(rep.value("app_library"), rep.value("program_folder") + "\\data\\app.so");
    EXPECT_EQ(rep.value("visible_at_frame"), "0");
    EXPECT_NE(rep.value("view_size"), "0 0");
}

TEST_F(Wine, StartExitsOneWhenTheViewIsRefused) {
    const auto [rep, run] = harness("refuse");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(rep.value("exit"), "1");
}

// The resources of BrindleQuay.exe, read with icoutils (no wine needed).
TEST(WinResources, IconGroupManifestAndVersion) {
    const QString wrestool = QStandardPaths::findExecutable("wrestool");
    const QString icotool = QStandardPaths::findExecutable("icotool");
    if (wrestool.isEmpty() || icotool.isEmpty()) GTEST_SKIP() << "icoutils is not installed";
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const Outcome list = runBounded(wrestool, {"-l", kWinExe}, env, 10000);
    EXPECT_TRUE(list.output.contains("--type=14 --name=101")) << list.output.toStdString();
    EXPECT_TRUE(list.output.contains("--type=16")) << list.output.toStdString();
    EXPECT_TRUE(list.output.contains("--type=24 --name=1")) << list.output.toStdString();

    QTemporaryDir dir;
    const QString ico = dir.filePath("icon.ico");
    runBounded(wrestool, {"-x", "--type=14", "--name=101", "-o", ico, kWinExe}, env, 10000);
    const Outcome sizes = runBounded(icotool, {"-l", ico}, env, 10000);
    for (const int s : {16, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(sizes.output.contains(QString("--width=%1 --height=%1 --bit-depth=32").arg(s)))
            << s << ": " << sizes.output.toStdString();
    }
    const auto resource = [&](const QString& type) {
        const QString file = dir.filePath("resource-" + type);
        runBounded(wrestool, {"-x", "--type=" + type, "--raw", "-o", file, kWinExe}, env, 10000);
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray manifest = resource("24");
    EXPECT_TRUE(manifest.contains("PerMonitorV2"));
    EXPECT_TRUE(manifest.contains("level=\"asInvoker\" uiAccess=\"false\""));
    EXPECT_TRUE(manifest.contains("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"));

    // The version block: texts in UTF-16, the numeric versions 1.1.0.90 in
    // the fixed part (most significant word pair first), application type.
    const QByteArray version = resource("16");
    const auto utf16 = [](const char* text) {
        const QString s = QString::fromUtf8(text);
        return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    };
    for (const char* text : {"Vantor Hollis Trust", "Brindle Quay", "1.1.0+90", "BrindleQuay", "BrindleQuay.exe",
                             "040904e4", "LegalCopyright"}) {
        EXPECT_TRUE(version.contains(utf16(text))) << text;
    }
    const int fixed = version.indexOf(QByteArray::fromHex("bd04effe"));  // VS_FIXEDFILEINFO signature
    ASSERT_GE(fixed, 0);
    // file MS, file LS, product MS, product LS after signature and struct version.
    EXPECT_EQ(version.mid(fixed + 8, 16).toHex(), "010001005a000000010001005a000000");
    EXPECT_EQ(version.mid(fixed + 32, 8).toHex(), "0400000001000000");  // Windows 32-bit, application
}

}  // namespace
