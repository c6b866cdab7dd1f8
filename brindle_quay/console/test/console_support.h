#pragma once
// Shared set-up of the console page tests: a controller signed in against
// the seeded firm on the hosted stand-in, the platform seams recorded, and
// small finders over a page's widgets.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QLabel>
#include <QNetworkProxy>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/tokens.h>
#include <bq_testing/http_server.h>
#include <bq_testing/stand_firm.h>
#include <bq_testing/stand_hosted.h>
#include <bq_testing/stand_identity.h>
#include <bq_testing/wait.h>

#include <bq_app/app_controller.h>
#include <bq_app_testing/app_test_support.h>
#include <bq_platform/preferences.h>
#include <bq_console/common.h>
#include <bq_console/jobs.h>
#include <bq_console/result_blocks.h>

namespace bq::console::test {

using bq::testing::waitFor;

struct Toast {
    QString text;
    BqTone tone;
};

// The platform seams, recorded.
struct Recorded {
    std::vector<Toast> toasts;
    std::vector<QString> saved;   // suggested names
    std::vector<QByteArray> savedBytes;
    std::vector<QString> links;
    bool cancelSave = false;
    // Set: the save fails with this sentence, as a file that cannot be written does.
    std::optional<QString> failSave;
    std::optional<std::pair<QString, QByteArray>> nextPick;
    // Armed polls (the injectable timer); fire() runs the oldest.
    std::vector<std::function<void()>> polls;

    Recorded() {
        ConsolePlatform& p = consolePlatform();
        p.toast = [this](QWidget*, const QString& text, BqTone tone) { toasts.push_back({text, tone}); };
        p.save = [this](QString name, QByteArray bytes, QWidget*) -> QCoro::Task<std::optional<QString>> {
            saved.push_back(name);
            savedBytes.push_back(bytes);
            const bool cancel = cancelSave;
            if (failSave) throw std::runtime_error(failSave->toStdString());
            co_return cancel ? std::nullopt : std::optional<QString>(QStringLiteral("/home/ann/") + name);
        };
        p.pick = [this](QStringList, QWidget*) -> QCoro::Task<std::optional<std::pair<QString, QByteArray>>> {
            auto out = nextPick;
            co_return out;
        };
        p.link = [this](const QString& url) { links.push_back(url); };
        jobPollTimer() = [this](QObject*, int, std::function<void()> fire) { polls.push_back(std::move(fire)); };
    }
    ~Recorded() {
        resetConsolePlatform();
        resetJobPollTimer();
        setCertificateRootOverride(std::nullopt);
    }
    bool firePoll() {
        if (polls.empty()) return false;
        auto f = polls.front();
        polls.erase(polls.begin());
        f();
        return true;
    }
    std::optional<Toast> lastToast() const { return toasts.empty() ? std::nullopt : std::optional<Toast>(toasts.back()); }
};

// A controller signed in as the seeded firm's user.
struct Firm {
    bq::testing::HttpServer idServer;
    bq::testing::HttpServer apiServer;
    bq::testing::IdentityStandIn identity{idServer};
    bq::testing::HostedStandIn hosted{apiServer};
    std::unique_ptr<bq::testing::StandFirm> firm;
    std::unique_ptr<bq::app::AppController> ctl;
    Recorded rec;

