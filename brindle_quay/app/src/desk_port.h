#pragma once
// What the controller and the shell use of the desktop state, behind one
// small interface so that the controller is tested without a desktop.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <bq_core/json.h>

class TaBackend;

namespace bq::data {
class Dataset;
}

namespace bq::app {

class DeskPort : public QObject {
    Q_OBJECT
public:
    // Forwards a compute route and its JSON body to the hosted service.
    using HostedCall = std::function<QCoro::Task<bq_core::Json>(QString route, bq_core::Json body)>;

    using QObject::QObject;
    ~DeskPort() override = default;

    // The dark flag read by the desktop screens.
    virtual void setDark(bool dark) = 0;
    // Opens the engine of this machine, else uses the hosted engine over
    // hosted (none: no fallback); loads the desktop's files; notifies.
    // Completes normally in every case.
    virtual QCoro::Task<> start(std::optional<HostedCall> hosted) = 0;
    // Opens the sample book as a synthetic data set and computes it.
    virtual QCoro::Task<> openDemo() = 0;
    // True while no data set is open.
    virtual bool empty() const = 0;
    // An engine is in use.
    virtual bool hasEngine() const = 0;
    // The engine in use runs on this machine.
    virtual bool onThisMachine() const = 0;
    virtual QString version() const = 0;
    // Underlying symbols of the open data sets, newest set first.
    virtual QStringList symbols() const = 0;
    virtual std::optional<QString> linked(std::optional<int> group) const = 0;
    virtual void setLinked(int group, const QString& symbol) = 0;

    // The data-set details the symbol box and the status bar read; a desk
    // without them shows the items that need only the members above.
    // The selected data set, or none.
    virtual std::shared_ptr<const bq::data::Dataset> selectedDataset() const { return nullptr; }
    // The first open data set (newest first) holding the symbol, or none.
    virtual std::shared_ptr<const bq::data::Dataset> datasetFor(const QString& symbol) const {
        (void)symbol;
        return nullptr;
    }
    // Recent daily closes of a symbol, oldest first.
    virtual std::vector<double> recentCloses(const QString& symbol) const {
        (void)symbol;
        return {};
    }
    // The technical-analysis backend of the local engine (the desk started
    // already); none without one.
    virtual QCoro::Task<std::shared_ptr<TaBackend>> indicators();

signals:
    void changed();
};

// The desktop used until a desktop state is attached: no data, no engine.
class PlainDesk : public DeskPort {
    Q_OBJECT
public:
    using DeskPort::DeskPort;
    void setDark(bool dark) override { dark_ = dark; }
    QCoro::Task<> start(std::optional<HostedCall> hosted) override;
    QCoro::Task<> openDemo() override;
    bool empty() const override { return true; }
    bool hasEngine() const override { return false; }
    bool onThisMachine() const override { return false; }
    QString version() const override { return {}; }
    QStringList symbols() const override { return {}; }
    std::optional<QString> linked(std::optional<int> group) const override;
    void setLinked(int group, const QString& symbol) override;

    bool dark() const { return dark_; }
    bool started() const { return started_; }
    bool offeredHosted() const { return offeredHosted_; }
    int demosOpened() const { return demos_; }

private:
    bool dark_ = true;
    bool started_ = false;
    bool offeredHosted_ = false;
    int demos_ = 0;
    std::map<int, QString> linked_;
};

}  // namespace bq::app
