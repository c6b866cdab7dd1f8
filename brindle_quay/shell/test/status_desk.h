/*
 * An in-memory desk whose state is plain public fields: tests write them directly and the
 * overrides compute their answers from them at each call. Lookups walk the data sets from the
 * front, so the newest set holding a symbol wins. Only linking a symbol emits the change signal;
 * after adding a set or writing a field, a test has to notify the controller itself before
 * existing widgets catch up.
 */
#pragma once
// A desktop for the top-bar and status-bar tests: open data sets (newest
// first), link groups, recent closes and an engine flag, with the details the
// symbol box and the status bar read.
#include <bq_app/desk_port.h>
#include <bq_shell/status_items.h>

#include <bq_data/quote.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace bq::test {

class StatusDesk : public app::DeskPort {
public:
    using DatasetPtr = std::shared_ptr<bq::data::Dataset>;

    bool engine = false;
    // Counts only together with the engine flag; on its own it leaves onThisMachine() false.
    bool here = false;
    QString engineVersion;
    std::vector<DatasetPtr> sets;  // newest first
    DatasetPtr selected;
    std::map<int, QString> links;
    // Oldest first: the day change compares with the next-to-last entry.
    std::map<QString, std::vector<double>> closes;

    // Adds a data set as the newest, with one quote per symbol at its spot.
    DatasetPtr add(const std::string& name, std::vector<std::pair<std::string, double>> spots, bool synthetic = false,
                   std::size_t quotes = 0) {
        // When more quotes are asked for than there are symbols, the first quote is repeated up to
        // that number, so a count such as 12,345 needs only two symbols. That padding needs at
        // least one spot to copy.
        std::vector<bq::data::Quote> q;
        for (const auto& [sym, spot] : spots) {
            bq::data::Quote one;
            one.underlying = sym;
            one.spot = spot;
            q.push_back(one);
        }
        while (q.size() < quotes) q.push_back(q.front());
        auto d = std::make_shared<bq::data::Dataset>(name, std::move(q), "csv",
                                                     bq::data::DatasetOptions{.delay = "", .synthetic = synthetic});
        sets.insert(sets.begin(), d);
        // Adding a set also selects it, whatever was selected before.
        selected = d;
        return d;
    }

    void setDark(bool) override {}
    // Starting and opening the demo finish at once and change nothing; tests fill the desk
    // themselves.
    QCoro::Task<> start(std::optional<HostedCall>) override { co_return; }
    QCoro::Task<> openDemo() override { co_return; }
    bool empty() const override { return sets.empty(); }
    bool hasEngine() const override { return engine; }
    bool onThisMachine() const override { return engine && here; }
    QString version() const override { return engineVersion; }
    QStringList symbols() const override {
        // Symbols keep the order in which they are first met, and one held by several sets is
        // listed once.
        QStringList out;
        for (const auto& d : sets)
            for (const std::string& u : d->underlyings())
                if (!out.contains(QString::fromStdString(u))) out << QString::fromStdString(u);
        return out;
    }
    std::optional<QString> linked(std::optional<int> group) const override {
        if (!group) return std::nullopt;
        // Looks the group up with find, so asking about an unlinked group does not create an entry
        // for it.
        auto it = links.find(*group);
        return it == links.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    void setLinked(int group, const QString& symbol) override {
        // Linking the same symbol again emits nothing. The lookup creates an empty entry for a new
        // group, so an empty symbol counts as unchanged there.
        if (links[group] == symbol) return;
        links[group] = symbol;
        // Group 0 also drives the selection; a symbol found in no set leaves the selected set as
        // it was. The signal comes last, so listeners see the link and the selection already
        // updated.
        if (group == 0)
            if (auto d = datasetFor(symbol)) selected = std::const_pointer_cast<bq::data::Dataset>(d);
        emit changed();
    }

    std::shared_ptr<const bq::data::Dataset> selectedDataset() const override { return selected; }
    std::shared_ptr<const bq::data::Dataset> datasetFor(const QString& symbol) const override {
        const std::string s = symbol.toStdString();
        for (const auto& d : sets) {
            const auto u = d->underlyings();
            // An exact, case-sensitive match; prefixes and upper-casing are left to the caller.
            if (std::find(u.begin(), u.end(), s) != u.end()) return d;
        }
        return nullptr;
    }
    std::vector<double> recentCloses(const QString& symbol) const override {
        auto it = closes.find(symbol);
        return it == closes.end() ? std::vector<double>{} : it->second;
    }
};

}  // namespace bq::test