    explicit Firm(bq::testing::StandFirm::Options options = {}) {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        EXPECT_TRUE(idServer.listen() && apiServer.listen());
        firm = std::make_unique<bq::testing::StandFirm>(apiServer, options);
        bq_api::BqConfig config = bq::app::test::standInConfig(identity, hosted);
        config.uploadDomain = "uploads.example.test";
        config.pilotPage = "https://maker.example.test/pilot";
        config.docsSite = "https://docs.example.test";
        ctl = std::make_unique<bq::app::AppController>(bq::app::test::memoryOptions(std::move(config)));
        setCertificateRootOverride(firm->root.publicHex);
        const std::string email = firm->me["user"]["email"].get<std::string>();
        identity.addUser(email, {.password = "Secret-pass-1", .groups = {"mfa-exempt"}});
        bq::app::test::beginSignIn(*ctl, email, "Secret-pass-1");
        const bool ready = waitFor([this] { return ctl->phase() == bq::app::Phase::ready; });
        EXPECT_TRUE(ready) << bq::app::phaseText(ctl->phase()).toStdString() << " " << ctl->error().value_or(QString()).toStdString()
                           << " requests " << apiServer.requestCount() << " id " << idServer.requestCount();
    }
    std::string id(const char* kind) const { return firm->seeded.at(kind); }
    QString qid(const char* kind) const { return QString::fromStdString(id(kind)); }
};

// A hidden window holding a page at a size (a console page's size).
struct Shown : bq::app::test::Host {
    explicit Shown(QWidget* page, QSize size = {1400, 900}) : Host(page, size) {}
};

template <class W>
std::vector<W*> visibleOf(QWidget* root) {
    std::vector<W*> out;
    for (W* w : root->findChildren<W*>())
        if (w->isVisibleTo(root)) out.push_back(w);
    return out;
}

inline bool showsText(QWidget* root, const QString& text) {
    for (CText* t : visibleOf<CText>(root))
        if (t->text() == text) return true;
    return false;
}

inline bool showsTextStarting(QWidget* root, const QString& text) {
    for (CText* t : visibleOf<CText>(root))
        if (t->text().startsWith(text)) return true;
    return false;
}

inline BqButton* buttonOf(QWidget* root, const QString& label) {
    for (BqButton* b : visibleOf<BqButton>(root))
        if (b->label() == label) return b;
    return nullptr;
}

// Notes' texts under root (visible ones).
inline std::vector<QString> noteTexts(QWidget* root) {
    std::vector<QString> out;
    for (BqNote* n : visibleOf<BqNote>(root))
        if (auto* l = n->findChild<QLabel*>()) out.push_back(l->text());
    return out;
}
inline bool showsNote(QWidget* root, const QString& text) {
    for (const QString& t : noteTexts(root))
        if (t == text) return true;
    return false;
}

// ---- pictures ---------------------------------------------------------------

// A widget filled with the surface colour, to hold what a picture shows.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), BqTokens::of(this).surface);
    }
};

// The page has entered (its rise is over) and laid itself out.
inline void settle(QWidget* page) {
    EXPECT_TRUE(waitFor([&] {
        for (BqRise* r : page->findChildren<BqRise*>())
            if (r->isVisibleTo(page) && r->progress() < 1) return false;
        return true;
    }));
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

inline QString schemeName(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

// ---- workbench results ------------------------------------------------------

// The blocks of one kind in a result, in order.
template <class B>
std::vector<const B*> blocksOf(const Result& r) {
    std::vector<const B*> out;
    for (const Block& b : r.blocks)
        if (const B* x = std::get_if<B>(&b)) out.push_back(x);
    return out;
}

// The value of the result's first figure with the label; "<none>" without one.
inline QString figure(const Result& r, const QString& label) {
    for (const StatsBlock* s : blocksOf<StatsBlock>(r))
        for (const auto& [l, v] : s->items)
            if (l == label) return v;
    return QStringLiteral("<none>");
}

// The result's first chart series with the label, none without one.
inline const BqXYSeries* seriesOf(const Result& r, const QString& label) {
    for (const ChartBlock* c : blocksOf<ChartBlock>(r))
        for (const BqXYSeries& s : c->series)
            if (s.label == label) return &s;
    return nullptr;
}

// A table's column, "<no cell>" for a row without one.
inline Json column(const TableBlock& t, const std::string& name) {
    Json out = Json::array();
    for (const Json& row : t.rows) out.push_back(row.contains(name) ? row[name] : Json("<no cell>"));
    return out;
}

}  // namespace bq::console::test
